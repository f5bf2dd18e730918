// tessivo-probe stamp-actions IN OUT MODEL [--page N] [--rect L,B,R,T]
// [--bare-kinds] [--password P]: an incremental update of IN (new numbers
// from its /Size on) committed to OUT: every object's actions for the
// output, then its annotation with PlacedBox = RECT (default 100 100 200 150)
// and the identity placement, added to page N's /Annots (default 1). Prints
// "INDEX ACTION ANNOTATION" per object (0 for what was not written).
//
// tessivo-probe nametree IN OUT [--add TREE:NAME]... [--merge] [--empty
// TREE]... [--password P]: an update in which each NAME gets a new object
// (Dests "[first page /Fit]", JavaScript the action app.alert('NAME'),
// EmbeddedFiles a /Filespec dictionary with a one-line file, others "<<>>")
// entered in TREE, then the name trees written (merged with the document's
// with --merge; --empty writes TREE even without entries) and the catalog
// when it changed.

#include "ProbePdf.h"

#include "core/files/TempFiles.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/names/PdfCatalogNames.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/stamp/StampObject.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/text/PdfDates.h"

#include <QFile>
#include <algorithm>
#include <functional>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace tessivo::probe {

// Builds incremental updates of a PDF for two commands, one writing stamp actions and annotations,
// the other the catalog's name trees. Each command checks its options first, then hands runUpdate
// a body that writes new objects to a temporary file. The body takes object numbers from the
// shared counter next and records in xref where each object begins. When it succeeds, runUpdate
// adds the cross-reference part and the startxref tail and commits source and update to the
// target. That part has to come last, because /Size is only known once the body has stopped
// numbering.
void RegisterBareStampKinds();
bool LoadStampModel(const QString& file, TStampObjectList& model, int& code, int* version);

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// What the body of an update writes: objects into the update, numbered from
// next (the source's /Size), with entries in xref. False: nothing is
// committed; message says why.
using TUpdateBody = std::function<bool(TPDFDocument& document, QIODevice& update, TPDFXrefObj& xref, int32_t& next,
                                       QString& message)>;

// Returns the command's exit code. The target is not touched before the update is complete, and
// once the temporary file has its name every way out removes it.
int runUpdate(const Args& args, const TUpdateBody& body)
{
    const QString file = args.positional[0];
    const QString target = args.positional[1];
    TPDFDocument document;
    if (const int code = tessivo::probe::openDocument(document, file, args.password()); code != tessivo::probe::Ok)
        return code;
    TPDFStruct& doc = document.Doc();
    // The update is a file of its own that starts at 0, while in the output it follows the
    // source's bytes; this length is the shift between the two.
    const int64_t base = doc.Stream->size();

    QString updateName;
    // A failure to find a name leaves updateName empty, and the test below turns that into the
    // command's error.
    try {
        updateName = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError&) {
    }
    if (updateName.isEmpty())
        return fail(QStringLiteral("no temporary file for the update"));
    auto update = std::make_unique<QFile>(updateName);
    TPDFXrefObj xref(doc.HeaderOffset);
    xref.SourceSize = base;
    // Starts at the larger of the two counts, so that a /Size that is too small cannot make a new
    // object take over an old number: with /Size 10 but 12 table entries the first new number is
    // 12.
    int32_t next = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size()));
    QString message;
    // The body runs only when the file is open. If the open fails, message stays empty and the
    // general text below is used.
    bool ok = update->open(QIODevice::ReadWrite) && body(document, *update, xref, next, message);
    if (ok) {
        QByteArray trailer = SourceTrailerText(doc);
        // next is one above the highest number used, which is what /Size means: starting at 12 and
        // writing three objects (12 to 14) gives 15.
        doc.Trailer.Size = next;
        // With a classic table the trailer is a dictionary in plain text, so the new /Size has to
        // be put into that text; text that does not parse as a dictionary fails the update.
        if (doc.ClassicXref) {
            auto dict = TPDFObject::CreateFromText(trailer);
            ok = dict->Kind == vtDictionary;
            if (ok) {
                dict->SetValue("/Size", " " + num(next));
                trailer = dict->Text;
            }
        }
        // Taken before the cross-reference part is written, since startxref must point at its
        // beginning and the write moves the position on.
        const int64_t xrefAt = update->pos();
        ok = ok && xref.WriteUpdateXref(update.get(), doc, 0, trailer);
        // The offset counts from the PDF header, not from the first byte of the file. With a
        // source of 5000 bytes, xrefAt 320 and 10 bytes before the header it is 5310.
        const QByteArray tail = "startxref\r\n" + num(base + xrefAt - doc.HeaderOffset) + "\r\n%%EOF\r\n";
        ok = ok && update->write(tail) == tail.size() && update->flush();
        if (!ok && message.isEmpty())
            message = file + QStringLiteral(": the update cannot be written");
    }
    if (!ok) {
        // Destroying the QFile closes it first; Windows does not delete a file that is still open.
        update.reset();
        QFile::remove(updateName);
        return fail(message.isEmpty() ? file + QStringLiteral(": the update cannot be written") : message);
    }
    // Remembers that the commit has already raised its error through onError, so that the end of
    // the function returns Failure without a second message.
    bool asked = false;
    const TFileErrorEvent onError = [&asked](uint8_t kind, const QString& text, bool renameAllowed, uint8_t& action,
                                             QString& fileName) {
        asked = true;
        action = AskFileErrorAction(kind, text, fileName, renameAllowed, nullptr,
                                    QStringLiteral("PDF files (*.pdf)|*.pdf"), 1, 1);
    };
    // Ownership of the open update goes to the commit, and only its name is used afterwards. The
    // removal that follows does nothing if the file is already gone.
    const bool committed = CommitUpdatedFile(file, document, std::move(update), target, false, false, onError);
    QFile::remove(updateName);
    if (!committed)
        return asked ? Failure : fail(file + QStringLiteral(": the update was not committed"));
    return Ok;
}

