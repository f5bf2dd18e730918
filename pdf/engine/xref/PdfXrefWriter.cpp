#include "pdf/engine/xref/PdfXrefWriter.h"

#include "pdf/engine/objects/PdfObject.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QBuffer>
#include <algorithm>
#include <cstdio>
#include <set>
#include <zlib.h>

namespace tessivo::pdf::engine {

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

QByteArray refText(const TPDFObjectRef& r) { return num(r.Number) + ' ' + num(r.Generation) + " R"; }

bool deflate(const QByteArray& in, QByteArray& out)
{
    // One stream per thread, reset for every section: setting a stream up
    // costs more than packing the table of a small file (a split writes
    // thousands). The bytes are those of a fresh stream.
    struct TStream {
        z_stream z{};
        bool ready = false;
        ~TStream()
        {
            if (ready)
                deflateEnd(&z);
        }
    };
    thread_local TStream s;
    if (!s.ready) {
        if (deflateInit(&s.z, Z_DEFAULT_COMPRESSION) != Z_OK)
            return false;
        s.ready = true;
    } else if (deflateReset(&s.z) != Z_OK) {
        return false;
    }
    out.resize(qsizetype(deflateBound(&s.z, uLong(in.size()))));
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    s.z.avail_in = uInt(in.size());
    s.z.next_out = reinterpret_cast<Bytef*>(out.data());
    s.z.avail_out = uInt(out.size());
    if (::deflate(&s.z, Z_FINISH) != Z_STREAM_END)
        return false;
    out.resize(qsizetype(s.z.total_out));
    return true;
}

bool writeAll(QIODevice* out, const QByteArray& data)
{
    return out && out->write(data) == data.size();
}

// One table line: ten-digit offset, five-digit generation, type letter.
bool tableLine(QByteArray& out, int64_t offset, int32_t generation, char letter)
{
    if (offset < 0 || offset > 9999999999LL || generation < 0 || generation > 99999)
        return false;
    char line[24];
    std::snprintf(line, sizeof line, "%010lld %05d %c\r\n", static_cast<long long>(offset), generation, letter);
    out.append(line, 20);
    return true;
}

// The caller's trailer text as a dictionary object that can be edited.
std::unique_ptr<TPDFObject> trailerDictionary(const QByteArray& text)
{
    QByteArray t = text.trimmed();
    if (t.startsWith("trailer"))
        t = t.mid(7).trimmed();
    auto o = TPDFObject::CreateFromText(t);
    if (o->Kind != vtDictionary)
        o = TPDFObject::CreateFromText("<<>>");
    return o;
}

// Sets an entry in place, or adds it at the end when the dictionary has none.
void setEntry(TPDFObject& dict, const QByteArray& key, const QByteArray& value)
{
    if (dict.FindKeyPosition(key) > 0) {
        dict.SetValue(key, value);
        return;
    }
    const qsizetype close = dict.Text.lastIndexOf(">>");
    if (close >= 0)
        dict.Text.insert(close, key + value);
}

} // namespace

QByteArray SourceTrailerText(const TPDFStruct& source)
{
    QByteArray text;
    GetTrailerText(source, text);
    return text;
}

int BytesForValue(int64_t value)
{
    if (value == 0)
        return 0;
    if (value < 0)
        return 1;
    int n = 0;
    for (uint64_t v = uint64_t(value); v; v >>= 8)
        ++n;
    return n;
}

QByteArray ToBigEndian(int64_t value, int n)
{
    QByteArray out;
    for (int i = n - 1; i >= 0; --i)
        out.append(char((uint64_t(value) >> (8 * i)) & 0xFF));
    return out;
}

int TPDFXrefObj::AddEntry(int32_t number, int32_t generation, uint8_t type, int64_t offset)
{
    if (number < 0)
        return -1;
    TXrefItem item;
    item.Number = number;
    item.Generation = generation;
    item.Type = type;
    item.Offset = type == xtInUse ? offset + SourceSize - BaseOffset : offset;
    if (type == xtInUse)
        MaxOffset = std::max(MaxOffset, item.Offset);
    MaxNumber = std::max(MaxNumber, number);
    Items.push_back(item);
    return int(Items.size()) - 1;
}

