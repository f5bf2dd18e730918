/*
 * Gathers a PDF's version, page count, protection level, information entries and XMP fields while
 * reading as little of the file as it can. ReadInfo first follows a quick path through the
 * cross-reference data, lets readMissingObjects load the whole table if something was not reached,
 * settles encryption, and then reads the Info dictionary before the packet, because the packet's
 * part depends on what Info gave. ReadState carries the findings between these steps, while
 * Reader, MetadataObjNum and MetadataOffset belong to the object and are reset at the start of
 * each reading. The stream comes from OpenFile, which must succeed first.
 */
#include "pdf/content/docinfo/PDFInfo.h"

#include "core/base/SplitLists.h"
#include "core/files/FileUtils.h"
#include "pdf/content/metadata/XMP2.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "pdf/reader/text/PdfDates.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace tessivo {

using namespace tessivo::pdf;

namespace {

// How far a value given by reference is followed through further references.
constexpr int kMaxReferenceDepth = 16;

// A static inside a function is built on first use, so the observer can be set during start-up
// whatever the order of other static objects.
std::mutex& observerMutex()
{
    static std::mutex m;
    return m;
}

TInfoOpenObserver& observerSlot()
{
    static TInfoOpenObserver observer;
    return observer;
}

void notifyOpen(const QString& fileName)
{
    TInfoOpenObserver observer;
    {
        // The observer is copied under the lock and called outside it, so it may call
        // SetInfoOpenObserver itself without a deadlock.
        std::lock_guard<std::mutex> lock(observerMutex());
        observer = observerSlot();
    }
    if (observer)
        observer(fileName);
}

// Null means no handler at all or one of another kind; callers test Reader.Security separately to
// tell these apart.
security::TPasswordPDFSecurity* standardHandler(const TPDFStruct& document)
{
    return dynamic_cast<security::TPasswordPDFSecurity*>(document.Security.get());
}

// /O, /U and /R as the standard handler needs them: a revision it knows and
// strings long enough to hold what that revision keeps in them.
bool standardEntriesUsable(const TEncrypt& e)
{
    if (e.R < 2 || e.R > 6)
        return false;
    // Revisions 5 and 6 keep a 32-byte hash and two 8-byte salts in each string, hence 48. For
    // revisions 3 and 4 only the first 16 bytes of /U count.
    if (e.R >= 5)
        return e.O.size() >= 48 && e.U.size() >= 48;
    return e.O.size() >= 32 && e.U.size() >= (e.R == 2 ? 32 : 16);
}

// The lines of a classic section, blank ones left out.
TGetInfoStringList sectionLines(const QByteArray& text)
{
    TGetInfoStringList list;
    for (const QByteArray& line : SplitXrefLines(text))
        list.Add(line);
    return list;
}

// The section at offset (file position) begins with the keyword "xref".
bool classicSectionAt(QIODevice* stream, int64_t offset)
{
    if (!stream || offset < 0 || offset >= stream->size() || !stream->seek(offset))
        return false;
    // The 32 bytes leave room for up to 28 white-space characters before the keyword. A shorter
    // read at the file's end simply fails the comparison.
    const QByteArray head = stream->read(32);
    int32_t i = 0;
    while (i < head.size() && IsPDFWhite(uint8_t(head[i])))
        ++i;
    return head.mid(i, 4) == "xref";
}

// The body of object number at a file offset, when the object there is that one.
bool bodyAt(const TPDFStruct& document, int64_t offset, int32_t number, QByteArray& text)
{
    text.clear();
    int32_t headNumber = -1, headGeneration = 0;
    // A wrong cross-reference offset may lead to some other object. Comparing the number in the
    // object's head keeps that body from being taken for the one wanted; the generation is not
    // compared.
    if (!ReadObjectHeadAt(document.Stream, offset, headNumber, headGeneration) || headNumber != number)
        return false;
    return ReadObjectBodyAt(document.Stream, text, QByteArrayLiteral("endobj"), offset) >= 0;
}

// Keywords of pdf:Keywords or dc:subject: the parts between ";" and ",",
// trimmed, each once, joined with ";".
QString normalizedKeywords(const QString& text)
{
    // "a, b" and "a;b" both become "a;b", so readPacket can see that two differently written lists
    // hold the same keywords.
    IWideSplitListPtr parts;
    TWideSplitList::SplitByChars(text, {QLatin1Char(';'), QLatin1Char(',')}, parts, false);
    return parts->Join(QStringLiteral(";"));
}

} // namespace

// ---- TGetInfoStringList -----------------------------------------------------------

int TGetInfoStringList::Add(const QByteArray& text)
{
    // Returns the index of the new line, or -1 when an empty text was left out.
    if (text.isEmpty())
        return -1;
    items_.push_back(text);
    return int(items_.size()) - 1;
}

