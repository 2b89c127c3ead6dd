#!/usr/bin/env bash
# A word of 20 MB where a command, an object or a parameter belongs is refused
# with one short message, in memory of a few times its size (the closest-name
# matcher compares bounded words; it once took gigabytes here).
#
#   long-word.sh TOOL WORKDIR MAX_KB PLUGIN
set -u
tool=$1 work=$2 max=$3 plugin=$4
. "$(dirname "$0")/../skip.sh"
[ -x /usr/bin/time ] || bv_skip "no /usr/bin/time to measure with (the package time)"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
word=$(head -c $((20 * 1024 * 1024)) /dev/zero | tr '\0' 'x')
{
  echo "document 25"
  echo "object Cube"
  echo "tag Cube"
  echo "$word"
  echo "set Cube $word 1"
  echo "press $word BLINKVANE_ADD_FRAME"
} >script.bvs
unset word
/usr/bin/time -f %M -o peak "$tool" --plugin "$plugin" --keep-going script.bvs >stdout 2>stderr
status=$?
failed=0
[ $status -eq 1 ] || { echo "exit status $status, expected 1"; failed=1; }
[ "$(wc -l <stderr)" -eq 3 ] || { echo "expected three messages:"; head -c 2000 stderr; failed=1; }
[ "$(wc -c <stderr)" -lt 2000 ] || { echo "messages of $(wc -c <stderr) bytes: the word is not cut short"; failed=1; }
grep -q "unknown command 'xxxx.*\.\.\. (20971520 characters)'" stderr || { echo "no short message for the command"; failed=1; }
peak=$(tail -1 peak)
echo "peak resident memory ${peak} kB for a word of 20480 kB (at most ${max} kB)"
[ "$peak" -le "$max" ] || failed=1
exit $failed
