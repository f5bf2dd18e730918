#!/usr/bin/env python3
"""Independent decoder of the class library's component streams, the oracle
for `tessivo-probe template dump`: prints the same JSON for the same file.

    compstream_decode.py FILE [--raw] [--props]

Exit 2: FILE cannot be opened or its zlib stream is damaged; 3: the component
stream is damaged."""

import json
import struct
import sys
import zlib
from fractions import Fraction

MAX_DEPTH = 64


class Damaged(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.depth = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Damaged("stream ends early")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def byte(self):
        return self.take(1)[0]

    def peek(self):
        if self.pos >= len(self.data):
            raise Damaged("stream ends early")
        return self.data[self.pos]

    def short(self):
        return self.take(self.byte())

    def enter(self):
        self.depth += 1
        if self.depth > MAX_DEPTH:
            raise Damaged("nesting")

    def leave(self):
        self.depth -= 1

    def end_of_list(self):
        if self.peek() == 0:
            self.pos += 1
            return True
        return False

    def length(self):
        n = struct.unpack("<i", self.take(4))[0]
        if n < 0:
            raise Damaged("negative length")
        return n


def latin1(b):
    return b.decode("latin-1")


def plain(d):
    import math
    return math.isfinite(d) and not (d == 0 and math.copysign(1.0, d) < 0)


def extended(raw):
    mant = int.from_bytes(raw[:8], "little")
    se = int.from_bytes(raw[8:10], "little")
    sign, exp = se >> 15, se & 0x7FFF
    if exp == 0x7FFF or (exp != 0 and not (mant >> 63)):
        return raw.hex()  # infinities, NaNs and unnormals
    value = Fraction(mant) * Fraction(2) ** ((exp if exp else 1) - 16383 - 63)
    if sign:
        value = -value
    try:
        d = float(value)
    except OverflowError:
        return raw.hex()
    if sign and d == 0:
        return raw.hex()
    if not plain(d) or Fraction(d) != value:
        return raw.hex()
    return d


def value(r, t=None):
    if t is None:
        t = r.byte()
    if t == 2:
        return ["int8", struct.unpack("<b", r.take(1))[0]]
    if t == 3:
        return ["int16", struct.unpack("<h", r.take(2))[0]]
    if t == 4:
        return ["int32", struct.unpack("<i", r.take(4))[0]]
    if t == 19:
        return ["int64", struct.unpack("<q", r.take(8))[0]]
    if t == 16:
        return ["currency", struct.unpack("<q", r.take(8))[0]]
    if t == 5:
        return ["extended", extended(r.take(10))]
    if t == 15:
        raw = r.take(4)
        f = struct.unpack("<f", raw)[0]
        return ["single", f if plain(f) else raw.hex()]
    if t in (17, 21):
        raw = r.take(8)
        d = struct.unpack("<d", raw)[0]
        return ["date" if t == 17 else "double", d if plain(d) else raw.hex()]
    if t == 6:
        return ["string", latin1(r.short())]
    if t == 7:
        return ["ident", latin1(r.short())]
    if t == 12:
        return ["lstring", latin1(r.take(r.length()))]
    if t == 20:
        b = r.take(r.length())
        try:
            return ["utf8", b.decode("utf-8")]
        except UnicodeDecodeError:
            return ["utf8", {"hex": b.hex()}]
    if t == 18:
        n = r.length()
        return ["wstring", r.take(2 * n).decode("utf-16-le", "surrogatepass")]
    if t == 8:
        return ["bool", False]
    if t == 9:
        return ["bool", True]
    if t == 13:
        return ["nil", None]
    if t == 0:
        return ["null", None]
    if t == 10:
        return ["binary", r.take(r.length()).hex()]
    if t == 11:
        members = []
        while True:
            m = r.short()
            if not m:
                return ["set", members]
            members.append(latin1(m))
    if t == 1:
        r.enter()
        items = []
        while not r.end_of_list():
            items.append(value(r))
        r.leave()
        return ["list", items]
    if t == 14:
        r.enter()
        items = []
        while not r.end_of_list():
            item = {}
            k = r.byte()
            if k in (2, 3, 4):
                item["index"] = value(r, k)
                k = r.byte()
            if k != 1:
                raise Damaged("collection item")
            item["props"] = props(r)
            items.append(item)
        r.leave()
        return ["collection", items]
    raise Damaged("unknown value type %d" % t)


def props(r):
    r.enter()
    out = []
    while not r.end_of_list():
        name = latin1(r.short())
        out.append([name, value(r)])
    r.leave()
    return out


def component(r):
    r.enter()
    c = {}
    first = r.peek()
    flags = None
    pos = None
    if first & 0xF0 == 0xF0:
        r.byte()
        flags = first & 0x0F
        if flags & 2:
            t = r.byte()
            if t not in (2, 3, 4, 19):
                raise Damaged("child position")
            pos = value(r, t)
    c["class"] = latin1(r.short())
    c["name"] = latin1(r.short())
    if flags is not None:
        c["flags"] = flags
        if pos is not None:
            c["pos"] = pos
    c["props"] = props(r)
    children = []
    while not r.end_of_list():
        children.append(component(r))
    c["children"] = children
    r.leave()
    return c


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    raw = "--raw" in argv
    as_props = "--props" in argv
    if len(args) != 1:
        print("usage: compstream_decode.py FILE [--raw] [--props]", file=sys.stderr)
        return 1
    try:
        with open(args[0], "rb") as f:
            data = f.read()
    except OSError as e:
        print("cannot open %s: %s" % (args[0], e), file=sys.stderr)
        return 2
    if not raw:
        d = zlib.decompressobj()
        try:
            data = d.decompress(data)
        except zlib.error:
            print("%s: damaged zlib stream" % args[0], file=sys.stderr)
            return 2
        if not d.eof:
            print("%s: damaged zlib stream" % args[0], file=sys.stderr)
            return 2
    r = Reader(data)
    try:
        if as_props:
            out = {}
            if r.peek() == 1:
                r.byte()
                out["list"] = True
            out["props"] = props(r)
        else:
            if r.take(4) != b"TPF0":
                raise Damaged("no component signature")
            out = component(r)
    except Damaged as e:
        print("offset %d: %s" % (r.pos, e), file=sys.stderr)
        return 3
    out["after"] = data[r.pos:].hex()
    print(json.dumps(out, separators=(",", ":")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
