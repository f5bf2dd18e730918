// Fuzz entries of text extraction: the content lexer with the text
// interpreter and line assembly (FUZZ_CONTENT), the CMap tokenizer
// (FUZZ_PSTOKENS), ToUnicode maps (FUZZ_TOUNICODE), CMaps with their code
// reading (FUZZ_CMAP), a whole page with fonts and forms (FUZZ_PAGE), and
// the tables of embedded font programs: sfnt cmap and 'post' (FUZZ_SFNT),
// a cmap or 'post' table alone (FUZZ_SFNT_CMAP, FUZZ_SFNT_POST), CFF
// charset and encoding (FUZZ_CFF), Type 1 clear text (FUZZ_TYPE1).

#include "pdf/content/textextract/CMaps.h"
#include "pdf/content/textextract/ContentLexer.h"
#include "pdf/content/textextract/FontProgramTables.h"
#include "pdf/content/textextract/PDFFonts.h"
#include "pdf/content/textextract/PageTextReader.h"
#include "pdf/content/textextract/TextObj.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

using namespace tessivo::pdf::textextract;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
#if defined(FUZZ_CONTENT)
    // The fonts are read once: a run then costs the content alone, and the
    // runs share font records as a page's do.
    static TPDFFontsManager fonts;
    static const bool loaded = [] {
        using tessivo::pdf::engine::TPDFObject;
        fonts.LoadFont("F1", *TPDFObject::CreateFromText("<< /Subtype /Type1 /BaseFont /Helvetica >>"), 1);
        fonts.LoadFont("F2", *TPDFObject::CreateFromText(
                                 "<< /Subtype /TrueType /Encoding << /Differences [32 /space /A] >> /FirstChar 32 "
                                 "/Widths [250 600] >>"),
                       2);
        return true;
    }();
    (void)loaded;
    tessivo::pdf::TPDFLimits limits;
    limits.MaxContentOperands = 1000;
    limits.MaxGraphicsStateDepth = 50;
    TPDFTextObj obj(fonts, 0, 0, 612, 792, 0, limits);
    // The input split in two streams, as a page's contents may be.
    const qsizetype half = input.size() / 2;
    obj.ProcessContent(input.left(half));
    obj.ProcessContent(input.mid(half));
    QString plain, layout;
    obj.GetText(plain, false, 8);
    obj.GetText(layout, true, 8);
    std::vector<const TPDFTextElement*> runs;
    obj.Lines.GetElements(runs);
    // The counts agree, and every run shows in both texts: laid out whole,
    // plain less at most the hyphen that ends each line (the next line goes
    // on without a break).
    if (int32_t(runs.size()) != obj.Lines.Count())
        __builtin_trap();
    qsizetype characters = 0;
    for (const TPDFTextElement* run : runs)
        characters += run->Text.size();
    if (layout.size() < characters || plain.size() < characters - obj.Lines.LineCount())
        __builtin_trap();
#elif defined(FUZZ_PSTOKENS)
    TPSTokenizer tokenizer(input);
    QByteArray token;
    qsizetype guard = 0;
    while (tokenizer.NextToken(token)) {
        // Each token takes at least one byte and keeps at most 255.
        if (token.isEmpty() || token.size() > 255 || ++guard > input.size())
            __builtin_trap();
    }
#elif defined(FUZZ_TOUNICODE)
    TCodeToUnicode map;
    map.Parse(input);
    if (map.Count() > kMaxToUnicodeCodes)
        __builtin_trap();
    // A code's single unit, when it has one, is the whole of its text.
    for (uint32_t code = 0; code < 512; ++code) {
        QString text;
        const bool found = map.Lookup(code, text);
        const char16_t single = map.Single(code);
        if (found == text.isEmpty() || (single != 0 && text != QString(QChar(single))))
            __builtin_trap();
    }
