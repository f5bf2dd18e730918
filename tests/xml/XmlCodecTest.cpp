// Buffered streams and the character codecs: detection, conversion, giving
// characters back, misuse.

#include "XmlTestUtil.h"

#include <gtest/gtest.h>

using namespace tessivo::xml;

namespace {

// Builds the bytes by hand, so the result does not depend on the machine's byte order. Characters
// beyond U+FFFF come out as their two surrogates, each in the chosen order.
QByteArray utf16(const QString& text, bool bigEndian, bool mark)
{
    QByteArray out;
    if (mark)
        out += bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        // The explicit length of 1 matters: the high byte of ASCII text is 0, and as a plain C
        // string it would add nothing. For example, '<' in big-endian order becomes 00 3C.
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

// Reads one byte per call because the codec throws on a larger count, as MisuseAndGivingBack
// checks.
std::string readAll(TCodecStream& codec)
{
    std::string s;
    unsigned char c;
    while (codec.Read(&c, 1) == 1)
        s += char(c);
    return s;
}

// A target that takes only part of each write.
class ShortStream : public TMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override
    {
        // A write of 10 bytes takes 7 and returns 7; writes of up to 3 bytes are taken whole.
        return TMemoryStream::Write(buffer, count > 3 ? count - 3 : count);
    }
};

} // namespace

TEST(XmlBufferedStreams, ReadBlocksAndSeek)
{
    QByteArray data(65536 + 100, '\0');
    // The pattern repeats only every 256 bytes, so bytes that are lost, doubled or shifted by less
    // than that show up in the comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    TMemoryStream source(data);
    TBufferedReadStream in(&source, false);
    EXPECT_EQ(in.Size(), data.size());
    QByteArray got;
    unsigned char c;
    while (in.Read(&c, 1) == 1)
        got += char(c);
    EXPECT_EQ(got, data);
    EXPECT_EQ(in.Read(&c, 1), 0);
    // The 20 bytes cross the block boundary at 65536: 6 come from the first block and 14 from the
    // second, and a single Read must deliver them all.
    in.Seek(65530, TSeekOrigin::soBeginning);
    char buf[20];
    ASSERT_EQ(in.Read(buf, 20), 20);
    EXPECT_EQ(QByteArray(buf, 20), data.mid(65530, 20));
    // The read ended at 65550, so ten back is 65540, a position counted in the caller's bytes and
    // not in whole blocks read from the source.
    EXPECT_EQ(in.Seek(-10, TSeekOrigin::soCurrent), 65540);
    EXPECT_EQ(in.Seek(-1, TSeekOrigin::soEnd), data.size() - 1);
    // Only one byte is left before the end, so a request for 20 returns 1 and does not throw.
    ASSERT_EQ(in.Read(buf, 20), 1);
    EXPECT_EQ(buf[0], data.back());
    EXPECT_THROW(in.Write("x", 1), EStreamError);

    // A source of exactly one block ends with a read that returns 0.
    TMemoryStream exact(QByteArray(65536, 'x'));
    TBufferedReadStream in2(&exact, false);
    int64_t n = 0;
    while (in2.Read(&c, 1) == 1)
        ++n;
    EXPECT_EQ(n, 65536);
}

