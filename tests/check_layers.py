#!/usr/bin/env python3
"""Check that every include of the source folders points down the layers.

Usage: check_layers.py SOURCE_DIR LAYER...

The layers are the source folders in their order, lowest first (CMake passes
VESK_SUBSYSTEMS). A file of one folder may include headers of its own folder
and of the folders before it; an include of a later folder, of a folder that
is not a layer (tests/, bench/, ...) or without a folder is reported with its
file and line, and the check fails. Only `#include "..."` lines are read;
system headers in angle brackets are not ours.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    top, layers = argv[1], argv[2:]
    rank = {name: i for i, name in enumerate(layers)}
    problems = []
    checked = 0
    for layer in layers:
        folder = os.path.join(top, layer)
        if not os.path.isdir(folder):
            problems.append(f"{layer}/: layer folder missing")
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    checked += 1
                    target = m.group(1)
                    where = f"{layer}/{name}:{number}"
                    if "/" not in target:
                        problems.append(f'{where}: "{target}" names no folder')
                        continue
                    to = target.split("/", 1)[0]
                    if to not in rank:
                        problems.append(f'{where}: "{target}" is outside the layers')
                    elif rank[to] > rank[layer]:
                        problems.append(f'{where}: "{target}" points up ({layer} is below {to})')
    for p in problems:
        print(p)
    print(f"{checked} includes checked; layer order: {' < '.join(layers)}")
    if problems:
        print(f"{len(problems)} include(s) break the layer order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
