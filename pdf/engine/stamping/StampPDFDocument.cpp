/*
 * Stamps the model's objects onto the pages a rule selects by building an update in a temporary
 * file, which is then committed behind the bytes of the source. StampFile drives the run: it
 * checks and opens the source, writes what the objects share, stamps page after page, then closes
 * the update with catalog, form fields, cross-reference and trailer. New objects take their
 * numbers from one running counter that starts past the document's own. Content streams are reused
 * between pages of equal box and rotation unless an object varies per page or a name had to
 * change. A failed write while stamping throws, and StampFile then drops the update and restores
 * the batch's page count.
 */
#include "StampPDFDocument.h"

#include "core/base/SystemRoutines.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "core/time/DateTimeUtils.h"
#include "pdf/engine/names/PdfCatalogNames.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/rules/SplitRules.h"
#include "pdf/engine/stamp/StampActions.h"
#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::pdf::engine {

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// An array's text with the references added at its end.
QByteArray appendToArray(const QByteArray& arrayText, const QByteArray& refs)
{
    // "[1 0 R]" with "5 0 R" gives "[1 0 R 5 0 R]". A text without brackets is not kept: the
    // result then holds the new references alone.
    const QByteArray t = arrayText.trimmed();
    if (t.startsWith('[') && t.endsWith(']'))
        return t.chopped(1) + ' ' + refs + ']';
    return '[' + refs + ']';
}

QByteArray matrixText(const TPDFMatrixRec& m)
{
    return FormatPDFReal(m.a) + ' ' + FormatPDFReal(m.b) + ' ' + FormatPDFReal(m.c) + ' ' + FormatPDFReal(m.d) +
           ' ' + FormatPDFReal(m.e) + ' ' + FormatPDFReal(m.f);
}

// Compares exactly, so a matrix that differs only by rounding still counts as a transform and gets
// its own q and cm.
bool isIdentity(const TPDFMatrixRec& m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

bool sameBox(const TPDFRectRec& a, const TPDFRectRec& b)
{
    return a.Left == b.Left && a.Bottom == b.Bottom && a.Right == b.Right && a.Top == b.Top;
}

// Brings any angle to 0, 90, 180 or 270: -90 becomes 270 and 450 becomes 90, while an angle that
// is no quarter turn, such as 45, counts as 0. The callers divide by 90 or switch on the result
// and rely on this.
int32_t normalRotation(int32_t degrees)
{
    int32_t r = degrees % 360;
    if (r < 0)
        r += 360;
    return r == 90 || r == 180 || r == 270 ? r : 0;
}

// The names and entries of a resource sub-dictionary (/Font, /XObject,
// /ExtGState), read through a reference; strings re-encoded for the page
// object that will hold them.
struct TResourceDict {
    // Held without the leading slash, as the stamp objects hold their names, so the two can be
    // compared directly. Entries keeps the slash.
    std::set<QByteArray> Names;
    QByteArray Entries; // "/name value" ...
};

// Gives an empty result when the resources or the sub-dictionary are missing or of another kind,
// so the caller can merge without asking.
TResourceDict readResourceDict(const TPDFObject* resources, const QByteArray& key, TPasswordPDFSecurity* handler,
                               int32_t pageNumber)
{
    TResourceDict d;
    if (!resources)
        return d;
    auto sub = resources->GetKeyObject(key);
    if (!sub || sub->Kind != vtDictionary)
        return d;
    auto text = TPDFObject::CreateFromText(sub->ReencryptStrings(handler, handler, handler != nullptr, pageNumber));
    const int32_t n = text->ItemCount();
    // Items alternate between name and value; the bound i + 1 < n drops a last name that has no
    // value.
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const QByteArray& name = text->Items->Items[size_t(i)];
        d.Names.insert(name.mid(1));
        d.Entries += name + ' ' + text->Items->Items[size_t(i + 1)] + ' ';
    }
    return d;
}

} // namespace

// Adds references to the page's /Annots. An array in an object of its own is extended and
// rewritten there, and the page stays as it was. Otherwise the new value goes into the page and
// pageChanged is set, leaving it to the caller to write the page. False means only that the write
// of the array failed; an empty list is a success with nothing done.
bool AppendPageAnnotations(const TPDFDocStateRef& state, TPDFObject& page, const QByteArray& refs, QIODevice* output,
                           TPDFXrefObj& xref, TPasswordPDFSecurity* handler, bool& pageChanged)
{
    pageChanged = false;
    const QByteArray list = refs.trimmed();
    if (list.isEmpty())
        return true;
    const uint8_t type = page.GetValueType("/Annots");
    if (type == vtReference) {
        auto array = TPDFObject::Create(state, page.GetReference("/Annots"));
        if (array && array->Kind == vtArray) {
            array->Text = appendToArray(array->Text, list);
            const int64_t at = array->WriteTo(output, handler, handler, 0, handler != nullptr);
            if (at < 0)
                return false;
            xref.AddEntry(array->Number, array->Generation, xtInUse, at);
            return true;
        }
    }
    // Also reached when /Annots is a reference that does not lead to an array: the page then gets
    // a direct array of the new references.
    QByteArray value = "[" + list + "]";
    if (type == vtArray) {
        const auto array = page.GetKeyObject("/Annots");
        value = appendToArray(array ? array->Text : QByteArray(), list);
    }
    page.SetValue("/Annots", value);
    pageChanged = true;
    return true;
}

// ---- The cache of written content streams ----------------------------------------

void TStampContentsObjList::Add(const TPDFRectRec& box, int32_t rotation, TPDFObjectRef under, TPDFObjectRef over)
{
    // Does not look for an equal entry. Repeats arise only when objects vary per page, and
    // stampPage then ignores what Find returns.
    entries_.push_back({box, rotation, under, over});
}

