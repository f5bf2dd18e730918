/*
 * Draws pages of another PDF on stamped pages. A page rule is resolved against the open source
 * into a list of 0-based pages, from which each target page gets a 1-based source page.
 * WritePageResources selects that page, which sets its box and turn, and writes it as a form
 * XObject; WriteContent then places the form, so it has to come second. A rule needs the source's
 * page count, which is why taking a new document parses the kept rule again. The map from source
 * object numbers to output numbers lasts until the source changes or ResetForDocument starts
 * another output.
 */
#include "StampPDFPageObject.h"

#include <QtEndian>

#include "StampFileRecord.h"

#include "core/text/Encodings.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/rules/SplitRules.h"
#include "pdf/engine/stamp/StampStream.h"

#include <algorithm>
#include <cmath>

namespace tessivo::stamps {

using namespace tessivo::pdf::engine;

namespace {

// Longest rule LoadFromStream accepts, in bytes. Its error text repeats the figure, so the two
// change together.
constexpr int32_t kMaxRuleBytes = 65000;

// /Rotate as a quarter turn 0, 90, 180 or 270; anything else shows unturned.
int32_t quarterTurn(int32_t degrees)
{
    // Adding 360 covers the negative remainders of C++: -90 becomes 270, and 450 becomes 90. A
    // value such as 45 is no quarter turn and gives 0.
    const int32_t r = ((degrees % 360) + 360) % 360;
    return r % 90 == 0 ? r : 0;
}

} // namespace

TStampPDFPageObject::TStampPDFPageObject(TStampObjectList* owner, int32_t version) : TStampObject(owner, version)
{
    Kind = skPDFPage;
    Anchor = recPCenter;
    Changed = 1;
}

void TStampPDFPageObject::Assign(const TStampObject& source)
{
    TStampObject::Assign(source);
    const auto* s = dynamic_cast<const TStampPDFPageObject*>(&source);
    if (!s)
        return;
    // The rule goes with the source, else a copy would show the selected
    // page on every page.
    PagesSequence = s->PagesSequence;
    SetSourceDocument(nullptr);
    if (s->SourceDocument) {
        // The document has a single owner and cannot be shared, so the copy opens the file again
        // by name.
        OpenSourceFile(s->SourceDocument->FileName);
    } else {
        // A source that did not open stays named, and its reason told.
        triedFile_ = s->triedFile_;
        SourceError = s->SourceError;
    }
    // These copies have to follow the opening, which works out the sequence anew and sets
    // SourcePage to -1.
    SourceFileName = s->SourceFileName;
    SourcePage = s->SourcePage;
    SourcePageCount = s->SourcePageCount;
    SequencePages = s->SequencePages;
    SequenceMode = s->SequenceMode;
    SequenceInvalid = s->SequenceInvalid;
    WidthPercent = s->WidthPercent;
    HeightPercent = s->HeightPercent;
    KeepAspectRatio = s->KeepAspectRatio;
    RenderRealPage = s->RenderRealPage;
    PageBox = s->PageBox;
    PageBoxWidth = s->PageBoxWidth;
    PageBoxHeight = s->PageBoxHeight;
    SourcePageRotation = s->SourcePageRotation;
    pageTurn_ = s->pageTurn_;
    PreviewPicture.reset();
}

void TStampPDFPageObject::SetSourceDocument(std::unique_ptr<TPDFDocument> document)
{
    SourceDocument = std::move(document);
    // The map is indexed by the old document's object numbers, which mean nothing in another one.
    map_.clear();
    if (SourceDocument) {
        SourceError.clear();
        SourcePageCount = SourceDocument->PagesTree.Count;
        ParsePagesSequence(PagesSequence);
    }
    PreviewPicture.reset();
    // Undoes the selection made by parsing, so that the next SelectSourcePage with a real page
    // gets past its equality test and reads this document's box and turn.
    SourcePage = -1;
    Changed = 1;
}

bool TStampPDFPageObject::OpenSourceFile(const QString& file)
{
    triedFile_ = file;
    auto document = std::make_unique<TPDFDocument>();
    TDocOpenParams params;
    params.NoPrompt = 1;
    if (file.isEmpty() || !document->OpenFile(file, params, nullptr)) {
        // A failed open also drops the source held before, and it always leaves a non-empty reason
        // for OutputProblem to quote.
        const QString why = file.isEmpty() ? QStringLiteral("no file is named") : document->OpenError;
        SetSourceDocument(nullptr);
        SourceError = why.isEmpty() ? QStringLiteral("it does not open") : why;
        return false;
    }
    SetSourceDocument(std::move(document));
    return true;
}

void TStampPDFPageObject::SetPagesSequence(const QString& rule)
{
    if (rule != PagesSequence)
        ParsePagesSequence(rule);
}

bool TStampPDFPageObject::ParsePagesSequence(const QString& rule)
{
    bool result = true;
    if (rule.isEmpty()) {
        SequencePages.clear();
        SequenceInvalid = false;
    } else if (SourceDocument) {
        SequenceInvalid = false;
        TSplitRuleParser parser;
        const int32_t count = SourceDocument->PagesTree.Count;
        if (!parser.Parse(WideToAnsiStr(rule))) {
            // Entry 0 is page 1, shown on every target page; the flag lets OutputProblem report
            // the rule.
            SequencePages.assign(1, 0);
            SequenceMode = ssmCycle;
            SequenceInvalid = true;
            result = false;
        } else {
            parser.ResolveRules(count);
            if (parser.RuleCount() == 0) {
                SequencePages.clear();
                SourcePage = -1;
            } else {
                TSplitRule first;
                // Only the first rule the parser finds is used; its pages and repeat mode make up
                // the whole sequence.
                parser.GetRule(0, first);
                std::vector<int32_t> pages;
                parser.GetRulePages(0, count, false, pages, SourceDocument->FileName);
                SequencePages = std::move(pages);
                // RepeatMode has to use the numbering of TStampSequenceMode; for another value
                // GetSourcePageNumber gives no page.
                SequenceMode = first.RepeatMode;
            }
        }
    }
    // The rule is kept even when it does not parse or no source is open, so that SetSourceDocument
    // can resolve it later. It is set before the selection because GetSourcePageNumber reads it.
    PagesSequence = rule;
    SelectSourcePage(GetSourcePageNumber(0));
    return result;
}

int32_t TStampPDFPageObject::GetSourcePageNumber(int32_t pageIndex) const
{
    // Without a rule the page selected by hand serves every target page.
    if (PagesSequence.isEmpty())
        return SourcePage;
    if (SequencePages.empty() || pageIndex < 0)
        return -1;
    const size_t count = SequencePages.size();
    const size_t i = size_t(pageIndex);
    // With pages {0, 1} and target index 4, cycling gives 4 % 2 = 0 and so page 1, repeating the
    // last gives page 2, and stopping gives -1.
    switch (SequenceMode) {
    case ssmCycle: return SequencePages[i % count] + 1;
    case ssmRepeatLast: return (i < count ? SequencePages[i] : SequencePages.back()) + 1;
    case ssmStop: return i < count ? SequencePages[i] + 1 : -1;
    default: return -1;
    }
}

void TStampPDFPageObject::SelectSourcePage(int32_t n)
{
    if (n == SourcePage)
        return;
    SourcePage = n;
    TPDFRectRec box;
    const bool inDocument = SourceDocument && n >= 1 && n <= SourceDocument->PagesTree.Count;
    // A page that is absent or has no readable crop box gets a fixed box, which keeps the sides
    // non-zero for the divisions in PlacedSize.
    if (!inDocument || !SourceDocument->PagesTree.GetPageCropBox(n - 1, box))
        box = PDFRect(0, 0, 595, 842);
    NormalizePDFRect(box);
    PageBox = box;
    int32_t degrees = 0;
    if (!inDocument || !GetPagesTreePageRotate(SourceDocument->PagesTree, n - 1, degrees))
        degrees = 0;
    // The turn is kept in two forms. For a /Rotate of -90, SourcePageRotation is -90 and pageTurn_
    // is 270; for 180 they are 0 and 180.
    SourcePageRotation = std::abs(degrees) == 90 || std::abs(degrees) == 270 ? degrees : 0;
    pageTurn_ = quarterTurn(degrees);
    // The page as it is shown: a quarter turn swaps its sides.
    const bool quarter = pageTurn_ == 90 || pageTurn_ == 270;
    // A box of 600 x 800 turned by 90 counts as 800 wide and 600 high.
    PageBoxWidth = quarter ? PDFRectHeight(box) : PDFRectWidth(box);
    PageBoxHeight = quarter ? PDFRectWidth(box) : PDFRectHeight(box);
    if (SourceDocument)
        SourcePageCount = SourceDocument->PagesTree.Count;
}

bool TStampPDFPageObject::VariesPerPage() const
{
    // A stopping sequence varies even with one page, since the target pages after it show nothing.
    return SequencePages.size() > 1 || SequenceMode == ssmStop;
}

QString TStampPDFPageObject::GetDisplayName() const
{
    return StoredNameLeaf(SourceFileName) + QStringLiteral(" [") + PagesSequence + QStringLiteral("]");
}

QString TStampPDFPageObject::WorkingFileName() const
{
    if (SourceDocument)
        return SourceDocument->FileName;
    return triedFile_.isEmpty() ? SourceFileName : triedFile_;
}

QString TStampPDFPageObject::shownName() const
{
    // An embedded source is read from an unpacked file, so messages give the stored leaf instead
    // of that path.
    if (IsEmbeddedName(SourceFileName))
        return StoredNameLeaf(SourceFileName);
    if (SourceDocument)
        return SourceDocument->FileName;
    return triedFile_.isEmpty() ? SourceFileName : triedFile_;
}

QString TStampPDFPageObject::OutputProblem()
{
    // Checked before the rule, which cannot be resolved while no source is open.
    if (!SourceDocument)
        return shownName() + QStringLiteral(": the PDF cannot be opened") +
               (SourceError.isEmpty() ? QString() : QStringLiteral(" (") + SourceError + QStringLiteral(")"));
    if (SequenceInvalid)
        return QStringLiteral("the page sequence \"%1\" of %2 is not valid").arg(PagesSequence, shownName());
    return {};
}

void TStampPDFPageObject::ResetForDocument()
{
    ResourceObject = 0;
    // The entries are object numbers of the previous output; kept, they would point new pages at
    // objects this output does not hold.
    map_.clear();
}

void TStampPDFPageObject::WritePageResources(int32_t pageIndex, int32_t& counter, QIODevice* content,
                                             TPasswordPDFSecurity* handler, TPDFXrefObj* xref)
{
    // Each page takes the box, size and turn of its own source page.
    ResourceObject = 0;
    // When the sequence has no page for this index, -1 is selected, WriteFormXObject leaves
    // ResourceObject at 0, and WriteContent draws nothing.
    SelectSourcePage(GetSourcePageNumber(pageIndex));
    WriteResources(counter, xref, content, handler);
}

void TStampPDFPageObject::WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output,
                                         TPasswordPDFSecurity* handler)
{
    WriteFormXObject(counter, xref, nullptr, output, handler);
}