// ---- TPDFInfo ------------------------------------------------------------------------

void SetInfoOpenObserver(TInfoOpenObserver observer)
{
    // An empty observer turns the notices off. One that notifyOpen has already copied may still be
    // called after this returns.
    std::lock_guard<std::mutex> lock(observerMutex());
    observerSlot() = std::move(observer);
}

TPDFInfo::TPDFInfo()
{
    // Encrypted files are read through the standard handler, whichever
    // program or library this runs in.
    static std::once_flag once;
    // Constructors on several threads install the handler once, and a factory that is already set
    // is kept.
    std::call_once(once, [] {
        if (!PDFSecurityFactory())
            security::InstallStandardSecurityHandler();
    });
}

TPDFInfo::~TPDFInfo()
{
    // An exception leaving a destructor would end the program.
    try {
        CloseFile();
    } catch (...) {
    }
}

bool TPDFInfo::OpenFile(const QString& fileName, bool forWriting)
{
    // A file still open is closed first, which also puts back its kept time. The observer hears of
    // every attempt, including those that fail below.
    CloseFile();
    FileName = fileName;
    notifyOpen(fileName);
    // Others may read the file while it is open, not write it. The file's
    // mode is never touched: a file the user may not write stays so and
    // cannot be opened for writing.
    const uint32_t mode = (forWriting ? fmOpenReadWrite : fmOpenRead) | fmShareDenyWrite;
    std::unique_ptr<QFile> file;
    int error = 0;
    if (!TryCreateFileStreamW(fileName, mode, file, error)) {
        // LastError must not be 0 after a failure, so an unreported cause becomes a general
        // input/output error.
        LastError = error ? error : EIO;
        CloseFile();
        return false;
    }
    forWriting_ = forWriting;
    haveWriteTime_ = false;
    // The time has to be taken now, before any write changes it; CloseFile puts it back.
    if (forWriting && KeepFileTime) {
        struct stat st {};
        if (::fstat(file->handle(), &st) == 0) {
            haveWriteTime_ = true;
            writeTimeSec_ = st.st_mtim.tv_sec;
            writeTimeNsec_ = st.st_mtim.tv_nsec;
        }
    }
    file_ = std::move(file);
    // Reader only borrows the stream, file_ owns it, so CloseFile has to reset both together.
    Reader.Stream = file_.get();
    LastError = 0;
    return true;
}

// Can be called when nothing is open; it then returns true.
bool TPDFInfo::CloseFile()
{
    bool ok = true;
    try {
        if (file_) {
            if (forWriting_ && haveWriteTime_) {
                // Buffered writes must reach the file before its time is set, or they would move
                // the time again afterwards. UTIME_OMIT leaves the access time as it is.
                file_->flush();
                // Writes through this object keep the time the file had.
                const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(writeTimeSec_), long(writeTimeNsec_)}};
                ::futimens(file_->handle(), times);
            }
            file_->close();
        }
    } catch (...) {
        ok = false;
    }
    file_.reset();
    Reader.Stream = nullptr;
    forWriting_ = false;
    haveWriteTime_ = false;
    return ok;
}

bool TPDFInfo::GetInfo(const QString& fileName, TInfoDic& info, bool localeDates)
{
    return GetInfoEx(fileName, info, MetadataFields(), -1, localeDates, true);
}

bool TPDFInfo::GetInfoEx(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int count,
                         bool localeDates, bool customDatesAsDisplay)
{
    if (!OpenFile(fileName, false))
        return false;
    // ReadInfo neither opens nor closes the file; it works on the stream that OpenFile put into
    // Reader.
    const bool result = ReadInfo(fileName, info, fields, InfoFieldCount(count), localeDates, customDatesAsDisplay);
    CloseFile();
    return result;
}

// What one reading gathers on its way.
struct TPDFInfo::ReadState {
    QString fileName;
    TInfoDic& info;
    // Copies of the fields read (the packet model keeps its lookups in a
    // field, and the process's list may be read by other threads at once).
    std::vector<std::unique_ptr<TPDFMetadataField>> fields;
    int n = 0; // entries 1..n are read
    bool localeDates = false;
    bool customDatesAsDisplay = false;
    // While this is 0 the packet may supply the standard entries too; see readPacket.
    int fromInfo = 0;   // values found in the Info dictionary
    int fromPacket = 0; // values found in the XMP packet

    QByteArray infoText;
    // Strings of an Info dictionary in an object stream are not decrypted one by one, so readValue
    // needs to know this.
    bool infoInObjectStream = false;
    QByteArray rootText;
    QByteArray pagesText;
    bool classic = false;