TEST(XmlBufferedStreams, WriteBuffersAndReportsShortWrites)
{
    TMemoryStream target;
    {
        TBufferedWriteStream out(&target, false);
        for (int i = 0; i < 65535; ++i)
            out.Write("a", 1);
        // 65535 bytes are one short of a block, so nothing has reached the target yet; the next
        // byte fills the block and sends it on.
        EXPECT_EQ(target.Size(), 0);
        out.Write("b", 1);
        EXPECT_EQ(target.Size(), 65536);
        out.Write("cd", 2);
        EXPECT_EQ(out.Size(), 65538);
        EXPECT_EQ(out.Seek(0, TSeekOrigin::soCurrent), 65538);
        // Seeking to the current position is allowed and changes nothing, while any real move,
        // such as back to 3, throws.
        EXPECT_EQ(out.Seek(65538, TSeekOrigin::soBeginning), 65538);
        EXPECT_THROW(out.Seek(3, TSeekOrigin::soBeginning), EStreamError);
        char c;
        EXPECT_THROW(out.Read(&c, 1), EStreamError);
    }
    // The last two bytes arrive at the latest when the writer is destroyed at the end of the scope
    // above. The final "bcd" spans the block boundary, with 'b' the last byte of the first block.
    EXPECT_EQ(target.Size(), 65538);
    EXPECT_EQ(target.Data().right(3), "bcd");

    ShortStream shortTarget;
    TBufferedWriteStream out(&shortTarget, false);
    out.Write("0123456789", 10);
    // The Write before only fills the buffer and succeeds. The target then takes 7 of the 10
    // bytes, and Flush must report that instead of losing 3 silently.
    EXPECT_THROW(out.Flush(), EStreamError);
}

TEST(XmlCodec, DetectionTable)
{
    // The UTF-16 rows without a mark begin with "<?", while plain UTF-8 is also accepted with
    // leading spaces. In rejected rows the mark and text are not compared.
    struct Case {
        QByteArray bytes;
        int id;       // -1: rejected
        bool mark;
        const char* text;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF<a/>"), encUtf8, true, "<a/>"},
        {QByteArray("<?xml?><a/>"), encUtf8, false, "<?xml?><a/>"},
        {QByteArray("  <a/>"), encUtf8, false, "  <a/>"},
        {utf16("<a/>", false, true), encUtf16Le, true, "<a/>"},
        {utf16("<a/>", true, true), encUtf16Be, true, "<a/>"},
        {utf16("<?a/>", false, false), encUtf16Le, false, "<?a/>"},
        {utf16("<?a/>", true, false), encUtf16Be, false, "<?a/>"},
        {QByteArray("\x00\x00\xFE\xFF", 4), -1, true, ""},
        {QByteArray("\x00\x00\x00<", 4), -1, false, ""},
        {QByteArray("\x4C\x6F\xA7\x94"), -1, false, ""},
        {QByteArray(), -1, true, ""},
    };
    for (const Case& c : cases) {
        TMemoryStream source(c.bytes);
        TUtf8Stream codec(&source);
        if (c.id < 0) {
            unsigned char b;
            // Constructing the codec on a bad source must not throw; the error belongs to the
            // first Read. The empty source is an error too, not a plain end of data.
            EXPECT_THROW(codec.Read(&b, 1), EStreamError) << c.bytes.toHex().constData();
            continue;
        }
        // The expected text holds no byte order mark: the codec consumes it and reports it through
        // Mark() alone.
        EXPECT_EQ(readAll(codec), c.text) << c.bytes.toHex().constData();
        EXPECT_EQ(codec.Encoding(), c.id) << c.bytes.toHex().constData();
        EXPECT_EQ(codec.Mark(), c.mark) << c.bytes.toHex().constData();
    }
    // UCS-4 4321 is detected but rejected at its first character.
    TMemoryStream ucs4(QByteArray("\xFF\xFE\x00\x00<\x00\x00\x00", 8));
    TUtf8Stream codec(&ucs4);
    unsigned char b;
    EXPECT_THROW(codec.Read(&b, 1), EStreamError);
}

TEST(XmlCodec, Utf16ToUtf8AndBackKeepsEveryCharacter)
{
    // Holds characters of one, two, three and four UTF-8 bytes; the last of these is a surrogate
    // pair in UTF-16, so it must be joined on reading and split again on writing.
    const QString text = QString::fromUtf8("<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z</a>");
    for (bool be : {false, true}) {
        TMemoryStream source(utf16(text, be, true));
        TUtf8Stream in(&source);
        EXPECT_EQ(readAll(in), text.toStdString());

        TMemoryStream target;
        TUtf8Stream out(&target);
        out.SetEncoding(be ? encUtf16Be : encUtf16Le);
        const std::string u8 = text.toStdString();
        out.Write(u8.data(), int64_t(u8.size()));
        // The expected bytes start with a mark although the test never wrote one: these encodings
        // make the writer add it.
        EXPECT_EQ(target.Data(), utf16(text, be, true));
    }
    // A lone high surrogate gives U+FFFD and the next character stays whole.
    QString broken = QStringLiteral("<a>") + QChar(0xD83D) + QStringLiteral("<b/></a>");
    TMemoryStream source(utf16(broken, false, true));
    TUtf8Stream in(&source);
    EXPECT_EQ(readAll(in), "<a>\xEF\xBF\xBD<b/></a>");
}

