/*
 * Builds PDF files out of the pages of other files: it appends PDFs and pictures to one output,
 * writes a copy without some pages, inserts one PDF into another and splits a PDF into several. An
 * append run is BeginOutput, then AppendFile, AppendPage or AddBlankPage, then EndOutput;
 * ExtractPages needs BeginOutput too but ends the output itself, InsertSourceInto needs
 * OpenSource, and SplitFile is a whole run in one call. Parser turns a page rule into zero-based
 * page indexes, and Writer copies those pages from Source. Answer, which the progress callback may
 * set, cancels a run, and LastError keeps the reason of a failure.
 */
#include "pdf/engine/assembler/SplitMergeAppend.h"

#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/images/ImageDocument.h"
#include "pdf/engine/outline/PdfOutline.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <sys/stat.h>

namespace tessivo::pdf::engine {

namespace {

// Dividing points by this gives millimetres: a page 612 points wide is 612 / 2.8346 = 215.9 mm.
constexpr double kPointsPerMM = 72.0 / 25.4;

// The date and time of the process's start, as the program body formats it.
const QString& processDateTime()
{
    // Being static, the text is made at the first call and then kept, so MakeDocumentID gives the
    // same ID for the same name as long as the process runs.
    static const QString text = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss"));
    return text;
}

// Characters that become a blank in an output name. Both the expanded template and the final leaf
// go through this test, so a '/' from a title or a template never starts a subfolder.
bool isPortableBlank(QChar c)
{
    switch (c.unicode()) {
    case '/': case '\\': case ':': case '*': case '?': case '<': case '>': case '|': case '"': return true;
    default: return false;
    }
}

// A version the header can carry (1.0 to 9.9), else 1.7.
int32_t usableVersion(int32_t v) { return v >= 10 && v <= 99 ? v : 17; }

// Pads with zeros to at least width digits and cuts nothing. The sign does not count towards the
// width: 7 with width 3 gives "007", -7 gives "-007", and 1234 stays "1234".
QString numberText(int64_t value, int width)
{
    QString digits = QString::number(value < 0 ? -value : value);
    if (digits.size() < width)
        digits = QString(width - digits.size(), QLatin1Char('0')) + digits;
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// Why a rule that names no page of a file gives nothing to do.
QString noPageSelected(const QString& fileName, const QByteArray& rule, int32_t pageCount)
{
    const QString pages = pageCount == 1 ? QStringLiteral("one page") : QStringLiteral("%1 pages").arg(pageCount);
    return QStringLiteral("%1: the page rule \"%2\" selects no page of its %3")
        .arg(fileName, QString::fromLatin1(rule), pages);
}

// Opens a PDF source of the run; false with why ("FILE: ...") when it
// cannot be read, or when its list lacks pages of its tree: pages counted
// from its end, or "every page", would then leave those out without a word.
bool openSourcePDF(TPDFDocument& pdf, const QString& fileName, const TDocOpenParams& params,
                   const std::optional<QString>& password, QString& why)
{
    if (!pdf.OpenFile(fileName, params, password ? &*password : nullptr)) {
        why = fileName + QStringLiteral(": the PDF cannot be opened: ") + pdf.OpenError;
        return false;
    }
    // An empty text means that no page is left out. The check comes after opening because it reads
    // the page tree that OpenFile has built.
    if (const QString left = PagesLeftOutText(pdf.PagesTree); !left.isEmpty()) {
        why = fileName + QStringLiteral(": ") + left;
        return false;
    }
    return true;
}

} // namespace

// ---- Names ---------------------------------------------------------------------------

QByteArray MakeDocumentID(const QString& fileName)
{
    // The digest runs over the time text and then the file name, and comes back as 32 hex digits.
    // Two outputs of one process differ in their ID only through their names.
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(processDateTime().toUtf8());
    md5.addData(fileName.toUtf8());
    return md5.result().toHex();
}

// Turns a proposed name into one leaf that can be created: control characters are dropped, the
// characters of isPortableBlank become blanks, and the result is cut to 255 bytes with a ".pdf"
// ending kept. It works on the leaf alone; the folder is put in front by the caller.
QString PortableOutputLeaf(const QString& leaf)
{
    QString out;
    out.reserve(leaf.size());
    for (QChar c : leaf) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            continue;
        out += isPortableBlank(c) ? QLatin1Char(' ') : c;
    }
    // The limit counts UTF-8 bytes, as file systems commonly do, not characters: 200 Cyrillic
    // letters are 400 bytes and must be cut.
    if (out.toUtf8().size() <= 255)
        return out;
    // The ending is set aside before the cut and put back as it was written, so ".PDF" stays
    // ".PDF" and a long title cannot push the extension off the name.
    const bool pdf = out.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    const QString tail = pdf ? out.right(4) : QString();
    QString stem = pdf ? out.left(out.size() - 4) : out;
    // With a ".pdf" ending 251 bytes are left for the stem. Letters of two bytes each then fit 125
    // times, 250 bytes, and the name ends up 254 bytes long.
    const int budget = 255 - int(tail.toUtf8().size());
    // Cut by whole code points until the stem fits.
    int bytes = 0, keep = 0;
    for (int i = 0; i < stem.size();) {
        // A surrogate pair is taken as one step of two units. Cutting between its halves would
        // leave half a character, which has no valid UTF-8 form.
        const int len = stem.at(i).isHighSurrogate() && i + 1 < stem.size() && stem.at(i + 1).isLowSurrogate() ? 2 : 1;
        const int size = int(stem.mid(i, len).toUtf8().size());
        if (bytes + size > budget)
            break;
        bytes += size;
        i += len;
        keep = i;
    }
    return stem.left(keep) + tail;
}

// Fills the placeholders of a name template in a fixed order: the file base, then the numbers and
// page labels, and the bookmark title last, so that brackets inside a title are not expanded in
// their turn. Case does not matter in placeholders, and ".pdf" is added at the end whatever the
// template holds.
QString ExpandSplitNameTemplate(const QString& nameTemplate, const TSplitNameValues& v)
{
    QString text = nameTemplate;
    text.replace(QStringLiteral("[F]"), v.FileBase, Qt::CaseInsensitive);
    // Outside bookmark mode there is no title to show, so the placeholder vanishes instead of
    // staying in the name as text.
    if (!v.BookmarkMode)
        text.remove(QStringLiteral("[BN]"), Qt::CaseInsensitive);
    struct TField {
        const char* name;
        int32_t value;
        const QString* label;
    };
    const TField fields[] = {{"SP", v.SP, nullptr}, {"EP", v.EP, nullptr}, {"GI", v.GI, nullptr},
                             {"FC", v.FC, nullptr}, {"SPL", v.SP, &v.SPL}, {"EPL", v.EP, &v.EPL}};
    for (const TField& f : fields) {
        // Digits before the name are the number to count from, digits after it are the width. Only
        // digits may stand between the name and the closing bracket, so the pattern for SP does
        // not catch "[SPL]".
        const QRegularExpression placeholder(QStringLiteral("\\[(\\d*)%1(\\d*)\\]").arg(QLatin1String(f.name)),
                                             QRegularExpression::CaseInsensitiveOption);
        QString result;
        qsizetype from = 0;
        auto it = placeholder.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            result += text.mid(from, m.capturedStart() - from);
            // Without leading digits the base is 1, and base + value - 1 is the value itself.
            // "[10SP3]" with SP 5 gives 10 + 5 - 1 = 14, written "014". Reading nine digits at
            // most keeps the sum far inside 64 bits.
            const int64_t base = m.captured(1).isEmpty() ? 1 : m.captured(1).left(9).toLongLong();
            // The width is capped at 64, so a template with a huge number cannot ask for a name of
            // endless zeros.
            const int width = m.captured(2).isEmpty() ? 0 : std::min(m.captured(2).left(3).toInt(), 64);
            int64_t value = f.value;
            bool numeric = true;
            if (f.label) {
                // A page label that reads as a number is counted and padded like one: "12" in
                // "[100SPL]" gives 111. A label such as "iv" goes in as it is, and base and width
                // are ignored.
                value = f.label->toLongLong(&numeric);
                if (!numeric)
                    result += *f.label;
            }
            if (numeric)
                result += numberText(base + value - 1, width);
            from = m.capturedEnd();
        }
        // The text after the last match is added here, and the next field searches the result.
        // With no match from is still 0 and the text comes through unchanged.
        text = result + text.mid(from);
    }
    if (v.BookmarkMode)
        text.replace(QStringLiteral("[BN]"), v.Title, Qt::CaseInsensitive);
    for (QChar& c : text)
        if (isPortableBlank(c))
            c = QLatin1Char(' ');
    return text + QStringLiteral(".pdf");
}

