// Creator pages in the new-document writer: a copied page turned, timed and
// given a transition; a page drawn whole on a paper of its own; a page made
// of elements; the background sound of a creator document's first page;
// and a page of any source written as a form XObject.

#include "pdf/engine/newdoc/NewPDFDocument.h"

#include "core/text/Encodings.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/newdoc/NewDocText.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "pdf/reader/text/PdfDates.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace tessivo::pdf::engine {

using namespace newdoc;

namespace {

QByteArray literal(const QByteArray& bytes) { return "(" + EscapePDFString(bytes) + ")"; }
QByteArray textString(const QString& text) { return literal(WideToPDFTextString(text, true)); }

QByteArray rectText(const TPDFRectRec& r)
{
    return "[" + FormatPDFReal(r.Left) + ' ' + FormatPDFReal(r.Bottom) + ' ' + FormatPDFReal(r.Right) + ' ' +
           FormatPDFReal(r.Top) + "]";
}

QByteArray matrixText(const TPDFMatrixRec& m)
{
    return FormatPDFReal(m.a) + ' ' + FormatPDFReal(m.b) + ' ' + FormatPDFReal(m.c) + ' ' + FormatPDFReal(m.d) + ' ' +
           FormatPDFReal(m.e) + ' ' + FormatPDFReal(m.f);
}

// The document of a creator page when the page is its first and the
// document plays a sound.
TPDFCreatorDocument* soundDocumentOf(const TPDFCreatorPage& page)
{
    TPDFCreatorDocument* document = page.GetDocument();
    if (!document || !document->AttachMedia || document->MediaFileName.isEmpty() || page.Index() != 0)
        return nullptr;
    return document;
}

// A stream object of the writer's own, with its cross-reference entry.
bool writeStream(QIODevice* output, TPDFXrefObj& xref, int64_t offsetAdjust, int32_t number, QIODevice& data,
                 bool compress, const QByteArray& extra, TPasswordPDFSecurity* handler)
{
    // The position is taken before writing because the cross-reference entry must point at the
    // start of the object. The entry is added only once the write has succeeded.
    const int64_t at = output->pos();
    if (!WriteStreamObject(&data, compress, number, output, extra, handler, nullptr, 0, -1))
        return false;
    xref.AddEntry(number, 0, xtInUse, at + offsetAdjust);
    return true;
}

// The /Annots array text with ref appended (a direct array or none).
QByteArray withAnnotation(const TPDFObject& page, int32_t number)
{
    // An /Annots held by reference counts as none here, so prepareCreatorPage takes such an array
    // into the page beforehand. With 5 0 R present and number 9 the result is [5 0 R 9 0 R].
    const QByteArray before =
        page.GetValueType("/Annots") == vtArray ? page.GetArrayItemsText("/Annots") : QByteArray();
    return "[" + before + (before.isEmpty() ? "" : " ") + refText(number, 0) + "]";
}

} // namespace

// ---- A page of any source as a form XObject --------------------------------------------