// Page index's /Annots with the references added; the page is written
// when its own dictionary changed.
bool addAnnotations(TPDFDocument& document, int32_t index, const QByteArray& refs, QIODevice& update,
                    TPDFXrefObj& xref)
{
    std::unique_ptr<TPDFObject> page;
    // GetPage throws for an index outside the page tree; the caller gets false like for every
    // other failure here.
    try {
        page = document.PagesTree.GetPage(index);
    } catch (const std::out_of_range&) {
        return false;
    }
    if (!page || page->Kind != vtDictionary)
        return false;
    security::TPasswordPDFSecurity* handler = document.Security();
    bool pageChanged = false;
    if (!AppendPageAnnotations(document.State, *page, refs, &update, xref, handler, pageChanged))
        return false;
    // The references are in place without a change to the page's own dictionary, so there is no
    // new page object to write.
    if (!pageChanged)
        return true;
    const int64_t at = page->WriteTo(&update, handler, handler, 0, handler != nullptr);
    if (at < 0)
        return false;
    // The page keeps its number and generation: the newer entry replaces the old one, and all
    // references to the page stay valid.
    xref.AddEntry(page->Number, page->Generation, xtInUse, at);
    return true;
}

// The model is loaded before the source is opened. The body then goes over the objects twice, all
// actions first and the annotations after them, so each object's action has its number by the time
// its annotation is written.
int runStampActions(const Args& args)
{
    // Has to happen before the model is loaded, because loading creates each object through the
    // factory registered for its kind.
    if (args.has("bare-kinds"))
        RegisterBareStampKinds();
    TStampObjectList model;
    // Set by LoadStampModel when it fails; it has printed its line by then, so the code is
    // returned as it is.
    int code = Ok;
    if (!LoadStampModel(args.positional[2], model, code, nullptr))
        return code;
    int page = 1;
    if (auto v = args.value("page")) {
        bool ok = false;
        page = v->toInt(&ok);
        if (!ok || page < 1)
            return fail(QStringLiteral("--page must be a page number from 1"));
    }
    TPDFRectRec box = PDFRect(100, 100, 200, 150);
    if (auto v = args.value("rect"); v && !parseRect(*v, box))
        return fail(QStringLiteral("--rect must be L,B,R,T"));

    // Collected while writing but printed only after the commit, so a failed run lists no numbers
    // for an output that does not exist.
    QByteArray lines;
    const auto body = [&](TPDFDocument& document, QIODevice& update, TPDFXrefObj& xref, int32_t& next,
                          QString& message) {
        // The upper limit can only be checked here, once the document is open. The option counts
        // from 1, the page tree from 0, so page 1 becomes index 0 below.
        if (page > document.PagesTree.Count) {
            message = QStringLiteral("page %1 is beyond the document's %2 pages").arg(page).arg(document.PagesTree.Count);
            return false;
        }
        security::TPasswordPDFSecurity* handler = document.Security();
        model.AssignResourceNames();
        model.ResetOutputState();
        for (int i = 0; i < model.Count(); ++i) {
            TStampObject* object = model.GetItem(i);
            object->ResetForDocument();
            // Trouble is reported in the object's Failed flag and not by a return value, so the
            // flag has to be read after the call.
            WriteStampActions(*object, next, &xref, &update, handler);
            if (object->Failed) {
                message = QStringLiteral("the actions of object %1 cannot be written").arg(i);
                return false;
            }
        }
        auto pageObject = document.PagesTree.GetPage(page - 1);
        QByteArray refs;
        const TPDFMatrixRec identity;
        for (int i = 0; i < model.Count(); ++i) {
            TStampObject* object = model.GetItem(i);
            object->PlacedBox = box;
            // Kept before the call, since WriteAnnotation moves next on. If next is 20, the
            // annotation is object 20 and the page gets "20 0 R ".
            const int32_t number = next;
            const bool written = object->WriteAnnotation(pageObject.get(), identity, next, &xref, handler, &update);
            if (object->Failed) {
                message = QStringLiteral("the annotation of object %1 cannot be written").arg(i);
                return false;
            }
            // False without Failed means that the object has no annotation, which is no error: it
            // adds no reference and its line ends in 0.
            if (written)
                refs += num(number) + " 0 R ";
            lines += num(i) + ' ' + num(object->ActionObjectNumber) + ' ' + num(written ? number : 0) + '\n';
        }
        if (!refs.isEmpty() && !addAnnotations(document, page - 1, refs, update, xref)) {
            message = QStringLiteral("page %1 cannot take the annotations").arg(page);
            return false;
        }
        return true;
    };
    const int result = runUpdate(args, body);
    if (result == Ok)
        writeOut(lines);
    return result;
}