int64_t TPDFXrefObj::FindOffset(int32_t number) const
{
    for (const TXrefItem& i : Items)
        if (i.Number == number)
            return i.Offset;
    return -1;
}

void TPDFXrefObj::Clear()
{
    Items.clear();
    FreeCount = 0;
    MaxOffset = 0;
    W1 = W2 = W3 = 0;
}

void TPDFXrefObj::sortEntries()
{
    std::stable_sort(Items.begin(), Items.end(),
                     [](const TXrefItem& a, const TXrefItem& b) { return a.Number < b.Number; });
    // A number written twice: its last entry is the one that counts.
    std::vector<TXrefItem> kept;
    kept.reserve(Items.size());
    for (const TXrefItem& i : Items) {
        if (!kept.empty() && kept.back().Number == i.Number)
            kept.back() = i;
        else
            kept.push_back(i);
    }
    Items.swap(kept);
}

bool TPDFXrefObj::hasType(uint8_t type) const
{
    return std::any_of(Items.begin(), Items.end(), [type](const TXrefItem& i) { return i.Type == type; });
}

void TPDFXrefObj::linkFreeEntries()
{
    // Each free entry names the next free number; the last names 0, whose
    // own entry heads the list.
    int32_t nextFree = 0;
    FreeCount = 0;
    for (auto it = Items.rbegin(); it != Items.rend(); ++it) {
        if (it->Type != xtFree)
            continue;
        it->Offset = nextFree;
        nextFree = it->Number;
        ++FreeCount;
    }
}

void TPDFXrefObj::addFreeListHead()
{
    if (!hasType(xtFree) || std::any_of(Items.begin(), Items.end(), [](const TXrefItem& i) { return i.Number == 0; }))
        return;
    TXrefItem zero;
    zero.Generation = 65535;
    Items.push_back(zero);
}

void TPDFXrefObj::ComputeWidths()
{
    sortEntries();
    linkFreeEntries();
    int64_t field2 = MaxOffset;
    int64_t field3 = 0;
    for (auto it = Items.rbegin(); it != Items.rend(); ++it) {
        if (it->Type == xtFree) {
            // The number of the next free entry, and the generation a new
            // object of this number gets (65535 for object 0).
            field2 = std::max<int64_t>(field2, it->Offset);
            field3 = std::max<int64_t>(field3, it->Generation);
        } else if (it->Type == xtCompressed) {
            field2 = std::max(field2, it->Offset);
            field3 = std::max<int64_t>(field3, it->Generation);
        } else {
            field3 = std::max<int64_t>(field3, it->Generation);
        }
    }
    W1 = (FreeCount > 0 || hasType(xtCompressed)) ? 1 : 0;
    W2 = BytesForValue(field2);
    W3 = BytesForValue(field3);
}

std::vector<std::pair<int32_t, int32_t>> TPDFXrefObj::runs() const
{
    std::vector<std::pair<int32_t, int32_t>> r;
    for (const TXrefItem& i : Items) {
        if (!r.empty() && r.back().first + r.back().second == i.Number)
            ++r.back().second;
        else
            r.push_back({i.Number, 1});
    }
    return r;
}

QByteArray TPDFXrefObj::runsText() const
{
    QByteArray t = "[";
    bool first = true;
    for (const auto& [start, count] : runs()) {
        if (!first)
            t += ' ';
        t += num(start) + ' ' + num(count);
        first = false;
    }
    return t + ']';
}

bool TPDFXrefObj::classicTable(QByteArray& out) const
{
    out = "xref\r\n";
    size_t at = 0;
    for (const auto& [start, count] : runs()) {
        out += num(start) + ' ' + num(count) + "\r\n";
        for (int32_t k = 0; k < count; ++k, ++at) {
            const TXrefItem& i = Items[at];
            if (!tableLine(out, i.Offset, i.Generation, i.Type == xtFree ? 'f' : 'n'))
                return false;
        }
    }
    return true;
}

