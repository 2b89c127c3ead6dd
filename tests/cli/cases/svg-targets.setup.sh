# The targets: a text, a script, an empty file, a scene file, a folder and an
# SVG picture written before.
printf 'a note\n' >notes.txt
printf 'say another script\n' >other.bvs
: >empty.txt
mkdir folder
"$TOOL" --plugin "$PLUGIN" - >/dev/null <<'SCENE'
document 25
object Cube
play 0 1
save scene.bvscene
svg old.svg
SCENE