// Gives a negative index for a name that is no tree of /Names; both callers test for that.
int treeIndex(const QString& name)
{
    return CatalogNameTreeIndex(name.toLatin1());
}

// Tree names are resolved before runUpdate, so a wrong one ends the command before any file is
// created. In the body the new objects come first, then the trees that refer to them, then the
// catalog if the trees changed it.
int runNameTree(const Args& args)
{
    struct Add {
        int Tree;
        QString Name;
    };
    std::vector<Add> adds;
    for (const QString& a : args.values("add")) {
        // Splits at the first colon only, so the name may hold more of them: "Dests:a:b" is the
        // name "a:b" in Dests. A colon in front is refused, an empty name after it is accepted.
        const int colon = a.indexOf(':');
        const int tree = colon > 0 ? treeIndex(a.left(colon)) : -1;
        if (tree < 0)
            return fail("--add wants TREE:NAME with a tree of /Names: " + a);
        adds.push_back({tree, a.mid(colon + 1)});
    }
    std::vector<int> empties;
    for (const QString& e : args.values("empty")) {
        const int tree = treeIndex(e);
        if (tree < 0)
            return fail("--empty wants a tree of /Names: " + e);
        empties.push_back(tree);
    }
    if (adds.empty() && empties.empty())
        return fail(QStringLiteral("nothing to write: give --add or --empty"));

    const auto body = [&](TPDFDocument& document, QIODevice& update, TPDFXrefObj& xref, int32_t& next,
                          QString& message) {
        security::TPasswordPDFSecurity* handler = document.Security();
        TPDFCatalogNames names;
        // Writes text as object number, generation 0, and enters it in xref only when the write
        // succeeded. These objects are new, so no handler is given for reading them, unlike the
        // page and the catalog, which come from the source.
        auto writeObject = [&](const QByteArray& text, int32_t number) {
            auto object = TPDFObject::CreateFromText(text);
            const int64_t at = object->WriteTo(&update, nullptr, handler, number, handler != nullptr);
            if (at >= 0)
                xref.AddEntry(number, 0, xtInUse, at);
            return at >= 0;
        };
        // Escaping is needed because a parenthesis or backslash in the name would otherwise end or
        // alter the PDF string.
        auto literal = [](const QString& text) { return "(" + EscapePDFString(WideToPDFTextString(text, true)) + ")"; };
        for (const Add& a : adds) {
            bool ok = true;
            int32_t number = 0;
            switch (a.Tree) {
            case cnDests: {
                const TPDFObjectRef first = document.PagesTree.GetPageRef(0);
                number = next++;
                // Object 0 heads the free list and is never a page, so a reference without a
                // positive number cannot be the destination.
                ok = first.Number > 0 &&
                     writeObject("[" + num(first.Number) + ' ' + num(first.Generation) + " R /Fit]", number);
                break;
            }
            case cnJavaScript:
                number = next++;
                ok = writeObject("<</S/JavaScript/JS" + literal("app.alert('" + a.Name + "')") + ">>", number);
                break;
            case cnEmbeddedFiles: {
                // An embedded file takes two numbers. With next at 30 the stream is 30 and the
                // file specification 31, and the tree entry points at 31.
                const int32_t data = next++;
                number = next++;
                ok = WriteTextStreamObject(a.Name.toUtf8() + "\n", false, data, &update, "/Type/EmbeddedFile",
                                           handler, &xref, 0) &&
                     writeObject("<</Type/Filespec/F" + literal(a.Name) + "/UF" + literal(a.Name) + "/EF<</F " +
                                     num(data) + " 0 R>>>>",
                                 number);
                break;
            }
            default:
                number = next++;
                ok = writeObject("<<>>", number);
            }
            if (!ok) {
                message = "the object of " + a.Name + " cannot be written";
                return false;
            }
            names.AddEntry(uint8_t(a.Tree), a.Name, number);
        }
        // Marks the tree to be written even if no --add names it.
        for (int tree : empties)
            names.List(tree, true)->WriteEmpty = true;
        auto catalog = TPDFObject::Create(document.State, document.Doc().Trailer.Root);
        if (!catalog || catalog->Kind != vtDictionary) {
            message = QStringLiteral("the catalog cannot be read");
            return false;
        }
        // WriteTrees counts from the last number used, not from the next free one, hence the step
        // down and up again: next 32 goes in as 31, and if it comes back as 34, next is 35.
        int32_t last = next - 1;
        bool changed = false;
        const bool written = names.WriteTrees(*catalog, last, args.has("merge"), changed, handler, &xref, &update);
        next = last + 1;
        if (!written) {
            message = QStringLiteral("no name tree was written");
            return false;
        }
        if (changed) {
            const int64_t at = catalog->WriteTo(&update, handler, handler, 0, handler != nullptr);
            if (at < 0) {
                message = QStringLiteral("the catalog cannot be written");
                return false;
            }
            // The catalog is written under its old number, so the trailer's /Root stays right
            // without a change.
            xref.AddEntry(catalog->Number, catalog->Generation, xtInUse, at);
        }
        return true;
    };
    return runUpdate(args, body);
}

} // namespace

TESSIVO_PROBE_COMMAND({"stamp-actions",
                       "stamp-actions IN OUT MODEL [--page N] [--rect L,B,R,T] [--bare-kinds] [--password P]",
                       runStampActions, 3, 3, {"page", "rect"}});
TESSIVO_PROBE_COMMAND({"nametree",
                       "nametree IN OUT [--add TREE:NAME]... [--merge] [--empty TREE]... [--password P]", runNameTree,
                       2, 2, {"add", "empty"}});

} // namespace tessivo::probe