bool WritePageAsFormXObject(TPDFDocument& source, int32_t pageIndex, int32_t formNumber, const TPDFRectRec& box,
                            TWriteObjectDependenciesData& data, QString* error, int32_t rotate)
{
    auto failWith = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The caller reserves formNumber before the call. Numbers for the objects the form depends on
    // come from data.Counter, so the counter must already be past it.
    if (!data.Output || !data.Xref || formNumber <= 0)
        return failWith(QStringLiteral("nothing to write to"));
    if (pageIndex < 0 || pageIndex >= source.PagesTree.Count)
        return failWith(QStringLiteral("there is no page %1").arg(pageIndex + 1));
    const auto page = source.PagesTree.GetPage(pageIndex);
    if (page->Kind != vtDictionary)
        return failWith(QStringLiteral("page %1 cannot be read").arg(pageIndex + 1));
    // The page's resources, its own or inherited, as a direct dictionary
    // whose strings keep the key of the object that holds them.
    std::unique_ptr<TPDFObject> resources;
    if (auto found = GetInheritedResources(*page); found && found->Kind == vtDictionary) {
        resources = TPDFObject::CreateDirect(source.State, found->Text);
        resources->Container = stringKeyOf(*found);
    } else {
        resources = TPDFObject::CreateDirect(source.State, "<<>>");
    }
    QString walkError;
    // The resource text is taken from the object only after this call, so that it reflects what
    // the call did to the object. The form itself is written last, after everything it depends on.
    if (!CollectObjectDependencies(*resources, data, &walkError))
        return failWith(walkError);
    bool ok = true;
    // Strings change owner here, and a string's key can depend on the number of the object that
    // holds it. They are first made clear with the source key, then encrypted below for the form's
    // own number.
    const QByteArray clear = resources->ReencryptStrings(data.SourceHandler, nullptr, false, 0, &ok);
    if (!ok)
        return failWith(QStringLiteral("the resources of page %1 cannot be read").arg(pageIndex + 1));
    TPasswordPDFSecurity* target = data.EncryptOutput ? data.TargetHandler : nullptr;
    // The box's corner goes to the origin; a turned page is turned there as
    // it is shown.
    QByteArray matrix;
    // The double remainder brings negative angles into range, so -90 is treated as 270; an angle
    // that is not a quarter turn falls to the plain shift. For 90 and the box [10 20 610 820], a
    // point x y goes to y - 20 and 610 - x: the corner 10 20 lands on 0 600 and the corner 610 820
    // on 800 0, so the form covers 800 by 600 from the origin.
    switch (((rotate % 360) + 360) % 360) {
    case 90: matrix = "0 -1 1 0 " + FormatPDFReal(-box.Bottom) + ' ' + FormatPDFReal(box.Right); break;
    case 180: matrix = "-1 0 0 -1 " + FormatPDFReal(box.Right) + ' ' + FormatPDFReal(box.Top); break;
    case 270: matrix = "0 1 -1 0 " + FormatPDFReal(box.Top) + ' ' + FormatPDFReal(-box.Left); break;
    default: matrix = "1.0 0.0 0.0 1.0 " + FormatPDFReal(-box.Left) + ' ' + FormatPDFReal(-box.Bottom); break;
    }
    auto dictionary = TPDFObject::CreateFromText("<</Type/XObject/Subtype/Form/Matrix[" + matrix + "]/BBox" +
                                                 rectText(box) + "/Resources" + clear + ">>");
    QByteArray extra = dictionary->ReencryptStrings(nullptr, target, target != nullptr, formNumber, &ok);
    if (!ok)
        return failWith(QStringLiteral("the form of page %1 cannot be written").arg(pageIndex + 1));
    // The outer angle brackets are cut off because the stream writer takes bare entries and puts
    // them into the dictionary it builds itself.
    extra = extra.mid(2, extra.size() - 4);
    // The decoded content, streams of an array joined by a blank.
    std::vector<TPDFObjectRef> streams;
    auto addReferences = [&](const TPDFObject& array) {
        int32_t pos = 1;
        pdf::GetNextValueType(array.Text, pos);
        std::vector<QByteArray> items;
        ReadArrayItems(array.Text, pos, items);
        for (const QByteArray& item : items) {
            int32_t p = 1;
            if (pdf::GetNextValueType(item, p) != vtReference)
                continue; // only streams by reference
            TPDFObjectRef ref;
            ReadReference(item, p, ref);
            streams.push_back(ref);
        }
    };
    // /Contents comes in three shapes: a reference to a stream, a reference to an array of
    // streams, or a direct array. The referenced object has to be loaded to tell the first two
    // apart. A page without /Contents leaves the list empty and gives an empty form.
    if (page->GetValueType("/Contents") == vtReference) {
        const TPDFObjectRef ref = page->GetReference("/Contents");
        const auto contents = TPDFObject::Create(source.State, ref);
        if (contents->Kind == vtArray)
            addReferences(*contents);
        else
            streams.push_back(ref);
    } else if (const auto array = page->GetKeyObject("/Contents"); array && array->Kind == vtArray) {
        addReferences(*array);
    }
    QByteArray content;
    for (const TPDFObjectRef& ref : streams) {
        const auto stream = TPDFObject::Create(source.State, ref);
        // A reference that leads to no stream data is passed over rather than failing the page.
        if (stream->StreamOffset <= 0)
            continue;
        TBigByteArray bytes;
        // A failed read counts as an error only when the stream declares a length; an empty stream
        // simply adds nothing.
        if (!stream->ReadStreamBytes(bytes, dkStream) && stream->StreamDict.Length > 0)
            return failWith(QStringLiteral("the content of page %1 cannot be decoded").arg(pageIndex + 1));
        // The blank keeps tokens of neighbouring streams apart: 10 0 followed by 0 10 re would
        // otherwise run together as 10 00 10 re.
        if (!content.isEmpty())
            content += ' ';
        content += bytes;
    }
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    if (!writeStream(data.Output, *data.Xref, data.OffsetAdjust, formNumber, buffer, true, extra, target))
        return failWith(QStringLiteral("the form of page %1 cannot be written").arg(pageIndex + 1));
    return true;
}

