/*
 * Lists, adds, renames, removes and extracts the files embedded in a PDF, and keeps the folder
 * tree of a portfolio. Reading fills a tree of folders and entries from /Collection, the
 * embedded-files name tree, page annotations and a scan of all objects. Saving appends an update
 * in which the collection and folders go first, then data streams and filespecs, then the name
 * tree, and the catalog last. Deleting either copies the document without the removed objects or,
 * for signed files, appends an update. The calls share the open document, its security handler and
 * LastError, which explains a failure.
 */
#include "PdfAttachments.h"

#include "core/files/SafeLeafName.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/streaming/ZStreams.h"
#include "core/text/Encodings.h"
#include "core/time/DateTimeUtils.h"
#include "pdf/engine/names/PdfCatalogNames.h"
#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/crypto/Rc4.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfStreamStages.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "pdf/reader/text/PdfDates.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::pdf::engine {

namespace {

// Data is read and copied in pieces of 1 MiB, so that a large attachment is not held in memory
// whole.
constexpr int64_t kBlock = 1 << 20;
// The root folder is depth 0. A folder at depth 64 is still read, but its children are not, which
// bounds the recursion of readFolder.
constexpr int kMaxFolderDepth = 64;
// Compared with the number of numbered folders met in the whole walk, not with the folders of one
// level.
constexpr int kMaxFolders = 100000;
// Source files of 100,000,000 bytes or more are embedded without deflate, whatever their type.
constexpr int64_t kCompressBelow = 100000000;
// Annotations looked at for attached files, over all pages.
constexpr int64_t kMaxAnnotationsRead = 10'000'000;

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Gives text such as "12 0 R" with no leading space. Callers that set it as the value of a key put
// the space in front themselves.
QByteArray refText(int32_t number, int32_t generation) { return num(number) + ' ' + num(generation) + " R"; }

// Escaping comes last, after any encryption, because encrypted bytes can hold parentheses and
// backslashes that would end or change the string.
QByteArray literal(const QByteArray& bytes) { return "(" + EscapePDFString(bytes) + ")"; }

// A string to put into an existing object written again under its own
// number: objects stored at a file offset hold their strings encrypted one
// by one, which the writer keeps as they are; others are encrypted whole
// by the writer.
QByteArray literalFor(const TPDFObject& holder, TPasswordPDFSecurity* handler, const QByteArray& clear)
{
    if (handler && handler->HasStringHandler() && holder.Number > 0 && holder.StoredAtOffset()) {
        bool ok = true;
        const QByteArray sealed = handler->EncryptString(clear, dkString, holder.Number, holder.Generation, false, &ok);
        if (ok)
            return literal(sealed);
    }
    return literal(clear);
}

// A text value as stored: PDFDocEncoding where every character fits, else
// UTF-16BE with its mark.
QByteArray textBytes(const QString& text) { return WideToPDFTextString(text, true); }

// A missing key and an empty string both give an empty text. The save code relies on that: an
// entry without a description does not count as changed when its filespec has no /Desc.
QString readText(const TPDFObject& dict, const QByteArray& key)
{
    QByteArray bytes;
    if (!dict.TryGetString(key, bytes, true))
        return {};
    return PDFTextStringToWide(bytes);
}

// The file name a /Filespec dictionary gives: /UF, then /F, then the platform
// names.
QString fileSpecName(const TPDFObject& spec)
{
    for (const char* key : {"/UF", "/F", "/DOS", "/Unix", "/Mac"}) {
        const QString name = readText(spec, key);
        if (!name.isEmpty())
            return name;
    }
    return {};
}

// Gives an empty text for a time that is not known, such as the birth time on a file system that
// does not record one. writeNewFile then leaves the date key out.
QByteArray pdfDateOf(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    TDateTime dt = 0;
    if (!SystemTimeToDateTime(SystemTimeFromQDateTime(time.toLocalTime()), dt))
        return {};
    return DateTimeToPDFDate(dt);
}

QByteArray nowPDFDate() { return pdfDateOf(QDateTime::currentDateTime()); }

// Copies exactly count bytes from the current position of the source. A count of 2,621,440 is
// moved as 1,048,576, 1,048,576 and 524,288 bytes. A source that ends early or a short write gives
// false, and a count of 0 succeeds without reading.
bool copyBlocks(QIODevice* from, QIODevice* to, int64_t count)
{
    QByteArray block;
    for (int64_t left = count; left > 0;) {
        block = from->read(std::min(kBlock, left));
        if (block.isEmpty() || to->write(block) != block.size())
            return false;
        left -= block.size();
    }
    return true;
}

// Uses lstat, which looks at the link itself and not at what it points to. A path that does not
// exist gives false.
bool isSymlink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A symbolic link whose target is gone still counts as an existing name here, which a check that
// follows links would miss.
bool nameExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Three-way comparison of two sort values by the kind of the sort column: below 0, 0 or above 0.
// Numbers must not be compared as text, or "10" would come before "9".
int compareSortValues(uint8_t kind, const QString& a, const QString& b)
{
    switch (kind) {
    case skN:
    case skSize: {
        // A text that is not a number converts to 0, so entries without a value sort together with
        // those whose value is 0.
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case skD:
    case skModDate:
    case skCreationDate: {
        // Dates are kept as PDF date strings in the entries and turned into comparable values only
        // here.
        const auto x = PDFDateToPackedDate(a.toLatin1()), y = PDFDateToPackedDate(b.toLatin1());
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: return QString::compare(a, b, Qt::CaseInsensitive);
    }
}

// One column of the portfolio's schema. Format is the field's dictionary with %1 in place of the
// caption, which writeCollection escapes and fills in.
struct TSchemaField {
    const char* Key;
    const char* Format;
    const char* Caption;
};
// The numbers after /O give the order of the columns, 0 to 4, and /V false keeps the index column
// hidden at first. /Index is also the sort key that writeCollection falls back to.
constexpr TSchemaField kSchema[] = {
    {"/Index", "<</Subtype/N/E true/N(%1)/O 0/V false>>", "Index"},
    {"/Name", "<</Subtype/F/E true/N(%1)/O 1>>", "Name"},
    {"/Description", "<</Subtype/Desc/E true/N(%1)/O 2>>", "Description"},
    {"/Modified", "<</Subtype/ModDate/N(%1)/O 3>>", "Modified"},
    {"/Size", "<</Subtype/Size/N(%1)/O 4>>", "Size"},
};

// Every pair of the document's embedded-files name tree, through its
// /Kids, keys decrypted.
std::vector<TNameTreePair> embeddedFilesPairs(const TPDFObject& catalog, TPasswordPDFSecurity* handler)
{
    // Stays empty when /Names or /EmbeddedFiles is missing or is not a dictionary; callers treat
    // that as a document whose name tree lists no files.
    std::vector<TNameTreePair> pairs;
    if (auto names = catalog.GetKeyObject("/Names"); names && names->Kind == vtDictionary)
        if (auto node = names->GetKeyObject("/EmbeddedFiles"); node && node->Kind == vtDictionary)
            ReadNameTreePairs(*node, handler, pairs);
    return pairs;
}

// The entry of a filespec that embeds a file (its /EF /F a
// reference); null for any other object. A string or a filespec
// without /EF names a file outside the document.
std::unique_ptr<TPDFAttachment> embeddedEntry(const TPDFObject& spec, const TPDFDocStateRef& state)
{
    if (spec.Kind != vtDictionary)
        return nullptr;
    auto ef = spec.GetKeyObject("/EF");
    if (!ef || ef->Kind != vtDictionary)
        return nullptr;
    // Only an indirect reference is taken, because the data is a stream and a PDF stream is always
    // an indirect object.
    const TPDFObjectRef data = ef->GetReference("/F");
    if (data.Number <= 0)
        return nullptr;
    auto entry = std::make_unique<TPDFAttachment>();
    entry->Name = fileSpecName(spec);
    entry->Description = readText(spec, "/Desc");
    // A filespec written directly inside its holder may have no object number of its own, so users
    // of this field test for a value above 0 first.
    entry->FileSpecNumber = spec.Number;
    entry->FileSpecGeneration = spec.Generation;
    entry->EmbeddedFileNumber = data.Number;
    entry->EmbeddedFileGeneration = data.Generation;
    if (auto stream = TPDFObject::Create(state, data))
        if (auto params = stream->GetKeyObject("/Params"); params && params->Kind == vtDictionary) {
            // The size is the one the document states, not a measured one. Without /Params or
            // /Size the entry keeps its default; GetDataLength finds the real length by decoding.
            int64_t size = -1;
            if (params->TryGetInteger("/Size", size))
                entry->Size = size;
        }
    return entry;
}

// The position of a letter is the number kept in TPortfolioSettings::View: /View /T is read as 1,
// and 1 is written as /T. Changing the order here changes what both reading and writing mean.
const char kViewLetters[] = "DTHC";
// Position and letter correspond in the same way for SplitDirection.
const char kSplitLetters[] = "HVN";

} // namespace

// ---- Helpers ------------------------------------------------------------------------

bool IsUncompressedAttachmentType(const QString& fileName)
{
    // Decided by the extension alone. A match makes writeNewFile store the data without another
    // deflate pass.
    static const QStringList types = {QStringLiteral("gif"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"),
                                      QStringLiteral("png"), QStringLiteral("zip"), QStringLiteral("rar"),
                                      QStringLiteral("ace"), QStringLiteral("7z"), QStringLiteral("lzh")};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    // A dot before the last slash belongs to a folder: "a.zip/readme" has no extension and gives
    // false, while "scans/Photo.JPG" gives "jpg" and true.
    if (dot < 0 || dot < slash)
        return false;
    return types.contains(fileName.mid(dot + 1).toLower());
}

// Makes the single-byte name for /F, next to the Unicode name in /UF. If even one character has no
// PDFDocEncoding byte, the whole name falls back to ASCII.
QByteArray FileSpecPlainName(const QString& name)
{
    QByteArray single;
    bool fits = true;
    for (QChar c : name) {
        const int b = PDFDocEncodingByte(c.unicode());
        if (b < 0) {
            fits = false;
            break;
        }
        single += char(b);
    }
    if (fits)
        return single;
    // In the fallback every UTF-16 unit outside 0x20 to 0x7E becomes an underscore, also those
    // that PDFDocEncoding could hold. "é日.txt" gives "__.txt", and a character stored as a
    // surrogate pair gives two underscores.
    QByteArray ascii;
    for (QChar c : name)
        ascii += (c.unicode() >= 0x20 && c.unicode() < 0x7F) ? char(c.unicode()) : '_';
    return ascii;
}

// Works out the name-tree key an entry should have now. A key may start with the folder's ID in
// angle brackets, so moving an entry to another folder changes its key even when its name stays.
QString StoredEntryKey(const TPDFAttachment& entry, bool renamed)
{
    if (entry.TreeKey.isEmpty())
        return GetAttachmentTreeName(entry);
    const QString stored = PDFTextStringToWide(entry.TreeKey);
    QString rest = stored;
    QString prefix;
    if (stored.startsWith(QLatin1Char('<'))) {
        // In "<3>a.pdf" the closing bracket is at 2, so the prefix is "<3>" and the rest "a.pdf".
        // Without a closing bracket the whole key counts as the rest.
        const qsizetype close = stored.indexOf(QLatin1Char('>'), 1);
        if (close > 0) {
            prefix = stored.left(close + 1);
            rest = stored.mid(close + 1);
        }
    }
    const QString full = GetAttachmentTreeName(entry);
    // Takes the entry's name off the end of the full key to leave the folder part. This needs
    // GetAttachmentTreeName to end with exactly entry.Name.
    const QString wanted = full.left(full.size() - entry.Name.size());
    // A key another program chose stays as long as the entry keeps its
    // place and name.
    if (!renamed && (wanted == prefix || (wanted.isEmpty() && prefix.isEmpty())))
        return stored;
    // A moved entry keeps the tail of its old key, including a number once added to make it
    // unique: "<3>a.pdf1" moved under the prefix "<5>" becomes "<5>a.pdf1". A renamed entry gets
    // its new name instead.
    return wanted + (renamed ? entry.Name : rest);
}

// Names come from the document, so they are cut down to a leaf name before ExtractItem joins them
// to a folder path. When nothing of the name is left, the file or folder is called "Untitled".
QString ExtractedLeafName(const QString& storedName)
{
    const QString leaf = SafeLeafName(storedName);
    return leaf.isEmpty() ? QStringLiteral("Untitled") : leaf;
}

// ---- TPDFAttachments ---------------------------------------------------------------

TPDFAttachments::TPDFAttachments(const TDocOpenParams& params) : TPDFCustomUpdateDoc(params) {}

TPDFAttachments::~TPDFAttachments() = default;

// Called after a document is opened or borrowed and before its entries are read. The result is not
// checked here: a password that does not fit shows up later, when passwordProblem looks at the
// data.
void TPDFAttachments::unlockEmbeddedFiles()
{
    // A document whose strings and streams are clear opens without a
    // password; its embedded files may still need the one the caller gave.
    TPasswordPDFSecurity* handler = Security();
    if (handler && Password && !handler->Unsupported && !handler->IsAuthenticated(asEmbeddedFiles))
        handler->Authenticate(asEmbeddedFiles, *Password);
}

QString TPDFAttachments::GetDocumentFileName() const
{
    return Document() ? Document()->FileName : QString();
}

// A false result means either that the document could not be opened or that the scan found
// nothing. When opening fails, the tree is left untouched.
bool TPDFAttachments::LoadAttachments(const QString& fileName, TAttachmentsTree& tree, bool keepOpen)
{
    if (!OpenDocument(fileName))
        return false;
    return ScanFileSpecs(nullptr, tree, keepOpen);
}

bool TPDFAttachments::LoadPortfolio(const QString& fileName, TAttachmentsTree& tree, TPortfolioSettings& settings,
                                    bool keepOpen)
{
    if (!OpenDocument(fileName))
        return false;
    return ReadPortfolio(nullptr, tree, settings, keepOpen);
}

// Looks through the whole object table for embedded files that the name tree does not list.
// Entries already in tree.FlatFiles are left out, so ReadPortfolio should fill the tree first if
// the two results are shown together. A null document means the one already open.
bool TPDFAttachments::ScanFileSpecs(TPDFDocument* document, TAttachmentsTree& tree, bool keepOpen)
{
    // A document that is already the current one is not borrowed again.
    if (document && document != Document())
        BorrowDocument(document);
    TPDFDocument* doc = Document();
    unlockEmbeddedFiles();
    tree.ScannedFiles.clear();
    if (!doc || !doc->Catalog) {
        if (!keepOpen)
            CloseDocument();
        return false;
    }
    // Two sets are needed: known holds filespec numbers, data holds the numbers of the streams. A
    // filespec inside an annotation can only be recognised by its stream.
    std::set<int32_t> known;
    // The data of the files found so far: a filespec that a
    // FileAttachment annotation holds (often in the annotation itself, and
    // without /Type) is found through the annotation, once.
    std::set<int32_t> data;
    for (const TPDFAttachment* e : tree.FlatFiles) {
        if (e->FileSpecNumber > 0)
            known.insert(e->FileSpecNumber);
        if (e->EmbeddedFileNumber > 0)
            data.insert(e->EmbeddedFileNumber);
    }
    // The trailer's size and the length of the loaded table can differ, so the larger one bounds
    // the scan. Number 0 is skipped, as it is the head of the free list and not an object.
    const int32_t size = std::max<int32_t>(doc->Doc().Trailer.Size, int32_t(doc->Doc().Xref.size()));
    bool cancelled = false;
    for (int32_t n = 1; n < size && !cancelled; ++n) {
        // Progress is reported for every tenth number. On a cancel the object at hand is still
        // handled, the entries found so far are kept, and the collection's resources are not
        // searched.
        if (n % 10 == 0 && !Progress(size, n, QStringLiteral("Searching")))
            cancelled = true;
        if (known.count(n))
            continue;
        auto object = TPDFObject::CreateFromNumber(doc->State, n);
        if (!object || object->Kind != vtDictionary)
            continue;
        std::unique_ptr<TPDFAttachment> entry;
        // Filespecs with their /Type are found at their own number. Two of them that share one
        // data stream are both listed, since only the annotation branch compares streams.
        if (object->GetNameValue("/Type") == "Filespec") {
            entry = embeddedEntry(*object, doc->State);
        } else if (object->GetNameValue("/Subtype") == "FileAttachment") {
            // A numbered filespec with /Type is left to its own turn in this loop, and a known one
            // is passed over. What remains is a filespec that can be reached only through the
            // annotation.
            auto spec = object->GetKeyObject("/FS");
            if (spec && !(spec->Number > 0 && (known.count(spec->Number) || spec->GetNameValue("/Type") == "Filespec")))
                entry = embeddedEntry(*spec, doc->State);
            if (entry && data.count(entry->EmbeddedFileNumber))
                entry.reset();
        }
        if (!entry)
            continue;
        // Recorded for both branches, so that a later annotation holding the same stream does not
        // add it a second time.
        data.insert(entry->EmbeddedFileNumber);
        if (entry->FileSpecNumber > 0)
            known.insert(entry->FileSpecNumber);
        tree.ScannedFiles.push_back(std::move(entry));
    }
    // Files a package's navigator and collection carry as resources.
    if (!cancelled) {
        // /Resources of the collection and of its navigator are name trees that lead straight to
        // streams, with no filespec between.
        if (auto collection = doc->Catalog->GetKeyObject("/Collection"); collection && collection->Kind == vtDictionary) {
            std::vector<std::unique_ptr<TPDFObject>> roots;
            if (auto nav = collection->GetKeyObject("/Navigator"); nav && nav->Kind == vtDictionary)
                roots.push_back(nav->GetKeyObject("/Resources"));
            roots.push_back(collection->GetKeyObject("/Resources"));
            for (auto& root : roots) {
                if (!root || root->Kind != vtDictionary)
                    continue;
                std::vector<TNameTreePair> pairs;
                ReadNameTreePairs(*root, Security(), pairs);
                for (size_t i = 0; i < pairs.size(); ++i) {
                    if (i % 10 == 9 && !Progress(int32_t(pairs.size()), int32_t(i), QStringLiteral("Searching")))
                        break;
                    auto value = TPDFObject::CreateFromText(pairs[i].Value);
                    if (value->Kind != vtReference)
                        continue;
                    const TPDFObjectRef ref = value->ReadReferenceAt(1);
                    auto stream = TPDFObject::Create(doc->State, ref);
                    // A value that leads to something other than a stream has no data offset and
                    // is passed over.
                    if (!stream || stream->StreamOffset <= 0)
                        continue;
                    auto entry = std::make_unique<TPDFAttachment>();
                    // With no filespec to name the file, the key of the name tree serves as its
                    // name. The entry has only a stream number, which is all that ExtractFile
                    // needs.
                    entry->Name = PDFTextStringToWide(pairs[i].Key);
                    entry->EmbeddedFileNumber = ref.Number;
                    entry->EmbeddedFileGeneration = ref.Generation;
                    tree.ScannedFiles.push_back(std::move(entry));
                }
            }
        }
    }
    // The entries hold names and object numbers, not objects, so they outlive the document.
    // Extracting them needs it open again, or kept open here.
    if (!keepOpen)
        CloseDocument();
    return !tree.ScannedFiles.empty();
}

// Fills one node from its folder dictionary, adds it to its parent's list and then goes down into
// the children. The node must already hang under its parent; the root has none and so gets no sort
// value and no place in a list.
void TPDFAttachments::readFolder(TPDFObject& folder, TAttachmentsTreeNode* node, TPortfolioSettings& settings,
                                 int depth, std::vector<int32_t>& seen)
{
    node->SetName(readText(folder, "/Name"));
    // An /ID that is missing, negative or above the limit is ignored and the node keeps its
    // initial value. writeCollection later gives a fresh ID to every folder whose ID is below 0.
    int64_t id = -1;
    if (folder.TryGetInteger("/ID", id) && id >= 0 && id <= TAttachmentsTree::kMaxFolderID)
        node->FolderID = int32_t(id);
    node->Entry->Description = readText(folder, "/Desc");
    node->FolderNumber = folder.Number;
    node->FolderGeneration = folder.Generation;
    folder.TryGetString("/ModDate", node->ModDate, true);
    folder.TryGetString("/CreationDate", node->CreationDate, true);
    if (node->Parent) {
        TPDFAttachment* entry = node->Entry.get();
        // Copies the value of the sort column into the entry, so that SortFiles can order folders
        // and files in one list without reading objects again.
        switch (settings.SortKind) {
        case skF: entry->SortValue = node->GetName(); break;
        case skDesc: entry->SortValue = entry->Description; break;
        case skModDate: entry->SortValue = QString::fromLatin1(node->ModDate); break;
        case skCreationDate: entry->SortValue = QString::fromLatin1(node->CreationDate); break;
        default:
            // Columns of the schema's own fields are stored in /CI under the sort key. Strings are
            // decoded as text; other values keep their source text, so /Index 3.0 gives "3.0",
            // which is compared as the number 3.
            if (auto ci = folder.GetKeyObject("/CI"); ci && ci->Kind == vtDictionary && !settings.SortKey.isEmpty())
                if (auto v = ci->GetKeyObject("/" + settings.SortKey))
                    entry->SortValue = v->Kind == vtLiteralString || v->Kind == vtHexString
                                           ? PDFTextStringToWide(v->AsString())
                                           : QString::fromLatin1(v->Text.trimmed());
        }
        node->Parent->AddFile(entry);
        // For an entry that is a folder, Folder points to the node it stands for. ExtractItem and
        // writeCollection go from the entry to its subtree this way.
        entry->Folder = node;
    }
    if (depth >= kMaxFolderDepth)
        return;
    // Children are a chain through /Next; a chain that loops or a folder
    // met twice ends the walk there.
    for (auto child = folder.GetKeyObject("/Child"); child && child->Kind == vtDictionary;) {
        // The list is shared by the whole walk, so it stops a chain that leads back to a parent as
        // well as one that loops among siblings.
        if (child->Number > 0) {
            if (std::find(seen.begin(), seen.end(), child->Number) != seen.end())
                break;
            seen.push_back(child->Number);
        }
        if (int(seen.size()) > kMaxFolders)
            break;
        TAttachmentsTreeNode* sub = node->AddSubFolder();
        readFolder(*child, sub, settings, depth + 1, seen);
        // Siblings are followed in this loop and only children recurse, so a long /Next chain does
        // not deepen the stack.
        child = child->GetKeyObject("/Next");
    }
}

// Runs after the name tree has been read, since it compares against tree.FlatFiles. What it finds
// goes to AnnotationFiles, apart from the folders.
void TPDFAttachments::readAnnotationFiles(TPDFDocument& document, TAttachmentsTree& tree)
{
    // A file the name tree holds is listed there; one annotation (or two
    // that share the file) gives one entry.
    std::set<int32_t> listed;
    for (const TPDFAttachment* e : tree.FlatFiles)
        if (e->EmbeddedFileNumber > 0)
            listed.insert(e->EmbeddedFileNumber);
    int64_t visited = 0;
    for (int32_t p = 0; p < document.PagesTree.Count; ++p) {
        std::unique_ptr<TPDFObject> page;
        // A page that cannot be read is passed over, so that one damaged page does not hide the
        // attachments of the others.
        try {
            page = document.PagesTree.GetPage(p);
        } catch (const std::exception&) {
            continue;
        }
        if (!page)
            continue;
        auto annots = page->GetKeyObject("/Annots");
        if (!annots || annots->Kind != vtArray)
            continue;
        const int32_t count = annots->ItemCount();
        for (int32_t i = 0; i < count; ++i) {
            // Counts annotations of all kinds over the whole document. Past the limit the search
            // ends, and the entries found until then stay.
            if (++visited > kMaxAnnotationsRead)
                return;
            auto annot = annots->GetItem(i);
            if (!annot || annot->Kind != vtDictionary || annot->GetNameValue("/Subtype") != "FileAttachment")
                continue;
            auto spec = annot->GetKeyObject("/FS");
            std::unique_ptr<TPDFAttachment> entry = spec ? embeddedEntry(*spec, document.State) : nullptr;
            // The insert both checks and records the stream number: it reports false when the
            // number was there before.
            if (!entry || !listed.insert(entry->EmbeddedFileNumber).second)
                continue;
            // Pages are counted from 1 here: index 0 is stored as page 1.
            entry->AnnotationPage = p + 1;
            tree.AnnotationFiles.push_back(std::move(entry));
        }
    }
}

// Rebuilds the settings and the tree from the document: folders first, then the files placed into
// them by key, then the sort order, and the annotation files last. The result tells whether the
// tree holds entries, so a readable document without attachments also gives false.
bool TPDFAttachments::ReadPortfolio(TPDFDocument* document, TAttachmentsTree& tree, TPortfolioSettings& settings,
                                    bool keepOpen)
{
    if (document && document != Document())
        BorrowDocument(document);
    settings = TPortfolioSettings();
    treeKeys_.clear();
    treeRead_ = false;
    TPDFDocument* doc = Document();
    unlockEmbeddedFiles();
    tree.ClearRoot();
    tree.AnnotationFiles.clear();
    if (!doc || !doc->Catalog) {
        if (!keepOpen)
            CloseDocument();
        return false;
    }
    // An exception from a damaged object ends the reading, but the settings, folders and files
    // gathered before it are kept and decide the result.
    try {
        TPDFObject& catalog = *doc->Catalog;
        QByteArray initial;
        bool hasInitial = false;
        auto collection = catalog.GetKeyObject("/Collection");
        if (collection && collection->Kind == vtDictionary) {
            settings.Present = true;
            const QByteArray view = collection->GetNameValue("/View");
            // A view that is missing or not one of the four letters leaves the default in place.
            for (int i = 0; i < 4; ++i)
                if (view.size() == 1 && view[0] == kViewLetters[i])
                    settings.View = uint8_t(i);
            // Only remembered here. The key can be matched to an entry once the name tree has been
            // read.
            hasInitial = collection->TryGetString("/D", initial, true);
            settings.Navigator = collection->FindKeyPosition("/Navigator") > 0 ? 1 : 0;
            if (auto split = collection->GetKeyObject("/Split"); split && split->Kind == vtDictionary) {
                const QByteArray d = split->GetNameValue("/Direction");
                for (int i = 0; i < 3; ++i)
                    if (d.size() == 1 && d[0] == kSplitLetters[i])
                        settings.SplitDirection = uint8_t(i);
                // Only an integer position is taken, and it is held within 0 to 100: 150 becomes
                // 100. Without one the default stays.
                int64_t position = 0;
                if (split->GetValueType("/Position") == vtInteger && split->TryGetInteger("/Position", position))
                    settings.SplitPosition = int32_t(std::clamp<int64_t>(position, 0, 100));
            }
            if (auto sort = collection->GetKeyObject("/Sort"); sort && sort->Kind == vtDictionary) {
                // /S may be one name or an array of names for sorting by several columns. Only the
                // first is used, and /A is read the same way.
                auto s = sort->GetKeyObject("/S");
                if (s && s->Kind == vtArray)
                    s = s->GetItem(0);
                if (s && s->Kind == vtName)
                    settings.SortKey = s->AsName();
                auto a = sort->GetKeyObject("/A");
                if (a && a->Kind == vtArray)
                    a = a->GetItem(0);
                // The order is descending only when the text is exactly "false".
                if (a && a->Kind == vtBoolean)
                    settings.SortAscending = a->Text.trimmed() != "false";
                if (!settings.SortKey.isEmpty())
                    if (auto schema = collection->GetKeyObject("/Schema"); schema && schema->Kind == vtDictionary)
                        if (auto field = schema->GetKeyObject("/" + settings.SortKey); field && field->Kind == vtDictionary) {
                            // The position in this table is the value stored in SortKind, so its
                            // order must agree with the sk constants that the switches use. A
                            // subtype not listed here leaves the default kind.
                            static const char* kinds[] = {"S", "N", "D", "F", "Desc", "ModDate", "CreationDate", "Size"};
                            const QByteArray subtype = field->GetNameValue("/Subtype");
                            for (int i = 0; i < 8; ++i)
                                if (subtype == kinds[i])
                                    settings.SortKind = uint8_t(i);
                        }
            }
            if (auto folders = collection->GetKeyObject("/Folders"); folders && folders->Kind == vtDictionary) {
                std::vector<int32_t> seen;
                // The root's own number goes in first, so that a child chain leading back to the
                // root ends there.
                if (folders->Number > 0)
                    seen.push_back(folders->Number);
                readFolder(*folders, tree.CreateRoot(), settings, 0, seen);
            }
        }
        // Without stored folders a root is made up. Its ID 0 makes it the home of files whose keys
        // have no folder prefix, and akNewFolder marks it as having no object in the document.
        if (!tree.Root) {
            TAttachmentsTreeNode* root = tree.CreateRoot();
            root->Entry->Kind = akNewFolder;
            root->FolderID = 0;
        }
        // Done once every folder has been read, since the free IDs depend on all those in use.
        tree.RebuildFreeFolderIDs();

        const std::vector<TNameTreePair> pairs = embeddedFilesPairs(catalog, Security());
        treeRead_ = true;
        for (const TNameTreePair& pair : pairs) {
            // Every key is kept, also those of pairs that are passed over below because they embed
            // no file.
            treeKeys_.push_back(pair.Key);
            const QString key = PDFTextStringToWide(pair.Key);
            // "<5>a.pdf" gives folder 5. A key without brackets, or with something other than a
            // number in them, gives 0.
            int32_t id = 0;
            if (key.startsWith(QLatin1Char('<'))) {
                const qsizetype close = key.indexOf(QLatin1Char('>'), 1);
                if (close > 0)
                    id = key.mid(1, close - 1).toInt();
            }
            // The value of a pair may be a reference to the filespec or the filespec dictionary
            // itself; both are accepted.
            auto value = TPDFObject::CreateFromText(pair.Value);
            std::unique_ptr<TPDFObject> spec;
            if (value->Kind == vtReference)
                spec = TPDFObject::Create(doc->State, value->ReadReferenceAt(1));
            else
                spec = std::move(value);
            if (!spec || spec->Kind != vtDictionary)
                continue;
            // Filespecs that only name a file outside the document have no /EF and are not listed.
            auto ef = spec->GetKeyObject("/EF");
            const TPDFObjectRef data = ef && ef->Kind == vtDictionary ? ef->GetReference("/F") : TPDFObjectRef();
            if (data.Number <= 0)
                continue;
            auto* entry = new TPDFAttachment;
            entry->Kind = akStored;
            entry->TreeKey = pair.Key;
            entry->FileSpecNumber = spec->Number;
            entry->FileSpecGeneration = spec->Generation;
            entry->EmbeddedFileNumber = data.Number;
            entry->EmbeddedFileGeneration = data.Generation;
            entry->Name = fileSpecName(*spec);
            entry->Description = readText(*spec, "/Desc");
            // The dates and the size are also kept as the document writes them, for use as sort
            // values.
            QByteArray modDate, creationDate, sizeText;
            if (auto stream = TPDFObject::Create(doc->State, data)) {
                if (auto params = stream->GetKeyObject("/Params"); params && params->Kind == vtDictionary) {
                    int64_t size = -1;
                    if (params->TryGetInteger("/Size", size))
                        entry->Size = size;
                    params->TryGetString("/ModDate", modDate, true);
                    params->TryGetString("/CreationDate", creationDate, true);
                    if (auto s = params->GetKeyObject("/Size"))
                        sizeText = s->Text.trimmed();
                }
            }
            switch (settings.SortKind) {
            case skF: entry->SortValue = entry->Name; break;
            case skDesc: entry->SortValue = entry->Description; break;
            case skModDate: entry->SortValue = QString::fromLatin1(modDate); break;
            case skCreationDate: entry->SortValue = QString::fromLatin1(creationDate); break;
            case skSize: entry->SortValue = QString::fromLatin1(sizeText); break;
            default:
                if (auto ci = spec->GetKeyObject("/CI"); ci && ci->Kind == vtDictionary && !settings.SortKey.isEmpty())
                    if (auto v = ci->GetKeyObject("/" + settings.SortKey))
                        entry->SortValue = v->Kind == vtLiteralString || v->Kind == vtHexString
                                               ? PDFTextStringToWide(v->AsString())
                                               : QString::fromLatin1(v->Text.trimmed());
            }
            // A key that names a folder the document does not have falls back to folder 0, and to
            // the root if there is no such folder, so that the file still shows up.
            TAttachmentsTreeNode* folder = tree.FindFolderByID(id);
            if (!folder)
                folder = tree.FindFolderByID(0);
            if (!folder)
                folder = tree.Root.get();
            folder->AddFile(entry);
            // Compared as names: a rewritten tree may store the key in
            // another string form than /D.
            if (hasInitial && key == PDFTextStringToWide(initial))
                settings.InitialDocument = entry;
        }
        // Without a sort key the entries stay in the order in which they were added.
        if (!settings.SortKey.isEmpty()) {
            const uint8_t kind = settings.SortKind;
            const bool ascending = settings.SortAscending;
            for (TAttachmentsTreeNode* folder : tree.FolderNodes)
                folder->SortFiles([&](const TPDFAttachment* a, const TPDFAttachment* b) {
                    const int c = compareSortValues(kind, a->SortValue, b->SortValue);
                    return ascending ? c : -c;
                });
        }
        readAnnotationFiles(*doc, tree);
    } catch (const std::exception&) {
    }
    if (!keepOpen)
        CloseDocument();
    return !tree.FlatFiles.empty();
}

// ---- Saving --------------------------------------------------------------------------

bool TPDFAttachments::writeNewFile(TPDFAttachment& entry, int32_t index, int32_t& fileSpec)
{
    // Writes two new objects, the data stream and then the filespec that refers to it. The
    // stream's dictionary comes before its data and states /Length, so the final length must be
    // known first; that is why changed data is staged in a file.
    QFile source(entry.SourceFileName);
    if (!source.open(QIODevice::ReadOnly)) {
        LastError = entry.SourceFileName + QStringLiteral(": ") + source.errorString();
        return false;
    }
    const QFileInfo info(entry.SourceFileName);
    // Taken once and used as the amount to store. If the file shrinks meanwhile the copy fails; if
    // it grows, only the first size bytes are stored.
    const int64_t size = source.size();
    const bool compress = !IsUncompressedAttachmentType(entry.SourceFileName) && size < kCompressBelow;
    TPasswordPDFSecurity* handler = Security();
    const bool encrypted = handler && !handler->Unsupported;
    const QByteArray cryptName = encrypted ? handler->EmbeddedFileCryptName() : QByteArray();
    // Reserved before the data is encrypted, because encryption takes the number of the object
    // that will hold the stream.
    const int32_t number = NewObjectNumber();

    // The crypt filter's parameters carry their /Type: some readers take a
    // lone /Crypt filter's dictionary for its parameters only with it.
    QByteArray filter;
    const QByteArray cryptParms = "<</Type/CryptFilterDecodeParms/Name/" + EscapePDFName(cryptName) + ">>";
    // Filters are listed in the order a reader applies them: decrypt, then inflate. The data is
    // therefore deflated first and encrypted second. The null in /DecodeParms stands for the
    // deflate filter, which has no parameters.
    if (!cryptName.isEmpty())
        filter = compress ? "/Filter[/Crypt/FlateDecode]/DecodeParms[" + cryptParms + "null]"
                          : "/Filter/Crypt/DecodeParms" + cryptParms;
    else if (compress)
        filter = "/Filter/FlateDecode";

    // Deflated or encrypted data is staged in a private temporary file,
    // block by block.
    std::unique_ptr<QFile> staged;
    // Every way out after this point has to call dropStaged, or the temporary file stays on disk.
    // The file is closed before it is removed.
    QString stagedName;
    auto dropStaged = [&]() {
        staged.reset();
        if (!stagedName.isEmpty())
            QFile::remove(stagedName);
    };
    // Data that is neither compressed nor encrypted is copied straight from the source file,
    // without a temporary one.
    QIODevice* data = &source;
    int64_t length = size;
    if (compress || encrypted) {
        // An exception leaves the name empty, which the check after it turns into an error.
        try {
            stagedName = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".tmp"));
        } catch (const ETempFileNameError&) {
        }
        staged = std::make_unique<QFile>(stagedName);
        if (stagedName.isEmpty() || !staged->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            LastError = QStringLiteral("no temporary file for ") + entry.SourceFileName;
            dropStaged();
            return false;
        }
        bool ok = true;
        if (compress) {
            TZCompressionStream z(*staged);
            QByteArray block;
            for (int64_t left = size; left > 0 && ok;) {
                block = source.read(std::min(kBlock, left));
                ok = !block.isEmpty() && z.write(block) == block.size();
                left -= block.size();
            }
            // finish writes out what the compressor still holds, so it must come before the data
            // is encrypted or its length taken.
            ok = ok && z.finish();
        } else {
            ok = copyBlocks(&source, staged.get(), size);
        }
        // The standard crypt filter Identity leaves data as it is, so there is nothing to encrypt.
        if (ok && encrypted && cryptName != "Identity") {
            try {
                // Flushed first, so that the encryption works on the complete data.
                ok = staged->flush() && handler->EncryptStream(staged.get(), dkEmbeddedFile, number, 0, false);
            } catch (const std::exception&) {
                ok = false;
            }
        }
        // Back to the start, because copyBlocks reads from the current position.
        if (!ok || !staged->flush() || !staged->seek(0)) {
            LastError = entry.SourceFileName + QStringLiteral(": cannot be read or stored");
            dropStaged();
            return false;
        }
        data = staged.get();
        // The length as stored goes into /Length, while /Params /Size keeps the length of the
        // original file.
        length = staged->size();
    }

    QByteArray params = "/Size " + num(size);
    const QByteArray created = pdfDateOf(info.birthTime());
    const QByteArray modified = pdfDateOf(info.lastModified());
    if (!created.isEmpty())
        params += "/CreationDate" + literal(created);
    if (!modified.isEmpty())
        params += "/ModDate" + literal(modified);
    // Strings of the stream's dictionary are encrypted like any other.
    auto dict = TPDFObject::CreateFromText("<</Length " + num(length) + filter + "/Type/EmbeddedFile/Params<<" +
                                           params + ">>>>");
    bool ok = true;
    const QByteArray dictText = handler ? dict->ReencryptStrings(nullptr, handler, true, number, &ok) : dict->Text;
    QIODevice* out = UpdateStream();
    // The object goes to the end of the update, and its position there is what the cross-reference
    // entry has to give.
    out->seek(out->size());
    const int64_t at = out->pos();
    ok = ok && out->write(num(number) + " 0 obj\n" + dictText + "stream\n") > 0 && copyBlocks(data, out, length) &&
         out->write("\nendstream\nendobj\r\n") > 0;
    // The staged data has been copied or has failed by now, so the temporary file is removed
    // before the result is looked at.
    dropStaged();
    if (!ok) {
        LastError = QStringLiteral("the update cannot be written");
        return false;
    }
    // Entered only after the whole object is written, so that no entry leads to half an object.
    AddEntry(number, 0, at);

    const QString name = entry.Name.isEmpty() ? info.fileName() : entry.Name;
    // Stored back into the entry, because writeAttachment builds the name-tree key from it right
    // after this call.
    entry.Name = name;
    QByteArray spec = "<</Type/Filespec/F" + literal(FileSpecPlainName(name)) + "/UF" +
                      literal(WideToPDFUnicodeString(name)) + "/CI<</Index " + num(index) + ".0>>/EF<</F " +
                      num(number) + " 0 R>>";
    if (!entry.Description.isEmpty()) {
        // /Desc in a filespec came with PDF 1.6, given here as 16. SaveChanges raises the version
        // in the catalog if the file states a lower one.
        requiredVersion_ = std::max(requiredVersion_, 16);
        spec += "/Desc" + literal(textBytes(entry.Description));
    }
    spec += ">>";
    fileSpec = NewObjectNumber();
    if (!WriteObjectText(fileSpec, 0, spec)) {
        LastError = QStringLiteral("the update cannot be written");
        return false;
    }
    entry.EmbeddedFileNumber = number;
    entry.FileSpecNumber = fileSpec;
    return true;
}

// Brings one entry's objects up to date. Stored entries are compared with the document first, so
// an attachment that did not change adds nothing to the update. Folders are skipped, since
// writeCollection has already written them.
bool TPDFAttachments::writeAttachment(TPDFAttachment& entry, int32_t index, std::vector<TWrittenKey>& keys)
{
    if (entry.IsFolder())
        return true;
    if (entry.Kind == akNewFile) {
        int32_t spec = 0;
        if (!writeNewFile(entry, index, spec))
            return false;
        // Built after writeNewFile, which may have filled in the name.
        keys.push_back({GetAttachmentTreeName(entry), spec, &entry});
        return true;
    }
    if (entry.FileSpecNumber <= 0)
        return true;
    auto spec = TPDFObject::CreateFromNumGen(Document()->State, entry.FileSpecNumber, entry.FileSpecGeneration);
    if (!spec || spec->Kind != vtDictionary)
        return true;
    TPasswordPDFSecurity* handler = Security();
    bool changed = false;
    // Worked out before the filespec is changed, because setting /UF below would make the two
    // names equal.
    const bool renamed = fileSpecName(*spec) != entry.Name;
    if (renamed) {
        spec->SetValue("/UF", literalFor(*spec, handler, WideToPDFUnicodeString(entry.Name)));
        spec->SetValue("/F", literalFor(*spec, handler, FileSpecPlainName(entry.Name)));
        changed = true;
    }
    if (readText(*spec, "/Desc") != entry.Description) {
        if (entry.Description.isEmpty()) {
            spec->SetValue("/Desc", std::nullopt);
        } else {
            spec->SetValue("/Desc", literalFor(*spec, handler, textBytes(entry.Description)));
            requiredVersion_ = std::max(requiredVersion_, 16);
        }
        changed = true;
    }
    if (packageMode_) {
        auto ci = spec->GetKeyObject("/CI");
        // -1 cannot equal a position, so a missing index is always written.
        double stored = -1;
        if (ci && ci->Kind == vtDictionary && ci->GetValueType("/Index") != 0)
            stored = ci->GetNumber("/Index", -1);
        if (stored != double(index)) {
            const QByteArray value = " " + num(index) + ".0";
            const TPDFObjectRef ciRef = spec->GetReference("/CI");
            // When /CI is an object of its own, only that object is written again and the filespec
            // can stay as it is. Otherwise the dictionary is rebuilt inside the filespec, which
            // then has to be written.
            if (ciRef.Number > 0 && ci && ci->Kind == vtDictionary) {
                ci->SetValue("/Index", value);
                if (!WriteObject(*ci))
                    return false;
            } else {
                QByteArray text = ci && ci->Kind == vtDictionary ? ci->Text : QByteArray("<<>>");
                auto fresh = TPDFObject::CreateFromText(text);
                fresh->SetValue("/Index", value);
                spec->SetValue("/CI", fresh->Text);
                changed = true;
            }
        }
    }
    if (changed && !WriteObject(*spec)) {
        LastError = QStringLiteral("the update cannot be written");
        return false;
    }
    // An entry whose key changes goes into two lists: keys brings in the new key, and rekeyed_
    // makes SaveChanges drop the old one.
    const QString key = StoredEntryKey(entry, renamed);
    if (!entry.TreeKey.isEmpty() && PDFTextStringToWide(entry.TreeKey) != key) {
        keys.push_back({key, entry.FileSpecNumber, &entry});
        rekeyed_.push_back(&entry);
    }
    return true;
}

// Loads a stored folder and changes only the keys that differ from the node. Null means that the
// caller has nothing to write. A /CI that is an object of its own may have been written even then.
std::unique_ptr<TPDFObject> TPDFAttachments::updateFolder(TAttachmentsTreeNode* node, TAttachmentsTree& tree)
{
    auto folder = TPDFObject::CreateFromNumGen(Document()->State, node->FolderNumber, node->FolderGeneration);
    if (!folder || folder->Kind != vtDictionary)
        return nullptr;
    TPasswordPDFSecurity* handler = Security();
    bool changed = false;
    // Compares the source text of the values without outer spaces, and removes the key when no
    // value is given. It suits numbers and references; strings are compared decoded below, as
    // their stored bytes may be encrypted or encoded differently.
    auto set = [&](const QByteArray& key, const std::optional<QByteArray>& value) {
        auto current = folder->GetKeyObject(key);
        const QByteArray now = current ? current->Text.trimmed() : QByteArray();
        if (!value) {
            if (current) {
                folder->SetValue(key, std::nullopt);
                changed = true;
            }
        } else if (!current || now != value->trimmed()) {
            folder->SetValue(key, *value);
            changed = true;
        }
    };
    set("/ID", " " + num(node->FolderID));
    if (readText(*folder, "/Name") != node->GetName()) {
        folder->SetValue("/Name", literalFor(*folder, handler, textBytes(node->GetName())));
        changed = true;
    }
    if (node->Parent)
        set("/Parent", " " + refText(node->Parent->FolderNumber, node->Parent->FolderGeneration));
    // The list of free IDs belongs to the root, and it is renewed only where the root already
    // holds one that is not empty.
    if (!node->Parent && !folder->GetArrayItemsText("/Free").isEmpty())
        set("/Free", "[" + tree.GetFreeFolderIDsText() + "]");
    if (readText(*folder, "/Desc") != node->Entry->Description) {
        folder->SetValue("/Desc", node->Entry->Description.isEmpty()
                                      ? std::nullopt
                                      : std::optional<QByteArray>(
                                            literalFor(*folder, handler, textBytes(node->Entry->Description))));
        changed = true;
    }
    // Siblings and children are linked by object number, so every folder must have its number
    // before this runs. A folder that is now last loses its /Next, and one without subfolders its
    // /Child.
    const TAttachmentsTreeNode* next = node->NextSibling();
    set("/Next", next ? std::optional<QByteArray>(" " + refText(next->FolderNumber, next->FolderGeneration))
                      : std::nullopt);
    const TAttachmentsTreeNode* child = node->GetFolder(0);
    set("/Child", child ? std::optional<QByteArray>(" " + refText(child->FolderNumber, child->FolderGeneration))
                        : std::nullopt);
    if (node->Parent) {
        auto ci = folder->GetKeyObject("/CI");
        const TPDFObjectRef ciRef = folder->GetReference("/CI");
        const double stored = ci && ci->Kind == vtDictionary ? ci->GetNumber("/Index", -1) : -1;
        // Position is the place among files and folders together, as writeCollection set it.
        if (stored != double(node->Position)) {
            const QByteArray value = " " + num(node->Position) + ".0";
            if (ciRef.Number > 0 && ci && ci->Kind == vtDictionary) {
                ci->SetValue("/Index", value);
                WriteObject(*ci);
            } else {
                auto fresh = TPDFObject::CreateFromText(ci && ci->Kind == vtDictionary ? ci->Text : "<<>>");
                fresh->SetValue("/Index", value);
                folder->SetValue("/CI", fresh->Text);
                changed = true;
            }
        }
    }
    return changed ? std::move(folder) : nullptr;
}

// Writes the subtree from the leaves up, last child first, and then the folder itself. Numbers,
// IDs and positions must already be set, because the dictionaries refer to folders not yet
// written.
bool TPDFAttachments::writeFolder(TAttachmentsTreeNode* node, TAttachmentsTree& tree)
{
    for (size_t i = node->SubFolders.size(); i-- > 0;)
        if (!writeFolder(node->SubFolders[i], tree))
            return false;
    // A new folder is written whole from the node; a stored one goes through updateFolder, so that
    // its other keys survive.
    if (node->Entry->Kind == akNewFolder) {
        QByteArray text = "<</Type/Folder/ID " + num(node->FolderID) + "/Name" + literal(textBytes(node->GetName()));
        if (node->Parent)
            text += "/Parent " + refText(node->Parent->FolderNumber, node->Parent->FolderGeneration);
        text += "/CreationDate" + literal(nowPDFDate());
        if (!node->Entry->Description.isEmpty())
            text += "/Desc" + literal(textBytes(node->Entry->Description));
        if (const TAttachmentsTreeNode* next = node->NextSibling())
            text += "/Next " + refText(next->FolderNumber, next->FolderGeneration);
        if (const TAttachmentsTreeNode* child = node->GetFolder(0))
            text += "/Child " + refText(child->FolderNumber, child->FolderGeneration);
        text += "/CI<</Index " + num(node->Position) + ".0>>>>";
        return WriteObjectText(node->FolderNumber, node->FolderGeneration, text);
    }
    if (auto folder = updateFolder(node, tree))
        return WriteObject(*folder);
    return true;
}

bool TPDFAttachments::writeCollection(TAttachmentsTree& tree, const TPortfolioSettings& settings, TPDFObject& catalog,
                                      bool& catalogChanged)
{
    // Writes the folders and the schema and prepares the collection dictionary, but leaves the
    // dictionary itself in collection_. finishCollection writes it once the key of the initial
    // document is known.
    WrittenCollectionKeys.clear();
    const TPDFObjectRef collectionRef = catalog.GetReference("/Collection");
    std::unique_ptr<TPDFObject> collection = catalog.GetKeyObject("/Collection");
    if (!collection || collection->Kind != vtDictionary)
        collection = TPDFObject::CreateFromText("<<>>");
    const bool indirect = collectionRef.Number > 0;

    TAttachmentsTreeNode* root = tree.Root.get();
    // Folder IDs must be settled first: they go into the folder dictionaries and also into the
    // tree keys that writeAttachment builds later.
    for (TAttachmentsTreeNode* n : tree.FolderNodes)
        if (n->FolderID < 0)
            n->FolderID = tree.AllocateFolderID();
    root->Position = 0;
    bool rootWritten = false;
    // Without subfolders no folder objects are made. A root the document already has is still
    // updated, for instance to drop its /Child.
    if (root->SubFolders.empty()) {
        if (root->FolderNumber > 0)
            if (auto folder = updateFolder(root, tree)) {
                if (!WriteObject(*folder))
                    return false;
                rootWritten = true;
            }
    } else {
        for (TAttachmentsTreeNode* folder : tree.FolderNodes)
            for (size_t i = 0; i < folder->Files.size(); ++i) {
                TPDFAttachment* e = folder->Files[i];
                if (!e->IsFolder() || !e->Folder)
                    continue;
                // Files and folders of a level share one numbering: a folder that is third in the
                // list gets position 2.
                e->Folder->Position = int32_t(i);
                // All new folders get their numbers before the first one is written, since
                // /Parent, /Next and /Child point in both directions.
                if (e->Kind == akNewFolder && e->Folder->FolderNumber <= 0) {
                    e->Folder->FolderNumber = NewObjectNumber();
                    e->Folder->FolderGeneration = 0;
                }
            }
        // The root's number is reserved before its subfolders are written, because each of them
        // names it as /Parent.
        if (root->FolderNumber <= 0) {
            root->FolderNumber = NewObjectNumber();
            root->FolderGeneration = 0;
            for (size_t i = root->SubFolders.size(); i-- > 0;)
                if (!writeFolder(root->SubFolders[i], tree))
                    return false;
            QByteArray text = "<</Type/Folder/ID " + num(root->FolderID) + "/Name" +
                              literal(textBytes(root->GetName())) + "/CreationDate" + literal(nowPDFDate());
            if (const TAttachmentsTreeNode* child = root->GetFolder(0))
                text += "/Child " + refText(child->FolderNumber, child->FolderGeneration);
            text += "/Free[" + tree.GetFreeFolderIDsText() + "]>>";
            if (!WriteObjectText(root->FolderNumber, 0, text))
                return false;
            rootWritten = true;
        } else {
            for (size_t i = root->SubFolders.size(); i-- > 0;)
                if (!writeFolder(root->SubFolders[i], tree))
                    return false;
            if (auto folder = updateFolder(root, tree)) {
                if (!WriteObject(*folder))
                    return false;
                rootWritten = true;
            }
        }
    }
    // /Folders is set when the root was written, and also when a stored collection points to
    // another object than the root.
    if (rootWritten || (root->FolderNumber > 0 && collection->GetReference("/Folders").Number != root->FolderNumber)) {
        collection->SetValue("/Folders", " " + refText(root->FolderNumber, root->FolderGeneration));
        WrittenCollectionKeys.push_back("Folders");
    }

    // A view value above 3 is written as the last letter.
    collection->SetValue("/View", "/" + QByteArray(1, kViewLetters[std::min<int>(settings.View, 3)]));
    WrittenCollectionKeys.push_back("View");
    QByteArray split;
    // Values equal to the defaults are left out: the vertical direction and the position -1, which
    // stands for none. If both are left out, /Split is removed.
    if (settings.SplitDirection != psVertical)
        split += "/Direction/" + QByteArray(1, kSplitLetters[std::min<int>(settings.SplitDirection, 2)]);
    if (settings.SplitPosition != -1)
        split += "/Position " + num(settings.SplitPosition);
    if (split.isEmpty()) {
        collection->SetValue("/Split", std::nullopt);
    } else {
        collection->SetValue("/Split", "<<" + split + ">>");
        WrittenCollectionKeys.push_back("Split");
    }
    // Ascending is the default of the format, so /A is written only for a descending order. An
    // empty key sorts by /Index, the order of the entries in the tree.
    const QByteArray sortKey = settings.SortKey.isEmpty() ? QByteArray("Index") : settings.SortKey;
    collection->SetValue("/Sort", "<</S/" + sortKey + (settings.SortAscending ? "" : "/A false") + ">>");
    WrittenCollectionKeys.push_back("Sort");

    // The schema: every field under its old number where it had one.
    const TPDFObjectRef schemaRef = collection->GetReference("/Schema");
    std::unique_ptr<TPDFObject> schema = collection->GetKeyObject("/Schema");
    if (!schema || schema->Kind != vtDictionary)
        schema = TPDFObject::CreateFromText("<<>>");
    QByteArray schemaText = "<<";
    for (const TSchemaField& f : kSchema) {
        // The caption replaces %1, so the second field becomes "<</Subtype/F/E true/N(Name)/O
        // 1>>".
        const QByteArray text = QString::fromLatin1(f.Format)
                                    .arg(QString::fromLatin1(EscapePDFString(f.Caption)))
                                    .toLatin1();
        const TPDFObjectRef old = schema->GetReference(f.Key);
        const int32_t number = old.Number > 0 ? old.Number : NewObjectNumber();
        const int32_t generation = old.Number > 0 ? old.Generation : 0;
        if (!WriteObjectText(number, generation, text))
            return false;
        schemaText += QByteArray(f.Key) + ' ' + refText(number, generation);
    }
    // Fields of the schema other than the five stay.
    const int32_t count = schema->ItemCount();
    // Items holds keys and values in turn, so i is a key and i + 1 its value. A key left at the
    // end without a value is ignored.
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const QByteArray& key = schema->Items->Items[size_t(i)];
        bool ours = false;
        for (const TSchemaField& f : kSchema)
            ours = ours || key == f.Key;
        if (!ours && key.startsWith('/') && key != "/Type")
            schemaText += key + ' ' + schema->Items->Items[size_t(i + 1)];
    }
    schemaText += ">>";
    // The schema is always written as an object of its own; one that was held directly in the
    // collection gets a new number.
    const int32_t schemaNumber = schemaRef.Number > 0 ? schemaRef.Number : NewObjectNumber();
    const int32_t schemaGeneration = schemaRef.Number > 0 ? schemaRef.Generation : 0;
    if (!WriteObjectText(schemaNumber, schemaGeneration, schemaText))
        return false;
    collection->SetValue("/Schema", " " + refText(schemaNumber, schemaGeneration));
    WrittenCollectionKeys.push_back("Schema");
    collection->SetValue("/Type", "/Collection");
    collection_ = std::move(collection);
    collectionIndirect_ = indirect;
    return true;
}

