// TPDFInfo::RotatePages: pages turned by /Rotate and by a rotation matrix
// before their content, written as an incremental update on a copy of the
// file.

#include "pdf/content/docinfo/PDFInfo.h"

#include "core/files/FileUtils.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/inplace/InPlaceCopy.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/passwords/ResolvePassword.h"

#include <QBuffer>
#include <QFile>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>

namespace tessivo {

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

constexpr double kPi = 3.14159265358979323846;

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// A right angle as /Rotate writes it: three wide, a full turn as 360.
QByteArray rotateEntry(int64_t degrees)
{
    int64_t v = ((degrees % 360) + 360) % 360;
    if (v == 0)
        v = 360;
    return "/Rotate " + num(v).rightJustified(3, ' ');
}

// The node's own /Rotate (a reference followed); absent gives false with
// present false. A value that is no number makes the tree unusable.
bool ownRotate(const TPDFObject& node, bool& present, int64_t& degrees)
{
    present = false;
    degrees = 0;
    if (node.GetValueType("/Rotate") == vtNone)
        return true;
    const auto value = node.GetKeyObject("/Rotate");
    if (!value || !IsNumberType(value->Kind))
        return false;
    int32_t pos = 1;
    const uint8_t t = pdf::GetNextValueType(value->Text, pos);
    const double d = ReadNumberValue(t, value->Text, pos);
    if (!std::isfinite(d) || std::fabs(d) > 1e9)
        return false;
    present = true;
    degrees = int64_t(d);
    return true;
}

// Puts entry in place of key's entry: over it, padded with blanks, when it
// fits; else in its place.
void putEntry(QByteArray& text, const QByteArray& key, const QByteArray& entry)
{
    int32_t length = 0;
    const int32_t start = FindDictEntryRange(text, key, length);
    if (start == 0)
        return;
    if (entry.size() <= length)
        text.replace(start - 1, length, entry + QByteArray(length - entry.size(), ' '));
    else
        text.replace(start - 1, length, entry);
}

// A new entry goes first in the dictionary, unless what stands there is no
// key (a damaged dictionary's stray value): the entry then goes last, so
// that no reader takes the stray value as part of the number written.
void insertEntry(QByteArray& text, const QByteArray& entry)
{
    const qsizetype open = text.indexOf("<<");
    if (open < 0)
        return;
    qsizetype next = open + 2;
    while (next < text.size() && IsPDFWhite(uint8_t(text[next])))
        ++next;
    const qsizetype close = text.lastIndexOf(">>");
    if (next < text.size() && text[next] != '/' && text[next] != '>' && close > next)
        text.insert(close, entry);
    else
        text.insert(open + 2, entry);
}

TPDFRectRec normalised(const TPDFRectRec& r)
{
    return TPDFRectRec{std::min(r.Left, r.Right), std::min(r.Bottom, r.Top), std::max(r.Left, r.Right),
                       std::max(r.Bottom, r.Top)};
}

// The rectangle that holds r turned by m.
TPDFRectRec transformedBox(const TPDFRectRec& r, const TPDFMatrixRec& m)
{
    const TPDFPoint corners[4] = {PDFPoint(r.Left, r.Bottom), PDFPoint(r.Right, r.Bottom), PDFPoint(r.Left, r.Top),
                                  PDFPoint(r.Right, r.Top)};
    TPDFRectRec out{1e300, 1e300, -1e300, -1e300};
    for (const TPDFPoint& c : corners) {
        TPDFPoint p;
        TransformPoint(c, m, p);
        out.Left = std::min(out.Left, p.x);
        out.Bottom = std::min(out.Bottom, p.y);
        out.Right = std::max(out.Right, p.x);
        out.Top = std::max(out.Top, p.y);
    }
    return out;
}

QByteArray rectText(const TPDFRectRec& r)
{
    return "[" + FormatPDFReal(r.Left) + ' ' + FormatPDFReal(r.Bottom) + ' ' + FormatPDFReal(r.Right) + ' ' +
           FormatPDFReal(r.Top) + "]";
}

// One node of the walk with what the turn needs to know of it. Viewers
// take an inherited /Rotate through /Parent, which a damaged file may point
// elsewhere than the walk went: the rotations shown are read that way.
struct TNode {
    const TPDFPageNode* node = nullptr;
    bool hasRotate = false;
    int64_t rotate = 0;          // own /Rotate
    int64_t effective = 0;       // the rotation it shows (own or through /Parent)
    int64_t parentEffective = 0; // the rotation its /Parent shows
    bool parentInWalk = false;   // its /Parent is a node of the walk, so inherits the turn
    int32_t page = -1;           // page index of a leaf
};

// Every node of the tree in walk order; false when a node holds a /Rotate
// that is no number, or the walk passed over kids (a cycle, a node met
// again, a kid that is neither page nor node): the tree is then not turned
// at all. The rotation each node shows is read as viewers read it, through
// /Parent, once per node: a node whose /Parent is a node already met takes
// that node's.
bool collectNodes(const TPDFDocument& document, std::vector<TNode>& nodes, QString& why)
{
    const TPDFPagesTree& tree = document.PagesTree;
    if (tree.Nodes.empty()) {
        why = QStringLiteral("the document has no page tree");
        return false;
    }
    if (!tree.Complete) {
        why = PassedOverText(tree);
        return false;
    }
    std::vector<int32_t> pageOf(tree.Nodes.size(), -1);
    for (size_t p = 0; p < tree.PageIndex.size(); ++p)
        pageOf[size_t(tree.PageIndex[p])] = int32_t(p);
    std::set<int32_t> inWalk;
    for (const auto& n : tree.Nodes)
        inWalk.insert(n->Number);
    // The rotation each node shows (GetObjectRotate), by object number.
    std::map<int32_t, int64_t> shown;
    auto shownOf = [&](const TPDFObject& object) -> int64_t {
        const auto known = shown.find(object.Number);
        if (known != shown.end())
            return known->second;
        int64_t value = 0;
        const auto own = object.GetKeyObject("/Rotate");
        if (own && own->Kind == vtInteger) {
            value = own->AsInteger();
        } else {
            const TPDFObjectRef parent = object.GetReference("/Parent");
            const auto up = shown.find(parent.Number);
            if (parent.Number > 0 && up != shown.end()) {
                value = up->second;
            } else {
                int32_t degrees = 0;
                value = GetObjectRotate(object, degrees) ? degrees : 0;
            }
        }
        shown[object.Number] = value;
        return value;
    };
    for (size_t i = 0; i < tree.Nodes.size(); ++i) {
        const TPDFPageNode* n = tree.Nodes[i].get();
        const auto object = TPDFObject::Create(document.State, MakeObjectRef(n->Number, n->Generation));
        if (!object || object->Kind != vtDictionary) {
            why = QStringLiteral("object %1 of its page tree cannot be read").arg(n->Number);
            return false;
        }
        TNode t;
        t.node = n;
        t.page = pageOf[i];
        if (!ownRotate(*object, t.hasRotate, t.rotate)) {
            why = QStringLiteral("object %1 of its page tree has a /Rotate that is no number").arg(n->Number);
            return false;
        }
        const TPDFObjectRef parentRef = object->GetReference("/Parent");
        if (parentRef.Number > 0) {
            t.parentInWalk = inWalk.count(parentRef.Number) != 0;
            const auto known = shown.find(parentRef.Number);
            if (known != shown.end()) {
                t.parentEffective = known->second;
            } else {
                const auto parent = TPDFObject::Create(document.State, parentRef);
                if (parent && parent->Kind == vtDictionary)
                    t.parentEffective = shownOf(*parent);
            }
        }
        const int64_t nodeShown = shownOf(*object);
        t.effective = t.hasRotate ? t.rotate : nodeShown;
        nodes.push_back(t);
    }
    return true;
}

} // namespace

