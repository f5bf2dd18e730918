// VBScript working with objects: indexed calls on a native object, a
// Dictionary filled and looked up, a RegExp replacement over a large text
// and TextStream lines written and read back; beside Python doing the same
// (a class with __getitem__, dict, re.sub, file lines) in the same run, each
// side in turn. Python times its own work (its start is not counted). Both
// sides hand back a checksum, and they must agree.
//
//   bench_vbscript_bridge [--repeat N] [--calls N] [--regex-mb N] [--file-mb N]

#include "ScriptBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>

using namespace tessivo;

namespace {

struct Part {
    const char* name;
    QString vbs;
    QString python; // prints "<ms> <checksum>"
};

// Python's own time of its body, and its checksum.
double runPython(const QString& body, QString* result)
{
    const QString code = "import re, time\nt0 = time.perf_counter()\n" + body +
                         "\nprint('%.3f %s' % ((time.perf_counter() - t0) * 1000, r))\n";
    QProcess p;
    p.start("python3", {"-c", code});
    p.waitForFinished(-1);
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(' ');
    if (out.size() != 2) {
        std::fprintf(stderr, "python failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    *result = out[1];
    return out[0].toDouble();
}

std::vector<Part> parts(int calls, int regexMb, int fileMb, const QString& folder)
{
    const QString n = QString::number(calls);
    const QString copies = QString::number(regexMb * 1024 * 1024 / 16);
    const QString lines = QString::number(qint64(fileMb) * 1024 * 1024 / 32);
    const QString file = QDir(folder).filePath("lines.txt");
    return {
        {"indexed calls",
         "Set d = CreateObject(\"Scripting.Dictionary\")\nFor i = 0 To 99: d.Add i, i * 2: Next\n"
         "t = 0\nFor i = 1 To " + n + "\n  t = t + d(i Mod 100)\nNext\nResult t",
         "class C:\n  def __init__(s): s.v = {i: i * 2 for i in range(100)}\n  def __getitem__(s, k): return s.v[k]\n"
         "c = C()\nt = 0\nfor i in range(1, " + n + " + 1):\n  t += c[i % 100]\nr = t"},
        {"dictionary",
         "Set d = CreateObject(\"Scripting.Dictionary\")\nFor i = 1 To " + n + "\n  d.Add \"k\" & i, i\nNext\n"
         "t = 0\nFor i = 1 To " + n + "\n  If d.Exists(\"k\" & i) Then t = t + d(\"k\" & i)\nNext\nResult t",
         "d = {}\nfor i in range(1, " + n + " + 1):\n  d['k' + str(i)] = i\nt = 0\n"
         "for i in range(1, " + n + " + 1):\n  k = 'k' + str(i)\n  if k in d: t += d[k]\nr = t"},
        {"regexp replace",
         "s = Replace(Space(" + copies + "), \" \", \"abc 12345 xyz. \")\nSet re = New RegExp\n"
         "re.Pattern = \"(\\d+) (\\w)\"\nre.Global = True\nResult Len(re.Replace(s, \"<$2:$1>\"))",
         "s = 'abc 12345 xyz. ' * " + copies + "\nr = len(re.sub(r'(\\d+) (\\w)', r'<\\2:\\1>', s))"},
        {"textstream lines",
         "Set fso = CreateObject(\"Scripting.FileSystemObject\")\nSet t = fso.CreateTextFile(\"" + file + "\", True)\n"
         "For i = 1 To " + lines + "\n  t.WriteLine \"line number \" & i & \" of the file\"\nNext\nt.Close\n"
         "Set t = fso.OpenTextFile(\"" + file + "\")\nc = 0\nDo Until t.AtEndOfStream\n  c = c + Len(t.ReadLine)\nLoop\n"
         "t.Close\nResult c",
         "f = open('" + file + "', 'w', encoding='cp1252', newline='\\r\\n')\nfor i in range(1, " + lines + " + 1):\n"
         "  f.write('line number ' + str(i) + ' of the file\\n')\nf.close()\nc = 0\n"
         "with open('" + file + "', encoding='cp1252', newline='') as f:\n  for l in f:\n    c += len(l.rstrip('\\r\\n'))\nr = c"},
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    const int calls = bench::takeIntOption(args, "--calls", 100000);
    const int regexMb = bench::takeIntOption(args, "--regex-mb", 10);
    const int fileMb = bench::takeIntOption(args, "--file-mb", 50);
    QTemporaryDir folder;
    std::printf("| part | VBScript (ours) | Python | ratio |\n|---|---|---|---|\n");
    for (const Part& p : parts(calls, regexMb, fileMb, folder.path())) {
        std::vector<double> ours, py;
        QString vbsResult, pyResult;
        for (int run = 0; run < repeat; ++run) {
            ours.push_back(bench::runScriptOnce("VBScript", p.vbs, &vbsResult));
            py.push_back(runPython(p.python, &pyResult));
        }
        if (vbsResult != pyResult || vbsResult.isEmpty()) {
            std::fprintf(stderr, "%s: results differ: %s / %s\n", p.name, qPrintable(vbsResult), qPrintable(pyResult));
            return 1;
        }
        const double a = bench::median(ours), b = bench::median(py);
        std::printf("| %s | %.1f ms | %.1f ms | %.2f |\n", p.name, a, b, a / b);
    }
    return 0;
}
