#!/usr/bin/env bash
# What the tool once showed or answered wrongly, one row of the table each:
# the input, and what it must show instead.
#
#   misleading.sh TOOL WORKDIR PLUGIN [ROW ...]
set -u
tool=$1 work=$2 plugin=$3
shift 3
. "$(dirname "$0")/../skip.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# row | what it shows
table=(
  "completion|Tab lists and completes object names escaped, as 'show objects' shows them: a name's escape sequence sets no window title, its carriage return forges no line"
  "bom_and_nul|a script that starts with a UTF-8 byte-order mark runs; a NUL in a word shows in the message as \\x00, which goes on past it"
  "output_failure|output to a full device or a closed standard output ends with a message on standard error and exit status 5"
  "track_columns|'show tracks' keeps its columns apart at 10-digit frames, and shows the frame of a key below the 32-bit range as it is"
  "bad_step|a step beyond the 32-bit range is called a bad step, not a bad frame"
  "farm_columns|the farm keeps its text columns apart at frames of five digits and more"
)

fail() {
  echo "  FAILED: $*"
  return 1
}

row_completion() {
  command -v tmux >/dev/null || { bv_drop "completion: tmux is not installed"; return; }
  local failed=0
  printf 'document 25\nobject Cube "E\e]2;forged title\a" "F\rconsole: forged"\nsave names.bvscene\n' >names.bvs
  "$tool" --plugin "$plugin" names.bvs >/dev/null || { fail "names.bvs did not run"; return 1; }
  local sockets
  sockets=$(mktemp -d "${TMPDIR:-/tmp}/bv-tmux.XXXXXX") || return 1
  tm() { command tmux -S "$sockets/s" -f /dev/null "$@"; }
  screen() { tm capture-pane -p -S -1000 -t bv; }
  shows() {
    for _ in $(seq 50); do
      screen | grep -qF -- "$1" && return 0
      sleep 0.1
    done
    return 1
  }
  HOME=$work BLINKVANE_HISTORY=$work/history TERM=xterm tm new-session -d -s bv -x 100 -y 40 "'$tool' --plugin '$plugin'"
  tm set-option -t bv remain-on-exit on >/dev/null
  tm set-option -t bv set-titles on >/dev/null
  shows "blinkvane>" || fail "no prompt" || failed=1
  tm send-keys -t bv 'load names.bvscene' Enter
  shows "loaded names.bvscene" || fail "no load" || failed=1
  # No common start: Tab lists all three.
  tm send-keys -t bv 'tag ' Tab
  shows 'E\x1b]2;forged title\x07' || fail "the list does not show the escape sequence escaped" || failed=1
  shows 'F\rconsole: forged' || fail "the list does not show the carriage return escaped" || failed=1
  # One match: completed, and shown escaped on the line being edited.
  tm send-keys -t bv C-u 'tag E' Tab Enter 'show objects' Enter
  shows 'forged title\x07  default   default   Blinkvane C' || fail "the completed name did not make the tag" || failed=1
  screen | grep -q '^console: forged' && { fail "a name forged a line of its own" || failed=1; }
  local title
  title=$(tm display-message -p -t bv '#{pane_title}')
  [ "$title" != "forged title" ] || fail "a name set the window title" || failed=1
  [ $failed -eq 0 ] || screen | tail -20
  tm kill-server 2>/dev/null
  rm -rf "$sockets"
  return $failed
}

row_bom_and_nul() {
  local failed=0
  printf '\xef\xbb\xbfdocument 25\nobject Cube\nshow objects\n' >bom.bvs
  "$tool" --plugin "$plugin" bom.bvs >stdout 2>stderr
  local status=$?
  [ $status -eq 0 ] || fail "a script with a byte-order mark: exit status $status: $(head -c 300 stderr)" || failed=1
  grep -q '^  Cube ' stdout || fail "a script with a byte-order mark did not run" || failed=1
  # Known as a script where a scene file is wanted.
  printf 'document 25\nload bom.bvs\n' >load.bvs
  "$tool" --plugin "$plugin" load.bvs >stdout 2>stderr
  status=$?
  [ $status -eq 1 ] || fail "load of a script: exit status $status, expected 1" || failed=1
  grep -q "'bom.bvs' is a scene script, not a scene file" stderr || fail "load: $(head -c 300 stderr)" || failed=1

  printf 'document 25\nfrob\0nicate\nobject "a\0b"\nsay after\n' >nul.bvs
  "$tool" --plugin "$plugin" --keep-going nul.bvs >stdout 2>stderr
  status=$?
  [ $status -eq 1 ] || fail "nul.bvs: exit status $status, expected 1" || failed=1
  grep -qF "nul.bvs:2: unknown command 'frob\\x00nicate': 'help' lists the commands" stderr ||
    fail "$(head -c 300 stderr)" || failed=1
  grep -qF "nul.bvs:3: object names cannot contain a NUL byte: 'a\\x00b'" stderr || fail "$(head -c 300 stderr)" || failed=1
  return $failed
}

