// Page text read from the content streams, through the text extractor:
//   tessivo-probe lines FILE PAGE|all [--layout] [--char-width W] [--password P]
//     the page's text as UTF-8 with CR LF line ends, plain or laid out (W
//     units a character, 8 by default); for "all" every page in order, each
//     followed by a form feed.
//   tessivo-probe runs FILE PAGE|all [--password P]
//     one JSON object a line per run, in line order:
//     {"page","line","text","x0","x1","y","top","size","font","vertical"};
//     x0, x1 and y in user space from the crop box's lower left, "top" the
//     baseline's (down a column: the run's top's) distance from the crop
//     box's top edge.
//   tessivo-probe text-extract FILE [PAGE|all] [--layout] [--char-width W] [--elements] [--password P]
//     the text of the page (all pages by default, a form feed after each),
//     or with --elements the runs as JSON lines like "runs". Exit 2 when the
//     file gives no extractor, 3 when the password is refused; one line on
//     standard error when text in predefined CMaps came out as CIDs for
//     want of the CMap data.
//   tessivo-probe pstokens FILE
//     the CMap tokenizer's tokens of the file, one JSON string a line.
// PAGE counts from 1. Exit 2 when the file cannot be opened, 1 for a page
// that does not exist or cannot be read: with "all" the other pages are
// still given (an unread one as an empty page), a line on standard error
// names each page not read and why.

#include "Probe.h"

#include "pdf/content/textextract/ContentLexer.h"
#include "pdf/content/textextract/TextExtractor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

using namespace tessivo::probe;
using tessivo::pdf::textextract::TGetTextContent;
using tessivo::pdf::textextract::TPDFGetText;
using tessivo::pdf::textextract::TPDFTextElement;

namespace {

enum { PasswordRefused = 3 };

struct Opened {
    std::unique_ptr<TGetTextContent> extractor;
    std::vector<int32_t> pages;
    bool all = true;
};

// Opens FILE through the extractor, the password tried as the resolver
// would, and lists the pages PAGE names (all when absent): Ok, or the exit
// code.
int openPages(const Args& args, Opened& opened)
{
    const QString file = args.positional[0];
    // As CreatePDFTextExtractor makes it, keeping the reason it fails.
    auto extractor = std::make_unique<TPDFGetText>();
    bool created = false;
    extractor->Create(file, created);
    if (!created)
        return cannotOpen(file, extractor->Error);
    opened.extractor = std::move(extractor);
    bool unsupported = false;
    if (!opened.extractor->CheckPassword(args.password().value_or(QString()), unsupported))
        return fail(unsupported ? QStringLiteral("%1: the file's encryption cannot be used").arg(file)
                                : QStringLiteral("%1: the password was not accepted").arg(file),
                    PasswordRefused);
    const int32_t count = opened.extractor->GetPageCount();
    const QString which = args.positional.size() > 1 ? args.positional[1] : QStringLiteral("all");
    opened.all = which == QLatin1String("all");
    if (opened.all) {
        for (int32_t i = 0; i < count; ++i)
            opened.pages.push_back(i);
        return Ok;
    }
    bool ok = false;
    const int page = which.toInt(&ok);
    if (!ok || page < 1 || page > count)
        return fail(QStringLiteral("no page %1 in %2").arg(which, file));
    opened.pages.push_back(page - 1);
    return Ok;
}

QString errorOf(TGetTextContent& extractor)
{
    auto* pdf = dynamic_cast<TPDFGetText*>(&extractor);
    return pdf ? pdf->Error : QString();
}

// Said once, after the text, when text in predefined CMaps came out as CIDs.
void noteMissingCMaps(TGetTextContent& extractor)
{
    auto* pdf = dynamic_cast<TPDFGetText*>(&extractor);
    if (pdf && pdf->CMapDataMissing())
        std::fprintf(stderr,
                     "text in predefined CMaps is shown as CIDs: the CMap data (Debian package %s) is not "
                     "installed\n",
                     tessivo::pdf::textextract::kCMapPackage);
}

int writeText(const Args& args, Opened& opened)
{
    double charWidth = 8;
    if (auto w = args.value("char-width")) {
        bool ok = false;
        charWidth = w->toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("--char-width takes a number"));
    }
    const bool layout = args.has("layout");
    int result = Ok;
    for (const int32_t page : opened.pages) {
        QString text;
        if (!opened.extractor->GetPageText(page, text, charWidth, layout)) {
            result = fail(QStringLiteral("page %1: %2").arg(page + 1).arg(errorOf(*opened.extractor)));
            if (!opened.all)
                return result;
        }
        QByteArray out = text.toUtf8();
        if (opened.all)
            out += '\f';
        writeOut(out);
    }
    noteMissingCMaps(*opened.extractor);
    return result;
}

int writeRuns(Opened& opened)
{
    auto* pdf = dynamic_cast<TPDFGetText*>(opened.extractor.get());
    int result = Ok;
    for (const int32_t page : opened.pages) {
        std::vector<const TPDFTextElement*> runs;
        if (!opened.extractor->GetPageTextElements(page, runs)) {
            result = fail(QStringLiteral("page %1: %2").arg(page + 1).arg(errorOf(*opened.extractor)));
            if (!opened.all)
                return result;
            continue;
        }
        const auto box = pdf->CropBox();
        const double height = box.Top - box.Bottom;
        const std::vector<int32_t>& lines = pdf->ElementLines();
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
            o["vertical"] = run->Flag == 1;
            printJson(o);
        }
    }
    noteMissingCMaps(*opened.extractor);
    return result;
}

int runLines(const Args& args)
{
    Opened opened;
    if (const int code = openPages(args, opened); code != Ok)
        return code == PasswordRefused ? CannotOpen : code;
    return writeText(args, opened);
}

int runRuns(const Args& args)
{
    Opened opened;
    if (const int code = openPages(args, opened); code != Ok)
        return code == PasswordRefused ? CannotOpen : code;
    return writeRuns(opened);
}

int runTextExtract(const Args& args)
{
    Opened opened;
    if (const int code = openPages(args, opened); code != Ok)
        return code;
    return args.has("elements") ? writeRuns(opened) : writeText(args, opened);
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
TESSIVO_PROBE_COMMAND({"text-extract",
                       "text-extract FILE [PAGE|all] [--layout] [--char-width W] [--elements] [--password P]",
                       runTextExtract, 1, 2, {"char-width"}});
TESSIVO_PROBE_COMMAND({"pstokens", "pstokens FILE", runPsTokens, 1, 1});