// ---- The object ----------------------------------------------------------------------

TSplitMergeAppend::TSplitMergeAppend(const TDocOpenParams& params)
    : OpenParams(params), Objects(std::make_unique<TUsedObjects>())
{
}

// An output that is still open is finished here, not thrown away, if it has pages and no cancel is
// pending. To discard one, set a cancel or begin another output first.
TSplitMergeAppend::~TSplitMergeAppend()
{
    EndOutput(nullptr);
    closeSource(false);
}

// Returns false in each case, so a caller can record the reason and leave with a single return
// statement.
bool TSplitMergeAppend::fail(const QString& message)
{
    LastError = message;
    return false;
}

// Hands Answer to the callback, which may change it. Nothing here resets it or acts on it: the
// callers test it after the report. Without a callback it keeps the value it had.
void TSplitMergeAppend::progress(int32_t kind, int32_t count, int32_t number, int32_t total, int32_t current,
                                 const QString& fileName)
{
    if (OnProgress)
        OnProgress(kind, count, number, total, current, fileName, Answer);
}

std::unique_ptr<TCustomDocument> TSplitMergeAppend::openDocument(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    // The extension alone decides, in any case of letters: a PDF under another extension goes to
    // CreateDocumentForFile instead of openSourcePDF with its page tree check.
    if (extension == QLatin1String("pdf")) {
        auto pdf = std::make_unique<TPDFDocument>();
        if (!openSourcePDF(*pdf, fileName, OpenParams, Password, LastError))
            return nullptr;
        return pdf;
    }
    std::unique_ptr<TCustomDocument> document = CreateDocumentForFile(fileName, OpenParams);
    if (!document)
        LastError = fileName + QStringLiteral(": the file cannot be opened as a PDF or a picture");
    return document;
}

// Ends the source on the writer, if it was begun there, and then frees it. It may be called with
// no source or no writer. partial says that only some of the source's pages were taken.
void TSplitMergeAppend::closeSource(bool partial)
{
    if (Writer && beganOnWriter_) {
        // An error already recorded is the earlier cause and is kept; a failure to end the source
        // fills LastError only when it is empty.
        if (!Writer->EndSource(true, partial) && LastError.isEmpty())
            LastError = Writer->LastError;
        // The writer forgets the source before it is freed.
        Writer->Source = nullptr;
        Writer->OtherSource = nullptr;
        Writer->Map = nullptr;
    }
    beganOnWriter_ = false;
    // SourcePDF points into the object that Source owns, so it is cleared together with it.
    SourcePDF = nullptr;
    Source.reset();
}

// Makes fileName the open source. On failure the old source is closed already and none is open.
bool TSplitMergeAppend::switchSource(const QString& fileName, bool partial)
{
    // A file appended several times in a row stays open, along with its state on the writer. Names
    // are compared as text, so another spelling of the same path opens the file anew.
    if (Source && Source->FileName == fileName)
        return true;
    closeSource(partial);
    std::unique_ptr<TCustomDocument> document = openDocument(fileName);
    if (!document)
        return false;
    Source = std::move(document);
    PartialSource = 0;
    return true;
}

