#!/usr/bin/env bash
# The installed tree: `cmake --install` lays out the tool with its plug-in,
# the tree copied elsewhere runs from anywhere, and the tool finds its
# plug-in from its own executable, else says every place it looked and how
# to name one (--plugin over BLINKVANE_PLUGIN over the search).
#
#   install.sh CMAKE BUILD WORKDIR TOOL PLUGIN EXAMPLES RES
# TOOL and PLUGIN are the build's, to compare with; RES is the source's res/.
set -u
cmake=$1 build=$2 work=$3 tool=$4 plugin=$5 examples=$6 res=$7
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
unset BLINKVANE_PLUGIN
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# Runs the command; its exit status, standard output and error are kept in
# status, stdout and stderr (in the folder the test started in).
run() {
  timeout 20 "$@" </dev/null >"$work/stdout" 2>"$work/stderr"
  status=$?
}
expect() {  # STATUS WHAT
  [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1: $(head -c 600 "$work/stderr")"
}
said() {  # TEXT WHAT: standard error holds TEXT
  grep -qF -- "$1" "$work/stderr" || fail "$2: no \"$1\" in: $(head -c 600 "$work/stderr")"
}

# The layout, installed into a folder with a blank in its name.
"$cmake" --install "$build" --prefix "$work/first place" >install.log || { cat install.log; exit 1; }
first="$work/first place"
lib=lib/blinkvane/Blinkvane
[ -x "$first/bin/blinkvane-host" ] || fail "no bin/blinkvane-host"
cmp -s "$first/$lib/Blinkvane.so" "$plugin" || fail "no $lib/Blinkvane.so as the build made it"
diff -r "$res" "$first/$lib/res" >/dev/null || fail "$lib/res differs from res/"
[ "$(cd "$first" && find . -type f | LC_ALL=C sort | head -n 3)" = "./bin/blinkvane-host
./$lib/Blinkvane.so
./$lib/res/blinkvane.png" ] || fail "unexpected files: $(cd "$first" && find . -type f)"
# The same step twice changes nothing.
"$cmake" --install "$build" --prefix "$first" >/dev/null || fail "a second install failed"

# Copied to another folder, the first one gone: the bundled example plays
# from an unrelated folder as it does in the build.
moved="$work/other machine/opt"
mkdir -p "$work/other machine" && cp -R "$first" "$moved" && rm -rf "$first"
mkdir built copied
(cd built && timeout 120 "$tool" --plugin "$plugin" "$examples/first-scene.bvs" >out 2>err; echo $? >status)
(cd copied && timeout 120 "$moved/bin/blinkvane-host" "$examples/first-scene.bvs" >out 2>err; echo $? >status)
for f in out err status; do
  cmp -s "built/$f" "copied/$f" || fail "the copied tree plays the example otherwise ($f): $(diff built/$f copied/$f | head)"
done
[ -s copied/out ] || fail "the example printed nothing"

# Through a symbolic link elsewhere: the plug-in is looked for beside the
# executable the link leads to, not beside the link (where a decoy lies).
mkdir links && ln -s "$moved/bin/blinkvane-host" links/blinkvane-host && : >links/Blinkvane.so
run links/blinkvane-host -c 'say through a link'
expect 0 "a symbolic link to the tool"
grep -qx "through a link" stdout || fail "a symbolic link: $(cat stdout)"
# Found on a relative PATH, and started under another name.
cd "$work/other machine" && PATH="opt/bin:$PATH" run blinkvane-host -c 'say on the path'
cd "$work" && expect 0 "the tool on a relative PATH"
run bash -c 'exec -a nonsense "$0" -c "say renamed"' "$moved/bin/blinkvane-host"
expect 0 "the tool started as argv[0] 'nonsense'"

# The tool alone, copied without its plug-in: every place searched, in
# order, and the ways to name the library.
mkdir lone && cp "$moved/bin/blinkvane-host" lone/
run lone/blinkvane-host -c 'say not reached'
expect 3 "the tool without a plug-in"
cat >expected <<EOF
blinkvane-host: cannot load the plug-in: no Blinkvane.so in the places this tool looks, in order:
  $work/lone/Blinkvane.so
  $work/lone/Blinkvane/Blinkvane.so
  $work/lone/plugin/Blinkvane/Blinkvane.so
  $work/lib/blinkvane/Blinkvane/Blinkvane.so
BLINKVANE_PLUGIN is not set; name the library with --plugin=FILE, or with BLINKVANE_PLUGIN=FILE in the environment (--plugin wins)
EOF
diff -u expected stderr || fail "the message of a missing plug-in"
[ -s stdout ] && fail "the tool without a plug-in printed: $(cat stdout)"
run env BLINKVANE_PLUGIN= lone/blinkvane-host -c 'say not reached'
expect 3 "BLINKVANE_PLUGIN empty"
said "BLINKVANE_PLUGIN is empty, so it names none; name the library" "BLINKVANE_PLUGIN empty"
# A folder where a library is looked for is passed over, and said so.
mkdir lone/Blinkvane.so
run lone/blinkvane-host -c 'say not reached'
expect 3 "a folder named as the library"
said "  $work/lone/Blinkvane.so (a folder, passed over)" "a folder named as the library"
# A link to nothing where the library is looked for: passed over, and said so.
rmdir lone/Blinkvane.so && ln -s nowhere.so lone/Blinkvane.so
run lone/blinkvane-host -c 'say not reached'
expect 3 "a link to nothing named as the library"
said "  $work/lone/Blinkvane.so (a link to nothing, passed over)" "a link to nothing named as the library"
rm lone/Blinkvane.so && mkdir lone/Blinkvane.so
# ... and the next place is taken.
cp -R "$moved/$lib" lone/Blinkvane
run lone/blinkvane-host -c 'say the second place'
expect 0 "a library in the second place"
rm -rf lone/Blinkvane lone/Blinkvane.so

# BLINKVANE_PLUGIN names the library, also relative to the working folder.
installed="$moved/$lib/Blinkvane.so"
run env BLINKVANE_PLUGIN="$installed" lone/blinkvane-host -c 'say by the variable'
expect 0 "BLINKVANE_PLUGIN"
grep -qx "by the variable" stdout || fail "BLINKVANE_PLUGIN: $(cat stdout)"
cd "$work/other machine" && run env BLINKVANE_PLUGIN="opt/$lib/Blinkvane.so" "$work/lone/blinkvane-host" -c 'say'
cd "$work" && expect 0 "BLINKVANE_PLUGIN, a relative path"
# It is checked as --plugin is, never opened when it is no regular file.
mkfifo plugin.fifo
mkdir empty
for row in "plugin.fifo|is a FIFO or pipe, not a library file (BLINKVANE_PLUGIN names it)" \
  "/dev/null|is a device, not a library file (BLINKVANE_PLUGIN names it)" \
  "empty|is a folder, not a library file (BLINKVANE_PLUGIN names it)" \
  "$moved/$lib|is a folder, not a library file (BLINKVANE_PLUGIN names it; the library in it is '$installed')" \
  "missing.so|cannot open shared object file: No such file or directory (BLINKVANE_PLUGIN names it)" \
  "$moved/$lib/res/c4d_symbols.h|(BLINKVANE_PLUGIN names it); name the library with --plugin=FILE"; do
  value=${row%%|*} text=${row#*|}
  run env BLINKVANE_PLUGIN="$value" lone/blinkvane-host -c 'say not reached'
  expect 3 "BLINKVANE_PLUGIN=$value"
  said "$text" "BLINKVANE_PLUGIN=$value"
done
# The variable wins over the search: a bad one stops the tool of a whole tree.
run env BLINKVANE_PLUGIN=plugin.fifo "$moved/bin/blinkvane-host" -c 'say not reached'
expect 3 "BLINKVANE_PLUGIN over the search"
# ... an empty one is no name, and the search goes on.
run env BLINKVANE_PLUGIN= "$moved/bin/blinkvane-host" -c 'say searched'
expect 0 "BLINKVANE_PLUGIN empty in a whole tree"
# --plugin wins over the variable: a bad variable is not even looked at ...
run env BLINKVANE_PLUGIN=plugin.fifo lone/blinkvane-host --plugin "$installed" -c 'say by --plugin'
expect 0 "--plugin over BLINKVANE_PLUGIN"
# ... and a bad --plugin is not mended by a good variable.
run env BLINKVANE_PLUGIN="$installed" lone/blinkvane-host --plugin empty -c 'say not reached'
expect 3 "a bad --plugin beside a good BLINKVANE_PLUGIN"
said "cannot load the plug-in: 'empty' is a folder, not a library file; name the library" "a bad --plugin"

# A plug-in folder copied without its res/: it does not start, and the
# message says where res/ belongs.
mkdir -p nores/bin nores/$lib && cp "$moved/bin/blinkvane-host" nores/bin/ && cp "$installed" nores/$lib/
run nores/bin/blinkvane-host -c 'say not reached'
expect 3 "a plug-in without res/"
said "(the plug-in's res/ folder belongs beside its library, as $work/nores/$lib/res: copy the whole plug-in folder)" \
  "a plug-in without res/"

# A folder name with a line break in it is shown escaped, on one line.
mkdir "$work/two"$'\n'"lines" && cp "$moved/bin/blinkvane-host" "$work/two"$'\n'"lines/"
run "$work/two"$'\n'"lines/blinkvane-host" -c 'say not reached'
expect 3 "a folder with a line break"
said "  $work/two\\nlines/Blinkvane.so" "a folder with a line break"
[ "$(wc -l <stderr)" -eq 6 ] || fail "a folder with a line break: the message runs over $(wc -l <stderr) lines"

exit $failed