row_output_failure() {
  local failed=0
  printf 'document 25\nobject Cube\nshow objects\n' >show.bvs
  # The tool's output to /dev/full or closed; what it says to a file.
  check() {
    local what=$1 reason=$2 output=$3
    shift 3
    if [ "$output" = full ]; then "$@" >/dev/full 2>stderr; else "$@" >&- 2>stderr; fi
    local status=$?
    [ $status -eq 5 ] || fail "$what: exit status $status, expected 5" || failed=1
    grep -q "^blinkvane-host: cannot write the output: $reason" stderr || fail "$what: $(head -c 300 stderr)" || failed=1
  }
  check "a script to /dev/full" "No space left on device" full "$tool" --plugin "$plugin" show.bvs
  check "a script to a closed output" "Bad file descriptor" closed "$tool" --plugin "$plugin" show.bvs
  check "--version to /dev/full" "No space left on device" full "$tool" --version
  check "--help to a closed output" "Bad file descriptor" closed "$tool" --help
  return $failed
}

row_track_columns() {
  local failed=0
  cat >tracks.bvs <<'SCRIPT'
document 25
object Cube
tag Cube
set Cube BLINKVANE_FRAME -2147483648
press Cube BLINKVANE_ADD_FRAME
set Cube BLINKVANE_FRAME 1234567890
press Cube BLINKVANE_ADD_FRAME
set Cube BLINKVANE_FRAME 2147483647
press Cube BLINKVANE_ADD_FRAME
answer yes
press Cube BLINKVANE_CONVERT_TO_KEYS
show tracks Cube
SCRIPT
  "$tool" --plugin "$plugin" tracks.bvs >stdout 2>stderr || { fail "tracks.bvs: $(cat stderr)"; return 1; }
  local keys
  keys=$(grep '^    frame' stdout)
  echo "$keys" | sed 's/^/  /' | head -4
  # Each key: its frame, its time and its value, two blanks at least apart.
  echo "$keys" | grep -vqE '^    frame -?[0-9]+ {2,}-?[0-9]+(/25)? s {2,}(on|off)$' &&
    { fail "columns run together" || failed=1; }
  # The start key lies a frame before the first listed one, below the range.
  echo "$keys" | head -1 | grep -qE '^    frame -2147483649 +-2147483649/25 s +on$' ||
    fail "the start key is not shown at frame -2147483649" || failed=1
  [ "$(echo "$keys" | wc -l)" -eq 8 ] || fail "expected 8 keys" || failed=1
  return $failed
}

row_bad_step() {
  "$tool" --plugin "$plugin" -c 'document 25' -c 'object A' -c 'tag A' -c 'frames A 0-10/99999999999' >stdout 2>stderr
  sed 's/^/  /' stderr
  grep -qF "bad step in '0-10/99999999999'" stderr || fail "the message does not name the step"
}

row_farm_columns() {
  "$tool" --plugin "$plugin" -c 'document 25' -c 'object A' -c 'tag A' -c 'frames A 10010 10030' -c 'farm 10000 10040 20' \
    >stdout 2>stderr
  local runs
  runs=$(grep '^    A ' stdout)
  echo "$runs" | sed 's/^/  /'
  [ -n "$runs" ] || { fail "no frames differ"; return 1; }
  echo "$runs" | grep -vqE '^    A +frames? [0-9.]+ {2,}chunk: ' && { fail "columns run together"; return 1; }
  return 0
}

status=0
for entry in "${table[@]}"; do
  row=${entry%%|*}
  if [ $# -gt 0 ] && [[ " $* " != *" $row "* ]]; then continue; fi
  echo "$row: ${entry#*|}"
  (mkdir -p "$work/$row" && cd "$work/$row" && work=$work/$row && "row_$row") || status=1
done
bv_end $status
