#!/usr/bin/env bash
# What once crashed the tool, hung it or took the machine's memory, one row
# of the table each: the input that did it, and what must happen instead.
# Peak memory is measured with /usr/bin/time and held to the bound each row
# states; sanitised builds hold more (MEMORY_SCALE multiplies the bounds).
#
#   crash-or-hang.sh TOOL WORKDIR PLUGIN MEMORY_SCALE [ROW ...]
set -u
tool=$1 work=$2 plugin=$3 scale=$4
shift 4
. "$(dirname "$0")/../skip.sh"
. "$(dirname "$0")/tmux.sh"
for program in /usr/bin/time python3; do
  command -v $program >/dev/null || bv_skip "no $program (scripts/ensure-packages)"
done
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# row | what it shows
table=(
  "load_budget|a scene of a million tags, each claiming 65,536 frames and holding none, is refused within the load's budget (the plug-in's reservations included), in one short line"
  "interrupt|Ctrl-C (SIGINT) stops a running play in a script run (exit status 130) and at the prompt, where the scene stays whole"
  "plugin_file|--plugin refuses a FIFO, a device and a pipe that starts like a Mach-O file at once, without reading them"
  "history_file|a history file that is no regular file (/dev/zero, a FIFO), larger than the bound or no history at all (notes named by mistake, which the first line typed overwrote) is not read: the prompt comes at once, with a warning that names it, and the file stays as it was"
  "long_line|a 200 MB line of names on standard input is refused in bounded memory; a long line within the limit finds its duplicate in a few times its size"
  "farm_killed|a farm ended by SIGTERM, SIGHUP or two Ctrl-Cs leaves no copy of the scene in the temporary folder"
  "keys_past_the_bound|four tags at the key limit: the fourth conversion, past the host's bound on keys in all, says so (it was silent) and leaves the fourth object as it was, the three converted within 48 bytes a key"
  "keys_at_the_limit|a tag at the key limit (Repeat Every 1 through frame 9,999,998: ten million keys a track) converts, saves, loads and farms at under 50 bytes a key"
)

fail() {
  echo "  FAILED: $*"
  return 1
}
# Peak resident kB of the last run under `measure`.
measure() { /usr/bin/time -f %M -o peak "$@"; }
peak_within() {
  local what=$1 bound_kb=$(($2 * scale)) kb
  kb=$(tail -1 peak)
  echo "  peak ${kb} kB ($what; at most ${bound_kb} kB)"
  [ "$kb" -le "$bound_kb" ] || fail "peak memory ${kb} kB over ${bound_kb} kB"
}

# A scene file: one document at 25 fps with one object holding TAGS tags of
# the plug-in, each with the record (start state 0, count 65536) and no frame.
reserving_scene() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
tags, path = int(sys.argv[1]), sys.argv[2]
tag = struct.pack("<iiIIii", 1039814, 0, 0, 2, 0, 65536)
with open(path, "wb") as f:
    f.write(b"BVSCENE\x1a" + struct.pack("<II", 1, 1) + struct.pack("<iddII", 25, 0.0, 1.0, 0, 1))
    f.write(struct.pack("<I", 4) + b"Cube" + struct.pack("<iIII", 5140, 0, 0, tags))
    f.write(tag * tags)
PY
}

row_load_budget() {
  reserving_scene 1000000 reserving.bvscene || return 1
  local size
  size=$(stat -c %s reserving.bvscene)
  printf 'document 25\nobject Kept\nload reserving.bvscene\n' >load.bvs
  measure "$tool" --plugin "$plugin" load.bvs >stdout 2>stderr
  local status=$? failed=0
  [ $status -eq 1 ] || fail "exit status $status, expected 1" || failed=1
  [ "$(wc -l <stderr)" -eq 1 ] && [ "$(wc -c <stderr)" -lt 400 ] ||
    fail "expected one short line, got $(wc -l <stderr) lines of $(wc -c <stderr) bytes: $(head -c 300 stderr)" || failed=1
  grep -q "would take more than 32 times its size in memory; nothing was opened" stderr ||
    fail "not refused for its memory: $(head -c 300 stderr)" || failed=1
  # The budget: 32 times the file and 1 MiB; beside it the file's bytes and
  # the tool itself.
  peak_within "the budget $((32 * size / 1024 + 1024)) kB, the file $((size / 1024)) kB and the tool 64 MiB" \
    $((33 * size / 1024 + 1024 + 65536)) || failed=1
  return $failed
}

