#!/usr/bin/env bash
# A session at a terminal, under tmux: the prompt, Tab completion, editing a
# line, recalling one with the arrow keys (also in the next session), a
# question answered at the prompt, and a mistake that does not end the session.
#
#   interactive.sh TOOL WORKDIR PLUGIN
set -u
tool=$1 work=$2 plugin=$3
if ! command -v tmux >/dev/null; then
  echo "tmux is not installed: skipped"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export HOME=$work BLINKVANE_HISTORY=$work/history
socket=$work/tmux.socket
tmux() { command tmux -S "$socket" -f /dev/null "$@"; }
trap 'tmux kill-server 2>/dev/null' EXIT

fail() {
  echo "FAILED: $1"
  echo "---- the terminal:"
  screen
  exit 1
}
screen() { tmux capture-pane -p -S -1000 -t bv; }
# Waits until the terminal shows the text (a fixed string).
expect() {
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the terminal never showed: $1"
}
# Waits until the text shows up `count` times: a prompt that came back.
expect_count() {
  for _ in $(seq 100); do
    [ "$(screen | grep -cF -- "$2")" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "the terminal did not show '$2' $1 times"
}
start() {
  rm -f status
  tmux new-session -d -s bv -x 110 -y 50 "'$tool' --plugin '$plugin'; echo \$? >'$work/status'"
  tmux set-option -t bv remain-on-exit on >/dev/null
  expect "blinkvane>"
}
finished() {
  for _ in $(seq 100); do
    [ -s status ] && return 0
    sleep 0.1
  done
  fail "the session did not end"
}

start
expect "Type 'help' for the commands"
tmux send-keys -t bv 'document 25' Enter 'object Cube Sphere' Enter
# Tab completes the object's name.
tmux send-keys -t bv 'tag Cu' Tab Enter
expect "blinkvane> tag Cube"
# A typo mended in place: two to the left, rub out the x, type c.
tmux send-keys -t bv 'show objexts' Left Left BSpace c Enter
expect "Cube    default   default   Blinkvane C"

tmux send-keys -t bv 'frobnicate' Enter
expect "line 5: unknown command 'frobnicate': 'help' lists the commands"
expect_count 6 "blinkvane>"

tmux send-keys -t bv 'set Cube BLINKVANE_FRAME 10' Enter 'press Cube BLINKVANE_ADD_FRAME' Enter
expect_count 8 "blinkvane>"
# Up recalls the press; pressing again meets the frame already listed.
tmux send-keys -t bv Up Enter
expect "console: Given frame already defined 10"

# The conversion asks; the answer is typed at the question's own prompt.
tmux send-keys -t bv 'press Cube BLINKVANE_CONVERT_TO_KEYS' Enter
expect "Are you sure? [y/n]"
tmux send-keys -t bv 'perhaps' Enter
expect "please answer y or n"
tmux send-keys -t bv 'y' Enter
expect "question: Are you sure? -> yes"
tmux send-keys -t bv 'show tracks Cube' Enter
expect "Editor Visibility (901): 2 keys"
tmux send-keys -t bv 'quit' Enter
finished
[ "$(cat status)" = 0 ] || fail "the session ended with status $(cat status)"

# The history outlives the session (in libedit's own format), without the
# answers to questions.
grep -q 'BLINKVANE_CONVERT_TO_KEYS' history || fail "the history file lacks the last press"
grep -q 'perhaps' history && fail "an answer to a question went into the history"
tmux kill-server
start
tmux send-keys -t bv Up Up Enter
# Up Up: "show tracks Cube" again, in a session that has no document yet.
expect "line 1: no document yet"
tmux send-keys -t bv C-d
finished
[ "$(cat status)" = 0 ] || fail "end of input ended the session with status $(cat status)"
echo "interactive session: ok"
