# Targets a save must not destroy: a FIFO, a symbolic link, a read-only
# file, a folder, a device, and a file beside the scene that an older host
# used as its temporary name.
"$TOOL" - >/dev/null <<'SCENE'
document 25
object Cube
save scene.bvs
SCENE
mkfifo fifo.bvs
echo "the link's own file" >linked.txt
ln -s linked.txt link.bvs
echo "read only" >readonly.bvs
chmod 444 readonly.bvs
mkdir folder.bvs
echo "not ours" >scene.bvs.saving
