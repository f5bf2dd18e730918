#include "pdf/reader/parser/PdfRecovery.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QByteArrayView>
#include <QFileDevice>
#include <algorithm>
#include <mutex>

namespace tessivo::pdf {

namespace {

// The scan reads the file in blocks, keeping bytes before each block for the
// number and generation of a head whose "obj" lies in it, and bytes after it
// for the /Type of an object that starts near its end.
constexpr int64_t kBlock = 4 << 20;
constexpr int64_t kBehind = 64;
constexpr int64_t kAhead = 4096;
// White space between the parts of a head, as far as the scan looks.
constexpr int kMaxHeadSpace = 16;
// Warnings of single entries: a file whose every offset is off says so once
// beyond these.
constexpr size_t kMaxEntryWarnings = 10;
// A rebuilt table reads the newest trailers and cross-reference streams the
// scan found (a file of updates has a few; a hostile one may have
// thousands), each trailer from at most this many bytes.
constexpr int kMaxSectionsRead = 64;
constexpr int64_t kTrailerBytes = 16384;

std::mutex gObserverLock;
TPDFWarningObserver& observer()
{
    static TPDFWarningObserver o;
    return o;
}

QByteArray readAt(QIODevice* s, int64_t offset, int64_t n)
{
    if (!s || offset < 0 || offset >= s->size() || !s->seek(offset))
        return {};
    return s->read(n);
}

bool isWhite(char c) { return IsPDFWhite(uint8_t(c)); }
bool isRegular(char c) { return IsPDFRegular(uint8_t(c)); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

QString fileLabel(const TPDFStruct& document)
{
    if (const auto* file = qobject_cast<const QFileDevice*>(document.Stream); file && !file->fileName().isEmpty())
        return file->fileName();
    return QStringLiteral("the document");
}

// The name after the first "/Type" of text that is followed by one.
QByteArray typeName(QByteArrayView text)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(QByteArrayView("/Type"), from);
        if (at < 0)
            return {};
        qsizetype p = at + 5;
        from = p;
        if (p < text.size() && isRegular(text[p]))
            continue; // "/TypeX"
        while (p < text.size() && isWhite(text[p]))
            ++p;
        if (p >= text.size() || text[p] != '/')
            continue;
        const qsizetype start = ++p;
        while (p < text.size() && isRegular(text[p]) && p - start < 16)
            ++p;
        return text.sliced(start, p - start).toByteArray();
    }
}

class TScanner {
public:
    explicit TScanner(TPDFStruct& document) : doc_(document), s_(document.Stream), repair_(*document.Repair) {}

    void Run()
    {
        if (!s_)
            return;
        size_ = s_->size();
        int64_t pos = 0;
        while (pos < size_) {
            const int64_t from = std::max<int64_t>(0, pos - kBehind);
            const QByteArray buf = readAt(s_, from, (pos - from) + kBlock + kAhead);
            if (buf.size() <= pos - from)
                break;
            const int64_t next = scanBlock(buf, from, pos);
            if (next <= pos)
                break;
            pos = next;
        }
        finish();
    }

private:
    // Scans the positions from pos to the end of the block; returns where
    // the next block starts.
    int64_t scanBlock(const QByteArray& buf, int64_t base, int64_t pos)
    {
        const char* d = buf.constData();
        const int64_t len = buf.size();
        const bool atEnd = base + len >= size_;
        const int64_t stop = atEnd ? len : std::min(len, pos - base + kBlock);
        int64_t i = pos - base;
        while (i < stop) {
            const char c = d[i];
            if (c == 'o' && i + 2 < len && d[i + 1] == 'b' && d[i + 2] == 'j' &&
                (i + 3 >= len || !isRegular(d[i + 3]))) {
                head(d, len, base, i);
                i += 3;
                continue;
            }
            if (c == 't' && i + 7 <= len && QByteArrayView(d + i, 7) == QByteArrayView("trailer") &&
                (i > 0 ? !isRegular(d[i - 1]) : base == 0) && (i + 7 >= len || !isRegular(d[i + 7]))) {
                if (repair_.Trailers.size() < size_t(doc_.Limits.MaxXrefSections))
                    repair_.Trailers.push_back(base + i);
                i += 7;
                continue;
            }
            if (c == 's' && !streamSeen_ && isStreamKeyword(d, len, i)) {
                // Only the first stream after a head can be its object's.
                streamSeen_ = true;
                const int64_t after = streamEnd(base + i);
                if (after < 0) {
                    i += 6;
                    continue;
                }
                if (after - base >= stop)
                    return after;
                i = after - base;
                continue;
            }
            ++i;
        }
        return base + i;
    }

