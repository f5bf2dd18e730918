#!/usr/bin/python3
"""Writes tests/textextract/FixtureFonts.h: the tiny font programs the text
extraction tests embed, as hexadecimal text.

  kHelloTrueType   TrueType; glyphs .notdef .null nonmarkingreturn, then one
                   per character U+0020..U+007E, so that glyph id = code - 29;
                   a (3,1) cmap and 'post' names.
  kNamesTrueType   TrueType without a cmap; 'post' names H e l o uni00E9
                   u20AC w r d space at glyph ids 3..12.
  kNamesCff        A bare name-keyed CFF program of the same names at glyph
                   ids 1..10 (standard encoding).
  kCustomCff       A bare CFF program with a built-in (custom) encoding: codes
                   1..8 name H e l o w r d space.
  kJapanCff        A bare CID-keyed CFF program, Adobe-Japan1: glyph ids 1..3
                   carry CIDs 3284, 3722 and 1952 (the collection's 日, 本
                   and 語); empty glyphs.

Source (Debian package): python3-fonttools. Run with the system Python:
    /usr/bin/python3 scripts/gen-text-fixture-fonts.py > tests/textextract/FixtureFonts.h
"""
import io
import struct

from fontTools.agl import UV2AGL
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen


def box_glyph():
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 500))
    pen.lineTo((400, 500))
    pen.lineTo((400, 0))
    pen.closePath()
    return pen.glyph()


def box_charstring():
    pen = T2CharStringPen(500, None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 500))
    pen.lineTo((400, 500))
    pen.lineTo((400, 0))
    pen.closePath()
    return pen.getCharString()


def truetype(names, cmap):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf({g: box_glyph() for g in names})
    fb.setupHorizontalMetrics({g: (500, 0) for g in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Fix", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=True)
    if not cmap:
        del fb.font["cmap"]
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def bare_cff(names):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    fb.setupCFF("Fix", {"FullName": "Fix"}, {g: box_charstring() for g in names}, {})
    out = io.BytesIO()
    fb.font["CFF "].cff.compile(out, fb.font)
    return out.getvalue()


def custom_cff(names):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    fb.setupCFF("Fix", {"FullName": "Fix"}, {g: box_charstring() for g in names}, {})
    cff = fb.font["CFF "].cff
    encoding = [".notdef"] * 256
    for code, name in enumerate(names[1:], start=1):
        encoding[code] = name
    cff.topDictIndex[0].Encoding = encoding
    out = io.BytesIO()
    cff.compile(out, fb.font)
    return out.getvalue()


def index(items):
    if not items:
        return struct.pack(">H", 0)
    offsets, at = [1], 1
    for item in items:
        at += len(item)
        offsets.append(at)
    return struct.pack(">HB", len(items), 4) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(items)


def int5(v):
    return b"\x1d" + struct.pack(">i", v)


def cid_cff(cids):
    # Offsets are written in five bytes, so the layout is known before them.
    glyphs = [b"\x8b\x0e"] * (len(cids) + 1)  # 0 width, endchar
    header = bytes([1, 0, 4, 4])
    names = index([b"Fix"])
    strings = index([b"Adobe", b"Japan1"])
    gsubrs = index([])
    private = b""
    def top(charset, fdselect, charstrings, fdarray):
        return (int5(391) + int5(392) + int5(6) + b"\x0c\x1e"  # ROS
                + int5(len(cids) + 2000) + b"\x0c\x22"  # CIDCount
                + int5(charset) + b"\x0f" + int5(fdselect) + b"\x0c\x25"
                + int5(charstrings) + b"\x11" + int5(fdarray) + b"\x0c\x24")
    size_top = len(index([top(0, 0, 0, 0)]))
    charset_at = len(header) + len(names) + size_top + len(strings) + len(gsubrs)
    charset = b"\x00" + b"".join(struct.pack(">H", c) for c in cids)
    fdselect_at = charset_at + len(charset)
    fdselect = b"\x00" + b"\x00" * (len(cids) + 1)
    charstrings_at = fdselect_at + len(fdselect)
    charstrings = index(glyphs)
    fdarray_at = charstrings_at + len(charstrings)
    private_at = fdarray_at + len(index([int5(0) + int5(0) + b"\x12"]))
    fdarray = index([int5(len(private)) + int5(private_at) + b"\x12"])
    return (header + names + index([top(charset_at, fdselect_at, charstrings_at, fdarray_at)]) + strings + gsubrs
            + charset + fdselect + charstrings + fdarray + private)


def emit(name, data):
    text = data.hex()
    print("inline const QByteArray %s = QByteArray::fromHex(" % name)
    for i in range(0, len(text), 100):
        print('    "%s"' % text[i:i + 100])
    print("    );\n")


ascii_names = [".notdef", ".null", "nonmarkingreturn"] + [UV2AGL.get(c, "uni%04X" % c) for c in range(0x20, 0x7F)]
hello = truetype(ascii_names, {c: ascii_names[c - 29] for c in range(0x20, 0x7F)})
word_names = ["H", "e", "l", "o", "uni00E9", "u20AC", "w", "r", "d", "space"]
names_tt = truetype([".notdef", ".null", "nonmarkingreturn"] + word_names, {})
names_cff = bare_cff([".notdef"] + word_names)
japan = cid_cff([3284, 3722, 1952])
custom = custom_cff([".notdef", "H", "e", "l", "o", "w", "r", "d", "space"])

print("#pragma once")
print("// Generated by scripts/gen-text-fixture-fonts.py; do not edit. The font")
print("// programs the text extraction tests embed (see the script for each).\n")
print("#include <QByteArray>\n")
print("namespace tessivo::test::fonts {\n")
emit("kHelloTrueType", hello)
emit("kNamesTrueType", names_tt)
emit("kNamesCff", names_cff)
emit("kCustomCff", custom)
emit("kJapanCff", japan)
print("} // namespace tessivo::test::fonts")
