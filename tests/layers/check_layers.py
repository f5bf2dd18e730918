#!/usr/bin/env python3
"""Every folder's includes point down the layers: a layer uses only those
below it (and itself), so the foundation and the pictures never depend on
the PDF layers above them. Prints each include that points up; exit 1 then."""
import os
import re
import sys

# Lowest first. A layer may include its own folders and those listed before it.
LAYERS = [
    ("platform",),
    ("core",),
    ("pdf/reader",),
    ("imaging",),
    ("pdf/engine",),
    ("pdf/content",),
    ("shell",),
    # The program's windows and services share routines among themselves.
    ("tools", "stamps", "reader", "scripting", "manager", "shellsvc"),
    ("shellext32", "shellext64"),
    ("program",),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    for rank, folders in enumerate(LAYERS):
        for folder in folders:
            if path == folder or path.startswith(folder + "/"):
                return rank
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    faults = []
    checked = 0
    for folders in LAYERS:
        for folder in folders:
            top = os.path.join(root, folder)
            for dirpath, _, files in os.walk(top):
                for name in sorted(files):
                    if not name.endswith((".cpp", ".h", ".c", ".hpp")):
                        continue
                    path = os.path.join(dirpath, name)
                    rel = os.path.relpath(path, root)
                    own = layer_of(rel)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for number, line in enumerate(f, 1):
                            m = INCLUDE.match(line)
                            if not m:
                                continue
                            target = layer_of(m.group(1))
                            checked += 1
                            if target is not None and target > own:
                                faults.append(f"{rel}:{number}: includes {m.group(1)}, a layer above it")
    for fault in faults:
        print(fault)
    if checked == 0:
        print("no includes found under", root)
        return 1
    print(f"{checked} includes checked, {len(faults)} pointing up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