// Writes one page, index counted from zero, and reports it. The source must be begun on Writer
// already. A cancel from the report is left in Answer for the caller to act on; the page is in the
// output by then.
bool TSplitMergeAppend::addSourcePage(int32_t index, int32_t total, const TPDFPageCfg* configuration)
{
    bool ok = false;
    // configuration may be null: the cast then gives null too, and the page is copied in the
    // ordinary way.
    auto* creator = dynamic_cast<const TPDFCreatorPage*>(configuration);
    auto* image = dynamic_cast<TImageDocument*>(Source.get());
    if (creator && Source && Source->FileName.isEmpty())
        ok = Writer->AddCreatorPage(*creator);
    else if (image)
        ok = Writer->AddImagePage(index, image, nullptr);
    else
        ok = Writer->CopyPage(index, configuration);
    if (!ok)
        return fail(Writer->LastError.isEmpty() ? QStringLiteral("page %1 cannot be written").arg(index + 1)
                                                : Writer->LastError);
    // Counted before the report, so the callback sees the number of pages done, the current one
    // included.
    ++PagesWritten;
    // AppendFile and ExtractPages hold a Parser while they add pages; AppendPage has none and
    // reports itself as rule 1 of 1.
    if (Parser)
        progress(smpProgress, Parser->RuleCount(), 0, total, PagesWritten);
    else
        progress(smpProgress, 1, 1, total, PagesWritten);
    return true;
}

// Discards the writer but leaves the source open. Callers follow it with closeSource(false), which
// then finds no writer to end the source on.
void TSplitMergeAppend::dropOutput()
{
    // Sources the writer still reads stay until it is gone.
    Writer.reset(); // an unfinished file goes with it
    beganOnWriter_ = false;
}

bool TSplitMergeAppend::BeginOutput(const QString& fileName, int32_t version, const TNewDocOptions* options)
{
    LastError.clear();
    // An output still open from before is discarded unfinished, in contrast to the destructor.
    dropOutput();
    closeSource(false);
    // A cancel left over from the last run would otherwise make EndOutput drop the new output.
    Answer = 0;
    Writer = std::make_unique<TNewPDFDocument>();
    if (options)
        Writer->Options = *options;
    PagesWritten = 0;
    MaxVersion = 0;
    if (!Writer->BeginFile(fileName, usableVersion(version), false)) {
        LastError = fileName + QStringLiteral(": ") + Writer->LastError;
        Writer.reset();
        return false;
    }
    // The object maps belong to one output, so a new output gets a new store of them.
    Objects = std::make_unique<TUsedObjects>();
    return true;
}

// Appends the pages that the first resolved rule selects, copies times over. False leaves the
// output open: the caller may go on with other files or call EndOutput. fileName and keySuffix
// together are the key of the object map, so the same pair gets the same map again within one
// output.
bool TSplitMergeAppend::AppendFile(const QString& fileName, const QString& title, int32_t copies,
                                   const TPDFPageCfg* configuration, const QByteArray& rule,
                                   const QByteArray& keySuffix)
{
    LastError.clear();
    // Nothing to append counts as success, even with no output begun, and the file is not opened.
    if (copies <= 0)
        return true;
    if (!Writer)
        return fail(QStringLiteral("no output was begun"));
    // PartialSource still describes the previous source here; switchSource passes it on when it
    // closes that one, and sets it to 0 for the new one.
    if (!switchSource(fileName, PartialSource != 0))
        return false;
    Source->Title = title;
    SourcePDF = dynamic_cast<TPDFDocument*>(Source.get());
    auto* image = dynamic_cast<TImageDocument*>(Source.get());
    if (SourcePDF)
        MaxVersion = std::max(MaxVersion, SourcePDF->Doc().Version);
    else if (image)
        MaxVersion = std::max(MaxVersion, 16);
    else {
        closeSource(false);
        return fail(fileName + QStringLiteral(": not a page source"));
    }
    // Runs on each return below. Source itself stays open, so that the next append of the same
    // file can go on with it.
    struct TParserGuard {
        TSplitMergeAppend& self;
        ~TParserGuard()
        {
            self.Parser.reset();
            self.CurrentRule = -1;
            self.SourcePDF = nullptr;
        }
    } guard{*this};
    Parser = std::make_unique<TSplitRuleParser>();
    if (!Parser->Parse(rule))
        return fail(QStringLiteral("invalid page rule: ") + QString::fromLatin1(rule));
    const int32_t count = Source->GetPageCount();
    if (count <= 0)
        return fail(fileName + QStringLiteral(": the file has no pages"));
    Parser->ResolveRules(count);
    // A rule that selects no page is a success here and adds nothing, while ExtractPages and
    // SplitFile treat it as an error.
    if (Parser->RuleCount() == 0)
        return true;
    // Reported with no page done yet, so the user can cancel before anything of this file is
    // written.
    progress(smpProgress, Parser->RuleCount(), 1, 0, 0);
    if (Answer)
        return fail(QStringLiteral("cancelled"));
    CurrentRule = 0;
    std::vector<int32_t> pages;
    Parser->GetRulePages(0, count, false, pages, fileName);
    // A source is begun on the writer once for as long as it stays open; a repeated append of the
    // same file skips this step.
    if (!beganOnWriter_) {
        if (SourcePDF)
            Writer->BeginSource(SourcePDF, &Objects->GetObjectMap(fileName + QString::fromLatin1(keySuffix), 0));
        else
            Writer->BeginSource(Source.get(), nullptr);
        beganOnWriter_ = true;
    }
    // Stays 1 once set: a later append of the whole file does not undo that an earlier one took
    // only some of its pages.
    if (PartialSource || int32_t(pages.size()) != count)
        PartialSource = 1;
    // Multiplied in 64 bits, since 100000 copies of 30000 pages are 3000000000, more than an
    // int32_t holds. Only the figure for the progress report is capped.
    const int64_t total = int64_t(copies) * int64_t(pages.size());
    // Copies come one whole set after the other: 1 2 3 1 2 3. The test in the outer loop is needed
    // because the break below leaves only the inner one.
    for (int32_t c = 0; c < copies && !Answer; ++c)
        for (int32_t p : pages) {
            if (!addSourcePage(p, int32_t(std::min<int64_t>(total, INT32_MAX)), configuration))
                return false;
            if (Answer)
                break;
        }
    if (Answer)
        return fail(QStringLiteral("cancelled"));
    // Fills up to an even number of pages, counted over this append alone: 3 pages in 3 copies
    // make 9 and get a blank one, 3 pages in 2 copies make 6 and get none.
    if (total % 2 == 1 && Writer->Options.AddBlankPage) {
        // A4 in millimetres, used when neither a picture frame nor a crop box gives a size.
        double w = 210, h = 297;
        if (image && image->GetFrameGraphic()) {
            w = image->GetFrameGraphic()->GetWidth() / kPointsPerMM;
            h = image->GetFrameGraphic()->GetHeight() / kPointsPerMM;
        } else if (SourcePDF) {
            TPDFRectRec box;
            // The size comes from the file's first page, whichever pages were appended. The
            // absolute values allow for a box whose corners are given in reverse order.
            if (SourcePDF->PagesTree.GetPageCropBox(0, box)) {
                w = std::abs(box.Right - box.Left) / kPointsPerMM;
                h = std::abs(box.Top - box.Bottom) / kPointsPerMM;
            }
        }
        if (!Writer->AddBlankPage(w, h))
            return fail(Writer->LastError);
    }
    return true;
}