    // Classic sections read so far, newest first, and what was found in them.
    std::vector<TGetInfoStringList> sections;
    // File positions, where 0 means not found yet.
    int64_t infoAt = 0, rootAt = 0, encryptAt = 0, pagesAt = 0, metadataAt = 0;

    ReadState(TInfoDic& i) : info(i) {}
    // Entries count from 1. The result is null past the end of the list, which may hold fewer
    // fields than n asks for.
    TPDFMetadataField* field(int entry) const
    {
        return entry >= 1 && entry <= int(fields.size()) ? fields[size_t(entry - 1)].get() : nullptr;
    }
};

bool TPDFInfo::usableForPasswords() const
{
    if (!Reader.Security || Reader.Security->MethodUnsupported())
        return false;
    // The lengths of /O and /U are checked for the standard handler only; another handler judges
    // its own entries.
    return !standardHandler(Reader) || standardEntriesUsable(Reader.Encrypt);
}

// An empty password is never tried. It only asks whether the document is open already or needs no
// password, and ReadInfo uses it that way. unsupported is set to true when no password could help
// and is otherwise left alone.
bool TPDFInfo::authenticate(const QString& password, bool& unsupported)
{
    if (!Reader.Encrypted && !Reader.Security)
        return true;
    if (!usableForPasswords()) {
        unsupported = true;
        return false;
    }
    if (auto* sec = standardHandler(Reader)) {
        if (sec->IsAuthenticated(asStrings | asStreams))
            return true;
        return !password.isEmpty() && sec->Authenticate(asStrings | asStreams, password);
    }
    if (!Reader.Security->NeedsPassword(asStrings | asStreams))
        return true;
    return !password.isEmpty() && Reader.Security->Authenticate(password.toUtf8());
}

void TPDFInfo::askPassword(TPDFStruct& document)
{
    if (!document.Security)
        return;
    // Set before the handler is judged, so that ReadInfo does not come here a second time for the
    // same file. The passwords are tried on Reader, so document is expected to be Reader.
    passwordAsked_ = true;
    // A handler that cannot be used is reported by its level; no password
    // would open it, so nobody is asked for one.
    if (!usableForPasswords())
        return;
    ResolveDocumentPassword(
        nullptr, FileName, !promptForPassword,
        [this](const QString& password, bool& unsupported) {
            const bool opened = authenticate(password, unsupported);
            // Stored on success only; a rejected password leaves the earlier value.
            if (opened)
                OpenedWithPassword = password;
            return opened;
        },
        false,
        Password);
}

bool TPDFInfo::loadWholeXref()
{
    if (wholeXref_)
        return !Reader.Xref.empty();
    // Set before the attempt, so one reading loads the table at most once, even if that fails.
    // Later calls only report whether the table has entries.
    wholeXref_ = true;
    const TTrailer before = Reader.Trailer;
    Reader.Trailer = TTrailer{};
    Reader.Xref.clear();
    // A chain that cannot be read whole gives the table rebuilt from the
    // objects in the file, as every other reader of the program reads it.
    if (!ReadXrefOrRebuild(Reader, startFound_) || Reader.Xref.empty()) {
        // The references in the old trailer are still of use to the steps that follow.
        Reader.Trailer = before;
        return false;
    }
    // The newest section's /Prev, as the in-place writers expect it.
    Reader.Trailer.Prev = before.Prev;
    return true;
}

int32_t TPDFInfo::pageCountOf(QByteArray pagesText)
{
    int32_t pos = 0;
    // A count given by reference needs the table the classic search skips.
    if (FindTopLevelKey(pagesText, "/Count", pos) == vtReference)
        loadWholeXref();
    pos = 0;
    if (FindTopLevelKeyResolved(Reader, pagesText, "/Count", pos) != vtInteger)
        return 0;
    // A count above INT32_MAX, such as 3000000000, gives 0 as well, just like a missing one.
    const int64_t count = ReadPDFInteger(pagesText, pos);
    // A negative count gives 0.
    return count > 0 && count <= INT32_MAX ? int32_t(count) : 0;
}