TEST(XmlCodec, AnsiTextOverOtherEncodings)
{
    // UTF-16 into an ANSI document: Windows-1252 where the page holds the
    // character, else '?' and one loss report.
    const QString text = QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xD0\x96");
    TMemoryStream source(utf16(text, false, true));
    TAnsiStream in(&source);
    int losses = 0;
    in.OnUnicodeLoss = [&] { ++losses; };
    EXPECT_EQ(readAll(in), "\xE9\x80??");
    // Two characters turned into '?', yet the report comes once per stream and not once per
    // character.
    EXPECT_EQ(losses, 1);

    // All rows start from the same three Windows-1252 bytes, a, E9 and 80. Euro shows that the
    // page is really converted: 80 must become U+20AC, not U+0080.
    struct Case {
        uint8_t id;
        QByteArray expected;
    } cases[] = {
        {encAnsi, QByteArray("a\xE9\x80")},
        {encUtf8, QByteArray("\xEF\xBB\xBF" "a\xC3\xA9\xE2\x82\xAC")},
        {encUtf16Le, utf16(QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"), false, true)},
        {encUtf16BeNoMark, utf16(QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"), true, false)},
    };
    for (const Case& c : cases) {
        TMemoryStream target;
        TAnsiStream out(&target);
        out.SetEncoding(c.id);
        out.Write("a\xE9\x80", 3);
        EXPECT_EQ(target.Data(), c.expected) << int(c.id);
    }
    // UTF-8 text written as ANSI drops what the page cannot hold.
    TMemoryStream target;
    TUtf8Stream out(&target);
    out.SetEncoding(encAnsi);
    const std::string u8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
    out.Write(u8.data(), int64_t(u8.size()));
    // Of the five characters, the Chinese one and the emoji vanish without a '?', unlike the
    // reading direction above, which substitutes one.
    EXPECT_EQ(target.Data(), QByteArray("a\xE9z"));
}

TEST(XmlCodec, MisuseAndGivingBack)
{
    TMemoryStream source(QByteArray("<ab\xC3\xA9"));
    TUtf8Stream codec(&source);
    // Even a seek that would move nothing is refused while no character has been read yet.
    EXPECT_THROW(codec.Seek(0, TSeekOrigin::soCurrent), EStreamError);
    char two[2];
    EXPECT_THROW(codec.Read(two, 2), EStreamError);
    unsigned char c;
    ASSERT_EQ(codec.Read(&c, 1), 1);
    ASSERT_EQ(codec.Read(&c, 1), 1);
    ASSERT_EQ(codec.Read(&c, 1), 1);
    EXPECT_EQ(c, 'b');
    // Gives back 'a' and 'b', so that the next Read delivers 'a' again.
    EXPECT_EQ(codec.Seek(-2, TSeekOrigin::soCurrent), 0);
    ASSERT_EQ(codec.Read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
    // Only '<' and 'a' lie before the current position, so three cannot be given back.
    EXPECT_THROW(codec.Seek(-3, TSeekOrigin::soCurrent), EStreamError);
    // 5 is the source's length in bytes: three ASCII characters and one of two bytes.
    EXPECT_EQ(codec.Seek(0, TSeekOrigin::soEnd), 5);
    EXPECT_EQ(codec.Seek(99, TSeekOrigin::soBeginning), 0);
    // The first use fixes the direction: a codec that has read cannot write, and writer2 below
    // shows the reverse.
    EXPECT_THROW(codec.Write("x", 1), EStreamError);

    TMemoryStream target;
    TUtf8Stream writer(&target);
    writer.SetEncoding(encEbcdic);
    // SetEncoding itself accepts the unsupported encoding; the error comes with the first Write.
    EXPECT_THROW(writer.Write("x", 1), EStreamError);
    TMemoryStream target2;
    TUtf8Stream writer2(&target2);
    writer2.SetEncoding(encUtf8);
    writer2.Write("x", 1);
    EXPECT_THROW(writer2.Read(&c, 1), EStreamError);

    TUtf8Stream noSource(nullptr);
    EXPECT_THROW(noSource.Read(&c, 1), EStreamError);
}

TEST(XmlCodec, LoadDetectsAndRecordsTheEncoding)
{
    // utf8Doc chooses how the document keeps text in memory, external is the encoding found in the
    // input, and value holds the root's bytes in the in-memory form. So the same accented letter
    // is expected as C3 A9 in a UTF-8 document and as E9 in an ANSI one.
    struct Case {
        QByteArray bytes;
        bool utf8Doc;
        uint8_t external;
        const char* value;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF<a>\xC3\xA9</a>"), true, encUtf8, "\xC3\xA9"},
        {QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9\x80</a>"), true, encAnsi,
         "\xC3\xA9\xE2\x82\xAC"},
        {QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>"), true, encAnsi, "\xC3\xA9"},
        {utf16(QString::fromUtf8("<a>\xC3\xA9\xF0\x9F\x98\x80</a>"), false, true), true, encUtf16Le,
         "\xC3\xA9\xF0\x9F\x98\x80"},
        {utf16(QString::fromUtf8("<?xml version='1.0'?><a>\xC3\xA9</a>"), true, false), true, encUtf16Be,
         "\xC3\xA9"},
        {QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9</a>"), false, encAnsi, "\xE9"},
        {utf16(QString::fromUtf8("<a>\xC3\xA9\xE2\x82\xAC</a>"), false, true), false, encUtf16Le, "\xE9\x80"},
    };
    for (const Case& c : cases) {
        TXML doc;
        doc.Utf8Encoded = c.utf8Doc;
        TMemoryStream stream(c.bytes);
        // An assertion that stops the test, because Root is dereferenced just below.
        ASSERT_NO_THROW(doc.LoadFromStream(stream)) << c.bytes.toHex().constData();
        EXPECT_EQ(doc.ExternalEncoding, c.external) << c.bytes.toHex().constData();
        EXPECT_EQ(doc.Root->RawValue(), c.value) << c.bytes.toHex().constData();
        // In these rows loading converts the text to the form the document asked for and leaves
        // the flag alone.
        EXPECT_EQ(doc.Utf8Encoded, c.utf8Doc) << c.bytes.toHex().constData();
    }
    // An ANSI document that reads UTF-8 bytes is marked UTF-8.
    TXML doc;
    doc.Utf8Encoded = false;
    TMemoryStream stream(QByteArray("<a>\xC3\xA9</a>"));
    doc.LoadFromStream(stream);
    // With neither a mark nor a declaration the bytes count as UTF-8, and here the document
    // changes its own form from ANSI to match.
    EXPECT_TRUE(doc.Utf8Encoded);
    EXPECT_EQ(doc.ExternalEncoding, encUtf8);

    // An ANSI load of UTF-16 with a character the page lacks reports it once.
    TXML ansi;
    ansi.Utf8Encoded = false;
    int losses = 0;
    ansi.OnUnicodeLoss = [&](TXML*) { ++losses; };
    TMemoryStream wide(utf16(QString::fromUtf8("<a>\xE4\xB8\xAD\xE4\xB8\xAD</a>"), false, true));
    ansi.LoadFromStream(wide);
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(ansi.Root->RawValue(), "??");

    TXML empty;
    TMemoryStream nothing;
    // Input without a single byte is an error, not an empty document.
    EXPECT_THROW(empty.LoadFromStream(nothing), EStreamError);
}
