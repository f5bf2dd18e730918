/*
 * Signs a PDF by appending an update, so the source bytes stay as they are. SignFile picks an
 * empty signature field or makes one, writes its widget, the form and the catalog, then a
 * signature dictionary with zeros where the signature and the last byte-range value belong. The
 * offsets of these gaps are kept in members, counted from the start of the update. BeforeCommit
 * needs the finished update: it fills in the range value, digests everything around the gap and
 * puts the signature there. fail cancels the update and closes the document, so its callers return
 * at once.
 */
#include "pdf/engine/sign/PdfSignDocument.h"

#include "core/base/SystemRoutines.h"
#include "core/text/Encodings.h"
#include "core/time/DateTimeUtils.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/pdfium/PdfiumDocumentObject.h"
#include "pdf/engine/rules/SplitRules.h"
#include "pdf/engine/stamp/StampObject.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/TimeStampClient.h"
#include "pdf/reader/text/PdfDates.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <set>

namespace tessivo::pdf::engine {

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Forms an indirect reference such as "12 0 R".
QByteArray refText(int32_t number, int32_t generation) { return num(number) + ' ' + num(generation) + " R"; }

// Nesting of form fields taken at most: deeper trees are damaged or made
// to exhaust the reader.
constexpr int kMaxFieldDepth = 64;

// The local time with its offset from UTC, as /M carries it.
QByteArray nowAsPDFDate()
{
    TDateTime now = 0;
    SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::currentDateTime()), now);
    return DateTimeToPDFDate(now);
}

// Gives left, bottom, right, top with the corners sorted, since a /Rect may name any two opposite
// corners. A missing or non-array entry gives four zeros, as does an unusable coordinate for its
// own value.
std::array<float, 4> rectOf(const TPDFObject& object)
{
    auto array = object.GetKeyObject("/Rect");
    if (!array || array->Kind != vtArray)
        return {};
    TPDFDoubleRect rect;
    int32_t pos = 1;
    ReadPDFRect(array->Text, pos, rect);
    const auto value = [](double v) { return std::isfinite(v) ? float(v) : 0.0f; };
    return {value(std::min(rect.Left, rect.Right)), value(std::min(rect.Bottom, rect.Top)),
            value(std::max(rect.Left, rect.Right)), value(std::max(rect.Bottom, rect.Top))};
}

// A missing key gives an empty string, so a caller that must tell a missing name from an empty one
// looks for the key itself.
QString textString(const TPDFObject& object, const QByteArray& key)
{
    QByteArray bytes;
    if (!object.TryGetString(key, bytes, true))
        return {};
    return PDFTextStringToWide(bytes);
}

// The form's fields walked depth first. Cycles and deep nesting end the
// branch they are met in.
struct TFieldWalk {
    // Callers fill this struct by position, so the order of the members matters. With List set it
    // collects empty signature fields, or stops at the one called Wanted; with Names set it
    // gathers full field names.
    TPDFDocument& Document;
    QString Wanted;
    std::vector<std::unique_ptr<TSigFieldInfo>>* List = nullptr; // null: names only
    std::set<QString>* Names = nullptr;
    // Object numbers already visited, which is what stops a /Kids entry that points back to an
    // ancestor. Direct objects have no number to remember; for them the depth limit applies.
    std::set<int32_t> Seen;
    bool Done = false;

    void walk(TPDFObject& fields, const QString& prefix, const QByteArray& inheritedType, int depth)
    {
        if (fields.Kind != vtArray || depth > kMaxFieldDepth)
            return;
        const int32_t count = fields.ItemCount();
        // Done is tested at each level, so a match deep in the tree also ends the loops of the
        // callers above it.
        for (int32_t i = 0; i < count && !Done; ++i) {
            std::unique_ptr<TPDFObject> field = fields.GetItem(i);
            if (!field || field->Kind != vtDictionary)
                continue;
            if (field->Number > 0 && !Seen.insert(field->Number).second)
                continue;
            visit(std::move(field), prefix, inheritedType, depth);
        }
    }

