/*
 * Converts text between UTF-16 and the bytes of code pages and PDF text strings, escapes or
 * decodes it for JavaScript and HTML, and stores byte strings in streams behind a length. The code
 * page functions turn the two default page numbers into real ones, then pick Qt, iconv or a table
 * by the page. A character the page cannot hold becomes '?', a byte it cannot read becomes U+FFFD,
 * and an unsupported page gives an empty result. The PDF and lower-case functions build on these
 * converters and on tables made once at first use.
 */
#include "core/text/Encodings.h"

#include "core/text/CodePageTables.h"
#include "core/text/StrUtils.h"

#include <QIODevice>
#include <QtEndian>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tessivo {

// ---- Code pages ---------------------------------------------------------------

namespace {

// The functions that take a code page call this before they compare numbers, so the aliases do not
// reach the tables or the caches. A real page number comes back unchanged.
int resolveCodePage(int codePage)
{
    if (codePage == CP_ACP)
        return kAnsiCodePage;
    if (codePage == CP_OEMCP)
        return 437;
    return codePage;
}

// A name here sends the page through iconv in both directions; nullptr sends it on to the
// single-byte tables.
const char* iconvName(int codePage)
{
    switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    default: return nullptr;
    }
}

// Reverse table of one single-byte code page, built once.
const std::unordered_map<char16_t, uchar>& reverseTable(int codePage, const char16_t* table)
{
    static std::unordered_map<int, std::unordered_map<char16_t, uchar>> cache;
    static std::mutex lock;
    // The lock covers both the lookup and the filling. The returned reference stays good after it
    // is released, because unordered_map keeps its elements in place as it grows and a filled
    // table is not changed again.
    std::lock_guard<std::mutex> guard(lock);
    auto& m = cache[codePage];
    if (m.empty())
        for (int b = 0xFF; b >= 0x80; --b)
            if (table[b - 0x80] != 0xFFFD)
                m[table[b - 0x80]] = uchar(b);
    return m;
}

// Opening an iconv descriptor costs far more than most conversions do, so
// each thread keeps one per code page and direction for its lifetime. A
// descriptor is never shared: iconv keeps its shift state in it and is not safe
// to call on one descriptor from two threads.
class ConverterCache {
public:
    ConverterCache() = default;
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;
    ~ConverterCache()
    {
        for (const Entry& e : entries_)
            if (e.cd != iconv_t(-1))
                iconv_close(e.cd);
        destroyed_ = true;
    }

