#!/usr/bin/env bash
# A session at a terminal, under tmux: the prompt, Tab completion (also of a
# quoted name with a blank, and of file names in folders), editing a line, recalling one with the arrow keys
# (also in the next session), Ctrl-C at the prompt and at the question, Ctrl-D
# at the question, the history written after every line, a question answered
# at the prompt, a mistake that does not end the session, the timeline fitted
# to the terminal, colour: at a terminal, not with NO_COLOR, not piped, and a
# session opened on a scene file.
#
#   interactive.sh TOOL WORKDIR PLUGIN
set -u
tool=$1 work=$2 plugin=$3
# The tag's texts, from where its tests take them.
text() { sed -n "s/^#define $1 \"\(.*\)\"\$/\1/p" "$(dirname "$0")/../blinkvane_texts.h"; }
already=$(text BLINKVANE_TEXT_ALREADY_LISTED) sure=$(text BLINKVANE_TEXT_CONFIRM)
[ -n "$already" ] && [ -n "$sure" ] || { echo "no texts in tests/blinkvane_texts.h"; exit 1; }
. "$(dirname "$0")/../skip.sh"
command -v tmux >/dev/null || bv_skip "tmux is not installed (scripts/ensure-packages)"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export HOME=$work BLINKVANE_HISTORY=$work/history
unset NO_COLOR
export TERM=xterm
# A socket's path is limited to about 100 bytes, which a build folder in a
# deep checkout passes: the socket lives in a short folder of its own.
sockets=$(mktemp -d "${TMPDIR:-/tmp}/bv-tmux.XXXXXX") || exit 1
socket=$sockets/s
tmux() { command tmux -S "$socket" -f /dev/null "$@"; }
trap 'tmux kill-server 2>/dev/null; rm -rf "$sockets"' EXIT

