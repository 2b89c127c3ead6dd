#!/usr/bin/env python3
"""Runs what the documents show, so that none of it goes stale unnoticed.

  documented.py --root DIR --tool TOOL --plugin LIB --build DIR [--update]

- ```console blocks: each `$ ` line (continued by a trailing backslash) runs in
  bash in a scratch folder, with `blinkvane-host` meaning the built tool and
  its plug-in; the lines after it, up to the next `$ `, are what it must print
  (standard output and error together). `--update` (or BV_UPDATE_EXPECTED=1)
  writes what the commands print now into the documents instead.
- ```sh blocks: every `scripts/X` named exists and answers --help; every
  `build/native/...` path named exists after the build; every `ctest -R PATTERN`
  selects at least one test.
- Links and pictures of the documents name files that exist.
- The packages table of the README is what scripts/ensure-packages installs.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\s*$")


def documents(root):
    docs = [os.path.join(root, "README.md")]
    docs += sorted(os.path.join(root, "docs", f) for f in os.listdir(os.path.join(root, "docs")) if f.endswith(".md"))
    return docs


def blocks(text):
    """(language, first line index, lines) for every fenced block."""
    lines = text.split("\n")
    found, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m:
            j = i + 1
            while j < len(lines) and lines[j].strip() != "```":
                j += 1
            found.append((m.group(1), i + 1, lines[i + 1 : j]))
            i = j
        i += 1
    return found


def console_steps(body):
    """Splits a console block into (command, its lines as written, expected output lines)."""
    steps = []
    for line in body:
        if line.startswith("$ "):
            steps.append([line[2:], [line], []])
        elif steps and steps[-1][0].endswith("\\") and not steps[-1][2]:
            steps[-1][0] = steps[-1][0][:-1].rstrip() + " " + line.strip()
            steps[-1][1].append(line)
        elif steps:
            steps[-1][2].append(line)
    return steps


class Runner:
    def __init__(self, args):
        for name in ("root", "tool", "plugin", "build"):
            setattr(args, name, os.path.abspath(getattr(args, name)))
        self.args = args
        self.failures = []
        self.work = tempfile.mkdtemp(prefix="bv-docs-")
        bindir = os.path.join(self.work, "bin")
        os.mkdir(bindir)
        wrapper = os.path.join(bindir, "blinkvane-host")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nexec {shlex.quote(args.tool)} --plugin {shlex.quote(args.plugin)} "$@"\n')
        os.chmod(wrapper, 0o755)
        self.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""), COLUMNS="80")
        self.env.pop("NO_COLOR", None)
        for name in ("BLINKVANE_PLUGIN", "BLINKVANE_HISTORY"):
            self.env.pop(name, None)

    def fail(self, where, what):
        self.failures.append(f"{where}: {what}")

    def console(self, doc, first, body, scratch):
        out_lines = []
        for command, written, expected in console_steps(body):
            done = subprocess.run(["bash", "-c", command], cwd=scratch, env=self.env, capture_output=True, text=True)
            printed = (done.stdout + done.stderr).rstrip("\n").split("\n") if (done.stdout + done.stderr) else []
            out_lines += written
            out_lines += printed
            if printed != expected:
                self.fail(f"{doc}:{first}", f"`{command}` printed\n    " + "\n    ".join(printed) +
                          "\n  where the document shows\n    " + "\n    ".join(expected))
        return out_lines

    def sh(self, doc, first, body):
        root = self.args.root
        for n, line in enumerate(body):
            line = line.split(" #", 1)[0].strip()
            if not line or line.startswith("#"):
                continue
            try:
                words = shlex.split(line.rstrip("\\"))
            except ValueError:
                continue
            while words and re.match(r"^[A-Z_]+=", words[0]):
                words.pop(0)
            if not words:
                continue
            where = f"{doc}:{first + n + 1}"
            word = words[0]
            if word.startswith("scripts/"):
                script = os.path.join(root, word)
                if not os.access(script, os.X_OK):
                    self.fail(where, f"{word} does not exist")
                    continue
                if "--help" not in open(script, encoding="utf-8", errors="replace").read():
                    # Run unasked, a script without it would start its whole job.
                    self.fail(where, f"{word} does not answer --help")
                    continue
                done = subprocess.run([script, "--help"], cwd=root, capture_output=True, text=True, timeout=60)
                if done.returncode != 0 or not done.stdout.strip():
                    self.fail(where, f"{word} --help exited {done.returncode} or printed nothing")
            elif word.startswith("build/native/"):
                if not os.path.exists(os.path.join(root, word)):
                    self.fail(where, f"{word} is not made by the build")
            elif word == "ctest" and "-R" in words:
                pattern = words[words.index("-R") + 1]
                done = subprocess.run(["ctest", "-N", "-R", pattern], cwd=self.args.build, capture_output=True,
                                      text=True)
                if not re.search(r"Total Tests: [1-9]", done.stdout):
                    self.fail(where, f"ctest -R '{pattern}' selects no test")

    def links(self, doc, text):
        base = os.path.dirname(doc)
        for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            if not os.path.exists(os.path.normpath(os.path.join(base, target))):
                self.fail(os.path.relpath(doc, self.args.root), f"links to {target}, which does not exist")

    def packages(self, readme_text):
        rows = re.findall(r"^\| (\w+) \(.*?\) \| (.*) \|$", readme_text, re.M)
        script = os.path.join(self.args.root, "scripts", "ensure-packages")
        listed = {}
        for job, cell in rows:
            done = subprocess.run([script, "--list", job], capture_output=True, text=True)
            if done.returncode != 0:
                self.fail("README.md", f"scripts/ensure-packages --list {job} exited {done.returncode}")
                continue
            listed[job] = done.stdout.split()
        if not rows:
            self.fail("README.md", "no table of the packages each job needs")
        previous = []
        for job, cell in rows:
            shown = cell.replace("the demo's, and ", "").split()
            wanted = [p for p in listed.get(job, []) if p not in previous] if "the demo's" in cell else listed.get(job, [])
            if sorted(shown) != sorted(wanted):
                self.fail("README.md", f"the packages of '{job}' are {' '.join(wanted)}, the table says {' '.join(shown)}")
            previous = listed.get(job, [])

    def run(self):
        update = self.args.update or os.environ.get("BV_UPDATE_EXPECTED") == "1"
        for doc in documents(self.args.root):
            text = open(doc, encoding="utf-8").read()
            name = os.path.relpath(doc, self.args.root)
            lines = text.split("\n")
            for language, first, body in reversed(blocks(text)):
                if language == "console":
                    scratch = tempfile.mkdtemp(dir=self.work)
                    shutil.copytree(os.path.join(self.args.root, "examples"), os.path.join(scratch, "examples"))
                    printed = self.console(name, first, body, scratch)
                    if update:
                        lines[first : first + len(body)] = printed
                elif language == "sh":
                    self.sh(name, first, body)
            if update:
                open(doc, "w", encoding="utf-8").write("\n".join(lines))
            self.links(doc, text)
            if name == "README.md":
                self.packages(text)
        shutil.rmtree(self.work, ignore_errors=True)
        if update:
            print("documented: the console blocks rewritten from what they print now")
            return 0
        for failure in self.failures:
            print("FAILED " + failure)
        print(f"documented: {len(self.failures)} stale or broken")
        return 1 if self.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--update", action="store_true")
    return Runner(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