    void visit(std::unique_ptr<TPDFObject> field, const QString& prefix, const QByteArray& inheritedType, int depth)
    {
        // /FT can be inherited: a field without its own takes the type of the nearest ancestor
        // that has one, so the type is handed down with the prefix.
        const QByteArray ownType = field->GetNameValue("/FT");
        const QByteArray type = ownType.isEmpty() ? inheritedType : ownType;
        const bool hasName = field->FindKeyPosition("/T") > 0;
        // Full names join the partial names with dots: a field "sig" below "form" is reached with
        // the prefix "form." and becomes "form.sig".
        const QString name = prefix + textString(*field, "/T");
        // Runs before the signature branch, so the names of signed fields are also known to be
        // taken.
        if (Names && hasName)
            Names->insert(name);
        std::unique_ptr<TPDFObject> kids = field->GetKeyObject("/Kids");
        if (kids && kids->Kind != vtArray)
            kids.reset();
        if (type == "Sig") {
            // A signature field, signed or not, is a leaf of the form.
            if (!List || field->FindKeyPosition("/V") > 0)
                return;
            if (!Wanted.isEmpty() && name != Wanted)
                return;
            auto info = std::make_unique<TSigFieldInfo>();
            info->FullName = name;
            const QString tooltip = textString(*field, "/TU");
            info->Text = tooltip.isEmpty() ? name : name + QStringLiteral(" (") + tooltip + QLatin1Char(')');
            std::unique_ptr<TPDFObject> widget;
            if (kids) {
                const int32_t n = kids->ItemCount();
                // A field can keep its drawn part in a child annotation or be merged with it. The
                // first widget child supplies page and rectangle; without one the field itself
                // does.
                for (int32_t k = 0; k < n && !widget; ++k) {
                    auto kid = kids->GetItem(k);
                    if (kid && kid->Kind == vtDictionary && kid->GetNameValue("/Subtype") == "Widget")
                        widget = std::move(kid);
                }
            }
            const TPDFObject& drawn = widget ? *widget : *field;
            // /P is matched by its reference, so the page object need not be read. Without such a
            // reference PageIndex keeps its initial value.
            if (drawn.GetValueType("/P") == vtReference)
                info->PageIndex = Document.PagesTree.IndexOfPage(drawn.GetReference("/P"));
            info->Rect = rectOf(drawn);
            // Only a search for one name hands the objects over, for SignFile to change and write.
            // Moving the pointers leaves the objects where they are, so the reference used above
            // was still good.
            if (!Wanted.isEmpty()) {
                info->FieldObject = std::move(field);
                info->WidgetObject = std::move(widget);
                Done = true;
            }
            List->push_back(std::move(info));
            return;
        }
        // A node without /T adds nothing to the name, so its children continue with the parent's
        // prefix.
        if (kids && hasName)
            walk(*kids, name + QLatin1Char('.'), type, depth + 1);
        else if (kids)
            walk(*kids, prefix, type, depth + 1);
        if (List && !Wanted.isEmpty() && !List->empty())
            Done = true;
    }
};

// A reference added to an array entry of holder: inside a direct or an
// indirect array (which is then written as its own object and holder stays
// as it was), into a new array made of any other value, or a new array of
// its own. True when holder changed.
bool appendReference(TPDFObject& holder, const QByteArray& key, const QByteArray& ref,
                     const std::function<bool(TPDFObject&)>& writeObject, bool& failed)
{
    const uint8_t type = holder.GetValueType(key);
    if (type == vtReference) {
        auto array = TPDFObject::Create(holder.State, holder.GetReference(key));
        if (array && array->Kind == vtArray) {
            const QByteArray t = array->Text.trimmed();
            // Chopping one character removes the closing bracket, which is why the text is trimmed
            // first.
            array->Text = t.chopped(1) + ' ' + ref + ']';
            // The parsed items belong to the old text and are dropped so that they cannot
            // contradict the new one.
            array->Items.reset();
            failed = !writeObject(*array);
            return false;
        }
    }
    QByteArray value = '[' + ref + ']';
    if (type == vtArray) {
        const auto array = holder.GetKeyObject(key);
        const QByteArray t = array ? array->Text.trimmed() : QByteArray("[]");
        // The array was direct, so the longer text goes back into the holder, which the caller
        // then has to write.
        value = t.chopped(1) + ' ' + ref + ']';
    } else if (type != vtNone) {
        int32_t pos = 0;
        FindTopLevelKey(holder.Text, key, pos);
        QByteArray old;
        ReadValueText(type, holder.Text, pos, old);
        // Keeps the old value as the first element. A reference that leads to no array ends up
        // here too: "7 0 R" becomes "[7 0 R 12 0 R]".
        value = '[' + old.trimmed() + ' ' + ref + ']';
    }
    holder.SetValue(key, value);
    return true;
}

// A signature with DocMDP permission 1 certifies that the document takes
// no change at all, a new signature included.
bool certifiedWithoutChanges(TPDFObject& catalog)
{
    auto perms = catalog.GetKeyObject("/Perms");
    if (!perms || perms->Kind != vtDictionary)
        return false;
    auto signature = perms->GetKeyObject("/DocMDP");
    if (!signature || signature->Kind != vtDictionary)
        return false;
    auto references = signature->GetKeyObject("/Reference");
    if (!references || references->Kind != vtArray)
        return false;
    const int32_t n = references->ItemCount();
    for (int32_t i = 0; i < n; ++i) {
        auto reference = references->GetItem(i);
        if (!reference || reference->Kind != vtDictionary || reference->GetNameValue("/TransformMethod") != "DocMDP")
            continue;
        auto params = reference->GetKeyObject("/TransformParams");
        // 2 is the value assumed when /P is missing, so a certification that names no permission
        // does not block signing.
        int64_t p = 2;
        if (params && params->Kind == vtDictionary && params->TryGetInteger("/P", p) && p == 1)
            return true;
    }
    return false;
}

