#!/usr/bin/env bash
# Playing ten times the frames over many objects takes no more memory: what
# the tool keeps of the frames played (for the timeline and its picture)
# grows with the changes of visibility, not with the frames. It once kept
# every frame of every object, some 60 bytes each.
#
#   long-play.sh TOOL WORKDIR MAX_GROWTH_KB PLUGIN
set -u
tool=$1 work=$2 max=$3 plugin=$4
. "$(dirname "$0")/../skip.sh"
[ -x /usr/bin/time ] || bv_skip "no /usr/bin/time to measure with (the package time)"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
# The address sanitiser keeps what is freed for a while (256 MB of it): a
# little of that, so that the peak says what is kept.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16"
objects=10000
peak_for() {
  local frames=$1
  {
    echo "document 25"
    echo "object Light"
    seq -f 'o%g' $objects | paste -sd' ' | sed 's/^/object /'
    echo "tag Light"
    for f in 12 30 31 80; do printf 'set Light BLINKVANE_FRAME %s\npress Light BLINKVANE_ADD_FRAME\n' $f; done
    seq -f 'o%g' 500 | paste -sd' ' | sed 's/^/link Light /'
    echo "play 0 $((frames - 1))"
    echo "play $((frames - 1)) 0"
    echo "show timeline 0 40"
  } >play-$frames.bvs
  /usr/bin/time -f %M -o peak-$frames "$tool" --plugin "$plugin" play-$frames.bvs >out-$frames 2>err-$frames ||
    { echo "play-$frames.bvs failed:"; cat err-$frames; return 1; }
  grep -q '^  o500 ' out-$frames || { echo "play-$frames.bvs drew no timeline"; return 1; }
  tail -1 peak-$frames
}
short=$(peak_for 200) || exit 1
long=$(peak_for 2000) || exit 1
growth=$((long - short))
echo "peak resident memory over $objects objects: ${short} kB for 200 frames, ${long} kB for 2000" \
  "(a growth of ${growth} kB; at most ${max} kB)"
[ "$growth" -le "$max" ]
