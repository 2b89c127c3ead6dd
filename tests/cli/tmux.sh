# A session of the tool in tmux, on a server of the caller's own: set
# tmux_socket before the first call. Sourced by the tables whose rows type at
# a terminal.

tm() { command tmux -S "$tmux_socket" -f /dev/null "$@"; }
# What the terminal shows, wrapped lines joined.
screen() { tm capture-pane -p -J -S -1000 -t bv; }
# Waits at most 5 s for the text (as it stands, no pattern) to show.
shows() {
  for _ in $(seq 50); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Waits for the tool at an empty prompt: keys the line editor must read (Tab)
# sent before that meet a terminal not yet in its mode.
at_prompt() {
  for _ in $(seq 50); do
    [ "$(screen | sed '/^[[:space:]]*$/d' | tail -n 1)" = "blinkvane>" ] && return 0
    sleep 0.1
  done
  return 1
}