#elif defined(FUZZ_CMAP)
    // The first line names the collection; the rest is the CMap's text,
    // which may use the files of a folder of two CMaps that use each other.
    const qsizetype line = input.indexOf('\n');
    static const QString folder = [] {
        const QString dir = QDir::tempPath() + QStringLiteral("/fuzz_textextract_cmap");
        QDir().mkpath(dir + QStringLiteral("/Adobe-Japan1"));
        QFile a(dir + QStringLiteral("/Adobe-Japan1/A-H")), b(dir + QStringLiteral("/Adobe-Japan1/B-V"));
        if (a.open(QIODevice::WriteOnly))
            a.write("/B-V usecmap 1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <41> <5A> 1 "
                    "endcidrange");
        if (b.open(QIODevice::WriteOnly))
            b.write("/A-H usecmap /WMode 1 def 1 begincodespacerange <8140> <9FFC> endcodespacerange "
                    "1 begincidchar <8140> 7 endcidchar");
        return dir;
    }();
    tessivo::pdf::TPDFLimits limits;
    limits.MaxCMapMappings = 1 << 20;
    TCMapStore store(folder, limits);
    const TCmapRef cmap = store.ParseCMap(line < 0 ? input : input.mid(line + 1),
                                          line < 0 ? QByteArray() : input.left(line));
    if (!cmap || cmap->RangeCount() < 0 || (cmap->WMode != 0 && cmap->WMode != 1))
        __builtin_trap();
    // Reading its own text as codes: each code takes one to four bytes.
    for (int32_t i = 0; i < input.size();) {
        int32_t consumed = 0;
        cmap->GetCID(input.constData() + i, int32_t(input.size()) - i, consumed);
        if (consumed < 1 || consumed > 4)
            __builtin_trap();
        i += consumed;
    }
#elif defined(FUZZ_SFNT) || defined(FUZZ_SFNT_CMAP) || defined(FUZZ_SFNT_POST)
#if defined(FUZZ_SFNT)
    const QByteArray& program = input;
#else
    // The input is the one table of an sfnt program, after a maxp table of
    // 300 glyphs: the fuzzer works on the table's own layout.
#if defined(FUZZ_SFNT_CMAP)
    const char* tag = "cmap";
#else
    const char* tag = "post";
