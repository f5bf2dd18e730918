"""Text files of the FileSystemObject: what CreateTextFile writes in
ASCII (Windows-1252, read back byte by byte) and in Unicode (UTF-16LE
after a byte-order mark: its size and code units), with iconv as the
oracle of the bytes."""

import subprocess

from common import script

TEXTS = ["plain", "caf\u00e9 \u20ac", "\u00c4\u00d6\u00dc\u00df", "tab\there"]


def iconv(text, to):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", to], input=text.encode("utf-8"), capture_output=True,
                          check=True).stdout


def literal(s):
    parts = []
    for ch in s:
        parts.append("ChrW(%d)" % ord(ch))
    return " & ".join(parts)


def generate():
    lines = ["Dim fso, f, s, i, t", 'Set fso = CreateObject("Scripting.FileSystemObject")',
             'p = fso.BuildPath(fso.GetSpecialFolder(2), "gen-text.txt")']
    out = []
    for text in TEXTS:
        for unicode, name in ((False, "CP1252"), (True, "UTF-16LE")):
            lines.append("Set f = fso.CreateTextFile(p, True, %s)" % unicode)
            lines.append("f.Write %s" % literal(text))
            lines.append("f.Close")
            lines.append("Set f = fso.OpenTextFile(p, 1, False, %d)" % (-1 if unicode else 0))
            lines.append("s = f.ReadAll: f.Close")
            if unicode:
                lines.append("t = fso.GetFile(p).Size & \" \"")
                lines.append("For i = 1 To Len(s): t = t & Right(\"000\" & Hex(AscW(Mid(s, i, 1))), 4) & \" \": Next")
            else:
                # Read back as ASCII: each byte one character of Windows-1252.
                lines.append('t = ""')
                lines.append("For i = 1 To Len(s): t = t & Right(\"0\" & Hex(Asc(Mid(s, i, 1))), 2) & \" \": Next")
            lines.append("Echo Trim(t)")
            data = (b"\xff\xfe" if unicode else b"") + iconv(text, name)
            if unicode:
                # A Unicode file reads back as its text (the byte-order mark
                # decides; see deviations.json): its size and code units.
                units = [data[i] | data[i + 1] << 8 for i in range(2, len(data), 2)]
                out.append("%d %s" % (len(data), " ".join("%04X" % u for u in units)))
            else:
                out.append(" ".join("%02X" % b for b in data))
    yield ("library/textfile-iconv.vbs",
           script("CreateTextFile writes Windows-1252 or UTF-16LE with a byte-order mark; OpenTextFile format 0 reads bytes as Windows-1252, -1 reads UTF-16LE",
                  "iconv", "\n".join(lines) + "\n"))
    yield ("library/textfile-iconv.out", ("\n".join(out) + "\n").encode())
