// Code pages (Python's codecs as the oracle), PDF text strings, JavaScript
// and HTML escapes, length-prefixed strings and persistent properties.

#include "core/text/Encodings.h"
#include "support/TestSupport.h"
#include "UtilTestSupport.h"

#include <QBuffer>
#include <QObject>
#include <cstring>

using namespace tessivo;

namespace {

// One line per code page: the code page, the bytes in hexadecimal, the text in
// UTF-8 hexadecimal. Single-byte pages: every byte the page defines; double-
// byte pages: a sample of their scripts.
const char* const kOracle = R"(
pages = [437, 850, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258]
for cp in pages:
    raw = bytearray()
    for b in range(256):
        try:
            bytes([b]).decode('cp%d' % cp)
            raw.append(b)
        except UnicodeDecodeError:
            pass
    text = bytes(raw).decode('cp%d' % cp)
    print(cp, bytes(raw).hex(), text.encode('utf-8').hex())
samples = {932: '日本語のテキスト、ｶﾀｶﾅ＆①', 936: '简体中文文本，汉字', 949: '한국어 텍스트 漢字', 950: '繁體中文文字，漢字'}
for cp, text in samples.items():
    print(cp, text.encode('cp%d' % cp).hex(), text.encode('utf-8').hex())
)";

// Read-only bytes behind a device that calls itself sequential. bytesAvailable() is not
// overridden, so it counts just what QIODevice has already buffered; a reader cannot compare an
// announced length with what remains and has to find out by reading.
class SequentialDevice : public QIODevice {
public:
    explicit SequentialDevice(const QByteArray& data) : data_(data) { open(ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    // Hands out at most max bytes from pos_ on. At the end n is 0, the copy is skipped and 0 is
    // returned, which callers see as a short read.
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, data_.size() - pos_);
        if (n > 0)
            std::memcpy(out, data_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    // Pure virtual in QIODevice, so it has to be defined; -1 reports an error, and the device is
    // opened ReadOnly anyway.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 pos_ = 0;
};

} // namespace

// The object of the property round trip, with one property for each value type under test. MEMBER
// ties each property to its public field, so the test sets plain fields while the stream functions
// reach them through the meta-object. Q_OBJECT in a source file needs the moc include at the end
// of this one.
class ScriptItem : public QObject {
    Q_OBJECT
public:
    enum Kind { JScript, VBScript };
    Q_ENUM(Kind)
    Q_PROPERTY(QString caption MEMBER caption)
    Q_PROPERTY(QByteArray fileName MEMBER fileName)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(qint64 big MEMBER big)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(double scale MEMBER scale)
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(int transient MEMBER transient STORED false)

    QString caption;
    QByteArray fileName;
    int count = 0;
    qint64 big = 0;
    bool enabled = false;
    double scale = 0;
    Kind kind = JScript;
    // Declared STORED false, so the writer has to leave it out: the 9 set in the test comes back
    // as the default 0.
    int transient = 0;
};

TEST(CodePages, RoundTripsAgainstPython)
{
    TESSIVO_REQUIRE_TOOL("python3");
    const auto r = tessivo::test::runProcess("python3", {"-c", kOracle});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    int pages = 0;
    // The output ends with a line break, so the last piece of the split is empty; it has one field
    // instead of three and is passed over below.
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> p = line.split(' ');
        if (p.size() != 3)
            continue;
        const int cp = p[0].toInt();
        const QByteArray bytes = QByteArray::fromHex(p[1]);
        const QString text = QString::fromUtf8(QByteArray::fromHex(p[2]));
        ASSERT_TRUE(IsCodePageSupported(cp)) << cp;
        EXPECT_EQ(CodePageToWideStr(bytes, cp), text) << "code page " << cp;
        EXPECT_EQ(WideToCodePageStr(text, cp), bytes) << "code page " << cp;
        // In the script's list the double-byte pages are 932, 936, 949 and 950; the others lie
        // below 932 (437, 850, 874) or above 950 (1250 to 1258). For those, one byte stands for
        // one UTF-16 unit, so text[i] and bytes[i] belong together.
        const bool singleByte = cp < 932 || cp > 950;
        for (qsizetype i = 0; singleByte && i < text.size(); ++i)
            EXPECT_EQ(WideCharToCodePageByte(text[i].unicode(), cp), uchar(bytes[i]))
                << "code page " << cp << " U+" << std::hex << int(text[i].unicode());
        ++pages;
    }
    // Twelve single-byte and four double-byte pages. Without the count, empty or malformed output
    // would skip the loop body and pass unnoticed.
    EXPECT_EQ(pages, 16);
}