    // The thread's descriptor from UTF-16LE to the code page (toCodePage) or
    // back, in its initial state; iconv_t(-1) when iconv lacks the page.
    iconv_t get(int codePage, bool toCodePage, const char* name)
    {
        for (const Entry& e : entries_) {
            if (e.codePage == codePage && e.toCodePage == toCodePage) {
                if (e.cd != iconv_t(-1))
                    iconv(e.cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
                return e.cd;
            }
        }
        // A page iconv lacks is remembered too, so it is not asked again.
        const iconv_t cd = toCodePage ? iconv_open(name, "UTF-16LE") : iconv_open("UTF-16LE", name);
        entries_.push_back({codePage, toCodePage, cd});
        return cd;
    }

    // True once the thread's cache has been destroyed (static destructors
    // that still convert text at exit).
    static bool destroyed() { return destroyed_; }

private:
    struct Entry {
        int codePage;
        bool toCodePage;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
    // A plain bool has no destructor, so it can still be read after the cache object of the thread
    // is gone.
    static thread_local bool destroyed_;
};

thread_local bool ConverterCache::destroyed_ = false;

// A descriptor for one conversion: the thread's cached one, or one of its own
// when the thread's cache is already gone.
class Converter {
public:
    Converter(int codePage, bool toCodePage, const char* name)
    {
        // Tested before the thread_local below is touched, since using that object after its
        // destructor has run is undefined. Each conversion then opens and closes a descriptor of
        // its own.
        if (ConverterCache::destroyed()) {
            cd_ = toCodePage ? iconv_open(name, "UTF-16LE") : iconv_open("UTF-16LE", name);
            owned_ = true;
        } else {
            // Made at the thread's first conversion and destroyed when the thread ends, which
            // closes its descriptors.
            thread_local ConverterCache cache;
            cd_ = cache.get(codePage, toCodePage, name);
        }
    }
    ~Converter()
    {
        // A cached descriptor stays open, or the cache would go on handing out a closed one.
        if (owned_ && cd_ != iconv_t(-1))
            iconv_close(cd_);
    }
    // A copy of an owning object would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_ = iconv_t(-1);
    bool owned_ = false;
};

QString iconvDecode(const QByteArray& bytes, int codePage, const char* from)
{
    const Converter converter(codePage, false, from);
    const iconv_t cd = converter.get();
    if (cd == iconv_t(-1))
        return {};
    QString out;
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    std::array<char, 4096> buf;
    // iconv advances in and lowers inLeft itself, so each turn goes on where the last one stopped.
    // E2BIG only means that buf is full and another turn is needed.
    while (inLeft > 0) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Appended before the error is handled, so that U+FFFD lands after the characters decoded
        // ahead of the bad byte. oLeft counts bytes: with 4090 left of 4096, 6 bytes make 3
        // characters.
        out.append(reinterpret_cast<const QChar*>(buf.data()), (buf.size() - oLeft) / 2);
        if (r == size_t(-1) && errno != E2BIG) {
            // A byte that starts no character of the code page.
            out.append(QChar(0xFFFD));
            // Stepping over one byte keeps the loop moving. A lead byte cut off at the end of the
            // text comes here too and gives one U+FFFD.
            ++in;
            --inLeft;
        }
    }
    return out;
}

QByteArray iconvEncode(const QString& text, int codePage, const char* to)
{
    const Converter converter(codePage, true, to);
    const iconv_t cd = converter.get();
    if (cd == iconv_t(-1))
        return {};
    QByteArray out;
    out.reserve(text.size() * 2);
    // iconv reads the string's units straight from memory as UTF-16LE, which presumes a
    // little-endian machine. The casts serve its signature; it does not write to its input.
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
    size_t inLeft = size_t(text.size()) * 2;
    std::array<char, 4096> buf;
    while (inLeft > 0) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), qsizetype(buf.size() - oLeft));
        if (r == size_t(-1) && errno != E2BIG) {
            out.append('?');
            const char16_t unit = char16_t(uchar(in[0]) | (uchar(in[1]) << 8));
            const size_t skip = QChar::isHighSurrogate(unit) && inLeft >= 4 ? 4 : 2;
            in += std::min(skip, inLeft);
            inLeft -= std::min(skip, inLeft);
        }
    }
    return out;
}

} // namespace

bool IsCodePageSupported(int codePage)
{
    // The pages named below are handled in code, the others by table or by iconv. The answer for
    // an iconv page comes from the list of names, without opening a descriptor.
    codePage = resolveCodePage(codePage);
    return codePage == CP_UTF8 || codePage == 28591 || codePage == 20127 ||
           detail::singleByteTable(codePage) != nullptr || iconvName(codePage) != nullptr;
}

QByteArray WideToCodePageStr(const QString& text, int codePage)
{
    codePage = resolveCodePage(codePage);
    if (text.isEmpty())
        return {};
    if (codePage == CP_UTF8)
        return text.toUtf8();
    if (const char* name = iconvName(codePage))
        return iconvEncode(text, codePage, name);
    // Checked once for the whole text, so an unsupported page gives an empty result and not a row
    // of '?'.
    if (!detail::singleByteTable(codePage) && codePage != 28591 && codePage != 20127)
        return {};
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A surrogate without its partner falls through to the lookup below, finds no byte and
        // becomes '?' as well.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += '?'; // one default character for the whole pair
            ++i;
            continue;
        }
        const int b = WideCharToCodePageByte(u, codePage);
        out += b < 0 ? '?' : char(b);
    }
    return out;
}