void TPDFInfo::readClassic(ReadState& s, const QByteArray& newestSection)
{
    TTrailer& trailer = Reader.Trailer;
    // A trailer that does not parse leaves the catalog to the whole table.
    if (!ParseTrailer(newestSection, trailer))
        return;
    // Parsing older trailers below overwrites Prev. The newest value is kept here and put back
    // after the search.
    const int64_t newestPrev = trailer.Prev;
    Reader.Xref.clear();
    s.sections.push_back(sectionLines(newestSection));

    // Offsets in the file count from its header. With 100 bytes before the header, /Prev 5000 lies
    // at position 5100, and an entry with offset 0 comes out as 100, which the test against H
    // below rejects.
    const int64_t H = Reader.HeaderOffset;
    // Looks from the newest section to the oldest and keeps the first hit, so an updated object
    // wins over its older copies. All sections are searched each time, because some numbers become
    // known only after newer sections have been passed.
    auto search = [&](int32_t number, int64_t& offset) {
        if (offset != 0 || number <= 0)
            return;
        for (const TGetInfoStringList& lines : s.sections) {
            int64_t at = 0;
            // An entry whose offset is 0 is free.
            if (FindXrefEntryOffset(lines.Lines(), number, H, at) && at > H) {
                offset = at;
                return;
            }
        }
    };
    bool rootRead = false;
    std::set<int64_t> visited{Reader.StartXref};
    int64_t prev = trailer.Prev;
    while (true) {
        search(trailer.Info.Number, s.infoAt);
        search(trailer.Encrypt.Number, s.encryptAt);
        search(trailer.Root.Number, s.rootAt);
        // The catalog gives the numbers of the page tree and the metadata, so it has to be read
        // before those two are searched for. It is tried once, even if its body turns out
        // unusable.
        if (s.rootAt && !rootRead) {
            rootRead = true;
            QByteArray text;
            if (bodyAt(Reader, s.rootAt, trailer.Root.Number, text) && GetValueType(text) == vtDictionary) {
                s.rootText = text;
                TakeCatalogReferences(Reader, text);
            }
        }
        search(Reader.Pages.Number, s.pagesAt);
        search(Reader.Metadata.Number, s.metadataAt);
        // The search ends as soon as every known object is located, which often spares the older
        // sections. An object that the file does not name is not missing, except for the catalog,
        // which is always needed.
        const bool missing = (trailer.Info.Number && !s.infoAt) || (trailer.Encrypt.Number && !s.encryptAt) ||
                             !s.rootAt || (Reader.Pages.Number && !s.pagesAt) ||
                             (Reader.Metadata.Number && !s.metadataAt);
        if (!missing || prev <= 0)
            break;
        // Each older section once: a /Prev that leads back ends the search.
        if (!visited.insert(prev).second || int64_t(visited.size()) > Reader.Limits.MaxXrefSections)
            break;
        if (!classicSectionAt(Reader.Stream, prev + H))
            break; // an older cross-reference stream: the whole chain is read below
        QByteArray text;
        // A section that cannot be read ends the search with what was found so far;
        // readMissingObjects looks for the rest.
        if (!ReadXrefTableText(Reader.Stream, prev + H, text) || !ParseTrailer(text, trailer))
            break;
        prev = trailer.Prev;
        s.sections.push_back(sectionLines(text));
    }
    trailer.Prev = newestPrev;

    // A text that is not a dictionary is cleared, which makes readMissingObjects try the page tree
    // again.
    if (s.pagesAt && bodyAt(Reader, s.pagesAt, Reader.Pages.Number, s.pagesText) &&
        GetValueType(s.pagesText) == vtDictionary)
        s.info.PageCount = pageCountOf(s.pagesText);
    else
        s.pagesText.clear();
    if (s.infoAt && !bodyAt(Reader, s.infoAt, trailer.Info.Number, s.infoText))
        s.infoText.clear();
    if (s.metadataAt) {
        MetadataObjNum = Reader.Metadata.Number;
        MetadataOffset = s.metadataAt;
    }
    if (trailer.HasEncrypt()) {
        const int32_t number = trailer.Encrypt.Number;
        // The table was emptied above, so the encryption dictionary gets the one entry needed to
        // find it. The limit keeps a huge object number from sizing the table. The -1 says that
        // the object is not inside an object stream. A dictionary written directly in the trailer
        // has no number and needs no entry.
        if (s.encryptAt && number > 0 && number < Reader.Limits.MaxXrefSize) {
            if (Reader.Xref.size() <= size_t(number))
                Reader.Xref.resize(size_t(number) + 1);
            Reader.Xref[size_t(number)] = MakeXrefObj(s.encryptAt, -1);
        }
        InitPDFSecurity(Reader);
    }
}