TEST(CodePages, AnsiPageAndDefaults)
{
    // Windows-1252: 0x80 is the euro sign, its five holes read as C1 controls.
    EXPECT_EQ(CodePageToWideStr("\x80\x81\x9F", kAnsiCodePage), QString::fromUtf16(u"\u20AC\u0081\u0178"));
    EXPECT_EQ(CodePageToWideStr("\x80", CP_ACP), QString(QChar(0x20AC)));
    EXPECT_EQ(WideToAnsiStr(QString::fromUtf16(u"Gr\u00F6\u00DFe \u20AC \u4E00")), QByteArray("Gr\xF6\xDF" "e \x80 ?"));
    EXPECT_EQ(WideToAnsiStr(QString::fromUcs4(U"\U0001F600")), QByteArray("?")); // one default for a pair
    // An unknown code page gives an empty result in both directions, not a question mark or a
    // replacement character.
    EXPECT_EQ(WideToCodePageStr("x", 12345), QByteArray());
    EXPECT_EQ(CodePageToWideStr("x", 12345), QString());
    // E9 announces a three-byte UTF-8 sequence that does not follow; the broken start becomes one
    // U+FFFD.
    EXPECT_EQ(CodePageToWideStr("\xE9", CP_UTF8), QString(QChar(0xFFFD)));
    EXPECT_EQ(CodePageToWideStr("\x82\xA0", 932), QString::fromUtf16(u"\u3042"));
    EXPECT_EQ(CodePageToWideStr("\x82", 932), QString(QChar(0xFFFD))); // a lead byte alone
    EXPECT_EQ(WideToCodePageStr(QString::fromUtf16(u"\u0E01x"), 932), QByteArray("?x"));
    EXPECT_EQ(WideToCodePageStr("", 1252), QByteArray());

    // One character at a time: the byte, or -1 where '?' would stand in.
    const struct {
        char16_t c;
        int codePage;
        int byte;
    } single[] = {
        {u'?', 1252, 0x3F}, {0x20AC, CP_ACP, 0x80}, {0x0081, 1252, 0x81}, {0x4E00, 1252, -1},
        {0xD83D, 1252, -1}, {0xDE00, 1252, -1}, {0x00E9, 437, 0x82}, {0x00FF, 28591, 0xFF},
        {0x0100, 28591, -1}, {u'A', 20127, 0x41}, {0x00E9, 20127, -1}, {u'A', 932, -1},
        {u'A', CP_UTF8, -1}, {u'A', 12345, -1},
    };
    // The value -1 keeps a missing character apart from a real '?', which gives 0x3F. Surrogate
    // halves have no byte, and for 932, UTF-8 and the unknown page 12345 even 'A' gives -1.
    for (const auto& c : single)
        EXPECT_EQ(WideCharToCodePageByte(c.c, c.codePage), c.byte)
            << "U+" << std::hex << int(c.c) << std::dec << " in " << c.codePage;

    const struct { uint32_t lcid; int cp; } locales[] = {
        {0x0409, 1252}, {0x0407, 1252}, {0x0411, 932}, {0x0804, 936}, {0x0404, 950}, {0x0C04, 950},
        {0x0412, 949},  {0x0419, 1251}, {0x0415, 1250}, {0x0408, 1253}, {0x041F, 1254}, {0x040D, 1255},
        {0x0401, 1256}, {0x0425, 1257}, {0x042A, 1258}, {0x041E, 874},  {0x081A, 1250}, {0x0C1A, 1251},
        {0x0439, 1252}, {0, 1252},
    };
    // The language part alone does not decide: 0x0404 and 0x0804 share it and give 950 and 936, as
    // 0x081A and 0x0C1A give 1250 and 1251. Locale 0 gives 1252.
    for (const auto& l : locales)
        EXPECT_EQ(GetLocaleAnsiCodePage(l.lcid), l.cp) << std::hex << l.lcid;
}