// ---- Copied pages with creator settings ---------------------------------------------------

void TNewPDFDocument::prepareCreatorPage(const TPDFCreatorPage& creator)
{
    TPDFObject& page = *CurrentPage;
    int64_t rotate = 0;
    page.TryGetInteger("/Rotate", rotate);
    // Reduces the page's angle to 0, 90, 180 or 270: -90 becomes 270 and 100 becomes 90. Without a
    // readable /Rotate it stays 0.
    const int32_t m = int32_t(((rotate % 360) + 360) % 360 / 90 * 90);
    int32_t r = PageRotationToDegrees(creator.RotationCode);
    TPDFRectRec media;
    const auto box = page.GetKeyObject("/MediaBox");
    // An explicit rotation outranks the orientation, which is looked at only when the rotation is
    // 0 and the page has a readable box.
    if (r == 0 && creator.Orientation != poAutomatic && box && ReadPDFRectArray(*box, media)) {
        // Turned by 90 degrees when the page shows the other way.
        const double w = std::fabs(media.Right - media.Left), h = std::fabs(media.Top - media.Bottom);
        // The comparison uses the size as shown, not as stored. A 612 by 792 box with /Rotate 90
        // shows as 792 by 612, so landscape leaves it alone, while portrait sets r to 90 and
        // brings /Rotate back to 0.
        const bool upright = m == 0 || m == 180;
        const double shownW = upright ? w : h, shownH = upright ? h : w;
        if ((creator.Orientation == poLandscape && shownW < shownH) ||
            (creator.Orientation == poPortrait && shownW > shownH))
            r = 90;
    }
    // /Rotate counts clockwise and r is subtracted from it, so r turns the page counterclockwise:
    // 0 with r 90 gives 270. When r is 0 the entry is not touched.
    if (r != 0)
        page.SetValue("/Rotate", " " + num(((m - r) % 360 + 360) % 360));
    // The sound's annotation joins the page's own: an array that the page
    // names by reference is taken into the page.
    if (soundDocumentOf(creator) && page.GetValueType("/Annots") == vtReference) {
        const auto annots = page.GetKeyObject("/Annots");
        if (annots && annots->Kind == vtArray) {
            QByteArray text = annots->Text;
            // The array's strings are encrypted for the object that held them, so they are rekeyed
            // for the page before the text moves there. The page is changed only when that
            // succeeds.
            if (rekeyStrings(text, SourceHandler, stringKeyOf(*annots), stringKeyOf(page)))
                page.SetValue("/Annots", text);
        }
    }
}

