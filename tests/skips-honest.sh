#!/usr/bin/env bash
# A test skips only through tests/skip.sh or tests/skip.h, which make a skip
# under CI a failure: no bare "exit 77" or GTEST_SKIP elsewhere in the tests.
#   skips-honest.sh ROOT
set -u
cd "$1" || exit 1
found=$(grep -rnE '\bexit 77\b|GTEST_SKIP' tests validator bench fuzz --include='*.sh' --include='*.py' \
  --include='*.cpp' --include='*.h' | grep -vE '^tests/(skip\.(sh|h)|skips-honest\.sh):')
if [ -n "$found" ]; then
  echo "FAILED: skips that would pass under CI (use bv_skip / bv_drop or BV_SKIP):"
  echo "$found"
  exit 1
fi
echo "every skip goes through tests/skip.sh or tests/skip.h"
