/*
 * Moves bytes between storage and the XML code through streams that can be stacked: memory or a
 * device at the bottom, a block buffer above it, and a codec on top that converts between the
 * stored encoding and UTF-8 or ANSI text. A codec settles its encoding on first use, by looking at
 * the opening bytes or by writing a mark, and from then on works in that one direction. Reading
 * goes a byte at a time and allows one or two characters to be given back. The storage streams
 * report trouble as a short count; the buffered writer and the codec turn a short write into
 * EStreamError.
 */
#include "core/xml/XmlStreams.h"

#include "core/xml/XmlErrors.h"
#include "core/xml/XmlText.h"

#include <algorithm>
#include <cstring>

namespace tessivo::xml {

int64_t TStream::Size()
{
    // Finds the size by going to the end and back, so the position must be noted first. Streams
    // that can't really move still work with this as long as they answer these three calls.
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    // Seek may leave the position beyond the end; reading there gives 0.
    if (count <= 0 || fPos >= fData.size())
        return 0;
    const int64_t n = std::min<int64_t>(count, fData.size() - fPos);
    std::memcpy(buffer, fData.constData() + fPos, size_t(n));
    fPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // Grows only when the write reaches past the end, so writing in the middle overwrites in
    // place.
    if (fPos + count > fData.size())
        fData.resize(qsizetype(fPos + count));
    std::memcpy(fData.data() + fPos, buffer, size_t(count));
    fPos += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning: fPos = offset; break;
    case TSeekOrigin::soCurrent: fPos += offset; break;
    case TSeekOrigin::soEnd: fPos = fData.size() + offset; break;
    }
    // Clamped at the start only; there is no upper limit.
    if (fPos < 0)
        fPos = 0;
    return fPos;
}

// ---- TIODeviceStream ----

int64_t TIODeviceStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const qint64 n = fDevice->read(static_cast<char*>(buffer), count);
    // A device error looks like the end of input to the caller.
    return n < 0 ? 0 : n;
}

int64_t TIODeviceStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const qint64 n = fDevice->write(static_cast<const char*>(buffer), count);
    // An error becomes a count of 0, which callers detect by comparing it with what they asked
    // for.
    return n < 0 ? 0 : n;
}

int64_t TIODeviceStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = 0;
    switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent:
        // A mere question for the position, answered without a seek on the device.
        if (offset == 0)
            return fDevice->pos();
        target = fDevice->pos() + offset;
        break;
    case TSeekOrigin::soEnd: target = fDevice->size() + offset; break;
    }
    if (target < 0)
        target = 0;
    fDevice->seek(target);
    // Returns where the device really stands, which differs from target if the seek failed.
    return fDevice->pos();
}

int64_t TIODeviceStream::Size() { return fDevice->size(); }

// ---- TBufferedReadStream ----

TBufferedReadStream::TBufferedReadStream(TStream* source, bool ownsSource)
    : fSource(source), fBuffer(size_t(BlockSize)), fOwnsSource(ownsSource)
{
}

TBufferedReadStream::~TBufferedReadStream()
{
    if (fOwnsSource)
        delete fSource;
}

void TBufferedReadStream::loadBlock(int64_t block)
{
    // Fills the buffer with one block, counted from 0. The clamp handles the last block and what
    // lies behind it: with blocks of 100 bytes and a source of 250, block 2 holds 50 and block 3
    // holds 0. A count of 0 is how Read sees the end.
    fBlock = block;
    const int64_t size = fSource->Size();
    fBytesInBlock = std::clamp<int64_t>(size - block * BlockSize, 0, BlockSize);
    if (fBytesInBlock > 0) {
        fSource->Seek(block * BlockSize, TSeekOrigin::soBeginning);
        const int64_t got = fSource->Read(fBuffer.data(), fBytesInBlock);
        fBytesInBlock = std::max<int64_t>(got, 0);
    }
}

