#!/usr/bin/env bash
# Entering a list by script builds the tag's description a fixed number of
# times, however long the list: a build per press made scripted entry
# quadratic once. Lists of 100 and 2,000 frames, in random order, each with a
# press that did nothing at the end (which does draw the drop-down, once).
#
#   scripted-adds.sh TOOL WORKDIR PLUGIN
set -u
tool=$1 work=$2 plugin=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
builds_for() {
  local n=$1
  {
    echo "document 25"
    echo "object Light"
    echo "tag Light"
    shuf -i 1-"$n" --random-source=<(yes) | while read -r f; do
      echo "set Light BLINKVANE_FRAME $f"
      echo "press Light BLINKVANE_ADD_FRAME"
    done
    echo "set Light BLINKVANE_FRAME_LIST $((n + 5))"
    echo "press Light BLINKVANE_REMOVE_FRAME"
    echo "show builds"
  } >adds-$n.bvs
  "$tool" --plugin "$plugin" adds-$n.bvs >out-$n 2>err-$n || { echo "adds-$n.bvs failed:"; cat err-$n; return 1; }
  sed -n 's/^  Light  \([0-9]*\) builds\?$/\1/p' out-$n
}
small=$(builds_for 100) || exit 1
large=$(builds_for 2000) || exit 1
echo "description builds: $small for 100 adds, $large for 2000"
[ -n "$small" ] && [ "$small" = "$large" ] || { echo "the builds grow with the list"; exit 1; }
grep -q "did nothing" err-2000 out-2000 || { echo "the press that did nothing was not told"; exit 1; }