TEST(PdfTextStrings, Reading)
{
    // The leading mark picks the reading: FE FF big-endian UTF-16, FF FE little-endian, EF BB BF
    // UTF-8, none the single-byte table. In the cut texts a last lone 00 adds nothing, while a
    // lone 41 reads as "A". Lengths are given where the bytes contain NUL, which would otherwise
    // end the literal early.
    const struct { QByteArray in; QString out; } cases[] = {
        {QByteArray("\xFE\xFF\x00\x41\x00\x42", 6), "AB"},
        {QByteArray("\xFF\xFE\x41\x00\x42\x00", 6), "AB"},
        {QByteArray("\xFE\xFF\x00\x41\x00", 5), "A"},
        {QByteArray("\xFE\xFF\x41", 3), "A"},
        {QByteArray("\xFE\xFF", 2), ""},
        {QByteArray("\xFE\xFF\xD8\x3D\xDE\x00", 6), QString::fromUcs4(U"\U0001F600")},
        {QByteArray("\xEF\xBB\xBF" "Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x98\x80"), QString::fromUcs4(U"Größe \U0001F600")},
        {QByteArray("\x09\x0A\x0D\x00\x7F\x9F\xAD", 7), "       "},
        {QByteArray("\x80\xA0\xA4\xE9"), QString::fromUtf16(u"\u2022\u20AC\u00A4\u00E9")},
        {QByteArray(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFTextStringToWide(c.in), c.out) << c.in.toHex().toStdString();

    // The special ranges, byte by byte (ISO 32000-1 Annex D).
    const char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    for (int b = 0x18; b <= 0x1F; ++b)
        EXPECT_EQ(PDFTextStringToWide(QByteArray(1, char(b))), QString(QChar(low[b - 0x18]))) << b;
    // Indexed by b - 0x80, so byte 0x92 is entry 18, U+2122. The last entry, for 0x9F, is a space.
    const char16_t high[32] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                               0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                               0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                               0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0020};
    for (int b = 0x80; b <= 0x9F; ++b)
        EXPECT_EQ(PDFTextStringToWide(QByteArray(1, char(b))), QString(QChar(high[b - 0x80]))) << b;

    // The length counts bytes, not characters, and the target must already have that size: 00 41
    // 4E 00 becomes 41 00 00 4E.
    QByteArray swapped(4, 0);
    SwapWideByteOrder("\x00\x41\x4E\x00", swapped.data(), 4);
    EXPECT_EQ(swapped, QByteArray("\x41\x00\x00\x4E", 4));
}

TEST(PdfTextStrings, EveryCharacterReadsBackAsItself)
{
    int singleBytes = 0;
    // Surrogates are skipped because a lone half is no character. The counter is 32 bits wide, as
    // a char16_t would wrap to 0 before reaching 0x10000 and the loop would not end.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QChar ch{char16_t(c)};
        const QByteArray bytes = WideCharsToPDFTextString(&ch, 1, true);
        ASSERT_EQ(PDFTextStringToWide(bytes), QString(ch)) << std::hex << uint32_t(c);
        // Adds 1 for a character written as a single byte; the marked UTF-16 form takes at least
        // four.
        singleBytes += bytes.size() == 1;
    }
    // Every byte stands for one character, except the 27 that read as a space
    // without being one (0-23, 127, 159, 173).
    EXPECT_EQ(singleBytes, 256 - 24 - 3);
    // U+00A0 and U+00AD have no byte of their own, since A0 is the euro sign and AD reads as a
    // space. One such character sends the whole text to UTF-16, including the euro sign and bullet
    // that would fit a byte.
    const QString mixed = QString::fromUtf16(u"\u00A0\u20AC\u2022\u00AD");
    const QByteArray bytes = WideCharsToPDFTextString(mixed.constData(), mixed.size(), true);
    EXPECT_TRUE(bytes.startsWith("\xFE\xFF"));
    EXPECT_EQ(PDFTextStringToWide(bytes), mixed);
    const QString euro = QString::fromUtf16(u"\u20AC\u2022");
    EXPECT_EQ(WideCharsToPDFTextString(euro.constData(), 2, true), QByteArray("\xA0\x80"));
    EXPECT_EQ(WideCharsToPDFTextString(nullptr, 0, true), QByteArray());
}

