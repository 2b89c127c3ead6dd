#!/usr/bin/env bash
# Plays one scene script with the host tool in a fresh folder and compares what
# it printed (stdout, stderr, exit status) with <case>.expected, and every file
# under <case>.files/ with the file of that name the run left behind.
#
#   run-case.sh TOOL CASE.bvs WORKDIR PLUGIN
#
# The tool loads PLUGIN. The first line of a case may read "# args: ..." (more
# options for the tool; a "-" among them feeds the script on standard input).
# <case>.setup.sh, when there is one, runs first in the folder, with $TOOL and
# $PLUGIN set. The paths of the plug-in, the folder and the build show as
# <plugin>, <work> and <build> in the output, the same for every build. BV_UPDATE_EXPECTED=1 rewrites the expected
# files from this run instead of comparing.
set -u
tool=$1 case=$2 work=$3 plugin=$4
dir=$(cd "$(dirname "$case")" && pwd)
name=$(basename "$case" .bvs)
build=$(cd "$(dirname "$tool")" && pwd)

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
cp "$dir/$name.bvs" .
if [ -f "$dir/$name.setup.sh" ]; then
  TOOL=$tool PLUGIN=$plugin bash "$dir/$name.setup.sh" || { echo "setup of $name failed"; exit 1; }
fi

read -r -a args <<<"$(sed -n '1s/^# args: //p' "$name.bvs")"
# The case's own --plugin, if any, comes later and wins.
args=(--plugin "$plugin" "${args[@]}")
stdin=no
for a in "${args[@]}"; do [ "$a" = - ] && stdin=yes; done
if [ $stdin = yes ]; then
  "$tool" --echo "${args[@]}" <"$name.bvs" >stdout 2>stderr
else
  "$tool" --echo "${args[@]}" "$name.bvs" >stdout 2>stderr
fi
status=$?
here=$(pwd)
{ cat stdout; echo "--- stderr"; cat stderr; echo "--- exit $status"; } |
  sed -e "s#$plugin#<plugin>#g" -e "s#$here#<work>#g" -e "s#$build#<build>#g" >actual

if [ "${BV_UPDATE_EXPECTED:-}" = 1 ]; then
  cp actual "$dir/$name.expected"
  if [ -d "$dir/$name.files" ]; then
    for f in "$dir/$name.files"/*; do cp "$(basename "$f")" "$f"; done
  fi
  exit 0
fi

failed=0
diff -u "$dir/$name.expected" actual || failed=1
if [ -d "$dir/$name.files" ]; then
  for f in "$dir/$name.files"/*; do
    diff -u "$f" "$(basename "$f")" || failed=1
  done
fi
exit $failed
