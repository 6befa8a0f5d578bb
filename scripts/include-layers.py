#!/usr/bin/env python3
"""Counts the include arrows between the game's folders and checks them
against the layering of the game layer.

    python3 scripts/include-layers.py [-v] [--files]

A folder is one of src/engine's subsystem roots: core/<name> (with all its
sub-folders, so core/sys/camera counts as core/sys), the files directly in
core/, and every other top folder of src/engine. An arrow A -> B means that
some file of A includes a file of B ("..." includes only; every include in
src/engine names its path from src/engine). The figures:

  arrows    pairs (A, B) with A != B and at least one include from A to B
  mutual    unordered pairs of folders that include each other
  climbing  arrows from a lower layer to a higher one (LAYERS below)

-v lists the climbing arrows and the mutual pairs; --files adds the
includes behind each climbing arrow. docs/architecture.md draws the layers.
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "engine")

# Lowest first. A folder may include its own layer and those below it.
LAYERS = [
    ("services", ["core", "core/util", "core/parser", "core/localize", "core/console", "core/input", "core/cmd", "core/gamedefs"]),
    ("scene", ["core/sys"]),
    ("animation, physics, sound", ["core/animator", "physics", "sound"]),
    ("game", ["core/game", "core/entities", "core/cmdchan", "core/ai", "core/cms"]),
    ("interface", ["ui"]),
    ("editor", ["editor"]),
    ("program", ["win32"]),
]
LEVEL = {folder: i for i, (_, folders) in enumerate(LAYERS) for folder in folders}

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "core":
        return "core/" + parts[1] if len(parts) > 2 else "core"
    return parts[0]


def main():
    verbose = "-v" in sys.argv or "--files" in sys.argv
    arrows = defaultdict(list)
    for directory, _, names in os.walk(ROOT):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, ROOT).replace(os.sep, "/")
            source = folder_of(relative)
            with open(path, errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m or not os.path.exists(os.path.join(ROOT, m.group(1))):
                        continue
                    target = folder_of(m.group(1))
                    if target != source:
                        arrows[(source, target)].append(relative + " -> " + m.group(1))
    unknown = sorted({f for pair in arrows for f in pair if f not in LEVEL})
    if unknown:
        print("folders without a layer: " + ", ".join(unknown))
        return 1
    folders = {f for pair in arrows for f in pair}
    mutual = sorted({tuple(sorted(p)) for p in arrows if (p[1], p[0]) in arrows})
    climbing = sorted(p for p in arrows if LEVEL[p[1]] > LEVEL[p[0]])
    print(f"folders {len(folders)}  arrows {len(arrows)}  mutual pairs {len(mutual)}  climbing arrows {len(climbing)}")
    if verbose:
        for a, b in climbing:
            print(f"climbing  {a} -> {b} ({len(arrows[(a, b)])} includes)")
            if "--files" in sys.argv:
                for include in arrows[(a, b)]:
                    print("    " + include)
        for a, b in mutual:
            print(f"mutual    {a} <-> {b}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