void TStampPDFPageObject::WriteFormXObject(int32_t& counter, TPDFXrefObj* xref, TWriteObjectDependenciesData* data,
                                           QIODevice* output, TPasswordPDFSecurity* handler)
{
    ResourceObject = 0;
    if (SourcePage < 1 || !SourceDocument || !output || !xref || SourcePage > SourceDocument->PagesTree.Count)
        return;
    // File and page together name the form, so objects in the list that show the same page share
    // one.
    const QByteArray key =
        "pdfpage:" + SourceDocument->FileName.toUtf8() + '[' + QByteArray::number(SourcePage) + ']';
    int32_t number = 0;
    if (FindOrAddResource(key, counter, number)) {
        ResourceObject = number;
        return;
    }
    // counter is the next free number, while walk.Counter is the last one taken. With form 20, a
    // walk that ends at 24 moves counter to 25, and one that takes no number moves it to 21.
    const int32_t form = counter;
    TWriteObjectDependenciesData walk;
    if (data) {
        // The walk is a copy, so the caller learns the new number through counter and not through
        // data.
        walk = *data;
        walk.Counter = std::max(walk.Counter, form);
    } else {
        const auto& doc = SourceDocument->Doc();
        // Sized so that the larger of the two figures is itself a valid index: 120 and 118 give
        // 121 slots. The map only grows here, which keeps the numbers entered for pages written
        // earlier.
        const size_t size = size_t(std::max<int64_t>(int64_t(doc.Xref.size()), doc.Trailer.Size)) + 1;
        if (map_.size() < size)
            map_.resize(size, 0);
        walk.Counter = form;
        walk.Map = &map_;
        walk.Source = SourceDocument.get();
        walk.Xref = xref;
        walk.Output = output;
        walk.EncryptOutput = handler != nullptr;
        walk.SourceHandler = SourceDocument->Security();
        walk.TargetHandler = handler;
    }
    QString error;
    const bool written =
        WritePageAsFormXObject(*SourceDocument, SourcePage - 1, form, PageBox, walk, &error, pageTurn_);
    // Numbers a failed walk took stay taken: objects may stand under them.
    counter = std::max(counter + 1, walk.Counter + 1);
    if (!written) {
        // The key goes, so that later objects do not share a form that was not completed.
        if (Owner)
            Owner->Resources.erase(key);
        Failed = true;
        return;
    }
    ResourceObject = form;
}

