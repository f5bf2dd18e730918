// Fuzz target of the reader's PDF text: the input opened as a document,
// every page selected and copied raw and reflowed, and every page searched
// for a common word and a word with whole-word and case rules. The open
// runs in place; the search runs on its own thread, waited for.

#include "reader/pdf/PdfDocumentHandler.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <thread>

using namespace tessivo;
using namespace tessivo::reader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir* folder = [] {
        static int argc = 1;
        static char name[] = "fuzz_reader_text";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
        return new QTemporaryDir;
    }();
    const QString file = QDir(folder->path()).filePath(QStringLiteral("input.pdf"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            return 0;
    }
    TPDFDocumentHandler handler(nullptr);
    handler.Init();
    TWorkTaskPtr open = handler.NewOpenTask(nullptr);
    open->FileName = file;
    open->Run(handler);
    if (handler.Loaded) {
        handler.SelectAll();
        QString text;
        handler.GetSelectedText(0, 0, text);
        handler.GetSelectedText(0, 1, text);
        handler.GetSelectedText(16, 0, text);
        handler.CopySelection();
        static const struct {
            const char* word;
            bool matchCase, wholeWords;
        } queries[] = {{"the", false, false}, {"The", true, true}};
        for (const auto& q : queries) {
            handler.StartSearch(QString::fromLatin1(q.word), q.matchCase, q.wholeWords);
            while (!handler.SearchFinished())
                std::this_thread::yield();
            QString before, after;
            for (int i = 0; i < handler.SearchResultCount(); ++i)
                handler.GetSearchResultText(i, before, after);
        }
        handler.StopSearch();
    }
    handler.Close();
    return 0;
}
