// Attachments and PDF packages.
//
// tessivo-probe attach VERB FILE ... [--password P]
//   list FILE [--scan]: one JSON line per entry {"key","name","folder","desc","size","kind","id"}, then for a
//       package {"collection":{"view","initial","split","position","sort","ascending"}}. Files attached to pages
//       by FileAttachment annotations (and not in the name tree) follow the tree's entries with kind
//       "annotation", their name as key and "page". A file's size is the length of its data once decoded
//       (null when it cannot be decoded, "error" then says why); "claimed" beside it is the size /Params /Size
//       states, given only where it differs.
//   add FILE SRC... [--folder /A/B] [--name N] [--desc TEXT]
//   rename FILE KEY NEW; describe FILE KEY TEXT; mkdir FILE /A/B; move FILE KEY|/A/B /C
//   package FILE [--view D|T|H|C] [--initial KEY] [--split H|V|N] [--position N] [--sort FIELD] [--descending]:
//       one JSON line with the /Collection keys written.
//   extract FILE DIR [--key KEY]... [--overwrite no|yes]: one JSON line per entry, {"key","path"} or
//       {"key","skipped":"exists"|"no data"|"failed"|"password","error"}; any skip gives exit 1. Without --key
//       every entry, the files of annotations too.
//   delete FILE KEY...
// Writers take --out TARGET, --backup and --keep-times. Exit 0 success, 1 failure (one line on standard
// error), 2 the file cannot be opened.

#include "Probe.h"

#include "core/text/Encodings.h"
#include "pdf/engine/attachments/PdfAttachments.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::pdf::engine;

namespace {

// Reads and edits a document's attachments, one verb per run. runAttach opens the file into a
// TSession, whose tree and settings the verbs share. Entries are found by the text entryKey makes,
// which is also the key the listing prints. Editing verbs change only the tree or the settings in
// memory; the document is written by save, or by DeleteAttachments for the delete verb, so an
// error found before that call leaves the file as it was.
QString entryKey(const TPDFAttachment& e)
{
    if (e.IsFolder())
        return e.Folder ? e.Folder->Path() : QString();
    if (e.AnnotationPage > 0)
        return e.Name;
    // An entry with no stored tree key falls back to the name GetAttachmentTreeName makes, so it
    // can still be listed and looked up.
    return e.TreeKey.isEmpty() ? GetAttachmentTreeName(e) : PDFTextStringToWide(e.TreeKey);
}

// Members are destroyed from the last up, so settings, which can point at an entry through
// InitialDocument, goes before tree, and tree before attachments. What findEntry returns is a
// plain pointer to an entry of this session and must not be kept beyond it.
struct TSession {
    TDocOpenParams params;
    std::unique_ptr<TPDFAttachments> attachments;
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    QString file;
};

// Fills the session in the order the calls need: the password before OpenDocument, ReadPortfolio
// once the document is open. The result is an exit code that runAttach passes on. keepOpen is set
// for the verbs that go on using the opened document after the tree is read.
int open(const Args& args, TSession& s, bool keepOpen)
{
    s.file = args.positional[1];
    s.params.NoPrompt = 1;
    s.attachments = std::make_unique<TPDFAttachments>(s.params);
    s.attachments->Password = args.password().value_or(QString());
    if (!s.attachments->OpenDocument(s.file))
        return fail(s.file + QStringLiteral(": cannot be opened: ") + s.attachments->LastError, CannotOpen);
    s.attachments->ReadPortfolio(nullptr, s.tree, s.settings, keepOpen);
    return Ok;
}

// Files of annotations only where asked: no writer of the tree takes them.
TPDFAttachment* findEntry(TSession& s, const QString& key, bool annotations = false)
{
    // A leading slash selects folders and ends the search here, so a file whose key begins with a
    // slash is not found. Paths are compared whole and by case: "/a" does not find "/A".
    if (key.startsWith(QLatin1Char('/'))) {
        for (TAttachmentsTreeNode* n : s.tree.FolderNodes)
            if (n->Path() == key)
                return n->Entry.get();
        return nullptr;
    }
    // FlatFiles holds folder entries too, hence the test. Of several files with the same key the
    // first is taken.
    for (TPDFAttachment* e : s.tree.FlatFiles)
        if (!e->IsFolder() && entryKey(*e) == key)
            return e;
    for (const auto& e : s.tree.AnnotationFiles)
        if (annotations && entryKey(*e) == key)
            return e.get();
    return nullptr;
}

// The folder of a path, made (as new folders) where missing.
TAttachmentsTreeNode* folderOf(TSession& s, const QString& path)
{
    TAttachmentsTreeNode* node = s.tree.Root.get();
    // Empty parts are skipped, so "" and "/" give the root, and "/A//B" the same folder as "/A/B".
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        TAttachmentsTreeNode* next = nullptr;
        // The loop runs to its end, so of several subfolders with one name the last is taken.
        for (TAttachmentsTreeNode* sub : node->SubFolders)
            if (sub->GetName() == part)
                next = sub;
        if (!next) {
            next = node->AddSubFolder();
            next->SetName(part);
            // The entry is listed in the parent's Files as a plain pointer, while the new node's
            // Entry goes on owning it. For "/A/B" with only A present, A is reused and B alone is
            // made.
            next->Entry->Kind = akNewFolder;
            node->Files.push_back(next->Entry.get());
        }
        node = next;
    }
    return node;
}