// Edits CurrentPage in memory and leaves writing it to the caller. The sound's objects do go to
// the output here, and they name the page by pageNumber, so that number must be reserved already.
bool TNewPDFDocument::applyCreatorEntries(const TPDFCreatorPage& creator, int32_t pageNumber)
{
    TPDFObject& page = *CurrentPage;
    const TPageTransitionOpt& t = creator.Transition;
    // A negative duration means none and removes any /Dur the copied page brought along.
    page.SetValue("/Dur", t.Duration >= 0 ? std::optional<QByteArray>(" " + FormatPDFReal(t.Duration)) : std::nullopt);
    int32_t minimum = 0;
    const QByteArray transition = t.TransitionText(&minimum);
    // The old entry goes first, since InsertEntries adds the new transition as text and the key
    // must not appear twice. A copied page therefore loses its own transition even when the
    // creator page sets none.
    page.SetValue("/Trans", std::nullopt);
    if (!transition.isEmpty()) {
        page.InsertEntries(transition);
        raiseVersion(minimum);
    }
    if (TPDFCreatorDocument* document = soundDocumentOf(creator)) {
        // The size used for the annotation when the page has no /MediaBox of its own.
        TPDFRectRec rect{0, 0, 612, 792};
        if (const auto box = page.GetKeyObject("/MediaBox"))
            ReadPDFRectArray(*box, rect);
        int32_t annotation = 0;
        // A false result has two meanings: with LastError empty the sound was passed over and the
        // page goes on, otherwise the output failed. The test relies on LastError being clear
        // beforehand.
        if (WriteBackgroundSound(document->MediaFileName, rect, pageNumber, &annotation))
            page.SetValue("/Annots", withAnnotation(page, annotation));
        else if (!LastError.isEmpty())
            return false;
    }
    return true;
}