// Returns -1 when there is no byte, so that the caller chooses the substitute. A page without a
// table, other than 28591 and 20127, gives -1 even for ASCII, so pages that go through iconv need
// WideToCodePageStr.
int WideCharToCodePageByte(char16_t c, int codePage)
{
    codePage = resolveCodePage(codePage);
    const char16_t* table = detail::singleByteTable(codePage);
    if (!table && codePage != 28591 && codePage != 20127)
        return -1;
    // Page 28591 is Latin-1, whose 256 bytes equal their code points: U+00E9 returns 0xE9 there.
    // For other pages just the values below 0x80 pass unchanged.
    if (c < (codePage == 28591 ? 0x100 : 0x80))
        return c;
    if (!table)
        return -1;
    const auto& rev = reverseTable(codePage, table);
    const auto it = rev.find(c);
    return it == rev.end() ? -1 : int(it->second);
}

QByteArray WideToAnsiStr(const QString& text)
{
    return WideToCodePageStr(text, kAnsiCodePage);
}

QString CodePageToWideStr(const QByteArray& text, int codePage)
{
    codePage = resolveCodePage(codePage);
    if (text.isEmpty())
        return {};
    if (codePage == CP_UTF8)
        return QString::fromUtf8(text);
    if (codePage == 28591)
        return QString::fromLatin1(text);
    if (const char* name = iconvName(codePage))
        return iconvDecode(text, codePage, name);
    const char16_t* table = detail::singleByteTable(codePage);
    if (!table && codePage != 20127)
        return {};
    // Each byte makes one QChar, so the size is known and the loop fills every position of the
    // uninitialized string. A byte from 0x80 up becomes U+FFFD when there is no table.
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar b = uchar(text[i]);
        out[i] = b < 0x80 ? QChar(b) : table ? QChar(table[b - 0x80]) : QChar(0xFFFD);
    }
    return out;
}

int GetLocaleAnsiCodePage(uint32_t locale)
{
    // The low 10 bits hold the primary language and the next 6 the sublanguage. 0x0804 splits into
    // 0x04 and 2 and gives 936; 0x0404 has sub 1 and gives 950. Higher bits are ignored.
    const uint32_t primary = locale & 0x3FF;
    const uint32_t sub = (locale >> 10) & 0x3F;
    switch (primary) {
    case 0x11: return 932;                                  // Japanese
    case 0x12: return 949;                                  // Korean
    case 0x04: return (sub == 2 || sub == 4) ? 936 : 950;   // Chinese: PRC, Singapore / the others
    case 0x1E: return 874;                                  // Thai
    case 0x05: case 0x0E: case 0x15: case 0x1B: case 0x24: case 0x18: case 0x1C:
        return 1250;                                        // Central European
    // The script decides here, not the language: 0x0C1A has sub 3 and gives 1251, while 0x041A has
    // sub 1 and gives 1250.
    case 0x1A:                                              // Croatian, Serbian, Bosnian
        return (sub == 3 || sub == 7 || sub == 8) ? 1251 : 1250;
    case 0x19: case 0x22: case 0x23: case 0x02: case 0x2F: case 0x3F: case 0x40: case 0x44:
    case 0x50: case 0x28: case 0x6D: case 0x85:
        return 1251;                                        // Cyrillic
    case 0x2C: return sub == 2 ? 1251 : 1254;               // Azeri
    case 0x43: return sub == 2 ? 1251 : 1254;               // Uzbek
    case 0x08: return 1253;                                 // Greek
    case 0x1F: return 1254;                                 // Turkish
    case 0x0D: return 1255;                                 // Hebrew
    case 0x01: case 0x29: case 0x20: case 0x8C: case 0x80: case 0x92:
        return 1256;                                        // Arabic script
    case 0x25: case 0x26: case 0x27: return 1257;          // Baltic
    case 0x2A: return 1258;                                 // Vietnamese
    default: return kAnsiCodePage;
    }
}