    // "stream" after a dictionary's ">>", before a line end.
    static bool isStreamKeyword(const char* d, int64_t len, int64_t i)
    {
        if (i + 7 > len || QByteArrayView(d + i, 6) != QByteArrayView("stream") || (d[i + 6] != '\r' && d[i + 6] != '\n'))
            return false;
        int64_t k = i - 1;
        while (k >= 0 && isWhite(d[k]) && i - k <= kMaxHeadSpace)
            --k;
        return k >= 1 && d[k] == '>' && d[k - 1] == '>';
    }

    // The file offset just past the "endstream" of the stream whose keyword
    // stands at offset: only where the stream's dictionary (since the last
    // head) gives its /Length directly and "endstream" follows that many
    // bytes. Otherwise -1: the data is scanned like the rest, because the
    // data of a damaged stream often holds the objects that follow it, and
    // its "endstream" lies further on or nowhere.
    int64_t streamEnd(int64_t offset)
    {
        if (lastHeadEnd_ <= 0 || offset <= lastHeadEnd_ || offset - lastHeadEnd_ > kAhead)
            return -1;
        const QByteArray dict = readAt(s_, lastHeadEnd_, offset - lastHeadEnd_).trimmed();
        int32_t pos = 0;
        if (FindTopLevelKey(dict, "/Length", pos) != vtInteger)
            return -1;
        const int64_t length = ReadPDFInteger(dict, pos);
        if (GetNextValueType(dict, pos) == vtInteger)
            return -1; // "n g R": a reference, not read while scanning
        if (length < 0 || length > size_)
            return -1;
        const QByteArray eol = readAt(s_, offset + 6, 2);
        const int64_t data = offset + 6 + (eol.startsWith("\r\n") ? 2 : eol.isEmpty() ? 0 : 1);
        if (data + length > size_)
            return -1;
        const QByteArray tail = readAt(s_, data + length, 64);
        const qsizetype end = tail.indexOf("endstream");
        if (end < 0 || !tail.left(end).trimmed().isEmpty())
            return -1;
        return data + length + end + 9;
    }