// What the classic sections or the cross-reference streams did not lead to
// is looked for in the whole cross-reference data: objects of a hybrid
// file's stream, objects behind an older stream section, a dangling /Info.
void TPDFInfo::readMissingObjects(ReadState& s)
{
    // This refers to Reader's own trailer, so after loadWholeXref it shows the values that were
    // read anew.
    const TTrailer& trailer = Reader.Trailer;
    const bool missing = (trailer.HasEncrypt() && !Reader.Security) || s.rootText.isEmpty() ||
                         (trailer.Info.Number && s.infoText.isEmpty()) ||
                         (Reader.Pages.Number && s.pagesText.isEmpty()) ||
                         (Reader.Metadata.Number && MetadataOffset == 0);
    // Loading the whole table is the costly step, so it is done only when something is missing.
    if (!missing || !loadWholeXref())
        return;
    // Encryption comes first because the objects read below may lie in encrypted object streams.
    if (trailer.HasEncrypt() && !Reader.Security) {
        InitPDFSecurity(Reader);
        if (Reader.Security && Reader.Security->NeedsPassword(asStrings | asStreams))
            askPassword(Reader);
    }
    // The catalog comes before the page tree and the metadata, since it supplies their numbers.
    if (s.rootText.isEmpty() && trailer.Root.Number) {
        QByteArray text;
        if (GetObjectText(Reader, trailer.Root.Number, text) && GetValueType(text) == vtDictionary) {
            s.rootText = text;
            TakeCatalogReferences(Reader, text);
        }
    }
    if (s.pagesText.isEmpty() && Reader.Pages.Number) {
        // The page tree's root is found as the page-tree walk finds it, also
        // where the table does not list it.
        QByteArray text;
        const auto read = [&] {
            return GetObjectText(Reader, Reader.Pages.Number, text) && GetValueType(text) == vtDictionary;
        };
        if (read() || (RecoverUnlistedObject(Reader, Reader.Pages.Number) && read())) {
            s.pagesText = text;
            s.info.PageCount = pageCountOf(text);
        }
    }
    if (s.infoText.isEmpty() && trailer.Info.Number) {
        const int32_t number = trailer.Info.Number;
        // A table entry whose Second is 0 or more belongs to an object kept in an object stream.
        if (GetObjectText(Reader, number, s.infoText))
            s.infoInObjectStream = Reader.Xref[size_t(number)].Second >= 0;
        else
            s.infoText.clear();
    }
    if (Reader.Metadata.Number && MetadataOffset == 0) {
        const int32_t number = Reader.Metadata.Number;
        // readPacket reads from a file position, so only an object that stands directly in the
        // file will do.
        if (number > 0 && size_t(number) < Reader.Xref.size() && Reader.Xref[size_t(number)].Second < 0 &&
            Reader.Xref[size_t(number)].First > 0) {
            MetadataObjNum = number;
            MetadataOffset = Reader.Xref[size_t(number)].First;
        }
    }
}

// Gives the text of a string, following references, and an empty text for every other type. pos is
// moved past the value in each case, as the dictionary walk in readInfoDictionary continues from
// there. holder is the object whose number and generation go into decrypting the string.
QByteArray TPDFInfo::readValue(ReadState& s, const QByteArray& text, int32_t& pos, uint8_t type,
                               const TPDFObjectRef& holder, bool holderInObjectStream, int depth)
{
    if (type == vtLiteralString || type == vtHexString) {
        QByteArray value;
        ReadStringValue(type, text, pos, value);
        // Strings inside an object stream are not encrypted on their own.
        if (!Reader.Security || holderInObjectStream)
            return value;
        // The file's strings are not encrypted, so the bytes are already plain.
        if (auto* sec = standardHandler(Reader); sec && !sec->HasStringHandler())
            return value;
        bool ok = false;
        const QByteArray plain = Reader.Security->DecryptString(value, dkString, holder.Number, holder.Generation,
                                                                false, &ok);
        // A string that cannot be decrypted gives nothing rather than scrambled bytes.
        return ok ? plain : QByteArray();
    }
    if (type != vtReference) {
        SkipValue(type, text, pos);
        return {};
    }
    TPDFObjectRef ref;
    ReadReference(text, pos, ref);
    // Sixteen references are followed at most, so an object that refers to itself ends with an
    // empty value. The reference was consumed before this test, so pos is right even then.
    if (depth >= kMaxReferenceDepth || ref.Number <= 0)
        return {};
    // After the classic path the table may hold nothing but the encryption dictionary, so the
    // first reference often loads the whole table. The test is made again afterwards because the
    // table has been replaced.
    const auto known = [&] {
        return size_t(ref.Number) < Reader.Xref.size() && Reader.Xref[size_t(ref.Number)].First != 0;
    };
    if (!known() && !loadWholeXref())
        return {};
    QByteArray objectText;
    if (!known() || !GetObjectText(Reader, ref.Number, objectText))
        return {};
    const bool inObjectStream = Reader.Xref[size_t(ref.Number)].Second >= 0;
    int32_t p = 1;
    const uint8_t t = GetNextValueType(objectText, p);
    // The object referred to is now the holder: its number, and whether it lies in an object
    // stream, decide how the string is decrypted.
    return readValue(s, objectText, p, t, ref, inObjectStream, depth + 1);
}