// ---- PDF text strings ---------------------------------------------------------

namespace {

// PDFDocEncoding (ISO 32000-1 Annex D) as the reader maps it.
const std::array<char16_t, 256>& pdfDocTable()
{
    // Begins as the identity and is then overwritten step by step, so bytes not listed, such as
    // 0x41 or 0xE9, keep their Latin-1 meaning.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = char16_t(i);
        for (int i = 0; i < 24; ++i)
            t[i] = u' ';
        t[127] = t[159] = t[173] = u' ';
        const char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
        for (int i = 0; i < 8; ++i)
            t[24 + i] = low[i];
        const char16_t high[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                   0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                   0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                   0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
        // Fills bytes 128 to 158; byte 159 keeps the space set above.
        for (int i = 0; i < 31; ++i)
            t[128 + i] = high[i];
        // The euro sign takes the place of U+00A0, which therefore has no byte in the reverse
        // table.
        t[160] = 0x20AC;
        return t;
    }();
    return table;
}

} // namespace

int PDFDocEncodingByte(char32_t c)
{
    static const std::unordered_map<char32_t, int> reverse = [] {
        std::unordered_map<char32_t, int> m;
        const auto& t = pdfDocTable();
        for (int b = 0; b < 256; ++b) {
            // This leaves tab and line feed without a byte, so WideCharsToPDFTextString writes a
            // text that holds one as UTF-16, where the character survives.
            if (t[b] == u' ' && b != 0x20)
                continue; // bytes that only read as a space are never written
            m.emplace(t[b], b);
        }
        return m;
    }();
    const auto it = reverse.find(c);
    return it == reverse.end() ? -1 : it->second;
}

void SwapWideByteOrder(const void* source, void* destination, qsizetype byteCount)
{
    const uchar* s = static_cast<const uchar*>(source);
    uchar* d = static_cast<uchar*>(destination);
    for (qsizetype i = 0; i + 1 < byteCount; i += 2) {
        // Both bytes are read before either is written, so source and destination may be the same
        // buffer. An odd last byte is not copied.
        const uchar a = s[i], b = s[i + 1];
        d[i] = b;
        d[i + 1] = a;
    }
}

