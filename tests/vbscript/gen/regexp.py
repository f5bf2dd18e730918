"""RegExp: Test, Replace and Execute (Count, FirstIndex, Value, SubMatches)
over patterns the language shares with ECMAScript, with node's RegExp as
the oracle."""

import json
import subprocess

from common import script, vbs_string

CASES = [
    (r"\d+", "a1b22c333", False, True),
    (r"(\w+)@(\w+)\.com", "x joe@site.com, ann@web.com", False, True),
    (r"^a", "abc\nabd", False, True),
    (r"^a", "abc\nabd", True, True),
    (r"b.", "ABCabc", False, False),
    (r"colou?r", "color colour Colour", False, True),
    (r"\s+", "a  b\tc", False, True),
    (r"(a)(b)?", "ab a", False, True),
    (r"[^aeiou]", "queue", False, True),
    (r"x*", "axxb", False, True),
]

NODE = r"""
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = [];
for (const [pat, subject, multiline, global] of cases) {
  for (const ignore of [false, true]) {
    const flags = (global ? 'g' : '') + (ignore ? 'i' : '') + (multiline ? 'm' : '');
    out.push(String(new RegExp(pat, flags.replace('g', '')).test(subject)));
    out.push(subject.replace(new RegExp(pat, flags), '<$&>'));
    const re = new RegExp(pat, 'g' + flags.replace('g', ''));
    const ms = [];
    let m;
    while ((m = re.exec(subject)) !== null) {
      ms.push(m);
      if (m[0] === '') re.lastIndex++;
      if (!global) break;
    }
    out.push(String(ms.length));
    for (const x of ms)
      out.push(x.index + ' "' + x[0] + '" ' + x.slice(1).map(s => s === undefined ? '' : s).join('|'));
  }
}
process.stdout.write(out.join('\n') + '\n');
"""


def generate():
    r = subprocess.run(["node", "-e", NODE], input=json.dumps(CASES).encode(), capture_output=True, check=True)
    lines = ["Dim re, ms, m, i, s", "Set re = New RegExp"]
    for pat, subject, multiline, glob in CASES:
        for ignore in (False, True):
            lines.append("re.Pattern = %s: re.Global = %s: re.IgnoreCase = %s: re.Multiline = %s"
                         % (vbs_string(pat), glob, ignore, multiline))
            subj = vbs_string(subject).replace("\n", '" & vbLf & "').replace("\t", '" & vbTab & "')
            lines.append("s = %s" % subj)
            lines.append("Echo LCase(CStr(re.Test(s)))")
            lines.append('Echo re.Replace(s, "<$&>")')
            lines.append("Set ms = re.Execute(s)")
            lines.append("Echo ms.Count")
            lines.append("For Each m In ms")
            lines.append("  t = \"\"")
            lines.append("  For i = 0 To m.SubMatches.Count - 1")
            lines.append("    If i > 0 Then t = t & \"|\"")
            lines.append("    t = t & m.SubMatches(i)")
            lines.append("  Next")
            lines.append("  Echo m.FirstIndex & \" \"\"\" & m.Value & \"\"\" \" & t")
            lines.append("Next")
    yield ("library/regexp-node.vbs",
           script("RegExp Test, Replace with $&, Execute with FirstIndex, Value and SubMatches, Global, IgnoreCase and Multiline",
                  "node's RegExp", "\n".join(lines) + "\n"))
    yield ("library/regexp-node.out", r.stdout)
