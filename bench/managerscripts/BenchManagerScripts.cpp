// bench_managerscripts [--repeat N] WORK
//   The manager's context-menu panel on 500 scripts, 500 samples and 200
//   user tools (offscreen, under the window driver): the time a run that
//   opens the panel, reorders one script and applies adds to a run on empty
//   lists, beside `tessivo-probe scriptlist resave` of the same three lists.
//   Then the credits' pace: the offset they move in two seconds on the about
//   page against 30 ticks a second.

#include "BenchSupport.h"

#include "scripting/lists/ActiveScripts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace tessivo;
using namespace tessivo::bench;

namespace {

// Removes the target first because QFile::copy does not replace an existing file, then makes the
// copy executable (rwxr-xr-x in Qt's hexadecimal flags).
bool place(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFileDevice::Permissions(0x7755));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Builds one list file with fixed content, so each run loads the same data. Names are padded to
// four digits, as in "Script 0007". With tools set, the entries are Rotate actions with a
// parameter in place of a small JScript text.
bool writeList(const QString& file, const QString& prefix, int count, bool tools)
{
    TActiveScriptsList list(QString::fromLatin1(ScriptsAllFolders));
    for (int i = 0; i < count; ++i) {
        TActiveScript* s = list.GetScript(list.AddScript(QStringLiteral("%1 %2").arg(prefix).arg(i, 4, 10, QLatin1Char('0')),
                                                          tools ? QStringLiteral("Rotate") : QStringLiteral("JScript"),
                                                          tools ? QStringLiteral("Angle=90")
                                                                : QStringLiteral("// script %1\nvar x = %1;\n").arg(i)));
        // Entries vary by index so that the panel meets mixed rows: of 500, 167 are flagged for
        // the tools menu, half have a second extension and 100 carry an icon.
        s->ShowInToolsMenu = i % 3 == 0;
        s->AvailableToFileExtenssions = i % 2 ? QStringLiteral(".pdf") : QStringLiteral(".pdf.txt");
        if (i % 5 == 0) {
            QImage icon(16, 16, QImage::Format_ARGB32);
            // fromHsv takes hues from 0 to 359, hence the remainder: entry 365 gets hue 5.
            icon.fill(QColor::fromHsv(i % 360, 200, 200));
            s->SetIcon(icon);
        }
    }
    return list.SaveToFile(file);
}

// Keeps the events in the order they were written, which the credits measurement relies on. Blank
// lines, such as the one after the last newline, are skipped; an unreadable line becomes an empty
// object that matches no event name.
std::vector<QJsonObject> reportLines(const QString& report)
{
    QFile f(report);
    std::vector<QJsonObject> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = takeRepeat(args, 5);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_managerscripts [--repeat N] WORK\n");
        return 2;
    }
    const QString work = QFileInfo(args[0]).absoluteFilePath();
    const QString folder = work + "/program";
    const QString config = work + "/config";
    // Ends in a slash because the list names are appended to it directly.
    const QString data = config + "/appdata/PDF-Tessivo/";
    QDir(config).removeRecursively();
    QDir().mkpath(folder);
    QDir().mkpath(data);
    const QString program = folder + "/PDF-Tessivo";
    if (!place(TESSIVO_PROGRAM_PATH, program) || !place(TESSIVO_DESKTOP_PATH, folder + "/PDF-Tessivo-desktop")
        || !place(TESSIVO_LIBRARY_PATH, folder + "/libPDFTessivo.so")) {
        std::fprintf(stderr, "the program cannot be copied into %s\n", qPrintable(folder));
        return 1;
    }
    const QString report = work + "/report.jsonl";
    const QString drive = work + "/drive.json";
    // Must come before the probe calls below, so that their settings land in the same root the
    // manager reads.
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(config));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    qputenv("TESSIVO_UI_DRIVE", QFile::encodeName(drive));
    // A language in force: nothing but the lists is left to apply.
    runTimed({TESSIVO_PROBE_PATH, "settings-set", "HKCU\\Software\\PDFTessivo\\Translator", "LangFile", "sz",
              "embedded [English]"});
    runTimed({TESSIVO_PROBE_PATH, "settings-set", "HKCU\\Software\\PDFTessivo\\Translator", "V", "dword", "1"});
    runTimed({TESSIVO_PROBE_PATH, "settings-set", "HKCU\\Software\\PDFTessivo\\Options", "SelectedHandler", "dword",
              "2"});

    // The order matters: the indexes 0, 1 and 2 are used below to write 500 scripts, 500 samples
    // and 200 tools.
    const QStringList files{"MyScripts.dat", "MyScriptsSamples.dat", "MyTools.dat"};
    const QJsonArray plain{};
    const QJsonArray change{
        QJsonObject{{"move", QJsonObject{{"list", "ScriptsListBox"}, {"from", 0}, {"to", 2}}}},
        QJsonObject{{"click", "ApplyBtn"}}};
    std::vector<double> panelMs, resaveMs, ratios;
    bool ok = true;
    for (int run = 0; run < repeat + 1; ++run) {
        // With the files gone, the first manager run of the round finds empty lists. Writing them
        // anew afterwards also undoes the previous round's move, so each full run starts from the
        // same order.
        for (const QString& f : files)
            QFile::remove(data + f);
        writeFile(drive, QJsonDocument(plain).toJson());
        writeFile(report, "");
        const TimedRun empty = runTimed({program, "-Manager"}, 60000);
        ok = ok && writeList(data + files[0], "Script", 500, false) && writeList(data + files[1], "Sample", 500, false)
             && writeList(data + files[2], "Tool", 200, true);
        writeFile(drive, QJsonDocument(change).toJson());
        writeFile(report, "");
        const TimedRun full = runTimed({program, "-Manager"}, 60000);
        // Sums three separate probe processes, one for each list, so their start-up is counted
        // three times. They read the lists as the manager's Apply left them, and write to a
        // scratch file that each one replaces.
        double resave = 0;
        for (const QString& f : files) {
            const TimedRun r = runTimed({TESSIVO_PROBE_PATH, "scriptlist", "resave", data + f, work + "/resaved.dat"});
            ok = ok && r.ok;
            resave += r.wallMs;
        }
        ok = ok && empty.ok && full.ok;
        // Only the times of this round are dropped; a failure in it still makes the exit code 1.
        if (run == 0) // the first run fills the caches
            continue;
        // Start, drawing and closing occur in both runs and cancel out, leaving what the filled
        // lists, the move and the Apply add.
        panelMs.push_back(full.wallMs - empty.wallMs);
        resaveMs.push_back(resave);
        ratios.push_back(resave > 0 ? (full.wallMs - empty.wallMs) / resave : 0);
    }
    // The credits: two dumps two seconds apart on the about page.
    writeFile(drive, QJsonDocument(QJsonArray{QJsonObject{{"wait", "nothing"}, {"count", 1}, {"ms", 500}},
                                              QJsonObject{{"dump", true}},
                                              QJsonObject{{"wait", "nothing"}, {"count", 1}, {"ms", 2000}},
                                              QJsonObject{{"dump", true}}})
                         .toJson());
    // Leaves only this run's events in the report, so that the two dumps asked for are the only
    // ones found.
    writeFile(report, "");
    // The run stands left of the && so that it takes place even when an earlier step has failed.
    ok = runTimed({program, "-Manager", "TabIdx", "2"}, 60000).ok && ok;
    std::vector<int> offsets;
    for (const QJsonObject& e : reportLines(report))
        if (e["event"].toString() == "state" && e["window"].toString() == "OptionsManagerForm")
            offsets.push_back(e["credits"].toObject()["offset"].toInt());
    // Needs exactly two dumps, otherwise the pace is printed as 0. The dumps are about two seconds
    // apart, so offsets of 100 and 160 give 30 pixels a second.
    const double pace = offsets.size() == 2 ? (offsets[1] - offsets[0]) / 2.0 : 0;

    std::printf("| | median of %d | ratio to the probe |\n|---|---|---|\n", repeat);
    std::printf("| panel on 500 + 500 scripts and 200 tools, one move, Apply | %.0f ms | %.2f |\n", median(panelMs),
                median(ratios));
    std::printf("| tessivo-probe scriptlist resave of the three lists | %.0f ms | |\n", median(resaveMs));
    std::printf("| credits: pixels moved a second (30 ticks) | %.1f | |\n", pace);
    if (!ok)
        std::fprintf(stderr, "a run did not end with exit code 0\n");
    // The table is printed even after a failed run; the exit code tells whether its figures count.
    return ok ? 0 : 1;
}
