#!/usr/bin/env python3
"""The host tool in a pipeline: commands given with -c, output a program
reads (CSV and JSON, parsed back here with Python's own modules), the text
timeline fitted to COLUMNS, and the farm as a gate: exit status 6 exactly
when a rendered frame differs from playing the scene from its start, and a
range that starts mid-scene finds what the whole range finds there.

    pipeline.py TOOL WORKDIR PLUGIN
"""
import csv
import io
import json
import os
import shutil
import subprocess
import sys

tool, work, plugin = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
failures = []


def fail(what):
    failures.append(what)
    print("FAILED:", what)


def run(*commands, env=None):
    args = [tool, "--plugin", plugin, "--quiet"]
    for c in commands:
        args += ["-c", c]
    done = subprocess.run(args, capture_output=True, text=True, env=env, timeout=300)
    return done.returncode, done.stdout, done.stderr


# A light that blinks at 12, 30, 31 and 80, with two followers, one of them
# named as no CSV takes raw.
SCENE = [
    "document 25",
    'object Light "Lamp, \\"the big one\\"" Glow',
    "tag Light",
    "frames Light 12 30 31 80",
    'link Light "Lamp, \\"the big one\\"" Glow',
]
LAMP = 'Lamp, "the big one"'


def expected_mode(frame):
    # Visible from the start, switching at each listed frame; a new tag
    # switches nothing at frame 0.
    if frame == 0:
        return "default"
    switches = sum(1 for f in (12, 30, 31, 80) if f <= frame)
    return "on" if switches % 2 == 0 else "off"


# ---- CSV and JSON of a timeline, parsed back ---------------------------------
status, out, err = run(*SCENE, "timeline 0 100 csv")
if status != 0 or err:
    fail(f"timeline csv: exit {status}, {err!r}")
rows = list(csv.DictReader(io.StringIO(out)))
if not rows or list(rows[0].keys()) != ["frame", "object", "editor", "render"]:
    fail(f"timeline csv: the columns are {list(rows[0].keys()) if rows else None}")
if len(rows) != 101 * 3:
    fail(f"timeline csv: {len(rows)} rows for 101 frames of 3 objects")
for r in rows:
    want = expected_mode(int(r["frame"]))
    if r["object"] not in ("Light", LAMP, "Glow") or r["editor"] != want or r["render"] != want:
        fail(f"timeline csv: {r}, expected {want}")
        break

status, out, err = run(*SCENE, "timeline 0 100 json")
if status != 0 or err:
    fail(f"timeline json: exit {status}, {err!r}")
doc = json.loads(out)
if (doc["from"], doc["to"], doc["fps"]) != (0, 100, 25):
    fail(f"timeline json: from {doc['from']}, to {doc['to']}, fps {doc['fps']}")
as_csv = [{k: str(v) for k, v in r.items()} for r in doc["rows"]]
if as_csv != rows:
    fail("timeline json: its rows are not those of the CSV")

# Backwards, the rows come as the frames are played.
status, out, _ = run(*SCENE, "timeline 5 0 csv")
if status != 0:
    fail(f"timeline 5 0 csv: exit {status}")
frames = [int(r["frame"]) for r in csv.DictReader(io.StringIO(out))]
if frames != [f for f in range(5, -1, -1) for _ in range(3)]:
    fail(f"timeline 5 0 csv: frames {frames}")

# A bad format changes nothing and says what is expected.
status, out, err = run(*SCENE, "timeline 0 10 xml")
if status != 1 or "expected text, csv or json" not in err or out:
    fail(f"timeline 0 10 xml: exit {status}, {out!r}, {err!r}")

# ---- the text timeline in a pipe: COLUMNS, else 80 -----------------------------
# Blocks of equal width, each as wide as the columns allow (the last one
# kept free): the strips and the ruler's numbers.
for columns, most, least in ((None, 79, 60), ("200", 199, 170), ("60", 59, 45), ("junk", 79, 60)):
    env = dict(os.environ)
    env.pop("COLUMNS", None)
    if columns:
        env["COLUMNS"] = columns
    status, out, _ = run(*SCENE, "timeline 0 1000", env=env)
    lines = out.splitlines()
    drawn = [l for l in lines if l.startswith(("  Light ", "  Glow ", "      ")) or l[:1].isdigit() or "|" in l]
    widest = max(len(l) for l in drawn)
    strip = max(len(l) for l in lines if l.startswith("  Light "))
    print(f"timeline 0 1000 with COLUMNS={columns}: {len(lines)} lines, strips of {strip} columns")
    if status != 0 or widest > most or strip < least:
        fail(f"COLUMNS={columns}: lines up to {widest} columns, strips of {strip}, expected {least} to {most}")

# ---- the farm as a gate ----------------------------------------------------------
# Each scene is saved, then checked as a pipeline would: what differs in
# chunks of 10 over 0..100 (as CSV), and in ranges that start mid-scene on a
# chunk's edge: the same frames there. The scene is saved at frame 85, where
# the tag's history differs from what a chunk starts with.
SCENES = {
    "listed": ([], True),
    "start hidden": (["set Light BLINKVANE_START_HIDDEN 1"], True),
    "exact at every frame": (["set Light BLINKVANE_EXACT 1"], False),
    "converted": (["answer yes", "press Light BLINKVANE_CONVERT_TO_KEYS"], False),
    "converted, then untagged": (["answer yes", "press Light BLINKVANE_CONVERT_TO_KEYS", "untag Light"], False),
}