// Takes entry 7 for the creation date; any other entry is stored as the modification date, so
// callers pass only 7 or 8. The Present flag is left to them.
void TPDFInfo::setDate(ReadState& s, int entry, FILETIME ft)
{
    (entry == 7 ? s.info.CreationDate : s.info.ModDate) = ft;
    // A date that does not parse shows nothing, never the first possible date.
    s.info.Data[size_t(entry - 1)] =
        PdfTextBytes(WideToPDFTextString(FileTimeToDisplayString(ft, s.localeDates, true), true));
}

void TPDFInfo::readInfoDictionary(ReadState& s)
{
    const QByteArray& text = s.infoText;
    int32_t pos = 1;
    if (GetNextValueType(text, pos) != vtDictionary)
        return;
    // Strings directly in the dictionary are decrypted with the number of the Info object.
    const TPDFObjectRef holder = Reader.Trailer.Info;
    const int count = int(s.fields.size());
    QByteArray key;
    uint8_t type = vtNone;
    TDictionaryEntries entries(text, pos);
    // Stops once n values have been taken, even if more keys follow.
    while (s.fromInfo < s.n && entries.Next(key, type)) {
        int entry = 0;
        // The first matching entry wins, so a standard key is not given to a later custom field
        // that names it too.
        for (int k = 1; k <= count && entry == 0; ++k) {
            const TPDFMetadataField* f = s.field(k);
            // The program's own mark (entry 9) is never read by name.
            if ((k <= 8 && key == StandardInfoKeys[size_t(k - 1)]) ||
                (f->IsPdfxNamespace && f->NamesInfoKey(key)))
                entry = k;
        }
        if (entry == 0) {
            // The value has to be passed over, or the next key would be looked for inside it.
            SkipValue(type, text, pos);
            continue;
        }
        const QByteArray value = readValue(s, text, pos, type, holder, s.infoInObjectStream, 0);
        const TPDFMetadataField* f = s.field(entry);
        if (entry == 7 || entry == 8) {
            setDate(s, entry, PDFDateToFileTime(value));
        } else if (entry >= 10 && f->ValueType == mvtDate && s.customDatesAsDisplay) {
            s.info.Data[size_t(entry - 1)] = PdfTextBytes(
                WideToPDFTextString(FileTimeToDisplayString(PDFDateToFileTime(value), s.localeDates, true), true));
        } else {
            s.info.Data[size_t(entry - 1)] = PdfTextBytes(SimplifyPDFTextString(value));
        }
        // Marks that the key was there, even when its value came out empty.
        s.info.Present[size_t(entry - 1)] = 1;
        ++s.fromInfo;
    }
}