// Appends a single page, pageIndex counted from zero. The source stays open between calls, so a
// series of pages from one file opens it only once.
bool TSplitMergeAppend::AppendPage(const QString& fileName, const QByteArray& keySuffix,
                                   const TPDFPageCfg* configuration, int32_t pageIndex)
{
    LastError.clear();
    if (!Writer)
        return fail(QStringLiteral("no output was begun"));
    if (!switchSource(fileName, false))
        return false;
    auto* pdf = dynamic_cast<TPDFDocument*>(Source.get());
    auto* image = dynamic_cast<TImageDocument*>(Source.get());
    if (pdf) {
        MaxVersion = std::max(MaxVersion, pdf->Doc().Version);
        if (!beganOnWriter_)
            Writer->BeginSource(pdf, &Objects->GetObjectMap(fileName + QString::fromLatin1(keySuffix), 0));
    } else if (image) {
        MaxVersion = std::max(MaxVersion, 16);
        if (!beganOnWriter_)
            Writer->BeginSource(image, nullptr);
    } else {
        closeSource(false);
        return fail(fileName + QStringLiteral(": not a page source"));
    }
    beganOnWriter_ = true;
    const int32_t count = Source->GetPageCount();
    if (pageIndex < 0 || pageIndex >= count)
        return fail(fileName + QStringLiteral(": there is no page %1").arg(pageIndex + 1));
    if (!addSourcePage(pageIndex, count, configuration))
        return false;
    // A cancel at this point gives false although the page was written; EndOutput then sees Answer
    // and drops the whole output.
    return Answer == 0 || fail(QStringLiteral("cancelled"));
}

bool TSplitMergeAppend::AddBlankPage(int32_t widthMM, int32_t heightMM)
{
    LastError.clear();
    if (!Writer)
        return false;
    // The current source is ended before the blank page goes in, so a later page of the same file
    // opens that file again.
    closeSource(PartialSource != 0);
    return Writer->AddBlankPage(widthMM, heightMM) || fail(Writer->LastError);
}

bool TSplitMergeAppend::finishOutput(bool copyInfo, const TNewDocSettings* settings)
{
    TTrailer trailer;
    // Both parts of the ID array are the same string, as usual for a newly written PDF:
    // [<hex><hex>].
    const QByteArray id = '<' + MakeDocumentID(Writer->OutputName) + '>';
    trailer.ID = '[' + id + id + ']';
    // The last source may still be open on the writer at this point, which is why its partial
    // state goes along. Writer must be set; the callers see to that.
    const bool ok = Writer->FinishDocument(trailer, MaxVersion, PartialSource != 0, settings, copyInfo);
    if (!ok)
        LastError = Writer->OutputName + QStringLiteral(": ") + Writer->LastError;
    return ok;
}

// Finishes the output or, after a cancel or with no page added, drops it. Writer and source are
// gone afterwards in either case. settings may be null.
bool TSplitMergeAppend::EndOutput(const TNewDocSettings* settings)
{
    if (!Writer) {
        closeSource(false);
        return false;
    }
    bool ok = false;
    if (Answer == 0) {
        if (Writer->PageCount == 0 && Writer->Kids.empty()) {
            LastError = Writer->OutputName + QStringLiteral(": no page was added; nothing is written");
        } else {
            // An append that failed earlier has left its text here, but it does not stop the
            // output from being finished with the pages it has.
            LastError.clear();
            ok = finishOutput(false, settings);
        }
    }
    dropOutput();
    closeSource(false);
    return ok;
}

// Writes the file without the pages that the rule names. Only the first resolved rule is used, and
// only PDF sources are taken.
bool TSplitMergeAppend::ExtractPages(const QString& fileName, const QByteArray& rule)
{
    LastError.clear();
    if (!Writer)
        return fail(QStringLiteral("no output was begun"));
    // Whatever happens the output ends here: finished, or gone.
    auto end = [this](bool ok) {
        // The argument of end is worked out before this body runs: fail has stored its message, or
        // finishOutput has used the writer and the source, before both are freed.
        dropOutput();
        closeSource(false);
        Parser.reset();
        CurrentRule = -1;
        return ok;
    };
    closeSource(false);
    std::unique_ptr<TCustomDocument> document = openDocument(fileName);
    auto* pdf = dynamic_cast<TPDFDocument*>(document.get());
    if (!pdf)
        return end(fail(document ? fileName + QStringLiteral(": pages are deleted from PDF files only") : LastError));
    Source = std::move(document);
    SourcePDF = pdf;
    MaxVersion = std::max(MaxVersion, pdf->Doc().Version);
    Parser = std::make_unique<TSplitRuleParser>();
    if (!Parser->Parse(rule))
        return end(fail(QStringLiteral("invalid page rule: ") + QString::fromLatin1(rule)));
    const int32_t count = pdf->GetPageCount();
    if (count <= 0)
        return end(fail(fileName + QStringLiteral(": the file has no pages")));
    Parser->ResolveRules(count);
    // A rule that names no page deletes nothing: that is no copy to write.
    if (Parser->RuleCount() == 0)
        return end(fail(noPageSelected(fileName, rule, count) + QStringLiteral("; no page is deleted")));
    std::vector<int32_t> pages;
    CurrentRule = 0;
    // With true the list holds the pages the rule does not select: in a file of 5 pages, a rule
    // naming pages 2 and 4 leaves the indexes 0, 2 and 4.
    Parser->GetRulePages(0, count, true, pages, fileName);
    if (pages.empty())
        return end(fail(fileName + QStringLiteral(": the rule selects every page; no page would remain")));
    progress(smpProgress, Parser->RuleCount(), 1, 0, 0);
    if (Answer)
        return end(fail(QStringLiteral("cancelled")));
    Writer->BeginSource(pdf, &Objects->GetObjectMap(fileName, 0));
    beganOnWriter_ = true;
    PartialSource = int32_t(pages.size()) != count ? 1 : 0;
    for (int32_t p : pages) {
        if (!addSourcePage(p, int32_t(pages.size()), nullptr))
            return end(false);
        if (Answer)
            return end(fail(QStringLiteral("cancelled")));
    }
    return end(finishOutput(false, nullptr));
}

