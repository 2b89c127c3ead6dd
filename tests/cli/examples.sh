#!/usr/bin/env bash
# The bundled examples, run as the README says, from their own folder, twice:
# what the first run prints is compared with examples/<name>.expected here
# (BV_UPDATE_EXPECTED=1 rewrites them), the second run must go as well, and
# every script is left as it was: the scenes they save are *.bvscene. An
# example ends with exit status 0, or the one its comments name ("# exit
# status 6: ...").
#
#   examples.sh TOOL WORKDIR PLUGIN EXAMPLES
set -u
tool=$1 work=$2 plugin=$3 examples=$4
expected=$(cd "$(dirname "$0")" && pwd)/examples
rm -rf "$work" && mkdir -p "$work/examples" && cd "$work/examples" || exit 1
cp "$examples"/*.bvs .
failed=0
for script in *.bvs; do
  name=${script%.bvs}
  want=$(sed -n 's/^# exit status \([0-9]*\).*/\1/p' "$script" | head -1)
  for run in 1 2; do
    "$tool" --plugin "$plugin" --echo "$script" >"$name.out$run" 2>&1
    status=$?
    [ $status = "${want:-0}" ] || { echo "run $run of $script ended with status $status, not ${want:-0}"; failed=1; }
  done
  sed -e "s#$plugin#<plugin>#g" "$name.out1" >"$name.actual"
  if [ "${BV_UPDATE_EXPECTED:-}" = 1 ]; then
    cp "$name.actual" "$expected/$name.expected"
  else
    diff -u "$expected/$name.expected" "$name.actual" || failed=1
  fi
done
for script in "$examples"/*.bvs; do
  cmp -s "$script" "$(basename "$script")" || { echo "$(basename "$script") was changed by running the examples"; failed=1; }
done
for scene in *.bvscene; do
  [ "$(head -c 7 "$scene")" = BVSCENE ] || { echo "$scene is no scene file"; failed=1; }
done
ls *.bvscene >/dev/null 2>&1 || { echo "no example saved a scene"; failed=1; }
exit $failed