QString PDFTextBytesToWide(const char* bytes, qsizetype count)
{
    const uchar* b = reinterpret_cast<const uchar*>(bytes);
    if (count <= 0 || !bytes)
        return {};
    // The leading bytes choose the form: FE FF or FF FE for UTF-16, EF BB BF for UTF-8, and
    // otherwise PDFDocEncoding. The count is tested first so that b[1] is not read past a one-byte
    // string.
    const bool bigEndian = count >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    const bool littleEndian = count >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    if (bigEndian || littleEndian) {
        // A mark alone is an empty text; a single byte after it is read in the ANSI page.
        if (count < 4)
            return count == 3 ? CodePageToWideStr(QByteArray(bytes + 2, 1), kAnsiCodePage) : QString();
        // Drops an odd last byte and the mark: a count of 7 gives 6 - 2 = 4 bytes, hence two
        // units.
        const qsizetype n = (count & 1 ? count - 1 : count) - 2;
        QString out(n / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < n / 2; ++i) {
            const uchar hi = bigEndian ? b[2 + 2 * i] : b[3 + 2 * i];
            const uchar lo = bigEndian ? b[3 + 2 * i] : b[2 + 2 * i];
            // FE FF 20 AC gives hi 0x20 and lo 0xAC, so U+20AC. Surrogate pairs pass through as
            // two units.
            out[i] = QChar(char16_t((hi << 8) | lo));
        }
        return out;
    }
    if (count >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return QString::fromUtf8(bytes + 3, count - 3);
    const auto& t = pdfDocTable();
    QString out(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        out[i] = QChar(t[b[i]]);
    return out;
}

QString PDFTextStringToWide(const QByteArray& text)
{
    return PDFTextBytesToWide(text.constData(), text.size());
}

QByteArray AnsiToPDFTextStringMarked(const QByteArray& text)
{
    if (text.isEmpty())
        return {};
    // The page is fixed here and does not follow kAnsiCodePage. The mark asked for below appears
    // just when the text has to be written as UTF-16.
    const QString wide = CodePageToWideStr(text, 1252);
    return WideCharsToPDFTextString(wide.constData(), wide.size(), true);
}

QByteArray WideCharsToPDFTextString(const QChar* chars, qsizetype count, bool withByteOrderMark)
{
    if (count <= 0 || !chars)
        return {};
    QByteArray single;
    single.reserve(count);
    // Tries one byte per character and stops at the first unit that has none. The -1 appended in
    // that case does no harm, because single is then dropped. Surrogates have no byte either, so
    // pairs lead to UTF-16.
    bool fits = true;
    for (qsizetype i = 0; i < count && fits; ++i) {
        const int b = PDFDocEncodingByte(chars[i].unicode());
        fits = b >= 0;
        single += char(b);
    }
    if (fits)
        return single;
    QByteArray out;
    out.reserve(2 * count + 2);
    if (withByteOrderMark)
        out += "\xFE\xFF";
    // One character without a byte switches the whole text to big-endian UTF-16: U+0041 U+4E2D
    // gives 00 41 4E 2D. Without the mark the reader has to know the form, since
    // PDFTextBytesToWide recognizes UTF-16 by its mark.
    for (qsizetype i = 0; i < count; ++i) {
        out += char(chars[i].unicode() >> 8);
        out += char(chars[i].unicode() & 0xFF);
    }
    return out;
}

// ---- Escapes ------------------------------------------------------------------

QString EscapeJSString(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        // A null character ends the result, as it would end a C string; what follows it is
        // dropped.
        case 0: return out;
        case '\b': out += QLatin1String("\\b"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\r':
            // CR LF becomes a single \n, and the extra step skips the line feed so that it is not
            // written twice.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                out += QLatin1String("\\n");
                ++i;
            } else {
                out += QLatin1String("\\r");
            }
            break;
        case '"': out += QLatin1String("\\\""); break;
        case '\'': out += QLatin1String("\\'"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default: out += c;
        }
    }
    return out;
}

namespace {

const std::unordered_map<QString, char16_t>& htmlEntities()
{
    // The keys are case-sensitive, as they must be: Agrave and agrave are different characters.
    static const std::unordered_map<QString, char16_t> map = [] {
        std::unordered_map<QString, char16_t> m;
        m.emplace(QStringLiteral("quot"), 34);
        m.emplace(QStringLiteral("amp"), 38);
        m.emplace(QStringLiteral("lt"), 60);
        m.emplace(QStringLiteral("gt"), 62);
        m.emplace(QStringLiteral("nbsp"), 160);
        static const char* latin1[] = {
            "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf",
            "laquo", "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro",
            "para", "middot", "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34",
            "iquest", "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil",
            "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml", "ETH",
            "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash", "Ugrave",
            "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc",
            "atilde", "auml", "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc", "euml",
            "igrave", "iacute", "icirc", "iuml", "eth", "ntilde", "ograve", "oacute", "ocirc",
            "otilde", "ouml", "divide", "oslash", "ugrave", "uacute", "ucirc", "uuml", "yacute",
            "thorn", "yuml"};
        // A name's position gives its code point: iexcl at 0 is 161 and yuml at 94 is 255.
        // Inserting or moving a name would shift those after it.
        for (int i = 0; i < 95; ++i)
            m.emplace(QString::fromLatin1(latin1[i]), char16_t(161 + i));
        static const struct { const char* n; char16_t c; } special[] = {
            {"OElig", 338}, {"oelig", 339}, {"Scaron", 352}, {"scaron", 353}, {"Yuml", 376},
            {"circ", 710}, {"tilde", 732}, {"ensp", 8194}, {"emsp", 8195}, {"thinsp", 8201},
            {"zwnj", 8204}, {"zwj", 8205}, {"lrm", 8206}, {"rlm", 8207}, {"ndash", 8211},
            {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217}, {"sbquo", 8218}, {"ldquo", 8220},
            {"rdquo", 8221}, {"bdquo", 8222}, {"dagger", 8224}, {"Dagger", 8225},
            {"permil", 8240}, {"lsaquo", 8249}, {"rsaquo", 8250}, {"euro", 8364}};
        for (const auto& s : special)
            m.emplace(QString::fromLatin1(s.n), s.c);
        return m;
    }();
    return map;
}

// A character reference's code point, written whole (a pair of surrogates
// above U+FFFF); values that are no character become U+FFFD.
void appendCodePoint(TfastWStringAppend& out, uint64_t value)
{
    // Catches surrogates written as numbers and values past the last code point, including those
    // that readNumber let saturate.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
    const char32_t c = char32_t(value);
    // U+1F600, for example, is written as D83D DE00.
    if (QChar::requiresSurrogates(c)) {
        out.Append(QChar(QChar::highSurrogate(c)));
        out.Append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.Append(QChar(char16_t(c)));
    }
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Reads digits of the base from s at i; stops at the first other character.
// Saturates instead of overflowing.
uint64_t readNumber(const QString& s, qsizetype& i, int base, int& digits)
{
    uint64_t v = 0;
    digits = 0;
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0 || d >= base)
            break;
        // Once past 0xFFFFFFFF the value stays put; the largest step before that, 0xFFFFFFFF * 16
        // + 15, fits easily in 64 bits. Further digits are still consumed and counted, so the
        // caller's position is right.
        v = v > 0xFFFFFFFFull ? v : v * base + d;
        ++digits;
    }
    return v;
}

} // namespace