    // "n g obj" ending with the "obj" at i, read backwards.
    void head(const char* d, int64_t len, int64_t base, int64_t i)
    {
        int64_t j = i - 1;
        auto space = [&]() {
            int n = 0;
            while (j >= 0 && isWhite(d[j]) && n < kMaxHeadSpace) {
                --j;
                ++n;
            }
            return n > 0;
        };
        auto digits = [&](int most, int64_t& value) {
            const int64_t end = j;
            while (j >= 0 && isDigit(d[j]) && end - j <= most)
                --j;
            const int64_t count = end - j;
            if (count == 0 || count > most)
                return false;
            value = 0;
            for (int64_t k = j + 1; k <= end; ++k)
                value = value * 10 + (d[k] - '0');
            return true;
        };
        int64_t generation = 0, number = 0;
        if (!space() || !digits(5, generation) || !space() || !digits(10, number))
            return;
        if (j >= 0 ? isRegular(d[j]) : base != 0)
            return; // part of a longer token, or a head longer than the bytes kept
        // Offsets count from the header: nothing before it is an object.
        if (number <= 0 || number >= doc_.Limits.MaxXrefSize || generation > 65535 ||
            base + j + 1 < doc_.HeaderOffset)
            return;
        if (heads_.size() >= size_t(doc_.Limits.MaxXrefSize)) {
            repair_.ScanTruncated = true;
            return;
        }
        TScannedObject o;
        o.Number = int32_t(number);
        o.Generation = int32_t(generation);
        o.Offset = base + j + 1;
        // The object's /Type, from its text up to "stream", "endobj" or the
        // next head: each byte is looked at for one head only, so the scan
        // stays in proportion to the file however its heads lie.
        const int64_t from = i + 3;
        const QByteArrayView after(d + from, std::min<int64_t>(len - from, kAhead));
        qsizetype end = after.indexOf(QByteArrayView("obj"));
        if (end < 0)
            end = after.size();
        const qsizetype stream = after.first(end).indexOf(QByteArrayView("stream"));
        if (stream >= 0)
            end = stream;
        const QByteArrayView dict = after.first(end);
        const QByteArray type = typeName(dict);
        o.Kind = type == "Catalog" ? skCatalog : type == "XRef" ? skXRef : type == "ObjStm" ? skObjStm : skOther;
        // A cross-reference stream whose /Type is damaged still names the
        // catalog and the Info dictionary, as other readers take it.
        if (o.Kind == skOther && dict.contains(QByteArrayView("/Root")) && dict.contains(QByteArrayView("/W")))
            o.Kind = skXRef;
        heads_.push_back(o);
        lastHeadEnd_ = base + i + 3;
        streamSeen_ = false;
    }

    void finish()
    {
        for (const TScannedObject& o : heads_)
            if (o.Kind == skXRef || o.Kind == skObjStm)
                repair_.Streams.push_back(o);
        // The last head of each number is the object.
        std::stable_sort(heads_.begin(), heads_.end(),
                         [](const TScannedObject& a, const TScannedObject& b) { return a.Number < b.Number; });
        std::vector<TScannedObject>& objects = repair_.Objects;
        objects.clear();
        for (const TScannedObject& o : heads_) {
            if (!objects.empty() && objects.back().Number == o.Number)
                objects.back() = o;
            else
                objects.push_back(o);
        }
    }

    TPDFStruct& doc_;
    QIODevice* s_;
    TXrefRepair& repair_;
    int64_t size_ = 0;
    int64_t lastHeadEnd_ = 0; // just past the "obj" of the last head
    bool streamSeen_ = false;  // a "stream" keyword came after it
    std::vector<TScannedObject> heads_;
};

void setEntry(TPDFStruct& document, int32_t number, const TScannedObject& o)
{
    document.Xref[size_t(number)] = MakeXrefObj(o.Offset, -1);
    TXrefBook& book = *document.XrefBook;
    if (book.Generation.size() < document.Xref.size()) {
        book.Generation.resize(document.Xref.size(), 0);
        book.Deleted.resize(document.Xref.size(), 0);
    }
    book.Generation[size_t(number)] = o.Generation;
    book.Deleted[size_t(number)] = 0;
}

// Called after an entry was added to Moved or Lost.
void entryWarning(TPDFStruct& document, const QString& text)
{
    const size_t count = document.Repair->Moved.size() + document.Repair->Lost.size();
    if (count <= kMaxEntryWarnings)
        AddPDFWarning(document, text);
    else if (count == kMaxEntryWarnings + 1)
        AddPDFWarning(document, QStringLiteral("%1: further cross-reference entries do not lead to their objects")
                                    .arg(fileLabel(document)));
}

// Trailer values of one candidate: a classic trailer or a cross-reference
// stream's dictionary.
struct TCandidate {
    int64_t Offset = 0;
    TTrailer Values;
};

bool readCandidate(TPDFStruct& document, int64_t offset, bool stream, TCandidate& c)
{
    c.Offset = offset;
    c.Values = TTrailer{};
    QByteArray text;
    if (stream) {
        // A cross-reference stream's dictionary holds the trailer's entries.
        int32_t g = 0, n = 0;
        if (ReadObjectAtOffset(document.Stream, offset, text, g, n, QByteArrayLiteral("stream")) < 0 ||
            GetValueType(text) != vtDictionary)
            return false;
        text = "trailer" + text;
    } else {
        text = readAt(document.Stream, offset, kTrailerBytes);
    }
    ParseTrailer(text, c.Values); // the values it read count, /Size or not
    return c.Values.Root.Number != 0 || c.Values.Info.Number != 0 || !c.Values.ID.isEmpty();
}

bool entryKnown(const TPDFStruct& d, int32_t number)
{
    return number > 0 && size_t(number) < d.Xref.size() && d.Xref[size_t(number)].First != 0;
}

} // namespace