void TBufferedReadStream::reload()
{
    // Turns the position into a block and an offset. The source is read only if the block changed,
    // so giving back a byte within the block costs nothing.
    const int64_t block = fPosition / BlockSize;
    fOffset = fPosition % BlockSize;
    if (block != fBlock)
        loadBlock(block);
    fNeedsReload = false;
}

int64_t TBufferedReadStream::Read(void* buffer, int64_t count)
{
    if (!fSource || count <= 0)
        return 0;
    if (fNeedsReload)
        reload();
    auto* out = static_cast<unsigned char*>(buffer);
    // Fast path for the byte-wise reader. It leaves the last byte of a block to the loop below,
    // since taking that one also means loading the next block.
    if (count == 1 && fOffset < fBytesInBlock - 1) {
        *out = fBuffer[size_t(fOffset++)];
        ++fPosition;
        return 1;
    }
    int64_t copied = 0;
    while (copied < count) {
        const int64_t piece = std::min(fBytesInBlock - fOffset, count - copied);
        if (piece <= 0)
            break;
        std::memcpy(out + copied, fBuffer.data() + fOffset, size_t(piece));
        fOffset += piece;
        fPosition += piece;
        copied += piece;
        // The next block is loaded as soon as this one is used up, so fOffset is ready for the
        // next call. At the end of the source the new block is empty and further reads give 0. A
        // later Seek backwards finds a different block number and loads again.
        if (fOffset >= fBytesInBlock) {
            loadBlock(fBlock + 1);
            fOffset = 0;
        }
    }
    return copied;
}

int64_t TBufferedReadStream::Write(const void*, int64_t)
{
    throw EStreamError("buffered read stream cannot be written");
}

int64_t TBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning: fPosition = offset; break;
    case TSeekOrigin::soCurrent:
        // Leaves fNeedsReload alone, so asking for the position doesn't disturb the fast path.
        if (offset == 0)
            return fPosition;
        fPosition += offset;
        break;
    case TSeekOrigin::soEnd: fPosition = Size() + offset; break;
    }
    if (fPosition < 0)
        fPosition = 0;
    // Only the position changes here; the work waits for the next Read, and several seeks in a row
    // cost one reload at most.
    fNeedsReload = true;
    return fPosition;
}

// ---- TBufferedWriteStream ----

TBufferedWriteStream::TBufferedWriteStream(TStream* target, bool ownsTarget)
    : fTarget(target), fBuffer(size_t(BufferSize)), fOwnsTarget(ownsTarget)
{
}

TBufferedWriteStream::~TBufferedWriteStream()
{
    try {
        Flush();
    } catch (const EStreamError&) {
        // Nowhere to report it from a destructor; savers flush explicitly.
    }
    // Must follow the flush, which still writes to the target.
    if (fOwnsTarget)
        delete fTarget;
}

void TBufferedWriteStream::Flush()
{
    if (fBuffered <= 0)
        return;
    // The count is cleared before the write, so after a failure the bytes are given up and the
    // flush in the destructor doesn't try them again. A null target counts as a short write.
    const int64_t n = fBuffered;
    fBuffered = 0;
    const int64_t written = fTarget ? fTarget->Write(fBuffer.data(), n) : 0;
    if (written != n)
        throw EStreamError("short write");
}

int64_t TBufferedWriteStream::Read(void*, int64_t)
{
    throw EStreamError("buffered write stream cannot be read");
}

int64_t TBufferedWriteStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    // Strictly less, so this path never leaves a full buffer. With room for 100 bytes and 90
    // waiting, a write of 10 takes the loop below, which fills the buffer and flushes it.
    if (fBuffered + count < BufferSize) {
        std::memcpy(fBuffer.data() + fBuffered, in, size_t(count));
        fBuffered += count;
        fTotal += count;
        return count;
    }
    int64_t taken = 0;
    while (taken < count) {
        const int64_t piece = std::min(BufferSize - fBuffered, count - taken);
        std::memcpy(fBuffer.data() + fBuffered, in + taken, size_t(piece));
        fBuffered += piece;
        fTotal += piece;
        taken += piece;
        if (fBuffered == BufferSize)
            Flush();
    }
    return taken;
}