QString DecodeHTMLEntities(const QString& text)
{
    const qsizetype first = text.indexOf(QLatin1Char('&'));
    if (first < 0)
        return text;
    TfastWStringAppend out(int32_t(text.size()));
    out.Append(text.left(first));
    qsizetype i = first;
    // Decoded characters are not scanned again, so &amp;lt; gives &lt; and is not decoded a second
    // time.
    while (i < text.size()) {
        if (text[i] != QLatin1Char('&')) {
            out.Append(text[i++]);
            continue;
        }
        // Starts three places on because the shortest reference has two characters before its
        // semicolon, as in lt. With no semicolon ahead, the ampersand is copied as text.
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 3);
        if (semi < 0) {
            out.Append(text[i++]);
            continue;
        }
        const QString ref = text.mid(i + 1, semi - i - 1);
        qsizetype next = semi + 1;
        // isDigit also accepts digits of other scripts, which hexDigit cannot read; the test
        // against 128 keeps them out.
        if (ref.size() >= 2 && ref[0] == QLatin1Char('#') && ref[1].isDigit() && ref[1].unicode() < 128) {
            qsizetype p = 1;
            int base = 10;
            // Accepts #0x41 as hexadecimal too. A hex digit must follow the x; otherwise the
            // number is read as decimal 0 and the x is copied as text.
            if (ref.size() > 3 && ref[1] == QLatin1Char('0') &&
                (ref[2] == QLatin1Char('x') || ref[2] == QLatin1Char('X')) && hexDigit(ref[3]) >= 0) {
                base = 16;
                p = 3;
            }
            int digits = 0;
            const uint64_t v = readNumber(ref, p, base, digits);
            appendCodePoint(out, v);
            // For &#65abc; the number ends at p = 3, so A is written and copying resumes at i + 4,
            // which gives Aabc; with its semicolon.
            if (p < ref.size())
                next = i + 1 + p; // the characters after the number are copied as text
        } else if (ref.size() >= 2 && ref[0] == QLatin1Char('#') && ref[1] == QLatin1Char('x')) {
            qsizetype p = 2;
            int digits = 0;
            const uint64_t v = readNumber(ref, p, 16, digits);
            // This form is taken whole or not at all: &#x41; gives A, while &#x41g; writes
            // nothing.
            if (digits > 0 && p == ref.size())
                appendCodePoint(out, v);
        } else if (ref.startsWith(QLatin1Char('#'))) {
            // an unknown numeric form writes nothing
        } else {
            const auto& names = htmlEntities();
            const auto it = names.find(ref);
            // An unknown name writes nothing, and the ampersand, the name and the semicolon are
            // all dropped.
            if (it != names.end())
                out.Append(QChar(it->second));
        }
        i = next;
    }
    return out.GetAndClear();
}