QByteArray TPDFXrefObj::streamData(int w1, int w2, int w3) const
{
    QByteArray data;
    data.reserve(qsizetype(Items.size()) * (w1 + w2 + w3));
    for (const TXrefItem& i : Items) {
        data += ToBigEndian(i.Type, w1);
        data += ToBigEndian(i.Offset, w2);
        data += ToBigEndian(i.Type == xtInUse && w1 == 0 ? 0 : i.Generation, w3);
    }
    return data;
}

bool TPDFXrefObj::WriteNewXref(const TTrailer& trailer, bool classic, int32_t info, int32_t encrypt,
                               int32_t root, QIODevice* output)
{
    TXrefItem zero;
    zero.Generation = 65535;
    Items.push_back(zero);
    sortEntries();
    auto trailerEntries = [&]() {
        QByteArray t;
        if (!trailer.ID.isEmpty())
            t += "/ID" + trailer.ID;
        if (trailer.Encrypt.Number > 0 && encrypt > 0)
            t += "/Encrypt " + num(encrypt) + " 0 R";
        if (info > 0)
            t += "/Info " + num(info) + " 0 R";
        return t;
    };
    // A table has no form for compressed entries.
    if (classic && !hasType(xtCompressed)) {
        linkFreeEntries();
        QByteArray text;
        if (!classicTable(text))
            return false;
        text += "trailer\r\n<</Size " + num(MaxNumber + 1) + "/Root " + num(root) + " 0 R" + trailerEntries() +
                ">>\r\n";
        return writeAll(output, text);
    }
    const int32_t x = MaxNumber + 1;
    AddEntry(x, 0, xtInUse, output->pos());
    // Object 0 is free: every entry has its type.
    ComputeWidths();
    QByteArray packed;
    if (!deflate(streamData(1, W2, W3), packed))
        return false;
    QByteArray head = num(x) + " 0 obj<</Type/XRef/Size " + num(x + 1) + "/Root " + num(root) + " 0 R" +
                      trailerEntries() + "/W[1 " + num(W2) + ' ' + num(W3) + ']';
    if (runs().size() > 1)
        head += "/Index" + runsText();
    head += "/Length " + num(packed.size()) + "/Filter/FlateDecode>>stream\n";
    return writeAll(output, head) && writeAll(output, packed) && writeAll(output, "\nendstream\nendobj\n");
}

