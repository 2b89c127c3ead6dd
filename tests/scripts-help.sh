#!/usr/bin/env bash
# Every script in scripts/ answers --help with its usage and exit status 0,
# and starts no work for it: cmake, ctest, apt-get and sudo are stand-ins
# here that fail the test when called.
#   scripts-help.sh ROOT WORKDIR
set -u
root=$1 work=$2
rm -rf "$work" && mkdir -p "$work/bin" || exit 1
for program in cmake ctest apt-get sudo dpkg-query; do
  printf '#!/bin/sh\necho "called %s $*" >>"%s/called"\nexit 1\n' "$program" "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
failed=0
for script in "$root"/scripts/*; do
  name=${script#"$root"/}
  for flag in --help -h; do
    out=$(PATH="$work/bin:$PATH" "$script" "$flag" 2>&1)
    status=$?
    [ $status -eq 0 ] || { echo "FAILED: $name $flag: exit status $status: $out"; failed=1; }
    [[ $out == usage:* ]] || { echo "FAILED: $name $flag does not start with its usage: ${out:0:200}"; failed=1; }
  done
done
if [ -f "$work/called" ]; then
  echo "FAILED: --help started work:"
  cat "$work/called"
  failed=1
fi
[ $failed -eq 0 ] && echo "$(ls "$root"/scripts | wc -l) scripts answer --help and -h"
exit $failed
