#!/usr/bin/env python3
"""Counts the include arrows between the game's folders and checks them
against the layering of the game layer.

    python3 scripts/include-layers.py [-v] [--files] [--root DIR] [--no-allowed]

A folder is one of src/engine's subsystem roots: core/<name> (with all its
sub-folders, so core/sys/camera counts as core/sys), the files directly in
core/, and every other top folder of src/engine. An arrow A -> B means that
some file of A includes a file of B. An include is resolved as the compiler
resolves it: "name" in the including file's own folder first, then (as
<name> is) on the include path, where src/engine comes first; an include
that resolves outside src/engine (the platform, the libraries) is no
arrow. Every include of a file of src/engine must also be spelled as that
file's path from src/engine in double quotes ("core/game/game.h"): one
spelled otherwise (<core/game/game.h>, "../../game/game.h", "game.h" beside
it) is a fault of its own, so the spelling can never hide an arrow. The
figures:

  arrows    pairs (A, B) with A != B and at least one include from A to B
  mutual    unordered pairs of folders that include each other
  climbing  arrows from a lower layer to a higher one (LAYERS below)

The check: every include of an engine file is spelled as its path, every
climbing include (file -> included file) must be one that
ALLOWED_CLIMBING lists, and every pair of folders that include each other
one that ALLOWED_MUTUAL lists. Those lists hold what stood when the check
began and may only shrink: an include or a pair beyond them fails the
check (exit 1) with the files behind it, and so does a listed one that is
gone (take it off the list, so that it cannot come back unseen). A folder
without a layer fails too. Exit 0 when the tree keeps to the lists.

-v lists the climbing arrows and the mutual pairs; --files adds the
includes behind each climbing arrow. --root checks another tree laid out
like src/engine (the check's own tests), --no-allowed checks it against
empty lists. docs/architecture.md draws the layers.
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

# The climbing includes that stood when the check began, each with its
# reason in docs/architecture.md ("What still climbs"). Only removals.
ALLOWED_CLIMBING = {
    "core/ai/nav/ai_nodeeditor.h -> ui/core/sprite2d.h",
    "core/animator/animchannel.cpp -> core/entities/animated.h",
    "core/animator/animmanager.cpp -> core/entities/characters.h",
    "core/animator/bonecontrol.cpp -> core/entities/base.h",
    "core/animator/animmanager.cpp -> core/game/game.h",
    "core/cms/gameenv.cpp -> editor/gameeditor.h",
    "core/cms/gameenv.cpp -> ui/core/ui.h",
    "core/cms/gameenv.cpp -> ui/core/uicontrol.h",
    "core/cms/gameenv.cpp -> ui/hud/uihud.h",
    "core/cms/missionlink.cpp -> ui/core/ui.h",
    "core/cms/missionlink.cpp -> ui/core/uicontrol.h",
    "core/cms/missionlink.cpp -> ui/core/uilinks.h",
    "core/cms/missionscript.cpp -> ui/core/uilinks.h",
    "core/entities/characters.cpp -> ui/hud/uihud.h",
    "core/entities/items.h -> ui/hud/uihud.h",
    "core/entities/sound.cpp -> ui/hud/uihud.h",
    "core/game/game.cpp -> ui/hud/uihudfeed.h",
    "physics/charphys.cpp -> core/cmdchan/charstate.h",
    "physics/charphys.cpp -> core/cmdchan/damageinfo.h",
    "physics/charphys.cpp -> core/cmdchan/statecontroller.h",
    "physics/charphys.cpp -> core/entities/characters.h",
    "physics/charphys.cpp -> core/game/game.h",
    "sound/sound.cpp -> core/entities/sound.h",
    "sound/uisoundlink.cpp -> core/entities/sound.h",
    "sound/sound.cpp -> core/game/entitydef.h",
    "sound/uisoundlink.cpp -> core/game/entitydef.h",
    "sound/uisoundlink.cpp -> core/game/game.h",
    "sound/uisoundlink.cpp -> ui/core/uilinks.h",
}

# The pairs of folders that included each other when the check began (the
# same section of docs/architecture.md). Only removals.
ALLOWED_MUTUAL = {
    ("core/ai", "core/entities"),
    ("core/ai", "core/game"),
    ("core/animator", "core/entities"),
    ("core/cmd", "core/console"),
    ("core/cmdchan", "core/entities"),
    ("core/cmdchan", "core/game"),
    ("core/cmdchan", "physics"),
    ("core/cms", "core/entities"),
    ("core/cms", "core/game"),
    ("core/cms", "editor"),
    ("core/entities", "core/game"),
    ("core/entities", "physics"),
    ("core/entities", "sound"),
    ("core/entities", "ui"),
    ("core/game", "physics"),
    ("core/game", "sound"),
    ("core/game", "ui"),
}

INCLUDE = re.compile(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def resolve(root, including, name, quoted):
    """The path from root of the file an include names, found as the
    compiler finds it, or None when it lies outside root (or nowhere): a
    quoted name beside the including file first, then on the include path,
    whose first folder is root (the others hold no file of root's)."""
    candidates = [os.path.join(os.path.dirname(including), name)] if quoted else []
    candidates.append(os.path.join(root, name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            relative = os.path.relpath(os.path.realpath(candidate), os.path.realpath(root)).replace(os.sep, "/")
            return None if relative == ".." or relative.startswith("../") else relative
    return None


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "core":
        return "core/" + parts[1] if len(parts) > 2 else "core"
    return parts[0]


def option(name):
    """The value after `name` on the command line, or None."""
    if name in sys.argv[:-1]:
        return sys.argv[sys.argv.index(name) + 1]
    return None


def main():
    verbose = "-v" in sys.argv or "--files" in sys.argv
    root = option("--root") or ROOT
    allowed_climbing, allowed_mutual = ALLOWED_CLIMBING, ALLOWED_MUTUAL
    if "--no-allowed" in sys.argv:
        allowed_climbing, allowed_mutual = set(), set()
    arrows = defaultdict(list)
    misspelled = []
    for directory, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            source = folder_of(relative)
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    quoted = m.group(1) is not None
                    spelled = m.group(1) if quoted else m.group(2)
                    included = resolve(root, path, spelled, quoted)
                    if included is None:
                        continue
                    if not quoted or spelled != included:
                        written = f'"{spelled}"' if quoted else f"<{spelled}>"
                        misspelled.append(f"{relative}:{number}: {written} (write \"{included}\")")
                    target = folder_of(included)
                    if target != source:
                        arrows[(source, target)].append(relative + " -> " + included)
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

    faults = [f"an include not spelled as its path from src/engine: {m}" for m in misspelled]
    climbing_includes = {include for pair in climbing for include in arrows[pair]}
    for include in sorted(climbing_includes - allowed_climbing):
        faults.append(f"a new include climbs the layers: {include}")
    for include in sorted(allowed_climbing - climbing_includes):
        faults.append(f"a listed climbing include is gone: {include} (take it off ALLOWED_CLIMBING)")
    for a, b in mutual:
        if (a, b) not in allowed_mutual:
            behind = "; ".join(arrows[(a, b)][:2] + arrows[(b, a)][:2])
            faults.append(f"new folders that include each other: {a} <-> {b} ({behind})")
    for a, b in sorted(allowed_mutual - set(mutual)):
        faults.append(f"a listed pair no longer includes each other: {a} <-> {b} (take it off ALLOWED_MUTUAL)")
    for fault in faults:
        print("include-layers: " + fault)
    if faults:
        print(f"include-layers: {len(faults)} faults; the layers are in this script's LAYERS and docs/architecture.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