void TPDFInfo::readPacket(ReadState& s)
{
    // ReadInfo also sets the offset to 0 when the packet's stream cannot be decrypted.
    if (MetadataOffset == 0 || MetadataObjNum <= 0)
        return;
    QByteArray packet;
    bool ok = GetStreamDataAt(Reader, MetadataObjNum, MakeXrefObj(MetadataOffset, -1), packet, true);
    // A /Length given by reference is found once the whole table is known.
    if (!ok && !wholeXref_ && loadWholeXref())
        ok = GetStreamDataAt(Reader, MetadataObjNum, MakeXrefObj(MetadataOffset, -1), packet, true);
    if (!ok || packet.isEmpty())
        return;
    TXMP2 xmp;
    if (!xmp.LoadFromString(packet))
        return;

    // The list may have fewer fields than n, and the lambdas below use field() without a null
    // test.
    const int count = std::min(s.n, int(s.fields.size()));
    const auto text = [&](int entry, QString& value) { return xmp.GetFieldValue(*s.field(entry), value); };
    // Overwrites whatever Info gave. Keywords and author can pass through here twice, so
    // fromPacket may exceed the number of entries; ReadInfo only tests whether it is above 0.
    const auto put = [&](int entry, const QString& value) {
        s.info.Data[size_t(entry - 1)] = PdfTextBytes(WideToPDFTextString(value, true));
        s.info.Present[size_t(entry - 1)] = 1;
        ++s.fromPacket;
    };
    const auto readCustomFields = [&] {
        for (int entry = 10; entry <= count; ++entry) {
            QString value;
            if (!text(entry, value) || value.isEmpty())
                continue;
            if (s.field(entry)->ValueType != mvtDate) {
                put(entry, value);
                continue;
            }
            // The packet writes dates in ISO form. They are stored either as display text or as
            // PDF dates, as the caller chose.
            const FILETIME ft = ISO8601ToFileTime(value);
            s.info.Data[size_t(entry - 1)] =
                s.customDatesAsDisplay
                    ? PdfTextBytes(WideToPDFTextString(FileTimeToDisplayString(ft, s.localeDates, true), true))
                    : PdfTextBytes(FileTimeToPDFDate(ft, true));
            s.info.Present[size_t(entry - 1)] = 1;
            ++s.fromPacket;
        }
    };

    // When Info gave nothing, the packet supplies all entries it has, except entry 9. When Info
    // gave something, the packet adds custom fields, keywords and author only if it carries a
    // metadata date; otherwise Info stands alone.
    if (s.fromInfo == 0) {
        for (int entry = 1; entry <= std::min(count, 6); ++entry) {
            QString value;
            if (text(entry, value) && !value.isEmpty())
                put(entry, value);
        }
        for (int entry = 7; entry <= std::min(count, 8); ++entry) {
            QString value;
            if (!text(entry, value) || value.isEmpty())
                continue;
            setDate(s, entry, ISO8601ToFileTime(value));
            s.info.Present[size_t(entry - 1)] = 1;
            ++s.fromPacket;
        }
        readCustomFields();
    } else if (!xmp.GetMetadataDate().isEmpty()) {
        readCustomFields();
    } else {
        return;
    }

    // Keywords: pdf:Keywords and dc:subject together. The texts are plain
    // already: no escape sequences are undone in them.
    if (count >= 4) {
        QString keywords, subject;
        text(4, keywords);
        subject = xmp.GetSubject();
        // The normalized lists decide, the original texts are kept where possible. "a; b" with
        // subject "c" gives "a; b; c", while "a, b" with subject "a;b" is the same list and stays
        // "a, b".
        const QString k = normalizedKeywords(keywords);
        const QString d = normalizedKeywords(subject);
        QString result;
        if (!k.isEmpty() && !d.isEmpty() && k != d) {
            IWideSplitListPtr parts;
            TWideSplitList::Split(k + QLatin1Char(';') + d, QStringLiteral(";"), parts, false);
            result = parts->Join(QStringLiteral("; "));
        } else if (k != d && !subject.isEmpty()) {
            result = subject;
        } else {
            result = keywords;
        }
        // An empty result leaves the keywords from Info in place.
        if (!result.isEmpty())
            put(4, result);
    }
    if (count >= 3) {
        QString author;
        if (text(3, author) && !author.isEmpty())
            put(3, author);
    }
}