void AddPDFWarning(TPDFStruct& document, const QString& text)
{
    auto& warnings = document.Repair->Warnings;
    if (std::find(warnings.begin(), warnings.end(), text) != warnings.end())
        return;
    warnings.push_back(text);
    TPDFWarningObserver o;
    {
        std::lock_guard<std::mutex> lock(gObserverLock);
        o = observer();
    }
    if (o)
        o(text);
}

void SetPDFWarningObserver(TPDFWarningObserver o)
{
    std::lock_guard<std::mutex> lock(gObserverLock);
    observer() = std::move(o);
}

void ScanFileObjects(TPDFStruct& document)
{
    TXrefRepair& r = *document.Repair;
    if (r.Scanned)
        return;
    r.Scanned = true;
    TScanner(document).Run();
}

const TScannedObject* FindScannedObject(TPDFStruct& document, int32_t number)
{
    ScanFileObjects(document);
    const auto& objects = document.Repair->Objects;
    const auto it = std::lower_bound(objects.begin(), objects.end(), number,
                                     [](const TScannedObject& o, int32_t n) { return o.Number < n; });
    return it != objects.end() && it->Number == number ? &*it : nullptr;
}

int64_t RecoverObjectOffset(TPDFStruct& document, int32_t number, int64_t failedOffset)
{
    if (number <= 0 || number >= document.Limits.MaxXrefSize || !document.Stream)
        return 0;
    const TScannedObject* o = FindScannedObject(document, number);
    TXrefRepair& r = *document.Repair;
    if (!o) {
        if (r.Lost.insert(number).second)
            entryWarning(document,
                         QStringLiteral("%1: object %2 is not where the cross-reference table says, nor anywhere "
                                        "else in the file")
                             .arg(fileLabel(document))
                             .arg(number));
        return 0;
    }
    if (o->Offset == failedOffset)
        return 0; // the object is there, but cannot be read
    // A reader that looks entries up in the sections itself keeps no
    // table of them.
    if (size_t(number) >= document.Xref.size())
        document.Xref.resize(size_t(number) + 1);
    setEntry(document, number, *o);
    if (r.Moved.insert(number).second)
        entryWarning(document,
                     QStringLiteral("%1: object %2 is not where the cross-reference table says; it was found at "
                                    "offset %3")
                         .arg(fileLabel(document))
                         .arg(number)
                         .arg(o->Offset));
    return o->Offset;
}

bool RecoverUnlistedObject(TPDFStruct& document, int32_t number)
{
    if (number <= 0 || number >= document.Limits.MaxXrefSize || !document.Stream)
        return false;
    if (size_t(number) < document.Xref.size()) {
        if (document.Xref[size_t(number)].First != 0)
            return true;
        const auto& deleted = document.XrefBook->Deleted;
        if (size_t(number) < deleted.size() && deleted[size_t(number)])
            return false;
    }
    const TScannedObject* o = FindScannedObject(document, number);
    TXrefRepair& r = *document.Repair;
    if (!o) {
        if (r.Lost.insert(number).second)
            entryWarning(document, QStringLiteral("%1: object %2 is not in the cross-reference table, nor anywhere in "
                                                  "the file")
                                       .arg(fileLabel(document))
                                       .arg(number));
        return false;
    }
    if (size_t(number) >= document.Xref.size()) {
        document.Xref.resize(size_t(number) + 1);
        document.Trailer.Size = std::max(document.Trailer.Size, int32_t(document.Xref.size()));
    }
    setEntry(document, number, *o);
    if (r.Moved.insert(number).second)
        entryWarning(document, QStringLiteral("%1: object %2 is not in the cross-reference table; it was found at "
                                              "offset %3")
                                   .arg(fileLabel(document))
                                   .arg(number)
                                   .arg(o->Offset));
    return true;
}