bool TPDFAttachments::finishCollection(TPDFObject& catalog, const std::optional<QString>& initialKey,
                                       bool& catalogChanged)
{
    // /D names the initial document by the key it has after this update,
    // which is known only once the entries are written. Its string is
    // encrypted for the object that holds the collection.
    const TPDFObject& holder = collectionIndirect_ ? *collection_ : catalog;
    if (initialKey) {
        collection_->SetValue("/D", literalFor(holder, Security(), textBytes(*initialKey)));
        WrittenCollectionKeys.push_back("D");
    } else {
        // No initial document is chosen, so an old /D must not go on naming one.
        collection_->SetValue("/D", std::nullopt);
    }
    // Takes the dictionary that writeCollection left, so this runs once after each call of it.
    std::unique_ptr<TPDFObject> collection = std::move(collection_);
    if (collectionIndirect_)
        return WriteObject(*collection);
    // A collection held directly in the catalog is put back there as text. It reaches the file
    // when SaveChanges writes the catalog at the end.
    catalog.SetValue("/Collection", collection->Text);
    catalogChanged = true;
    return true;
}

bool TPDFAttachments::SaveChanges(const QString& sourceName, TAttachmentsTree& tree, bool keepBackup, bool keepTimes,
                                  const QString& targetName, const TPortfolioSettings* settings)
{
    // Appends all changes as one update. The steps depend on each other: the collection settles
    // folder IDs, the entries then give the keys, the name tree makes the keys unique, and only
    // then can /D and the catalog be written.
    LastError.clear();
    WrittenKeys.clear();
    WrittenCollectionKeys.clear();
    if (!tree.Root)
        tree.CreateRoot();
    // Every new file must be readable before anything is written.
    for (const TPDFAttachment* e : tree.FlatFiles) {
        if (e->Kind != akNewFile)
            continue;
        QFile probe(e->SourceFileName);
        const QFileInfo info(e->SourceFileName);
        if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
            LastError = e->SourceFileName + QStringLiteral(": ") +
                        (info.exists() ? probe.errorString() : QStringLiteral("no such file"));
            return false;
        }
    }
    if (!OpenDocument(sourceName))
        return false;
    unlockEmbeddedFiles();
    if (!Document()->Catalog || !BeginUpdate()) {
        if (LastError.isEmpty())
            LastError = QStringLiteral("the document has no catalog");
        CloseDocument();
        return false;
    }
    requiredVersion_ = 14;
    // Without settings only the files are handled: folders, the collection and the /CI indexes are
    // not written.
    packageMode_ = settings != nullptr;
    rekeyed_.clear();
    // Keeps a more precise message that a deeper call has already set, then drops the update and
    // closes the document.
    auto fail = [&](const QString& why) {
        if (LastError.isEmpty())
            LastError = why;
        CancelUpdate();
        CloseDocument();
        return false;
    };
    TPDFObject& catalog = *Document()->Catalog;
    bool catalogChanged = false;
    try {
        if (settings) {
            // Portfolios belong to PDF 1.7, written here as 17.
            requiredVersion_ = 17;
            if (!writeCollection(tree, *settings, catalog, catalogChanged))
                return fail(QStringLiteral("the update cannot be written"));
        }
        std::vector<TWrittenKey> keys;
        const int32_t total = tree.FileCount();
        int32_t done = 0;
        for (TAttachmentsTreeNode* folder : tree.FolderNodes) {
            for (size_t i = 0; i < folder->Files.size(); ++i) {
                TPDFAttachment* e = folder->Files[i];
                if (!Progress(total, done, e))
                    return fail(QStringLiteral("cancelled"));
                if (!writeAttachment(*e, int32_t(i), keys))
                    return fail(QStringLiteral("the update cannot be written"));
                // Folders take part in the loop but are not counted as files done.
                if (!e->IsFolder())
                    ++done;
                if (!Progress(total, done, e))
                    return fail(QStringLiteral("cancelled"));
            }
        }
        // When no key is new or changed, the stored name tree is left alone.
        if (!keys.empty()) {
            // Keys of the document's tree stay; a new key equal to one of
            // them gets a number appended.
            const std::vector<TNameTreePair> pairs = embeddedFilesPairs(catalog, Security());
            TPDFCatalogNames trees;
            TPDFCatalogNamelist* list = trees.List(cnEmbeddedFiles, true);
            list->CanonicalKeys = true;
            std::set<QString> taken;
            for (const TPDFAttachment* e : rekeyed_)
                list->DropKeys.insert(e->TreeKey);
            // A key that is about to be dropped does not count as taken, so another entry can have
            // it in the same save.
            for (const TNameTreePair& p : pairs)
                if (!list->DropKeys.count(p.Key))
                    taken.insert(PDFTextStringToWide(p.Key));
            for (TWrittenKey& k : keys) {
                QString unique = k.Key;
                // With "a.pdf" and "a.pdf1" taken, a new "a.pdf" is tried as "a.pdf1" and ends up
                // as "a.pdf2".
                for (int n = 1; taken.count(unique); ++n)
                    unique = k.Key + QString::number(n);
                taken.insert(unique);
                list->Add(unique, k.FileSpec);
                WrittenKeys.push_back(unique);
                // The final key is kept for the search below, so that /D names the initial
                // document as the tree now does.
                k.Key = unique;
            }
            // The tree writer needs object numbers of its own. It starts from the last one used,
            // and the new last one is handed back so that later objects do not reuse a number.
            int32_t last = LastObjectNumber();
            bool changed = false;
            trees.WriteTrees(catalog, last, true, changed, Security(), &Xref(), UpdateStream());
            SetLastObjectNumber(last);
            if (trees.Failed())
                return fail(QStringLiteral("the update cannot be written"));
            catalogChanged = catalogChanged || changed;
        }
        if (settings) {
            // An initial document written in this update goes by its new key; one that did not
            // change keeps its stored key.
            std::optional<QString> initialKey;
            if (const TPDFAttachment* initial = settings->InitialDocument) {
                for (const TWrittenKey& k : keys)
                    if (k.Entry == initial)
                        initialKey = k.Key;
                if (!initialKey)
                    initialKey = initial->TreeKey.isEmpty() ? GetAttachmentTreeName(*initial)
                                                            : PDFTextStringToWide(initial->TreeKey);
            }
            if (!finishCollection(catalog, initialKey, catalogChanged))
                return fail(QStringLiteral("the update cannot be written"));
        }
        // What the update holds may need a later version than the file
        // states: the catalog in the update says so, never the header.
        if ((catalogChanged || !Xref().Items.empty()) &&
            RaiseCatalogVersion(catalog, Document()->Doc().Version, requiredVersion_))
            catalogChanged = true;
        // Written last and once, since the name tree, the collection and the version may each have
        // changed it.
        if (catalogChanged && !WriteObject(catalog))
            return fail(QStringLiteral("the update cannot be written"));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    // Nothing was written because nothing differed, so the update is dropped and the call counts
    // as a success.
    if (Xref().Items.empty()) {
        CancelUpdate();
        CloseDocument();
        return true;
    }
    return FinishUpdate(sourceName, targetName, keepBackup, keepTimes, requiredVersion_);
}

