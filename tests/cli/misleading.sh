#!/usr/bin/env bash
# What the tool once showed or answered wrongly, one row of the table each:
# the input, and what it must show instead.
#
#   misleading.sh TOOL WORKDIR PLUGIN [ROW ...]
set -u
tool=$1 work=$2 plugin=$3
shift 3
. "$(dirname "$0")/../skip.sh"
. "$(dirname "$0")/tmux.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# row | what it shows
table=(
  "completion|Tab lists and completes object names escaped, as 'show objects' shows them: a name's escape sequence sets no window title, its carriage return forges no line"
  "bom_and_nul|a script that starts with a UTF-8 byte-order mark runs; a NUL in a word shows in the message as \\x00, which goes on past it"
  "output_failure|output to a full device or a closed standard output ends with a message on standard error and exit status 5"
  "invisible|names holding U+200B, U+FEFF or U+202E show escaped in 'show objects', the CSV and JSON rows and Tab's list (which puts none of them on the line); a name with a newline and one with a backslash and n show apart; a byte-order mark past a script's first bytes is an error that names it"
  "ignorables|names that differ only in a character ignorable by default (U+034F, U+17B4, U+180B, U+2065, U+FE0F, U+FFF0, U+E0000, U+E0100), in a space other than U+0020 (U+00A0, U+2000, U+202F, U+205F, U+3000, U+2800) or in a space that begins or ends them show apart in 'show objects', the CSV and JSON rows and the SVG picture"
  "not_a_folder|a file named as a save's folder is called no folder (it was 'there is no folder'), and one below a file cannot be reached"
  "wide_script|a script saved as UTF-16 or UTF-32 with its byte-order mark is called so (it was \"unknown command '\\xff\\xfes\\x00a\\x00y\\x00'\"), and nothing of it runs"
  "kept_tag_order|tags of a plug-in that is not here keep their order and place among the others through a removed tag, a copy and a save, byte for byte, and 'show objects' lists them where they stand"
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
  tmux_socket=$sockets/s
  HOME=$work BLINKVANE_HISTORY=$work/history TERM=xterm tm new-session -d -s bv -x 100 -y 40 "'$tool' --plugin '$plugin'"
  tm set-option -t bv remain-on-exit on >/dev/null
  tm set-option -t bv set-titles on >/dev/null
  shows "blinkvane>" || fail "no prompt" || failed=1
  tm send-keys -t bv 'load names.bvscene' Enter
  shows "loaded names.bvscene" || fail "no load" || failed=1
  at_prompt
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

row_invisible() {
  local failed=0
  # Raw, each of these would reach the terminal as it is.
  local zwsp=$'\xe2\x80\x8b' bom=$'\xef\xbb\xbf' rlo=$'\xe2\x80\xae'
  printf 'document 25\nobject "a\\\\nb" aQb "z%sw" "f%se" "r%st" "r%su"\nsave names.bvscene\n' "$zwsp" "$bom" "$rlo" "$rlo" >names.bvs
  "$tool" --plugin "$plugin" names.bvs >/dev/null 2>stderr || { fail "names.bvs: $(cat stderr)"; return 1; }
  # A newline in a name comes only from a scene file: one made so.
  python3 - <<'PY' || { fail "no scene to change"; return 1; }
d = open("names.bvscene", "rb").read()
assert d.count(b"aQb") == 1
open("names.bvscene", "wb").write(d.replace(b"aQb", b"a\nb"))
PY
  printf 'load names.bvscene\nshow objects\ntimeline 0 0 csv\ntimeline 0 0 json\n' >show.bvs
  "$tool" --plugin "$plugin" show.bvs >stdout 2>stderr || { fail "show.bvs: $(cat stderr)"; return 1; }
  for c in "$zwsp" "$bom" "$rlo"; do
    grep -qF -- "$c" stdout && { fail "an invisible character was shown as it is: $(grep -F -- "$c" stdout | od -c | head -3)" || failed=1; }
  done
  local shown
  for shown in '  a\\nb ' '  a\nb ' '  z\u200bw ' '  f\ufeffe ' '  r\u202et ' '0,a\\nb,' '0,a\nb,' '0,z\u200bw,' \
    '"object": "a\\\\nb"' '"object": "a\\nb"' '"object": "f\\ufeffe"' '"object": "r\\u202et"'; do
    grep -qF -- "$shown" stdout || fail "not shown: $shown" || failed=1
  done

  # Only the mark that opens the script is skipped.
  printf '%s%ssay one\nsay two\n%ssay three\n' "$bom" "$bom" "$bom" >marks.bvs
  "$tool" --plugin "$plugin" --keep-going marks.bvs >stdout 2>stderr
  local line
  for line in 1 3; do
    grep -qF "marks.bvs:$line: unknown command '\\ufeffsay': it begins with a byte-order mark (U+FEFF), which is skipped only at the very start of a script" stderr ||
      fail "line $line: $(head -c 300 stderr)" || failed=1
  done
  [ "$(grep -cx 'one\|two\|three' stdout)" = 1 ] && grep -qx two stdout || fail "ran: $(head -c 300 stdout)" || failed=1

  if command -v tmux >/dev/null; then
    local sockets
    sockets=$(mktemp -d "${TMPDIR:-/tmp}/bv-tmux.XXXXXX") || return 1
    tmux_socket=$sockets/s
    HOME=$work BLINKVANE_HISTORY=$work/history TERM=xterm tm new-session -d -s bv -x 100 -y 40 "'$tool' --plugin '$plugin'"
    tm set-option -t bv remain-on-exit on >/dev/null
    shows "blinkvane>" || fail "no prompt" || failed=1
    tm send-keys -t bv 'load names.bvscene' Enter
    shows "loaded names.bvscene" || fail "no load" || failed=1
    at_prompt
    # One name that fits, and two whose common start holds the override.
    tm send-keys -t bv 'tag z' Tab
    shows 'z\u200bw' || fail "Tab did not list the one name escaped" || failed=1
    tm send-keys -t bv C-u 'tag r' Tab
    shows 'r\u202eu' || fail "Tab did not list the two names escaped" || failed=1
    sleep 0.3
    for c in "$zwsp" "$rlo"; do
      screen | grep -qF -- "$c" && { fail "Tab put an invisible character on the line" || failed=1; }
    done
    [ $failed -eq 0 ] || screen | tail -20
    tm kill-server 2>/dev/null
    rm -rf "$sockets"
  else
    echo "  no tmux: Tab's part skipped"
  fi
  return $failed
}

row_ignorables() {
  local failed=0
  python3 - <<'PY' || { fail "no script made"; return 1; }
marks = ["\u034f", "\u17b4", "\u180b", "\u2065", "\ufe0f", "\ufff0", "\U000e0000", "\U000e0100",
         "\u00a0", "\u2000", "\u202f", "\u205f", "\u3000", "\u2800"]
names = ["ab", "ab ", " ab"] + ["a" + m + "b" for m in marks]
open("names.bvs", "w", encoding="utf-8").write(
    "document 25\nobject " + " ".join('"%s"' % n for n in names) + "\nshow objects\ntimeline 0 0 csv\ntimeline 0 0 json\n"
    "svg names.svg 0 0\n")
PY
  "$tool" --plugin "$plugin" names.bvs >stdout 2>stderr || { fail "names.bvs: $(cat stderr)"; return 1; }
  # Shown raw, each would make its name look like 'ab'.
  local raw
  raw=$(python3 -c 'import sys; d = open("stdout", encoding="utf-8").read(); print(" ".join("U+%04X" % ord(c) for c in sorted(set(d)) if ord(c) > 0x7e))')
  [ -z "$raw" ] || fail "shown as they are: $raw" || failed=1
  local shown
  for shown in '  ab  ' '  ab\x20  ' '  \x20ab  ' '  a\u034fb  ' '  a\u17b4b  ' '  a\u180bb  ' '  a\u2065b  ' \
    '  a\ufe0fb  ' '  a\ufff0b  ' '  a\U000e0000b  ' '  a\U000e0100b  ' '  a\u00a0b  ' '  a\u2000b  ' '  a\u202fb  ' \
    '  a\u205fb  ' '  a\u3000b  ' '  a\u2800b  ' '0,ab\x20,' '0,a\u00a0b,' '"object": "a\\ufe0fb"' '"object": "ab\\x20"'; do
    grep -qF -- "$shown" stdout || fail "not shown: $shown" || failed=1
  done
  # The picture's labels: no two alike, and none holding an invisible character.
  python3 - <<'PY' || failed=1
import re, sys, xml.etree.ElementTree as ET
hidden = set(map(ord, "\u034f\u17b4\u180b\u2065\ufe0f\ufff0\U000e0000\U000e0100\u00a0\u2000\u202f\u205f\u3000\u2800"))
root = ET.parse("names.svg").getroot()
label = re.compile(r"\s*(\\x20)?a.*b(\\x20)?\s*")
labels = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text") if t.text and label.fullmatch(t.text)]
# An SVG collapses the blanks of a text: 'ab ' would show as 'ab'.
labels = [" ".join(l.split()) for l in labels]
raw = sorted({"U+%04X" % ord(c) for l in labels for c in l if ord(c) in hidden})
if raw:
    sys.exit("  FAILED: the SVG shows as they are: " + " ".join(raw))
if len(labels) != 17 or len(set(labels)) != 17:
    sys.exit("  FAILED: the SVG's labels of the 17 names, as they show: %r" % labels)
PY
  return $failed
}

row_not_a_folder() {
  local failed=0
  printf 'notes\n' >notes.txt
  "$tool" --plugin "$plugin" --keep-going -c 'document 25' -c 'save notes.txt/a.bvscene' -c 'svg notes.txt/a.svg' \
    -c 'save notes.txt/b/a.bvscene' >stdout 2>stderr
  local line
  for line in "-c:2: could not save 'notes.txt/a.bvscene': 'notes.txt' is not a folder" \
    "-c:3: could not write 'notes.txt/a.svg': 'notes.txt' is not a folder" \
    "-c:4: could not save 'notes.txt/b/a.bvscene': the folder 'notes.txt/b' cannot be reached (Not a directory)"; do
    grep -qxF -- "$line" stderr || fail "not said: $line" || failed=1
  done
  [ $failed -eq 0 ] || sed 's/^/  /' stderr
  [ "$(cat notes.txt)" = notes ] || fail "the notes changed" || failed=1
  return $failed
}

row_wide_script() {
  local failed=0 encoding wide
  for encoding in UTF-16 UTF-16LE UTF-32 UTF-32BE; do
    # iconv writes the mark for UTF-16 and UTF-32 only; the others get one here.
    case $encoding in
      UTF-16LE) { printf '\xff\xfe' && printf 'say one\n' | iconv -t $encoding; } >wide.bvs ;;
      UTF-32BE) { printf '\x00\x00\xfe\xff' && printf 'say one\n' | iconv -t $encoding; } >wide.bvs ;;
      *) printf 'say one\n' | iconv -t $encoding >wide.bvs ;;
    esac
    wide=${encoding%LE}
    wide=${wide%BE}
    "$tool" --plugin "$plugin" -q wide.bvs >stdout 2>stderr
    local status=$?
    [ $status -eq 2 ] || fail "$encoding: exit status $status, expected 2" || failed=1
    grep -qxF "wide.bvs: the script is in $wide (it begins with that byte-order mark); scripts are read as UTF-8: save it so, and run it again" stderr ||
      fail "$encoding: $(head -c 300 stderr)" || failed=1
    [ -s stdout ] && { fail "$encoding: it ran: $(head -c 100 stdout)" || failed=1; }
  done
  return $failed
}

