// Page text through the engine binding:
//   tessivo-probe text FILE PAGE [--password P] [--threads N]
//     the page's whole text as UTF-8, CR LF between lines as the engine
//     makes them. With --threads N, N threads share the open document and
//     each loads the page, its text page and its text 20 times; exit 1 when
//     any text differs from the first.
//   tessivo-probe chars FILE PAGE [--password P]
//     one line per position: INDEX XXXX SIZE [l t r b] (the UTF-16 unit in
//     hex, the font size, the character's rectangle; [] when it has none).
//   tessivo-probe find FILE PAGE QUERY [--case] [--word] [--password P]
//     one line per hit: INDEX COUNT [l t r b]... (the hit's rectangles).
//   tessivo-probe char-at FILE PAGE X Y [XTOL YTOL] [--password P]
//     the index of the character at the point (tolerances 5 5 by default).
// PAGE counts from 1; rectangles are in page space with two decimals. Exit 2
// with one line on standard error when the file, the page or the engine
// library cannot be had.

#include "Probe.h"

#include "core/files/FileUtils.h"
#include "imaging/pdfium/PdfiumBinding.h"

#include <QFile>
#include <QVector>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tessivo::probe;
using tessivo::imaging::Pdfium;
using tessivo::imaging::PdfiumLock;

namespace {

using EngineGuard = std::lock_guard<tessivo::imaging::PdfiumLockType>;

// An open document read from its file through the engine's block reader.
class EngineDocument {
public:
    ~EngineDocument()
    {
        if (m_doc) {
            EngineGuard guard(PdfiumLock());
            Pdfium.FPDF_CloseDocument(m_doc);
        }
    }
    // Ok, or CannotOpen after the line on standard error.
    int open(const QString& path, const QString& password)
    {
        QString why;
        if (!tessivo::imaging::TryInitPdfium(QString(), why))
            return fail(QStringLiteral("PDF engine not available: %1").arg(why), CannotOpen);
        int error = 0;
        m_file = tessivo::OpenRegularFile(path, QIODevice::ReadOnly, error);
        if (!m_file)
            return cannotOpen(path, tessivo::FileOpenErrorText(error));
        m_access.m_FileLen = static_cast<unsigned long>(m_file->size());
        m_access.m_GetBlock = &EngineDocument::readBlock;
        m_access.m_Param = this;
        EngineGuard guard(PdfiumLock());
        m_doc = Pdfium.FPDF_LoadCustomDocument(&m_access, password.toUtf8().constData());
        if (!m_doc)
            return cannotOpen(path, QStringLiteral("engine error %1").arg(Pdfium.FPDF_GetLastError()));
        m_pages = Pdfium.FPDF_GetPageCount(m_doc);
        return Ok;
    }
    FPDF_DOCUMENT handle() const { return m_doc; }
    int pages() const { return m_pages; }

private:
    // Called by the engine under its own lock, so reads never overlap.
    static int readBlock(void* param, unsigned long position, unsigned char* buffer,
                         unsigned long size)
    {
        auto* self = static_cast<EngineDocument*>(param);
        if (!self->m_file->seek(qint64(position)))
            return 0;
        return self->m_file->read(reinterpret_cast<char*>(buffer), qint64(size)) == qint64(size);
    }

    std::unique_ptr<QFile> m_file;
    FPDF_FILEACCESS m_access{};
    FPDF_DOCUMENT m_doc = nullptr;
    int m_pages = 0;
};

// A page and its text page, closed together.
struct TextPage {
    FPDF_PAGE page = nullptr;
    FPDF_TEXTPAGE text = nullptr;
    ~TextPage()
    {
        // Nothing was loaded when the engine library could not be had.
        if (!page)
            return;
        EngineGuard guard(PdfiumLock());
        if (text)
            Pdfium.FPDFText_ClosePage(text);
        Pdfium.FPDF_ClosePage(page);
    }
    bool load(FPDF_DOCUMENT doc, int index)
    {
        EngineGuard guard(PdfiumLock());
        page = Pdfium.FPDF_LoadPage(doc, index);
        text = page ? Pdfium.FPDFText_LoadPage(page) : nullptr;
        return text != nullptr;
    }
};

QVector<char16_t> wholeText(FPDF_TEXTPAGE text)
{
    EngineGuard guard(PdfiumLock());
    const int n = Pdfium.FPDFText_CountChars(text);
    QVector<char16_t> units(qMax(n, 0) + 1);
    const int written = n > 0 ? Pdfium.FPDFText_GetText(text, 0, n, reinterpret_cast<unsigned short*>(units.data())) : 0;
    units.resize(qMax(written - 1, 0));
    return units;
}

QString rect(double l, double t, double r, double b)
{
    return QString::asprintf("[%.2f %.2f %.2f %.2f]", l, t, r, b);
}

// Opens FILE and loads page PAGE's text: Ok, or the exit code.
int openPage(const Args& args, EngineDocument& doc, TextPage& page, int& index)
{
    bool ok = false;
    index = args.positional[1].toInt(&ok) - 1;
    if (!ok || index < 0)
        return fail(QStringLiteral("PAGE must be a positive whole number"));
    if (const int code = doc.open(args.positional[0], args.password().value_or(QString())); code != Ok)
        return code;
    if (index >= doc.pages())
        return fail(QStringLiteral("%1 has %2 pages, no page %3")
                        .arg(args.positional[0])
                        .arg(doc.pages())
                        .arg(index + 1),
                    CannotOpen);
    if (!page.load(doc.handle(), index))
        return fail(QStringLiteral("cannot read the text of page %1 of %2").arg(index + 1).arg(args.positional[0]),
                    CannotOpen);
    return Ok;
}

int runText(const Args& args)
{
    int threads = 0;
    if (const auto value = args.value("threads")) {
        bool ok = false;
        threads = value->toInt(&ok);
        if (!ok || threads < 1)
            return fail(QStringLiteral("--threads needs a positive whole number"));
    }
    EngineDocument doc;
    TextPage page;
    int index = 0;
    if (const int code = openPage(args, doc, page, index); code != Ok)
        return code;
    const QVector<char16_t> reference = wholeText(page.text);
    if (threads > 0) {
        std::atomic<int> differing{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int round = 0; round < 20; ++round) {
                    TextPage mine;
                    if (!mine.load(doc.handle(), index) || wholeText(mine.text) != reference)
                        ++differing;
                }
            });
        for (auto& w : workers)
            w.join();
        if (differing > 0)
            return fail(QStringLiteral("%1 of %2 texts differ").arg(differing.load()).arg(20 * threads));
    }
    writeOut(QString::fromUtf16(reference.constData(), reference.size()).toUtf8());
    return Ok;
}