QByteArray rectText(const std::array<double, 4>& r)
{
    return FormatPDFReal(r[0]) + ' ' + FormatPDFReal(r[1]) + ' ' + FormatPDFReal(r[2]) + ' ' + FormatPDFReal(r[3]);
}

// Grid percentages (x, y) of the nine page-relative positions.
constexpr int kGrid[9][2] = {{0, 100}, {50, 100}, {100, 100}, {0, 50}, {50, 50}, {100, 50}, {0, 0}, {50, 0}, {100, 0}};

} // namespace

TPDFSignDocument::TPDFSignDocument(const TDocOpenParams& params) : TPDFCustomUpdateDoc(params) {}

// Returns false so that a caller can report and leave in one statement. The document is closed
// here: pointers and references into it, such as SignFile's catalog, must not be used afterwards.
bool TPDFSignDocument::fail(const QString& why)
{
    LastError = why;
    CancelUpdate();
    CloseDocument();
    options_ = nullptr;
    return false;
}

int32_t TPDFSignDocument::GetEmptySignatureFields(const QString& fileName,
                                                  std::vector<std::unique_ptr<TSigFieldInfo>>& list,
                                                  const QString& fieldName)
{
    list.clear();
    // Within SignFile the document is already open and is used as it stands; that keeps the
    // returned field objects usable for writing. Called on its own, the method opens the file and
    // closes it again.
    const bool opened = !Document();
    if (opened && !OpenDocument(fileName))
        return 0;
    TPDFDocument& document = *Document();
    TFieldWalk walk{document, fieldName, &list, nullptr, {}, false};
    try {
        auto form = document.Catalog ? document.Catalog->GetKeyObject("/AcroForm") : nullptr;
        auto fields = form && form->Kind == vtDictionary ? form->GetKeyObject("/Fields") : nullptr;
        if (fields)
            walk.walk(*fields, QString(), QByteArray(), 0);
    } catch (const std::exception&) {
        // What was found before the damage stands.
    }
    if (opened) {
        // Objects found keep the closed document's state: they can no
        // longer read, so none is handed out.
        for (auto& info : list) {
            info->FieldObject.reset();
            info->WidgetObject.reset();
        }
        CloseDocument();
    }
    return int32_t(list.size());
}

bool TPDFSignDocument::findKeyword(const QString& fileName, const TSignPosition& position, int32_t& page,
                                   std::array<float, 4>& found)
{
    TPDFDocument& document = *Document();
    const int32_t pageCount = document.PagesTree.Count;
    // Rules are parsed, resolved and expanded in that order. The pages of several rules are joined
    // in the order written, and the search follows it, so "5;1-3" looks at page 5 first and the
    // first hit wins.
    TSplitRuleParser rules;
    if (!rules.Parse(position.SignPosPagesList))
        return fail(QStringLiteral("the page rule \"%1\" is not valid (at character %2)")
                        .arg(QString::fromLatin1(position.SignPosPagesList))
                        .arg(rules.ErrorPos + 1));
    rules.ResolveRules(pageCount);
    std::vector<int32_t> pages;
    for (int32_t r = 0; r < rules.RuleCount(); ++r) {
        std::vector<int32_t> some;
        rules.GetRulePages(r, pageCount, false, some, fileName);
        pages.insert(pages.end(), some.begin(), some.end());
    }
    const int32_t steps = int32_t(pages.size());
    // A false answer from Progress means the user cancelled. The phases run from 0 before the
    // search through 1 for each page to 2 after it.
    if (!Progress(steps, 0, TUpdatePhaseNumber{0}))
        return fail(QStringLiteral("cancelled"));
    bool hit = false;
    if (!position.RelativeKeyword.isEmpty()) {
        TPDFiumTextUtils text;
        // The password that opened the document opens it for the search.
        if (text.OpenFile(fileName, OpenedWithPassword.toUtf8())) {
            for (int32_t i = 0; i < steps && !hit; ++i) {
                if (!Progress(steps, i + 1, TUpdatePhaseNumber{1}))
                    return fail(QStringLiteral("cancelled"));
                const int32_t p = pages[size_t(i)];
                // Bookmark rules can hand out a page index that was not compared with this page
                // count.
                if (p < 0 || p >= pageCount)
                    continue;
                float l = 0, t = 0, r = 0, b = 0;
                if (text.FindText(position.RelativeKeyword, p, l, t, r, b)) {
                    hit = true;
                    page = p;
                    // The order here is left, top, right, bottom, unlike the left, bottom, right,
                    // top of the rectangles elsewhere in this code.
                    found = {l, t, r, b};
                }
            }
        }
    }
    if (!Progress(0, 0, TUpdatePhaseNumber{2}))
        return fail(QStringLiteral("cancelled"));
    // An empty keyword and a document the search engine cannot open also end here and are reported
    // as a keyword not found. The callback is told, but its answers in action and name are not
    // used.
    if (!hit) {
        if (OnFileError) {
            uint8_t action = 0;
            QString name = fileName;
            OnFileError(5, QString::fromLatin1(kKeywordNotFound), false, action, name);
        }
        return fail(QString::fromLatin1(kKeywordNotFound));
    }
    return true;
}

