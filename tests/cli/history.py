#!/usr/bin/env python3
"""What the timeline draws is what each frame showed when it was last
evaluated, however the frames were reached: random walks of single frames
and ranges played forwards and backwards, over a tag that blinks (its list,
start state and Exact at Every Frame changed now and then), are held against
a record kept here of every evaluation, which `timeline ... csv` reports as
it plays. The tool keeps runs of frames that showed alike, split and joined
as frames are evaluated again.

    history.py TOOL WORKDIR PLUGIN [SEED]
"""
import csv
import io
import os
import random
import re
import shutil
import subprocess
import sys

tool, work, plugin = sys.argv[1:4]
seed = int(sys.argv[4]) if len(sys.argv) > 4 else random.randrange(1 << 30)
print(f"seed {seed} (history.py TOOL WORKDIR PLUGIN {seed} replays it)")
rng = random.Random(seed)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
CHARS = {"on": "#", "off": ".", "default": "-"}
LOW, HIGH = -5, 60
WALKS, STEPS = 20, 80
failed = False
env = dict(os.environ, COLUMNS="1000")  # the whole range in one block

for walk in range(WALKS):
    # Every edit is evaluated at the current frame, as a host redraws: `show`
    # after it reports what that evaluation showed.
    lines = ["document 25", "object Light Lamp", "tag Light", "frames Light 10 20 21 40", "link Light Lamp", "show"]
    for _ in range(STEPS):
        kind = rng.random()
        if kind < 0.1:
            lines.append(rng.choice(["set Light BLINKVANE_START_HIDDEN 1", "set Light BLINKVANE_START_HIDDEN 0",
                                     "set Light BLINKVANE_EXACT 1", "set Light BLINKVANE_EXACT 0",
                                     f"frames Light {rng.randrange(LOW, HIGH)}", "link Light", "link Light Lamp"]))
            lines.append("show")
        elif kind < 0.5:
            f = rng.randrange(LOW, HIGH + 1)
            lines.append(f"timeline {f} {f} csv")
        else:
            lines.append(f"timeline {rng.randrange(LOW, HIGH + 1)} {rng.randrange(LOW, HIGH + 1)} csv")
    lines.append(f"show timeline {LOW} {HIGH}")
    open("walk.bvs", "w").write("\n".join(lines) + "\n")
    done = subprocess.run([tool, "--plugin", plugin, "--quiet", "walk.bvs"], capture_output=True, text=True,
                          env=env, timeout=120)
    out = done.stdout
    if done.returncode != 0 or done.stderr:
        print(f"walk {walk}: exit {done.returncode}: {done.stderr}")
        failed = True
        continue
    # Every evaluation, in order: the last of each frame is what it shows.
    record = {"Light": {}, "Lamp": {}}
    # (Among the rows: each timeline's header, and the console lines of a
    # frame added twice.)
    # `show` prints the current frame, then a line per object.
    now = None
    for l in out[:out.index(f"timeline {LOW}..{HIGH}")].splitlines():
        if re.match(r"-?\d+,", l):
            r = next(csv.DictReader(io.StringIO(l), fieldnames=["frame", "object", "editor", "render"]))
            record[r["object"]][int(r["frame"])] = CHARS[r["editor"]]
        elif m := re.match(r"frame (-?\d+) at \d+ fps", l):
            now = int(m.group(1))
        elif m := re.match(r"  (Light|Lamp) +(on|off|default) ", l):
            record[m.group(1)][now] = CHARS[m.group(2)]
    drawn_lines = out[out.index(f"timeline {LOW}..{HIGH}"):].splitlines()
    width = len("Light") + 4
    if not drawn_lines[1][width:].startswith(str(LOW)):
        print(f"walk {walk}: the timeline is not one block from {LOW}: {drawn_lines[1]!r}")
        failed = True
        continue
    for name in ("Light", "Lamp"):
        strip = next(l for l in drawn_lines if l.startswith(f"  {name} "))[width:]
        drawn = {LOW + i: c for i, c in enumerate(strip) if c != " "}
        if drawn != record[name]:
            diff = sorted(f for f in set(drawn) | set(record[name]) if drawn.get(f) != record[name].get(f))
            print(f"walk {walk}, {name}: at frames {diff[:10]} drawn {[drawn.get(f) for f in diff[:10]]}, "
                  f"last shown {[record[name].get(f) for f in diff[:10]]}")
            failed = True
print(f"{WALKS} walks of {STEPS} steps: {'mismatches' if failed else 'every frame drawn as it last showed'}")
sys.exit(1 if failed else 0)