def saved(*commands):
    status, _, err = run(*commands)
    if status != 0:
        fail(f"{commands[-1]}: exit {status}, {err!r}")


def farm(scene, words):
    status, out, err = run(f"load {scene}", f"farm {words} csv")
    if err:
        fail(f"farm {words} of {scene}: {err!r}")
    rows = list(csv.DictReader(io.StringIO(out)))
    return status, {int(r["frame"]) for r in rows if r["differs"] == "true"}, rows


for n, (name, (lines, differs)) in enumerate(SCENES.items()):
    scene = f"scene-{n}.bvscene"
    saved(*SCENE, *lines, "play 0 85", f"save {scene}")
    status, whole, rows = farm(scene, "0 100 10")
    if len(rows) != 101 * 3 or {r["chunk"] for r in rows} != {str(c) for c in range(0, 101, 10)}:
        fail(f"{name}: farm 0 100 10 csv gave {len(rows)} rows in chunks {sorted({r['chunk'] for r in rows})}")
    print(f"{name}: farm 0 100 10: exit {status}, frames differ {sorted(whole)}")
    if bool(whole) != differs:
        fail(f"{name}: frames differ: {sorted(whole)}")
    if status != (6 if whole else 0):
        fail(f"{name}: farm 0 100 10 ended with exit status {status} ({len(whole)} frames differ)")
    for first in (20, 40, 90):
        status, part, _ = farm(scene, f"{first} 100 10")
        if part != {f for f in whole if f >= first}:
            fail(f"{name}: {first}..100 finds {sorted(part)}, the whole range {sorted(f for f in whole if f >= first)}")
        if status != (6 if part else 0):
            fail(f"{name}: farm {first} 100 10 ended with exit status {status} ({len(part)} frames differ)")
    # The words say where the chunks came from and, when one differs, both fixes.
    status, out, _ = run(f"load {scene}", "farm 0 100 10")
    if "a temporary save of the current document" not in out or "from frame 0 through 100" not in out:
        fail(f"{name}: the farm's words: {out!r}")
    fixes = "Convert to Keys" in out and "Exact at Every Frame" in out
    if fixes != differs:
        fail(f"{name}: the advice {'is missing' if differs else 'is given'}: {out!r}")

# A gate in a pipeline: the scene saved, then checked from the command line.
for name, lines, want in (("plain", [], 6), ("exact", ["set Light BLINKVANE_EXACT 1"], 0)):
    saved(*SCENE, *lines, f"save {name}.bvscene")
    status, out, err = run(f"load {name}.bvscene", "farm 0 300 25")
    if status != want:
        fail(f"the gate over {name}.bvscene: exit status {status}, expected {want}: {out!r} {err!r}")

# The JSON of a farm ends with its counts.
status, out, _ = run(*SCENE, "play 0 50", "farm 0 100 10 json")
doc = json.loads(out)
differing = {r["frame"] for r in doc["rows"] if r["differs"]}
listed = {f for first, last in doc["differing_frames"] for f in range(first, last + 1)}
if doc["differing_frame_count"] != len(differing) or listed != differing or doc["chunks"] != 11:
    fail(f"farm json: {doc['differing_frame_count']} differing frames listed as {doc['differing_frames']}, "
         f"rows that differ at {sorted(differing)}, {doc['chunks']} chunks")
if doc["chunk_frames"] != 10 or doc["played_from"] != 0:
    fail(f"farm json: chunk_frames {doc['chunk_frames']}, played_from {doc['played_from']}")
if status != (6 if doc["differing_frame_count"] else 0):
    fail(f"farm json: exit {status} with {doc['differing_frame_count']} differing frames")

# What the plug-in says on its console while the rows are written (here: a
# Repeat Every too short for the list, told at the first evaluation) goes to
# standard error, so the rows stay whole. Without the redraw after the edit
# the first evaluation is the first row's.
TOLD = ["redraw off", *SCENE, "set Light BLINKVANE_REPEAT 5"]
for command in ("timeline 0 40", "farm 0 40 7"):
    for form in ("csv", "json"):
        status, out, err = run(*TOLD, f"{command} {form}")
        try:
            rows = json.loads(out)["rows"] if form == "json" else list(csv.reader(io.StringIO(out)))[1:]
            whole = len(rows) == 41 * 3 and all(len(r) == (4 if command[0] == "t" else 8) for r in rows)
        except ValueError:
            whole = False
        # A farm exits 6 when a frame differs, anything else 0.
        differs = False
        if whole and command[0] == "f":
            differs = (json.loads(out)["differing_frames"] > 0 if form == "json" else
                       any(r["differs"] == "true" for r in csv.DictReader(io.StringIO(out))))
        if status != (6 if differs else 0):
            fail(f"{command} {form} with a console line: exit {status}")
        if not whole or "does not exceed the span" not in err:
            fail(f"{command} {form} with a console line: rows not whole, or the line lost: {out[:300]!r} {err!r}")

# A line that fails stops the script, and says so before a farm's status.
status, _, err = run(*SCENE, "play 0 50", "farm 0 100 10", "frobnicate")
if status != 1 or "-c:8: unknown command" not in err:
    fail(f"a failing line after a farm that differs: exit {status}, {err!r}")

sys.exit(1 if failures else 0)