int runChars(const Args& args)
{
    EngineDocument doc;
    TextPage page;
    int index = 0;
    if (const int code = openPage(args, doc, page, index); code != Ok)
        return code;
    QByteArray out;
    EngineGuard guard(PdfiumLock());
    const int n = Pdfium.FPDFText_CountChars(page.text);
    for (int i = 0; i < n; ++i) {
        QString line = QString::asprintf("%d %04X %g ", i, Pdfium.FPDFText_GetUnicode(page.text, i),
                                         Pdfium.FPDFText_GetCharFontSize(page.text, i));
        double l = 0, t = 0, r = 0, b = 0;
        if (Pdfium.FPDFText_CountRects(page.text, i, 1) > 0 &&
            Pdfium.FPDFText_GetRect(page.text, 0, &l, &t, &r, &b))
            line += rect(l, t, r, b);
        else
            line += QStringLiteral("[]");
        out += line.toUtf8() + '\n';
    }
    writeOut(out);
    return Ok;
}

int runFind(const Args& args)
{
    EngineDocument doc;
    TextPage page;
    int index = 0;
    if (const int code = openPage(args, doc, page, index); code != Ok)
        return code;
    const QString query = args.positional[2];
    unsigned long flags = 0;
    if (args.has("case"))
        flags |= FPDF_MATCHCASE;
    if (args.has("word"))
        flags |= FPDF_MATCHWHOLEWORD;
    QByteArray out;
    EngineGuard guard(PdfiumLock());
    FPDF_SCHHANDLE search = Pdfium.FPDFText_FindStart(
        page.text, reinterpret_cast<FPDF_WIDESTRING>(query.utf16()), flags, 0);
    if (!search)
        return fail(QStringLiteral("the search cannot start"));
    while (Pdfium.FPDFText_FindNext(search)) {
        const int first = Pdfium.FPDFText_GetSchResultIndex(search);
        const int count = Pdfium.FPDFText_GetSchCount(search);
        QString line = QStringLiteral("%1 %2").arg(first).arg(count);
        const int rects = Pdfium.FPDFText_CountRects(page.text, first, count);
        for (int r = 0; r < rects; ++r) {
            double left = 0, top = 0, right = 0, bottom = 0;
            if (Pdfium.FPDFText_GetRect(page.text, r, &left, &top, &right, &bottom))
                line += ' ' + rect(left, top, right, bottom);
        }
        out += line.toUtf8() + '\n';
    }
    Pdfium.FPDFText_FindClose(search);
    writeOut(out);
    return Ok;
}

int runCharAt(const Args& args)
{
    double values[4] = {0, 0, 5, 5};
    for (int i = 2; i < args.positional.size(); ++i) {
        bool ok = false;
        values[i - 2] = args.positional[i].toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("X, Y and the tolerances must be numbers"));
    }
    if (args.positional.size() == 5)
        return fail(QStringLiteral("give both tolerances or none"));
    EngineDocument doc;
    TextPage page;
    int index = 0;
    if (const int code = openPage(args, doc, page, index); code != Ok)
        return code;
    EngineGuard guard(PdfiumLock());
    const int at = Pdfium.FPDFText_GetCharIndexAtPos(page.text, values[0], values[1], values[2], values[3]);
    writeOut(QByteArray::number(at) + '\n');
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"text", "text FILE PAGE [--password P] [--threads N]", runText, 2, 2, {"threads"}});
TESSIVO_PROBE_COMMAND({"chars", "chars FILE PAGE [--password P]", runChars, 2, 2});
TESSIVO_PROBE_COMMAND({"find", "find FILE PAGE QUERY [--case] [--word] [--password P]", runFind, 3, 3});
TESSIVO_PROBE_COMMAND({"char-at", "char-at FILE PAGE X Y [XTOL YTOL] [--password P]", runCharAt, 4, 6});