// In each branch w is PageBoxWidth times sx and h is PageBoxHeight times sy. Both page sides must
// be above zero, which WriteContent makes sure of before calling.
void TStampPDFPageObject::PlacedSize(const TPDFRectRec& box, double& w, double& h, double& sx, double& sy) const
{
    const double W = PDFRectWidth(box), H = PDFRectHeight(box);
    // The box is the target page as shown, so a stretch spans the shown
    // width whatever the page's turn.
    if (WidthPercent != 0) {
        sx = WidthPercent / 100.0;
        w = PageBoxWidth * sx;
    } else {
        w = W;
        sx = w / PageBoxWidth;
    }
    if (HeightPercent != 0) {
        sy = HeightPercent / 100.0;
        h = PageBoxHeight * sy;
    } else if (KeepAspectRatio) {
        // A 600 x 800 page in a 300 x 300 box with both percentages 0 starts at 300 x 400. That is
        // too high, so h becomes 300, w 225 and both scales 0.375.
        h = PageBoxHeight * w / PageBoxWidth;
        if (h > H) {
            h = H;
            w = PageBoxWidth * h / PageBoxHeight;
            sx = w / PageBoxWidth;
        }
        sy = h / PageBoxHeight;
    } else {
        h = H;
        sy = h / PageBoxHeight;
    }
}

