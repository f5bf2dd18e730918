// The 64-bit library's "InfoEdit" page and its columns in this process:
//  - Apply of Author "X" to COUNT copies of the clean corpus files (cycled)
//    through the handler's page (Initialize, AddPages, the page's content,
//    its check box and list, Apply), beside
//    `exiftool -overwrite_original -Author=X` on other copies of the same
//    files, one process for all of them; copying is not timed;
//  - every column of every file through the column handler, beside
//    `exiftool -PDF:all` of the same files (one process), per file.
//
//   bench_shellpage64 [--repeat N] [--count N] WORK [FOLDER|FILE...]

#include "BenchSupport.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellPages.h"
#include "shell/pages/InfoEditPropertySheet.h"
#include "shellext64/ClassTable.h"
#include "shellext64/ColumnHandler64.h"
#include "shellext64/PropertySheetHandler64.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QVBoxLayout>

#include <cstdio>

using namespace tessivo;
using namespace tessivo::platform;

namespace {

BOOL collectPage(HPROPSHEETPAGE page, LPARAM param)
{
    reinterpret_cast<QList<HPROPSHEETPAGE>*>(param)->append(page);
    return TRUE;
}

// Author "X" into every file through the handler's page; false when the
// page refused or was not made.
bool applyThroughPage(const QStringList& files)
{
    com::ComPtr<IShellExtInit> init;
    if (FAILED(CreateTVPropertySheetHandler(CLSID_PDFTessivoPropertySheet, IShellExtInit::iid, init.putVoid())))
        return false;
    com::ComPtr<IDataObject> data;
    platform::shell::createFileDataObject(files, data.put());
    if (init->Initialize(nullptr, data.get(), nullptr) != S_OK)
        return false;
    QList<HPROPSHEETPAGE> pages;
    com::ComPtr<IShellPropSheetExt> ext = init.as<IShellPropSheetExt>();
    if (!ext || ext->AddPages(&collectPage, reinterpret_cast<LPARAM>(&pages)) != S_OK || pages.size() != 1)
        return false;
    bool ok = false;
    {
        QWidget host;
        new QVBoxLayout(&host);
        auto* content = static_cast<QWidget*>(platform::shell::createPropertySheetPageContent(pages[0], &host));
        auto* page = dynamic_cast<tessivo::shell::TInfoEditPropertySheet*>(content);
        if (page) {
            platform::shell::notifyPropertySheetPage(pages[0], PSN_SETACTIVE);
            if (QCheckBox* box = page->findChild<QCheckBox*>(QStringLiteral("chk3")))
                box->setChecked(true);
            if (QComboBox* list = page->findChild<QComboBox*>(QStringLiteral("cb3")))
                list->setEditText(QStringLiteral("X"));
            ok = platform::shell::notifyPropertySheetPage(pages[0], PSN_APPLY) == PSNRET_NOERROR;
        }
    }
    DestroyPropertySheetPage(pages[0]);
    return ok;
}

// Every column of every file through one handler; the values answered.
int readColumns(const QStringList& files)
{
    com::ComPtr<IColumnProvider> columns;
    if (FAILED(CreateTVColumnHandler(CLSID_PDFTessivo64Column, IColumnProvider::iid, columns.putVoid())))
        return 0;
    QList<SHCOLUMNINFO> infos;
    for (DWORD i = 0;; ++i) {
        SHCOLUMNINFO info;
        if (columns->GetColumnInfo(i, &info) != S_OK)
            break;
        infos << info;
    }
    int values = 0;
    const std::u16string ext = u".pdf";
    for (const QString& f : files) {
        const std::u16string path = f.toStdU16String();
        SHCOLUMNDATA data;
        data.pwszExt = reinterpret_cast<LPCWSTR>(ext.c_str());
        data.pwszFile = reinterpret_cast<LPCWSTR>(path.c_str());
        for (const SHCOLUMNINFO& info : infos) {
            PROPVARIANT v;
            PropVariantInit(&v);
            if (columns->GetItemData(&info.scid, &data, &v) == S_OK)
                ++values;
            PropVariantClear(&v);
        }
    }
    return values;
}


} // namespace

int main(int argc, char** argv)
{
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args);
    const int count = bench::takeIntOption(args, "--count", 200);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_shellpage64 [--repeat N] [--count N] WORK [FOLDER|FILE...]\n");
        return 1;
    }
    const QString work = args.takeFirst();
    const QStringList all = bench::corpusPdfFiles(args);
    QStringList clean;
    for (const QString& f : all)
        if (bench::isCleanPdf(f))
            clean << f;
    const QStringList files = bench::cycled(clean, count);
    if (files.isEmpty())
        return 1;

    std::vector<double> ours, theirs, columnsOurs, columnsTheirs;
    int pageFailed = 0, values = 0;
    for (int r = 0; r < repeat; ++r) {
        const QStringList mine = bench::freshCopies(files, work + "/page");
        QElapsedTimer timer;
        timer.start();
        pageFailed += applyThroughPage(mine) ? 0 : 1;
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);

        const QStringList peer = bench::freshCopies(files, work + "/exiftool");
        QStringList command {"exiftool", "-q", "-q", "-overwrite_original", "-Author=X"};
        command += peer;
        theirs.push_back(bench::runProcess(command).ms);

        timer.restart();
        values = readColumns(all);
        columnsOurs.push_back(double(timer.nsecsElapsed()) / 1e6 / double(all.size()));
        QStringList listing {"exiftool", "-q", "-q", "-PDF:all"};
        listing += all;
        columnsTheirs.push_back(bench::runProcess(listing).ms / double(all.size()));
    }
    QDir(work).removeRecursively();
    const double o = bench::median(ours), t = bench::median(theirs);
    const double co = bench::median(columnsOurs), ct = bench::median(columnsTheirs);
    std::printf("| | ours | exiftool | ratio |\n|---|---|---|---|\n");
    std::printf("| Author X into %d copies | %.1f ms | %.1f ms | %.2f |\n", int(files.size()), o, t, t > 0 ? o / t : 0.0);
    std::printf("| every column, %d files, per file | %.2f ms | %.2f ms | %.2f |\n", int(all.size()), co, ct,
                ct > 0 ? co / ct : 0.0);
    std::printf("(%d values answered; page applies refused: %d)\n", values, pageFailed);
    return pageFailed ? 2 : 0;
}