// ---- Insert ----------------------------------------------------------------------------

bool TSplitMergeAppend::OpenSource(const QString& fileName)
{
    LastError.clear();
    closeSource(false);
    auto pdf = std::make_unique<TPDFDocument>();
    QString why;
    if (!openSourcePDF(*pdf, fileName, OpenParams, Password, why))
        return fail(why);
    if (pdf->GetPageCount() <= 0)
        return fail(fileName + QStringLiteral(": the file has no pages"));
    // Taken before the move. The pointer stays good afterwards, since only the ownership moves and
    // not the document.
    SourcePDF = pdf.get();
    Source = std::move(pdf);
    return true;
}

// Inserts all pages of the source that OpenSource left open. That source is not closed here, so it
// can be inserted into further targets. Until FinishInsertUpdate runs, a failure or a cancel
// simply drops the update.
bool TSplitMergeAppend::InsertSourceInto(const QString& target, const QString& output, uint8_t keepBackup,
                                         uint8_t keepTimes, int32_t pageIndex, uint8_t insertAfter,
                                         const TNewDocOptions* options)
{
    LastError.clear();
    if (!SourcePDF)
        return fail(QStringLiteral("no source was opened"));
    Answer = 0;
    Writer = std::make_unique<TNewPDFDocument>();
    if (options)
        Writer->Options = *options;
    PagesWritten = 0;
    struct TWriterGuard {
        TSplitMergeAppend& self;
        ~TWriterGuard() { self.Writer.reset(); } // an uncommitted update goes with it
    } guard{*this};
    if (!Writer->BeginInsertUpdate(target, SourcePDF, OpenParams, pageIndex, Password ? &*Password : nullptr))
        return fail(target + QStringLiteral(": ") + Writer->LastError);
    const int32_t count = SourcePDF->GetPageCount();
    for (int32_t p = 0; p < count; ++p) {
        if (!Writer->CopyPage(p, nullptr))
            return fail(SourcePDF->FileName + QStringLiteral(": ") + Writer->LastError);
        ++PagesWritten;
        progress(smpProgress, 1, 1, count, PagesWritten);
        if (Answer)
            return fail(QStringLiteral("cancelled"));
    }
    if (!Writer->FinishInsertUpdate(output, keepBackup != 0, OnCommitError, keepTimes != 0, insertAfter != 0,
                                    pageIndex))
        return fail(target + QStringLiteral(": ") + Writer->LastError);
    return true;
}

// ---- Split ---------------------------------------------------------------------------

struct TSplitMergeAppend::TSplitState {
    QString SourceName;
    QString Folder; // with its trailing '/'
    QString OutputFile; // the single file
    bool Single = false;
    // Null means that names are built from FileBase and a default suffix instead of a template.
    const QString* Template = nullptr;
    QString FileBase; // the source's name without its extension
    TNewDocOptions Options;
    // Not owned: the document belongs to the Source member, which SplitFile frees at its end.
    TPDFDocument* Document = nullptr;
    int32_t PageCount = 0;
    int32_t Version = 17;
    // The number for the next output, from 1. It runs on over all rules of the split.
    int32_t FC = 1;
    int32_t RuleNumber = 0; // GI
    bool Stop = false; // the single output was written, or the split was cancelled
    // The outputs land together (a split may write thousands of files); a
    // single output lands on its own.
    TSafeOutputBatch Batch;
    TSafeOutputBatch* batch() { return Single ? nullptr : &Batch; }
    // Taken: an output name that exists (a link too, also one that leads
    // nowhere) or waits to land.
    bool taken(const QString& name) const
    {
        struct stat st;
        // Outputs of the batch are not at their final names yet, so a look at the disk alone would
        // let two outputs of one split take the same name.
        return ::lstat(QFile::encodeName(name).constData(), &st) == 0 || Batch.IsPending(name);
    }
};

// Makes the full proposed path of one output. sp and ep are page numbers counted from 1, gi is the
// number of the rule. Whether the name is free is left to resolveOutputName.
QString TSplitMergeAppend::outputName(TSplitState& s, const QString& defaultSuffix, int32_t sp, int32_t ep,
                                      int32_t gi, const QString& title)
{
    if (!s.Template)
        return s.Folder + PortableOutputLeaf(s.FileBase + defaultSuffix);
    TSplitNameValues v;
    v.FileBase = s.FileBase;
    // Reads the kind of the current rule, so splitRule must set CurrentRule before it asks for a
    // name.
    v.BookmarkMode = Parser && CurrentRule >= 0 && [&] {
        TSplitRule rule;
        Parser->GetRule(CurrentRule, rule);
        return rule.Kind == srBookmarks;
    }();
    v.Title = title;
    v.SP = sp;
    v.EP = ep;
    v.GI = gi;
    v.FC = s.FC;
    // Labels are looked up only if the template can use them. A page without a label falls back to
    // its number, so "[SPL]" still gives something.
    if (!s.Template->contains(QLatin1String("PL"), Qt::CaseInsensitive) ||
        !s.Document->PagesTree.GetPageLabel(sp - 1, v.SPL))
        v.SPL = QString::number(sp);
    if (!s.Template->contains(QLatin1String("PL"), Qt::CaseInsensitive) ||
        !s.Document->PagesTree.GetPageLabel(ep - 1, v.EPL))
        v.EPL = QString::number(ep);
    return s.Folder + PortableOutputLeaf(ExpandSplitNameTemplate(*s.Template, v));
}

