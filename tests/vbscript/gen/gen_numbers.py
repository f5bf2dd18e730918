"""Double arithmetic and its text: + - * / ^ over Doubles, CStr of the
result as printf's %.15G gives it (the language writes a Double with
fifteen significant digits)."""

from common import script, g15

OPERANDS = [0.1, 0.2, 1.5, -2.25, 3, 7, 1e-7, 123456789.125, 1e15, 1e16, -0.5, 2.5e-5, 99999999999999.9,
            1 / 3.0, 22 / 7.0]
OPS = ["+", "-", "*", "/", "^"]


def compute(op, a, b):
    if op == "+":
        return a + b
    if op == "-":
        return a - b
    if op == "*":
        return a * b
    if op == "/":
        return a / b
    return a ** b


def literal(x):
    return "CDbl(%r)" % x if "e" not in repr(x) else "CDbl(%s)" % repr(x).replace("e", "E")


def generate():
    for op in OPS:
        lines = []
        out = []
        for a in OPERANDS:
            for b in OPERANDS:
                if op == "^" and (a < 0 or abs(b) > 20 or abs(a) > 1e10):
                    continue
                v = compute(op, a, b)
                if v != v or abs(v) == float("inf") or (v != 0 and abs(v) < 1e-300):
                    continue
                lines.append("Echo CStr(%s %s %s)" % (literal(a), op, literal(b)))
                out.append(g15(v))
        name = {"+": "add", "-": "subtract", "*": "multiply", "/": "divide", "^": "power"}[op]
        yield ("values/double-%s.vbs" % name,
               script("Double %s and CStr of a Double with fifteen significant digits" % op,
                      "printf %.15G", "\n".join(lines) + "\n"))
        yield ("values/double-%s.out" % name, ("\n".join(out) + "\n").encode())
    # Texts back to numbers: CDbl of the text %.15G gave.
    lines, out = [], []
    for a in OPERANDS:
        lines.append('Echo CStr(CDbl("%s") * 1)' % g15(a))
        out.append(g15(float(g15(a))))
    yield ("values/double-text-roundtrip.vbs",
           script("CDbl reads a number's text in the locale; CStr writes fifteen significant digits",
                  "printf %.15G", "\n".join(lines) + "\n"))
    yield ("values/double-text-roundtrip.out", ("\n".join(out) + "\n").encode())
