#!/usr/bin/env python3
"""The include direction between the engine's layers, no include cycle between its units, and the
compact-render switch only where the compact golden test compiles it.

Each file belongs to the layer of its folder. A file may include files of its own layer and of the
layers its layer builds on; a unit (a .h/.cpp pair) may not reach itself again through includes.
The switch kCompactRender is consulted only in the layers VELTRANE_COMPACT_LAYERS names in
CMakeLists.txt, so no use of it escapes that test. Exit code 1 and one line per fault when a rule
is broken.
"""
import os
import re
import sys

# Lowest first; each layer lists what it may include besides itself.
LAYERS = {
    "platform": [],
    "pack": [],
    "core": ["platform"],
    "song": ["core", "platform"],
    "params": ["core", "platform"],
    "filters": ["core", "platform"],
    "fx": ["filters", "params", "core", "platform"],
    "sources": ["filters", "params", "core", "platform"],
    "instrument": ["sources", "fx", "filters", "params", "core", "platform"],
    "engine": ["instrument", "sources", "fx", "filters", "params", "song", "core", "platform"],
    "lib": ["engine", "instrument", "sources", "fx", "filters", "params", "song", "core", "platform", "pack"],
    "app": ["engine", "instrument", "sources", "fx", "filters", "params", "song", "core", "platform", "pack"],
    "tools": ["app", "lib", "engine", "instrument", "sources", "fx", "filters", "params", "song", "core", "platform", "pack"],
    "plugin": ["tools", "engine", "instrument", "sources", "fx", "filters", "params", "song", "core", "platform", "pack"],
    "web": ["lib", "engine", "instrument", "sources", "fx", "filters", "params", "song", "core", "platform", "pack"],
}
FOLDERS = tuple(LAYERS)
SWITCH = "kCompactRender"
SWITCH_HOME = "core/compact_render.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    return path.split("/", 1)[0]


def unit_of(path):
    return os.path.splitext(path)[0]


def scan(root):
    """Maps each source file (relative path) to the project files it includes, and lists the files
    that name the compact-render switch."""
    includes, switch_users = {}, []
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    text = f.read()
                found = INCLUDE.findall(text)
                includes[path] = [i for i in found if i.split("/", 1)[0] in FOLDERS]
                if re.search(r"\b" + SWITCH + r"\b", text):
                    switch_users.append(path)
    return includes, switch_users


def compact_layers(root):
    """The layers CMakeLists.txt hands to the compact golden test."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"set\(VELTRANE_COMPACT_LAYERS ([^)]*)\)", f.read())
    return found.group(1).split() if found else []


def stray_switches(switch_users, allowed):
    return [f"{path} consults {SWITCH} outside the layers the compact golden test compiles ({', '.join(allowed)})"
            for path in sorted(switch_users) if path != SWITCH_HOME and layer_of(path) not in allowed]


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
    includes, switch_users = scan(root)
    faults = upward_includes(includes) + unit_cycles(includes) + stray_switches(switch_users, compact_layers(root))
    for fault in faults:
        print(fault)
    print(f"{len(includes)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
