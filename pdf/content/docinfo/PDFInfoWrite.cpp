// TPDFInfo::WriteInfo and RemoveMetadata: Info values and the XMP packet
// written into a PDF file as one small incremental update, and metadata
// removed in place, each on a copy that replaces the file when complete.

#include "pdf/content/docinfo/PDFInfo.h"

#include "core/files/FileUtils.h"
#include "core/text/Encodings.h"
#include "pdf/content/metadata/XMP2.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/inplace/InPlaceCopy.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"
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
#include "platform/shell/OleStream.h"

#include <QBuffer>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tessivo {

using namespace tessivo::pdf;

namespace {

QByteArray numText(int64_t v) { return QByteArray::number(qlonglong(v)); }

QByteArray ref(int32_t number, int32_t generation) { return numText(number) + ' ' + numText(generation) + " R"; }

// A classic entry's offset: ten digits, leading zeros.
QByteArray offset10(int64_t v) { return numText(v).rightJustified(10, '0'); }

// The local time with its offset from UTC, as XMP dates are written.
QString localISO8601Now()
{
    // The offset's sign is printed apart from its size, so hours and minutes are divided from a
    // value that is not negative. An offset of -12600 seconds gives '-' and a = 12600, hence 3
    // hours and 1800 / 60 = 30 minutes: "-03:30". Dividing -12600 itself would put a second minus
    // sign before the minutes.
    const time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    const long off = t.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    return QString::fromLatin1(buf);
}

// Gives null both when no security object is set and when it is of another class. A null in
// WriteState::sec also stands for a clear file, so prepareWrite refuses when an encrypted file
// yields null here.
security::TPasswordPDFSecurity* handlerOf(const TPDFStruct& document)
{
    return dynamic_cast<security::TPasswordPDFSecurity*>(document.Security.get());
}

// The name of a custom field as an Info key: the property name decoded and
// written as a PDF name, so that a blank or a delimiter cannot break the
// dictionary.
QByteArray infoKeyOf(const TPDFMetadataField& field)
{
    const QByteArray encoded = EncodePDFName(field.InfoKey().replace(" ", "#20"));
    QByteArray out;
    for (const char c : encoded) {
        // The cast keeps a byte above 0x7F positive. 0xE9 becomes "#E9"; as a signed char it would
        // be widened to FFFFFFE9 in the format, and the four-byte buffer would cut that to "#FF".
        const uint8_t b = uint8_t(c);
        if (b <= 0x20 || b >= 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "#%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Every string of an object's value text encrypted for (number, generation);
// the rest as it stands. Used for a catalog copied out of an object stream,
// whose strings were stored clear there.
bool encryptStringsOf(const QByteArray& text, security::TPasswordPDFSecurity* sec, int32_t number,
                      int32_t generation, QByteArray& out)
{
    // One pass copies the text token by token and replaces strings alone. out is filled as the
    // pass goes, so after a false return it holds a partial text that the caller must drop.
    out.clear();
    int32_t pos = 1; // 1-based, as the lexer counts
    const int32_t size = int32_t(text.size());
    while (pos <= size) {
        const char c = text[pos - 1];
        // Brackets are copied here, before the lexer sees them. An array handed to it would come
        // back as vtArray, which ends the pass below and would leave the strings inside the array
        // clear.
        if (IsPDFWhite(uint8_t(c)) || c == '[' || c == ']' || c == '{' || c == '}') {
            out += c;
            ++pos;
            continue;
        }
        // A doubled bracket opens or closes a dictionary and is copied as a pair, so that the
        // entries inside are walked too. A single '<' falls through to the lexer, because it
        // begins a hexadecimal string.
        if ((c == '<' || c == '>') && pos < size && text[pos] == c) {
            out += text.mid(pos - 1, 2);
            pos += 2;
            continue;
        }
        int32_t p = pos;
        const uint8_t type = GetNextValueType(text, p);
        if (type == vtLiteralString || type == vtHexString) {
            QByteArray value;
            // ReadStringValue moves p past the string, and the pass goes on from there.
            // Hexadecimal strings come out as literal ones too; the escaping is needed because
            // encrypted bytes may hold parentheses or backslashes.
            ReadStringValue(type, text, p, value);
            bool ok = false;
            const QByteArray enc = sec->EncryptString(value, dkString, number, generation, false, &ok);
            if (!ok)
                return false;
            out += "(" + EscapePDFString(enc) + ")";
            pos = p;
            continue;
        }
        if (type == vtNone || type == vtArray || type == vtDictionary) {
            // Nothing more the lexer reads: the rest as it stands.
            out += text.mid(pos - 1);
            break;
        }
        // Names, numbers and other values go over unchanged. If the lexer did not move forward the
        // text counts as unreadable, since going on from the same place would loop without end.
        SkipValue(type, text, p);
        if (p <= pos)
            return false;
        out += text.mid(pos - 1, p - pos);
        pos = p;
    }
    return true;
}

} // namespace

// What one write gathers before anything is written.
struct TPDFInfo::WriteState {
    // The caller's info is held by reference: values joined in append mode are written back into
    // it, where UpdateXMPPacket and the caller then find them.
    explicit WriteState(TInfoDic& i) : info(i) {}
    TInfoDic& info;
    std::vector<std::unique_ptr<TPDFMetadataField>> fields;
    int n = 0;
    bool append = false;
    QString separator;

    // File position where the header begins. Offsets stored in the file count from it: startxref,
    // trailer.Prev and ownPrev are of that kind, while infoPos, metaPos and ownStart are file
    // positions. With H = 100, a stored offset of 5000 is file position 5100. Mixing the two kinds
    // gives right results only where H is 0.
    int64_t H = 0;
    int64_t startxref = 0; // counted from the header
    bool classic = true;
    // Every byte of the source stays where it is: a signed file, or an
    // outside stream that can only grow.
    bool keepBytes = false;
    security::TPasswordPDFSecurity* sec = nullptr; // null for a clear file
    bool strings = false;                          // strings are encrypted
    bool encryptMetadata = false;                  // the packet is encrypted
    // The next free object number. A new Info object, a new Metadata object and the
    // cross-reference stream each take their number from here, so it has to be advanced as soon as
    // a number is really used.
    int32_t size = 0;
    TTrailer trailer;
    QByteArray extraTrailer;

    int32_t infoNum = 0, infoGen = 0;
    bool infoExists = false, infoInObjStm = false;
    int64_t infoPos = 0; // file position of a plain Info object
    QByteArray infoText;

    int32_t rootGen = 0;
    bool rootInObjStm = false;
    QByteArray rootText;
    int32_t metaGen = 0;
    int64_t metaPos = 0;

    // When this is set no older section is chained: prepareWrite then reads no newest trailer and
    // does not look for an own update, and WriteInfo lists the whole file.
    bool complete = false; // the table needed repair: the update lists every object
    bool own = false;     // the newest section is this program's Info-only update
    int64_t ownPrev = 0;  // its /Prev
    int64_t ownStart = 0; // file position where it begins
    bool metaInOwn = false; // it holds the Metadata object too

    // Entries count from 1: entry k is fields[k - 1], info.Data[k - 1], info.Present[k - 1] and,
    // up to 9, StandardInfoKeys[k - 1]. Custom fields begin at entry 10. An entry outside the list
    // gives null.
    TPDFMetadataField* field(int entry) const
    {
        return entry >= 1 && entry <= int(fields.size()) ? fields[size_t(entry - 1)].get() : nullptr;
    }
};

QByteArray TPDFInfo::NewXMPPacketTemplate()
{
    // The begin attribute holds the UTF-8 byte order mark, which tells a packet scanner the
    // encoding. The RDF element is empty; UpdateXMPPacket loads this text like a stored packet and
    // adds the properties and the padding.
    return QByteArrayLiteral("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"3.1.2-113\">"
                             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
}

bool TPDFInfo::SetInfo(const QString& fileName, TInfoDic& info, bool promptAllowed, bool append,
                       const QString& separator)
{
    return SetInfoEx(fileName, info, MetadataFields(), -1, promptAllowed, append, separator);
}

bool TPDFInfo::SetInfo(const QString& fileName, TInfoDic& info)
{
    return SetInfo(fileName, info, true, false, QString());
}

bool TPDFInfo::SetInfoEx(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int count,
                         bool promptAllowed, bool append, const QString& separator)
{
    LastErrorText.clear();
    if (!OpenFile(fileName, true)) {
        LastErrorText = FileOpenErrorText(LastError);
        return false;
    }
    // The file is opened and closed in this method, and WriteInfo leaves closing to whoever did
    // the opening. The result is kept in a variable so that CloseFile runs after failed writes
    // too.
    const bool result = WriteInfo(fileName, info, fields, InfoFieldCount(count), promptAllowed, append, separator);
    CloseFile();
    return result;
}

// Reads what WriteInfo must know into w and writes nothing. The order matters: the table gives the
// trailer, the trailer leads to the encryption, and the password must be settled before the
// catalog and the Info object are read, because either may lie in an encrypted object stream. On
// false, LastError and LastErrorText tell why.
bool TPDFInfo::prepareWrite(WriteState& w)
{
    const auto refuse = [this](int error, const QString& why) {
        LastError = error;
        LastErrorText = why;
        return false;
    };
    // The reader starts afresh, so that nothing of an earlier document stays in it. The stream is
    // carried over, since the caller has already set it.
    QIODevice* const stream = Reader.Stream;
    Reader = TPDFStruct{};
    Reader.Stream = stream;
    Reader.Limits = Limits;
    wholeXref_ = true;
    if (!stream || !ReadPDFHeader(Reader))
        return refuse(EINVAL, QStringLiteral("not a PDF file"));
    // A missing startxref is no refusal yet: ReadXrefOrRebuild is told of it, and the file is
    // refused when that fails or when no table or no catalog reference comes out.
    const bool startFound = FindStartXref(Reader);
    w.H = Reader.HeaderOffset;
    w.startxref = Reader.StartXref;
    if (!ReadXrefOrRebuild(Reader, startFound) || Reader.Xref.empty() || Reader.Trailer.Root.Number <= 0)
        return refuse(EINVAL, QStringLiteral("the cross-reference data cannot be read"));
    // A table that needed repair is replaced by the update's complete one.
    w.complete = !XrefLeadsToEveryObject(Reader);
    TTrailer newest;
    // The newest section's trailer is parsed by itself, for its own /Prev and for entries to be
    // carried into the new trailer. After a repair there is no such section to go by, so newest
    // keeps its defaults and no extra entries are carried.
    if (!w.complete) {
        QByteArray newestText;
        GetTrailerText(Reader, newestText);
        if (newestText.isEmpty() || !ParseTrailer("trailer" + newestText, newest))
            return refuse(EINVAL, QStringLiteral("the newest cross-reference section cannot be read"));
        GetExtraTrailerEntries(newestText, true, true, w.extraTrailer);
    }
    w.classic = Reader.ClassicXref;
    w.trailer = Reader.Trailer;
    w.trailer.Prev = newest.Prev;
    // The largest of the three, because a /Size may be too small. With /Size 40 and a table of 45
    // entries, numbers up to 44 may be in use, so the next new object gets 45 and cannot replace
    // an old one.
    w.size = std::max({newest.Size, Reader.Trailer.Size, int32_t(Reader.Xref.size())});

    // Encryption: the password is resolved before anything is built.
    if (Reader.Trailer.HasEncrypt() || Reader.Encrypted) {
        InitPDFSecurity(Reader);
        if (!Reader.Security || Reader.Security->MethodUnsupported() || !usableForPasswords())
            return refuse(ENOTSUP, QStringLiteral("the file's encryption cannot be used"));
        bool unsupported = false;
        // authenticate runs a second time on either path: after a prompt it tests what the prompt
        // brought, and its answer alone decides whether the file is refused.
        if (!authenticate(QString(), unsupported))
            askPassword(Reader);
        if (!authenticate(QString(), unsupported))
            return refuse(EACCES, PasswordNotAcceptedText());
        w.sec = handlerOf(Reader);
        if (!w.sec)
            return refuse(ENOTSUP, QStringLiteral("the file's encryption cannot be used"));
        // Strings and streams may be encrypted apart from each other, and a file can leave its
        // metadata packet clear while its other streams are encrypted. Hence two flags: one
        // governs Info and catalog strings, the other the packet.
        w.strings = w.sec->HasStringHandler();
        w.encryptMetadata = w.sec->HasStreamHandler() && Reader.Encrypt.EncryptMetadata;
    }
    w.keepBytes = outsideStream_ || DocumentHasSignatures(Reader);

    const TXrefBook& book = *Reader.XrefBook;
    const auto generationOf = [&](int32_t number) {
        return size_t(number) < book.Generation.size() ? book.Generation[size_t(number)] : 0;
    };
    // Number 0, a negative number or one past the table gives a default entry. The callers read a
    // First of 0 as "no such object" and a Second of 0 or more as "inside an object stream".
    const auto entryOf = [&](int32_t number) {
        return number > 0 && size_t(number) < Reader.Xref.size() ? Reader.Xref[size_t(number)] : TXrefObj{};
    };

    // The catalog.
    const int32_t rootNum = w.trailer.Root.Number;
    const TXrefObj rootEntry = entryOf(rootNum);
    if (rootEntry.First == 0 || !GetObjectText(Reader, rootNum, w.rootText) ||
        GetValueType(w.rootText) != vtDictionary)
        return refuse(EINVAL, QStringLiteral("the catalog cannot be read"));
    // Objects inside an object stream have generation 0 by definition, so the table's generation
    // is asked for plain objects alone. The same holds for the Info object below.
    w.rootInObjStm = rootEntry.Second >= 0;
    w.rootGen = w.rootInObjStm ? 0 : generationOf(rootNum);
    TakeCatalogReferences(Reader, w.rootText);
    if (Reader.Metadata.Number > 0) {
        const TXrefObj e = entryOf(Reader.Metadata.Number);
        // A stream cannot lie in an object stream, so such an entry is passed over. MetadataObjNum
        // then stays 0, as WriteInfo set it, and the document counts as having no packet.
        if (e.First > 0 && e.Second < 0) {
            MetadataObjNum = Reader.Metadata.Number;
            w.metaPos = e.First;
            MetadataOffset = e.First - w.H;
            w.metaGen = generationOf(MetadataObjNum);
        }
    }

    // The Info object.
    const int32_t infoNum = w.trailer.Info.Number;
    const TXrefObj infoEntry = entryOf(infoNum);
    if (infoEntry.First != 0 && GetObjectText(Reader, infoNum, w.infoText) &&
        GetValueType(w.infoText) == vtDictionary) {
        w.infoExists = true;
        w.infoNum = infoNum;
        w.infoInObjStm = infoEntry.Second >= 0;
        w.infoGen = w.infoInObjStm ? 0 : generationOf(infoNum);
        w.infoPos = w.infoInObjStm ? 0 : infoEntry.First;
    } else {
        // An Info object that is missing or is no dictionary is replaced by a new one under the
        // next free number: with size 45 it becomes object 45 and size 46. infoExists stays false,
        // which also rules out an own update below.
        w.infoText.clear();
        w.infoNum = w.size++;
        w.infoGen = 0;
    }

    // Is the newest section this program's own update: the Info object, and
    // perhaps the catalog's Metadata object, each listed alone and lying
    // between the older sections and it?
    const int64_t sectionPos = w.startxref + w.H;
    // Despite its name this is where the section before the newest one begins. With H = 0, /Prev
    // 9000 and startxref 9600, an Info object at 9200 belongs to the newest update, and one at
    // 4000 to an older part of the file.
    const int64_t olderEnd = w.trailer.Prev + w.H;
    const auto inUpdate = [&](int64_t pos) { return pos > olderEnd && pos < sectionPos; };
    if (!w.complete && w.infoExists && !w.infoInObjStm && w.trailer.Prev > 0 && inUpdate(w.infoPos)) {
        std::vector<int32_t> listed;
        if (w.classic) {
            if (!stream->seek(sectionPos))
                return refuse(EIO, QStringLiteral("the file cannot be read"));
            std::vector<QByteArray> l;
            for (const QByteArray& line : SplitXrefLines(stream->read(300)))
                if (!line.trimmed().isEmpty())
                    l.push_back(line.trimmed());
            // Six lines are the least an own section can have: three fixed ones, one subsection of
            // two lines, and the trailer. The three are compared with the exact text that
            // WriteInfo writes, so a change of that text must be made here too.
            bool ok = l.size() >= 6 && l[0] == "xref" && l[1] == "0 1" && l[2] == "0000000000 65535 f";
            size_t i = 3;
            // Two lines a turn: the head "45 1" and its entry "0000009202 00000 n". The number
            // must be the Info or Metadata object, and the offset must be the one the table gave
            // for it. Any other object, such as a copied catalog, gets at = -1 and ends the match.
            for (; ok && i + 1 < l.size() && !l[i].startsWith("trailer"); i += 2) {
                const QList<QByteArray> head = l[i].split(' ');
                bool numberOk = false;
                const int32_t number = head.value(0).toInt(&numberOk);
                const int64_t at = number == w.infoNum ? w.infoPos : number == MetadataObjNum ? w.metaPos : -1;
                ok = head.size() == 2 && head[1] == "1" && numberOk && at > 0 && inUpdate(at) &&
                     l[i + 1].size() >= 10 && l[i + 1].left(10) == offset10(at - w.H);
                listed.push_back(number);
            }
            ok = ok && i < l.size() && l[i].startsWith("trailer");
            if (!ok)
                listed.clear();
        } else {
            // The section is read again into a scratch structure, so that the table already
            // gathered in Reader is not touched.
            TPDFStruct scratch;
            scratch.Stream = stream;
            scratch.HeaderOffset = w.H;
            scratch.Limits = Limits;
            TXrefStreamSectionInfo section;
            int64_t prev = 0;
            int32_t selfNum = -1, selfGen = 0;
            // WriteInfo writes its cross-reference stream without a filter and gives it the
            // highest number, with /Size one above. A section that differs in either point is not
            // taken as its own. With size 46 the stream must be object 45.
            if (ReadXrefStreamSection(scratch, w.startxref, false, prev, &section, false) &&
                ReadObjectHeadAt(stream, sectionPos, selfNum, selfGen) && !section.HasFilter &&
                selfNum == w.size - 1) {
                bool ok = true;
                for (const TXRefObjIndex& i : section.Index) {
                    if (i.First == selfNum && i.Count == 1)
                        continue;
                    const int64_t at = i.First == w.infoNum ? w.infoPos : i.First == MetadataObjNum ? w.metaPos : -1;
                    ok = ok && i.Count == 1 && at > 0 && inUpdate(at);
                    listed.push_back(i.First);
                }
                if (!ok)
                    listed.clear();
            }
        }
        // The Info object must be listed once, by itself or with the Metadata object listed once.
        // Cutting the update off then loses nothing but these, and WriteInfo writes them anew.
        const bool hasInfo = std::count(listed.begin(), listed.end(), w.infoNum) == 1;
        w.own = hasInfo && (listed.size() == 1 || (listed.size() == 2 && MetadataObjNum > 0 &&
                                                  std::count(listed.begin(), listed.end(), MetadataObjNum) == 1));
        if (w.own) {
            w.ownPrev = w.trailer.Prev;
            // Objects are written with a line end of two bytes before them, which belongs to the
            // update. An Info object at 9202 puts the start at 9200; a Metadata object lying
            // earlier moves the start back to its own line end.
            w.ownStart = w.infoPos - 2;
            if (listed.size() == 2) {
                w.metaInOwn = true;
                w.ownStart = std::min(w.ownStart, w.metaPos - 2);
            }
        }
    }
    return true;
}

// Turns a decoded packet into the bytes to be stored: load, set the given fields, serialise, pad,
// encrypt. The packet argument is replaced on success alone. In place, the padding aims at
// oldLength; otherwise it leaves room for later changes. MetadataObjNum and w.metaGen must be set
// beforehand, because encryption uses them. Exceptions end here as false.
bool TPDFInfo::UpdateXMPPacket(WriteState& w, QByteArray& packet, bool inPlace, int64_t oldLength,
                               bool& foreignChanged)
{
    foreignChanged = false;
    try {
        TXMP2 xmp;
        if (!xmp.LoadFromString(packet))
            return false;
        const int count = std::min(w.n, int(w.fields.size()));
        for (int k = 1; k <= std::min(count, 8); ++k) {
            // Present tells a field that is to be left alone from one given as empty. An empty
            // value still goes to SetFieldValue.
            if (!w.info.Present[size_t(k - 1)])
                continue;
            QString value = PDFTextStringToWide(w.info.Data[size_t(k - 1)].bytes);
            // Entries 7 and 8 are dates: Info holds them in PDF form, the packet in ISO 8601. An
            // empty date bypasses the conversion.
            if (k == 7 || k == 8)
                value = value.isEmpty() ? QString() : PDFDateToISO8601(w.info.Data[size_t(k - 1)].bytes);
            xmp.SetFieldValue(*w.field(k), value);
        }
        if (count >= 4 && w.info.Present[3])
            xmp.SetSubject(PDFTextStringToWide(w.info.Data[3].bytes));
        xmp.SetMetadataDate(localISO8601Now());
        for (int k = 10; k <= count; ++k) {
            if (!w.info.Present[size_t(k - 1)])
                continue;
            TPDFMetadataField& f = *w.field(k);
            QString value = PDFTextStringToWide(w.info.Data[size_t(k - 1)].bytes);
            if (f.ValueType == mvtDate && !value.isEmpty())
                value = PDFDateToISO8601(w.info.Data[size_t(k - 1)].bytes);
            xmp.SetFieldValue(f, value);
            // Tells the caller that a value went into the packet which has no entry in the Info
            // dictionary. That alone makes WriteInfo create a packet in a file that has none.
            if (!f.IsPdfxNamespace)
                foreignChanged = true;
        }
        QByteArray text = xmp.SaveToString(true, !inPlace);
        const auto cutAfterLastClose = [](QByteArray& t) {
            const qsizetype gt = t.lastIndexOf('>');
            if (gt >= 0)
                t.truncate(gt + 1);
        };
        const QByteArray block = "\n" + QByteArray(100, ' ');
        // This padding is 1 + 25 * 101 = 2526 bytes, put before the last tag so that it stays
        // inside the packet, where a later edit can use it up. An in-place text longer than the
        // old packet comes here too; the caller sees the length differ and writes a new object.
        if (!inPlace || text.size() > oldLength) {
            if (inPlace)
                text = xmp.SaveToString(true, true);
            cutAfterLastClose(text);
            const qsizetype lt = text.lastIndexOf('<');
            QByteArray pad = "\n";
            for (int i = 0; i < 25; ++i)
                pad += block;
            text.insert(lt < 0 ? text.size() : lt, pad);
        } else if (text.size() < oldLength) {
            cutAfterLastClose(text);
            const qsizetype lt = text.lastIndexOf('<');
            const qsizetype at = lt < 0 ? text.size() : lt;
            // Counted after the cut, or the bytes cut off would be missing from the total. For an
            // old length of 3000 and a text of 2795, 205 bytes are to be filled: two blocks make
            // 202, and the last 3 are a line end, one blank and a line end. The result is again
            // exactly 3000 bytes.
            int64_t rest = oldLength - text.size();
            QByteArray pad;
            while (rest >= block.size()) {
                pad += block;
                rest -= block.size();
            }
            if (rest == 1)
                pad += '\n';
            else if (rest > 1)
                pad += '\n' + QByteArray(rest - 2, ' ') + '\n';
            text.insert(at, pad);
        }
        // Encryption comes after the padding, so that equal clear lengths give equal stored
        // lengths. Under AES in CBC mode, 3000 clear bytes are padded to 3008 and preceded by a
        // 16-byte vector: 3024 bytes, the same as for the old packet.
        if (w.encryptMetadata) {
            bool ok = false;
            text = w.sec->EncryptString(text, dkMetadata, MetadataObjNum, w.metaGen, false, &ok);
            if (!ok)
                return false;
        }
        packet = text;
        return true;
    } catch (...) {
        return false;
    }
}

// Prepares the stored packet's new bytes in MetadataText without writing them. Returns 0 when they
// fit over the old data at MetadataOffset, 2 when they must become a new object under the same
// number, and 1 when the packet cannot be read or changed and stays as it is. After 1,
// MetadataText holds no packet to be written.
int TPDFInfo::OverwriteMetadataPacket(WriteState& w)
{
    int32_t generation = 0;
    TStreamDict dict;
    int64_t dataOffset = 0;
    GetObjectWithStreamDict(Reader, MetadataObjNum, generation, dict, dataOffset, MetadataText);
    if (dataOffset <= 0 || GetValueType(MetadataText) != vtDictionary)
        return 1;
    // The decoded packet, whatever filters it was stored with.
    QByteArray packet;
    if (!GetStreamDataAt(Reader, MetadataObjNum, MakeXrefObj(w.metaPos, -1), packet, true) || packet.isEmpty() ||
        packet.size() > Limits.MaxDecodedLength)
        return 1;
    QByteArray filter = dict.Filter;
    QByteArray cryptName;
    const bool onlyCrypt = CryptFilterName(dict, cryptName) && !filter.contains("Flate") && !filter.contains("LZW") &&
                           !filter.contains("ASCII") && !filter.contains("RunLength");
    const bool plain = filter.trimmed().isEmpty() || filter == "null" || onlyCrypt;
    // The stored bytes must be exactly /Length long for the packet to be
    // written over them.
    const bool lengthHolds = StreamDataLength(Reader.Stream, dataOffset, dict.Length) == dict.Length;
    // Writing over the old data needs a stream stored without filters, a /Length that holds, and a
    // file whose bytes may change. A packet inside an own update is not written over either: as a
    // new object it lets WriteInfo drop the whole old update instead of stacking another one on
    // it.
    const bool inPlace = plain && lengthHolds && !w.keepBytes && !onlyCrypt && !w.metaInOwn;
    const int64_t oldLength = packet.size();
    if (inPlace) {
        // One byte after the last '>' is kept and the rest dropped. oldLength was taken before, so
        // the padding still fills up to the old size: with the last '>' at index 2990 of 3000
        // bytes, 2992 are loaded and 3000 come back.
        const qsizetype gt = packet.lastIndexOf('>');
        if (gt >= 0 && gt + 2 < packet.size())
            packet.truncate(gt + 2);
    }
    bool foreign = false;
    if (!UpdateXMPPacket(w, packet, inPlace, oldLength, foreign))
        return 1;
    // What counts is the stored length after encryption, since the old /Length stays in the file
    // when the data is written over.
    if (!inPlace || packet.size() != dict.Length) {
        if (inPlace) {
            // The padding was made for the old length; a new object gets the
            // full padding instead.
            packet.clear();
            // The packet is decoded again because the first attempt has replaced it with its
            // padded, perhaps encrypted, result.
            if (!GetStreamDataAt(Reader, MetadataObjNum, MakeXrefObj(w.metaPos, -1), packet, true) ||
                !UpdateXMPPacket(w, packet, false, 0, foreign))
                return 1;
        }
        MetadataText = packet;
        return 2;
    }
    MetadataText = packet;
    MetadataOffset = dataOffset; // file position of the data, for the overwrite
    return 0;
}

// Gathers the facts with prepareWrite, merges the new values with the old Info entries, brings the
// packet up to date, then builds the whole update in UpdateText before the first byte is written.
// Offsets are worked out while building, so a piece inserted later would shift those after it. The
// Info merge has to come before the packet, which takes the joined values from w.info.
bool TPDFInfo::WriteInfo(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int n,
                         bool promptAllowed, bool append, const QString& separator)
{
    UpdateText.clear();
    MetadataText.clear();
    MetadataOffset = 0;
    MetadataObjNum = 0;
    LastError = 0;
    LastErrorText.clear();
    promptForPassword = promptAllowed;
    // WriteInfo closes the file only when it opened it itself; an outside stream or a file opened
    // by SetInfoEx stays with its owner.
    const bool openedHere = !file_ && !outsideStream_;
    if (openedHere && !OpenFile(fileName, false)) {
        LastErrorText = FileOpenErrorText(LastError);
        return false;
    }
    FileName = fileName;
    const auto done = [&](bool result) {
        Reader.Security.reset();
        if (openedHere)
            CloseFile();
        return result;
    };

    WriteState w(info);
    w.n = std::clamp(n, 0, InfoDataCount);
    w.append = append;
    w.separator = separator;
    try {
        // Copies are prepared, so that the XMP mapping worked out for this write leaves the
        // caller's field list unchanged.
        for (int k = 0; k < std::min(w.n, fields.Count()); ++k) {
            auto copy = TPDFMetadataField::CreateCopy(*fields.GetField(k));
            copy->PrepareXMPMapping();
            w.fields.push_back(std::move(copy));
        }
        if (!prepareWrite(w))
            return done(false);

        const int count = std::min(w.n, int(w.fields.size()));
        // Entry texts of the fields (empty: not written) and the kept extras.
        std::vector<QByteArray> entryText(size_t(count) + 1);
        std::vector<QByteArray> oldValue(size_t(count) + 1);
        QByteArray extras;
        const auto keepText = [&](uint8_t type, const QByteArray& raw, const QByteArray& value) -> QByteArray {
            // A string of an Info object inside an object stream is stored
            // clear there; the new plain object needs it encrypted.
            if ((type == vtLiteralString || type == vtHexString) && w.infoInObjStm && w.strings) {
                bool ok = false;
                const QByteArray enc = w.sec->EncryptString(value, dkString, w.infoNum, w.infoGen, false, &ok);
                if (!ok)
                    throw std::runtime_error("encryption");
                return "(" + EscapePDFString(enc) + ")";
            }
            if ((type == vtArray || type == vtDictionary) && w.infoInObjStm && w.strings) {
                QByteArray enc;
                if (!encryptStringsOf(raw, w.sec, w.infoNum, w.infoGen, enc))
                    throw std::runtime_error("encryption");
                return enc;
            }
            // A plain Info object is rewritten under its old number and generation. Its strings
            // are already encrypted for these, so the raw text can go back as it is.
            return raw;
        };
        if (w.infoExists) {
            const QByteArray& text = w.infoText;
            int32_t pos = 1;
            if (GetNextValueType(text, pos) == vtDictionary) {
                QByteArray key;
                uint8_t type = vtNone;
                TDictionaryEntries entries(text, pos);
                // Next leaves pos at the value, and ReadValueText moves it past. The value must be
                // read even when it is not kept, or the next turn would start in its middle.
                while (entries.Next(key, type)) {
                    int entry = 0;
                    for (int k = 1; k <= count && entry == 0; ++k) {
                        const TPDFMetadataField* f = w.field(k);
                        if ((k <= 9 && key == StandardInfoKeys[size_t(k - 1)]) ||
                            (k >= 10 && f->IsPdfxNamespace && f->NamesInfoKey(key)))
                            entry = k;
                    }
                    const int32_t start = pos;
                    QByteArray raw;
                    ReadValueText(type, text, pos, raw);
                    QByteArray value;
                    if (type == vtLiteralString || type == vtHexString) {
                        int32_t p = start;
                        ReadStringValue(type, text, p, value);
                    }
                    if (entry == 0) {
                        const QByteArray kept = keepText(type, raw, value);
                        // Keys that no given field claims are carried over. A string delimits
                        // itself, while a number such as 5 needs the blank, or it would run into
                        // the key.
                        extras += "/" + EscapePDFName(key) + (kept.startsWith('(') ? "" : " ") + kept;
                        continue;
                    }
                    // An entry that gets a new value does not carry its old text. The clear old
                    // value is kept for append mode; if it cannot be decrypted it counts as empty,
                    // and the new value then stands alone. Strings from an object stream were
                    // clear already.
                    if (w.info.Present[size_t(entry - 1)]) {
                        if (type == vtLiteralString || type == vtHexString) {
                            if (w.strings && !w.infoInObjStm) {
                                bool ok = false;
                                value = w.sec->DecryptString(value, dkString, w.infoNum, w.infoGen, false, &ok);
                                if (!ok)
                                    value.clear();
                            }
                            oldValue[size_t(entry)] = value;
                        }
                        continue;
                    }
                    entryText[size_t(entry)] = (raw.startsWith('(') ? "" : " ") + keepText(type, raw, value);
                }
            }
        }

        // New values.
        for (int k = 1; k <= count; ++k) {
            // Custom fields outside the PDFX namespace have no Info entry; they reach the file
            // through the packet alone.
            if (!w.info.Present[size_t(k - 1)] || (k > 9 && !w.field(k)->IsPdfxNamespace))
                continue;
            QByteArray bytes = w.info.Data[size_t(k - 1)].bytes;
            // Joining is done on clear text and before encryption: "Draft" and "final" with the
            // separator "; " become "Draft; final". Entries 7 to 9 are replaced even in append
            // mode. Storing the result in w.info gives the packet the same text as the Info
            // dictionary.
            if (w.append && (k < 7 || k > 9) && !oldValue[size_t(k)].isEmpty()) {
                const QString joined =
                    PDFTextStringToWide(oldValue[size_t(k)]) + w.separator + PDFTextStringToWide(bytes);
                bytes = WideToPDFTextString(joined, true);
                w.info.Data[size_t(k - 1)] = PdfTextBytes(bytes);
            }
            // An empty value removes the key: its old text was not carried over, and an empty
            // entryText is skipped when the dictionary is built.
            if (bytes.isEmpty()) {
                entryText[size_t(k)].clear();
                continue;
            }
            if (w.strings) {
                bool ok = false;
                bytes = w.sec->EncryptString(bytes, dkString, w.infoNum, w.infoGen, false, &ok);
                if (!ok) {
                    LastError = EIO;
                    LastErrorText = QStringLiteral("a value cannot be encrypted");
                    return done(false);
                }
            }
            entryText[size_t(k)] = "(" + EscapePDFString(bytes) + ")";
        }

        // XMP.
        int metaResult = 1;
        bool newPacket = false, catalogCopy = false;
        const int32_t rootNum = w.trailer.Root.Number;
        if (MetadataObjNum > 0) {
            metaResult = OverwriteMetadataPacket(w);
        } else if (count > 9) {
            QByteArray packet = NewXMPPacketTemplate();
            // The number is set before the packet is built, because encryption may derive its key
            // from it. It is taken from w.size for good only when the packet is really to be
            // written; otherwise MetadataObjNum goes back to 0 and the number stays free.
            MetadataObjNum = w.size;
            w.metaGen = 0;
            bool foreign = false;
            if (UpdateXMPPacket(w, packet, false, 0, foreign) && foreign) {
                ++w.size;
                MetadataText = packet;
                newPacket = true;
                // A new Metadata object is found only through the catalog, so a copy of the
                // catalog that names it must go into the same update.
                catalogCopy = true;
            } else {
                MetadataObjNum = 0;
            }
        }
        const bool newMetaObject = metaResult == 2 || newPacket;
        // An own update that holds the Metadata object is replaced only by one
        // that holds the new packet.
        const bool replaceOwn = w.own && !w.keepBytes && !catalogCopy && (!w.metaInOwn || newMetaObject);

        // Placement: after every byte of the file, the line end after its
        // last "%%EOF" and whatever follows it too. Signatures may cover
        // them, and a file whose last "%%EOF" is missing has an earlier one
        // (a linearized file's first section) before the data that counts.
        int64_t writeStart = Reader.Stream->size();
        int64_t prev = w.startxref;
        if (replaceOwn) {
            // The old update is cut off at its start, and the new section is chained to the
            // section before it. For a cross-reference stream its number is freed as well: size 46
            // drops to 45, the new stream is object 45 again, and /Size stays at 46 however often
            // the file is edited.
            writeStart = w.ownStart;
            prev = w.ownPrev;
            if (!w.classic)
                --w.size;
        }
        QByteArray head; // catalog copy and Metadata object, before the Info object
        int64_t catalogOffset = 0, metaOffset = 0;
        if (catalogCopy) {
            QByteArray cat = w.rootText;
            if (w.rootInObjStm && w.strings) {
                QByteArray enc;
                if (!encryptStringsOf(cat, w.sec, rootNum, w.rootGen, enc)) {
                    LastError = EIO;
                    LastErrorText = QStringLiteral("the catalog's strings cannot be encrypted");
                    return done(false);
                }
                cat = enc;
            }
            const qsizetype open = cat.indexOf("<<");
            QByteArray insert = "/Metadata " + ref(MetadataObjNum, 0);
            int32_t vp = 0;
            if (Reader.Version < 13 && FindTopLevelKey(cat, "/Version", vp) == vtNone)
                insert += "/Version/1.4";
            cat.insert(open + 2, insert);
            // The offset is taken before the object is added to head; the 2 steps over its leading
            // line end. With H = 0, an update starting at 10000 has its first object at 10002.
            catalogOffset = writeStart + head.size() + 2 - w.H;
            head += "\r\n" + numText(rootNum) + ' ' + numText(w.rootGen) + " obj\n" + cat + "\nendobj";
        }
        if (newMetaObject) {
            metaOffset = writeStart + head.size() + 2 - w.H;
            // MetadataText is already in its stored form, encrypted where needed, so its size is
            // the right /Length. The line end before "endstream" is not part of the data.
            head += "\r\n" + numText(MetadataObjNum) + ' ' + numText(w.metaGen) + " obj\n<</Subtype/XML/Length " +
                    numText(MetadataText.size()) + "/Type/Metadata>>stream\n" + MetadataText + "\nendstream\nendobj";
        }
        InfoOffset = writeStart + head.size() + 2 - w.H;

        QByteArray u = "\r\n" + numText(w.infoNum) + ' ' + numText(w.infoGen) + " obj" + "\r\n" + "<<";
        for (int k = 1; k <= std::min(count, 8); ++k)
            if (!entryText[size_t(k)].isEmpty())
                u += "/" + QByteArray(StandardInfoKeys[size_t(k - 1)]) + entryText[size_t(k)];
        for (int k = 10; k <= count; ++k)
            if (!entryText[size_t(k)].isEmpty() && w.field(k)->IsPdfxNamespace)
                u += "/" + infoKeyOf(*w.field(k)) + entryText[size_t(k)];
        u += extras;
        u += w.classic ? ">>\r\nendobj\r\n" : ">>\nendobj\n";
        // u begins two bytes before InfoOffset, so this is the first byte after the Info object,
        // where the section starts. With InfoOffset 10002 and 200 bytes in u it is 10200. It must
        // be computed before the section is added to u.
        const int64_t startxref = InfoOffset - 2 + u.size();

        struct Entry {
            int32_t number, generation;
            int64_t offset;
        };
        std::vector<Entry> items{{w.infoNum, w.infoGen, InfoOffset}};
        if (newMetaObject)
            items.push_back({MetadataObjNum, w.metaGen, metaOffset});
        if (catalogCopy)
            items.push_back({rootNum, w.rootGen, catalogOffset});
        const TTrailer& tr = w.trailer;
        if (w.complete) {
            // Every object of the file where the repairs found it, with the
            // update's, in a section chained to nothing.
            pdf::engine::TPDFXrefObj xref(w.H);
            // The items hold offsets counted from the header, while AddEntry and WriteUpdateXref
            // are given file positions, so H is added back here and to startxref below.
            for (const Entry& e : items)
                xref.AddEntry(e.number, e.generation, pdf::engine::xtInUse, e.offset + w.H);
            TPDFStruct source = Reader;
            source.Trailer.Size = w.size;
            QByteArray trailer = "<</Root " + ref(rootNum, tr.Root.Generation) + "/Info " + ref(w.infoNum, w.infoGen);
            if (!tr.ID.isEmpty())
                trailer += "/ID" + tr.ID;
            if (tr.HasEncrypt())
                trailer += "/Encrypt " + tr.EncryptValueText();
            QBuffer section;
            section.open(QIODevice::WriteOnly);
            if (!xref.WriteUpdateXref(&section, source, startxref + w.H, trailer + ">>")) {
                LastError = EIO;
                LastErrorText = QStringLiteral("the cross-reference section cannot be written");
                return done(false);
            }
            u += section.data() + "startxref\r\n" + numText(startxref) + "\r\n%%EOF\r\n";
        } else if (w.classic) {
            // An entry takes 20 bytes: ten digits, a blank, five digits, " n" and the line end.
            // Each object gets a subsection of its own, so the numbers need not be neighbours.
            // prepareWrite recognises this layout when the file is edited again; the two have to
            // agree.
            u += "xref\r\n0 1\r\n0000000000 65535 f\r\n";
            for (const Entry& e : items)
                u += numText(e.number) + " 1\r\n" + offset10(e.offset) + ' ' + numText(e.generation).rightJustified(5, '0') +
                     " n\r\n";
            u += "trailer\r\n<</Prev " + numText(prev) + "/Size " + numText(w.size) + "/Root " +
                 ref(rootNum, tr.Root.Generation) + "/Info " + ref(w.infoNum, w.infoGen);
            if (!tr.ID.isEmpty())
                u += "/ID " + tr.ID;
            if (tr.HasEncrypt())
                u += "/Encrypt " + tr.EncryptValueText();
            // Entries after which the /Prev cannot be read are left out.
            TTrailer check;
            // A trial trailer with /Size 1 before the extra entries and /Prev 1 after them. If
            // both read back as 1, the entries disturb neither; otherwise they are dropped, since
            // a lost /Prev would cut off the older sections.
            QByteArray extra = w.extraTrailer;
            if (!extra.isEmpty() && (!ParseTrailer("trailer<</Size 1" + extra + "/Prev 1>>", check) ||
                                     check.Prev != 1 || check.Size != 1))
                extra.clear();
            u += extra + ">>\r\nstartxref\r\n" + numText(startxref) + "\r\n%%EOF\r\n";
        } else {
            // The stream takes the next free number and lists itself. The items are sorted because
            // /Index is to ascend and the data rows must follow in the same order.
            const int32_t self = w.size;
            items.push_back({self, 0, startxref});
            std::sort(items.begin(), items.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
            bool narrow = true;
            int64_t largest = 0;
            for (const Entry& e : items) {
                // With generation 0 throughout and offsets below 4 GB, a row is just a four-byte
                // offset: a type of width 0 means "in use" by default, and a generation of width 0
                // means 0. The offset 10002 is stored as 00 00 27 12.
                narrow = narrow && e.generation == 0 && e.offset <= 0xFFFFFFFFll;
                largest = std::max(largest, e.offset);
            }
            int offsetBytes = 4;
            // Grows from 4 bytes until the largest offset fits; 2^32 needs 5. In the narrow form
            // it stays 4, which the fixed /W relies on. The bound of 8 also keeps the shift below
            // 64 bits.
            while (offsetBytes < 8 && (largest >> (8 * offsetBytes)) != 0)
                ++offsetBytes;
            QByteArray data, index;
            for (const Entry& e : items) {
                if (!narrow)
                    data += char(1);
                for (int b = offsetBytes - 1; b >= 0; --b)
                    data += char((e.offset >> (8 * b)) & 0xFF);
                if (!narrow) {
                    data += char((e.generation >> 8) & 0xFF);
                    data += char(e.generation & 0xFF);
                }
                index += numText(e.number) + " 1 ";
            }
            // The last blank becomes the closing bracket: "45 1 46 1 " turns into "45 1 46 1]".
            // There is something to replace, as the Info object and the stream are listed in any
            // case.
            index[index.size() - 1] = ']';
            u += numText(self) + " 0 obj<</Length " + numText(data.size()) + "/Prev " + numText(prev) + "/Root " +
                 ref(rootNum, tr.Root.Generation) + "/Size " + numText(self + 1) + "/Info " + ref(w.infoNum, w.infoGen);
            if (!tr.ID.isEmpty())
                u += "/ID" + tr.ID;
            if (tr.HasEncrypt())
                u += "/Encrypt " + tr.EncryptValueText();
            u += (narrow ? QByteArray("/W[0 4 0]") : "/W[1 " + numText(offsetBytes) + " 2]") + "/Index[" + index +
                 "/Type/XRef>>stream\r\n" + data + "\r\nendstream\nendobj\n";
            u += "startxref\r\n" + numText(startxref) + "\r\n%%EOF\r\n";
        }
        UpdateText = head + u;

        // For an outside stream keepBytes is set, so the packet was not prepared for overwriting
        // and no own update is replaced: writeStart is the end of the stream. There is no copy
        // here; after a failure WriteInfoToStream cuts the stream back to its old size.
        if (outsideStream_) {
            // Only appended: nothing was to be written over.
            QIODevice* const out = Reader.Stream;
            if (!out->seek(writeStart) || out->write(UpdateText) != UpdateText.size()) {
                LastError = EIO;
                LastErrorText = QStringLiteral("the stream cannot be written");
                return done(false);
            }
            if (newMetaObject)
                MetadataOffset = metaOffset;
            return done(true);
        }

        // Written on a copy of the file up to where the update begins.
        TInPlaceCopy copy;
        // Copying stops at writeStart. Where an own update is replaced this leaves the old one
        // out, so nothing of it can remain behind a shorter new one.
        if (!copy.Open(fileName, {}, writeStart)) {
            LastError = copy.Error();
            LastErrorText = copy.ErrorString();
            return done(false);
        }
        QIODevice* out = copy.Device();
        const auto failWrite = [&]() {
            LastError = LastError ? LastError : EIO;
            LastErrorText = SystemErrorText(LastError);
            copy.Discard();
            return done(false);
        };
        // A packet of unchanged length goes over the old data in the copy, not in the file itself,
        // so a failure in either write leaves the file as it was.
        if (metaResult == 0 && (!out->seek(MetadataOffset) || out->write(MetadataText) != MetadataText.size()))
            return failWrite();
        if (!out->seek(writeStart) || out->write(UpdateText) != UpdateText.size())
            return failWrite();
        // Until here MetadataOffset was the file position needed for seeking; afterwards it counts
        // from the header, as InfoOffset does.
        if (metaResult == 0)
            MetadataOffset -= w.H;
        else if (newMetaObject)
            MetadataOffset = metaOffset;
        // Close our own reading handle before the copy takes the file's place.
        if (openedHere)
            CloseFile();
        if (!copy.Commit(KeepFileTime)) {
            LastError = copy.Error();
            LastErrorText = copy.ErrorString();
            return done(false);
        }
        return done(true);
    } catch (const platform::shell::TOLEStreamError& e) {
        // A caller's stream that refused: its own words say why.
        LastError = EIO;
        LastErrorText = e.Message();
        return done(false);
    } catch (...) {
        // An error noted earlier is kept. An exception that noted none, such as the one keepText
        // throws, gets the general text.
        if (!LastErrorText.isEmpty() || LastError)
            return done(false);
        LastErrorText = QStringLiteral("the file cannot be read");
        return done(false);
    }
}

// Removes the chosen metadata in a copy or in a memory image of the file, then commits the copy in
// its place. Unlike WriteInfo it blanks old bytes instead of adding new objects, so a signed file
// is refused. Reader points into local objects for the time of the call and must be reset before
// they go.
bool TPDFInfo::RemoveMetadata(const QString& fileName, bool clearInfo, bool clearComponents, bool clearDocument)
{
    LastError = 0;
    LastErrorText.clear();
    try {
        // A file of ordinary size is worked on in memory and written out
        // whole: the walk reads, seeks and asks the size hundreds of times,
        // each a system call on a file. A larger one is worked on in its copy.
        constexpr qint64 kInMemoryLimit = 64 << 20;
        const qint64 size = QFileInfo(fileName).size();
        const bool inMemory = size <= kInMemoryLimit;
        TInPlaceCopy copy;
        // A file held in memory needs an empty copy, which gets the finished bytes in one write at
        // the end; a larger one is copied whole and edited there.
        if (!copy.Open(fileName, {}, inMemory ? 0 : -1)) {
            LastError = copy.Error();
            LastErrorText = copy.ErrorString();
            return false;
        }
        QByteArray data;
        QBuffer buffer(&data);
        if (inMemory) {
            QFile source(fileName);
            if (!source.open(QIODevice::ReadOnly)) {
                copy.Discard();
                LastError = EACCES;
                LastErrorText = SystemErrorText(LastError);
                return false;
            }
            // The array is filled before the buffer is opened on it, because it must not be
            // changed from outside while the buffer is in use. What the routines write through the
            // buffer lands in data.
            data = source.readAll();
            buffer.open(QIODevice::ReadWrite);
        }
        QIODevice* const stream = inMemory ? static_cast<QIODevice*>(&buffer) : copy.Device();
        Reader = TPDFStruct{};
        Reader.Stream = stream;
        Reader.Limits = Limits;
        FileName = fileName;
        // Drops the copy and the reader's pointer to the local stream, then notes the error. The
        // file itself has not been touched at any point where this is called.
        const auto refuse = [&](int error, const QString& why) {
            copy.Discard();
            Reader = TPDFStruct{};
            LastError = error;
            LastErrorText = why;
            return false;
        };
        if (!ReadPDFHeader(Reader))
            return refuse(EINVAL, QStringLiteral("not a PDF file"));
        // The newest section's kind picks the routine; a file without one
        // is read by the table its objects give.
        const bool startFound = FindStartXref(Reader);
        // A table begins with the word "xref", a cross-reference stream with its object number, as
        // in "45 0 obj". The stored offset counts from the header, so the header's position is
        // added before seeking. Without a startxref the routine for the other kind is used.
        const bool classic = startFound && stream->seek(Reader.StartXref + Reader.HeaderOffset) &&
                             stream->read(32).trimmed().startsWith("xref");
        if (!ReadXrefOrRebuild(Reader, startFound))
            return refuse(EINVAL, QStringLiteral("the cross-reference data cannot be read"));
        // Nothing asked: the file is read, never written (a section
        // appended for nothing would still change its bytes).
        if (!clearInfo && !clearDocument && !clearComponents) {
            copy.Discard();
            Reader = TPDFStruct{};
            return true;
        }
        if (Reader.Trailer.HasEncrypt() || Reader.Encrypted) {
            InitPDFSecurity(Reader);
            if (!Reader.Security || Reader.Security->MethodUnsupported() || !usableForPasswords())
                return refuse(ENOTSUP, QStringLiteral("the file's encryption cannot be used"));
            bool unsupported = false;
            if (!authenticate(QString(), unsupported))
                askPassword(Reader);
            if (!authenticate(QString(), unsupported))
                return refuse(EACCES, PasswordNotAcceptedText());
        }
        if (DocumentHasSignatures(Reader))
            return refuse(EPERM, QStringLiteral("the file carries a digital signature; it is left as it is"));
        QString why;
        const bool ok = classic ? RemoveInfoAndXMPInXrefTables(Reader, clearInfo, clearDocument, clearComponents, &why)
                                : RemoveInfoAndXMPInPlace(Reader, clearInfo, clearDocument, clearComponents, &why);
        if (!ok)
            return refuse(EIO, why.isEmpty() ? QStringLiteral("the metadata cannot be removed") : why);
        // Blanks keep every offset, so a table that leads astray would still
        // lead astray: the file gets a section that finds every object.
        if (!pdf::engine::AppendCompleteXrefSection(Reader))
            return refuse(EIO, QStringLiteral("the cross-reference section cannot be written"));
        // The reader is let go before the commit, because its stream is the buffer or the copy's
        // own device. A larger file has been edited in the copy already, so the write below
        // concerns the memory image alone.
        Reader = TPDFStruct{};
        if (inMemory && copy.Device()->write(data) != data.size())
            return refuse(EIO, SystemErrorText(EIO));
        if (!copy.Commit(KeepFileTime)) {
            LastError = copy.Error();
            LastErrorText = copy.ErrorString();
            return false;
        }
        return true;
    } catch (...) {
        // The exception may have left Reader pointing at the buffer or the copy, both of which are
        // gone by now.
        Reader = TPDFStruct{};
        LastErrorText = QStringLiteral("the metadata cannot be removed");
        return false;
    }
}

} // namespace tessivo