bool TPDFXrefObj::WriteUpdateXref(QIODevice* output, const TPDFStruct& source, int64_t extraOffset,
                                  const QByteArray& trailerText)
{
    if (!output)
        return false;
    // A source whose table does not lead to every object (entries found
    // elsewhere by scanning, or a table rebuilt) gets a section that lists
    // every object where it is, chained to nothing: readers never meet the
    // damaged table again.
    TPDFStruct checked = source;
    if (!XrefLeadsToEveryObject(checked))
        return writeCompleteUpdate(output, checked, extraOffset, trailerText);
    if (source.ClassicXref && !hasType(xtCompressed)) {
        if (Items.empty()) {
            TXrefItem zero;
            zero.Generation = 65535;
            Items.push_back(zero);
        }
        // Objects the update frees join a list that object 0 heads.
        addFreeListHead();
        sortEntries();
        linkFreeEntries();
        QByteArray text;
        if (!classicTable(text))
            return false;
        auto dict = trailerDictionary(trailerText);
        setEntry(*dict, "/Prev", " " + num(source.StartXref));
        dict->SetValue("/XRefStm", std::nullopt);
        // The update is encrypted as the source is read: its trailer says
        // so, also where the newest trailer of the source lost the entry.
        if (source.Trailer.HasEncrypt() && dict->FindKeyPosition("/Encrypt") <= 0)
            setEntry(*dict, "/Encrypt", " " + source.Trailer.EncryptValueText());
        text += "trailer\r\n" + dict->Text + "\r\n";
        return writeAll(output, text);
    }
    // The stream's own entry makes the section: object 0 is never declared
    // in use by an update.
    const int32_t n = source.Trailer.Size;
    AddEntry(n, 0, xtInUse, output->pos() + extraOffset);
    // Objects the update frees join a list that object 0, free, heads.
    addFreeListHead();
    sortEntries();
    QByteArray extra;
    const QByteArray trimmed = trailerText.trimmed();
    GetExtraTrailerEntries(trimmed, trimmed.startsWith("<<"), true, extra);
    QByteArray head = num(n) + " 0 obj\r\n<</Type/XRef/Size " + num(n + 1) + "/Root " +
                      refText(source.Trailer.Root) + "/Prev " + num(source.StartXref) + extra;
    if (!source.Trailer.ID.isEmpty())
        head += "/ID" + source.Trailer.ID;
    // The source's /Encrypt again, in its own form: an update trailer
    // without it would leave the whole file unreadable.
    if (source.Trailer.HasEncrypt())
        head += "/Encrypt " + source.Trailer.EncryptValueText();
    if (source.Trailer.Info.Number > 0)
        head += "/Info " + refText(source.Trailer.Info);
    QByteArray data;
    const bool generations = std::any_of(Items.begin(), Items.end(), [](const TXrefItem& i) {
        return i.Type == xtInUse && i.Generation != 0;
    });
    if (hasType(xtFree) || hasType(xtCompressed) || generations) {
        // Entries that are not in use need their type written, and an object
        // of a later generation its generation.
        ComputeWidths();
        head += "/W[1 " + num(W2) + ' ' + num(W3) + ']';
        data = streamData(1, W2, W3);
    } else {
        const int w2 = BytesForValue(MaxOffset);
        head += "/W[0 " + num(w2) + " 0]";
        data = streamData(0, w2, 0);
    }
    head += "/Index" + runsText();
    QByteArray packed;
    if (!deflate(data, packed))
        return false;
    head += "/Length " + num(packed.size()) + "/Filter/FlateDecode>>stream\n";
    return writeAll(output, head) && writeAll(output, packed) && writeAll(output, "\nendstream\nendobj\n");
}

bool TPDFXrefObj::writeCompleteUpdate(QIODevice* output, TPDFStruct& source, int64_t extraOffset,
                                      const QByteArray& trailerText)
{
    // Every object of the source the update does not replace, as the
    // repairs say it stands.
    std::set<int32_t> written;
    for (const TXrefItem& i : Items)
        written.insert(i.Number);
    const TXrefBook& book = *source.XrefBook;
    for (size_t n = 1; n < source.Xref.size(); ++n) {
        const int32_t number = int32_t(n);
        if (written.count(number))
            continue;
        const TXrefObj entry = RepairedEntry(source, number);
        if (entry.First == 0)
            continue;
        TXrefItem item;
        item.Number = number;
        if (entry.Second >= 0) {
            item.Type = xtCompressed;
            item.Offset = entry.First;
            item.Generation = entry.Second;
        } else {
            item.Type = xtInUse;
            item.Offset = entry.First - BaseOffset;
            const TScannedObject* scanned = source.Repair->Moved.count(number) ? FindScannedObject(source, number)
                                                                                : nullptr;
            item.Generation = scanned ? scanned->Generation : n < book.Generation.size() ? book.Generation[n] : 0;
            MaxOffset = std::max(MaxOffset, item.Offset);
        }
        MaxNumber = std::max(MaxNumber, number);
        Items.push_back(item);
    }
    if (!written.count(0)) {
        TXrefItem zero;
        zero.Generation = 65535;
        Items.push_back(zero);
    }
    // The trailer: the caller's catalog, Info, ID and /Encrypt where its
    // text names them, else the source's, and the caller's other entries.
    const QByteArray trimmed = trailerText.trimmed();
    const bool isDict = trimmed.startsWith("<<");
    TTrailer given;
    ParseTrailer(isDict ? "trailer" + trimmed : trimmed, given);
    const TTrailer& tr = source.Trailer;
    const TPDFObjectRef root = given.Root.Number ? given.Root : tr.Root;
    const TPDFObjectRef info = given.Info.Number ? given.Info : tr.Info;
    // /Encrypt in the form it has, a reference or the dictionary itself.
    const QByteArray encrypt = given.HasEncrypt() ? given.EncryptValueText() : tr.EncryptValueText();
    const QByteArray id = !given.ID.isEmpty() ? given.ID : tr.ID;
    QByteArray dict = "<</Root " + refText(root);
    if (info.Number > 0)
        dict += "/Info " + refText(info);
    if (!id.isEmpty())
        dict += "/ID" + id;
    if (!encrypt.isEmpty())
        dict += "/Encrypt " + encrypt;
    QByteArray extra;
    GetExtraTrailerEntries(trimmed, isDict, true, extra);
    dict += extra + ">>";
    if (!source.ClassicXref || hasType(xtCompressed))
        return writeRewriteStream(output, source, dict, extraOffset);
    return WriteRewriteXref(output, source, dict);
}