TEST(PdfTextStrings, AnsiTextsBecomeMarkedTextStrings)
{
    struct Case {
        QByteArray ansi;
        QByteArray pdf;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Report 2024", "Report 2024"},
        // The euro sign and the bullet of Windows-1252 have bytes of their own.
        {"\x80\x95", "\xA0\x80"},
        // The soft hyphen reads as a space in a single byte: UTF-16 keeps it.
        {"a\xAD", QByteArray("\xFE\xFF\x00" "a\x00\xAD", 6)},
    };
    for (const Case& c : cases) {
        const QByteArray pdf = AnsiToPDFTextStringMarked(c.ansi);
        EXPECT_EQ(pdf, c.pdf) << c.ansi.toHex().toStdString();
        // Whichever form was chosen, reading it back has to give the same text as the Windows-1252
        // reading of the input.
        EXPECT_EQ(PDFTextStringToWide(pdf), CodePageToWideStr(c.ansi, 1252)) << c.ansi.toHex().toStdString();
    }
}

TEST(Escapes, JavaScriptAndHtml)
{
    // CR LF shrinks to one \n while a lone CR stays \r. An embedded NUL ends the text, so "ab",
    // NUL, "cd" gives "ab".
    const struct { QString in, out; } js[] = {
        {"a\r\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"\b\t\n\f", "\\b\\t\\n\\f"},
        {"say \"hi\" it's \\", "say \\\"hi\\\" it\\'s \\\\"},
        {QString("ab") + QChar(0) + "cd", "ab"},
        {"", ""},
        {"€ unchanged", "€ unchanged"},
    };
    for (const auto& c : js)
        EXPECT_EQ(EscapeJSString(c.in), c.out);

    // Unknown names vanish, and names are case-sensitive: &EURO; gives nothing. Without a
    // semicolon "AT&T" stays as it is. Decimal digits stop at the first other character, so
    // "&#65abc;" gives "Aabc;". Surrogates and numbers beyond Unicode become U+FFFD.
    const struct { QString in, out; } html[] = {
        {"a &lt; b &amp;c", "a < b &c"},
        {"&#65;&#x42;", "AB"},
        {"&foo;", ""},
        {"AT&T", "AT&T"},
        {"&#0x41;", "A"},
        {"&#65abc;", "Aabc;"},
        {"&#X41;", ""},
        {"&#128512;", QString::fromUcs4(U"\U0001F600")},
        {"&#x1F600;", QString::fromUcs4(U"\U0001F600")},
        {"&#99999999999;", QString(QChar(0xFFFD))},
        {"&#xD800;", QString(QChar(0xFFFD))},
        {"&euro;&nbsp;&yuml;&OElig;&Dagger;", QString::fromUtf16(u"\u20AC\u00A0\u00FF\u0152\u2021")},
        {"&iexcl;&thorn;&EURO;", QString::fromUtf16(u"\u00A1\u00FE")},
        {"no entity", "no entity"},
    };
    for (const auto& c : html)
        EXPECT_EQ(DecodeHTMLEntities(c.in), c.out) << c.in.toStdString();
}

TEST(StreamStrings, LengthsAreChecked)
{
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    WriteStreamString("hello", buf);
    WriteStreamString("", buf);
    WriteStreamString(QByteArray(70000, 'x'), buf);
    // A four-byte little-endian length stands before the bytes: 4 + 5 = 9 for "hello". The 70000
    // bytes of the third string need more than 16 bits of it.
    EXPECT_EQ(buf.data().left(9), QByteArray("\x05\x00\x00\x00hello", 9));
    buf.seek(0);
    EXPECT_EQ(ReadStreamString(buf), QByteArray("hello"));
    EXPECT_EQ(ReadStreamString(buf), QByteArray());
    EXPECT_EQ(ReadStreamString(buf).size(), 70000);
    EXPECT_EQ(ReadStreamString(buf), QByteArray()); // nothing left

    const struct { QByteArray data; } damaged[] = {
        {QByteArray("\x05\x00", 2)},                        // fewer than four bytes
        {QByteArray("\x10\x00\x00\x00short", 9)},           // more than what remains
        {QByteArray("\xFF\xFF\xFF\x7F" "x", 5)},            // 2 GB announced
        {QByteArray("\xFE\xFF\xFF\xFF" "x", 5)},            // negative
    };
    for (const auto& d : damaged) {
        QBuffer b;
        b.setData(d.data);
        b.open(QIODevice::ReadOnly);
        EXPECT_EQ(ReadStreamString(b), QByteArray()) << d.data.toHex().toStdString();
        // The same damage without a known size: the buffer above can compare the length with what
        // remains, this device cannot.
        SequentialDevice s(d.data);
        EXPECT_EQ(ReadStreamString(s), QByteArray()) << d.data.toHex().toStdString();
    }
    // A complete string still reads from a sequential device, so the empty results above come from
    // the damage and not from the kind of device.
    SequentialDevice ok(QByteArray("\x03\x00\x00\x00" "abc", 7));
    EXPECT_EQ(ReadStreamString(ok), QByteArray("abc"));
}

TEST(StreamStrings, PersistentPropertiesRoundTrip)
{
    ScriptItem a;
    a.setObjectName("not stored");
    a.caption = QString::fromUtf16(u"Größe \u4E00");
    // Values that a narrower field would lose: 300 bytes do not fit a one-byte length, -70000 does
    // not fit 16 bits, and 1 << 40 does not fit 32. 1.25 is exact in binary.
    a.fileName = QByteArray(300, 'f');
    a.count = -70000;
    a.big = 1LL << 40;
    a.enabled = true;
    a.scale = 1.25;
    a.kind = ScriptItem::VBScript;
    a.transient = 9;
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    WritePersistentProperties(a, buf);
    EXPECT_EQ(buf.data().at(0), 1);            // list begins
    EXPECT_TRUE(buf.data().endsWith(QByteArray(2, 0)));
    EXPECT_FALSE(buf.data().contains("objectName"));
    EXPECT_FALSE(buf.data().contains("transient"));

    buf.seek(0);
    ScriptItem b;
    // b starts with its defaults, so a property that was not read shows up as a difference.
    ASSERT_TRUE(ReadPersistentProperties(b, buf));
    EXPECT_EQ(b.caption, a.caption);
    EXPECT_EQ(b.fileName, a.fileName);
    EXPECT_EQ(b.count, a.count);
    EXPECT_EQ(b.big, a.big);
    EXPECT_EQ(b.enabled, true);
    EXPECT_DOUBLE_EQ(b.scale, 1.25);
    EXPECT_EQ(b.kind, ScriptItem::VBScript);
    EXPECT_EQ(b.transient, 0);

    // Every cut of the list fails cleanly; a string length beyond the data is refused.
    const QByteArray whole = buf.data();
    // Stops one short of the full size, since the whole list is the one that reads successfully.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        QBuffer cut;
        cut.setData(whole.left(n));
        cut.open(QIODevice::ReadOnly);
        ScriptItem c;
        EXPECT_FALSE(ReadPersistentProperties(c, cut)) << n;
    }
    QBuffer huge;
    // A list with one property whose string claims 0x7FFFFFFF bytes while none follow: 1 + 1 + 7 +
    // 1 + 4 = 14 bytes. The literal is split after \x07 because the hexadecimal escape would
    // otherwise swallow the "ca" of "caption".
    huge.setData(QByteArray("\x01\x07" "caption" "\x12\xFF\xFF\xFF\x7F", 14));
    huge.open(QIODevice::ReadOnly);
    ScriptItem d;
    EXPECT_FALSE(ReadPersistentProperties(d, huge));
}

#include "EncodingsTest.moc"
