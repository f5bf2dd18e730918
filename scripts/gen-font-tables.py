#!/usr/bin/python3
"""Writes pdf/content/textextract/FontTablesData.cpp: the glyph-name table,
the six encodings, WinAnsi-to-Unicode, the widths of the 14 standard fonts
and their aliases.

Sources (Debian packages): python3-fonttools for the Adobe Glyph List,
python3-reportlab for the encodings and the published metrics of the 14
fonts, fonts-urw-base35 for the widths of the Central European letters
those metrics lack (the URW fonts are metric-compatible). The rows the text
extractor relies on are applied on top. Run with the system Python:
    /usr/bin/python3 scripts/gen-font-tables.py > pdf/content/textextract/FontTablesData.cpp
"""
import re
import sys

import fontTools.agl as agl
import reportlab.pdfbase._fontdata as fd

URW = "/usr/share/fonts/type1/urw-base35/"

# ---- Glyph names ---------------------------------------------------------
glyphs = {name: values[0] for name, values in agl.LEGACY_AGL2UV.items() if values[0] <= 0xFFFF}
# Names with more than one possible value keep this one.
glyphs.update({"Delta": 0x2206, "Omega": 0x2126, "mu": 0x00B5, "space": 0x0020, "hyphen": 0x002D,
               "periodcentered": 0x00B7, "macron": 0x00AF, "fraction": 0x2044, "Scedilla": 0x015E,
               "scedilla": 0x015F, "Tcommaaccent": 0x0162})
# Small capitals read as their capitals, but for these.
keep_private = {"Jsmall", "Ksmall", "ampersandsmall", "exclamsmall", "questionsmall", "Brevesmall",
                "Cedillasmall", "Circumflexsmall", "Dotaccentsmall", "Ogoneksmall", "Ringsmall", "Tildesmall"}
for name in list(glyphs):
    if not name.endswith("small") or name in keep_private:
        continue
    base = name[:-5]
    if name in ("exclamdownsmall", "questiondownsmall"):
        glyphs[name] = glyphs[base]
    elif base[:1].isupper() and base in glyphs:
        glyphs[name] = glyphs[base]
# One-character names.
for c in range(0x21, 0x7F):
    if chr(c) not in '"[\\':
        glyphs[chr(c)] = c
glyphs.pop("apple", None)
for name, code in {"A": 0x41, "afii10066": 0x431, "Euro": 0x20AC, "ff": 0xFB00, "minus": 0x2212,
                   "quotedbl": 0x22, "trademark": 0x2122, "zerooldstyle": 0xF730, "asuperior": 0xF6E9,
                   "dotlessj": 0xF6BE, "radicalex": 0xF8E5}.items():
    assert glyphs.get(name) == code, (name, glyphs.get(name))

# ---- Encodings -------------------------------------------------------------
def encoding(name):
    table = [n or "" for n in fd.encodings[name]]
    assert len(table) == 256
    for c in range(32):
        table[c] = ""
    return table

enc = [encoding("MacRomanEncoding"), encoding("MacExpertEncoding"), encoding("WinAnsiEncoding"),
       encoding("StandardEncoding"), encoding("SymbolEncoding"), encoding("ZapfDingbatsEncoding")]
for c in (0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D):
    enc[2][c] = "bullet"
enc[2][0xA0] = "space"
enc[2][0xAD] = "hyphen"
enc[0][0xCA] = "space"
enc[0][0xDB] = "currency"
enc[0][0xF0] = "apple"
# The mathematical signs of the Mac OS Roman character set.
for c, n in ((0xAD, "notequal"), (0xB0, "infinity"), (0xB2, "lessequal"), (0xB3, "greaterequal"),
             (0xB6, "partialdiff"), (0xB7, "summation"), (0xB8, "product"), (0xB9, "pi"), (0xBA, "integral"),
             (0xBD, "Omega"), (0xC3, "radical"), (0xC5, "approxequal"), (0xC6, "Delta"), (0xD7, "lozenge")):
    enc[0][c] = n