// Writes the stamp's resources and then a form object that draws it, both at the end of the
// update. counter is the next free object number on entry and is moved past the numbers used; form
// receives the number the widget's /AP must point to.
bool TPDFSignDocument::writeAppearance(TStampObject& stamp, const std::array<double, 4>& rect, int32_t pageIndex,
                                       int32_t& counter, int32_t& form)
{
    QIODevice* out = UpdateStream();
    out->seek(out->size());
    stamp.Failed = false;
    // A stamp can be used for several documents, and object numbers from an earlier one would mean
    // something else in this file.
    stamp.ResetForDocument();
    if (stamp.Owner)
        stamp.Owner->ResetOutputState();
    // These names must agree with the /Im0 and /GS0 entries of the resource dictionary put
    // together below, because the content refers to its resources by name.
    stamp.ResourceName = "Im0";
    stamp.GStateName = "GS0";
    stamp.WriteResources(counter, &Xref(), out, Security());
    if (stamp.Failed || stamp.ResourceObject <= 0)
        return false;
    TDynamicStampVars vars;
    vars.FileName = sourceName_;
    // Stamps show page numbers from 1, while pageIndex counts from 0.
    vars.PageNumber = pageIndex + 1;
    vars.PageCount = Document()->PagesTree.Count;
    QBuffer content;
    content.open(QIODevice::WriteOnly);
    // q and Q enclose the drawing, so changes to the graphics state end with it.
    content.write("q ");
    const TPDFRectRec box{rect[0], rect[1], rect[2], rect[3]};
    stamp.WriteContent(&vars, box, &content);
    content.write("Q");
    if (stamp.Failed)
        return false;
    QByteArray resources = "/XObject<</Im0 " + num(stamp.ResourceObject) + " 0 R>>";
    // Full opacity needs no graphics state. Otherwise the percentage becomes a fraction, 50 giving
    // 0.5, for strokes and fills alike.
    if (stamp.Opacity != 100) {
        const QByteArray alpha = FormatPDFReal(std::clamp(stamp.Opacity, 0, 100) / 100.0);
        resources += "/ExtGState<</GS0<</CA " + alpha + "/ca " + alpha + ">>>>";
    }
    // Taken after WriteResources, which may have used numbers of its own.
    form = counter++;
    out->seek(out->size());
    // /BBox is the widget's own rectangle in page coordinates, so a viewer fits the form into
    // /Rect without moving or scaling it, and the stamp can draw at page positions.
    return WriteTextStreamObject(content.data(), false, form, out,
                                 "/BBox[" + rectText(rect) + "]/Resources<<" + resources + ">>/Subtype/Form/Type/XObject",
                                 Security(), &Xref(), 0);
}

