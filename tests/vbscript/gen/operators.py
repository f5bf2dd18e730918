"""Every binary operator over every ordered pair of operand types, from
the language reference's tables of result types (+, -, *, /, \\, Mod, ^, &,
the comparisons and the logical operators): the result's TypeName or the
error number."""

from common import script

# One operand of each type: its VBScript expression, value and kind.
KINDS = [
    ("Empty", "Empty", 0),
    ("Null", "Null", 0),
    ("Boolean", "True", -1),
    ("Byte", "CByte(3)", 3),
    ("Integer", "CInt(2)", 2),
    ("Long", "CLng(5)", 5),
    ("Single", "CSng(1.5)", 1.5),
    ("Double", "CDbl(2.5)", 2.5),
    ("Currency", "CCur(1.25)", 1.25),
    ("Date", "CDate(2)", 2),
    ("NumText", '"2"', 2),
    ("Text", '"x"', 0),
]
NUMERIC = ["Byte", "Integer", "Long", "Single", "Double", "Currency"]
OPS = [("add", "+"), ("subtract", "-"), ("multiply", "*"), ("divide", "/"), ("intdivide", "\\"),
       ("mod", "Mod"), ("power", "^"), ("concat", "&"), ("equal", "="), ("notequal", "<>"),
       ("less", "<"), ("greater", ">"), ("lessequal", "<="), ("greaterequal", ">="), ("and", "And"),
       ("or", "Or"), ("xor", "Xor"), ("eqv", "Eqv"), ("imp", "Imp")]


def precision(k):
    return {"Empty": -1, "Byte": 0, "Boolean": 1, "Integer": 1, "Long": 2, "Single": 3,
            "Currency": 5}.get(k, 4)


def numeric_type(a, b):
    pa, pb = precision(a), precision(b)
    if pa < 0 and pb < 0:
        return "Integer"
    if min(pa, pb) == 2 and max(pa, pb) == 3:
        return "Double"
    return NUMERIC[max(pa, pb)]


def whole_rank(k):
    return 0 if k == "Byte" else 1 if k in ("Empty", "Boolean", "Integer") else 2


def logic_kind(k):
    return {"Boolean": 0, "Byte": 1, "Empty": 2, "Integer": 2}.get(k, 3)


LOGIC_NAMES = ["Boolean", "Byte", "Integer", "Long"]


def expected(op, a, va, b, vb):
    null = a == "Null" or b == "Null"
    text = a == "Text" or b == "Text"
    if op == "&":
        return "Null" if a == "Null" and b == "Null" else "String"
    if op in ("=", "<>", "<", ">", "<=", ">="):
        return "Null" if null else "Boolean"
    if op in ("And", "Or", "Xor", "Eqv", "Imp"):
        if text:
            return "error 13"
        if null:
            if a == "Null" and b == "Null":
                return "Null"
            known, kv = (b, vb) if a == "Null" else (a, va)
            zero = kv == 0
            ones = known == "Boolean"
            name = LOGIC_NAMES[logic_kind(known)]
            if op == "And" and zero:
                return name
            if op == "Or" and ones:
                return name
            if op == "Imp" and ((b == "Null" and zero) or (a == "Null" and ones)):
                return name
            return "Null"
        ka, kb = logic_kind(a), logic_kind(b)
        if ka == 0 and kb == 0:
            return "Boolean"
        return LOGIC_NAMES[max(ka if ka else 2, kb if kb else 2)]
    if null:
        return "Null"
    texts = a in ("Text", "NumText", "Empty") and b in ("Text", "NumText", "Empty")
    if op == "+" and texts and (a != "Empty" or b != "Empty"):
        return "String"
    if text:
        return "error 13"
    if op in ("+", "-"):
        if a == "Date" and b == "Date":
            return "Date" if op == "+" else "Double"
        if a == "Date" or b == "Date":
            return "Date"
        if op == "-" and a == "Empty" and b == "Byte":
            return "Integer"
        return numeric_type(a, b)
    if op == "*":
        return numeric_type(a, b)
    if op == "/":
        if vb == 0:
            return "error 6" if va == 0 else "error 11"
        return "Double"
    if op in ("\\", "Mod"):
        if vb == 0:
            return "error 11"
        return NUMERIC[max(whole_rank(a), whole_rank(b))]
    if va < 0 and vb != int(vb):
        return "error 5"
    if va == 0 and vb < 0:
        return "error 5"
    return "Double"


def generate():
    for name, op in OPS:
        lines = ["On Error Resume Next", "Dim r"]
        out = []
        for a, ea, va in KINDS:
            for b, eb, vb in KINDS:
                lines.append("Err.Clear: r = Empty: r = %s %s %s" % (ea, op, eb))
                lines.append('If Err.Number <> 0 Then Echo "%s %s: error " & Err.Number Else Echo "%s %s: " & TypeName(r)'
                             % (a, b, a, b))
                out.append("%s %s: %s" % (a, b, expected(op, a, va, b, vb)))
        body = "\n".join(lines) + "\n"
        yield ("values/operator-%s.vbs" % name,
               script("the result type of %s over every ordered pair of operand types" % op,
                      "the language reference's tables of result types", body))
        yield ("values/operator-%s.out" % name, ("\n".join(out) + "\n").encode())
