#!/usr/bin/env python3
"""The instruction table of `scripts/bench --instructions`.

Reads the dumps that `blinkvane_bench --instructions` made under callgrind,
one per case, size and side ("<id>/<n>/<side>/<operations>"), and prints per
operation the instructions of the whole operation (host and harness
included) and those of the tag's own code, the plug-in beside the floor,
with their ratios.

A tag's own code is what runs in it outside the host's table entries: for
the plug-in, every function of its library; for the floor, every function of
floor_tag.cpp (named by the debug information it is built with); for both,
also what they call outside the host (the C library's memmove, floor, ...).

  instructions.py --plugin=Blinkvane.so --host=blinkvane_bench --floor=floor_tag.cpp [--labels=FILE] DUMP...
"""

import argparse
import os
import re
import sys
from collections import defaultdict

# Which name table each key of the format uses.
KINDS = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl", "cfl": "fl", "fn": "fn", "cfn": "fn"}
COMPRESSED = re.compile(r"\((\d+)\)(?: (.*))?$")


def read_dump(path):
    """(label, total, functions, calls): self cost by function (ob, fl, fn),
    and the inclusive cost of the calls by (caller, callee)."""
    names = {"ob": {}, "fl": {}, "fn": {}}
    label, total = None, 0
    selfcost = defaultdict(int)
    calls = defaultdict(int)
    ob = fl = fn = None
    cob = cfl = cfn = None
    in_call = False

    def name(key, value):
        m = COMPRESSED.match(value)
        if not m:
            return value
        table = names[KINDS[key]]
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1), value)

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if in_call:
                    calls[((ob, fl, fn), (cob or ob, cfl, cfn))] += cost
                    in_call = False
                    cob = cfl = cfn = None
                else:
                    selfcost[(ob, fl, fn)] += cost
                continue
            if line.startswith("desc: Trigger: Client Request: "):
                label = line[len("desc: Trigger: Client Request: "):].strip()
                continue
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
                continue
            key, sep, value = line.partition("=")
            if not sep or key not in KINDS and key != "calls":
                continue
            if key == "calls":
                in_call = True
                continue
            value = name(key, value)
            if key == "ob":
                ob = value
            elif key == "fl":
                fl = value
            elif key == "fn":
                fn = value
                cob = cfl = cfn = None
            elif key == "cob":
                cob = value
            elif key in ("cfi", "cfl"):
                cfl = value
            elif key == "cfn":
                cfn = value
    return label, total, selfcost, calls


def own_cost(selfcost, calls, is_own, host):
    """The tag's own functions, and what they call that is neither theirs
    nor the host's."""
    cost = sum(c for function, c in selfcost.items() if is_own(function))
    for (caller, callee), c in calls.items():
        if is_own(caller) and not is_own(callee) and os.path.basename(callee[0] or "") != host:
            cost += c
    return cost


def count(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:,.1f}"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--plugin", required=True, help="file name of the plug-in library")
    p.add_argument("--host", required=True, help="file name of the benchmark executable, which holds the host")
    p.add_argument("--floor", required=True, help="file name of the floor's source")
    p.add_argument("--labels", help="the cases' labels: lines 'id<TAB>label'")
    p.add_argument("dumps", nargs="+")
    args = p.parse_args()

    def plugin_own(function):
        return os.path.basename(function[0] or "") == args.plugin

    def floor_own(function):
        return os.path.basename(function[1] or "") == args.floor

    # id -> n -> side -> (total, own) per operation
    figures = defaultdict(lambda: defaultdict(dict))
    order = []
    # In the order they were made: callgrind numbers its dumps.
    def made(path):
        m = re.search(r"\.(\d+)$", path)
        return int(m.group(1)) if m else 0

    for path in sorted(args.dumps, key=made):
        label, total, selfcost, calls = read_dump(path)
        if not label or label.count("/") != 3:
            continue
        case, n, side, ops = label.split("/")
        ops = int(ops)
        own = own_cost(selfcost, calls, plugin_own if side == "plugin" else floor_own, args.host)
        if case not in order:
            order.append(case)
        figures[case][int(n)][side] = (total / ops, own / ops)

    labels = {}
    if args.labels:
        with open(args.labels, encoding="utf-8") as f:
            for line in f:
                if "\t" in line:
                    k, v = line.rstrip("\n").split("\t", 1)
                    labels[k] = v
        # The table's order is the benchmark's.
        order = [k for k in labels if k in order] + [k for k in order if k not in labels]

    def ratio(a, b):
        return f"{a / b:.2f}" if b > 0 else ""

    print("| case | n | plug-in, all | floor, all | ratio | plug-in, own | floor, own | ratio, own |")
    print("|---|--:|--:|--:|--:|--:|--:|--:|")
    for case in order:
        if case == "playback":
            continue
        first = True
        for n in sorted(figures[case]):
            sides = figures[case][n]
            if "plugin" not in sides or "floor" not in sides:
                continue
            (pt, po), (ft, fo) = sides["plugin"], sides["floor"]
            name = labels.get(case, case) if first else ""
            first = False
            print(f"| {name} | {n} | {count(pt)} | {count(ft)} | {ratio(pt, ft)} | {count(po)} | {count(fo)} | "
                  f"{ratio(po, fo)} |")
    print()
    print("Instructions of one operation counted by callgrind: all = the whole operation through the host; own = "
          "those of the tag's own code (the plug-in's library, the floor's source), outside the host's table "
          "entries.")
    if "playback" in figures:
        print()
        print(labels.get("playback", "playback"))
        print()
        print("| n | tag, all | keys, all | tag / keys | tag, own |")
        print("|--:|--:|--:|--:|--:|")
        for n in sorted(figures["playback"]):
            sides = figures["playback"][n]
            if "plugin" not in sides or "floor" not in sides:
                continue
            (pt, po), (kt, _) = sides["plugin"], sides["floor"]
            print(f"| {n} | {count(pt)} | {count(kt)} | {ratio(pt, kt)} | {count(po)} |")
    if not figures:
        print("no dumps of the benchmark's cases read", file=sys.stderr)
        return 1
    missing = [f"{case}/{n}" for case in order for n, sides in figures[case].items() if len(sides) != 2]
    for m in missing:
        print(f"MISSING a side of {m}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