int64_t TBufferedWriteStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Accepts only moves that lead to the present end, which is enough to ask for position and
    // size. fTotal includes bytes still waiting in the buffer.
    if ((origin == TSeekOrigin::soBeginning && offset == fTotal) ||
        (origin != TSeekOrigin::soBeginning && offset == 0))
        return fTotal;
    throw EStreamError("buffered write stream cannot seek");
}

// ---- TCodecStream ----

namespace {
// Opening bytes that give away an encoding. mark is true if they are a byte order mark to be
// skipped, and false if they are already text and must be read again.
struct Signature {
    unsigned char bytes[4];
    int length;
    uint8_t id;
    bool mark;
};

// The first match wins, so the order counts: FF FE 00 00 has to come before its own beginning FF
// FE, and FE FF 00 00 before FE FF. The marked rows also come first for firstWrite, which takes
// the first row with its id.
const Signature kSignatures[15] = {
    {{0x00, 0x00, 0xFE, 0xFF}, 4, encUcs4_1234, true},
    {{0xFF, 0xFE, 0x00, 0x00}, 4, encUcs4_4321, true},
    {{0x00, 0x00, 0xFF, 0xFE}, 4, encUcs4_2143, true},
    {{0xFE, 0xFF, 0x00, 0x00}, 4, encUcs4_3412, true},
    {{0xFE, 0xFF}, 2, encUtf16Be, true},
    {{0xFF, 0xFE}, 2, encUtf16Le, true},
    {{0xEF, 0xBB, 0xBF}, 3, encUtf8, true},
    {{0x00, 0x00, 0x00, 0x3C}, 4, encUcs4_1234, false},
    {{0x3C, 0x00, 0x00, 0x00}, 4, encUcs4_4321, false},
    {{0x00, 0x00, 0x3C, 0x00}, 4, encUcs4_2143, false},
    {{0x00, 0x3C, 0x00, 0x00}, 4, encUcs4_3412, false},
    {{0x00, 0x3C, 0x00, 0x3F}, 4, encUtf16Be, false},
    {{0x3C, 0x00, 0x3F, 0x00}, 4, encUtf16Le, false},
    {{0x3C, 0x3F, 0x78, 0x6D}, 4, encUtf8, false},
    {{0x4C, 0x6F, 0xA7, 0x94}, 4, encEbcdic, false},
};

// Encodings that the table can recognise but that firstRead and firstWrite refuse.
bool unreadable(uint8_t id)
{
    return id == encUcs4_1234 || id == encUcs4_2143 || id == encUcs4_3412 || id == encEbcdic;
}
} // namespace

void TCodecStream::SetEncoding(uint8_t id)
{
    fEncoding = id;
    // readUnit and writeUnit go by this flag, so the encoding has to be changed through here and
    // not by setting fEncoding alone.
    fBigEndian = id == encUtf16BeNoMark || id == encUtf16Be;
}

void TCodecStream::firstRead()
{
    if (!fSource)
        throw EStreamError("codec without a source");
    fMode = 1;
    unsigned char head[4] = {0, 0, 0, 0};
    int64_t n = 0;
    // The source may deliver fewer bytes than asked for, so this goes on until four are there or
    // the input ends.
    while (n < 4) {
        const int64_t got = fSource->Read(head + n, 4 - n);
        if (got <= 0)
            break;
        n += got;
    }
    const Signature* found = nullptr;
    for (const Signature& s : kSignatures) {
        const int64_t cmp = std::min<int64_t>(n, s.length);
        if (std::memcmp(head, s.bytes, size_t(cmp)) == 0) {
            found = &s;
            break;
        }
    }
    // Input without a known signature is taken as UTF-8 without a mark.
    fEncoding = found ? found->id : uint8_t(encUtf8);
    fMark = found ? found->mark : false;
    if (unreadable(fEncoding))
        throw EStreamError("unsupported byte encoding");
    // Puts the source where the text begins. After a three-byte mark with four bytes read, the
    // move is 3 - 4 = -1, so the fourth byte is read again. Without a mark all n bytes go back.
    if (fMark)
        fSource->Seek(found->length - n, TSeekOrigin::soCurrent);
    else
        fSource->Seek(-n, TSeekOrigin::soCurrent);
    SetEncoding(fEncoding);
}

