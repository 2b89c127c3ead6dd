# Targets a save must not destroy: a FIFO, a symbolic link to a scene file, a
# read-only scene file, a folder, and a file beside the scene that an older
# host used as its temporary name.
"$TOOL" --plugin "$PLUGIN" - >/dev/null <<'SCENE'
document 25
object Cube
save scene.bvscene
SCENE
mkfifo fifo.bvscene
cp scene.bvscene linked.bvscene
ln -s linked.bvscene link.bvscene
cp scene.bvscene readonly.bvscene
chmod 444 readonly.bvscene
mkdir folder.bvscene
echo "not ours" >scene.bvscene.saving