int64_t CheckedObjectOffset(TPDFStruct& document, int32_t number)
{
    if (number <= 0 || size_t(number) >= document.Xref.size())
        return 0;
    const TXrefObj entry = document.Xref[size_t(number)];
    if (entry.First <= 0 || entry.Second >= 0)
        return 0;
    int32_t n = 0, g = 0;
    if (ReadObjectHeadAt(document.Stream, entry.First, n, g) && n == number)
        return entry.First;
    return RecoverObjectOffset(document, number, entry.First);
}

bool RebuildXref(TPDFStruct& document, const QString& why)
{
    ScanFileObjects(document);
    TXrefRepair& r = *document.Repair;
    if (r.Objects.empty())
        return false;
    // What the readable sections said stands (newer sections free objects
    // that older ones define); every object they leave unknown is taken
    // where the file holds its last definition.
    const int64_t size = std::min<int64_t>(std::max<int64_t>(int64_t(document.Xref.size()), r.Objects.back().Number + 1),
                                           document.Limits.MaxXrefSize);
    TXrefBook& book = *document.XrefBook;
    document.Xref.resize(size_t(size));
    book.Generation.resize(size_t(size), 0);
    book.Deleted.resize(size_t(size), 0);
    for (const TScannedObject& o : r.Objects)
        if (o.Number < size && document.Xref[size_t(o.Number)].First == 0 && !book.Deleted[size_t(o.Number)])
            setEntry(document, o.Number, o);
    // Compressed objects as the newest cross-reference stream that lists
    // them says.
    std::vector<TCandidate> candidates;
    int sections = 0;
    for (auto it = r.Streams.rbegin(); it != r.Streams.rend() && sections < kMaxSectionsRead; ++it) {
        if (it->Kind != skXRef)
            continue;
        ++sections;
        TCandidate c;
        if (readCandidate(document, it->Offset, true, c))
            candidates.push_back(c);
        TXrefStreamSectionInfo section;
        int64_t prev = 0;
        if (!ReadXrefStreamSection(document, it->Offset - document.HeaderOffset, false, prev, &section, false))
            continue;
        const int64_t width = section.W[0] + section.W[1] + section.W[2];
        if (width <= 0 || section.W[0] == 0)
            continue;
        int64_t position = 0;
        for (const TXRefObjIndex& sub : section.Index) {
            for (int32_t k = 0; k < sub.Count && position + width <= section.Data.size(); ++k, position += width) {
                const int64_t number = int64_t(sub.First) + k;
                if (number <= 0 || number >= document.Limits.MaxXrefSize ||
                    uint8_t(section.Data[qsizetype(position)]) != 2)
                    continue; // plain objects come from their heads
                if (size_t(number) >= document.Xref.size()) {
                    document.Xref.resize(size_t(number) + 1);
                    book.Generation.resize(size_t(number) + 1, 0);
                    book.Deleted.resize(size_t(number) + 1, 0);
                }
                DecodeXrefStreamEntry(document, section, position, int32_t(number));
            }
        }
    }
    const size_t firstTrailer = r.Trailers.size() > size_t(kMaxSectionsRead) ? r.Trailers.size() - kMaxSectionsRead : 0;
    for (size_t t = firstTrailer; t < r.Trailers.size(); ++t) {
        TCandidate c;
        if (readCandidate(document, r.Trailers[t], false, c))
            candidates.push_back(c);
    }

    // Objects only object streams hold are taken in now when nothing needs
    // decrypting; in an encrypted file, once the password is known (the
    // numbers trailers name are then taken as they stand).
    std::sort(candidates.begin(), candidates.end(),
              [](const TCandidate& a, const TCandidate& b) { return a.Offset > b.Offset; });
    const bool encrypted =
        document.Trailer.HasEncrypt() ||
        std::any_of(candidates.begin(), candidates.end(), [](const TCandidate& c) { return c.Values.HasEncrypt(); });
    bool objectStreams = false;
    for (const TScannedObject& o : r.Streams)
        objectStreams = objectStreams || o.Kind == skObjStm;
    if (!encrypted) {
        r.Rebuilt = true;
        IndexRebuiltObjectStreams(document);
        r.Rebuilt = false;
    }
    const auto found = [&](int32_t number) {
        return entryKnown(document, number) || (encrypted && objectStreams && number > 0 && number < size);
    };

    // Trailer values: the readable sections' when they name a catalog found,
    // else those of the newest trailer or stream that does; the last catalog
    // object when none does.
    TTrailer& tr = document.Trailer;
    if (!entryKnown(document, tr.Root.Number))
        tr = TTrailer{};
    tr.Prev = 0;
    tr.Size = int32_t(document.Xref.size());
    for (const TCandidate& c : candidates) {
        if (tr.Root.Number == 0 && found(c.Values.Root.Number)) {
            tr.Root = c.Values.Root;
            if (tr.Info.Number == 0 && found(c.Values.Info.Number))
                tr.Info = c.Values.Info;
            if (!tr.HasEncrypt()) {
                tr.Encrypt = c.Values.Encrypt;
                tr.EncryptDict = c.Values.EncryptDict;
            }
            if (tr.ID.isEmpty())
                tr.ID = c.Values.ID;
        }
    }
    for (const TCandidate& c : candidates) {
        if (tr.Info.Number == 0 && found(c.Values.Info.Number))
            tr.Info = c.Values.Info;
        if (tr.ID.isEmpty())
            tr.ID = c.Values.ID;
        if (!tr.HasEncrypt() && (entryKnown(document, c.Values.Encrypt.Number) || !c.Values.EncryptDict.isEmpty())) {
            tr.Encrypt = c.Values.Encrypt;
            tr.EncryptDict = c.Values.EncryptDict;
        }
    }
    if (tr.Root.Number == 0) {
        // No trailer names a catalog found: the last catalog object is it.
        const TScannedObject* last = nullptr;
        for (const TScannedObject& o : r.Objects)
            if (o.Kind == skCatalog && entryKnown(document, o.Number) && (!last || o.Offset > last->Offset))
                last = &o;
        if (last)
            tr.Root = MakeObjectRef(last->Number, last->Generation);
    }
    if (tr.Root.Number == 0 && !encrypted) {
        // A catalog inside an object stream: the last one the streams hold.
        for (size_t n = document.Xref.size(); n-- > 1 && tr.Root.Number == 0;) {
            QByteArray text;
            if (document.Xref[n].First == 0 || document.Xref[n].Second < 0 ||
                !GetObjectText(document, int32_t(n), text) || GetValueType(text) != vtDictionary)
                continue;
            if (typeName(QByteArrayView(text)) == "Catalog")
                tr.Root = MakeObjectRef(int32_t(n), 0);
        }
    }
    if (tr.Root.Number == 0)
        return false;
    bool compressed = false;
    for (const TXrefObj& e : document.Xref)
        compressed = compressed || (e.First != 0 && e.Second >= 0);
    bool xrefStreams = false;
    for (const TScannedObject& s : r.Streams)
        xrefStreams = xrefStreams || s.Kind == skXRef;
    document.ClassicXref = !compressed && (!r.Trailers.empty() || !xrefStreams);
    r.Rebuilt = true;
    AddPDFWarning(document, QStringLiteral("%1: %2; the cross-reference table was rebuilt from the %3 objects found "
                                           "in the file")
                                .arg(fileLabel(document), why)
                                .arg(r.Objects.size()));
    return true;
}

