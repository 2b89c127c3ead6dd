#!/usr/bin/env bash
# The timeline pictures of three ranges (0..30, -20..1000, 0..99,999) with
# names no XML allows raw (control bytes, Latin-1 bytes, markup characters, a
# long name): each must be accepted by an XML parser, keep a readable width,
# have ruler labels that never overlap at ticks of 1, 2, 5, 10, ... frames,
# number the current frame, mark listed frames and keys, show every sign in
# its legend, and render to a PNG of its width with librsvg's rsvg-convert.
# And at 0..5,000 (five frames a pixel), a blink of one frame covers at least
# two pixels of the rendered picture, and a follower stands right below the
# object it follows, wherever the document has it.
#
#   svg-check.sh TOOL WORKDIR PLUGIN
set -u
tool=$1 work=$2 plugin=$3
. "$(dirname "$0")/../skip.sh"
for program in python3 rsvg-convert; do
  command -v $program >/dev/null || bv_skip "$program is not installed (scripts/ensure-packages)"
done
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

{
  echo "document 25"
  printf 'object Cube "Big Cone" "Caf\xe9 au lait" "bell\x01\x1b[31m" "<a & \\"b\\">" Keyed %s\n' \
    "$(printf 'Long%.0s' $(seq 15))"
  echo "tag Cube"
  for f in 5 12 100 250 251 600 999 5000 5001 5002 70000; do
    echo "set Cube BLINKVANE_FRAME $f"
    echo "press Cube BLINKVANE_ADD_FRAME"
  done
  echo 'link Cube "Big Cone"'
  echo "tag Keyed"
  for f in 3 9 27 81 243; do
    echo "set Keyed BLINKVANE_FRAME $f"
    echo "press Keyed BLINKVANE_ADD_FRAME"
  done
  echo "answer yes"
  echo "press Keyed BLINKVANE_CONVERT_TO_KEYS"
  # Without a range a picture shows the range last played as it was
  # evaluated, with the frame that is current now.
  echo "play 0 30"
  echo "time 17"
  echo "svg small.svg"
  echo "play -20 1000"
  echo "time 17"
  echo "svg medium.svg"
  echo "play 0 99999"
  echo "time 42"
  echo "svg large.svg"
} >pictures.bvs
"$tool" --plugin "$plugin" pictures.bvs || { echo "the script failed"; exit 1; }
cat >blink.bvs <<'SCRIPT'
document 25
object Lamp Wall Glow
tag Glow
frames Glow 2500 2501
link Glow Lamp
play 0 5000
svg blink.svg
SCRIPT
"$tool" --plugin "$plugin" blink.bvs || { echo "the blink script failed"; exit 1; }

status=0
for svg in small medium large blink; do
  if command -v xmllint >/dev/null; then
    xmllint --noout "$svg.svg" || { echo "xmllint refuses $svg.svg"; status=1; }
  else
    bv_drop "$svg.svg not parsed by xmllint: it is not installed (libxml2-utils)" || status=1
  fi
  rsvg-convert -o "$svg.png" "$svg.svg" || { echo "rsvg-convert cannot render $svg.svg"; status=1; }
done

python3 - <<'CHECK' || status=1
import re, struct, sys, zlib, xml.etree.ElementTree as ET
ns = {"s": "http://www.w3.org/2000/svg"}
char = 7.25  # px of a character of the 12 px monospace font
failed = False
def fail(what):
    global failed
    failed = True
    print("FAILED:", what)