// ---- Streams ------------------------------------------------------------------

namespace {

// What a stream can still deliver, or -1 when it cannot tell (sequential).
qint64 remaining(QIODevice& s)
{
    return s.isSequential() ? -1 : s.size() - s.pos();
}

bool readExact(QIODevice& s, char* data, qint64 n)
{
    // A short read counts as failure, and the bytes it did take are not put back.
    return s.read(data, n) == n;
}

bool readLength(QIODevice& s, qint32& v)
{
    char b[4];
    if (!readExact(s, b, 4))
        return false;
    v = qFromLittleEndian<qint32>(b);
    return true;
}

bool readBytes(QIODevice& s, qint64 n, QByteArray& out)
{
    if (n < 0)
        return false;
    const qint64 left = remaining(s);
    // A length beyond the end of a random-access stream is refused before anything is read. With
    // -1 this check is skipped and the loop below finds the end itself.
    if (left >= 0 && n > left)
        return false;
    out.clear();
    // Grows with what arrives, so a sequential stream cannot make it allocate
    // a size it does not hold.
    while (out.size() < n) {
        const qint64 chunk = std::min<qint64>(n - out.size(), 1 << 20);
        const QByteArray part = s.read(chunk);
        // No data means the end or an error; going on would loop forever. out may then hold a
        // part, which ReadStreamString discards.
        if (part.isEmpty())
            return false;
        out += part;
    }
    return true;
}

} // namespace

void WriteStreamString(const QByteArray& text, QIODevice& stream)
{
    char b[4];
    // Four little-endian length bytes come first, then the text without a terminator: abc is
    // stored as 03 00 00 00 61 62 63. ReadStreamString depends on this layout.
    qToLittleEndian<qint32>(qint32(text.size()), b);
    stream.write(b, 4);
    if (!text.isEmpty())
        stream.write(text);
}

QByteArray ReadStreamString(QIODevice& stream)
{
    qint32 n = 0;
    // An empty result stands alike for an empty string, a negative length and a stream that ends
    // too early.
    if (!readLength(stream, n) || n <= 0)
        return {};
    QByteArray out;
    if (!readBytes(stream, n, out))
        return {};
    return out;
}

// ---- ANSI lower case ---------------------------------------------------------------

QByteArray AnsiLowerCase(const QByteArray& text)
{
    // Sends each byte through the ANSI page to Qt's lower case and back, once for all calls. A
    // byte keeps its value when its character has no lower case or the page lacks that lower case.
    static const std::array<uchar, 256> table = [] {
        std::array<uchar, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[b] = uchar(b);
            const QString w = CodePageToWideStr(QByteArray(1, char(b)), kAnsiCodePage);
            const QChar lower = w.isEmpty() ? QChar() : w[0].toLower();
            if (!w.isEmpty() && lower != w[0]) {
                const QByteArray back = WideToAnsiStr(QString(lower));
                // WideToAnsiStr writes '?' for what it cannot encode, so that result is refused.
                // Nothing is lost, as no letter has '?' for its lower case.
                if (back.size() == 1 && back[0] != '?')
                    t[b] = uchar(back[0]);
            }
        }
        return t;
    }();
    QByteArray out = text;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(table[uchar(out[i])]);
    return out;
}

} // namespace tessivo