void TStampPDFPageObject::WriteContent(const TDynamicStampVars*, const TPDFRectRec& box, QIODevice* content)
{
    if (PageBoxWidth < 1 || PageBoxHeight < 1 || SourcePage < 0 || ResourceObject <= 0)
        return;
    double w = 0, h = 0, sx = 1, sy = 1;
    PlacedSize(box, w, h, sx, sy);
    // A form is drawn at its own page size, so the scales go in beside the placed size, unlike an
    // image, whose scale is the size itself.
    const bool placed = WritePlacement(box, content, w, h, sx, sy);
    if (!content)
        return;
    const QByteArray text = "/" + ResourceName + " Do Q ";
    if (!placed || content->write(text) != text.size())
        Failed = true;
}

void TStampPDFPageObject::SaveToStream(QIODevice& stream, bool embed)
{
    TStampObject::SaveToStream(stream, embed);
    const QString working = WorkingFileName();
    const QString name = embed ? QLatin1String(kEmbeddedPrefix) + StoredNameLeaf(SourceFileName) : working;
    WriteStampFileName(stream, name);
    StampWriteInt32(stream, WidthPercent);
    StampWriteInt32(stream, HeightPercent);
    StampWriteByte(stream, KeepAspectRatio);
    StampWriteInt32(stream, SourcePage);
    // The rule goes out as code page bytes, after SourcePage; LoadFromStream has to read the
    // fields in this same order.
    StampWriteString(stream, WideToAnsiStr(PagesSequence));
    if (embed || IsEmbeddedName(name))
        WriteStampFileData(*this, stream, working);
}

void TStampPDFPageObject::LoadFromStream(QIODevice& stream)
{
    TStampObject::LoadFromStream(stream);
    const QString name = ReadStampFileName(stream, ModelVersion);
    SourceFileName = name;
    WidthPercent = StampReadInt32(stream, "WidthPercent");
    HeightPercent = StampReadInt32(stream, "HeightPercent");
    KeepAspectRatio = StampReadByte(stream, "KeepAspectRatio");
    const int32_t stored = StampReadInt32(stream, "SourcePage");
    QString rule;
    if (ModelVersion >= 8) {
        // Peeked, not read and sought back: a template reads the object
        // from its decompression stream, which cannot seek.
        const qint64 at = stream.pos();
        char length[4];
        // The length is checked before StampReadString acts on it. A peek that gets fewer than 4
        // bytes passes on, leaving the short stream to that call.
        if (stream.peek(length, 4) == 4 && qFromLittleEndian<qint32>(length) > kMaxRuleBytes)
            throw EStampStreamError(at, "PagesSequence longer than 65000 bytes");
        rule = CodePageToWideStr(StampReadString(stream, "PagesSequence"), kAnsiCodePage);
    } else {
        // Records before version 8 have no rule, so the page number becomes one: 3 turns into "3",
        // which shows page 3 on every page.
        rule = QString::number(stored);
    }
    QString working = name;
    if (IsEmbeddedName(name) && ModelVersion >= 3) {
        const QString file = ReadStampFileData(*this, stream, name);
        if (!file.isEmpty())
            working = file;
    }
    // The order matters. Emptying the rule keeps the opening from resolving the old one against
    // the new file, the new rule needs the open document's page count, and the stored page is
    // selected last because opening sets SourcePage to -1.
    PagesSequence.clear();
    SourcePage = -1;
    OpenSourceFile(working);
    ParsePagesSequence(rule);
    if (rule.isEmpty())
        SelectSourcePage(stored);
}

} // namespace tessivo::stamps