for name, first, last, now in (("small", 0, 30, 17), ("medium", -20, 1000, 17), ("large", 0, 99999, 42)):
    root = ET.parse(name + ".svg").getroot()
    width, height = int(root.get("width")), int(root.get("height"))
    size = len(open(name + ".svg", "rb").read())
    png = open(name + ".png", "rb").read(24)
    png_width, png_height = struct.unpack(">II", png[16:24])
    print(f"{name}: frames {first}..{last}: {width} x {height} px, {size} bytes; PNG {png_width} x {png_height}")
    if (png_width, png_height) != (width, height):
        fail(f"{name}: the PNG is {png_width} x {png_height}, the picture {width} x {height}")
    if width > 1600:
        fail(f"{name}: {width} px is too wide to read")
    if size > 100_000:
        fail(f"{name}: {size} bytes for one picture")
    texts = [t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text")]
    ticks = [(float(t.get("x")), t.text) for t in root.iter("{http://www.w3.org/2000/svg}text") if t.get("class") == "tick"]
    values = [int(v) for _, v in ticks]
    steps = {b - a for a, b in zip(values, values[1:])}
    if len(steps) != 1 or not re.fullmatch(r"[125]0*", str(steps.pop())):
        fail(f"{name}: ticks {values[:5]}... are not 1, 2, 5, 10, ... frames apart")
    if values[0] - first >= values[1] - values[0] or last - values[-1] >= values[1] - values[0]:
        fail(f"{name}: the ruler does not span the range")
    for (x1, v1), (x2, v2) in zip(ticks, ticks[1:]):
        if x2 - x1 < (len(v1) + len(v2)) / 2 * char + 4:
            fail(f"{name}: ruler labels {v1} and {v2} overlap ({x2 - x1:.1f} px apart)")
            break
    if f"frame {now}" not in texts:
        fail(f"{name}: the current frame {now} is not numbered")
    for sign in ("on", "off", "default", "not evaluated", "a frame the tag lists", "a key of a visibility track",
                 f"current frame {now}"):
        if sign not in texts:
            fail(f"{name}: the legend lacks '{sign}'")
    titles = ["".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}title")]
    if not any(t.startswith("Cube: listed frame") for t in titles):
        fail(f"{name}: no listed frame is marked")
    if not any(t.startswith("Keyed: key at frame") for t in titles):
        fail(f"{name}: no key is marked")
    for shown in ("Caf\u00e9 au lait", "bell\u2401\u241b[31m", '<a & "b">'):
        if shown not in texts:
            fail(f"{name}: the name {shown!r} is not shown as text")

# The blink: Glow is on but for frame 2500. Its strip's pixels along the
# middle of the strip, each told from the green of "on" when it is nearer
# another colour. The PNG is decoded here: 8-bit RGB or RGBA, not interlaced.
def pixels(name):
    """The rows of the picture, each a list of (r, g, b)."""
    data = open(name, "rb").read()
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), f"a PNG of depth {depth}, colour type {colour}"
            size = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows = zlib.decompress(idat), width * size, []
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            a = row[i - size] if i >= size else 0
            b = previous[i]
            c = previous[i - size] if i >= size else 0
            if kind == 1: row[i] = (row[i] + a) & 255
            elif kind == 2: row[i] = (row[i] + b) & 255
            elif kind == 3: row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(row[x * size:x * size + 3]) for x in range(width)])
        previous = row
    return rows

root = ET.parse("blink.svg").getroot()
svg = "{http://www.w3.org/2000/svg}"
labels = [t.text for t in root.iter(svg + "text") if t.text in ("Lamp", "Wall", "Glow")]
if labels != ["Wall", "Glow", "Lamp"]:
    fail(f"blink: the rows are {labels}: the follower Lamp is not right below Glow")
if not any("".join(t.itertext()) == "Lamp (follows Glow)" for t in root.iter(svg + "title")):
    fail("blink: Lamp's row does not say it follows Glow")
first = next(r for r in root.iter(svg + "rect") if (r.findtext(svg + "title") or "").startswith("Glow: frames 0.."))
y = int(float(first.get("y"))) + 9
plot = next(r for r in root.iter(svg + "rect") if r.get("stroke") == "#bbbbbb" and r.get("y") == first.get("y"))
x0, x1 = int(float(plot.get("x"))) + 2, int(float(plot.get("x")) + float(plot.get("width"))) - 2
now = next(float(l.get("x1")) for l in root.iter(svg + "line") if l.get("stroke") == "#d9534f")
on = (0x2E, 0x9B, 0x4F)
row = pixels("blink.png")[y]
def far(i):
    return sum((g - o) ** 2 for g, o in zip(row[i], on)) > 40 ** 2
blink = [x for x in range(x0, x1) if far(x) and abs(x - now) > 3]
print(f"blink: frames 0..5000, one frame off: {len(blink)} px of the strip not green, at x {blink[:6]}")
if len(blink) < 2:
    fail(f"blink: the frame off covers {len(blink)} px of the rendered picture")
sys.exit(1 if failed else 0)
CHECK
bv_end $status