int save(const Args& args, TSession& s, bool package)
{
    // Settings found in the document are passed on whatever the verb; only a document without
    // them, edited with package false, is saved with a null pointer.
    const bool asPackage = package || s.settings.Present;
    if (!s.attachments->SaveChanges(s.file, s.tree, args.has("backup"), args.has("keep-times"),
                                    args.value("out").value_or(QString()), asPackage ? &s.settings : nullptr))
        return fail(s.file + QStringLiteral(": not written: ") + s.attachments->LastError);
    return Ok;
}

int runList(const Args& args, TSession& s)
{
    auto print = [&s](const TPDFAttachment& e) {
        QJsonObject o;
        o["key"] = entryKey(e);
        o["name"] = e.IsFolder() && e.Folder ? e.Folder->GetName() : e.Name;
        // For a folder entry Folder is the folder itself, so its place is the parent; for a file
        // it is the folder that holds it. "/A/B" is listed under "/A", and an entry with no such
        // folder under "/".
        const TAttachmentsTreeNode* folder = e.IsFolder() && e.Folder ? e.Folder->Parent : e.Folder;
        o["folder"] = folder ? folder->Path() : QStringLiteral("/");
        o["desc"] = e.Description;
        if (e.IsFolder()) {
            o["size"] = double(e.Size);
        } else {
            // A negative length means failure, and LastError is read at once, before the next
            // entry's call can replace it.
            const int64_t length = s.attachments->GetDataLength(e);
            if (length >= 0) {
                o["size"] = double(length);
            } else {
                o["size"] = QJsonValue::Null;
                o["error"] = s.attachments->LastError;
            }
            // An entry that states 1000 bytes but decodes to 1200 gets size 1200 and claimed 1000.
            // A negative Size gives no claimed.
            if (e.Size >= 0 && e.Size != length)
                o["claimed"] = double(e.Size);
        }
        o["kind"] = e.IsFolder() ? QStringLiteral("folder")
                    : e.AnnotationPage > 0 ? QStringLiteral("annotation")
                                           : QStringLiteral("file");
        if (e.AnnotationPage > 0)
            o["page"] = e.AnnotationPage;
        o["id"] = e.IsFolder() && e.Folder ? e.Folder->FolderID : e.FileSpecNumber;
        printJson(o);
    };
    if (args.has("scan")) {
        // The scan fills a tree of its own, which owns the entries and has to live until they are
        // printed. The session's tree is not printed on this path, nor is the collection line.
        TAttachmentsTree scanned;
        s.attachments->OpenDocument(s.file);
        s.attachments->ScanFileSpecs(nullptr, scanned, true);
        for (const auto& e : scanned.ScannedFiles)
            print(*e);
        return Ok;
    }
    for (const TPDFAttachment* e : s.tree.FlatFiles)
        print(*e);
    for (const auto& e : s.tree.AnnotationFiles)
        print(*e);
    if (s.settings.Present) {
        QJsonObject c;
        // The mask, and the min for the split letter, keep the index inside the string whatever
        // value was stored: a View of 6 shows as H (6 & 3 = 2), a SplitDirection of 7 as N.
        c["view"] = QString(QLatin1Char("DTHC"[s.settings.View & 3]));
        c["initial"] = s.settings.InitialDocument ? entryKey(*s.settings.InitialDocument) : QString();
        c["split"] = QString(QLatin1Char("HVN"[std::min<int>(s.settings.SplitDirection, 2)]));
        c["position"] = s.settings.SplitPosition;
        c["sort"] = QString::fromLatin1(s.settings.SortKey);
        c["ascending"] = s.settings.SortAscending;
        printJson(QJsonObject{{"collection", c}});
    }
    return Ok;
}

