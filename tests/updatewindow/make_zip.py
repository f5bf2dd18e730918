#!/usr/bin/env python3
"""make_zip.py SPEC.json: writes the ZIP archive SPEC describes.

SPEC: {"out": PATH, "entries": [{"name": N, "file": PATH} | {"name": N, "text": T}
       | {"name": N, "symlink": TARGET} | {"name": N, "hex": H}], "many": K}
"many" adds K empty files "f/0" .. "f/K-1" after the entries.
SPEC may also be a list of such objects: every archive is written.
"""
import json
import sys
import zipfile



def write(spec):
    with zipfile.ZipFile(spec["out"], "w", zipfile.ZIP_DEFLATED) as z:
        for e in spec.get("entries", []):
            info = zipfile.ZipInfo(e["name"], date_time=(2024, 5, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            if "symlink" in e:
                info.external_attr = (0o120777 << 16)
                z.writestr(info, e["symlink"])
                continue
            info.external_attr = (0o100755 << 16) if e.get("executable") else (0o100644 << 16)
            if "file" in e:
                data = open(e["file"], "rb").read()
            elif "hex" in e:
                data = bytes.fromhex(e["hex"])
            else:
                data = e.get("text", "").encode("utf-8")
            z.writestr(info, data)
        for i in range(spec.get("many", 0)):
            z.writestr("f/%d" % i, b"")


specs = json.load(open(sys.argv[1]))
for spec in specs if isinstance(specs, list) else [specs]:
    write(spec)