// Decides where an output really goes when its name is taken. An empty result means that nothing
// is to be written, with the reason in LastError; Answer is then non-zero only if the user
// cancelled.
QString TSplitMergeAppend::resolveOutputName(TSplitState& s, const QString& name)
{
    auto same = [&](const QString& n) { return IsSameFile(n, s.SourceName); };
    // A single output was named by the caller, so an existing file there is replaced without a
    // question; only the source itself is refused.
    if (s.Single) {
        if (same(s.OutputFile)) {
            LastError = s.OutputFile + QStringLiteral(": the output would replace its source");
            return {};
        }
        return s.OutputFile;
    }
    if (!s.taken(name))
        return name;
    const bool isSource = same(name);
    auto newName = [&]() {
        const QString unique =
            GetUniquePDFFileName(name, QString(), [&](const QString& n) { return s.Batch.IsPending(n); });
        if (unique.isEmpty())
            LastError = name + QStringLiteral(": no free name is left");
        return unique;
    };
    // An answer that would overwrite the source writes beside it instead.
    auto overwrite = [&]() {
        if (!isSource)
            return name;
        const QString unique = newName();
        if (!unique.isEmpty())
            Notes << name + QStringLiteral(" is the source file: the output is written as ") + unique;
        return unique;
    };
    // With nobody to ask, an existing file is overwritten, except the source, which gets a new
    // name beside it.
    if (OpenParams.NoPrompt || !OnProgress)
        return overwrite();
    if (ConflictPolicy == smaRenameAll)
        return newName();
    if (ConflictPolicy == smaOverwriteAll)
        return overwrite();
    // Cleared first, so that an older value is not taken for the answer to this question.
    Answer = 0;
    progress(isSource ? smpOutputIsSource : smpOutputExists, 0, 0, 0, 0, name);
    const uint8_t answer = Answer;
    if (answer != smaCancel)
        Answer = 0; // consumed: only a cancel stops the split
    switch (answer) {
    case smaCancel: LastError = QStringLiteral("cancelled"); return {};
    case smaNewName: return newName();
    case smaOverwriteAll: ConflictPolicy = smaOverwriteAll; return overwrite();
    case smaRenameAll: ConflictPolicy = smaRenameAll; return newName();
    // Any other value, also one the callback left unchanged, counts as overwrite for this one
    // file.
    default: return overwrite();
    }
}

// Writes the pages as a complete PDF into memory, so that splitBySize can measure the real size.
// Sizes of single pages could not just be added up, because pages may share objects such as fonts.
// After a failure bytes is not usable.
bool TSplitMergeAppend::writeSplitBuffer(TSplitState& s, const std::vector<int32_t>& pages, QByteArray& bytes)
{
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    TNewPDFDocument writer;
    writer.Options = s.Options;
    if (!writer.BeginFileOn(&buffer, s.Version, true))
        return fail(writer.LastError);
    writer.BeginSource(s.Document, nullptr); // a map of its own
    for (int32_t p : pages)
        if (!writer.CopyPage(p, nullptr))
            return fail(writer.LastError);
    if (!writer.FinishDocument(s.Document->Doc().Trailer, s.Version, int32_t(pages.size()) != s.PageCount, nullptr,
                               true))
        return fail(writer.LastError);
    return true;
}

bool TSplitMergeAppend::writeSplitOutput(TSplitState& s, const std::vector<int32_t>& pages, const QString& name,
                                         int32_t total, int32_t startCount)
{
    // FC counts the outputs begun, also one that is declined or fails.
    const QString target = resolveOutputName(s, name);
    ++s.FC;
    if (target.isEmpty()) {
        if (Answer)
            s.Stop = true;
        return false;
    }
    Writer = std::make_unique<TNewPDFDocument>();
    Writer->Options = s.Options;
    // The count may start above zero: a bookmark chunk that begins at page 41 starts at 40, so its
    // progress shows the place in the whole document.
    PagesWritten = startCount;
    struct TWriterGuard {
        TSplitMergeAppend& self;
        ~TWriterGuard() { self.Writer.reset(); }
    } guard{*this};
    if (!Writer->BeginFile(target, s.Version, true, s.batch()))
        return fail(target + QStringLiteral(": ") + Writer->LastError);
    Writer->BeginSource(s.Document, nullptr); // a map of its own
    for (int32_t p : pages) {
        if (!Writer->CopyPage(p, nullptr))
            return fail(s.SourceName + QStringLiteral(": ") + Writer->LastError);
        ++PagesWritten;
        progress(smpProgress, Parser->RuleCount(), 0, total, PagesWritten);
        if (Answer) {
            s.Stop = true;
            return fail(QStringLiteral("cancelled"));
        }
    }
    if (!Writer->FinishDocument(s.Document->Doc().Trailer, s.Version, int32_t(pages.size()) != s.PageCount,
                                nullptr, true))
        return fail(target + QStringLiteral(": ") + Writer->LastError);
    // Only one file is wanted, so the split ends with the first one written. Batched outputs enter
    // Written later, once they have landed.
    if (s.Single) {
        Written << target;
        s.Stop = true;
    }
    return true;
}