enc[4][0xA0] = ""
enc[4][0xF0] = ""
for c in range(0x80, 0xA1):
    enc[5][c] = ""
expected = [223, 165, 224, 149, 188, 188]
got = [sum(1 for n in t if n) for t in enc]
assert got == expected, got
assert enc[0][0x60] == "grave" and enc[2][0x60] == "grave" and enc[3][0x60] == "quoteleft"

# ---- WinAnsi to Unicode -----------------------------------------------------
winansi = [0] * 256
for c in range(256):
    if c < 0x20:
        continue
    try:
        winansi[c] = ord(bytes([c]).decode("cp1252"))
    except UnicodeDecodeError:
        winansi[c] = 0
for c in (0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D):
    winansi[c] = 0x2022
winansi[0xA0] = 0x20
winansi[0xAD] = 0x2D
winansi[0xB5] = 0x3BC

# ---- Standard fonts ------------------------------------------------------------
std_fonts = ["Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Courier",
             "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Times-Roman", "Times-Bold",
             "Times-BoldItalic", "Times-Italic", "Symbol", "ZapfDingbats"]
urw_files = {"Helvetica": "NimbusSans-Regular", "Helvetica-Bold": "NimbusSans-Bold",
             "Helvetica-BoldOblique": "NimbusSans-BoldItalic", "Helvetica-Oblique": "NimbusSans-Italic",
             "Courier": "NimbusMonoPS-Regular", "Courier-Bold": "NimbusMonoPS-Bold",
             "Courier-BoldOblique": "NimbusMonoPS-BoldItalic", "Courier-Oblique": "NimbusMonoPS-Italic",
             "Times-Roman": "NimbusRoman-Regular", "Times-Bold": "NimbusRoman-Bold",
             "Times-BoldItalic": "NimbusRoman-BoldItalic", "Times-Italic": "NimbusRoman-Italic"}
# The Central European letters and symbols of the later editions of the
# metrics (315 glyphs a text font), which the older ones lack.
central = ("Abreve Amacron Aogonek Cacute Ccaron Dcaron Dcroat Ecaron Edotaccent Emacron Eogonek Gbreve "
           "Gcommaaccent Idotaccent Imacron Iogonek Kcommaaccent Lacute Lcaron Lcommaaccent Nacute Ncaron "
           "Ncommaaccent Ohungarumlaut Omacron Racute Rcaron Rcommaaccent Sacute Scedilla Scommaaccent Tcaron "
           "Tcommaaccent Uhungarumlaut Umacron Uogonek Uring Zacute Zdotaccent").split()
central += [n[0].lower() + n[1:] for n in central if n != "Idotaccent"]
central += "Delta commaaccent greaterequal lessequal notequal partialdiff summation radical lozenge".split()
assert len(central) == 86, len(central)


def urw_metrics(font):
    widths = {}
    for line in open(URW + urw_files[font] + ".afm", encoding="latin-1"):
        m = re.match(r"C -?\d+ ; WX (\S+) ; N (\S+) ;", line)
        if m:
            widths[m.group(2)] = int(round(float(m.group(1))))
    return widths


def urw_width(urw, name):
    if name in urw:
        return urw[name]
    code = glyphs.get(name)
    if code is not None and "uni%04X" % code in urw:
        return urw["uni%04X" % code]
    if name == "commaaccent":
        return urw.get("uni0326", urw["comma"])
    # A letter with an accent below advances as the letter does.
    return urw[name[0]]


font_widths = []
for font in std_fonts:
    widths = dict(fd.widthsByFontGlyph[font])
    if font in urw_files:
        urw = urw_metrics(font)
        for name in central:
            widths.setdefault(name, urw_width(urw, name))
    font_widths.append(sorted(widths.items(), key=lambda kv: kv[0].encode("latin-1")))
assert dict(font_widths[0])["A"] == 667 and dict(font_widths[1])["A"] == 722
assert all(w == 600 for f in font_widths[4:8] for _, w in f)
assert dict(font_widths[8])["space"] == 250 and dict(font_widths[13])["a1"] == 974

