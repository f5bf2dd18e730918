#!/usr/bin/env python3
"""Independent reader of script-list files, written from the file layout alone.

    scriptlist_decode.py decode FILE [--prefix P]   prints the list as JSON
    scriptlist_decode.py encode100 JSON OUT          writes a version-100 file

The JSON has the shape of "tessivo-probe scriptlist dump": status, version,
modified, scripts (each with every key) and otherFolderItems.
"""
import json
import re
import struct
import sys


class Damage(Exception):
    pass


class Reader:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos
        self.depth = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Damage("short")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def byte(self):
        return self.take(1)[0]

    def peek(self):
        if self.pos >= len(self.data):
            raise Damage("short")
        return self.data[self.pos]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def value(self):
        tag = self.byte()
        if tag == 0:
            return ("end", None)
        if tag == 1:
            return ("list", self.items())
        if tag == 2:
            return ("int", struct.unpack("<b", self.take(1))[0])
        if tag == 3:
            return ("int", struct.unpack("<h", self.take(2))[0])
        if tag == 4:
            return ("int", self.i32())
        if tag == 6:
            return ("text", self.take(self.byte()).decode("cp1252", errors="replace"))
        if tag == 8:
            return ("bool", False)
        if tag == 9:
            return ("bool", True)
        if tag == 10:
            return ("binary", self.take(self.i32()))
        if tag == 12:
            return ("text", self.take(self.i32()).decode("cp1252", errors="replace"))
        if tag == 13:
            return ("nil", None)
        if tag == 14:
            return ("collection", self.collection())
        if tag == 18:
            n = self.i32()
            if n < 0:
                raise Damage("negative")
            return ("text", self.take(2 * n).decode("utf-16-le", errors="surrogatepass"))
        if tag == 20:
            return ("text", self.take(self.i32()).decode("utf-8", errors="replace"))
        raise Damage("tag %d" % tag)

    def nest(self):
        self.depth += 1
        if self.depth > 64:
            raise Damage("deep")

    def items(self):
        self.nest()
        out = []
        while self.peek() != 0:
            out.append(self.value())
        self.pos += 1
        self.depth -= 1
        return out

    def props(self, sink):
        self.nest()
        while self.peek() != 0:
            name = self.take(self.byte()).decode("latin-1")
            sink(name, self.value())
        self.pos += 1
        self.depth -= 1

    def collection(self, on_item=None):
        self.nest()
        out = []
        while self.peek() != 0:
            tag = self.byte()
            if tag in (2, 3, 4):
                self.take({2: 1, 3: 2, 4: 4}[tag])
                tag = self.byte()
            if tag != 1:
                raise Damage("item")
            item = {} if on_item is None else on_item()
            self.props(lambda n, v, item=item: item.__setitem__(n, v))
            if on_item is None:
                out.append(item)
        self.pos += 1
        self.depth -= 1
        return out


def new_script():
    return {"name": "", "language": "", "code": "", "includes": [], "breakpoints": [], "icon": None,
            "showInToolbar": False, "showInToolsMenu": False, "shortCut": 0, "hideOutputWindow": False,
            "availableToFileExtenssions": "", "refreshGrid": False}


def breakpoints(value):
    kind, items = value
    if kind != "collection":
        raise Damage("breakpoints")
    out = []
    for props in items:
        bp = {"condition": "", "enabled": False, "line": 0, "passCount": 0}
        if "Condition" in props:
            bp["condition"] = props["Condition"][1]
        if "Enabled" in props:
            bp["enabled"] = props["Enabled"][1]
        if "Line" in props:
            bp["line"] = props["Line"][1]
        out.append(bp)
    return out


TEXT = {"name": "name", "language": "language", "code": "code",
        "AvailableToFileExtenssions": "availableToFileExtenssions"}
FLAGS = {"ShowInToolbar": "showInToolbar", "ShowInToolsMenu": "showInToolsMenu",
         "HideOutputWindow": "hideOutputWindow", "RefreshGrid": "refreshGrid"}