// Returns the first entry whose box matches exactly and whose rotation is equal, or null. The
// pointer leads into the list's own entries, so it should be used before the next Add, as
// stampPage does.
const TStampContentsObjList::Entry* TStampContentsObjList::Find(const TPDFRectRec& box, int32_t rotation) const
{
    for (const Entry& e : entries_)
        if (sameBox(e.Box, box) && e.Rotation == rotation)
            return &e;
    return nullptr;
}

// ---- Layout of one page ----------------------------------------------------------

struct TStampPDFDocument::Layout {
    TPDFRectRec Box;        // what the objects are laid out on
    TPDFMatrixRec Matrix;   // layout -> page
    QByteArray MarginText;  // "... cm " or empty
    std::array<double, 4> Margins{}; // left, top, right, bottom in points, rotated with the page
};

TStampPDFDocument::TStampPDFDocument(TStampObjectList& model, const TDocOpenParams& params)
    : Model(model), OpenParams(params)
{
    // Taken once per instance, so files stamped in one batch share the same start time.
    TDateTime now = 0;
    SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::currentDateTime()), now);
    PageVars.StartTime = now;
    PageVars.UserName = GetWindowsUserName();
}

TStampPDFDocument::~TStampPDFDocument()
{
    // Closing the descriptor also gives up the lock that writeBatesLog took on the log.
    if (batesLog_ >= 0)
        ::close(batesLog_);
}

