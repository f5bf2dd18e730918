/*
 * Runs content operators given as text through the real text interpreter, without a PDF document
 * around them. The constructor loads a fixed set of fonts and creates the interpreter on a page
 * with its origin at 0, 0. Content is fed in first; the text or the runs are then read from the
 * lines assembled so far.
 */
#pragma once
// A page interpreter over content given as text, with the fonts the tests
// name: F1 Helvetica and F2 Times-Roman (WinAnsiEncoding), F3 Courier, T0 a
// composite font.

#include "pdf/content/textextract/TextObj.h"

#include <QString>
#include <memory>

namespace tessivo::test {

struct TextPage {
    // Declared before Obj, so it is filled before Obj is created and destroyed after it.
    pdf::textextract::TPDFFontsManager Fonts;
    std::unique_ptr<pdf::textextract::TPDFTextObj> Obj;

    explicit TextPage(double width = 612, double height = 792,
                      const pdf::TPDFLimits& limits = pdf::DefaultPDFLimits())
    {
        using pdf::engine::TPDFObject;
        // Keys must differ, or a later font would reuse an earlier record.
        Fonts.LoadFont("F1", *TPDFObject::CreateFromText("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                        "/Encoding /WinAnsiEncoding >>"), 1);
        Fonts.LoadFont("F2", *TPDFObject::CreateFromText("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
                                                        "/Encoding /WinAnsiEncoding >>"), 2);
        Fonts.LoadFont("F3", *TPDFObject::CreateFromText("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"), 3);
        Fonts.LoadFont("T0", *TPDFObject::CreateFromText("<< /Type /Font /Subtype /Type0 /BaseFont /Any "
                                                        "/Encoding /Identity-H >>"), 4);
        Obj = std::make_unique<pdf::textextract::TPDFTextObj>(Fonts, 0, 0, width, height, 0, limits);
    }
    TextPage& run(const QByteArray& content)
    {
        // State carries over between calls, as between a page's streams.
        Obj->ProcessContent(content);
        return *this;
    }
    QString plain() const
    {
        QString t;
        Obj->GetText(t, false, 8);
        return t;
    }
    QString layout(double charWidth = 8) const
    {
        QString t;
        Obj->GetText(t, true, charWidth);
        return t;
    }
    std::vector<const pdf::textextract::TPDFTextElement*> runs() const
    {
        // The runs belong to Obj; use the pointers only while the page lives.
        std::vector<const pdf::textextract::TPDFTextElement*> list;
        Obj->Lines.GetElements(list);
        return list;
    }
};

} // namespace tessivo::test
