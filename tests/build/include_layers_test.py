#!/usr/bin/env python3
"""The layering check (scripts/include-layers.py) over small trees laid out
like src/engine, each made in a folder of its own, and over the real tree.

    python3 include_layers_test.py <script> <work folder>

Exits 1 with the failing case's name when a case does not end as expected."""
import os
import shutil
import subprocess
import sys

SCRIPT, WORK = sys.argv[1], sys.argv[2]


def tree(name, files):
    """A tree under WORK/name: files maps a path to the names it includes,
    each in double quotes unless it is written in angle brackets."""
    root = os.path.join(WORK, name)
    shutil.rmtree(root, ignore_errors=True)
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.writelines(f"#include {i}\n" if i.startswith("<") else f'#include "{i}"\n' for i in includes)
    return root


def check(args):
    run = subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


# The services layer below the scene, the scene below the game; the game's
# folders share one layer.
CLEAN = {
    "core/util/a.h": [],
    "core/sys/b.h": ["core/util/a.h"],
    "core/game/g.h": ["core/sys/b.h"],
    "core/entities/e.h": ["core/game/g.h"],
}
CASES = [
    # name, files, extra arguments, exit code, a line the output must hold
    ("clean", CLEAN, ["--no-allowed"], 0, "climbing arrows 0"),
    ("climbing", dict(CLEAN, **{"core/util/a.h": ["core/sys/b.h"]}), ["--no-allowed"], 1,
     "a new include climbs the layers: core/util/a.h -> core/sys/b.h"),
    ("mutual", dict(CLEAN, **{"core/game/g.h": ["core/entities/e.h"]}), ["--no-allowed"], 1,
     "new folders that include each other: core/entities <-> core/game"),
    ("unknown folder", dict(CLEAN, **{"tools/t.h": ["core/util/a.h"]}), ["--no-allowed"], 1,
     "folders without a layer: tools"),
    # Includes are found as the compiler finds them, however spelled: in
    # angle brackets, and by a path from the including file's folder.
    ("angle brackets", dict(CLEAN, **{"core/util/a.h": ["<core/sys/b.h>"]}), ["--no-allowed"], 1,
     "a new include climbs the layers: core/util/a.h -> core/sys/b.h"),
    ("from the file's folder", dict(CLEAN, **{"core/util/deep/d.h": ["../../sys/b.h"]}), ["--no-allowed"], 1,
     "a new include climbs the layers: core/util/deep/d.h -> core/sys/b.h"),
    # A name beside the including file wins over the same name from
    # src/engine, as it does for the compiler: no arrow to core/sys here.
    ("beside the file first", dict(CLEAN, **{"core/util/core/sys/b.h": [], "core/util/a.h": ["core/sys/b.h"]}),
     ["--no-allowed"], 1, 'an include not spelled as its path from src/engine: core/util/a.h:1: "core/sys/b.h" '
     '(write "core/util/core/sys/b.h")'),
    # Spellings other than the path from src/engine are faults of their
    # own, also where they climb nothing.
    ("spelled beside the file", dict(CLEAN, **{"core/game/h.h": ["g.h"]}), ["--no-allowed"], 1,
     'an include not spelled as its path from src/engine: core/game/h.h:1: "g.h" (write "core/game/g.h")'),
    ("spelled in angle brackets", dict(CLEAN, **{"core/game/h.h": ["<core/sys/b.h>"]}), ["--no-allowed"], 1,
     "an include not spelled as its path from src/engine: core/game/h.h:1: <core/sys/b.h> "
     '(write "core/sys/b.h")'),
    # Includes of files outside the tree (the platform, the libraries, the
    # system) are no arrows, however spelled.
    ("outside the tree", dict(CLEAN, **{"core/util/a.h": ["<vector>", "platform/backend.h", "../../../x.h"]}),
     ["--no-allowed"], 0, "climbing arrows 0"),
    # Checked against the lists of the real tree, a tree without their
    # includes names each listed one as gone.
    ("listed but gone", CLEAN, [], 1,
     "a listed climbing include is gone: physics/charphys.cpp -> core/game/game.h"),
]

failed = []
for name, files, extra, want_code, want_line in CASES:
    code, out = check(["--root", tree(name.replace(" ", "_"), files)] + extra)
    if code != want_code or want_line not in out:
        failed.append(f"{name}: exit {code} (want {want_code}), output:\n{out}")
# The real tree keeps to its lists, and those lists are what lets it pass.
code, out = check([])
if code != 0:
    failed.append(f"the real tree: exit {code}, output:\n{out}")
code, out = check(["--no-allowed"])
if code != 1 or "a new include climbs the layers" not in out:
    failed.append(f"the real tree without its lists: exit {code}, output:\n{out}")

for fault in failed:
    print("FAILED " + fault)
sys.exit(1 if failed else 0)