void TCodecStream::firstWrite()
{
    fMode = 2;
    if (unreadable(fEncoding))
        throw EStreamError("unsupported byte encoding");
    fMark = false;
    // ANSI and the two NoMark encodings start directly with text. For the others the mark is
    // written here, ahead of the first character.
    if (fEncoding != encAnsi && fEncoding != encUtf16BeNoMark && fEncoding != encUtf16LeNoMark) {
        for (const Signature& s : kSignatures) {
            if (s.id == fEncoding) {
                fMark = s.mark;
                if (fMark)
                    writeSourceBytes(s.bytes, s.length);
                break;
            }
        }
    }
    SetEncoding(fEncoding);
}

int64_t TCodecStream::Read(void* buffer, int64_t count)
{
    // fMode is 0 before first use, 1 while reading and 2 while writing. The first call decides,
    // and the other direction then throws.
    if (fMode == 0)
        firstRead();
    else if (fMode != 1)
        throw EStreamError("codec is writing");
    if (count != 1)
        throw EStreamError("codec reads one byte at a time");
    // ReadChar uses 0 for the end of input, so a zero character in the text ends the reading too.
    const unsigned char b = ReadChar();
    if (b == 0)
        return 0;
    *static_cast<unsigned char*>(buffer) = b;
    return 1;
}

int64_t TCodecStream::Write(const void* buffer, int64_t count)
{
    if (!fSource)
        throw EStreamError("codec without a target");
    // Detection of a short write is left to writeSourceBytes, which throws; count is therefore
    // returned as it came.
    if (fMode == 0)
        firstWrite();
    else if (fMode != 2)
        throw EStreamError("codec is reading");
    WriteBuf(static_cast<const unsigned char*>(buffer), count);
    return count;
}

int64_t TCodecStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (fMode == 0)
        throw EStreamError("codec not yet used");
    if (origin == TSeekOrigin::soCurrent && offset == 0)
        return fSource->Position();
    // Goes back by characters, not bytes: the source returns to a noted start position and the
    // rest of a decoded character is dropped. Only the two latest starts are known, so -2 needs
    // two characters read since the last step back. The result is 0 here, not a position.
    if (origin == TSeekOrigin::soCurrent && (offset == -1 || offset == -2) && fMode == 1) {
        fCharBuffer.clear();
        fBufferIndex = 0;
        fSource->Seek(offset == -1 ? fLastPosition : fPreviousPosition, TSeekOrigin::soBeginning);
        return 0;
    }
    if (origin == TSeekOrigin::soEnd && offset == 0)
        return fSource->Size();
    // Accepted without moving anything, which lets TStream::Size restore the position after its
    // question for the end.
    if (origin == TSeekOrigin::soBeginning)
        return 0;
    throw EStreamError("codec cannot give back that many characters");
}

void TCodecStream::MarkPosition()
{
    // ReadChar calls this before it fetches a character, so fLastPosition is the start of the
    // latest character and fPreviousPosition the start of the one before. With "<" at 10 and "b"
    // at 11 they are 11 and 10.
    fPreviousPosition = fLastPosition;
    fLastPosition = fSource->Position();
}

void TCodecStream::WriteBuf(const unsigned char* buffer, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        WriteChar(buffer[i]);
}

bool TCodecStream::readUnit(char16_t& unit)
{
    unsigned char b[2];
    // A source may hand over just one byte, so the second is asked for again. If it doesn't come,
    // the lone byte counts as the end of input.
    int64_t n = fSource->Read(b, 2);
    if (n == 1)
        n += std::max<int64_t>(fSource->Read(b + 1, 1), 0);
    if (n < 2)
        return false;
    // The bytes 20 AC give 0x20AC in big-endian order and 0xAC20 in little-endian order.
    unit = fBigEndian ? char16_t((b[0] << 8) | b[1]) : char16_t((b[1] << 8) | b[0]);
    return true;
}

