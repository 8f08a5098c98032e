#!/usr/bin/env python3
"""Checks that the libraries under src/ stand in layers: the includes between them form no loop.

Each folder of src/ is one library (the channel folders under src/channels/ each one of their own);
an include "lib/Header.h" from another library is an arrow to lib. The build already refuses an
include that its library does not link; this finds the loops that links alone would allow.
Exit 0 and the layers from the ground up, or exit 1 naming each loop."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent) / "src"


def library(path):
    parts = path.relative_to(root).parts
    return parts[1] if parts[0] == "channels" and len(parts) > 2 else parts[0]


arrows = {}
for path in root.rglob("*"):
    if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
        continue
    own = library(path)
    targets = arrows.setdefault(own, set())
    for include in re.findall(r'^#include "([^"/]+)/[^"]+"', path.read_text(encoding="utf-8"), re.M):
        if include != own:
            targets.add(include)

loops = []
state = {}


def visit(lib, trail):
    state[lib] = "open"
    trail.append(lib)
    for target in sorted(arrows.get(lib, ())):
        if state.get(target) == "open":
            loops.append(trail[trail.index(target):] + [target])
        elif target not in state:
            visit(target, trail)
    trail.pop()
    state[lib] = "done"


for lib in sorted(arrows):
    if lib not in state:
        visit(lib, [])

if loops:
    for loop in loops:
        print("include loop: " + " -> ".join(loop))
    sys.exit(1)

floor = {}


def height(lib):
    if lib not in floor:
        floor[lib] = 1 + max((height(t) for t in arrows.get(lib, ())), default=0)
    return floor[lib]


for lib in sorted(arrows, key=lambda l: (height(l), l)):
    print(f"floor {height(lib)}: {lib} -> {', '.join(sorted(arrows[lib])) or '(nothing)'}")