// Needs the stream set by OpenFile; without one the result is false and the fields hold their
// reset values. An exception ends the reading but keeps what was found.
bool TPDFInfo::ReadInfo(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int n,
                        bool localeDates, bool customDatesAsDisplay)
{
    ReadState s(info);
    s.fileName = fileName;
    s.n = std::clamp(n, 0, InfoDataCount);
    s.localeDates = localeDates;
    s.customDatesAsDisplay = customDatesAsDisplay;

    // Only the first n entries are cleared; later ones keep what the caller had in them.
    for (int k = 0; k < s.n; ++k) {
        info.Data[size_t(k)] = PdfTextBytes();
        info.Present[size_t(k)] = 0;
    }
    info.FileSize = 0;
    info.FileDate = -1;
    info.PageCount = 0;
    info.PDFVersion = 0;
    info.EncryptLevel = elNotEncrypted;
    info.CreationDate = 0;
    info.ModDate = 0;
    MetadataObjNum = 0;
    MetadataOffset = 0;
    passwordAsked_ = false;
    PasswordMissing = false;
    wholeXref_ = false;
    // Reader is replaced as a whole to drop the last reading's state, so the stream is carried
    // over by hand.
    QIODevice* const stream = Reader.Stream;
    Reader = TPDFStruct{};
    Reader.Stream = stream;
    Reader.Limits = Limits;
    FileName = fileName;

    bool handlerExisted = false;
    try {
        for (int k = 0; k < std::min(s.n, fields.Count()); ++k) {
            auto copy = TPDFMetadataField::CreateCopy(*fields.GetField(k));
            // The mapping is prepared on the copy, so the caller's list is not changed.
            copy->PrepareXMPMapping();
            s.fields.push_back(std::move(copy));
        }
        const bool headerFound = stream && (ReadPDFHeader(Reader) || HeaderlessFileReadsAsPDF(Reader));
        // The header's version stands even when the rest cannot be read.
        if (headerFound)
            info.PDFVersion = Reader.Version;
        startFound_ = headerFound && FindStartXref(Reader);
        // Runs at most once, as each path ends in a break. The loop lets the encryption checks
        // leave early and still reach readPacket.
        while (headerFound) {
            info.FileSize = stream->size();
            if (!fileName.isEmpty()) {
                const int64_t age = FileAgeW(fileName);
                // A negative age means the date is unknown. Large values wrap: 2147483648 is
                // stored as -2147483648.
                info.FileDate = age < 0 ? -1 : int32_t(uint32_t(age));
            }

            // The quick path through the sections; where it cannot be
            // followed, the whole table (rebuilt from the objects in the
            // file when the chain cannot be read) gives what is missing.
            QByteArray section, trailerText;
            int64_t infoOnlyPrev = 0;
            bool found = false;
            s.classic = false;
            if (startFound_)
                found = ReadXrefForInfo(
                    Reader, section, s.rootText, [this](TPDFStruct& d) { askPassword(d); }, infoOnlyPrev, s.classic,
                    trailerText, s.pagesText);
            // Three cases follow. A classic section is searched by readClassic. A classic section
            // that failed, or a missing start, clears the texts so that readMissingObjects fetches
            // them. Otherwise cross-reference streams were read, and their results are taken over.
            if (s.classic && found) {
                readClassic(s, section);
                if (Reader.Security && Reader.Security->NeedsPassword(asStrings | asStreams) && !passwordAsked_)
                    askPassword(Reader);
            } else if (s.classic || !startFound_) {
                s.rootText.clear();
                s.pagesText.clear();
            } else {
                if (found) {
                    // In this case section holds the text of the Info object, not a
                    // cross-reference section.
                    s.infoText = section;
                    const int32_t number = Reader.Trailer.Info.Number;
                    s.infoInObjectStream = number > 0 && size_t(number) < Reader.Xref.size() &&
                                           Reader.Xref[size_t(number)].Second >= 0;
                }
                info.PageCount = Reader.PageCount;
                const int32_t meta = Reader.Metadata.Number;
                if (meta > 0 && size_t(meta) < Reader.Xref.size() && Reader.Xref[size_t(meta)].Second < 0) {
                    MetadataObjNum = meta;
                    MetadataOffset = Reader.Xref[size_t(meta)].First;
                }
            }
            readMissingObjects(s);
            handlerExisted = Reader.Security != nullptr;

            // Encryption.
            if (Reader.Trailer.HasEncrypt() || Reader.Encrypted) {
                security::TPasswordPDFSecurity* sec = standardHandler(Reader);
                uint8_t unusable = 0;
                // This test has to come first, since the ones after it use the handler.
                if (!Reader.Security)
                    unusable = elDamaged;
                else if (sec && sec->Unsupported)
                    // Not Standard, or no dictionary at all.
                    unusable = !Reader.Encrypt.Filter.isEmpty() && Reader.Encrypt.Filter != "Standard" ? elUnsupported
                                                                                                       : elDamaged;
                else if (Reader.Security->MethodUnsupported())
                    unusable = elUnsupported;
                else if (sec && !standardEntriesUsable(Reader.Encrypt))
                    unusable = elDamaged;
                if (unusable) {
                    info.EncryptLevel = unusable;
                    // The break skips Info, and the cleared offset makes readPacket skip the
                    // packet, so no encrypted bytes are shown as text.
                    MetadataOffset = 0;
                    break;
                }
                if (Reader.Security->NeedsPassword(asStrings | asStreams)) {
                    // This level stays even when a password then opens the file: it tells how the
                    // file is protected, while PasswordMissing tells whether it stayed closed.
                    info.EncryptLevel = elPasswordNeeded;
                    bool unsupported = false;
                    if (!authenticate(QString(), unsupported) && !passwordAsked_)
                        askPassword(Reader);
                    if (!authenticate(QString(), unsupported)) {
                        PasswordMissing = true;
                        // Where the streams are not encrypted, the packet can be read without the
                        // password, so its offset is kept.
                        if (!sec || sec->HasStreamHandler())
                            MetadataOffset = 0;
                        break;
                    }
                } else {
                    info.EncryptLevel = elOpensWithoutPassword;
                }
                // Replaces the level set above, also for a file that needed a password.
                if (sec && !sec->HasStringHandler())
                    info.EncryptLevel = elStringsNotEncrypted;
                else if (sec)
                    sec->SetCurrentObject(Reader.Trailer.Info.Number, Reader.Trailer.Info.Generation);
            }

            if (!s.infoText.isEmpty())
                readInfoDictionary(s);
            break;
        }
        readPacket(s);
    } catch (...) {
        // Reading ends; what was found stays.
    }
    // Has to be settled before the handler is released on the next line.
    handlerExisted = handlerExisted || Reader.Security != nullptr;
    Reader.Security.reset();
    // A file that needs a password counts as read even when nothing else was found, so the caller
    // can show its level.
    return info.PageCount > 0 || s.fromInfo > 0 || s.fromPacket > 0 ||
           (handlerExisted && info.EncryptLevel == elPasswordNeeded);
}

} // namespace tessivo