void TCodecStream::writeSourceBytes(const void* bytes, int64_t count)
{
    if (count <= 0)
        return;
    if (fSource->Write(bytes, count) != count)
        throw EStreamError("short write");
}

void TCodecStream::writeUnit(char16_t unit)
{
    unsigned char b[2];
    if (fBigEndian) {
        b[0] = static_cast<unsigned char>(unit >> 8);
        b[1] = static_cast<unsigned char>(unit & 0xFF);
    } else {
        b[0] = static_cast<unsigned char>(unit & 0xFF);
        b[1] = static_cast<unsigned char>(unit >> 8);
    }
    writeSourceBytes(b, 2);
}

void TCodecStream::reportLoss()
{
    // The handler is told once per codec, however many characters are lost.
    if (fLossReported)
        return;
    fLossReported = true;
    if (OnUnicodeLoss)
        OnUnicodeLoss();
}

// ---- TUtf8Stream ----

unsigned char TUtf8Stream::ReadChar()
{
    // The remaining bytes of a decoded character go out first. No position is marked for them, so
    // a step back returns to the start of the whole character.
    if (fBufferIndex < int(fCharBuffer.size()))
        return static_cast<unsigned char>(fCharBuffer[size_t(fBufferIndex++)]);
    fCharBuffer.clear();
    fBufferIndex = 0;
    MarkPosition();
    switch (fEncoding) {
    case encAnsi: {
        unsigned char b;
        if (fSource->Read(&b, 1) != 1)
            return 0;
        // One ANSI byte can become several UTF-8 bytes; the buffer hands them out over the next
        // calls.
        fCharBuffer = AnsiToUtf8Str(std::string(1, char(b)));
        break;
    }
    case encUtf8: {
        unsigned char b;
        if (fSource->Read(&b, 1) != 1)
            return 0;
        fCharBuffer += char(b);
        // Number of bytes that follow, read off the lead byte: E2 lies below F0, so two more are
        // expected. A byte that can't lead a character counts as one on its own.
        const int follow = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : 0;
        for (int k = 0; k < follow; ++k) {
            unsigned char c;
            if (fSource->Read(&c, 1) != 1)
                break;
            // After C3 the byte 41 is no continuation, so it goes back and C3 is passed on alone,
            // unrepaired.
            if ((c & 0xC0) != 0x80) {
                // Not part of this character: it starts the next one.
                fSource->Seek(-1, TSeekOrigin::soCurrent);
                break;
            }
            fCharBuffer += char(c);
        }
        break;
    }
    case encUtf16BeNoMark:
    case encUtf16LeNoMark:
    case encUtf16Be:
    case encUtf16Le: {
        char16_t u;
        if (!readUnit(u))
            return 0;
        char16_t units[2] = {u, 0};
        int count = 1;
        if (u >= 0xD800 && u <= 0xDBFF) {
            char16_t low;
            // Noted because the attempt to read the second half may move the source by zero, one
            // or two bytes. If no low surrogate follows, the unit is read again as the next
            // character. D83D with DE00 makes one character of four UTF-8 bytes.
            const int64_t before = fSource->Position();
            if (readUnit(low) && low >= 0xDC00 && low <= 0xDFFF) {
                units[1] = low;
                count = 2;
            } else {
                fSource->Seek(before, TSeekOrigin::soBeginning);
            }
        }
        fCharBuffer = WideToUtf8Str(QString(reinterpret_cast<const QChar*>(units), count));
        break;
    }
    default:
        throw EStreamError("unsupported byte encoding");
    }
    if (fCharBuffer.empty())
        return 0;
    return static_cast<unsigned char>(fCharBuffer[size_t(fBufferIndex++)]);
}

