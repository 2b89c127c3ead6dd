#!/usr/bin/env bash
# The tool's command line, run the ways a person might type it: options long
# and short, --opt=value, "--", --version and --help, and the mistakes (an
# option where a value belongs, an unknown option, two scripts), a scene file
# to open, commands given with -c, --quiet and --color. What each
# prints and its exit status are compared with
# command-line.expected (BV_UPDATE_EXPECTED=1 rewrites it).
#
#   command-line.sh TOOL WORKDIR PLUGIN
set -u
tool=$1 work=$2 plugin=$3
expected=$(cd "$(dirname "$0")" && pwd)/command-line.expected
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
unset NO_COLOR

printf 'say hello\n' >hello.bvs
printf 'say a script whose name starts with a dash\n' >./-dash.bvs
printf 'frobnicate\nsay after the mistake\n' >fails.bvs
printf 'document 25\nsave scene.bvscene\n' | "$tool" --plugin "$plugin" - >/dev/null || exit 1
printf 'document 25\nobject "Big Cone"\nsave "my scene.bvscene"\n' | "$tool" --plugin "$plugin" - >/dev/null || exit 1
cp "my scene.bvscene" 'odd "name".bvs' && cp "my scene.bvscene" ./-dash.bvscene || exit 1
cp "my scene.bvscene" $'new\nline.bvscene' || exit 1
head -c 20 "my scene.bvscene" >cut.bvscene
printf 'BVSCENE\n' >magic-only.bvscene

run() {
  echo "\$ blinkvane-host $*"
  "$tool" "$@" 2>&1
  echo "(exit $?)"
}
{
  run --version | sed -E 's/^blinkvane-host [0-9]+\.[0-9]+\.[0-9]+$/blinkvane-host <version>/'
  run -V | sed -E 's/^blinkvane-host [0-9]+\.[0-9]+\.[0-9]+$/blinkvane-host <version>/'
  # The usage, up to the list of commands.
  run --help | sed '/^Commands, one per line/,$d'
  run --plugin="$plugin" hello.bvs
  run -p "$plugin" hello.bvs
  run hello.bvs --echo --plugin "$plugin"
  run --plugin --echo hello.bvs
  run --plugin= hello.bvs
  run -p '' hello.bvs
  run --plugin="$plugin" -- -dash.bvs
  run --plugin="$plugin" -dash.bvs
  run --plugin="$plugin" --bogus hello.bvs
  run --plugin="$plugin" --echo=yes hello.bvs
  run --plugin="$plugin" --api=abc hello.bvs
  run --plugin="$plugin" hello.bvs --api
  run --plugin="$plugin" hello.bvs hello.bvs
  run --plugin="$plugin" -ek fails.bvs
  run --plugin="$plugin" scene.bvscene </dev/null
  run --plugin="$plugin" - <scene.bvscene
  run --plugin="$plugin" missing.bvs
  # Commands without a script, in order; a failing one is named by its place.
  run --plugin="$plugin" -c 'document 25' -c 'object Cube' --command='show objects'
  run --plugin="$plugin" -c 'say one' -c 'frobnicate' -c 'say not reached'
  run --plugin="$plugin" -k -c 'say one' -c 'frobnicate' -c 'say reached'
  run --plugin="$plugin" -c 'say one' hello.bvs
  # A -c is one line: one holding a line break would shift the places named.
  run --plugin="$plugin" -c 'say one' -c $'say two\nfrobnicate' -c 'say three'
  run --plugin="$plugin" -c
  run --plugin="$plugin" -c --echo
  # Quiet: no start-up line, no word of what was saved, written or loaded.
  run --plugin="$plugin" -q -c 'document 25' -c 'save quiet.bvscene' -c 'play 0 2' -c 'svg quiet.svg' \
    -c 'load quiet.bvscene' -c 'say done'
  run --plugin="$plugin" --quiet --echo hello.bvs
  # Colour when asked for, also into a pipe; never, also at a terminal.
  run --plugin="$plugin" --color=always -c 'document 25' -c 'object Cube' -c 'timeline 0 2' -c 'frobnicate' | cat -v
  run --plugin="$plugin" --color -c 'frobnicate' | cat -v
  run --plugin="$plugin" --color=never -c 'frobnicate' | cat -v
  run --plugin="$plugin" --color=sometimes hello.bvs
  # A scene file given on the command line is opened first, told from a
  # script by its bytes whatever its name; its name reaches load whole.
  run --plugin="$plugin" -q "my scene.bvscene" -c 'show objects'
  run --plugin="$plugin" hello.bvs "my scene.bvscene"
  run --plugin="$plugin" -q 'odd "name".bvs' -c 'show documents'
  run --plugin="$plugin" -q -c 'show documents' -- -dash.bvscene
  # A line break in its name, which no script line can hold, is shown escaped.
  run --plugin="$plugin" $'new\nline.bvscene' </dev/null
  run --plugin="$plugin" -q -c 'load "my scene.bvscene"' -c 'show documents'
  run --plugin="$plugin" -q -c 'load my scene.bvscene'
  run --plugin="$plugin" "my scene.bvscene" scene.bvscene
  run --plugin="$plugin" "my scene.bvscene" hello.bvs hello.bvs
  # One that does not open stops the tool, -k or not: nothing runs on a scene not there.
  run --plugin="$plugin" -k cut.bvscene -c 'say not reached'
  run --plugin="$plugin" magic-only.bvscene
  run --plugin="$plugin" missing.bvscene
} | sed -e "s#$plugin#<plugin>#g" >actual

if [ "${BV_UPDATE_EXPECTED:-}" = 1 ]; then
  cp actual "$expected"
  exit 0
fi
diff -u "$expected" actual