row_kept_tag_order() {
  local failed=0
  # Five tags on A; the file then says that the first, third and fifth are
  # of plug-ins that are not here: F1, B, F2, B, F3.
  printf 'document 25\nobject A\n' >made.bvs
  for i in 1 2 3 4 5; do printf 'tag A\nframes A#%d %d\n' $i $((i * 10)) >>made.bvs; done
  printf 'save five.bvscene\n' >>made.bvs
  "$tool" --plugin "$plugin" made.bvs >/dev/null 2>stderr || { fail "made.bvs: $(cat stderr)"; return 1; }
  python3 - <<'PY' || { fail "no scene to change"; return 1; }
import struct
d = bytearray(open("five.bvscene", "rb").read())
ours = struct.pack("<i", 1039814)
at = [i for i in range(len(d) - 3) if d[i:i + 4] == ours]
assert len(at) == 5, at
for n, i in ((0, 1000001), (2, 1000002), (4, 1000003)):
    d[at[n]:at[n] + 4] = struct.pack("<i", i)
open("kept.bvscene", "wb").write(d)
PY
  printf 'load kept.bvscene\nshow objects\nuntag A\nshow objects\nduplicate A A\nshow objects\nsave edited.bvscene\nload edited.bvscene\nshow objects\n' >edit.bvs
  "$tool" --plugin "$plugin" edit.bvs >stdout 2>stderr || { fail "edit.bvs: $(cat stderr)"; return 1; }
  local listed
  listed=$(sed -n 's/^  A  *default  *default  *\(.*[^ ]\)  *-$/\1/p' stdout)
  local expected="type 1000001 (kept), Blinkvane C, type 1000002 (kept), Blinkvane C, type 1000003 (kept)
type 1000001 (kept), type 1000002 (kept), Blinkvane C, type 1000003 (kept)
type 1000001 (kept), type 1000002 (kept), Blinkvane C, type 1000003 (kept), Blinkvane C
type 1000001 (kept), type 1000002 (kept), Blinkvane C, type 1000003 (kept), Blinkvane C"
  [ "$listed" = "$expected" ] || fail "listed:
$listed" || failed=1
  # Each kept tag byte for byte as the file had it, in its place.
  python3 - <<'PY' || fail "the kept tags were not written back as they were" || failed=1
import struct, sys
types = [1039814, 1000001, 1000002, 1000003]
def tags(name):
    d = open(name, "rb").read()
    at = [i for i in range(len(d) - 3) if struct.unpack_from("<i", d, i)[0] in types]
    return [(struct.unpack_from("<i", d, a)[0], d[a:b]) for a, b in zip(at, at[1:] + [len(d)])]
before, after = tags("kept.bvscene"), tags("edited.bvscene")
order = [t for t, _ in after]
if order != [1000001, 1000002, 1039814, 1000003, 1039814]:
    sys.exit(f"  written in the order {order}")
kept = lambda ts: [b for t, b in ts if t != 1039814]
if kept(before) != kept(after):
    sys.exit("  the kept tags' bytes changed")
PY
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