void TUtf8Stream::WriteChar(unsigned char b)
{
    if (fEncoding == encUtf8) {
        writeSourceBytes(&b, 1);
        return;
    }
    if (fEncoding != encAnsi && fEncoding != encUtf16BeNoMark && fEncoding != encUtf16LeNoMark &&
        fEncoding != encUtf16Be && fEncoding != encUtf16Le)
        throw EStreamError("unsupported byte encoding");
    // On writing, the buffer collects the bytes of one character over several calls. After the
    // lead byte E2 the first two calls write nothing and the third converts all three bytes.
    fCharBuffer += char(b);
    const auto lead = static_cast<unsigned char>(fCharBuffer[0]);
    const size_t need = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    if (fCharBuffer.size() < need)
        return;
    const QString wide = Utf8ToWideStr(fCharBuffer);
    fCharBuffer.clear();
    if (fEncoding == encAnsi) {
        unsigned char a;
        if (wide.size() == 1 && UnicodeToAnsiChar(wide.at(0).unicode(), a))
            writeSourceBytes(&a, 1);
        return;
    }
    // One unit, or a surrogate pair for a character outside the BMP.
    if (wide.size() == 1 || (wide.size() == 2 && wide.at(0).isHighSurrogate()))
        for (QChar c : wide)
            writeUnit(c.unicode());
}

void TUtf8Stream::WriteBuf(const unsigned char* buffer, int64_t count)
{
    // UTF-8 needs no conversion, so the whole block goes out in one write.
    if (fEncoding == encUtf8)
        writeSourceBytes(buffer, count);
    else
        TCodecStream::WriteBuf(buffer, count);
}

// ---- TAnsiStream ----

unsigned char TAnsiStream::ReadChar()
{
    // Each call yields a whole character, so nothing is buffered. Bytes from a UTF-8 source are
    // passed on as they are; LoadFromStream relies on that when it sets Utf8Encoded.
    MarkPosition();
    switch (fEncoding) {
    case encAnsi:
    case encUtf8: {
        unsigned char b;
        return fSource->Read(&b, 1) == 1 ? b : 0;
    }
    case encUtf16BeNoMark:
    case encUtf16LeNoMark:
    case encUtf16Be:
    case encUtf16Le: {
        char16_t u;
        if (!readUnit(u))
            return 0;
        if (u == 0)
            return 0;
        unsigned char a;
        if (UnicodeToAnsiChar(u, a))
            return a;
        // A character outside the ANSI code page is replaced by "?" and reading continues; the
        // caller learns of it through OnUnicodeLoss.
        reportLoss();
        return '?';
    }
    default:
        throw EStreamError("unsupported byte encoding");
    }
}

void TAnsiStream::WriteChar(unsigned char b)
{
    // Every ANSI byte is a complete character, so it is converted at once, to one or more bytes in
    // UTF-8 or to one UTF-16 unit.
    switch (fEncoding) {
    case encAnsi: writeSourceBytes(&b, 1); break;
    case encUtf8: {
        const std::string u = AnsiToUtf8Str(std::string(1, char(b)));
        writeSourceBytes(u.data(), int64_t(u.size()));
        break;
    }
    case encUtf16BeNoMark:
    case encUtf16LeNoMark:
    case encUtf16Be:
    case encUtf16Le: writeUnit(AnsiCharToUnicode(b)); break;
    default: throw EStreamError("unsupported byte encoding");
    }
}

void TAnsiStream::WriteBuf(const unsigned char* buffer, int64_t count)
{
    if (fEncoding == encAnsi)
        writeSourceBytes(buffer, count);
    else
        TCodecStream::WriteBuf(buffer, count);
}

void WriteStringToStream(TStream& stream, const std::string& text)
{
    // Leaving early matters for an unused codec, where even an empty Write would trigger
    // firstWrite and put out a mark.
    if (text.empty())
        return;
    stream.Write(text.data(), int64_t(text.size()));
}

} // namespace tessivo::xml