// ---- Deleting ------------------------------------------------------------------------

namespace {

// The skip list of a removal: the /Filespec dictionary and data stream of
// every entry.
std::set<int32_t> removalNumbers(const std::vector<TPDFAttachment*>& entries)
{
    // A set, because two entries can share one data stream.
    std::set<int32_t> skip;
    for (const TPDFAttachment* e : entries) {
        if (e->FileSpecNumber > 0)
            skip.insert(e->FileSpecNumber);
        if (e->EmbeddedFileNumber > 0)
            skip.insert(e->EmbeddedFileNumber);
    }
    return skip;
}

// Only a reference can match. A filespec written directly in the name tree has no number to look
// for.
bool valueNamesSkipped(const QByteArray& value, const std::set<int32_t>& skip)
{
    auto object = TPDFObject::CreateFromText(value);
    return object->Kind == vtReference && skip.count(object->ReadReferenceAt(1).Number);
}

} // namespace

// Copies the document object by object into a new file and leaves out the entries' objects. Each
// object number gets one entry in the new table: freed, rewritten, still inside its object stream,
// or copied.
bool TPDFAttachments::rewriteWithout(const std::vector<TPDFAttachment*>& entries, const QString& target)
{
    TPDFDocument* doc = Document();
    TPDFStruct& source = doc->Doc();
    TPasswordPDFSecurity* handler = Security();
    std::set<int32_t> skip = removalNumbers(entries);

    // The name tree: one node under the root's number with every pair kept;
    // the nodes below it go.
    TPDFObject& catalog = *doc->Catalog;
    auto names = catalog.GetKeyObject("/Names");
    std::unique_ptr<TPDFObject> root =
        names && names->Kind == vtDictionary ? names->GetKeyObject("/EmbeddedFiles") : nullptr;
    QByteArray rootText;
    int32_t rootNumber = 0, rootGeneration = 0;
    std::unique_ptr<TPDFObject> holder; // /Names or the catalog, when the root is direct
    if (root && root->Kind == vtDictionary) {
        std::vector<TNameTreePair> pairs;
        std::vector<int32_t> nodes;
        ReadNameTreePairs(*root, handler, pairs, &nodes);
        QByteArray kept;
        // A kept pair is written as its key and value, such as "(a.pdf)12 0 R". The order of the
        // old tree is kept, which a name tree needs because its keys are sorted.
        for (const TNameTreePair& p : pairs)
            if (!valueNamesSkipped(p.Value, skip))
                kept += literal(p.Key) + p.Value;
        for (int32_t n : nodes)
            if (n != root->Number)
                skip.insert(n);
        // A root with its own number keeps it, so whatever refers to it stays valid. If no pair is
        // left the number is freed, and a reference to a free object reads as null.
        if (root->Number > 0) {
            rootNumber = root->Number;
            rootGeneration = root->Generation;
            if (kept.isEmpty())
                skip.insert(rootNumber);
        } else {
            // A root held directly becomes an object under the first unused number. With a size of
            // 50 it gets number 50 and the size becomes 51, so the loop below reaches it.
            rootNumber = std::max<int32_t>(source.Trailer.Size, int32_t(source.Xref.size()));
            source.Trailer.Size = rootNumber + 1;
            const TPDFObjectRef namesRef = catalog.GetReference("/Names");
            holder = namesRef.Number > 0 ? TPDFObject::Create(doc->State, namesRef)
                                         : TPDFObject::CreateFromNumGen(doc->State, catalog.Number, catalog.Generation);
            if (!holder || holder->Kind != vtDictionary)
                return false;
            // The reference to the new root goes where the old one stood: into /Names if that is
            // an object of its own, else into the /Names dictionary within the catalog.
            if (namesRef.Number > 0) {
                holder->SetValue("/EmbeddedFiles", " " + num(rootNumber) + " 0 R");
            } else {
                auto direct = TPDFObject::CreateFromText(names->Text);
                direct->SetValue("/EmbeddedFiles", " " + num(rootNumber) + " 0 R");
                holder->SetValue("/Names", direct->Text);
            }
        }
        rootText = "<</Names[" + kept + "]>>";
    }

    TSafeOutputOptions options;
    options.readable = true;
    options.replaceLink = false;
    TSafeOutputFile out(target, options);
    if (!out.Open()) {
        LastError = target + QStringLiteral(": ") + out.ErrorString();
        return false;
    }
    QIODevice* dev = out.Device();
    if (!WritePDFHeaderAt(dev, std::max(10, source.Version), 0) || !dev->seek(dev->size())) {
        LastError = target + QStringLiteral(": ") + out.ErrorString();
        return false;
    }
    TPDFXrefObj xref(0);
    // The table starts with object 0, free and of generation 65535, as the format demands.
    xref.AddEntry(0, 65535, xtFree, 0);
    const int32_t size = std::max<int32_t>(source.Trailer.Size, int32_t(source.Xref.size()));
    // Numbers past the table give an empty entry. In an entry, Second below 0 means that First is
    // a file offset; otherwise First is the number of an object stream and Second the place in it.
    const auto entryOf = [&](int32_t n) { return size_t(n) < source.Xref.size() ? source.Xref[size_t(n)] : TXrefObj{}; };
    // An object stream that holds a removed object is not copied: its other
    // objects are written out of it, so that nothing removed stays in the
    // file and no stream holds an object whose entry is free.
    std::set<int32_t> unpacked;
    // If removed object 12 has First 30 and Second 4, stream 30 is given up and its other objects
    // are written on their own.
    for (int32_t n : skip)
        if (const TXrefObj e = entryOf(n); e.First > 0 && e.Second >= 0)
            unpacked.insert(int32_t(e.First));
    // A removed object's number is free, for an object of the next
    // generation.
    const TXrefBook& book = *source.XrefBook;
    // The generation rises by one and stops at 65535. Objects from an object stream have
    // generation 0, so theirs becomes 1.
    const auto addFreed = [&](int32_t n) {
        const TXrefObj e = entryOf(n);
        const int32_t generation =
            e.First != 0 && e.Second < 0 && size_t(n) < book.Generation.size() ? book.Generation[size_t(n)] : 0;
        xref.AddEntry(n, std::min(generation + 1, 65535), xtFree, 0);
    };
    int32_t skipped = 0;
    const int32_t skipCount = int32_t(skip.size());
    // Writes an object made from clear text, with its strings encrypted when the document has a
    // handler, and records where it starts.
    auto writeClear = [&](int32_t number, int32_t generation, const QByteArray& text) {
        auto object = TPDFObject::CreateFromText(text);
        object->Number = number;
        object->Generation = generation;
        const int64_t at = object->WriteTo(dev, nullptr, handler, 0, handler != nullptr);
        if (at >= 0)
            xref.AddEntry(number, generation, xtInUse, at);
        return at >= 0;
    };
    for (int32_t n = 1; n < size; ++n) {
        // This test comes first, so an empty name-tree root in the skip list is freed and not
        // rewritten. Streams that are unpacked are freed too, but they do not count in the
        // progress.
        if (skip.count(n) || unpacked.count(n)) {
            addFreed(n);
            if (unpacked.count(n))
                continue;
            if (!Progress(skipCount, ++skipped)) {
                LastError = QStringLiteral("cancelled");
                return false;
            }
            continue;
        }
        if (n == rootNumber && !rootText.isEmpty()) {
            if (!writeClear(rootNumber, rootGeneration, rootText))
                return false;
            continue;
        }
        if (holder && n == holder->Number) {
            const int64_t at = holder->WriteTo(dev, handler, handler, 0, handler != nullptr);
            if (at < 0)
                return false;
            xref.AddEntry(holder->Number, holder->Generation, xtInUse, at);
            continue;
        }
        // Unused numbers are entered as free, so that the table has no gaps.
        if (size_t(n) >= source.Xref.size() || source.Xref[size_t(n)].First == 0) {
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        const TXrefObj& entry = source.Xref[size_t(n)];
        const bool fromStream = entry.Second >= 0;
        // The object stream is copied under its own number with its contents unchanged, so the old
        // stream number and place still hold.
        if (fromStream && !unpacked.count(int32_t(entry.First))) {
            xref.AddEntry(n, entry.Second, xtCompressed, entry.First);
            continue;
        }
        auto object = TPDFObject::CreateFromNumber(doc->State, n);
        // Old cross-reference streams are not copied, as their offsets belong to the source file;
        // a new table follows below.
        if (!object || object->Kind == vtNone ||
            (source.Version > 14 && object->Kind == vtDictionary && object->GetNameValue("/Type") == "XRef")) {
            addFreed(n);
            continue;
        }
        // Copied as stored: its strings and data keep their encryption. One
        // taken out of an object stream, where strings are stored clear,
        // gets them encrypted for its own number.
        const int64_t at = fromStream ? object->WriteTo(dev, handler, handler, 0, handler != nullptr)
                                      : object->WriteTo(dev, nullptr, nullptr, 0, false);
        if (at < 0) {
            LastError = QStringLiteral("object %1 cannot be copied").arg(n);
            return false;
        }
        xref.AddEntry(object->Number, object->Generation, xtInUse, at);
    }
    if (holder && rootNumber >= size && !rootText.isEmpty() && !writeClear(rootNumber, 0, rootText))
        return false;
    // Taken before the table is written, because "startxref" has to give the place where it
    // begins.
    const int64_t xrefAt = dev->pos();
    // A file whose table needed repair may have no trailer where its
    // "startxref" leads (a linearized file's first section, or nothing):
    // the reader's record gives the entries then.
    QByteArray trailer = SourceTrailerText(source);
    // The rebuilt trailer carries the root, the information dictionary, the ID and the encryption
    // entry. Without the last two a reader could not work out the keys of an encrypted file.
    if (!XrefLeadsToEveryObject(source)) {
        const TTrailer& tr = source.Trailer;
        trailer = "<</Root " + refText(tr.Root.Number, tr.Root.Generation);
        if (tr.Info.Number > 0)
            trailer += "/Info " + refText(tr.Info.Number, tr.Info.Generation);
        if (!tr.ID.isEmpty())
            trailer += "/ID" + tr.ID;
        if (tr.HasEncrypt())
            trailer += "/Encrypt " + tr.EncryptValueText();
        trailer += ">>";
    }
    if (!xref.WriteRewriteXref(dev, source, trailer))
        return false;
    const QByteArray tail = "startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n";
    if (dev->write(tail) != tail.size()) {
        LastError = target + QStringLiteral(": ") + out.ErrorString();
        return false;
    }
    if (!out.Commit()) {
        LastError = target + QStringLiteral(": ") + out.ErrorString();
        return false;
    }
    return true;
}

// Removes entries through an appended update: the name tree is written without them and their
// objects are marked free. The bytes of the earlier revision stay in the file.
bool TPDFAttachments::appendRemoval(const std::vector<TPDFAttachment*>& entries, const QString& sourceName,
                                    const QString& targetName, bool keepBackup)
{
    const std::set<int32_t> skip = removalNumbers(entries);
    if (!BeginUpdate())
        return false;
    TPDFObject& catalog = *Document()->Catalog;
    const std::vector<TNameTreePair> pairs = embeddedFilesPairs(catalog, Security());
    TPDFCatalogNames trees;
    TPDFCatalogNamelist* list = trees.List(cnEmbeddedFiles, true);
    list->CanonicalKeys = true;
    list->WriteEmpty = true;
    // Pairs are chosen by the filespec they lead to and not by their key, so a file listed under
    // two keys loses both.
    for (const TNameTreePair& p : pairs)
        if (valueNamesSkipped(p.Value, skip))
            list->DropKeys.insert(p.Key);
    int32_t last = LastObjectNumber();
    bool changed = false;
    trees.WriteTrees(catalog, last, true, changed, Security(), &Xref(), UpdateStream());
    SetLastObjectNumber(last);
    if (trees.Failed() || (changed && !WriteObject(catalog))) {
        LastError = QStringLiteral("the update cannot be written");
        CancelUpdate();
        return false;
    }
    // The removed objects are freed, each for an object of its next
    // generation. One inside an object stream stays as it is: the stream,
    // part of the kept revision, still holds it, and an entry that frees
    // what a stream holds misleads readers.
    const TPDFStruct& source = Document()->Doc();
    for (int32_t n : skip) {
        const TXrefObj e = size_t(n) < source.Xref.size() ? source.Xref[size_t(n)] : TXrefObj{};
        // Passed over are numbers without an object, objects inside an object stream, and numbers
        // this update has already written.
        if (e.First <= 0 || e.Second >= 0 || Xref().FindOffset(n) >= 0)
            continue;
        const std::vector<int32_t>& generations = source.XrefBook->Generation;
        const int32_t generation = size_t(n) < generations.size() ? generations[size_t(n)] : 0;
        Xref().AddEntry(n, std::min(generation + 1, 65535), xtFree, 0);
    }
    return FinishUpdate(sourceName, targetName, keepBackup, false, 0);
}

// Works on the document that is already open and removes the entries in one of two ways: a full
// rewrite, or an appended update when the document is signed and the rewrite is not confirmed.
bool TPDFAttachments::DeleteAttachments(const std::vector<TPDFAttachment*>& entries, bool keepBackup,
                                        const QString& targetName)
{
    LastError.clear();
    // Nothing to remove counts as done, even when no document is open.
    if (entries.empty())
        return true;
    TPDFDocument* doc = Document();
    if (!doc || !doc->Catalog) {
        LastError = QStringLiteral("no document is open");
        return false;
    }
    // Copied now, since the name is still needed after the document's own data may be gone.
    const QString sourceName = doc->FileName;
    // With no ConfirmSignedRewrite set, the answer counts as no and the signatures' bytes are
    // kept.
    if (HasSignatures(*doc) && !(ConfirmSignedRewrite && ConfirmSignedRewrite())) {
        // The signed revision stays byte for byte; the removal follows it.
        const bool done = appendRemoval(entries, sourceName, targetName, keepBackup);
        CloseDocument();
        return done;
    }
    const QString target = targetName.isEmpty() ? sourceName : targetName;
    // A backup is made only when the source itself is replaced. Writing to another file leaves the
    // source as it is.
    const bool replacing = IsSameFile(sourceName, target);
    QString backup;
    if (replacing && keepBackup) {
        // The backup is a second name of the old file, made before the new
        // one takes the source's name, so the source name is never empty.
        backup = GetUniquePDFFileName(sourceName, QStringLiteral(".bak"));
        if (backup.isEmpty() ||
            ::link(QFile::encodeName(ResolveOutputName(sourceName)).constData(), QFile::encodeName(backup).constData()) != 0) {
            // Hard links do not work on every file system, so a plain copy is the second try.
            if (backup.isEmpty() || !QFile::copy(sourceName, backup)) {
                LastError = QStringLiteral("the backup copy cannot be made: ") + SystemErrorText(errno);
                return false;
            }
        }
    }
    bool done = false;
    try {
        done = rewriteWithout(entries, target);
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
    }
    // The rewrite did not go through, so the backup made for it is not needed.
    if (!done) {
        if (!backup.isEmpty())
            QFile::remove(backup);
        if (LastError.isEmpty())
            LastError = QStringLiteral("the file cannot be rewritten");
    }
    CloseDocument();
    return done;
}

// ---- Extracting ------------------------------------------------------------------------

QString TPDFAttachments::passwordProblem(const TPDFObject& data)
{
    // Gives an empty text when nothing about encryption stands in the way of the data, otherwise
    // the reason in words for the user.
    TPasswordPDFSecurity* handler = Security();
    TPDFDocument* doc = Document();
    if (!handler)
        return doc && doc->Doc().Encrypted ? QStringLiteral("the document's encryption is not supported") : QString();
    QByteArray cryptName;
    // A stream can name its own crypt filter, which then decides in place of the document's filter
    // for embedded files.
    const bool crypt = CryptFilterName(data.StreamDict, cryptName);
    const security::TPDFEncryptDecrypt* holder = nullptr;
    if (!handler->DataHolder(dkEmbeddedFile, crypt ? &cryptName : nullptr, data.Number, data.Generation, holder))
        return QStringLiteral("the document's encryption is not supported");
    if (!holder || holder->Authenticated)
        return {};
    // Checked before the password messages, since no password helps with encryption that cannot be
    // used.
    if (holder->IsUnusable())
        return holder->FailureReason.isEmpty() ? QStringLiteral("the attachment's encryption is not supported")
                                               : QString::fromUtf8(holder->FailureReason);
    // The password given (or the one that opened the document) was tried
    // on the embedded files when they were read.
    const bool given = (Password && !Password->isEmpty()) || !OpenedWithPassword.isEmpty();
    return given ? QStringLiteral("the password does not open the attachments")
                 : QStringLiteral("a password is needed to open the attachments");
}

// Decodes an entry's data into the sink and gives an empty text on success. The password flag
// tells an encryption problem from damaged data. The sink may have received part of the data
// before a failure, so the caller has to drop what it wrote.
QString TPDFAttachments::decodeProblem(const TPDFAttachment& entry, TStreamStage& sink, bool& password)
{
    password = false;
    TPDFDocument* doc = Document();
    auto object = doc ? TPDFObject::CreateFromNumGen(doc->State, entry.EmbeddedFileNumber, entry.EmbeddedFileGeneration)
                      : nullptr;
    if (!object || object->StreamOffset <= 0)
        return QStringLiteral("no data");
    if (QString problem = passwordProblem(*object); !problem.isEmpty()) {
        password = true;
        return problem;
    }
    // Reached through /EF, the data is an embedded file's whatever its
    // dictionary says: the document's embedded-file filter applies unless
    // the stream names a crypt filter of its own.
    TFilterStatus status = TFilterStatus::Ok;
    try {
        if (object->DecodeStreamInto(sink, dkEmbeddedFile, &status))
            return {};
    } catch (const std::exception&) {
        // An exception while decoding is reported like damaged data.
        status = TFilterStatus::Damaged;
    }
    switch (status) {
    case TFilterStatus::TooLarge: return QStringLiteral("the data decodes to more than this program takes");
    case TFilterStatus::Unsupported: return QStringLiteral("the data uses a filter that is not supported");
    default: return QStringLiteral("the data cannot be decoded");
    }
}

// Measures the decoded length by running the whole decode, so it costs as much as extracting. The
// result is -1 with LastError set when the data cannot be decoded; the size the document states is
// not used.
int64_t TPDFAttachments::GetDataLength(const TPDFAttachment& entry)
{
    TPDFDocument* doc = Document();
    if (!doc || entry.EmbeddedFileNumber <= 0) {
        LastError = QStringLiteral("no data");
        return -1;
    }
    // Counted as it decodes: nothing of the data is kept.
    TSinkStage counter(nullptr, doc->Doc().Limits.MaxStreamedLength);
    bool password = false;
    const QString problem = decodeProblem(entry, counter, password);
    if (!problem.isEmpty()) {
        LastError = problem;
        return -1;
    }
    return counter.Count();
}

TExtractResult TPDFAttachments::ExtractFile(const TPDFAttachment& entry, const QString& targetFileName,
                                            QString& writtenFileName)
{
    // Set again only at the very end, so a name in it means that the file was completely written.
    writtenFileName.clear();
    TPDFDocument* doc = Document();
    if (!doc || entry.EmbeddedFileNumber <= 0) {
        LastError = QStringLiteral("no data");
        return TExtractResult::NoData;
    }
    auto object = TPDFObject::CreateFromNumGen(doc->State, entry.EmbeddedFileNumber, entry.EmbeddedFileGeneration);
    if (!object || object->StreamOffset <= 0) {
        LastError = QStringLiteral("no data");
        return TExtractResult::NoData;
    }
    // Known before anything is asked or written.
    if (const QString problem = passwordProblem(*object); !problem.isEmpty()) {
        LastError = targetFileName + QStringLiteral(": ") + problem;
        return TExtractResult::Password;
    }
    // With no OnOverwrite set, an existing name is kept and the result is Exists.
    if (nameExists(targetFileName) && !(OnOverwrite && OnOverwrite(targetFileName))) {
        LastError = targetFileName + QStringLiteral(": exists");
        return TExtractResult::Exists;
    }
    TSafeOutputOptions options;
    options.replaceLink = true;
    TSafeOutputFile out(targetFileName, options);
    if (!out.Open()) {
        LastError = targetFileName + QStringLiteral(": ") + out.ErrorString();
        return TExtractResult::Failed;
    }
    // The sink stops data that decodes to more than the document's limit, so a small stream cannot
    // fill the disk.
    TSinkStage sink(out.Device(), doc->Doc().Limits.MaxStreamedLength);
    bool password = false;
    const QString problem = decodeProblem(entry, sink, password);
    if (!problem.isEmpty()) {
        // An error of the output, such as a full disk, says more than the decoding problem that
        // follows from it. It is read before Discard gives the file up.
        const QString reason = sink.DeviceFailed() ? out.Device()->errorString() : problem;
        out.Discard();
        LastError = targetFileName + QStringLiteral(": ") + reason;
        return password ? TExtractResult::Password : TExtractResult::Failed;
    }
    if (!out.Commit()) {
        LastError = targetFileName + QStringLiteral(": ") + out.ErrorString();
        return TExtractResult::Failed;
    }
    writtenFileName = targetFileName;
    return TExtractResult::Written;
}

// Extracts a file, or a folder with all that is under it. OnExtracted is told about each file, and
// about a folder only when it cannot be made.
bool TPDFAttachments::ExtractItem(const TPDFAttachment& entry, const QString& folder)
{
    if (entry.IsFolder()) {
        const TAttachmentsTreeNode* node = entry.Folder;
        if (!node)
            return false;
        QString path = folder;
        // The root has no parent and makes no folder of its own: its contents go straight into the
        // given one.
        if (node->Parent) {
            path = folder + QLatin1Char('/') + ExtractedLeafName(node->GetName());
            // A link planted at the folder's name is never followed.
            if (isSymlink(path)) {
                LastError = path + QStringLiteral(": is a symbolic link");
                if (OnExtracted)
                    OnExtracted(entry, path, TExtractResult::Failed);
                return false;
            }
            // An existing folder is used as it is. One level is enough for mkdir, since the call
            // above has made the parent.
            if (!QFileInfo(path).isDir() && ::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
                LastError = path + QStringLiteral(": ") + SystemErrorText(errno);
                if (OnExtracted)
                    OnExtracted(entry, path, TExtractResult::Failed);
                return false;
            }
        }
        bool all = true;
        // The call stands before "&& all" so that it runs even after an earlier item has failed;
        // the other way round, one failure would skip the rest.
        for (const TPDFAttachment* e : node->Files)
            all = ExtractItem(*e, path) && all;
        return all;
    }
    const QString target = folder + QLatin1Char('/') + ExtractedLeafName(entry.Name);
    QString written;
    const TExtractResult result = ExtractFile(entry, target, written);
    if (OnExtracted)
        OnExtracted(entry, target, result);
    // A file left alone because it exists also makes the result false.
    return result == TExtractResult::Written;
}

bool TPDFAttachments::CheckEmbeddedFilesPassword(const QString& password, bool& cancel)
{
    // Cancel tells the caller to stop asking for a password, and is set only when the encryption
    // is not supported.
    cancel = false;
    TPDFDocument* doc = Document();
    if (!doc)
        return false;
    TPasswordPDFSecurity* handler = Security();
    // A document that is not encrypted needs no password and gives true; an encrypted one without
    // a handler gives false.
    if (!doc->Doc().Encrypted || !handler)
        return !doc->Doc().Encrypted;
    if (handler->Unsupported) {
        cancel = true;
        return false;
    }
    // Both are asked for together: strings for the names and descriptions, embedded files for the
    // data.
    const int32_t scope = asStrings | asEmbeddedFiles;
    if (handler->IsAuthenticated(scope))
        return true;
    // An empty password is not tried here and counts as a failure.
    return !password.isEmpty() && handler->Authenticate(scope, password);
}

} // namespace tessivo::pdf::engine