int runExtract(const Args& args, TSession& s)
{
    if (args.positional.size() < 3)
        return fail(QStringLiteral("attach extract FILE DIR"));
    const QString dir = args.positional[2];
    const QString overwrite = args.value("overwrite").value_or(QStringLiteral("no"));
    // Only the exact word yes allows overwriting; other text counts as no. This callback and the
    // next refer to locals of this function, so no extraction may run after it returns.
    s.attachments->OnOverwrite = [&](const QString&) { return overwrite == QLatin1String("yes"); };
    bool skipped = false;
    // Results come back through this callback and not through ExtractItem's return value, so
    // skipped is what the exit code depends on.
    s.attachments->OnExtracted = [&](const TPDFAttachment& e, const QString& path, TExtractResult r) {
        QJsonObject o{{"key", entryKey(e)}};
        if (r == TExtractResult::Written) {
            o["path"] = path;
        } else {
            skipped = true;
            o["skipped"] = r == TExtractResult::Exists     ? QStringLiteral("exists")
                           : r == TExtractResult::NoData   ? QStringLiteral("no data")
                           : r == TExtractResult::Password ? QStringLiteral("password")
                                                           : QStringLiteral("failed");
            o["error"] = s.attachments->LastError;
        }
        printJson(o);
    };
    const QStringList keys = args.values("key");
    if (keys.isEmpty()) {
        // Extracting the root's entry covers the tree; files of annotations are kept outside it
        // and need their own calls.
        if (s.tree.Root)
            s.attachments->ExtractItem(*s.tree.Root->Entry, dir);
        for (const auto& e : s.tree.AnnotationFiles)
            s.attachments->ExtractItem(*e, dir);
    } else {
        for (const QString& key : keys) {
            TPDFAttachment* e = findEntry(s, key, true);
            // Keys before the unknown one have been extracted by now: if the second of three is
            // missing, the first is done and the third is not tried.
            if (!e)
                return fail(QStringLiteral("no entry ") + key);
            s.attachments->ExtractItem(*e, dir);
        }
    }
    return skipped ? fail(QStringLiteral("some entries were not extracted: ") + s.attachments->LastError) : Ok;
}