def apply(script, name, value):
    kind, v = value
    if name in TEXT:
        if kind != "text":
            raise Damage("text")
        script[TEXT[name]] = v
    elif name in FLAGS:
        if kind != "bool":
            raise Damage("bool")
        script[FLAGS[name]] = v
    elif name == "ShortCut":
        if kind != "int" or not 0 <= v <= 0xFFFF:
            raise Damage("shortcut")
        script["shortCut"] = v
    elif name == "Includes.Strings":
        if kind != "list" or any(k != "text" for k, _ in v):
            raise Damage("includes")
        script["includes"] = [t for _, t in v]
    elif name == "BreakPoints":
        script["breakpoints"] = breakpoints(value)
    elif name == "Icon.Data":
        if kind != "binary":
            raise Damage("icon")
        script["icon"] = v.hex()


def decode(data, prefix):
    result = {"status": "empty", "version": None, "modified": False, "scripts": [], "otherFolderItems": []}
    if len(data) < 12 or data[:7] != b"QuorWSF":
        return result
    try:
        version = int(data[7:12].replace(b".", b"").decode("ascii"))
    except ValueError:
        return result
    if version not in (100, 101):
        return result
    result["version"] = version
    scripts = result["scripts"]
    r = Reader(data, 12)
    try:
        if version == 100:
            count = r.i32()
            if count < 0 or count * 16 > len(data) - r.pos:
                raise Damage("count")
            for _ in range(count):
                s = new_script()

                def string():
                    if len(data) - r.pos < 4:
                        return b""
                    return r.take(r.i32())
                s["name"] = string().decode("cp1252", errors="replace")
                s["language"] = string().decode("cp1252", errors="replace")
                s["code"] = string().decode("utf-8", errors="replace")
                inc = string().decode("cp1252", errors="replace")
                lines = re.split(r"\r\n|\r|\n", inc)
                if lines and lines[-1] == "":
                    lines.pop()
                s["includes"] = lines
                if r.pos < len(data) and r.peek() == 14:
                    s["breakpoints"] = breakpoints(r.value())
                scripts.append(s)
        else:
            if r.byte() != 14:
                raise Damage("collection")

            def item():
                s = new_script()
                scripts.append(s)

                class Sink(dict):
                    def __setitem__(self, k, v):
                        apply(s, k, v)
                return Sink()
            r.collection(item)
    except Damage:
        result["status"] = "damaged"
        if version == 101:
            result["modified"] = True
            return result
    else:
        result["status"] = "ok"
    if prefix != "#all#":
        shown, aside = [], []
        for s in scripts:
            folder, _, short = s["name"].rpartition("\\")
            if folder == prefix:
                s["name"] = short
                shown.append(s)
            else:
                aside.append(s["name"])
        result["scripts"] = shown
        result["otherFolderItems"] = aside
    return result


def encode100(dump):
    def s(b):
        return struct.pack("<i", len(b)) + b
    out = b"QuorWSF1.0.0" + struct.pack("<i", len(dump["scripts"]))
    for sc in dump["scripts"]:
        out += s(sc["name"].encode("cp1252")) + s(sc["language"].encode("cp1252"))
        out += s(sc["code"].encode("utf-8"))
        out += s("".join(i + "\r\n" for i in sc["includes"]).encode("cp1252"))
        if sc["breakpoints"]:
            out += b"\x0e"
            for bp in sc["breakpoints"]:
                out += b"\x01"
                if bp["condition"]:
                    c = bp["condition"].encode("ascii")
                    out += b"\x09Condition\x06" + bytes([len(c)]) + c
                out += b"\x07Enabled" + (b"\x09" if bp["enabled"] else b"\x08")
                out += b"\x04Line\x04" + struct.pack("<i", bp["line"])
                out += b"\x09PassCount\x02\x00\x00"
            out += b"\x00"
    return out


def main():
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "decode":
        prefix = "#all#"
        if "--prefix" in args:
            prefix = args[args.index("--prefix") + 1]
        with open(args[1], "rb") as f:
            print(json.dumps(decode(f.read(), prefix), ensure_ascii=False))
        return 0
    if len(args) == 3 and args[0] == "encode100":
        with open(args[1], encoding="utf-8") as f:
            dump = json.load(f)
        with open(args[2], "wb") as f:
            f.write(encode100(dump))
        return 0
    print(__doc__, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