void IndexRebuiltObjectStreams(TPDFStruct& document)
{
    TXrefRepair& r = *document.Repair;
    if (!r.Rebuilt || r.ObjectStreamsIndexed)
        return;
    if (document.Trailer.HasEncrypt() && (!document.Security || !document.Security->CanDecrypt(asStreams)))
        return; // read once the password is known
    r.ObjectStreamsIndexed = true;
    // The newest object stream that holds a number gives it.
    for (auto it = r.Streams.rbegin(); it != r.Streams.rend(); ++it) {
        if (it->Kind != skObjStm)
            continue;
        const TScannedObject* current = FindScannedObject(document, it->Number);
        if (!current || current->Offset != it->Offset)
            continue; // replaced by a later object of that number
        std::vector<int32_t> numbers;
        if (!ObjectStreamObjectNumbers(document, it->Number, numbers))
            continue;
        for (size_t k = 0; k < numbers.size(); ++k) {
            const int32_t n = numbers[k];
            if (n <= 0 || n >= document.Limits.MaxXrefSize)
                continue;
            if (size_t(n) >= document.Xref.size()) {
                document.Xref.resize(size_t(n) + 1);
                document.XrefBook->Generation.resize(size_t(n) + 1, 0);
                document.XrefBook->Deleted.resize(size_t(n) + 1, 0);
                document.Trailer.Size = int32_t(document.Xref.size());
            }
            const auto& deleted = document.XrefBook->Deleted;
            if (document.Xref[size_t(n)].First == 0 && !(size_t(n) < deleted.size() && deleted[size_t(n)]))
                document.Xref[size_t(n)] = MakeXrefObj(it->Number, int32_t(k));
        }
    }
}