int runAttach(const Args& args)
{
    const QString verb = args.positional[0];
    TSession s;
    const bool keepOpen =
        verb == QLatin1String("extract") || verb == QLatin1String("delete") || verb == QLatin1String("list");
    // The open comes before the verb is checked, so an unknown verb on a file that cannot be
    // opened ends with CannotOpen.
    if (const int r = open(args, s, keepOpen); r != Ok)
        return r;
    if (verb == QLatin1String("list"))
        return runList(args, s);
    if (verb == QLatin1String("extract"))
        return runExtract(args, s);
    if (verb == QLatin1String("add")) {
        if (args.positional.size() < 3)
            return fail(QStringLiteral("attach add FILE SRC..."));
        const QString folderPath = args.value("folder").value_or(QString());
        TAttachmentsTreeNode* folder = folderOf(s, folderPath);
        // --name and --desc apply to each SRC alike; without --name each entry takes its own
        // file's name.
        for (int i = 2; i < args.positional.size(); ++i) {
            auto* e = new TPDFAttachment;
            e->Kind = akNewFile;
            e->SourceFileName = QFileInfo(args.positional[i]).absoluteFilePath();
            e->Name = args.value("name").value_or(QFileInfo(args.positional[i]).fileName());
            e->Description = args.value("desc").value_or(QString());
            folder->AddFile(e);
        }
        // A folder other than the root asks for package settings too: --folder /A passes true,
        // while no folder or "/" leaves the choice to settings.Present.
        return save(args, s, !folderPath.isEmpty() && folderPath != QLatin1String("/"));
    }
    if (verb == QLatin1String("rename") || verb == QLatin1String("describe")) {
        if (args.positional.size() != 4)
            return fail(QStringLiteral("attach ") + verb + QStringLiteral(" FILE KEY TEXT"));
        // Files of annotations are left out of this lookup, so their keys end in "no entry".
        TPDFAttachment* e = findEntry(s, args.positional[2]);
        if (!e)
            return fail(QStringLiteral("no entry ") + args.positional[2]);
        if (verb == QLatin1String("describe"))
            e->Description = args.positional[3];
        else
            e->Name = args.positional[3];
        return save(args, s, e->IsFolder());
    }
    if (verb == QLatin1String("mkdir")) {
        if (args.positional.size() != 3)
            return fail(QStringLiteral("attach mkdir FILE /A/B"));
        // Existing folders are reused, so a path that is already there adds nothing, and the file
        // is saved all the same.
        folderOf(s, args.positional[2]);
        return save(args, s, true);
    }
    if (verb == QLatin1String("move")) {
        if (args.positional.size() != 4)
            return fail(QStringLiteral("attach move FILE KEY|/A/B /C"));
        TPDFAttachment* e = findEntry(s, args.positional[2]);
        if (!e)
            return fail(QStringLiteral("no entry ") + args.positional[2]);
        // KEY was looked up first, so a wrong one makes no folders. The target may be made just
        // before the move is refused, but the refusal returns ahead of save, so it is not written.
        if (!s.tree.MoveToFolder(e, folderOf(s, args.positional[3])))
            return fail(QStringLiteral("a folder cannot be moved into itself or one of its folders"));
        return save(args, s, true);
    }
    if (verb == QLatin1String("package")) {
        if (auto v = args.value("view")) {
            const qsizetype i = QStringLiteral("DTHC").indexOf(*v);
            // indexOf also finds an empty text at 0 and "TH" at 1, so the length has to be tested
            // as well. H is stored as 2, which runList turns back into H.
            if (v->size() != 1 || i < 0)
                return fail(QStringLiteral("--view takes D, T, H or C"));
            s.settings.View = uint8_t(i);
        }
        if (auto v = args.value("split")) {
            const qsizetype i = QStringLiteral("HVN").indexOf(*v);
            if (v->size() != 1 || i < 0)
                return fail(QStringLiteral("--split takes H, V or N"));
            s.settings.SplitDirection = uint8_t(i);
        }
        // 150 becomes 100, and text that is no number becomes 0.
        if (auto v = args.value("position"))
            s.settings.SplitPosition = std::clamp(v->toInt(), 0, 100);
        if (auto v = args.value("sort"))
            s.settings.SortKey = v->toLatin1();
        // Set on each run, unlike the other settings, which keep the value read from the file when
        // their option is missing: without --descending a descending package becomes ascending.
        s.settings.SortAscending = !args.has("descending");
        if (auto v = args.value("initial")) {
            s.settings.InitialDocument = findEntry(s, *v);
            if (!s.settings.InitialDocument)
                return fail(QStringLiteral("no entry ") + *v);
        }
        if (const int r = save(args, s, true); r != Ok)
            return r;
        QJsonArray keys;
        for (const QByteArray& k : s.attachments->WrittenCollectionKeys)
            keys.append(QString::fromLatin1(k));
        printJson(QJsonObject{{"written", keys}});
        return Ok;
    }
    if (verb == QLatin1String("delete")) {
        // removed is the plain list handed to DeleteAttachments; owned frees the detached files
        // when the verb ends, and so after that call has used them.
        std::vector<TPDFAttachment*> removed;
        std::vector<std::unique_ptr<TPDFAttachment>> owned;
        for (int i = 2; i < args.positional.size(); ++i) {
            TPDFAttachment* e = findEntry(s, args.positional[i]);
            if (!e)
                return fail(QStringLiteral("no entry ") + args.positional[i]);
            // Marks where this key's additions begin, so the loop below does not take files of
            // earlier keys into owned a second time. After one file, a folder's files start at
            // index 1.
            const size_t before = removed.size();
            s.tree.Remove(e, removed);
            if (!e->IsFolder()) {
                removed.push_back(e);
                owned.emplace_back(e);
            }
            // Takes over the files that Remove listed for a folder. e is left out because it was
            // added above, and a second owner would free it twice; folder entries are not taken
            // over.
            for (size_t k = before; k < removed.size(); ++k)
                if (removed[k]->IsFolder() == false && removed[k] != e)
                    owned.emplace_back(removed[k]);
        }
        // Each key has been found by now, so an unknown one ends the run before anything is
        // written.
        if (!s.attachments->DeleteAttachments(removed, args.has("backup"), args.value("out").value_or(QString())))
            return fail(s.file + QStringLiteral(": not written: ") + s.attachments->LastError);
        return Ok;
    }
    return fail(QStringLiteral("unknown verb ") + verb);
}

} // namespace

// Only the verb and FILE are guaranteed; a verb that reads further arguments by a fixed index
// checks their number itself.
TESSIVO_PROBE_COMMAND({"attach",
                       "attach list|add|rename|describe|mkdir|move|package|extract|delete FILE ... [--password P] "
                       "[--out TARGET] [--backup] [--keep-times]",
                       runAttach, 2, -1,
                       {"out", "folder", "name", "desc", "overwrite", "key", "view", "initial", "split", "position",
                        "sort"}});
