# Sourced by the tests' scripts: what a test cannot check on this machine.
# A developer's run may skip it, and ctest says so (exit status 77, the
# tests' SKIP_RETURN_CODE); under CI (CI=true), where every test must run,
# it fails with its reason.
#
#   bv_skip REASON    the whole test cannot run: ends the script
#   bv_drop REASON    one row or part cannot run: returns 1 under CI (a
#                     failure of that row), else 0 and remembers it
#   bv_end STATUS     ends the script: STATUS when not 0, else 77 when a
#                     part was dropped, else 0

bv_under_ci() { [ "${CI:-}" = true ]; }

bv_skip() {
  if bv_under_ci; then
    echo "FAILED under CI, which runs every test: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

# Rows often run in subshells: what they drop is kept in a file of the
# script's own ($$ is the script's process in its subshells too).
bv_dropped=${TMPDIR:-/tmp}/bv-dropped.$$
rm -f "$bv_dropped"
bv_drop() {
  if bv_under_ci; then
    echo "  FAILED under CI, which runs every part of a test: $*"
    return 1
  fi
  echo "  not run: $*"
  echo "$*" >>"$bv_dropped"
  return 0
}

bv_end() {
  local dropped=""
  [ -f "$bv_dropped" ] && dropped=$(cat "$bv_dropped")
  rm -f "$bv_dropped"
  [ "$1" -eq 0 ] || exit "$1"
  if [ -n "$dropped" ]; then
    echo "skipped in part:"
    echo "$dropped" | sed 's/^/  /'
    exit 77
  fi
  exit 0
}
