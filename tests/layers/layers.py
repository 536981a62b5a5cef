#!/usr/bin/env python3
"""The include direction between the engine's layers, and no include cycle between its units.

Each file belongs to a layer (by folder; the parameter block and the modulation state the sources
read sit below the rest of instrument/). A file may include files of its own layer and of the
layers its layer builds on; a unit (a .h/.cpp pair) may not reach itself again through includes.
Exit code 1 and one line per fault when either rule is broken.
"""
import os
import re
import sys

# Lowest first; each layer lists what it may include besides itself.
LAYERS = {
    "platform": [],
    "core": ["platform"],
    "song": ["core", "platform"],
    "params": ["core", "platform"],
    "fx": ["params", "core", "platform"],
    "sources": ["fx", "params", "core", "platform"],
    "instrument": ["sources", "fx", "params", "core", "platform"],
    "engine": ["instrument", "sources", "fx", "params", "song", "core", "platform"],
    "app": ["engine", "instrument", "sources", "fx", "params", "song", "core", "platform"],
    "tools": ["app", "engine", "instrument", "sources", "fx", "params", "song", "core", "platform"],
    "web": ["engine", "instrument", "sources", "fx", "params", "song", "core", "platform"],
}
PARAMS_UNITS = ("instrument/parameters", "instrument/mod_state")
FOLDERS = ("platform", "core", "song", "instrument", "sources", "fx", "engine", "app", "tools", "web")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    if path.startswith(PARAMS_UNITS):
        return "params"
    return path.split("/", 1)[0]


def unit_of(path):
    return os.path.splitext(path)[0]


def scan(root):
    """Maps each source file (relative path) to the project files it includes."""
    includes = {}
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    found = INCLUDE.findall(f.read())
                includes[path] = [i for i in found if i.split("/", 1)[0] in FOLDERS]
    return includes


def upward_includes(includes):
    faults = []
    for path, targets in sorted(includes.items()):
        mine = layer_of(path)
        for target in targets:
            theirs = layer_of(target)
            if theirs != mine and theirs not in LAYERS[mine]:
                faults.append(f"{path} ({mine}) includes {target} ({theirs}), which {mine} may not use")
    return faults


def unit_cycles(includes):
    graph = {}
    for path, targets in includes.items():
        edges = graph.setdefault(unit_of(path), set())
        edges.update(unit_of(t) for t in targets if unit_of(t) != unit_of(path))
    faults, state = [], {}

    def visit(unit, trail):
        state[unit] = "open"
        for nxt in sorted(graph.get(unit, ())):
            if state.get(nxt) == "open":
                loop = trail[trail.index(nxt):] + [nxt]
                faults.append("include cycle: " + " -> ".join(loop))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[unit] = "done"

    for unit in sorted(graph):
        if unit not in state:
            visit(unit, [unit])
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    includes = scan(root)
    faults = upward_includes(includes) + unit_cycles(includes)
    for fault in faults:
        print(fault)
    print(f"{len(includes)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