// Draws a source page as a form XObject centred on a new page. The form is kept in placedForms_,
// so placing the same page again adds only a small content stream and a page object. The order is
// form, content, page, each under a number taken from LastNumber before it is written.
bool TNewPDFDocument::placePage(int32_t index, const TPDFCreatorPage& creator)
{
    const TPDFObjectRef ref = Source->PagesTree.GetPageRef(index);
    const auto source = Source->PagesTree.GetPage(index);
    if (source->Kind != vtDictionary)
        return fail(QStringLiteral("object %1 cannot be read").arg(ref.Number));
    TPDFRectRec crop;
    // A crop box that is unreadable or thinner than one point gives way to 595 by 842, so that the
    // scaling below has a real size to work from.
    if (!Source->PagesTree.GetPageCropBox(index, crop) || PDFRectWidth(crop) < 1 || PDFRectHeight(crop) < 1)
        crop = PDFRect(0, 0, 595, 842);
    NormalizePDFRect(crop);
    int32_t rotate = 0;
    // The page's own turn is not handed to the form writer; it enters later, through the angle of
    // the placement matrix. One stored form can thus serve placements at different angles.
    GetPagesTreePageRotate(Source->PagesTree, index, rotate);
    rotate = ((rotate % 360) + 360) % 360 / 90 * 90;

    // The form once per source map and page.
    const auto key = std::make_pair(static_cast<const void*>(Map), index);
    auto found = placedForms_.find(key);
    if (found == placedForms_.end()) {
        // The form's number is taken before the counter is handed over, so its dependencies are
        // numbered after it. LastNumber is then brought up to the counter, on failure too, because
        // some of those numbers may already be in the output.
        const int32_t form = ++LastNumber;
        TWriteObjectDependenciesData data;
        data.Counter = LastNumber;
        data.OffsetAdjust = OffsetAdjust;
        data.Map = Map;
        data.Source = Source;
        data.Xref = Xref.get();
        data.Output = Output;
        data.EncryptOutput = EncryptOutput;
        data.SourceHandler = SourceHandler;
        data.TargetHandler = TargetHandler;
        QString error;
        if (!WritePageAsFormXObject(*Source, index, form, crop, data, &error)) {
            LastNumber = std::max(LastNumber, data.Counter);
            return fail(QStringLiteral("page %1: %2").arg(index + 1).arg(error));
        }
        LastNumber = data.Counter;
        found = placedForms_.emplace(key, TPlacedForm{form, PDFRectWidth(crop), PDFRectHeight(crop)}).first;
    }
    const TPlacedForm form = found->second;

    // The new page: the paper turned as asked, or the page's own size.
    int w = 0, h = 0;
    // A known paper size is swapped to suit the orientation: 595 by 842 becomes 842 by 595 for
    // landscape. Otherwise the new page takes the source's media box, or the crop box when there
    // is none, rounded to whole points.
    if (GetPaperSizePoints(creator.PageSize, w, h)) {
        if ((creator.Orientation == poLandscape && w < h) || (creator.Orientation == poPortrait && w > h))
            std::swap(w, h);
    } else {
        TPDFRectRec media = crop;
        if (!GetInheritedRect("/MediaBox", *source, media))
            media = crop;
        w = int(std::lround(std::fabs(media.Right - media.Left)));
        h = int(std::lround(std::fabs(media.Top - media.Bottom)));
    }
    if (w < 3 || h < 3)
        return fail(QStringLiteral("page %1 has no size").arg(index + 1));
    // The source's turn is subtracted from the requested one: a page with /Rotate 90 and a request
    // of 0 is placed at -90.
    TPDFMatrixRec m;
    CalcPositionMatrix(recPCenter, PDFRect(0, 0, w, h), m, form.Width, form.Height,
                       creator.RequestedAngle() - rotate);
    // The name Frm0 must match the key in the /XObject resources of the page built below.
    QByteArray content = matrixText(m) + " cm /Frm0 Do";
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    const int32_t contents = ++LastNumber;
    if (!writeStream(Output, *Xref, OffsetAdjust, contents, buffer, false, {}, EncryptOutput ? TargetHandler : nullptr))
        return fail(QStringLiteral("page %1 cannot be written").arg(index + 1));
    const int32_t number = ++LastNumber;
    CurrentPage = TPDFObject::CreateFromText("<</Type/Page/Parent " + refText(PagesNumber, PagesGeneration) +
                                             "/MediaBox[0 0 " + num(w) + ' ' + num(h) + "]/Resources<</XObject<</Frm0 " +
                                             refText(form.Number, 0) + ">>>>/Contents[" + refText(contents, 0) + "]>>");
    // The creator entries must be in place before the page's text is written. CurrentPage is
    // released whether or not this succeeds, so no later step works on a finished page.
    const bool ok = applyCreatorEntries(creator, number) && writeOwn(number, CurrentPage->Text);
    CurrentPage.reset();
    if (!ok)
        return fail(LastError.isEmpty() ? QStringLiteral("page %1 cannot be written").arg(index + 1) : LastError);
    // Links and destinations to the page lead to the page that shows it.
    if (size_t(ref.Number) < Map->size() && (*Map)[size_t(ref.Number)] == 0)
        (*Map)[size_t(ref.Number)] = number;
    addKid(number, index);
    return true;
}

// ---- Pages made of elements --------------------------------------------------------------

