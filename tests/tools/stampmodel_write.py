#!/usr/bin/env python3
"""Writes stamp model streams field by field with struct, independently of
the program, for the stamp model tests.

    stampmodel_write.py OUTDIR

For each model NAME it writes NAME.stp (the stream of its version),
NAME.v8.stp (the same model as version 8 writes it) and NAME.json (the
fields a reader must find, as `tessivo-probe stampmodel dump` prints them,
with "sound" given as the stored name). The objects are of kinds 0 to 4
with no fields of their own."""

import json
import os
import struct
import sys

TRIGGERS = ["ttMouseUp", "ttMouseDown", "ttMouseEnter", "ttMouseExit", "ttOnFocus", "ttOnBlur"]
CLASSES = ["TStampObjectURIOnClickAction", "TStampObjectJavaScriptOnClickAction",
           "TStampObjectPlaySoundOnClickAction"]


def i32(v):
    return struct.pack("<i", v)


def string(b):
    return i32(len(b)) + b


def short(b):
    return bytes([len(b)]) + b


def ustring(text):
    units = text.encode("utf-16-le")
    return bytes([21]) + i32(len(units) // 2) + units


def ansi(b):
    return (bytes([6, len(b)]) if len(b) < 256 else bytes([12]) + i32(len(b))) + b


def wav(rate, channels, samples):
    data = b"".join(struct.pack("<h", s) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + i32(len(fmt)) + fmt + b"data" + i32(len(data)) + data
    return b"RIFF" + i32(len(body)) + body


def action_list(actions, embed):
    out = b"\x09" if embed else b""
    out += b"\x01"
    for a in actions:
        out += bytes([2, a["kind"], 1])
        out += short(b"ActionTriggerType") + bytes([7]) + short(TRIGGERS[a["trigger"]].encode())
        if a["kind"] == 0 and a.get("uri"):
            out += short(b"URI") + ustring(a["uri"])
        if a["kind"] == 1:
            if a.get("script"):
                out += short(b"Script") + ustring(a["script"])
            if a.get("title"):
                out += short(b"Title") + ansi(a["title"].encode("cp1252"))
        if a["kind"] == 2 and a.get("sound"):
            out += short(b"SoundFilename") + ustring(a["sound"])
        out += b"\x00"
    out += b"\x00"
    if embed:
        for a in actions:
            if a["kind"] == 2:
                out += string(a["data"])
    return out


def common(o, version, embed):
    out = bytes([o["kind"], o["anchor"]])
    if version < 4:
        out += i32(int(o["rotation"]))
    else:
        out += struct.pack("<f", o["rotation"])
    out += i32(o["offsetX"]) + i32(o["offsetY"])
    out += b"".join(i32(v) for v in o["designRect"])
    out += bytes([o["layer"]]) + i32(o["opacity"])
    if 1 <= version <= 5:
        out += string(o.get("uri", "").encode("cp1252"))
    elif version >= 6:
        out += bytes([o.get("annotationKind", 0)]) + action_list(o.get("actions", []), embed)
    return out


def model(m, version):
    embed = version >= 5 and m.get("options", [0])[0] != 0
    out = b"Quor15st" + str(version).encode()
    out += i32(len(m["objects"]))
    for o in m["objects"]:
        out += common(o, version, embed)
    if version >= 1:
        out += b"".join(struct.pack("<f", v) for v in m["margins"])
        out += bytes([m["marginUnit"], m["marginMode"]])
    if version >= 5:
        out += bytes(m["options"]) + string(m["pagesRange"].encode("cp1252"))
    return out


def read_as(m, version):
    """The model as a reader of the version finds it."""
    objects = []
    for o in m["objects"]:
        r = dict(o)
        if version == 0:
            # Stored in another unit: times 8.5, rounded half to even.
            r["offsetX"] = round(o["offsetX"] * 8.5)
            r["offsetY"] = round(o["offsetY"] * 8.5)
        if version < 4:
            r["rotation"] = float(int(o["rotation"]))
        else:
            r["rotation"] = struct.unpack("<f", struct.pack("<f", o["rotation"]))[0]
        if version == 0:
            r["actions"] = []
            r["annotationKind"] = 0
        elif version <= 5:
            r["actions"] = [{"kind": 0, "trigger": 0, "uri": o["uri"]}] if o.get("uri") else []
            r["annotationKind"] = 0
        r.pop("uri", None)
        objects.append(r)
    out = dict(m)
    out["objects"] = objects
    if version == 0:
        out["margins"] = [0.0, 0.0, 0.0, 0.0]
        out["marginUnit"] = 0
        out["marginMode"] = 0
    if version < 5:
        out["options"] = [0, 0, 1, 1, 0]
        out["pagesRange"] = ""
    out["margins"] = [struct.unpack("<f", struct.pack("<f", v))[0] for v in out["margins"]]
    return out


def dump(m, version):
    objects = []
    for o in m["objects"]:
        actions = []
        for a in o.get("actions", []):
            title = a.get("title", "")
            if a["kind"] == 0:
                title = a.get("uri", "")
            elif a["kind"] == 2:
                title = a.get("sound", "").replace("\\", "/").rsplit("/", 1)[-1]
            actions.append({"class": CLASSES[a["kind"]], "trigger": TRIGGERS[a["trigger"]],
                            "uri": a.get("uri", ""), "script": a.get("script", ""), "title": title,
                            "sound": a.get("sound", "")})
        objects.append({k: o[k] for k in ("kind", "anchor", "rotation", "offsetX", "offsetY", "designRect",
                                          "layer", "opacity", "annotationKind")} | {"actions": actions})
    return {"version": version, "objects": objects, "margins": m["margins"], "marginUnit": m["marginUnit"],
            "marginMode": m["marginMode"], "options": m["options"], "pagesRange": m["pagesRange"]}


def obj(kind, anchor, rotation, ox, oy, rect, layer=1, opacity=100, **more):
    o = {"kind": kind, "anchor": anchor, "rotation": rotation, "offsetX": ox, "offsetY": oy,
         "designRect": rect, "layer": layer, "opacity": opacity, "annotationKind": 0}
    o.update(more)
    return o


MODELS = {
    "v0": (0, {"objects": [obj(0, 4, 30, 10, 20, [1, 2, 300, 40]),
                           obj(3, 8, -90, 1, -3, [-5, 0, 5, 10], layer=0, opacity=50)],
               "margins": [0, 0, 0, 0], "marginUnit": 0, "marginMode": 0, "options": [0, 0, 1, 1, 0],
               "pagesRange": ""}),
    "v3": (3, {"objects": [obj(1, 0, 45, -7, 12, [10, 10, 110, 60], uri="http://example.com/a"),
                           obj(2, 2, 0, 0, 0, [0, 0, 0, 0], layer=0),
                           obj(4, 6, 359, 2147483647, -2147483648, [7, 8, 9, 10], opacity=0)],
               "margins": [1.5, 0.25, 2, 0], "marginUnit": 1, "marginMode": 1, "options": [0, 0, 1, 1, 0],
               "pagesRange": ""}),
    "v5": (5, {"objects": [obj(0, 1, 12.5, 36, -36, [20, 30, 220, 80], uri="http://ex.com/caf\u00e9"),
                           obj(3, 4, -0.75, 3, 4, [0, 0, 595, 842], opacity=35)],
               "margins": [10, 20, 30, 40], "marginUnit": 2, "marginMode": 2, "options": [0, 1, 0, 1, 2],
               "pagesRange": "2-4,odd"}),
    "v6": (6, {"objects": [obj(2, 3, 90, 5, 6, [1, 1, 2, 2], annotationKind=1, actions=[
                               {"kind": 0, "trigger": 0, "uri": "https://example.com/"},
                               {"kind": 1, "trigger": 2, "script": "app.beep(0);", "title": "Beep"}]),
                           obj(0, 5, 0, 0, 0, [0, 0, 50, 50])],
               "margins": [0.5, 0.5, 0.5, 0.5], "marginUnit": 0, "marginMode": 0, "options": [0, 0, 1, 0, 1],
               "pagesRange": "1"}),
    "v8": (8, {"objects": [obj(0, 7, 7.25, -100, 100, [3, 4, 5, 6], annotationKind=0, actions=[
                               {"kind": 1, "trigger": 0, "script": "app.alert('\u00fcber \u4e00');",
                                "title": "Gr\u00fc\u00dfe"},
                               {"kind": 0, "trigger": 1, "uri": "https://example.com/x?y=1"},
                               {"kind": 2, "trigger": 5, "sound": "C:\\Sounds\\ding.wav"}]),
                           obj(4, 0, 0, 0, 0, [0, 0, 0, 0], annotationKind=1, actions=[
                               {"kind": 0, "trigger": t, "uri": "https://t%d.example/" % t} for t in range(6)]),
                           obj(1, 4, 180, 1, 2, [9, 9, 9, 9], layer=0, opacity=100)],
               "margins": [0, 1, 0, 1], "marginUnit": 4, "marginMode": 1, "options": [0, 0, 1, 1, 0],
               "pagesRange": "1-3"}),
    "v8-embed": (8, {"objects": [obj(4, 4, 0, 0, 0, [0, 0, 10, 10], annotationKind=1, actions=[
                                     {"kind": 2, "trigger": 0, "sound": "C:\\Sounds\\..\\-ding.wav",
                                      "data": wav(8000, 1, [0, 1000, -1000, 32767, -32768, 5])}])],
                     "margins": [0, 0, 0, 0], "marginUnit": 4, "marginMode": 0, "options": [1, 0, 1, 1, 0],
                     "pagesRange": ""}),
    "empty": (8, {"objects": [], "margins": [0, 0, 0, 0], "marginUnit": 0, "marginMode": 0,
                  "options": [0, 0, 1, 1, 0], "pagesRange": ""}),
}


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: stampmodel_write.py OUTDIR\n")
        return 1
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, (version, m) in MODELS.items():
        with open(os.path.join(outdir, name + ".stp"), "wb") as f:
            f.write(model(m, version))
        seen = read_as(m, version)
        with open(os.path.join(outdir, name + ".v8.stp"), "wb") as f:
            f.write(model(seen, 8))
        with open(os.path.join(outdir, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(dump(seen, version), f, ensure_ascii=False, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