bool XrefWasRepaired(const TPDFStruct& document)
{
    const TXrefRepair& r = *document.Repair;
    return r.Rebuilt || !r.Moved.empty() || !r.Lost.empty();
}

TXrefObj RepairedEntry(TPDFStruct& document, int32_t number)
{
    if (number < 0 || size_t(number) >= document.Xref.size())
        return {};
    const TXrefRepair& r = *document.Repair;
    const TXrefObj entry = document.Xref[size_t(number)];
    if (r.Lost.count(number))
        return {};
    if (r.Moved.count(number)) {
        const TScannedObject* o = FindScannedObject(document, number);
        return o ? MakeXrefObj(o->Offset, -1) : TXrefObj{};
    }
    return entry;
}

bool XrefLeadsToEveryObject(TPDFStruct& document)
{
    TXrefRepair& r = *document.Repair;
    IndexRebuiltObjectStreams(document);
    if (r.Checked)
        return !XrefWasRepaired(document);
    r.Checked = true;
    // The chain's cross-reference streams are read as sections, never as
    // objects: what entry a stream gives itself leads no reader anywhere.
    std::set<int32_t> sections;
    for (const TPDFObjectRef& s : document.XrefBook->XrefStreams)
        sections.insert(s.Number);
    std::vector<std::pair<int64_t, int32_t>> plain;
    for (size_t n = 1; n < document.Xref.size(); ++n) {
        const TXrefObj e = document.Xref[n];
        if (e.First > 0 && e.Second < 0 && !sections.count(int32_t(n)))
            plain.emplace_back(e.First, int32_t(n));
    }
    std::sort(plain.begin(), plain.end());
    constexpr int64_t kRead = 1 << 20, kHead = 64;
    QByteArray buf;
    int64_t bufStart = -1;
    const int64_t size = document.Stream ? document.Stream->size() : 0;
    for (const auto& [offset, number] : plain) {
        const bool inBuffer = bufStart >= 0 && offset >= bufStart &&
                              (offset + kHead <= bufStart + buf.size() || bufStart + buf.size() >= size);
        if (!inBuffer) {
            buf = readAt(document.Stream, offset, kRead);
            bufStart = offset;
        }
        int32_t n = 0, g = 0;
        if (offset - bufStart < buf.size() && ParseObjectHead(buf.mid(offset - bufStart, kHead), n, g) && n == number)
            continue;
        RecoverObjectOffset(document, number, offset);
    }
    return !XrefWasRepaired(document);
}

} // namespace tessivo::pdf
