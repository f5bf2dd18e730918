// The VBScript parser over a generated program of about 5 MB (procedures,
// classes with properties, loops, Select Case, long expressions), beside
// Duktape compiling the same program written in JavaScript (duk_pcompile),
// in the same run and the same process, each side in turn.
//
//   bench_vbscript_parse [--repeat N] [--mb M]

#include "BenchSupport.h"
#include "scripting/vbscript/VbsParser.h"

#include "duktape.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <vector>

using namespace tessivo;

namespace {

// One unit of the program in both languages.
void unit(int i, QString& vbs, QByteArray& js)
{
    // The number keeps the names of each unit apart: unit 7 declares Compute7 and Shape7 in both
    // languages.
    const QString n = QString::number(i);
    // One arg() call is enough, as it replaces every %1: the function's name, the assignment that
    // returns its value, and the class name.
    vbs += QStringLiteral(
               "Function Compute%1(a, b, c)\n"
               "  Dim i, total, s\n"
               "  total = 0\n"
               "  For i = 1 To a Step 2\n"
               "    If (i Mod 3 = 0 And b > 2) Or Not c Then\n"
               "      total = total + i * (b - 1) / 2 ^ 2 - (a \\ 3) + Len(\"abc\" & i)\n"
               "    ElseIf i > 10 Then\n"
               "      total = total - 1\n"
               "    Else\n"
               "      s = s & \"x\"\n"
               "    End If\n"
               "  Next\n"
               "  Select Case total\n"
               "    Case 1, 2, 3\n"
               "      total = total * 2\n"
               "    Case Else\n"
               "      Do While total > 100\n"
               "        total = total - 7\n"
               "      Loop\n"
               "  End Select\n"
               "  Compute%1 = total + a * b * c + (a + b) * (c - a) / (b + 1) - a * a + b * b - c * c\n"
               "End Function\n"
               "Class Shape%1\n"
               "  Private mWidth, mHeight\n"
               "  Public Property Get Area\n"
               "    Area = mWidth * mHeight\n"
               "  End Property\n"
               "  Public Property Let Width(v)\n"
               "    mWidth = v\n"
               "  End Property\n"
               "  Public Function Scale(f)\n"
               "    Set Scale = Me\n"
               "    mWidth = mWidth * f: mHeight = mHeight * f\n"
               "  End Function\n"
               "End Class\n")
               .arg(n);
    js += QStringLiteral(
              "function Compute%1(a, b, c) {\n"
              "  var i, total, s;\n"
              "  total = 0;\n"
              "  for (i = 1; i <= a; i += 2) {\n"
              "    if ((i % 3 == 0 && b > 2) || !c) {\n"
              "      total = total + i * (b - 1) / Math.pow(2, 2) - Math.floor(a / 3) + String(\"abc\" + i).length;\n"
              "    } else if (i > 10) {\n"
              "      total = total - 1;\n"
              "    } else {\n"
              "      s = s + \"x\";\n"
              "    }\n"
              "  }\n"
              "  switch (total) {\n"
              "    case 1: case 2: case 3:\n"
              "      total = total * 2; break;\n"
              "    default:\n"
              "      while (total > 100) {\n"
              "        total = total - 7;\n"
              "      }\n"
              "  }\n"
              "  return total + a * b * c + (a + b) * (c - a) / (b + 1) - a * a + b * b - c * c;\n"
              "}\n"
              "function Shape%1() {\n"
              "  var mWidth, mHeight;\n"
              "  this.area = function () { return mWidth * mHeight; };\n"
              "  this.setWidth = function (v) { mWidth = v; };\n"
              "  this.scale = function (f) {\n"
              "    mWidth = mWidth * f; mHeight = mHeight * f;\n"
              "    return this;\n"
              "  };\n"
              "}\n")
              .arg(n)
              .toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 5);
    const int mb = bench::takeIntOption(args, "--mb", 5);
    QString vbs;
    QByteArray js;
    // Only the VBScript text decides when to stop; the JavaScript gets the same number of units,
    // whatever its size. Units are added whole, so the text ends slightly past the limit,
    // 5,242,880 characters for 5 MB. The cast comes first so that the product is not computed in
    // int, which would overflow from 2,048 MB on.
    for (int i = 0; vbs.size() < qsizetype(mb) * 1024 * 1024; ++i)
        unit(i, vbs, js);
    std::vector<double> ours, duk;
    long nodes = 0;
    // Both texts are built before this loop, so generating them is in neither side's time.
    for (int run = 0; run < repeat; ++run) {
        QElapsedTimer t;
        t.start();
        scripting::vbs::VbsSyntaxError error;
        // The tree stays alive until the end of the iteration, so releasing it falls outside both
        // measurements.
        const auto tree = scripting::vbs::VbsParse(vbs, {}, error);
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!tree) {
            // Line and column are raised by one for printing, so a stored 0:0 reads as 1:1.
            std::fprintf(stderr, "parse failed: %d at %d:%d %s\n", error.number, error.line + 1, error.column + 1,
                         qPrintable(error.description));
            return 1;
        }
        nodes = long(tree->children.size());
        // Every run gets a fresh heap, so nothing compiled earlier carries over. It is created
        // before the timer restarts and is not counted.
        duk_context* ctx = duk_create_heap_default();
        t.restart();
        // Duktape takes the file name from the top of the stack, so it has to be pushed before the
        // compile call.
        duk_push_string(ctx, "bench.js");
        // This only compiles: the resulting function is left on the stack and not called. Being
        // the protected form, it reports a syntax error through a non-zero return and leaves the
        // error on the stack in place of the function, which is where the message below is read
        // from.
        const int failed = duk_pcompile_lstring_filename(ctx, 0, js.constData(), size_t(js.size()));
        duk.push_back(double(t.nsecsElapsed()) / 1e6);
        if (failed) {
            std::fprintf(stderr, "duktape: %s\n", duk_safe_to_string(ctx, -1));
            return 1;
        }
        // Frees the compiled function along with everything else in the heap, after the time has
        // been taken.
        duk_destroy_heap(ctx);
    }
    // The VBScript size counts UTF-16 characters and the JavaScript size counts UTF-8 bytes. The
    // generated text is plain ASCII, so the two figures compare directly, though the QString takes
    // two bytes per character in memory.
    std::printf("VBScript %.1f MB (%ld top-level procedures and classes), JavaScript %.1f MB\n",
                double(vbs.size()) / 1048576, nodes, double(js.size()) / 1048576);
    std::printf("| | time (median of %d) |\n|---|---|\n", repeat);
    std::printf("| tessivo VBScript parse (tokens and tree) | %.0f ms |\n", bench::median(ours));
    std::printf("| Duktape duk_pcompile of the JavaScript | %.0f ms |\n", bench::median(duk));
    // Covers the whole process, meaning both source texts, the syntax tree and the Duktape heap,
    // so it can't be credited to either parser alone.
    std::printf("process peak %.1f MiB\n", double(bench::selfPeakKiB()) / 1024);
    return 0;
}