fail() {
  echo "FAILED: $1"
  echo "---- the terminal:"
  screen
  exit 1
}
screen() { tmux capture-pane -p -S -1000 -t bv; }
# With the colours, as escape sequences.
coloured() { tmux capture-pane -p -e -S -1000 -t bv; }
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
prompts() { screen | grep -c '^blinkvane>'; }
# Waits for one more prompt than there were before the keys were sent.
next_prompt() { expect_count $(($1 + 1)) "blinkvane>"; }
# Keys that the line editor must read (Tab, arrows, rubbing out): sent once
# the tool waits at an empty prompt. Sent while it is still busy with the
# line before, they meet a terminal not yet in the editor's mode, which
# echoes them raw (a slow build shows it).
keys() {
  local last
  for _ in $(seq 100); do
    last=$(screen | sed '/^[[:space:]]*$/d' | tail -n 1)
    [ "$last" = "blinkvane>" ] && break
    sleep 0.1
  done
  tmux send-keys -t bv "$@"
}
# Keys after a pause, so that they are read before what comes next (a Ctrl-C
# makes the terminal drop input not yet read).
slowly() {
  sleep 0.3
  tmux send-keys -t bv "$@"
  sleep 0.3
}
# `env` before the tool: variables of its environment.
start() {
  rm -f status
  tmux new-session -d -s bv -x 110 -y 60 "env ${1:-} '$tool' --plugin '$plugin'; echo \$? >'$work/status'"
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

# Scene files to complete the names of, one in a folder with a blank.
mkdir "my scenes"
printf 'document 25\nobject Cube\nsave tab-scene.bvscene\nsave "my scenes/inner.bvscene"\n' |
  "$tool" --plugin "$plugin" - >/dev/null || exit 1
start
expect "Type 'help' for the commands"
n=$(prompts)
tmux send-keys -t bv 'document 25' Enter 'object Cube Sphere "Big Cone"' Enter
next_prompt $((n + 1))
# Tab completes an object's name, and a name with a blank in quotes: typed
# with its quote open, or without one.
keys 'tag Cu' Tab Enter
expect "blinkvane> tag Cube"
keys 'tag "Bi' Tab Enter
expect 'blinkvane> tag "Big Cone"'
keys 'show tag Bi' Tab Enter
expect 'blinkvane> show tag "Big Cone"'
expect "Blinkvane C on Big Cone"
# Tab completes a file's name after load, save and svg; a folder's name with
# its blank quoted, left open for the name of what is in it.
keys 'load tab-sc' Tab Enter
expect "blinkvane> load tab-scene.bvscene"
expect "loaded tab-scene.bvscene: 1 object"
keys 'load my' Tab 'in' Tab Enter
expect 'blinkvane> load "my scenes/inner.bvscene"'
expect "loaded my scenes/inner.bvscene: 1 object"
n=$(prompts)
tmux send-keys -t bv 'use 1' Enter
next_prompt "$n"
# A typo mended in place: two to the left, rub out the x, type c.
keys 'show objexts' Left Left BSpace c Enter
expect "Big Cone  default   default   Blinkvane C"

n=$(prompts)
tmux send-keys -t bv 'frobnicate' Enter
expect "line 10: unknown command 'frobnicate': 'help' lists the commands"
next_prompt "$n"
# The history is on disk at once, while the session goes on.
grep -q frobnicate history || fail "the history file lacks the line just entered"
# The error is red at a terminal.
coloured | grep -q $'\e\\[[0-9;]*31mline 10:' || fail "the error is not coloured"

# Ctrl-C drops the line being typed and keeps the session.
keys 'press Cube BLINKVANE_ADD'
slowly C-c
expect "blinkvane> press Cube BLINKVANE_ADD^C"
n=$(prompts)
tmux send-keys -t bv 'show documents' Enter
expect "* 1  25 fps, frame 0, 3 objects"
next_prompt "$n"

n=$(prompts)
tmux send-keys -t bv 'set Cube BLINKVANE_FRAME 10' Enter 'press Cube BLINKVANE_ADD_FRAME' Enter
next_prompt $((n + 1))
# Up recalls the press; pressing again meets the frame already listed.
keys Up Enter
expect "console: ${already}10"

# The timeline fills the terminal's 110 columns, and is coloured.
tmux send-keys -t bv 'timeline 0 290' Enter
expect "current frame 290"
longest=$(screen | grep '^  Cube ' | awk '{ print length($0) }' | sort -n | tail -1)
[ "$longest" -gt 80 ] && [ "$longest" -le 109 ] || fail "the timeline's strips are $longest columns wide in 110"
# No line of it, the ruler's numbers included, runs past the terminal's edge.
widest=$(tmux capture-pane -p -J -S -1000 -t bv | sed -n '/^timeline 0..290/,/current frame 290/p' |
  awk '{ print length($0) }' | sort -n | tail -1)
[ "$widest" -le 109 ] || fail "a line of the timeline is $widest columns wide in 110"
coloured | grep -q $'\e\\[32m#' || fail "the timeline's strips are not coloured"

# The conversion asks; the answer is typed at the question's own prompt.
# Ctrl-C there cancels the question (the answer is no) and keeps the session.
tmux send-keys -t bv 'press Cube BLINKVANE_CONVERT_TO_KEYS' Enter
expect "$sure [y/n]"
tmux send-keys -t bv 'perhaps' Enter
expect "please answer y or n"
slowly C-c
expect "question: $sure -> no (cancelled)"
# Ctrl-D there is the end of input: no, and no ^D left on the line.
n=$(prompts)
tmux send-keys -t bv 'press Cube BLINKVANE_CONVERT_TO_KEYS' Enter
slowly C-d
expect "question: $sure -> no (end of input)"
next_prompt "$n"
screen | grep -qF '^D' && fail "Ctrl-D left ^D on the screen"
tmux send-keys -t bv 'show tracks Cube' Enter
expect "(no tracks)"
tmux send-keys -t bv 'press Cube BLINKVANE_CONVERT_TO_KEYS' Enter
slowly 'y' Enter
expect "question: $sure -> yes"
tmux send-keys -t bv 'show tracks Cube' Enter
expect "Editor Visibility (901): 2 keys"
tmux send-keys -t bv 'quit' Enter
finished
[ "$(cat status)" = 0 ] || fail "the session ended with status $(cat status)"

# The history outlives the session (in libedit's own format), without the
# answers to questions or the line dropped by Ctrl-C.
grep -q 'BLINKVANE_CONVERT_TO_KEYS' history || fail "the history file lacks the last press"
grep -q 'perhaps' history && fail "an answer to a question went into the history"
grep -q 'BLINKVANE_ADD$' history && fail "the line dropped by Ctrl-C went into the history"
tmux kill-server

# NO_COLOR: the same session without colour.
start NO_COLOR=1
keys Up Up Enter
# Up Up: "show tracks Cube" again, in a session that opened with an empty
# document, as a host does.
expect "line 1: unknown object 'Cube': the document has no objects yet"
tmux send-keys -t bv 'document 25' Enter 'object Cube' Enter 'timeline 0 5' Enter
expect "current frame 5"
coloured | grep -q $'\e\\[' && fail "NO_COLOR set, yet there is colour"
tmux send-keys -t bv C-d
finished
[ "$(cat status)" = 0 ] || fail "end of input ended the session with status $(cat status)"
tmux kill-server

# A script at the terminal is coloured; piped, it is not.
cat >colour.bvs <<'SCRIPT'
document 25
object Cube
tag Cube
timeline 0 5
frobnicate
SCRIPT
rm -f status
tmux new-session -d -s bv -x 110 -y 30 "'$tool' --plugin '$plugin' colour.bvs; '$tool' --plugin '$plugin' colour.bvs 2>&1 | sed 's/^/piped /'; echo 0 >'$work/status'"
tmux set-option -t bv remain-on-exit on >/dev/null
finished
coloured | grep -v '^piped' | grep -q $'\e\\[32m#' || fail "a script's timeline at a terminal is not coloured"
coloured | grep '^piped' | grep -q $'\e\\[' && fail "piped output is coloured"
tmux kill-server

# A scene named on the command line opens at the prompt, after the greeting;
# its folder's blank needs no quotes there.
rm -f status
tmux new-session -d -s bv -x 110 -y 30 "'$tool' --plugin '$plugin' 'my scenes/inner.bvscene'; echo \$? >'$work/status'"
tmux set-option -t bv remain-on-exit on >/dev/null
expect "loaded my scenes/inner.bvscene: 1 object"
screen | sed -n '/^Type .help/,$p' | grep -q '^loaded my scenes' || fail "the scene opened before the greeting"
tmux send-keys -t bv 'show objects' Enter
expect "Cube    default   default   -"
tmux send-keys -t bv C-d
finished
[ "$(cat status)" = 0 ] || fail "the session on a scene ended with status $(cat status)"
echo "interactive session: ok"