void TStampPDFDocument::warn(const QString& text)
{
    if (OnWarning)
        OnWarning(text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void TStampPDFDocument::reportError(const QString& text)
{
    LastError = text;
    if (OnError) {
        // The handler is given local copies of the action and the name, so a change it makes to
        // them has no effect here.
        uint8_t action = faIgnore;
        QString name = outputName_;
        OnError(fekFailed, text, false, action, name);
    }
}

// Returns an empty text when the margins fit, or else the message for the first page they do not
// fit. Only mode 0 is checked, since that mode shrinks the content, while the other one enlarges
// the page. On a page 200 points wide, left and right margins of 100 each already fail, because
// the remaining width would be zero.
QString TStampPDFDocument::marginsLeaveNoRoom(const QString& source, const std::vector<int32_t>& pages) const
{
    if (Model.MarginMode != 0)
        return {};
    const Tunits unit = Model.MarginUnit <= uPoints ? Tunits(Model.MarginUnit) : uPoints;
    std::array<double, 4> m{};
    for (int i = 0; i < 4; ++i) {
        const double v = double(Model.Margins[size_t(i)]);
        // An infinite or NaN margin counts as zero, here and in computeLayout.
        m[size_t(i)] = std::isfinite(v) ? UnitsToPoints(unit, v) : 0.0;
    }
    if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0)
        return {};
    for (const int32_t index : pages) {
        auto page = document_->PagesTree.GetPage(index);
        TPDFRectRec visible;
        if (!page || page->Kind != vtDictionary || !GetVisibleBox(*page, visible))
            continue;
        // The margins turn with the page as computeLayout turns them.
        const int turns = normalRotation(GetInheritedRotate(*page)) / 90;
        std::array<double, 4> r{};
        for (int i = 0; i < 4; ++i)
            r[size_t(i)] = m[size_t((i + turns) % 4)];
        const double width = PDFRectWidth(visible), height = PDFRectHeight(visible);
        if (r[0] + r[2] >= width || r[1] + r[3] >= height)
            return QStringLiteral("%1: the margins (left %2, top %3, right %4, bottom %5 points) leave no room for "
                                  "the content of page %6 (%7 x %8 points)")
                .arg(QFileInfo(source).fileName())
                .arg(m[0], 0, 'g', 6)
                .arg(m[1], 0, 'g', 6)
                .arg(m[2], 0, 'g', 6)
                .arg(m[3], 0, 'g', 6)
                .arg(index + 1)
                .arg(width, 0, 'g', 6)
                .arg(height, 0, 'g', 6);
    }
    return {};
}

// Works out where the stamps are laid out and how that area maps to the page. It starts from the
// visible box, widens it if the margins enlarge the page, and then picks the matrix from rotation
// and FitToPage. It writes nothing; writeContentStreams uses the result for the streams and
// stampPage uses the margins for the page boxes.
void TStampPDFDocument::computeLayout(const TPDFRectRec& visible, int32_t rotate, Layout& layout) const
{
    // Margins in points, turned with the page: for 90 degrees top, right,
    // bottom and left take the places of left, top, right and bottom.
    std::array<double, 4> m{};
    for (int i = 0; i < 4; ++i) {
        const double v = double(Model.Margins[size_t(i)]);
        m[size_t(i)] = std::isfinite(v) ? UnitsToPoints(Tunits(Model.MarginUnit), v) : 0.0;
    }
    const int turns = rotate / 90;
    std::array<double, 4> r{};
    for (int i = 0; i < 4; ++i)
        r[size_t(i)] = m[size_t((i + turns) % 4)];
    layout.Margins = r;
    const double left = r[0], top = r[1], right = r[2], bottom = r[3];
    const bool anyMargin = left != 0 || top != 0 || right != 0 || bottom != 0;

    TPDFRectRec box = visible;
    layout.MarginText.clear();
    if (anyMargin) {
        const double width = PDFRectWidth(visible);
        const double height = PDFRectHeight(visible);
        // Mode 0 keeps the page size and scales the page's own content. On a page 600 wide, left
        // and right margins of 50 give sx = 500 / 600 and a shift of 50 to the right.
        if (Model.MarginMode == 0) {
            const double sx = width != 0 ? (width - left - right) / width : 1;
            const double sy = height != 0 ? (height - top - bottom) / height : 1;
            layout.MarginText = FormatPDFReal(sx) + " 0 0 " + FormatPDFReal(sy) + ' ' + FormatPDFReal(left) + ' ' +
                                FormatPDFReal(bottom) + " cm ";
        } else {
            // Here the content keeps its size and moves by the left and bottom margins while the
            // box grows. A width of 600 with margins of 20 and 30 becomes 650; stampPage later
            // puts the same growth into the page's boxes.
            layout.MarginText = "1 0 0 1 " + FormatPDFReal(left) + ' ' + FormatPDFReal(bottom) + " cm ";
            box.Right += left + right;
            box.Top += top + bottom;
        }
    }

    // The rotation that makes the stamps stand upright as the page is shown,
    // from coordinates relative to the shown box's lower-left corner.
    const double w0 = PDFRectWidth(box);
    const double h0 = PDFRectHeight(box);
    TPDFMatrixRec rot;
    // Each matrix sends the layout's origin to the corner of the unrotated box that appears at the
    // lower left once the page is turned. For 90 degrees and a box of 600 x 800 at the origin,
    // layout point (10, 20) lands at (600 - 20, 10) = (580, 10).
    switch (rotate) {
    case 90: rot = {0, 1, -1, 0, box.Right, box.Bottom}; break;
    case 180: rot = {-1, 0, 0, -1, box.Right, box.Top}; break;
    case 270: rot = {0, -1, 1, 0, box.Left, box.Top}; break;
    default: rot = {1, 0, 0, 1, box.Left, box.Bottom}; break;
    }
    const bool quarter = rotate == 90 || rotate == 270;
    const double w = quarter ? h0 : w0; // as shown
    const double h = quarter ? w0 : h0;

    // Without FitToPage the objects are laid out at the page's real size. An unrotated page uses
    // the box in page coordinates, whereas a rotated one uses a box from 0, 0, because rot already
    // contains the offset of the box.
    if (!Model.FitToPage) {
        if (rotate == 0) {
            layout.Matrix = TPDFMatrixRec();
            layout.Box = box;
        } else {
            layout.Matrix = rot;
            layout.Box = PDFRect(0, 0, w, h);
        }
        return;
    }
    // With FitToPage the objects are laid out on a fixed area of 595 x 842, which is scaled to the
    // shown page.
    TPDFMatrixRec scale;
    const bool a4 = w == 595 && h == 842;
    // A page whose height to width ratio is within 0.01 of the square root of 2 is stretched to
    // fit, as the distortion is tiny. Others get one factor and are centred: for 612 x 792, t is
    // the smaller of 1.029 and 0.941, so the height is filled and about 26 points stay free at the
    // left and right.
    if (Model.MaintainAspectRatio && !a4 && w > 0 && std::abs(h / w - std::sqrt(2.0)) > 0.01) {
        const double t = std::min(w / 595, h / 842);
        scale = {t, 0, 0, t, std::abs(w - 595 * t) / 2, std::abs(h - 842 * t) / 2};
    } else {
        scale = {w / 595, 0, 0, h / 842, 0, 0};
    }
    layout.Matrix = rot;
    MultiplyMatrix(layout.Matrix, scale);
    layout.Box = PDFRect(0, 0, 595, 842);
}

// Collects the objects' content into one stream drawn before the page's own content and one drawn
// after it. A reference whose Number stays 0 means that no such stream was written, and stampPage
// tests for that. A failing object or write throws.
bool TStampPDFDocument::writeContentStreams(const Layout& layout, TPDFObjectRef& under, TPDFObjectRef& over)
{
    under = over = TPDFObjectRef();
    const bool transformed = !isIdentity(layout.Matrix);
    const QByteArray head = transformed ? "q " + matrixText(layout.Matrix) + " cm " : QByteArray();

    // Each object places itself once; its annotation rectangle comes from
    // that placement.
    QByteArray underData;
    QByteArray overData;
    for (int i = 0; i < Model.Count(); ++i) {
        TStampObject* o = Model.GetItem(i);
        QBuffer part;
        // Each object writes into a buffer of its own, because its bytes may belong to either of
        // the two streams.
        part.open(QIODevice::WriteOnly);
        o->WriteContent(&PageVars, layout.Box, &part);
        for (const QString& w : std::exchange(o->Warnings, {}))
            warn(w);
        (o->Layer == 0 ? underData : overData) += part.data();
        if (o->Failed)
            throw std::runtime_error("stamp object " + std::to_string(i) + " cannot be written");
    }

    // The margin transform has to come after the Q: before it, the stamps' matrix would apply to
    // it as well and the Q would undo it. It is deliberately left in force at the end of the
    // stream, so that it acts on the page content that follows.
    QByteArray underText = head + underData;
    if (!layout.MarginText.isEmpty()) {
        if (transformed)
            underText += "Q ";
        underText += layout.MarginText;
    } else if (transformed) {
        underText += "Q";
    }
    // With margins the stream is needed even if no object lies below the content, since it carries
    // the margin transform. Without either, a bare q and Q pair is not worth an object.
    const bool writeUnder = !layout.MarginText.isEmpty() || !underData.isEmpty();
    if (writeUnder) {
        under = {nextObject_++, 0};
        if (!WriteTextStreamObject(underText, true, under.Number, output_.get(), {}, security_, xref_.get(), 0))
            throw std::runtime_error("the update cannot be written");
    }
    if (!overData.isEmpty()) {
        QByteArray overText = head + overData;
        if (transformed)
            overText += "Q";
        over = {nextObject_++, 0};
        if (!WriteTextStreamObject(overText, true, over.Number, output_.get(), {}, security_, xref_.get(), 0))
            throw std::runtime_error("the update cannot be written");
    }
    return true;
}

// Writes one small stream with "q" and one with "Q", shared by the pages of the file that need
// them. The first page with content on top creates them; a non-zero openQObject_ tells later pages
// they exist, and StampFile clears it for each file.
bool TStampPDFDocument::writeWrappers()
{
    if (openQObject_ != 0)
        return true;
    openQObject_ = nextObject_++;
    closeQObject_ = nextObject_++;
    return WriteTextStreamObject("q", false, openQObject_, output_.get(), {}, security_, xref_.get(), 0) &&
           WriteTextStreamObject("Q", false, closeQObject_, output_.get(), {}, security_, xref_.get(), 0);
}

// Builds the resource dictionary the stamped page will hold: its own or inherited entries plus the
// fonts, images, pages and graphics states of the model. It may change the names kept in the
// objects, so it has to run after AssignResourceNames and before the content is written. False
// means the page's resources are no dictionary.
bool TStampPDFDocument::mergeResources(const TPDFObject& page, QByteArray& resources, bool& renamed)
{
    renamed = false;
    auto own = GetInheritedResources(page);
    if (own && own->Kind != vtDictionary)
        return false;
    QByteArray base = "<<>>";
    if (own)
        base = own->ReencryptStrings(security_, security_, security_ != nullptr, page.Number);
    TResourceDict fonts = readResourceDict(own.get(), "/Font", security_, page.Number);
    TResourceDict xobjects = readResourceDict(own.get(), "/XObject", security_, page.Number);
    TResourceDict states = readResourceDict(own.get(), "/ExtGState", security_, page.Number);
    QByteArray newFonts, newXObjects, newStates;
    // Lengthens a name until it is free: if "F1" and "F1g" are taken, it becomes "F1gg". Names
    // given to earlier stamp objects count as taken too. A rename is reported to stampPage, which
    // must then write streams of this page's own, since cached ones use the old names.
    auto unique = [&renamed](QByteArray& name, std::set<QByteArray>& used) {
        while (used.count(name)) {
            name += 'g';
            renamed = true;
        }
        used.insert(name);
    };
    for (int i = 0; i < Model.Count(); ++i) {
        TStampObject* o = Model.GetItem(i);
        const uint8_t kind = o->Kind & 0x7F;
        if (o->ResourceObject > 0 && kind == skText) {
            unique(o->ResourceName, fonts.Names);
            newFonts += '/' + o->ResourceName + ' ' + num(o->ResourceObject) + " 0 R";
        } else if (o->ResourceObject > 0 && (kind == skImage || kind == skPDFPage)) {
            unique(o->ResourceName, xobjects.Names);
            newXObjects += '/' + o->ResourceName + ' ' + num(o->ResourceObject) + " 0 R";
        }
        // The name is reserved for each object, but only an opacity other than 100 adds an entry.
        // Opacity 50 becomes 0.5 for both strokes (CA) and fills (ca).
        unique(o->GStateName, states.Names);
        if (o->Opacity != 100 && kind != skMultimedia) {
            const QByteArray a = FormatFixed(o->Opacity / 100.0, 2);
            newStates += '/' + o->GStateName + "<</CA " + a + "/ca " + a + ">>";
        }
    }
    auto dict = TPDFObject::CreateFromText(base);
    if (dict->Kind != vtDictionary)
        return false;
    // The old entries are copied in behind the new ones, and the result is a direct dictionary in
    // the page. A sub-dictionary that was shared through a reference therefore stays unchanged for
    // other pages.
    if (!newFonts.isEmpty())
        dict->SetValue("/Font", "<<" + newFonts + fonts.Entries + ">>");
    if (!newXObjects.isEmpty())
        dict->SetValue("/XObject", "<<" + newXObjects + xobjects.Entries + ">>");
    if (!newStates.isEmpty())
        dict->SetValue("/ExtGState", "<<" + newStates + states.Entries + ">>");
    resources = dict->Text;
    return true;
}

// Writes the page into the update under its present number and generation, so that the new
// cross-reference entry replaces the old one. It also serves finishUpdate as the callback for
// nodes that hold pages in place.
bool TStampPDFDocument::writePageObject(TPDFObject& page)
{
    const int64_t at = page.WriteTo(output_.get(), security_, security_, 0, security_ != nullptr);
    if (at < 0)
        return false;
    xref_->AddEntry(page.Number, page.Generation, xtInUse, at);
    return true;
}

// Stamps one page, given by its zero-based index. A page that cannot take a stamp, for instance
// one without a visible box or with an unusable /Contents, is left as it is and still returns
// true, but is not counted. Failures are thrown, not returned.
bool TStampPDFDocument::stampPage(int32_t index)
{
    auto page = document_->PagesTree.GetPage(index);
    if (!page || page->Kind != vtDictionary)
        return true;
    TPDFRectRec visible;
    if (!GetVisibleBox(*page, visible))
        return true;
    const int32_t rotate = normalRotation(GetInheritedRotate(*page));

    for (int i = 0; i < Model.Count(); ++i) {
        TStampObject* o = Model.GetItem(i);
        // Comes before mergeResources, which reads the objects' ResourceObject numbers to name
        // them in the page.
        o->WritePageResources(index, nextObject_, output_.get(), security_, xref_.get());
        if (o->Failed)
            throw std::runtime_error("page " + std::to_string(index + 1) + ": " +
                                     (o->GetDisplayName().isEmpty() ? "stamp object " + std::to_string(i)
                                                                    : o->GetDisplayName().toStdString()) +
                                     " cannot be written");
    }

    // Names start from the model's each page, so that a stream kept in the
    // cache always names what the page's resources hold.
    Model.AssignResourceNames();
    QByteArray resources;
    bool renamed = false;
    if (!mergeResources(*page, resources, renamed))
        return true; // resources that are no dictionary: the page is left alone

    // What the page's /Contents holds now.
    QByteArray existing;
    bool hasContents = false;
    const uint8_t contentsType = page->GetValueType("/Contents");
    if (contentsType == vtReference) {
        const TPDFObjectRef ref = page->GetReference("/Contents");
        auto target = TPDFObject::Create(document_->State, ref);
        if (target && target->Kind == vtArray) {
            // The items are taken out of the array because they will stand in a new one: a
            // reference to "[8 0 R 9 0 R]" yields "8 0 R 9 0 R".
            existing = target->ArrayItemsText();
        } else if (target && target->Kind == vtDictionary && target->StreamOffset > 0) {
            existing = num(ref.Number) + ' ' + num(ref.Generation) + " R";
        } else {
            return true;
        }
        hasContents = true;
    } else if (contentsType == vtArray) {
        existing = page->GetArrayItemsText("/Contents");
        hasContents = true;
    } else if (contentsType != vtNone) {
        return true; // an odd /Contents: left as it is
    }

    Layout layout;
    computeLayout(visible, rotate, layout);
    pageMatrix_ = layout.Matrix;
    TPDFObjectRef under, over;
    const TStampContentsObjList::Entry* cached = cache_->Find(visible, rotate);
    // Set before any content is written, since the objects receive PageVars. Page numbers start at
    // 1, while the Bates counter is the number of pages stamped so far in the whole batch, so
    // numbering runs on from file to file.
    PageVars.PageNumber = index + 1;
    PageVars.PageCount = document_->PagesTree.Count;
    PageVars.BatesCounter = PagesStamped;
    // Streams can be shared only if they would come out the same: no object varies per page, and
    // no name was changed for this page. Streams with changed names are not cached, since they fit
    // this page's resources alone.
    if (renamed || anyVariesPerPage_ || !cached) {
        writeContentStreams(layout, under, over);
        if (!renamed)
            cache_->Add(visible, rotate, under, over);
        lastBox_ = visible;
        lastRotation_ = rotate;
    } else {
        under = cached->Under;
        over = cached->Over;
        // Reused streams skip the placing of objects, but annotations take their rectangle from
        // the last placement. Take pages of size A, B and A: the third reuses the first one's
        // streams while the objects are still placed for B. Those with an action or multimedia are
        // therefore laid out again, with no output.
        if (!sameBox(visible, lastBox_) || rotate != lastRotation_) {
            lastBox_ = visible;
            lastRotation_ = rotate;
            for (int i = 0; i < Model.Count(); ++i) {
                TStampObject* o = Model.GetItem(i);
                if (o->ActionObjectNumber != 0 || (o->Kind & 0x7F) == skMultimedia)
                    o->WriteContent(&PageVars, layout.Box, nullptr);
            }
        }
    }
    if (over.Number > 0 && !writeWrappers())
        throw std::runtime_error("the update cannot be written");

    auto ref = [](int32_t n) { return num(n) + " 0 R"; };
    QByteArray contents;
    if (!hasContents) {
        if (under.Number > 0)
            contents += ref(under.Number) + ' ';
        if (over.Number > 0)
            contents += ref(over.Number);
    } else if (over.Number > 0) {
        // The page's content goes between q and Q, so that neither its leftover state nor the
        // margin transform reaches the stamps on top. With q in 22, Q in 23, under in 20, over in
        // 21 and content in 5, the array is 22, 20, 5, 23, 21.
        contents = ref(openQObject_) + ' ';
        if (under.Number > 0)
            contents += ref(under.Number) + ' ';
        contents += existing + ' ' + ref(closeQObject_) + ' ' + ref(over.Number);
    } else {
        // Nothing is drawn after the page's content here, so there is no state to restore and the
        // wrappers are not needed.
        if (under.Number > 0)
            contents += ref(under.Number) + ' ';
        contents += existing;
    }
    page->SetValue("/Contents", "[" + contents.trimmed() + "]");

    // Annotations of the objects with click actions.
    QByteArray annots;
    for (int i = 0; i < Model.Count(); ++i) {
        TStampObject* o = Model.GetItem(i);
        // Remembered before the call, which moves nextObject_ on; the annotation is referred to by
        // the first number it takes.
        const int32_t number = nextObject_;
        if (o->WriteAnnotation(page.get(), pageMatrix_, nextObject_, xref_.get(), security_, output_.get())) {
            annots += ref(number) + ' ';
            // These annotations are form fields as well. They are gathered over the pages, and
            // writeAcroForm enters them in the catalog's form once at the end.
            if (o->AnnotationKind == 1)
                formFields_ += ref(number) + ' ';
        } else if (o->Failed) {
            throw std::runtime_error("the update cannot be written");
        }
    }
    bool pageChanged = false;
    if (!annots.isEmpty() &&
        !AppendPageAnnotations(document_->State, *page, annots, output_.get(), *xref_, security_, pageChanged))
        throw std::runtime_error("the update cannot be written");

    // Margins that make the page larger move the boxes' right and top edges.
    if (Model.MarginMode == 1 && !layout.MarginText.isEmpty()) {
        // Matches the shift and growth computeLayout used: with margins of 20 left and 30 right, a
        // box [0 0 600 800] gets a right edge of 650. The left and bottom edges stay.
        const double dx = layout.Margins[0] + layout.Margins[2];
        const double dy = layout.Margins[1] + layout.Margins[3];
        for (const char* key : {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) {
            TPDFRectRec r;
            if (!GetInheritedRect(key, *page, r))
                continue;
            // The corners may be given in any order; after this, Right and Top are the larger
            // values, so that adding to them enlarges the box. The result is set on the page
            // itself even if the box was inherited, which leaves sibling pages alone.
            NormalizePDFRect(r);
            page->SetValue(key, "[" + FormatPDFReal(r.Left) + ' ' + FormatPDFReal(r.Bottom) + ' ' +
                                    FormatPDFReal(r.Right + dx) + ' ' + FormatPDFReal(r.Top + dy) + "]");
        }
    }

    page->SetValue("/Resources", resources);
    if (!writePageObject(*page))
        throw std::runtime_error("the update cannot be written");
    // Counted only after the page is written; the next page's Bates counter is taken from this.
    ++PagesStamped;
    ++FilePagesStamped;
    return true;
}

// Enters the collected field references in /AcroForm /Fields, keeping the fields already there. A
// /Fields array in an object of its own is rewritten in place; otherwise the form's own entry
// changes. A missing form, or one that is no dictionary, is replaced by a new one. catalogChanged
// is set only if the catalog has to point to a new object.
bool TStampPDFDocument::writeAcroForm(TPDFObject& catalog, bool& catalogChanged)
{
    const QByteArray fields = formFields_.trimmed();
    if (fields.isEmpty())
        return true;
    std::unique_ptr<TPDFObject> form = catalog.GetKeyObject("/AcroForm");
    const bool indirect = catalog.GetValueType("/AcroForm") == vtReference;
    if (!form || form->Kind != vtDictionary)
        form = TPDFObject::CreateFromText("<<>>");
    const uint8_t fieldsType = form->GetValueType("/Fields");
    if (fieldsType == vtReference) {
        auto array = TPDFObject::Create(document_->State, form->GetReference("/Fields"));
        if (array && array->Kind == vtArray) {
            array->Text = appendToArray(array->Text, fields);
            const int64_t at = array->WriteTo(output_.get(), security_, security_, 0, security_ != nullptr);
            if (at < 0)
                return false;
            xref_->AddEntry(array->Number, array->Generation, xtInUse, at);
        } else {
            form->SetValue("/Fields", "[" + fields + "]");
        }
    } else if (fieldsType == vtArray) {
        const auto array = form->GetKeyObject("/Fields");
        form->SetValue("/Fields", appendToArray(array ? array->Text : QByteArray(), fields));
    } else if (fieldsType == vtNone) {
        form->SetValue("/Fields", "[" + fields + "]");
    } else {
        form->SetValue("/Fields", "[" + form->GetDictionaryText("/Fields") + ' ' + fields + "]");
    }
    // Strings are decrypted first and encrypted again by WriteTo under the new number, because PDF
    // encryption keys can depend on the number of the object that holds the string.
    if (!indirect || form->Number <= 0) {
        // A direct form moves into an object of its own.
        auto moved = TPDFObject::CreateFromText(
            form->ReencryptStrings(security_, nullptr, false, 0));
        const int32_t number = nextObject_++;
        const int64_t at = moved->WriteTo(output_.get(), nullptr, security_, number, security_ != nullptr);
        if (at < 0)
            return false;
        xref_->AddEntry(number, 0, xtInUse, at);
        catalog.SetValue("/AcroForm", " " + num(number) + " 0 R");
        catalogChanged = true;
        return true;
    }
    // The form already had its own object, so rewriting it under the same number is enough and the
    // catalog's reference stays good.
    const int64_t at = form->WriteTo(output_.get(), security_, security_, 0, security_ != nullptr);
    if (at < 0)
        return false;
    xref_->AddEntry(form->Number, form->Generation, xtInUse, at);
    return true;
}

// Ends the update once the last page is written. Name trees, extensions and form all may change
// the catalog, so it is written after them and only if one did. The cross-reference comes after
// the last object, since it must list them all.
bool TStampPDFDocument::finishUpdate()
{
    TPDFStruct& doc = document_->Doc();
    auto catalog = TPDFObject::Create(document_->State, doc.Trailer.Root);
    if (!catalog || catalog->Kind != vtDictionary)
        return false;
    bool catalogChanged = false;
    if (Model.CatalogNames) {
        // WriteTrees counts from the last number used, not the next free one: with nextObject_ at
        // 50 it gets 49, and if it comes back with 52, the counter goes on at 53.
        int32_t last = nextObject_ - 1;
        bool changed = false;
        Model.CatalogNames->WriteTrees(*catalog, last, true, changed, security_, xref_.get(), output_.get());
        nextObject_ = last + 1;
        catalogChanged = catalogChanged || changed;
    }
    if (Model.UsesRichMedia) {
        catalog->SetValue("/Extensions", "<</ADBE<</BaseVersion/1.7/ExtensionLevel 3>>>>");
        // The extension builds on 1.7: an older header is raised through the
        // catalog, which an update can change.
        RaiseCatalogVersion(*catalog, doc.Version, 17);
        catalogChanged = true;
    }
    if (!writeAcroForm(*catalog, catalogChanged))
        return false;
    if (catalogChanged) {
        const int64_t at = catalog->WriteTo(output_.get(), security_, security_, 0, security_ != nullptr);
        if (at < 0)
            return false;
        xref_->AddEntry(catalog->Number, catalog->Generation, xtInUse, at);
    }
    // Stamped pages that their node gives in place become objects of their
    // own, which the node then names.
    std::set<int32_t> written;
    for (const TXrefItem& item : xref_->Items)
        written.insert(item.Number);
    QString why;
    if (!WriteDirectKidHolders(document_->State, written, [this](TPDFObject& o) { return writePageObject(o); }, why))
        return false;
    // /Size is one more than the highest object number, which is what nextObject_ holds now; no
    // number may be taken after this.
    const QByteArray trailer = UpdateTrailerText(doc, nextObject_);
    doc.Trailer.Size = nextObject_;
    // Positions in the temporary file start at 0, but its bytes will follow the source. With a
    // source of 10000 bytes, a table at 2500 and no bytes before the header, startxref is 12500.
    const int64_t base = doc.Stream->size();
    const int64_t xrefAt = output_->pos();
    if (!xref_->WriteUpdateXref(output_.get(), doc, 0, trailer))
        return false;
    const QByteArray tail = "startxref\r\n" + num(base + xrefAt - doc.HeaderOffset) + "\r\n%%EOF\r\n";
    return output_->write(tail) == tail.size();
}

// The counter is added to the configured start: with a start of 100, counter 0 gives 100 and
// counter 4 gives 104, padded to the configured digits.
QString TStampPDFDocument::batesText(const TDynamicTextStampObjectsCfg& cfg, int64_t counter) const
{
    return FormatPaddedNumber(CodePageToWideStr(cfg.BatesExpression, kAnsiCodePage), cfg.BatesNumDigits,
                              counter + EffectiveBatesStart(cfg, Model.BatesStartText));
}

// Appends one line to Bates.log. The file is opened and locked at the first line and kept open
// until the destructor, so one batch writes to one log. The attempt is made once: if it fails,
// there is one warning and later lines are dropped. Trouble with the log never fails the stamping.
void TStampPDFDocument::writeBatesLog(const QString& line)
{
    if (!batesLogTried_) {
        batesLogTried_ = true;
        QString folder = QString::fromUtf8(Model.DynamicText.BatesLogToFileFolder);
        if (folder.isEmpty())
            folder = GetDesktopPath();
        const QByteArray dir = QFile::encodeName(folder);
        struct stat st {};
        if (dir.isEmpty() || ::stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            warn(QStringLiteral("The Bates log cannot be written: %1 is no folder").arg(folder));
            return;
        }
        const QByteArray path = dir + (dir.endsWith('/') ? "" : "/") + "Bates.log";
        // O_NOFOLLOW makes the open fail if Bates.log is itself a symbolic link. The checks use
        // fstat on the descriptor, so they concern the file really opened: it must be a regular
        // file owned by the effective user. Mode 0600 matters only when the file is created.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        struct stat fst {};
        if (fd < 0 || ::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) || fst.st_uid != ::geteuid()) {
            if (fd >= 0)
                ::close(fd);
            warn(QStringLiteral("The Bates log cannot be written: %1").arg(QFile::decodeName(path)));
            return;
        }
        // LOCK_NB fails at once instead of waiting for another holder. The lock comes before the
        // truncation, so that a log another run is writing is not emptied.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            warn(QStringLiteral("The Bates log cannot be written: %1 is in use").arg(QFile::decodeName(path)));
            return;
        }
        bool ok = true;
        if (Model.DynamicText.BatesLogToFileAppend) {
            ok = ::lseek(fd, 0, SEEK_END) >= 0;
        } else {
            // A log that is not continued starts afresh with the UTF-8 byte order mark.
            ok = ::ftruncate(fd, 0) == 0 && ::write(fd, "\xEF\xBB\xBF", 3) == 3;
        }
        if (!ok) {
            ::close(fd);
            warn(QStringLiteral("The Bates log cannot be written: %1").arg(QFile::decodeName(path)));
            return;
        }
        batesLog_ = fd;
    }
    if (batesLog_ < 0)
        return;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (::write(batesLog_, bytes.constData(), size_t(bytes.size())) != bytes.size())
        warn(QStringLiteral("The Bates log cannot be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
}

// Runs one file from checks to commit and returns true only if the result was committed. On false,
// LastError holds the reason, except after a stop through OnPageProgress, which leaves it empty.
// An instance can be used for file after file: per-file state is reset here, while PagesStamped
// and the Bates log carry on.
bool TStampPDFDocument::StampFile(const QString& source, const QString& output, const QByteArray& rule,
                                  bool keepBackup, bool keepTimes, bool log)
{
    LastError.clear();
    LastOutput.clear();
    FilePagesStamped = 0;
    // An empty output name means that the source itself is to be updated.
    outputName_ = output.isEmpty() ? source : output;
    TSplitRuleParser rules;
    if (!rules.Parse(rule)) {
        LastError = QStringLiteral("invalid page rule");
        return false;
    }
    nextObject_ = openQObject_ = closeQObject_ = 0;
    formFields_.clear();
    lastBox_ = TPDFRectRec();
    // No page has rotation -1, so no placement from the previous file can pass for a current one.
    lastRotation_ = -1;
    // What this build cannot stamp is refused before anything is written.
    for (int i = 0; i < Model.Count(); ++i) {
        TStampObject* o = Model.GetItem(i);
        const QString reason = o->UnavailableReason();
        if (!reason.isEmpty()) {
            reportError(reason);
            return false;
        }
        // A file or rule the object names that cannot be used fails the job
        // as a source that does not open does.
        const QString problem = o->OutputProblem();
        if (!problem.isEmpty()) {
            LastError = problem;
            return false;
        }
    }
    document_ = std::make_unique<TPDFDocument>();
    const QString* password = Password ? &*Password : nullptr;
    if (!document_->OpenFile(source, OpenParams, password)) {
        LastError = QStringLiteral("cannot be opened: ") + document_->OpenError;
        document_.reset();
        return false;
    }
    // The pages a rule selects are counted on the list, which must hold
    // every page: "every page" would otherwise leave some unstamped.
    if (const QString why = PagesLeftOutText(document_->PagesTree); !why.isEmpty()) {
        LastError = QStringLiteral("not stamped: ") + why;
        document_.reset();
        return false;
    }
    const int32_t pageCount = document_->PagesTree.Count;
    rules.ResolveRules(pageCount);
    std::vector<int32_t> pages;
    if (rules.RuleCount() != 0)
        rules.GetRulePages(0, pageCount, false, pages, source);
    // Content shrunk into margins that leave it no room would be drawn at a
    // zero or negative scale: the file fails before anything is written.
    if (const QString why = marginsLeaveNoRoom(source, pages); !why.isEmpty()) {
        LastError = why;
        document_.reset();
        return false;
    }
    security_ = document_->Security();
    PageVars.FileName = source;
    // PagesStamped feeds the Bates numbers of the whole batch. A file that fails or is stopped
    // puts this value back, so the next file takes up the numbers it would have used.
    const int32_t batchBefore = PagesStamped;
    TPDFStruct& doc = document_->Doc();

    QString updateName;
    try {
        updateName = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError&) {
    }
    // Each return from here on has to call this. The output is closed before its file is removed,
    // and security_ is cleared because it was obtained from the document that is being freed.
    auto release = [&]() {
        output_.reset();
        if (!updateName.isEmpty())
            QFile::remove(updateName);
        cache_.reset();
        xref_.reset();
        document_.reset();
        security_ = nullptr;
    };
    if (updateName.isEmpty()) {
        LastError = QStringLiteral("no temporary file for the update");
        release();
        return false;
    }
    auto file = std::make_unique<QFile>(updateName);
    if (!file->open(QIODevice::ReadWrite)) {
        LastError = QStringLiteral("no temporary file for the update");
        release();
        return false;
    }
    output_ = std::move(file);
    xref_ = std::make_unique<TPDFXrefObj>(doc.HeaderOffset);
    xref_->SourceSize = doc.Stream->size();
    // The larger of the two is taken so that no existing object is overwritten: a trailer size of
    // 120 with a table of 125 entries starts the new numbers at 125.
    nextObject_ = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size()));

    bool stopped = false;
    try {
        output_->seek(output_->size());
        anyVariesPerPage_ = false;
        for (int i = 0; i < Model.Count(); ++i) {
            // A Failed flag left from the previous file would make this one fail too.
            Model.GetItem(i)->Failed = false;
            Model.GetItem(i)->ResetForDocument();
        }
        Model.ResetOutputState();
        Model.AssignResourceNames();
        for (int i = 0; i < Model.Count(); ++i) {
            TStampObject* o = Model.GetItem(i);
            // What the objects share between pages is written once here, before the first page,
            // and the pages then refer to it by number.
            o->WriteResources(nextObject_, xref_.get(), output_.get(), security_);
            WriteStampActions(*o, nextObject_, xref_.get(), output_.get(), security_);
            if (o->Failed)
                throw std::runtime_error("the update cannot be written");
            // One object that varies per page is enough to give each page its own streams, as all
            // objects of a layer share one stream.
            anyVariesPerPage_ = anyVariesPerPage_ || o->VariesPerPage();
        }
        cache_ = std::make_unique<TStampContentsObjList>();
        if (rules.RuleCount() == 0) {
            LastError = QStringLiteral("no page to stamp");
            release();
            return false;
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            uint8_t stop = 0;
            if (OnPageProgress)
                OnPageProgress(int32_t(pages.size()), int32_t(i), stop);
            if (stop) {
                stopped = true;
                break;
            }
            // Indices outside the document are passed over without an error.
            if (pages[i] >= 0 && pages[i] < pageCount)
                stampPage(pages[i]);
        }
        if (!stopped && !finishUpdate())
            throw std::runtime_error("the update cannot be written");
    } catch (const std::runtime_error& e) {
        reportError(QString::fromUtf8(e.what()));
        // The pages counted so far go down with the discarded update.
        PagesStamped = batchBefore;
        release();
        return false;
    }
    // Buffered bytes must reach the temporary file before it is committed; a full disk may show
    // only here.
    if (stopped || !static_cast<QFile*>(output_.get())->flush()) {
        PagesStamped = batchBefore;
        if (!stopped)
            LastError = QStringLiteral("the update cannot be written");
        release();
        return false;
    }

    // The Bates range of the first text that numbers pages.
    QString target = outputName_;
    QString first, last;
    for (int i = 0; i < Model.Count(); ++i) {
        TStampObject* o = Model.GetItem(i);
        TDynamicTextStampObjectsCfg* cfg = o->DynamicTextCfg();
        // A negative counter means there is no number to report. The first number comes from the
        // batch count before this file and the last from the object's own counter: with a start of
        // 1, 10 pages before and a counter of 14, the range is 11 to 15.
        if (cfg && o->VariesPerPage() && cfg->BatesCounter >= 0) {
            first = batesText(*cfg, batchBefore);
            last = batesText(*cfg, cfg->BatesCounter);
            break;
        }
    }
    if (OnBatesRange) {
        // Called before the commit, since the target is read back afterwards and decides where the
        // result goes.
        OnBatesRange(first, target, last);
        // The event may refuse the output (its name would replace a file
        // the user did not give up).
        if (target.isEmpty()) {
            LastError = QStringLiteral("the output was refused");
            PagesStamped = batchBefore;
            release();
            return false;
        }
    }

    // Ownership of the output passes on here, so release finds output_ empty later. An empty
    // target name stands for updating the source in place.
    const bool committed = CommitUpdatedFile(source, *document_, std::move(output_), target == source ? QString() : target,
                                             keepBackup, keepTimes, OnError);
    if (committed)
        LastOutput = target;
    else
        LastError = QStringLiteral("the update was not committed");

    if ((log && committed) || OnBatesRange) {
        QString line;
        for (int i = 0; i < Model.Count(); ++i) {
            TStampObject* o = Model.GetItem(i);
            TDynamicTextStampObjectsCfg* cfg = o->DynamicTextCfg();
            // Each numbering text that asks for a log adds its first and last number, separated by
            // tabs, behind the one target name. If none does, no line is written and the log is
            // not even opened.
            if (cfg && o->VariesPerPage() && cfg->BatesLogToFile && cfg->BatesCounter >= 0)
                line += '\t' + batesText(*cfg, batchBefore) + '\t' + batesText(*cfg, cfg->BatesCounter);
        }
        if (!line.isEmpty())
            writeBatesLog(target + line);
    }
    if (!committed)
        PagesStamped = batchBefore;
    // Comes after the commit, which still needs the document and the temporary file.
    release();
    return committed;
}

} // namespace tessivo::pdf::engine