bool TNewPDFDocument::AddCreatorPage(const TPDFCreatorPage& page)
{
    LastError.clear();
    if (!Output || !Xref)
        return fail(QStringLiteral("no file was begun"));
    if (PageCount >= Limits.MaxPages)
        return fail(QStringLiteral("an output holds at most %1 pages").arg(Limits.MaxPages));
    const TPDFRectRec box = page.GetPageBox(false, false);
    const double w = PDFRectWidth(box), h = PDFRectHeight(box);
    // Phrased as a negated range so that a size that is not a number is refused as well, since
    // each comparison with it is false.
    if (!(w >= 3 && h >= 3 && w <= 14400 && h <= 14400))
        return fail(QStringLiteral("a page must be 3 to 14,400 points wide and high"));
    // Elements draw in top-down coordinates.
    const QByteArray head = "q 1 0 0 -1 0 " + FormatPDFReal(h) + " cm ";
    QByteArray content = head;
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadWrite);
    // The buffer writes straight into content, and starting at its end keeps the elements from
    // overwriting the flip.
    buffer.seek(content.size());
    // The page's number is taken before anything is written for it, because the sound's annotation
    // has to name a page object that does not exist yet.
    const int32_t number = ++LastNumber;
    std::unique_ptr<TPDFPageResources> resources;
    TPDFCreatorPageContents contents(&buffer);
    // Elements in drawing order, a group's elements after it.
    std::vector<TPDFCreatorPageCustomElement*> elements;
    // A group is followed at once by its children, before its next sibling. Lists more than 64
    // levels below the page's own are not gathered, which bounds the recursion.
    std::function<void(const TPDFCreatorPageElements&, int)> gather = [&](const TPDFCreatorPageElements& list,
                                                                          int depth) {
        for (int32_t i = 0; i < list.Count(); ++i) {
            elements.push_back(list.Item(i));
            if (const TPDFCreatorPageElements* kids = list.Item(i)->GetChildren(); kids && depth < 64)
                gather(*kids, depth + 1);
        }
    };
    gather(page.Elements, 0);
    for (TPDFCreatorPageCustomElement* e : elements) {
        // An element may decline to be written; it is then skipped and the page goes on. Only a
        // change in LastError marks a failure of the output and ends the page.
        const QString before = LastError;
        if (e->WriteResources(LastNumber, resources, *this))
            e->WriteContent(contents);
        else if (LastError != before)
            return false; // the output failed, not the element
    }
    buffer.close();
    // When no element drew anything, the flip alone is dropped and the stream is written empty.
    if (content.size() == head.size())
        content.clear();
    else
        content += "Q";
    const int32_t contentNumber = ++LastNumber;
    QBuffer data(&content);
    data.open(QIODevice::ReadOnly);
    if (!writeStream(Output, *Xref, OffsetAdjust, contentNumber, data, content.size() > 100, {},
                     EncryptOutput ? TargetHandler : nullptr))
        return fail(QStringLiteral("the page cannot be written"));
    QByteArray annots;
    if (TPDFCreatorDocument* document = soundDocumentOf(page)) {
        int32_t annotation = 0;
        if (WriteBackgroundSound(document->MediaFileName, PDFRect(0, 0, w, h), number, &annotation))
            annots += refText(annotation, 0) + ' ';
        else if (!LastError.isEmpty())
            return false;
    }
    // Each element appends its references to the same text, after the sound's. The blanks left at
    // the ends are trimmed before the array is built, and /Annots is left out when nothing
    // remains.
    for (TPDFCreatorPageCustomElement* e : elements)
        e->WriteAnnotations(LastNumber, annots, *this);
    QByteArray dictionary = "<</Type/Page/Parent " + refText(PagesNumber, PagesGeneration) + "/MediaBox[0 0 " +
                            FormatPDFReal(w) + ' ' + FormatPDFReal(h) + "]/Resources<<" +
                            (resources ? resources->ResourcesText() : QByteArray()) + ">>/Contents " +
                            refText(contentNumber, 0);
    if (page.Transition.Duration >= 0)
        dictionary += "/Dur " + FormatPDFReal(page.Transition.Duration);
    int32_t minimum = 0;
    const QByteArray transition = page.Transition.TransitionText(&minimum);
    if (!transition.isEmpty()) {
        dictionary += transition;
        raiseVersion(minimum);
    }
    if (!annots.trimmed().isEmpty())
        dictionary += "/Annots [" + annots.trimmed() + "]";
    if (!writeOwn(number, dictionary + ">>"))
        return fail(QStringLiteral("the page cannot be written"));
    // Where placePage passes the index of its source page, -1 is passed here because the page
    // comes from no source.
    addKid(number, -1);
    // Zero means not yet set, so the number of the first page written for this document is kept.
    if (TPDFCreatorDocument* document = page.GetDocument(); document && document->FirstOutputPage == 0)
        document->FirstOutputPage = number;
    return true;
}

