// The script manager window on four lists of 500 scripts each (2,000
// scripts, about 2 MB of code): the time from creating the window to its
// being shown with the lists loaded, the mean of 200 switches from one
// script to the next (each loads the script into the editor), and a save of
// all four lists; beside `cp` of the same four files followed by `sync`,
// the floor of writing those bytes (no outside program does the window's
// work). Runs offscreen.
//
//   bench_script_manager [--repeat N] [WORK]
//
// Figures are medians of the passes (3 by default).

#include "BenchSupport.h"

#include "scripting/lists/ActiveScripts.h"
#include "scripting/manager/ScriptManagerForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <cstdio>

using namespace tessivo;
using tessivo::scripting::TScriptManagerForm;

namespace {

constexpr int kScriptsPerList = 500;
constexpr int kSwitches = 200;

// About 1 KB of code per script.
QString codeOf(int list, int index)
{
    QString code;
    code += QStringLiteral("// list %1, script %2\n").arg(list).arg(index);
    while (code.size() < 1000)
        code += QStringLiteral("function f%1_%2(a, b) { return a * %2 + b - %1; }\n").arg(list).arg(code.size());
    return code;
}

bool makeLists(const QString& dir, QStringList& files)
{
    files = {dir + "/MyScripts.dat", dir + "/MyScriptsLibs.dat", dir + "/MyScriptsSamples.dat",
             dir + "/MyScriptsLibsSamples.dat"};
    for (int l = 0; l < 4; ++l) {
        TActiveScriptsList list;
        for (int i = 0; i < kScriptsPerList; ++i)
            list.AddScript(QStringLiteral("Script %1-%2").arg(l).arg(i), QStringLiteral("JScript"), codeOf(l, i));
        if (!list.SaveToFile(files[l]))
            return false;
    }
    return true;
}

struct Pass {
    double showMs = 0, switchMs = 0, saveMs = 0, floorMs = 0;
};

bool onePass(const QString& work, int pass, Pass& out)
{
    const QString dir = work + QStringLiteral("/pass%1").arg(pass);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + "/copy");
    QStringList files;
    if (!makeLists(dir, files))
        return false;
    QElapsedTimer timer;
    timer.start();
    auto* form = new TScriptManagerForm(nullptr);
    form->SetScriptLists(files[0], files[1], files[2], files[3], nullptr, QString());
    form->show();
    QCoreApplication::processEvents();
    out.showMs = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    for (int i = 1; i <= kSwitches; ++i) {
        form->ScriptsListBox->setCurrentRow(i % form->ScriptsListBox->count());
        QCoreApplication::processEvents();
    }
    out.switchMs = double(timer.nsecsElapsed()) / 1e6 / kSwitches;

    for (TActiveScriptsList* list : {form->UserScripts.get(), form->UserLibraries.get(), form->SampleScripts.get(),
                                     form->SampleLibraries.get()})
        list->MarkModified();
    timer.restart();
    const bool saved = form->SaveChanges();
    out.saveMs = double(timer.nsecsElapsed()) / 1e6;
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    delete form;
    if (!saved)
        return false;

    QStringList cp{QStringLiteral("cp")};
    cp << files << dir + "/copy/";
    timer.restart();
    const bench::TimedRun copied = bench::runTimed(cp, 60000);
    const bench::TimedRun synced = bench::runTimed({QStringLiteral("sync")}, 60000);
    out.floorMs = double(timer.nsecsElapsed()) / 1e6;
    return copied.ok && synced.ok;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    QTemporaryDir temp;
    const QString work = args.isEmpty() ? temp.path() : args.first();
    std::vector<double> show, sw, save, floor;
    for (int p = 0; p < repeat; ++p) {
        Pass pass;
        if (!onePass(work, p, pass)) {
            std::fprintf(stderr, "pass %d failed\n", p);
            return 1;
        }
        show.push_back(pass.showMs);
        sw.push_back(pass.switchMs);
        save.push_back(pass.saveMs);
        floor.push_back(pass.floorMs);
    }
    std::printf("scripts: %d in 4 lists\n", 4 * kScriptsPerList);
    std::printf("shown with the lists loaded: %.1f ms (target 300 ms)\n", bench::median(show));
    std::printf("one switch (mean of %d):     %.2f ms (target 16 ms)\n", kSwitches, bench::median(sw));
    std::printf("save of the four lists:      %.1f ms\n", bench::median(save));
    std::printf("cp + sync of the same bytes: %.1f ms (save / floor: %.2f, target 3)\n", bench::median(floor),
                bench::median(save) / std::max(0.001, bench::median(floor)));
    return 0;
}