// Cuts the pages from start on into files of at most limit bytes. The search relies on a longer
// run of pages giving a larger file.
bool TSplitMergeAppend::splitBySize(TSplitState& s, int32_t ruleIndex, int32_t start, int64_t limit)
{
    const int32_t n = s.PageCount;
    auto range = [](int32_t a, int32_t b) {
        std::vector<int32_t> pages;
        for (int32_t p = a; p <= b; ++p)
            pages.push_back(p);
        return pages;
    };
    while (start < n && !s.Stop) {
        // The longest run from start whose whole file stays within the limit,
        // or the one page at start: doubled while it fits, then halved.
        QByteArray best;
        if (!writeSplitBuffer(s, range(start, start), best))
            return false;
        int32_t good = start;
        // A single page that is over the limit by itself is written alone, and the search is
        // skipped.
        if (best.size() <= limit) {
            int32_t bad = -1;
            // Steps are measured from start, not from the last good page. With 10 pages, start 0
            // and room for 6, the ends 1, 2 and 4 fit, and end 8 is too large and becomes bad.
            for (int64_t step = 1; good < n - 1;) {
                const int32_t end = int32_t(std::min<int64_t>(start + step, n - 1));
                QByteArray bytes;
                if (!writeSplitBuffer(s, range(start, end), bytes))
                    return false;
                if (bytes.size() > limit) {
                    bad = end;
                    break;
                }
                good = end;
                best = std::move(bytes);
                step *= 2;
            }
            // Narrows the gap to one page. From good 4 and bad 8, index 6 is too large and 5 fits,
            // so the file gets pages 1 to 6. If the end of the document fitted, bad is still -1
            // and nothing is left to search.
            while (bad >= 0 && bad - good > 1) {
                const int32_t mid = good + (bad - good) / 2;
                QByteArray bytes;
                if (!writeSplitBuffer(s, range(start, mid), bytes))
                    return false;
                if (bytes.size() > limit) {
                    bad = mid;
                } else {
                    good = mid;
                    best = std::move(bytes);
                }
            }
        }
        const int32_t sp = start + 1, ep = good + 1;
        const QString suffix = sp == ep ? QStringLiteral("-p%1.pdf").arg(sp) : QStringLiteral("-p%1-%2.pdf").arg(sp).arg(ep);
        const QString name = outputName(s, suffix, sp, ep, ruleIndex + 1, QString());
        const QString target = resolveOutputName(s, name);
        ++s.FC;
        // Moved on before the target is tested, so a declined file is passed over and the next run
        // starts behind it instead of repeating the same pages.
        start = good + 1;
        if (target.isEmpty()) {
            if (Answer)
                s.Stop = true;
            continue;
        }
        PagesWritten = 0;
        // The pages are already in best; this only reports them and gives the user a last chance
        // to cancel before the file is written.
        for (int32_t p = sp; p <= ep && !Answer; ++p) {
            ++PagesWritten;
            progress(smpProgress, Parser->RuleCount(), 0, n - (sp - 1), PagesWritten);
        }
        if (Answer) {
            s.Stop = true;
            return fail(QStringLiteral("cancelled"));
        }
        int error = 0;
        TSafeOutputOptions options;
        options.batch = s.batch();
        if (!WriteFileSafely(target, best, options, &error))
            return fail(target + QStringLiteral(": ") + SystemErrorText(error));
        if (s.Single) {
            Written << target;
            s.Stop = true;
        }
    }
    return true;
}

// Turns one rule into page lists and writes an output for each. False means that an output failed;
// a cancel does not count. The other outputs of the rule are still tried, except when splitting by
// size.
bool TSplitMergeAppend::splitRule(TSplitState& s, int32_t ruleIndex)
{
    TSplitRule rule;
    Parser->GetRule(ruleIndex, rule);
    CurrentRule = ruleIndex;
    const int32_t n = s.PageCount;
    const int32_t gi = ruleIndex + 1;
    std::vector<int32_t> pages;
    bool ok = true;
    auto one = [&](const std::vector<int32_t>& list, const QString& suffix, int32_t sp, int32_t ep,
                   const QString& title, int32_t total, int32_t startCount) {
        // An empty list makes no file, and once Stop is set the remaining lists of the rule fall
        // through here.
        if (list.empty() || s.Stop)
            return;
        if (!writeSplitOutput(s, list, outputName(s, suffix, sp, ep, gi, title), total, startCount) &&
            !LastError.isEmpty() && LastError != QLatin1String("cancelled") && !Answer)
            ok = false;
    };
    switch (rule.Kind) {
    case srList: {
        Parser->GetRulePages(ruleIndex, n, false, pages, s.SourceName);
        if (pages.empty())
            break;
        const int32_t sp = pages.front() + 1;
        // The suffix counts rules from zero with four digits: the first rule gives "-0000.pdf",
        // while GI in a template starts at 1.
        one(pages, QString::asprintf("-%.4d.pdf", ruleIndex), sp, sp + int32_t(pages.size()) - 1, {},
            int32_t(pages.size()), 0);
        break;
    }
    case srStep: {
        // Read as an unsigned 32-bit number, so only 0 ends here; -1 becomes 4294967295 and puts
        // all remaining pages into one file. The sums below are 64-bit and cannot overflow with
        // it.
        const int64_t step = int64_t(uint32_t(rule.Amount));
        if (step <= 0)
            break;
        const int32_t start = std::max(0, *rule.Start());
        // As many digits as the page count has, so that files of single pages sort in page order:
        // of 120 pages the seventh is "-p007.pdf".
        const int width = int(QString::number(n).size());
        for (int64_t first = start; first < n && !s.Stop; first += step) {
            // The last chunk may be shorter: 8 pages in steps of 3 give 1-3, 4-6 and 7-8.
            const int32_t last = int32_t(std::min<int64_t>(first + step - 1, n - 1));
            std::vector<int32_t> chunk;
            for (int32_t p = int32_t(first); p <= last; ++p)
                chunk.push_back(p);
            const int32_t sp = int32_t(first) + 1, ep = last + 1;
            const QString suffix = step == 1 ? QStringLiteral("-p") + numberText(sp, width) + QStringLiteral(".pdf")
                                             : QStringLiteral("-p%1-%2.pdf").arg(sp).arg(ep);
            one(chunk, suffix, sp, ep, {}, n - start, 0);
        }
        break;
    }
    case srOdd:
    case srEven:
        Parser->GetRulePages(ruleIndex, n, false, pages, s.SourceName);
        if (!pages.empty())
            one(pages, rule.Kind == srOdd ? QStringLiteral("_Odd.pdf") : QStringLiteral("_Even.pdf"),
                pages.front() + 1, pages.back() + 1, {}, int32_t(pages.size()), 0);
        break;
    case srPortrait:
    case srLandscape:
        for (int32_t p = std::max(0, *rule.Start()); p < n; ++p)
            if (IsPortraitPage(s.Document->PagesTree, p) == (rule.Kind == srPortrait))
                pages.push_back(p);
        if (!pages.empty())
            one(pages, rule.Kind == srPortrait ? QStringLiteral("_Portrait.pdf") : QStringLiteral("_Landscape.pdf"),
                pages.front() + 1, n, {}, int32_t(pages.size()), 0);
        break;
    case srSize:
        // Amount is the size limit in bytes here; with zero or less the rule writes nothing.
        if (rule.Amount > 0)
            ok = splitBySize(s, ruleIndex, std::max(0, *rule.Start()), rule.Amount) && ok;
        break;
    case srBookmarks: {
        struct TItem {
            int32_t Page;
            QString Title;
        };
        std::vector<TItem> items;
        // Only the top level of the outline divides the file; deeper bookmarks stay inside their
        // parent's chunk.
        TPDFBookmarks* top = GetDocumentOutlineRoot(*s.Document)->GetChildren();
        for (int32_t i = 0; i < top->Count(); ++i) {
            TPDFBookmark* item = top->GetItem(i);
            int32_t page = item->GetPageIndex();
            // A heading that leads to no page itself takes the page of its first child.
            if (page < 0 && item->HasChildren)
                page = item->GetChildren()->GetItem(0)->GetPageIndex();
            // Bookmarks without a page of this document are left out, and the chunk before them
            // runs on. Pages before the earliest bookmarked page go into no output.
            if (page >= 0 && page < n)
                items.push_back({page, item->GetTitle()});
        }
        for (size_t i = 0; i < items.size() && !s.Stop; ++i) {
            const int32_t first = items[i].Page;
            int32_t last = n - 1;
            // A chunk ends just before the next bookmark that does not lead backwards, but holds
            // at least its own page. With 12 pages and bookmarks at pages 1, 5, 5 and 10 the files
            // hold 1-4, 5, 5-9 and 10-12.
            for (size_t j = i + 1; j < items.size(); ++j)
                if (items[j].Page >= first) {
                    last = std::max(first, items[j].Page - 1);
                    break;
                }
            std::vector<int32_t> chunk;
            for (int32_t p = first; p <= last; ++p)
                chunk.push_back(p);
            one(chunk, QStringLiteral("_") + items[i].Title + QStringLiteral(".pdf"), first + 1, last + 1,
                items[i].Title, n, first);
        }
        break;
    }
    case srNone: break;
    }
    return ok;
}

