// The reader's Save As of PDF files: the document opened as the reader
// opens it, then written whole to a new name (the view's turns written into
// the pages, one of them turned), each as a process of ours, taking turns
// with `qpdf in.pdf out.pdf` and with `mutool clean in.pdf out.pdf` on the
// same files in the same run. Then the longest time the window thread spends
// on one change of view mode (fit width, fit height, fit page, tiles, two
// pages) of the reader form showing the 500-page file.
//
//   bench_reader_saveas [--repeat N] [--files N] [DIR|FILE]...
//   bench_reader_saveas --once IN OUT   (a process of ours: one Save As)
//   bench_reader_saveas --modes FILE    (one JSON line: the longest change)
//
// The files are the first N (20) clean PDF files of the folders (the corpus
// when none is given) and a 500-page file of text written for the run.

#include "BenchSupport.h"
#include "ReaderBench.h"

#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

int runOnce(int argc, char** argv, const QString& in, const QString& out)
{
    QGuiApplication app(argc, argv);
    RegisterPdfDocumentHandler();
    bench::TBenchDocuments session;
    TReaderDocuments& documents = session.Documents;
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(bench::openSettled(documents, in));
    if (!handler)
        return 2;
    handler->SetRotation(0, 90);
    QString error;
    if (!handler->SaveCopy(out, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    return 0;
}

int runModes(int argc, char** argv, const QString& file)
{
    QApplication app(argc, argv);
    RegisterPdfDocumentHandler();
    QWidget window;
    window.resize(1000, 800);
    auto* form = new TDocumentReaderForm(&window, false, true);
    form->resize(1000, 800);
    window.show();
    if (!form->OpenFile(file, false, false, false) ||
        !bench::serveUntil([&] {
            TDocumentRenderHandler* h = form->Documents().CurrentHandler();
            return h && h->Loaded && form->Reader()->Document() == h && h->WorkSettled();
        }))
        return 2;
    double longest = 0;
    QElapsedTimer clock;
    for (int pass = 0; pass < 5; ++pass)
        for (QAction* action : {form->FitToWindowAction, form->FitHeightScrollHorizontallyAction,
                                form->FitFullPageAction, form->ViewTileModeAction, form->ViewTwoPagesAction}) {
            clock.start();
            action->trigger();
            longest = std::max(longest, clock.nsecsElapsed() / 1e6);
            // The renderings it asked for arrive between changes, as they would.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    std::printf("%s\n", QJsonDocument(QJsonObject{{"longestMs", longest}}).toJson(QJsonDocument::Compact).constData());
    delete form;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // No screen is needed: the form is measured offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0)
        return runOnce(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--modes") == 0)
        return runModes(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    const int count = bench::takeIntOption(args, "--files", 20);
    QStringList files;
    for (const QString& f : bench::corpusPdfFiles(args))
        if (files.size() < count && bench::isCleanPdf(f))
            files << f;
    QTemporaryDir dir;
    const QString longFile = dir.filePath(QStringLiteral("500.pdf"));
    QFile out(longFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(bench::textPdf(QString(), 500)) < 0)
        return 2;
    out.close();
    files << longFile;
    const QString self = QCoreApplication::applicationFilePath();
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    for (const char* peer : {"qpdf", "mutool clean"}) {
        bench::printPairHeader(peer);
        for (const QString& file : files) {
            const QString label = QFileInfo(file).fileName();
            const bool ok = bench::printPairRow(qPrintable(label), [&](bool ours, int) {
                QFile::remove(target);
                if (ours)
                    return QStringList{self, QStringLiteral("--once"), file, target};
                if (std::strcmp(peer, "qpdf") == 0)
                    return QStringList{QStringLiteral("qpdf"), file, target};
                return QStringList{QStringLiteral("mutool"), QStringLiteral("clean"), file, target};
            }, repeat);
            if (!ok)
                std::fprintf(stderr, "%s: a run failed\n", qPrintable(label));
        }
    }
    const QByteArray modes = bench::toolOutput({self, QStringLiteral("--modes"), longFile});
    std::printf("\nlongest window-thread time of one view-mode change, 500 pages: %s\n", modes.trimmed().constData());
    return 0;
}