bool TPDFSignDocument::SignFile(const QString& sourceFileName, const QString& targetFileName,
                                const TSignDocumentOptions& options, bool createBackup)
{
    Result = {};
    LastError.clear();
    // Stays null until the dictionary is written, so BeforeCommit does nothing if it is reached
    // before that.
    options_ = nullptr;
    sourceName_ = sourceFileName;
    // Checked before the file is opened, so a missing digital ID costs no work on the document.
    if (!options.SignData || options.SignData->EncodedLength <= 0)
        return fail(QStringLiteral("no digital ID is ready to sign"));
    if (!OpenDocument(sourceFileName))
        return fail(LastError.isEmpty() ? QStringLiteral("the file cannot be opened") : LastError);
    TPDFDocument& document = *Document();
    // The document owns the catalog; this pointer is good until the document is closed.
    TPDFObject* catalog = document.Catalog.get();
    if (!catalog || catalog->Kind != vtDictionary)
        return fail(QStringLiteral("the document has no catalog"));
    if (certifiedWithoutChanges(*catalog))
        return fail(QStringLiteral("the document is certified to allow no changes, a signature neither"));

    TStampObject* stamp = options.Appearance;
    const TSignPosition& position = options.Position;
    // Problems of the stamp are found before BeginUpdate, while there is still no update to undo.
    if (stamp) {
        if (const QString why = stamp->UnavailableReason(); !why.isEmpty())
            return fail(why);
        if (const QString why = stamp->OutputProblem(); !why.isEmpty())
            return fail(why);
    }

    // 2. The field, or where the new one goes.
    std::unique_ptr<TSigFieldInfo> existing;
    int32_t pageIndex = -1;
    std::array<float, 4> keyword{};
    bool byKeyword = false;
    if (!options.SignatureFieldName.isEmpty()) {
        std::vector<std::unique_ptr<TSigFieldInfo>> found;
        GetEmptySignatureFields(sourceFileName, found, options.SignatureFieldName);
        // The objects are needed for writing, so a match without its field object counts as not
        // found.
        if (found.size() != 1 || !found.front()->FieldObject)
            return fail(QStringLiteral("Field \"%1\" not found").arg(options.SignatureFieldName));
        existing = std::move(found.front());
        pageIndex = existing->PageIndex;
    } else {
        const int32_t pageCount = document.PagesTree.Count;
        if (pageCount <= 0)
            return fail(QStringLiteral("the document has no pages"));
        // The option counts pages from 1. A value outside the document falls back to the first
        // page below: 0 or 99 on ten pages both give index 0.
        pageIndex = position.SignPosPageIndex - 1;
        if (position.SignPositionType == 1 && position.RelativeToKeywordPosition) {
            // findKeyword has already called fail, so its message is kept and nothing more is
            // reported here.
            if (!findKeyword(sourceFileName, position, pageIndex, keyword))
                return false;
            byKeyword = true;
        }
        if (pageIndex < 0 || pageIndex >= pageCount)
            pageIndex = 0;
    }
    if (stamp && !existing) {
        const double w = position.SignatureWidth, h = position.SignatureHeight;
        // Written as a negated conjunction so that NaN is refused as well. An existing field
        // brings its own rectangle and needs no size.
        if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0))
            return fail(QStringLiteral("a visible signature needs a width and a height above 0"));
    }

    // 3. The update.
    if (!BeginUpdate())
        return fail(LastError.isEmpty() ? QStringLiteral("no temporary file for the update") : LastError);
    const auto write = [this](TPDFObject& o) { return WriteObject(o); };
    // Reserved first because /V has to name the signature object well before that object is
    // written at the end.
    const int32_t sigNumber = NewObjectNumber();
    const QByteArray sigRef = refText(sigNumber, 0);
    std::array<double, 4> rect{};
    bool catalogChanged = false;
    bool failed = false;
    // The form of the catalog: an indirect one is written as its own
    // object, a direct one goes back into the catalog, a missing one (or
    // one that is no dictionary) is made as a new object.
    const bool formIndirect = catalog->GetValueType("/AcroForm") == vtReference;
    std::unique_ptr<TPDFObject> acroForm = catalog->GetKeyObject("/AcroForm");
    if (acroForm && acroForm->Kind != vtDictionary)
        acroForm.reset();
    const bool formIsNew = !acroForm || (formIndirect && acroForm->Number <= 0);
    if (formIsNew)
        acroForm = TPDFObject::CreateFromText("<<>>");

    if (existing) {
        // 4. The field found.
        TPDFObject& field = *existing->FieldObject;
        // When field and widget are one object both references name it, and the code below then
        // writes it once with all its changes.
        TPDFObject& widget = existing->WidgetObject ? *existing->WidgetObject : field;
        field.SetValue("/V", ' ' + sigRef);
        // The annotation flags add up as 128 + 4: the widget is locked against being moved or
        // deleted, and it is printed.
        widget.SetValue("/F", QByteArray(" 132"));
        for (int i = 0; i < 4; ++i)
            rect[size_t(i)] = existing->Rect[size_t(i)];
        if (stamp) {
            // writeAppearance counts object numbers on its own, starting after the last one given
            // out.
            int32_t counter = LastObjectNumber() + 1, form = 0;
            // The page only feeds the stamp's page number here; a field whose page is unknown is
            // treated as being on the first.
            if (!writeAppearance(*stamp, rect, std::max(pageIndex, 0), counter, form))
                return fail(QStringLiteral("the signature's appearance cannot be written"));
            // Hands the used numbers back. Without this the next NewObjectNumber would give out
            // one that the appearance already has.
            SetLastObjectNumber(counter - 1);
            widget.SetValue("/Rect", '[' + rectText(rect) + ']');
            widget.SetValue("/AP", "<</N " + num(form) + " 0 R>>");
        } else {
            // Without a stamp the signature is invisible: the rectangle becomes empty and the
            // field's old appearance goes, whatever the field had before.
            rect = {};
            widget.SetValue("/Rect", QByteArray("[0 0 0 0]"));
            widget.SetValue("/AP", std::nullopt);
        }
        if (!WriteObject(field) || (&widget != &field && !WriteObject(widget)))
            return fail(QStringLiteral("the update cannot be written"));
        Result.FieldName = existing->FullName;
    } else {
        // 5. A new field and its widget on the page.
        std::unique_ptr<TPDFObject> page = document.PagesTree.GetPage(pageIndex);
        if (!page || page->Kind != vtDictionary)
            return fail(QStringLiteral("page %1 cannot be read").arg(pageIndex + 1));
        int32_t form = 0;
        if (stamp) {
            const double w = position.SignatureWidth, h = position.SignatureHeight;
            double x = 0, y = 0;
            if (position.SignPositionType == 0) {
                x = position.SignatureX;
                y = position.SignatureY;
            } else {
                // The nine positions count row by row from the top left, 0 to 8; a larger value is
                // taken as 8, the bottom right.
                const int cell = std::min<int>(position.RelativeMainPosition, 8);
                if (byKeyword) {
                    const double l = keyword[0], t = keyword[1], r = keyword[2], b = keyword[3];
                    const int column = cell % 3, row = cell / 3;
                    // Column 0 puts the signature left of the keyword, 1 centres it and 2 puts it
                    // to the right. With a keyword from 100 to 160 and a width of 80, x becomes
                    // 20, 90 or 160.
                    x = column == 0 ? l - w : column == 1 ? l + ((r - l) - w) / 2 : r;
                    // y is the lower edge. Row 0 sits on top of the keyword, row 2 hangs from its
                    // bottom and row 1 is centred: top 212, bottom 200 and height 40 give 212 +
                    // (-12 - 40) / 2 = 186, so the box reaches 226 around the middle at 206.
                    y = row == 0 ? t : row == 1 ? t + ((b - t) - h) / 2 : b - h;
                    // In both relative modes SignatureX and SignatureY shift the place found,
                    // while in the absolute mode they are the place.
                    x += position.SignatureX;
                    y += position.SignatureY;
                } else {
                    TPDFRectRec box;
                    if (document.PagesTree.GetPageCropBox(pageIndex, box)) {
                        const double l = std::min(box.Left, box.Right), b = std::min(box.Bottom, box.Top);
                        const double bw = std::fabs(box.Right - box.Left), bh = std::fabs(box.Top - box.Bottom);
                        const int px = kGrid[cell][0], py = kGrid[cell][1];
                        // The same percentage is taken of the page and of the signature, so the
                        // signature ends at the page edge. On a page 600 wide with a width of 80,
                        // 100 percent gives 600 - 80 = 520 and 50 percent gives 300 - 40 = 260.
                        x = bw * px / 100 + l + position.SignatureX - px * w / 100;
                        y = bh * py / 100 + b + position.SignatureY - py * h / 100;
                    }
                }
            }
            // Left, bottom, right, top, the order that /Rect and /BBox expect.
            rect = {std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h)};
            int32_t counter = LastObjectNumber() + 1;
            if (!writeAppearance(*stamp, rect, pageIndex, counter, form))
                return fail(QStringLiteral("the signature's appearance cannot be written"));
            SetLastObjectNumber(counter - 1);
        }
        // Taken after SetLastObjectNumber, so it follows the numbers the appearance used.
        const int32_t widgetNumber = NewObjectNumber();
        // The widget's name is unique among the form's full names.
        std::set<QString> names;
        // The new field is added at the top level, where its full name is its /T, so it is
        // compared with the full names of the existing fields. If the walk throws, the names
        // gathered up to then are used.
        TFieldWalk all{document, QString(), nullptr, &names, {}, false};
        try {
            if (auto fields = acroForm->GetKeyObject("/Fields"))
                all.walk(*fields, QString(), QByteArray(), 0);
        } catch (const std::exception&) {
        }
        QString name = QStringLiteral("Sign%1").arg(widgetNumber);
        // Widget number 12 gives "Sign12", then "Sign12_1", "Sign12_2" and so on until the name is
        // free.
        for (int suffix = 1; names.count(name); ++suffix)
            name = QStringLiteral("Sign%1_%2").arg(widgetNumber).arg(suffix);
        // Field and widget are merged into one dictionary, so the same reference goes into the
        // page's /Annots and the form's /Fields.
        QByteArray widget = "<</FT/Sig/Subtype/Widget/F 132/V " + sigRef + "/P " +
                            refText(page->Number, page->Generation) + "/T(" + EscapePDFString(name.toLatin1()) +
                            ")/Rect[" + (stamp ? rectText(rect) : QByteArray("0 0 0 0")) + ']';
        if (stamp)
            widget += "/AP<</N " + num(form) + " 0 R>>";
        widget += ">>";
        if (!WriteObjectText(widgetNumber, 0, widget))
            return fail(QStringLiteral("the update cannot be written"));
        const QByteArray widgetRef = refText(widgetNumber, 0);
        // The page is written only if it changed itself; an indirect /Annots array has already
        // been written by appendReference.
        if (appendReference(*page, "/Annots", widgetRef, write, failed) && !failed)
            failed = !WriteObject(*page);
        if (failed)
            return fail(QStringLiteral("the update cannot be written"));
        // The result is not needed, because the form is written further down in each of its three
        // shapes.
        appendReference(*acroForm, "/Fields", widgetRef, write, failed);
        if (failed)
            return fail(QStringLiteral("the update cannot be written"));
        Result.FieldName = name;
    }
    // Tells viewers that the document holds signatures and must from now on be changed only by
    // appending, since a full rewrite would break them.
    if (acroForm->GetInteger("/SigFlags") != 3)
        acroForm->SetValue("/SigFlags", QByteArray(" 3"));
    if (formIsNew) {
        const int32_t formNumber = NewObjectNumber();
        if (!WriteObjectText(formNumber, 0, acroForm->Text))
            return fail(QStringLiteral("the update cannot be written"));
        catalog->SetValue("/AcroForm", ' ' + refText(formNumber, 0));
        catalogChanged = true;
    } else if (formIndirect) {
        if (!WriteObject(*acroForm))
            return fail(QStringLiteral("the update cannot be written"));
    } else {
        // A direct form has no object of its own, so its text goes back into the catalog, which
        // then has to be written.
        catalog->SetValue("/AcroForm", acroForm->Text);
        catalogChanged = true;
    }
    // 6. The catalog.
    if (catalogChanged && !WriteObject(*catalog))
        return fail(QStringLiteral("the update cannot be written"));

    // 7. The signature dictionary; its /Contents and /ByteRange are filled
    // in once the update is whole.
    TPasswordPDFSecurity* handler = Security();
    // The opening bracket of /M is part of this text, and the encoded date with its closing
    // bracket follows below.
    QByteArray dict = "<</Type/Sig/M(";
    QByteArray encoded;
    const auto addString = [&](const QByteArray& key, const QByteArray& bytes) {
        // Strings are encoded for the object they stand in, so sigNumber has to be the number the
        // dictionary is written under. The hex value of /Contents does not pass through here and
        // stays unencrypted.
        if (!EncodeStringForOutput(bytes, handler, sigNumber, encoded, 0))
            return false;
        dict += key + '(' + encoded + ')';
        return true;
    };
    if (!EncodeStringForOutput(nowAsPDFDate(), handler, sigNumber, encoded, 0))
        return fail(QStringLiteral("the signature's strings cannot be encrypted"));
    dict += encoded + ")/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached";
    const std::pair<const char*, const QString*> texts[] = {{"/Name", &options.SignersName},
                                                            {"/Location", &options.SignersLocation},
                                                            {"/Reason", &options.SignersReason},
                                                            {"/ContactInfo", &options.SignersContactInfo}};
    for (const auto& [key, value] : texts)
        if (!value->isEmpty() && !addString(key, WideToPDFTextString(*value, true)))
            return fail(QStringLiteral("the signature's strings cannot be encrypted"));
    dict += "/Prop_Build<</App<</R 144896/OS[/Linux]";
    // The version is read from the program's own file: once a process.
    static const QByteArray version = GetVersionStr(QString()).toLatin1();
    if (!addString("/REx", version))
        return fail(QStringLiteral("the signature's strings cannot be encrypted"));
    dict += "/Name/" + QByteArray("PDF-Tessivo").replace(' ', "") + "/TrustedMode false>>>>/Contents<";

    // The gap must be sized before the signature exists. A time stamp takes room inside the
    // signature, so its client is part of the estimate; a positive override replaces the estimate.
    const int32_t reserved =
        ReservedOverride > 0 ? ReservedOverride : options.SignData->ReservedLength(options.TimeStampClient);
    QIODevice* out = UpdateStream();
    out->seek(out->size());
    // Positions in the update count from its own start, and adding the length of the source turns
    // them into positions in the finished file.
    const int64_t base = document.Doc().Stream->size();
    const int64_t objectAt = out->pos();
    const QByteArray head = num(sigNumber) + " 0 obj\r\n" + dict;
    // head ends with '<', so this is the position of that character, where the first signed range
    // stops.
    contentsAt_ = objectAt + head.size() - 1;
    // Two hex digits stand for one byte.
    placeholderSize_ = int64_t(reserved) * 2;
    // The 2 covers the '<' and the '>', both outside the signed ranges. With '<' at 500 and 1000
    // bytes reserved, the digits fill 501 to 2500, '>' is at 2501 and the second range starts at
    // 2502.
    const int64_t afterContents = contentsAt_ + placeholderSize_ + 2;
    // The last value is a run of zeros one digit longer than the position
    // of the first zero; the length it stands for is known at the end.
    rangeDigits_ = int32_t(num(contentsAt_ + 1).size()) + 1;
    const QByteArray tail = ">/ByteRange[0 " + num(base + contentsAt_) + ' ' + num(base + afterContents) + ' ';
    // tail begins with the '>' straight after the placeholder, so its length leads to the first of
    // the zeros written behind it.
    rangeDigitsAt_ = contentsAt_ + 1 + placeholderSize_ + tail.size();
    bool ok = out->write(head) == head.size();
    for (int64_t left = placeholderSize_; ok && left > 0;) {
        // Written in pieces of at most 64 KB, so a large reservation needs no buffer of its own
        // size.
        const QByteArray zeros(int(std::min<int64_t>(left, 65536)), '0');
        ok = out->write(zeros) == zeros.size();
        left -= zeros.size();
    }
    ok = ok && out->write(tail + QByteArray(rangeDigits_, '0') + "]>>\nendobj\r\n") > 0;
    if (!ok)
        return fail(QStringLiteral("the update cannot be written"));
    // The entry must be there before FinishUpdate, or the cross-reference section would not list
    // the signature object.
    AddEntry(sigNumber, 0, objectAt);

    Result.PageIndex = pageIndex;
    Result.Rect = rect;
    Result.Reserved = reserved;
    // The last value is still open; BeforeCommit stores it when the size of the update is known.
    Result.ByteRange = {0, base + contentsAt_, base + afterContents, 0};
    // Points at the caller's options, so it is set just around FinishUpdate and cleared right
    // after, whatever the outcome.
    options_ = &options;
    // 8-11. Section, byte range, signature and commit.
    const bool committed = FinishUpdate(sourceFileName, targetFileName, createBackup, false, 0);
    options_ = nullptr;
    return committed;
}