// Splits source by all rules in turn. True means that at least one output was written; LastError
// may then still name one that failed, so a caller should look at both. output is a file if
// singleFile is set, else a folder.
bool TSplitMergeAppend::SplitFile(const QString& source, const QString& output, const QByteArray& rule,
                                  const QString* nameTemplate, const TNewDocOptions* options, uint8_t singleFile)
{
    LastError.clear();
    Written.clear();
    Notes.clear();
    Answer = 0;
    TSplitState s;
    s.SourceName = source;
    s.Single = singleFile != 0;
    s.Template = nameTemplate;
    if (s.Single) {
        s.OutputFile = output;
        s.Folder = QFileInfo(output).absolutePath() + QLatin1Char('/');
    } else {
        s.Folder = output.endsWith(QLatin1Char('/')) ? output : output + QLatin1Char('/');
    }
    // Tested before the source is opened, so that a long split does not fail only at its first
    // output.
    if (!IsDirectoryWritableW(s.Folder))
        return fail(s.Folder + QStringLiteral(": the folder cannot be written"));
    // Only the last extension goes: "a.b.pdf" gives "a.b".
    s.FileBase = QFileInfo(source).completeBaseName();
    if (options)
        s.Options = *options;
    else
        s.Options = TNewPDFDocument().Options;

    // Declared after s, so it runs before s is destroyed: a writer still holding a batched output
    // is gone before the batch. It also frees the writer before the source it reads from.
    struct TSplitGuard {
        TSplitMergeAppend& self;
        ~TSplitGuard()
        {
            self.Writer.reset();
            self.Parser.reset();
            self.CurrentRule = -1;
            self.SourcePDF = nullptr;
            self.Source.reset();
        }
    } guard{*this};
    closeSource(false);
    Parser = std::make_unique<TSplitRuleParser>();
    if (!Parser->Parse(rule))
        return fail(QStringLiteral("invalid page rule: ") + QString::fromLatin1(rule));
    auto document = std::make_unique<TPDFDocument>();
    QString why;
    if (!openSourcePDF(*document, source, OpenParams, Password, why))
        return fail(why);
    s.Document = document.get();
    SourcePDF = document.get();
    Source = std::move(document);
    s.PageCount = s.Document->GetPageCount();
    if (s.PageCount <= 0)
        return fail(source + QStringLiteral(": the file has no pages"));
    // A version outside 10 to 99 in the source's header becomes 17 for the outputs.
    s.Version = usableVersion(s.Document->Doc().Version);
    Parser->ResolveRules(s.PageCount);
    if (Parser->RuleCount() == 0)
        return fail(noPageSelected(source, rule, s.PageCount));
    for (int32_t i = 0; i < Parser->RuleCount() && !s.Stop; ++i) {
        s.RuleNumber = i + 1;
        PagesWritten = 0;
        progress(smpProgress, Parser->RuleCount(), i + 1, 0, 0);
        if (Answer)
            break;
        // A failed output leaves its reason in LastError; the others go on.
        splitRule(s, i);
    }
    // The outputs written so far land also when the split was cancelled or
    // one output failed: each of them is complete.
    if (!s.Single) {
        // Nothing has its final name before this call. If some files fail to land, the last of
        // them is reported, while those that landed still count as written.
        if (!s.Batch.Land() || !s.Batch.Failed().isEmpty())
            LastError = s.Batch.Failed().constLast() + QStringLiteral(": ") + SystemErrorText(s.Batch.Error());
        Written = s.Batch.Landed();
    }
    if (Written.isEmpty() && LastError.isEmpty())
        LastError = source + QStringLiteral(": no output was written");
    return !Written.isEmpty();
}

} // namespace tessivo::pdf::engine