// ---- Background sound ------------------------------------------------------------------------

bool TNewPDFDocument::WriteBackgroundSound(const QString& fileName, const TPDFRectRec& rect, int32_t pageNumber,
                                           int32_t* annotation)
{
    const QFileInfo info(fileName);
    const QString suffix = info.suffix().toLower();
    const QByteArray mime = suffix == QLatin1String("mp3")   ? "audio/mpeg"
                            : suffix == QLatin1String("mid") ? "audio/midi"
                            : suffix == QLatin1String("wma") ? "audio/x-ms-wma"
                                                             : QByteArray();
    // An unsuited or absent file returns false without setting LastError, before any number is
    // taken. Callers read that as a page without sound.
    if (mime.isEmpty() || !info.isFile() || !Output || !Xref)
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A plain leaf name: no folder, no ";".
    const QString name = info.fileName().remove(QLatin1Char(';'));
    QByteArray subtype = mime;
    // A slash would end a PDF name, so it is written as its hexadecimal code: audio/mpeg becomes
    // audio#2Fmpeg.
    subtype.replace("/", "#2F");
    // All six numbers are taken up front because the action and the annotation refer to each
    // other. From a last number of 20 the file is 21, the action 25 and the annotation 26.
    const int32_t embedded = ++LastNumber, spec = ++LastNumber, clip = ++LastNumber, rendition = ++LastNumber,
                  action = ++LastNumber, annot = ++LastNumber;
    // Without a page number the annotation names the number right after its own, so such a caller
    // must write the page next under exactly that number.
    const int32_t page = pageNumber > 0 ? pageNumber : annot + 1;
    if (!writeStream(Output, *Xref, OffsetAdjust, embedded, file, false, "/Type/EmbeddedFile/Subtype/" + subtype,
                     EncryptOutput ? TargetHandler : nullptr))
        return fail(QStringLiteral("the sound file cannot be written"));
    raiseVersion(17);
    const QByteArray title = textString(name);
    const bool ok =
        writeOwn(spec, "<</Type/Filespec/UF" + title + "/F" + title + "/EF<</F " + refText(embedded, 0) + ">>>>") &&
        writeOwn(clip, "<</D " + refText(spec, 0) + "/CT" + literal(mime) + "/N" + title +
                           "/P<</TF" + literal("TEMPACCESS") + ">>/S/MCD>>") &&
        writeOwn(rendition, "<</C " + refText(clip, 0) + "/N" + title + "/S/MR/P<</BE<</RC 0.0>>>>/SP<</BE<</W 2>>>>>>") &&
        writeOwn(action, "<</OP 4/R " + refText(rendition, 0) + "/S/Rendition/AN " + refText(annot, 0) + ">>") &&
        writeOwn(annot, "<</Subtype/Screen/Rect" + rectText(rect) + "/T" + title + "/P " + refText(page, 0) +
                            "/F 2/Border[0 0 0]/BS<</Type/Border/S/S/W 0>>/AA<</PV " + refText(action, 0) + ">>>>");
    if (!ok)
        return fail(QStringLiteral("the sound's objects cannot be written"));
    // Set only after all the objects are written, so a caller never receives the number of an
    // incomplete annotation.
    if (annotation)
        *annotation = annot;
    return true;
}

} // namespace tessivo::pdf::engine
