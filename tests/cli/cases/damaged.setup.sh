# A good scene, and copies of it broken in two ways.
"$TOOL" --plugin "$PLUGIN" - >/dev/null <<'SCENE'
document 25
object Cube
tag Cube
set Cube BLINKVANE_FRAME 10
press Cube BLINKVANE_ADD_FRAME
set Cube BLINKVANE_FRAME 20
press Cube BLINKVANE_ADD_FRAME
save good.bvscene
SCENE
echo "not a scene" >junk.bvscene
size=$(stat -c %s good.bvscene)
head -c $((size - 30)) good.bvscene >truncated.bvscene
# The file ends with the tag's own record: count 2, frames 10 and 20. A count
# of 5 makes the tag read past its record.
cp good.bvscene damaged-record.bvscene
printf '\x05' | dd of=damaged-record.bvscene bs=1 seek=$((size - 12)) conv=notrunc status=none
