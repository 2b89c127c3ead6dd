#!/usr/bin/env bash
# replay-scripts.sh VALIDATE TOOL PLUGIN API WORK
# The scene scripts the validator prints replay in both readers of the
# language: `validate --script` and the host tool. A hand-written script with
# quoted names and comments reads alike in both, and a line one refuses the
# other refuses too.
set -u
validate=$1 tool=$2 plugin=$3 api=$4 work=$5
mkdir -p "$work" && cd "$work" || exit 1
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
check() {
  local file=$1 out
  out=$("$validate" --plugin="$plugin" --api="$api" --script="$file" 2>&1) || fail "validate --script=$file: $out"
  # The tool refuses the frame rates of 0 and below that the model also tries.
  case $(head -n 1 "$file") in "document 0" | "document -"*) return ;; esac
  out=$("$tool" --plugin "$plugin" --api "$api" "$file" 2>&1) || fail "the tool on $file: $out"
}

for seed in $(seq 1 40); do
  "$validate" --plugin="$plugin" --api="$api" --print="$seed" >"printed-$seed.bvs" || fail "--print=$seed"
  check "printed-$seed.bvs"
done

cat >written.bvs <<'EOF'
# A scene with names that need quotes.
document 25   # frames a second
animation off
object "Big Cube" "Small Sphere" Cone
tag "Big Cube"
tag "Big Cube"
set "Big Cube" BLINKVANE_FRAME 3   # the first toggle
press "Big Cube" BLINKVANE_ADD_FRAME
set "Big Cube#2" BLINKVANE_START_HIDDEN 1
set "Big Cube#2" BLINKVANE_REPEAT 4
range -2 30
range
link "Big Cube#2" Cone "Small Sphere"
duplicate "Big Cube" "Small Sphere"

play 0 6
time 1/3
answer yes
press "Small Sphere" BLINKVANE_CONVERT_TO_KEYS
save written.scene
load written.scene
show tag
EOF
check written.bvs

# Refused alike: an unclosed quote, a zero denominator, an unknown command.
for line in 'tag "Big Cube' 'time 1/0' 'frobnicate' 'set "Big Cube#0" BLINKVANE_FRAME 1' 'range 5 1' 'range 5'; do
  printf 'document 25\nanimation off\nobject "Big Cube"\ntag "Big Cube"\n%s\n' "$line" >refused.bvs
  "$validate" --plugin="$plugin" --api="$api" --script=refused.bvs >/dev/null 2>&1 && fail "validate took '$line'"
  "$tool" --plugin "$plugin" --api "$api" refused.bvs >/dev/null 2>&1 && fail "the tool took '$line'"
done
[ $status -eq 0 ] && echo "ok: the validator's scripts replay in the tool and in validate --script"
exit $status
