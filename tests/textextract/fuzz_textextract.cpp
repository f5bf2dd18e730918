// Fuzz entries of text extraction: the content lexer with the text
// interpreter and line assembly (FUZZ_CONTENT), and the CMap tokenizer
// (FUZZ_PSTOKENS).

#include "pdf/content/textextract/ContentLexer.h"
#include "pdf/content/textextract/TextObj.h"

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
#endif
    return 0;
}
