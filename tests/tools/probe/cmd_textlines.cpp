// Page text read from the content streams (without the rendering engine):
//   tessivo-probe lines FILE PAGE|all [--layout] [--char-width W] [--password P]
//     the page's text as UTF-8 with CR LF line ends, plain or laid out (W
//     units a character, 8 by default); for "all" every page in order, each
//     followed by a form feed.
//   tessivo-probe runs FILE PAGE|all [--password P]
//     one JSON object a line per run, in line order:
//     {"page","line","text","x0","x1","y","top","size","font"}; x0, x1 and y
//     in user space from the crop box's lower left, "top" the baseline's
//     distance from the crop box's top edge.
//   tessivo-probe pstokens FILE
//     the CMap tokenizer's tokens of the file, one JSON string a line.
// PAGE counts from 1. Exit 2 when the file cannot be opened, 1 for a page
// that does not exist or cannot be read.

#include "ProbePdf.h"

#include "pdf/content/textextract/ContentLexer.h"
#include "pdf/content/textextract/PageTextReader.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo::probe;
using tessivo::pdf::engine::TPDFDocument;
using tessivo::pdf::textextract::TPDFPageTextReader;
using tessivo::pdf::textextract::TPDFTextElement;

namespace {

// The pages PAGE names (from 0): all of them, or the one.
bool pagesOf(const Args& args, const TPDFDocument& doc, std::vector<int32_t>& pages)
{
    const QString which = args.positional[1];
    const int32_t count = doc.PagesTree.Count;
    if (which == QLatin1String("all")) {
        for (int32_t i = 0; i < count; ++i)
            pages.push_back(i);
        return true;
    }
    bool ok = false;
    const int page = which.toInt(&ok);
    if (!ok || page < 1 || page > count)
        return false;
    pages.push_back(page - 1);
    return true;
}

// Opens FILE and lists the pages PAGE names: Ok, or the exit code.
int openPages(const Args& args, TPDFDocument& doc, std::vector<int32_t>& pages)
{
    if (const int code = openDocument(doc, args.positional[0], args.password()); code != Ok)
        return code;
    if (!pagesOf(args, doc, pages))
        return fail(QStringLiteral("no page %1 in %2").arg(args.positional[1], args.positional[0]));
    return Ok;
}

int runLines(const Args& args)
{
    TPDFDocument doc;
    std::vector<int32_t> pages;
    if (const int code = openPages(args, doc, pages); code != Ok)
        return code;
    double charWidth = 8;
    if (auto w = args.value("char-width")) {
        bool ok = false;
        charWidth = w->toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("--char-width takes a number"));
    }
    const bool layout = args.has("layout");
    const bool all = args.positional[1] == QLatin1String("all");
    TPDFPageTextReader reader(doc);
    for (const int32_t page : pages) {
        if (!reader.ProcessPage(page) && !all)
            return fail(QStringLiteral("page %1: %2").arg(page + 1).arg(reader.Error));
        QByteArray out = reader.GetText(layout, charWidth).toUtf8();
        if (all)
            out += '\f';
        writeOut(out);
    }
    return Ok;
}

int runRuns(const Args& args)
{
    TPDFDocument doc;
    std::vector<int32_t> pages;
    if (const int code = openPages(args, doc, pages); code != Ok)
        return code;
    const bool all = args.positional[1] == QLatin1String("all");
    TPDFPageTextReader reader(doc);
    for (const int32_t page : pages) {
        if (!reader.ProcessPage(page)) {
            if (!all)
                return fail(QStringLiteral("page %1: %2").arg(page + 1).arg(reader.Error));
            continue;
        }
        std::vector<const TPDFTextElement*> runs;
        std::vector<int32_t> lines;
        reader.TextObj()->Lines.GetElements(runs, &lines);
        const double height = reader.CropBox.Top - reader.CropBox.Bottom;
        for (size_t i = 0; i < runs.size(); ++i) {
            const TPDFTextElement* run = runs[i];
            QJsonObject o;
            o["page"] = page + 1;
            o["line"] = lines[i];
            o["text"] = run->Text;
            o["x0"] = run->X0;
            o["x1"] = run->X1;
            o["y"] = run->Y;
            o["top"] = height - run->Y;
            o["size"] = run->FontSize;
            o["font"] = run->Font ? QString::fromLatin1(run->Font->BaseFont) : QString();
            printJson(o);
        }
    }
    return Ok;
}

int runPsTokens(const Args& args)
{
    QFile file(args.positional[0]);
    if (!file.open(QIODevice::ReadOnly))
        return cannotOpen(args.positional[0], file.errorString());
    tessivo::pdf::textextract::TPSTokenizer tokenizer(file.readAll());
    QByteArray token;
    QByteArray out;
    while (tokenizer.NextToken(token)) {
        // Bytes as Latin-1 characters, so that any token has a JSON form.
        const QJsonArray wrapper{QString::fromLatin1(token)};
        QByteArray line = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
        out += line.mid(1, line.size() - 2) + '\n';
    }
    writeOut(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"lines", "lines FILE PAGE|all [--layout] [--char-width W] [--password P]", runLines, 2, 2,
                       {"char-width"}});
TESSIVO_PROBE_COMMAND({"runs", "runs FILE PAGE|all [--password P]", runRuns, 2, 2});
TESSIVO_PROBE_COMMAND({"pstokens", "pstokens FILE", runPsTokens, 1, 1});