bool TPDFInfo::RotatePages(const QString& fileName, const std::vector<int32_t>& pages, bool resizeContent,
                           float angle, const QString& target)
{
    LastError = 0;
    LastErrorText.clear();
    const auto refuse = [this](int error, const QString& why) {
        LastError = error;
        LastErrorText = why;
        return false;
    };
    if (int error = 0; !OpenRegularFile(fileName, QIODevice::ReadOnly, error))
        return refuse(error, FileOpenErrorText(error));
    if (!std::isfinite(angle) || std::fabs(angle) > 1e9f)
        return refuse(EINVAL, QStringLiteral("the angle is no number of degrees"));
    TPDFDocument document;
    document.State->Doc.Limits = Limits;
    TDocOpenParams params;
    params.NoPrompt = promptForPassword ? 0 : 1;
    if (!document.OpenFile(fileName, params, Password.isEmpty() ? nullptr : &Password))
        return refuse(document.OpenError == PasswordNotAcceptedText() ? EACCES : 0, document.OpenError);
    TPDFStruct& doc = document.Doc();
    security::TPasswordPDFSecurity* handler = document.Security();
    const bool isSigned = HasSignatures(document);

    // Right angles and the rest, as the angle truncated toward zero gives
    // them.
    const int32_t t = int32_t(angle);
    int32_t quarter = ((t - 360 * (t / 360)) / 90) * 90;
    if (quarter < 0)
        quarter += 360;
    const double rest = -(double(angle) - 90.0 * (t / 90));
    const bool turnContent = std::fabs(rest) > 0.001;

    std::vector<TNode> nodes;
    QString why;
    if (!collectNodes(document, nodes, why))
        return refuse(0, why);
    const std::set<int32_t> listed(pages.begin(), pages.end());
    const bool every = listed.empty();

    // A table that does not lead to every object is replaced by the
    // update's, which then must hold every change: nothing is written in
    // place.
    const bool wholeTable = XrefLeadsToEveryObject(doc);

    // The update follows every byte of the file: whatever stands after the
    // last "%%EOF" too, and all of a file whose last "%%EOF" is missing,
    // where an earlier one (a linearized file's first section) would cut
    // the data that counts.
    const int64_t cut = doc.Stream->size();
    QBuffer update;
    update.open(QIODevice::ReadWrite);
    if (cut > 0 && doc.Stream->seek(cut - 1)) {
        const QByteArray last = doc.Stream->read(1);
        if (last != "\n" && last != "\r")
            update.write("\r\n");
    }
    TPDFXrefObj xref(doc.HeaderOffset);
    xref.SourceSize = cut;
    int32_t nextFree = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size()));
    std::map<QByteArray, int32_t> prefixes;
    std::vector<std::pair<int32_t, QByteArray>> inPlace;
    std::set<int32_t> done;

    for (const TNode& n : nodes) {
        const bool isRoot = n.node->Parent == nullptr;
        const bool listedPage = !n.node->IsPages && n.page >= 0 && listed.count(n.page) != 0;
        if (!(every || listedPage) || !done.insert(n.node->Number).second)
            continue;
        auto object = TPDFObject::Create(document.State, MakeObjectRef(n.node->Number, n.node->Generation));
        if (!object || object->Kind != vtDictionary)
            return false;
        QByteArray text = object->Text;
        const qsizetype oldLength = text.size();
        bool changed = false;
        // A node that gives pages in place names them by reference when it
        // changes (they become objects of their own), and is then appended.
        const bool holdsInPlace = !DirectKidsOf(doc, object->Number).empty();
        if (holdsInPlace)
            text = DetachedKidsText(doc, object->Number, text);

        if (quarter != 0) {
            if (n.hasRotate) {
                // A 0 below a node that shows no rotation may go: the node
                // then inherits the turned value.
                if (every && !isRoot && n.rotate % 360 == 0 && n.parentInWalk && n.parentEffective % 360 == 0) {
                    int32_t length = 0;
                    const int32_t start = FindDictEntryRange(text, "/Rotate", length);
                    if (start > 0)
                        text.replace(start - 1, length, QByteArray(length, ' '));
                } else {
                    putEntry(text, "/Rotate", rotateEntry(n.rotate + quarter));
                }
                changed = true;
            } else if (isRoot && every) {
                insertEntry(text, rotateEntry(n.effective + quarter));
                changed = true;
            } else if (listedPage || (every && !n.parentInWalk)) {
                // A page that inherits its rotation keeps it, turned; so
                // does a node whose /Parent is no node that turns.
                insertEntry(text, rotateEntry(n.effective + quarter));
                changed = true;
            }
        }

        const uint8_t contentsType = object->GetValueType("/Contents");
        if (turnContent && !n.node->IsPages && (contentsType == vtArray || contentsType == vtReference)) {
            TPDFRectRec media;
            if (GetInheritedRect("/MediaBox", *object, media)) {
                media = normalised(media);
                const double w = media.Right - media.Left, h = media.Top - media.Bottom;
                const double r = rest * kPi / 180;
                TPDFMatrixRec m;
                std::vector<std::pair<QByteArray, TPDFRectRec>> boxes;
                if (resizeContent) {
                    // The page's content, taken from its box's corner, fitted
                    // turned into the box.
                    CalcFittedTurnMatrix(media, rest, m);
                } else {
                    m = TPDFMatrixRec{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
                    if (rest >= 0)
                        m.e = h * std::sin(r);
                    else
                        m.f = -w * std::sin(r);
                    // Each box the page has becomes the one that holds it
                    // turned.
                    for (const char* key : {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox", "/PrintBox"}) {
                        TPDFRectRec box;
                        if (GetInheritedRect(key, *object, box))
                            boxes.push_back({key, transformedBox(normalised(box), m)});
                    }
                }
                const QByteArray prefix = FormatPDFReal(m.a) + ' ' + FormatPDFReal(m.b) + ' ' + FormatPDFReal(m.c) +
                                          ' ' + FormatPDFReal(m.d) + ' ' + FormatPDFReal(m.e) + ' ' +
                                          FormatPDFReal(m.f) + " cm\n";
                auto found = prefixes.find(prefix);
                if (found == prefixes.end()) {
                    const int32_t number = nextFree++;
                    if (!WriteTextStreamObject(prefix, false, number, &update, {}, handler, &xref, 0))
                        return false;
                    found = prefixes.emplace(prefix, number).first;
                }
                const QByteArray prefixRef = num(found->second) + " 0 R";
                for (const auto& [key, box] : boxes) {
                    object->Text = text;
                    object->SetValue(key, rectText(box));
                    text = object->Text;
                }
                int32_t pos = 0;
                const uint8_t type = FindTopLevelKey(text, "/Contents", pos);
                if (type == vtArray) {
                    text.insert(pos - 1, prefixRef + ' ');
                } else if (type == vtReference) {
                    TPDFObjectRef ref;
                    int32_t rp = pos;
                    ReadReference(text, rp, ref);
                    const auto contents = object->GetKeyObject("/Contents");
                    QByteArray array;
                    if (contents && contents->Kind == vtArray) {
                        // A content array of its own object may serve other
                        // pages: this page gets a copy with the prefix.
                        int32_t ap = 1;
                        pdf::GetNextValueType(contents->Text, ap);
                        QByteArray items;
                        ReadArrayText(contents->Text, ap, items);
                        array = "[" + prefixRef + ' ' + items;
                    } else {
                        array = "[" + prefixRef + ' ' + num(ref.Number) + ' ' + num(ref.Generation) + " R]";
                    }
                    object->Text = text;
                    object->SetValue("/Contents", array);
                    text = object->Text;
                }
                changed = true;
            }
        }

        if (!changed)
            continue;
        if (wholeTable && !isSigned && !holdsInPlace && object->StoredAtOffset() && text.size() <= oldLength &&
            doc.Xref[size_t(object->Number)].First < cut) {
            inPlace.push_back({object->Number, text});
            continue;
        }
        object->Text = text;
        const int64_t at = object->WriteTo(&update, handler, handler, 0, true);
        if (at < 0)
            return false;
        xref.AddEntry(object->Number, object->Generation, xtInUse, at);
    }
    // Turned pages that their node gives in place become objects of their
    // own, which the node then names.
    std::set<int32_t> written;
    for (const TXrefItem& item : xref.Items)
        written.insert(item.Number);
    const bool holdersWritten = WriteDirectKidHolders(
        document.State, written,
        [&](TPDFObject& o) {
            const int64_t at = o.WriteTo(&update, handler, handler, 0, true);
            if (at >= 0)
                xref.AddEntry(o.Number, o.Generation, xtInUse, at);
            return at >= 0;
        },
        why);
    if (!holdersWritten)
        return refuse(0, why);

    const bool appended = !xref.Items.empty();
    if (appended) {
        QByteArray trailer;
        GetTrailerText(doc, trailer);
        TPDFStruct source = doc;
        source.Trailer.Size = std::max(source.Trailer.Size, nextFree);
        if (doc.ClassicXref) {
            // The new trailer holds what the reader took from the old one
            // and the other entries it can read; a damaged rest would hide
            // the /Prev written after it.
            const TTrailer& tr = doc.Trailer;
            QByteArray extra;
            GetExtraTrailerEntries(trailer, true, true, extra);
            QByteArray text = "<</Size " + num(source.Trailer.Size) + "/Root " + num(tr.Root.Number) + ' ' +
                              num(tr.Root.Generation) + " R";
            if (tr.Info.Number > 0)
                text += "/Info " + num(tr.Info.Number) + ' ' + num(tr.Info.Generation) + " R";
            if (!tr.ID.isEmpty())
                text += "/ID" + tr.ID;
            if (tr.HasEncrypt())
                text += "/Encrypt " + tr.EncryptValueText();
            // Entries after which the /Prev cannot be read are left out.
            TTrailer check;
            if (!ParseTrailer("trailer" + text + extra + "/Prev 1>>", check) || check.Prev != 1 ||
                check.Size != source.Trailer.Size)
                extra.clear();
            trailer = text + extra + ">>";
        }
        const int64_t xrefAt = update.pos();
        if (!xref.WriteUpdateXref(&update, source, 0, trailer))
            return false;
        const QByteArray tail = "startxref\r\n" + num(cut + xrefAt - doc.HeaderOffset) + "\r\n%%EOF\r\n";
        if (update.write(tail) != tail.size())
            return false;
    }
    const bool sameFile = target.isEmpty() || IsSameFile(fileName, target);
    if (!appended && inPlace.empty() && sameFile)
        return true; // nothing had to change

    TInPlaceCopy copy;
    if (!copy.Open(fileName, target, appended ? cut : -1)) {
        LastError = copy.Error();
        return false;
    }
    TPDFStruct onCopy = doc;
    onCopy.Stream = copy.Device();
    for (const auto& [number, text] : inPlace) {
        if (!OverwriteObjectDict(onCopy, number, text)) {
            copy.Discard();
            return false;
        }
    }
    // Nothing rotated, a copy to another name: it must not keep a table
    // that leads astray.
    if (!appended && !wholeTable && !isSigned && !AppendCompleteXrefSection(onCopy)) {
        LastError = EIO;
        copy.Discard();
        return false;
    }
    if (appended) {
        QIODevice* out = copy.Device();
        if (!out->seek(cut) || out->write(update.data()) != update.size()) {
            LastError = EIO;
            copy.Discard();
            return false;
        }
        // The first-page cross-reference data of a linearized file no longer
        // tells the whole file; a signed file keeps every byte.
        if (!isSigned && !RemoveLinearizationDict(out, doc.HeaderOffset)) {
            LastError = EIO;
            copy.Discard();
            return false;
        }
    }
    document.CloseStream();
    if (!copy.Commit(KeepFileTime)) {
        LastError = copy.Error();
        return false;
    }
    return true;
}

} // namespace tessivo