aliases = {"Arial": 1, "Arial,Bold": 2, "Arial,BoldItalic": 3, "Arial,Italic": 4, "Arial-Bold": 2,
           "Arial-BoldItalic": 3, "Arial-BoldItalicMT": 3, "Arial-BoldMT": 2, "Arial-Italic": 4,
           "Arial-ItalicMT": 4, "ArialMT": 1, "Courier,Bold": 6, "Courier,BoldItalic": 7, "Courier,Italic": 8,
           "CourierNew": 5, "CourierNew,Bold": 6, "CourierNew,BoldItalic": 7, "CourierNew,Italic": 8,
           "CourierNew-Bold": 6, "CourierNew-BoldItalic": 7, "CourierNew-Italic": 8,
           "CourierNewPS-BoldItalicMT": 7, "CourierNewPS-BoldMT": 6, "CourierNewPS-ItalicMT": 8,
           "CourierNewPSMT": 5, "Helvetica,Bold": 2, "Helvetica,BoldItalic": 3, "Helvetica,Italic": 4,
           "Helvetica-Bold": 2, "Helvetica-BoldItalic": 3, "Helvetica-Italic": 4, "Symbol,Bold": 13,
           "Symbol,BoldItalic": 13, "Symbol,Italic": 13, "TimesNewRoman": 9, "TimesNewRoman,Bold": 10,
           "TimesNewRoman,BoldItalic": 11, "TimesNewRoman,Italic": 12, "TimesNewRoman-Bold": 10,
           "TimesNewRoman-BoldItalic": 11, "TimesNewRoman-Italic": 12, "TimesNewRomanPS": 9,
           "TimesNewRomanPS-Bold": 10, "TimesNewRomanPS-BoldItalic": 11, "TimesNewRomanPS-BoldItalicMT": 11,
           "TimesNewRomanPS-BoldMT": 10, "TimesNewRomanPS-Italic": 12, "TimesNewRomanPS-ItalicMT": 12,
           "TimesNewRomanPSMT": 9}
assert len(aliases) == 49


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


out = sys.stdout
out.write("// Generated by scripts/gen-font-tables.py; do not edit.\n\n")
out.write('#include "pdf/content/textextract/FontTables.h"\n\nnamespace tessivo::pdf::textextract::tables {\n\n')
names = sorted(glyphs, key=lambda n: n.encode("latin-1"))
out.write("const TGlyphNameRow kGlyphNames[] = {\n")
for n in names:
    out.write("    {%s, 0x%04X},\n" % (cstr(n), glyphs[n]))
out.write("};\nconst int32_t kGlyphNameCount = %d;\n\n" % len(names))
out.write("const char* const kEncodings[6][256] = {\n")
for table in enc:
    out.write("    {\n")
    for row in range(0, 256, 8):
        out.write("        " + " ".join(cstr(n) + "," for n in table[row:row + 8]) + "\n")
    out.write("    },\n")
out.write("};\n\nconst uint16_t kWinAnsiToUnicode[256] = {\n")
for row in range(0, 256, 8):
    out.write("    " + " ".join("0x%04X," % v for v in winansi[row:row + 8]) + "\n")
out.write("};\n\n")
for i, widths in enumerate(font_widths):
    out.write("static const TBuiltinFontWidth kWidths%d[] = {\n" % (i + 1))
    for name, w in widths:
        out.write("    {%s, %d},\n" % (cstr(name), w))
    out.write("};\n")
out.write("\nconst TStandardFontRow kStandardFonts[14] = {\n")
for i, font in enumerate(std_fonts):
    out.write("    {%s, kWidths%d, %d},\n" % (cstr(font), i + 1, len(font_widths[i])))
out.write("};\n\nconst TStdFontMapEntry kFontAliases[] = {\n")
for name in sorted(aliases, key=lambda n: n.encode("latin-1")):
    out.write("    {%s, %d},\n" % (cstr(name), aliases[name]))
out.write("};\nconst int32_t kFontAliasCount = %d;\n\n} // namespace tessivo::pdf::textextract::tables\n" % len(aliases))