bool AppendCompleteXrefSection(TPDFStruct& document)
{
    if (XrefLeadsToEveryObject(document))
        return true;
    QIODevice* file = document.Stream;
    if (!file || !file->isWritable())
        return false;
    const int64_t end = file->size();
    QByteArray text;
    if (end > 0 && file->seek(end - 1)) {
        const QByteArray last = file->read(1);
        if (last != "\n" && last != "\r")
            text = "\r\n";
    }
    const int64_t start = end + text.size();
    QBuffer section;
    section.open(QIODevice::WriteOnly);
    TPDFXrefObj xref(document.HeaderOffset);
    if (!xref.WriteUpdateXref(&section, document, start, "<<>>"))
        return false;
    text += section.data() + "startxref\r\n" + num(start - document.HeaderOffset) + "\r\n%%EOF\r\n";
    // A linearized file's first-page section would still lead readers to
    // the old table: its linearization no longer holds.
    return file->seek(end) && writeAll(file, text) && RemoveLinearizationDict(file, document.HeaderOffset);
}

bool TPDFXrefObj::WriteRewriteXref(QIODevice* output, const TPDFStruct& source, const QByteArray& trailerText)
{
    if (!output)
        return false;
    if (!source.ClassicXref || hasType(xtCompressed))
        return writeRewriteStream(output, source, trailerText);
    ComputeWidths();
    QByteArray text;
    if (!classicTable(text))
        return false;
    auto dict = trailerDictionary(trailerText);
    // A complete section: nothing older to chain to.
    dict->SetValue("/Prev", std::nullopt);
    dict->SetValue("/XRefStm", std::nullopt);
    setEntry(*dict, "/Size", " " + num(MaxNumber + 1));
    text += "trailer\r\n" + dict->Text + "\r\n";
    return writeAll(output, text);
}

bool TPDFXrefObj::writeRewriteStream(QIODevice* output, const TPDFStruct& source, const QByteArray& trailerText,
                                     int64_t extraOffset)
{
    // Above every number in use, so the section's own object collides with none.
    const int32_t n = std::max(source.Trailer.Size, MaxNumber + 1);
    AddEntry(n, 0, xtInUse, output->pos() + extraOffset);
    ComputeWidths();
    auto dict = trailerDictionary(trailerText);
    for (const char* key : {"/Prev", "/XRefStm", "/DecodeParms", "/Type", "/W", "/Filter", "/Size", "/Index",
                            "/Length"})
        dict->SetValue(key, std::nullopt);
    const auto r = runs();
    QByteArray entries = "/Type/XRef/Size " + num(MaxNumber + 1) + "/W[" + num(W1) + ' ' + num(W2) + ' ' +
                         num(W3) + ']';
    if (!(r.size() == 1 && r[0].first == 0 && r[0].second == MaxNumber + 1))
        entries += "/Index" + runsText();
    dict->InsertEntries(entries);
    QByteArray packed;
    if (!deflate(streamData(W1, W2, W3), packed))
        return false;
    QByteArray text = dict->Text.trimmed();
    text.chop(2); // the closing ">>"
    text += "/Filter/FlateDecode/Length " + num(packed.size()) + ">>";
    const QByteArray head = num(n) + " 0 obj" + text + "\nstream\n";
    return writeAll(output, head) && writeAll(output, packed) && writeAll(output, "\nendstream\nendobj\n");
}

} // namespace tessivo::pdf::engine