# A scene that takes seconds to play: 300 objects, each with a tag.
slow_scene_lines() {
  echo "document 25"
  printf 'object'
  for i in $(seq 300); do printf ' o%d' "$i"; done
  echo
  for i in $(seq 300); do echo "tag o$i"; done
}

# Waits up to $2 tenths of a second for process $1 to end.
ends_within() {
  for _ in $(seq "$2"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

row_farm_killed() {
  local failed=0 signals
  { slow_scene_lines; echo "range 0 99999"; echo "farm 0 99999 1"; } >farm.bvs
  mkdir -p temp
  for signals in TERM HUP "INT INT"; do
    # A job of its own, as at a terminal, so that SIGINT reaches it.
    set -m
    TMPDIR=$work/temp "$tool" --plugin "$plugin" farm.bvs >stdout 2>stderr &
    local pid=$!
    set +m
    for _ in $(seq 100); do [ -n "$(ls temp)" ] && break; sleep 0.1; done
    [ -n "$(ls temp)" ] || fail "$signals: the farm made no copy of the scene" || failed=1
    sleep 0.3
    # Two Ctrl-Cs at once: the second ends the tool before the first is seen.
    local s
    for s in $signals; do kill -$s $pid 2>/dev/null; done
    if ! ends_within $pid 50; then
      kill -KILL $pid
      fail "$signals: still farming 5 s after the signal" || failed=1
    fi
    wait $pid
    local left
    left=$(ls -A temp)
    [ -z "$left" ] || fail "$signals: left in the temporary folder: $left" || failed=1
    rm -rf temp/*
  done
  return $failed
}

row_interrupt() {
  local failed=0
  { slow_scene_lines; echo "save slow.bvscene"; echo "say playing"; echo "play 0 99999"; echo "say played"; } >play.bvs
  # A job of its own, as at a terminal: a script's background jobs would
  # otherwise ignore SIGINT (and the tool keeps a SIGINT it finds ignored).
  set -m
  "$tool" --plugin "$plugin" play.bvs >stdout 2>stderr &
  local pid=$!
  set +m
  for _ in $(seq 100); do grep -q playing stdout && break; sleep 0.1; done
  sleep 0.5
  kill -INT $pid
  if ! ends_within $pid 50; then
    kill -KILL $pid
    wait $pid
    fail "still playing 5 s after SIGINT"
    return 1
  fi
  wait $pid
  local status=$?
  [ $status -eq 130 ] || fail "exit status $status, expected 130 (interrupted)" || failed=1
  grep -q "^play.bvs:305: interrupted: frames 0\.\.[0-9]* of 0\.\.99999 were played" stderr ||
    fail "no message of the interruption: $(head -c 300 stderr)" || failed=1
  grep -q played stdout && { fail "the script went on after the interruption" || failed=1; }
  echo "  script run: $(head -1 stderr)"

  # At the prompt: the session goes on, at the frame the message names.
  command -v tmux >/dev/null || { bv_drop "interrupt at the prompt: tmux is not installed" || failed=1; return $failed; }
  local sockets
  sockets=$(mktemp -d "${TMPDIR:-/tmp}/bv-tmux.XXXXXX") || return 1
  tm() { command tmux -S "$sockets/s" -f /dev/null "$@"; }
  screen() { tm capture-pane -p -J -S -1000 -t bv; }
  shows() {
    for _ in $(seq 100); do
      screen | grep -q -- "$1" && return 0
      sleep 0.1
    done
    return 1
  }
  HOME=$work BLINKVANE_HISTORY=$work/history TERM=xterm tm new-session -d -s bv -x 100 -y 50 \
    "'$tool' --plugin '$plugin'; echo \$? >'$work/status'"
  tm set-option -t bv remain-on-exit on >/dev/null
  shows "blinkvane>" || fail "no prompt" || failed=1
  tm send-keys -t bv 'load slow.bvscene' Enter
  shows "^loaded slow.bvscene" || fail "the scene did not load at the prompt" || failed=1
  tm send-keys -t bv 'play 0 99999' Enter
  sleep 1
  tm send-keys -t bv C-c
  shows "interrupted: frames 0\.\.[0-9]* of 0\.\.99999 were played" || fail "Ctrl-C did not stop the play at the prompt" || failed=1
  local frame
  frame=$(screen | sed -n 's/.*interrupted: frames 0\.\.\([0-9]*\) of.*/\1/p' | tail -1)
  tm send-keys -t bv 'show documents' Enter 'save after.bvscene' Enter 'load after.bvscene' Enter
  shows "^saved after.bvscene" || fail "no save after the interruption" || failed=1
  shows "^\* 1  25 fps, frame $frame, 300 objects" || fail "the document does not stand at frame $frame" || failed=1
  shows "^loaded after.bvscene: 300 objects at 25 fps, frame $frame" || fail "the saved scene does not load whole" || failed=1
  tm send-keys -t bv 'quit' Enter
  for _ in $(seq 50); do [ -s status ] && break; sleep 0.1; done
  [ "$(cat status 2>/dev/null)" = 0 ] || fail "the session ended with status $(cat status 2>/dev/null)" || failed=1
  [ $failed -eq 0 ] || screen | tail -20
  echo "  at the prompt: interrupted after frame $frame"
  tm kill-server 2>/dev/null
  rm -rf "$sockets"
  return $failed
}

row_plugin_file() {
  local failed=0
  printf 'say loaded\n' >hello.bvs
  mkfifo plugin.fifo
  # What each is called in the message.
  for given in "plugin.fifo|a FIFO or pipe" "/dev/zero|a device" "$work|a folder"; do
    local path=${given%%|*} kind=${given#*|}
    timeout 10 "$tool" --plugin "$path" hello.bvs >stdout 2>stderr
    local status=$?
    [ $status -eq 3 ] || fail "--plugin $path: exit status $status, expected 3" || failed=1
    grep -q "cannot load the plug-in: '.*' is $kind, not a library file" stderr ||
      fail "--plugin $path: $(head -c 300 stderr)" || failed=1
  done
  # 300 MB down a pipe after a Mach-O magic: refused before it is read.
  { printf '\xcf\xfa\xed\xfe'; head -c $((300 * 1024 * 1024)) /dev/zero; } |
    measure timeout 60 "$tool" --plugin /dev/stdin hello.bvs >stdout 2>stderr
  local status=${PIPESTATUS[1]}
  [ "$status" -eq 3 ] || fail "a Mach-O pipe: exit status $status, expected 3" || failed=1
  grep -q "is a FIFO or pipe, not a library file" stderr || fail "a Mach-O pipe: $(head -c 300 stderr)" || failed=1
  peak_within "a 300 MB pipe refused unread" 65536 || failed=1
  return $failed
}

row_long_line() {
  local failed=0
  # n1 ... n23000000 and n1 again: 200 MB on one line.
  { printf 'document 25\nobject '; seq -f 'n%.0f' 1 23000000 | tr '\n' ' '; printf 'n1\nsay after\n'; } >long.bvs
  local size
  size=$(stat -c %s long.bvs)
  measure "$tool" --plugin "$plugin" --keep-going - <long.bvs >stdout 2>stderr
  local status=$?
  [ $status -eq 1 ] || fail "exit status $status, expected 1" || failed=1
  grep -q "^<stdin>:2: the line has [0-9]* bytes: expected at most 33554432 (32 MiB), so it was not run" stderr ||
    fail "$(head -c 300 stderr)" || failed=1
  grep -q '^after$' stdout || fail "the line after it was not run" || failed=1
  peak_within "a line of $((size / 1024)) kB read in pieces" 131072 || failed=1

  # Within the limit: 30 MB of names, the last a duplicate.
  { printf 'document 25\nobject '; seq -f 'n%.0f' 1 3600000 | tr '\n' ' '; printf 'n1\n'; } >names.bvs
  size=$(stat -c %s names.bvs)
  measure "$tool" --plugin "$plugin" - <names.bvs >stdout 2>stderr
  status=$?
  [ $status -eq 1 ] || fail "exit status $status, expected 1" || failed=1
  grep -q "^<stdin>:2: 'n1' is named twice: names are unique" stderr || fail "$(head -c 300 stderr)" || failed=1
  peak_within "eight times the line of $((size / 1024)) kB and the tool 64 MiB" $((8 * size / 1024 + 65536)) || failed=1
  return $failed
}

row_history_file() {
  local failed=0 sockets
  command -v tmux >/dev/null || { bv_drop "history_file: tmux is not installed" || failed=1; return $failed; }
  sockets=$(mktemp -d "${TMPDIR:-/tmp}/bv-tmux.XXXXXX") || return 1
  mkfifo history.fifo
  head -c $((5 << 20)) /dev/zero | tr '\0' 'x' >history.big
  printf 'notes of mine\n' >history.notes
  local big_sum notes_sum
  big_sum=$(md5sum <history.big)
  notes_sum=$(md5sum <history.notes)
  local file why n=0
  for entry in "/dev/zero|is a device, not a regular file" "$work/history.fifo|is a FIFO, not a regular file" \
    "$work/history.big|has 5242880 bytes, more than the 4 MiB a history may have" \
    "$work/history.notes|is not a history file (it does not begin with _HiStOrY_V2_)"; do
    # A server of its own for each file: one that is ending cannot take the next.
    file=${entry%%|*} why=${entry#*|} n=$((n + 1)) tmux_socket=$sockets/s$n
    HOME=$work BLINKVANE_HISTORY=$file TERM=xterm tm new-session -d -s bv -x 200 -y 40 "'$tool' --plugin '$plugin'"
    tm set-option -t bv remain-on-exit on >/dev/null
    shows "blinkvane>" || fail "$file: no prompt within 5 s" || failed=1
    shows "warning: the history file $file $why: it is not read or written, and lines are kept for this session only" ||
      fail "$file: no warning" || failed=1
    tm send-keys -t bv 'say typed' Enter
    shows "typed" || fail "$file: the line did not run" || failed=1
    [ $failed -eq 0 ] || screen | tail -8
    tm kill-server 2>/dev/null
  done
  # One that cannot be written, its name holding a line break: said so on
  # one line, the break escaped (it was printed as it is).
  tmux_socket=$sockets/s0
  HOME=$work BLINKVANE_HISTORY="$work/no
folder/history" TERM=xterm tm new-session -d -s bv -x 200 -y 40 "'$tool' --plugin '$plugin'"
  tm set-option -t bv remain-on-exit on >/dev/null
  shows "blinkvane>" || fail "no prompt" || failed=1
  tm send-keys -t bv 'say typed' Enter
  shows "warning: cannot write the history to $work/no\nfolder/history: lines are kept for this session only" ||
    fail "no warning of the history that cannot be written: $(screen | tail -4)" || failed=1
  tm kill-server 2>/dev/null
  [ -p history.fifo ] || fail "the FIFO was replaced" || failed=1
  [ "$(md5sum <history.big)" = "$big_sum" ] || fail "the large history was changed" || failed=1
  [ "$(md5sum <history.notes)" = "$notes_sum" ] || fail "the notes were overwritten: $(head -c 100 history.notes)" ||
    failed=1
  rm -rf "$sockets"
  return $failed
}

row_keys_past_the_bound() {
  local failed=0
  [ "$scale" -eq 1 ] || { echo "  not run in a sanitised build: the plain build measures it"; return 0; }
  {
    printf '%s\n' 'document 25' 'range 0 9999998' 'object L0 L1 L2 L3'
    local i
    for i in 0 1 2 3; do
      printf '%s\n' "tag L$i" "frames L$i 0" "set L$i BLINKVANE_REPEAT 1" 'answer yes' "press L$i BLINKVANE_CONVERT_TO_KEYS"
    done
    echo 'show objects'
  } >four.bvs
  measure "$tool" -q --plugin "$plugin" four.bvs >stdout 2>stderr || fail "four.bvs: $(head -c 300 stderr)" || failed=1
  peak_within "three tags converted: 60000000 keys at 48 bytes and the tool" $((60000000 * 48 / 1024 + 65536)) ||
    failed=1
  grep -qx "four.bvs:23: warning: BLINKVANE_CONVERT_TO_KEYS: the host holds at most 64000000 keys in all documents, and refused those past them (it holds 60000000)" stderr ||
    fail "the refusal was not told: $(head -c 300 stderr)" || failed=1
  [ "$(grep -c '^  L[012]  *off  *off  *Blinkvane C  *editor, render$' stdout)" = 3 ] &&
    grep -q '^  L3  *default  *default  *Blinkvane C  *-$' stdout || fail "objects: $(cat stdout)" || failed=1
  return $failed
}

row_keys_at_the_limit() {
  local failed=0 status keys=20000000
  # What a key costs is the plain build's; a sanitised one takes minutes here.
  [ "$scale" -eq 1 ] || { echo "  not run in a sanitised build: the plain build measures it"; return 0; }
  # The keys at 48 bytes each (33 held, the rest what growing arrays keep
  # spare), beside the tool's 64 MiB; a save or load holds the file's bytes
  # too (24 a key), and a farm three copies of the scene.
  local held=$((keys * 48 / 1024 + 65536)) file=$((keys * 24 / 1024))
  printf '%s\n' 'document 25' 'object A' 'tag A' 'frames A 0' 'set A BLINKVANE_REPEAT 1' 'range 0 9999998' \
    'answer yes' 'press A BLINKVANE_CONVERT_TO_KEYS' >convert.bvs
  measure "$tool" -q --plugin "$plugin" convert.bvs >stdout 2>stderr
  status=$?
  [ $status -eq 0 ] || fail "convert: exit status $status: $(head -c 300 stderr)" || failed=1
  peak_within "converted: $keys keys at 48 bytes and the tool" $held || failed=1
  { cat convert.bvs && echo 'save big.bvscene'; } >save.bvs
  measure "$tool" -q --plugin "$plugin" save.bvs >stdout 2>stderr
  status=$?
  [ $status -eq 0 ] || fail "save: exit status $status: $(head -c 300 stderr)" || failed=1
  [ "$(stat -c %s big.bvscene 2>/dev/null || echo 0)" -ge $((keys * 24)) ] || fail "save: the scene is short" || failed=1
  peak_within "saved: the keys, the tool and the file's $file kB" $((held + file)) || failed=1
  measure "$tool" -q --plugin "$plugin" -c 'load big.bvscene' -c 'show objects' >stdout 2>stderr
  status=$?
  [ $status -eq 0 ] && grep -q 'editor, render' stdout || fail "load: exit status $status: $(head -c 300 stderr)" || failed=1
  peak_within "loaded: the keys, the tool and the file's $file kB" $((held + file)) || failed=1
  measure "$tool" --plugin "$plugin" -c 'load big.bvscene' -c 'farm 0 20 10' >stdout 2>stderr
  status=$?
  [ $status -eq 0 ] && grep -q 'every frame shows what playing the scene' stdout ||
    fail "farm: exit status $status: $(head -c 300 stdout) $(head -c 300 stderr)" || failed=1
  peak_within "farmed: three copies of the keys, the tool and the file's $file kB" $((3 * held + file)) || failed=1
  rm -f big.bvscene
  return $failed
}

status=0
for entry in "${table[@]}"; do
  row=${entry%%|*}
  if [ $# -gt 0 ] && [[ " $* " != *" $row "* ]]; then continue; fi
  echo "$row: ${entry#*|}"
  (cd "$work" && mkdir -p "$row" && cd "$row" && work=$work/$row && "row_$row") || status=1
done
bv_end $status