// Needs the update complete, with nothing to be added later: its size goes into the byte range and
// its bytes into the digest. Returning false refuses the commit, with LastError set where the
// cause is known.
bool TPDFSignDocument::BeforeCommit(QIODevice& update)
{
    if (!options_)
        return true;
    const int64_t size = update.size();
    // What is left after the '>' of /Contents, the cross-reference data at the end included.
    const int64_t second = size - (contentsAt_ + placeholderSize_ + 2);
    const QByteArray digits = num(second);
    if (second < 0 || digits.size() > rangeDigits_) {
        LastError = QStringLiteral("the byte range's last value (%1) does not fit its %2 digits")
                        .arg(QString::fromLatin1(digits))
                        .arg(rangeDigits_);
        return false;
    }
    // Written flush right over the zeros, so the field keeps its width and no offset moves: 1234
    // in five places reads 01234. This has to come before the digest, because /ByteRange lies
    // inside the signed bytes.
    if (!update.seek(rangeDigitsAt_ + rangeDigits_ - digits.size()) || update.write(digits) != digits.size())
        return false;
    Result.ByteRange[3] = second;

    // The digest: the source whole, then the update around the value.
    TCertSignData& data = *options_->SignData;
    QFile source(sourceName_);
    if (!source.open(QIODevice::ReadOnly)) {
        LastError = sourceName_ + QStringLiteral(": ") + source.errorString();
        return false;
    }
    const int64_t base = Document()->Doc().Stream->size();
    // The offsets in /ByteRange were worked out from the length seen at opening; a source of
    // another length would make them point to the wrong bytes.
    if (source.size() != base) {
        LastError = sourceName_ + QStringLiteral(": the file changed while it was being signed");
        return false;
    }
    try {
        // The three calls feed the bytes in file order: the source, the update up to the '<', and
        // the rest after the '>'. The last argument marks the final piece.
        data.AddData(source, base, false);
        if (!update.seek(0))
            return false;
        data.AddData(update, contentsAt_, false);
        if (!update.seek(contentsAt_ + placeholderSize_ + 2))
            return false;
        data.AddData(update, second, true);
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
        return false;
    }
    QString hex;
    if (!data.GetEncodedSignature(options_->TimeStampClient, hex)) {
        LastError = data.ErrorText.isEmpty() ? QStringLiteral("the document cannot be signed") : data.ErrorText;
        return false;
    }
    // A longer signature would overwrite the '>' and the byte range behind it. A shorter one is
    // fine, as the zeros left over only pad the hex string.
    if (hex.size() > placeholderSize_) {
        LastError = QStringLiteral("the signature (%1 bytes) does not fit the %2 bytes reserved for it")
                        .arg(hex.size() / 2)
                        .arg(placeholderSize_ / 2);
        return false;
    }
    const QByteArray bytes = hex.toLatin1();
    // Writing here does not disturb the digest just signed, because the gap belongs to neither
    // range.
    if (!update.seek(contentsAt_ + 1) || update.write(bytes) != bytes.size())
        return false;
    // Counts bytes, half the number of hex digits, to be compared with Result.Reserved.
    Result.Used = int32_t(bytes.size() / 2);
    // Leaves the position at the end of the update instead of in the middle of the signature.
    update.seek(update.size());
    return true;
}

} // namespace tessivo::pdf::engine