#endif
    auto be = [](uint64_t v, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    const QByteArray maxp = be(0x00005000, 4) + be(300, 2);
    const uint32_t first = 12 + 2 * 16;
    QByteArray program = be(0x00010000, 4) + be(2, 2) + be(0, 6);
    program += QByteArray("maxp") + be(0, 4) + be(first, 4) + be(uint32_t(maxp.size()), 4);
    program += QByteArray(tag) + be(0, 4) + be(first + uint32_t(maxp.size()), 4) + be(uint32_t(input.size()), 4);
    program += maxp + input;
#endif
    TSfntGlyphs sfnt;
    if (ReadSfntGlyphs(program, sfnt)) {
        if (sfnt.Unicodes.size() > size_t(kMaxProgramGlyphs) || sfnt.Names.size() > size_t(kMaxProgramGlyphs) ||
            sfnt.Cff.size() > program.size())
            __builtin_trap();
        for (const uint32_t u : sfnt.Unicodes) {
            if (u > 0x10FFFF || (u != 0 && u < 0x20))
                __builtin_trap();
        }
        // An OpenType program's CFF table goes on to the CFF reader.
        TCffGlyphs cff;
        ReadCffGlyphs(sfnt.Cff, cff);
    }
#elif defined(FUZZ_CFF)
    TCffGlyphs cff;
    if (ReadCffGlyphs(input, cff)) {
        if (cff.GlyphCount > kMaxProgramGlyphs || cff.CIDs.size() > size_t(cff.GlyphCount) ||
            cff.Names.size() > size_t(cff.GlyphCount) || (cff.CIDKeyed && !cff.Names.empty()))
            __builtin_trap();
    }
    // The encoding read for a simple font, as a page would.
    std::array<QByteArray, 256> names;
    ReadProgramEncoding(input, names, 1 << 20);
#elif defined(FUZZ_TYPE1)
    std::array<QByteArray, 256> names;
    if (ReadType1Encoding(input, names)) {
        for (const QByteArray& name : names) {
            if (name.size() > input.size())
                __builtin_trap();
        }
    }
#elif defined(FUZZ_PAGE)
    // Parts split at "%%%": the page's content, a form's, a ToUnicode map
    // and an embedded CMap, in a document whose fonts and forms use them.
    QByteArray pieces[4];
    {
        int k = 0;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = input.indexOf("%%%", from);
            if (at < 0 || k == 3) {
                pieces[k] = input.mid(from);
                break;
            }
            pieces[k++] = input.mid(from, at - from);
            from = at + 3;
        }
    }
    QByteArray pdf = "%PDF-1.7\n";
    std::vector<qsizetype> offsets(15, 0);
    auto object = [&](int n, const QByteArray& body) {
        offsets[size_t(n)] = pdf.size();
        pdf += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto stream = [&](int n, const QByteArray& dict, const QByteArray& data) {
        object(n, "<<" + dict + " /Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data +
                      "\nendstream");
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The forms are also the appearances of a field and of a free-text note.
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
              "/F1 5 0 R /F2 6 0 R /F3 7 0 R >> /XObject << /Fm1 8 0 R /Fm2 9 0 R >> >> /Annots [13 0 R 14 0 R] >>");
    stream(4, "", pieces[0]);
    object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    object(6, "<< /Type /Font /Subtype /TrueType /BaseFont /Any /ToUnicode 10 0 R /FirstChar 32 /Widths [250 500] >>");
    object(7, "<< /Type /Font /Subtype /Type0 /BaseFont /Any /Encoding 11 0 R /ToUnicode 10 0 R /DescendantFonts "
              "[12 0 R] >>");
    stream(8, " /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Matrix [1 0 0 1 10 10] /Resources << /Font << /F1 5 0 R >> "
              "/XObject << /Fm1 8 0 R /Fm2 9 0 R >> >>",
           pieces[1]);
    stream(9, " /Type /XObject /Subtype /Form /BBox [5 5 5 5]", "/Fm1 Do BT /F3 12 Tf (ab) Tj ET /Fm2 Do");
    stream(10, "", pieces[2]);
    stream(11, " /Type /CMap /UseCMap /Identity-V", pieces[3]);
    object(12, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Any /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (Japan1) /Supplement 2 >> /W [1 [500 600] 10 20 300] /W2 [1 [-500 250 880]] >>");
    object(13, "<< /Type /Annot /Subtype /Widget /Rect [10 10 200 40] /AP << /N 8 0 R >> >>");
    object(14, "<< /Type /Annot /Subtype /FreeText /Rect [300 10 100 90] /AS /On /AP << /N << /On 9 0 R >> >> >>");
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 15\n0000000000 65535 f\r\n";
    for (int n = 1; n < 15; ++n)
        pdf += QByteArray::number(offsets[size_t(n)]).rightJustified(10, '0') + " 00000 n\r\n";
    pdf += "trailer\n<< /Size 15 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";

    using tessivo::pdf::engine::TPDFDocument;
    TPDFDocument doc;
    doc.Doc().Limits.MaxFormDepth = 8;
    doc.Doc().Limits.MaxFormsPerPage = 200;
    tessivo::pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    auto device = std::make_unique<QBuffer>();
    device->setData(pdf);
    if (!device->open(QIODevice::ReadOnly) || !doc.OpenDevice(std::move(device), QStringLiteral("fuzz.pdf"), params,
                                                              nullptr))
        __builtin_trap(); // the skeleton always opens
    // No installed CMap data: the run depends on the input alone.
    TPDFPageTextReader reader(doc, std::make_shared<TCMapStore>(QString(), doc.Doc().Limits));
    if (!reader.ProcessPage(0))
        return 0;
    if (reader.FormsDrawn > 200)
        __builtin_trap();
    std::vector<const TPDFTextElement*> runs;
    reader.TextObj()->Lines.GetElements(runs);
    if (int32_t(runs.size()) != reader.TextObj()->Lines.Count())
        __builtin_trap();
    qsizetype characters = 0;
    for (const TPDFTextElement* run : runs)
        characters += run->Text.size();
    if (reader.GetText(true, 8).size() < characters)
        __builtin_trap();
#endif
    return 0;
}
