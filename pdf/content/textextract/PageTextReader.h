#pragma once
// The text of one page of an open document: the fonts of its inherited
// resources, its content streams in order through one text interpreter (a
// text block may span two streams), the forms it draws where it draws them,
// its crop box and rotation.

#include "pdf/content/textextract/TextObj.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <QString>
#include <memory>

namespace tessivo::pdf::textextract {

class TPDFPageTextReader {
public:
    // cmaps: the predefined CMaps (default: the installed folder's).
    explicit TPDFPageTextReader(engine::TPDFDocument& document, std::shared_ptr<TCMapStore> cmaps = nullptr);

    // Reads page (from 0); false, with no lines, when the page, its fonts
    // or its contents cannot be read. The lines live until the next page.
    bool ProcessPage(int32_t page);
    const TPDFTextObj* TextObj() const { return textObj_.get(); }
    // The last page's text; empty when it could not be read.
    QString GetText(bool layout, double charWidth) const;
    // Crop box of the last page read (left, bottom, right, top).
    engine::TPDFRectRec CropBox;
    // Why the last page could not be read.
    QString Error;
    // Forms drawn for the last page, nested ones included, and the bytes of
    // their content run.
    int32_t FormsDrawn = 0;
    int64_t FormContentRun = 0;
    TCMapStore& CMaps() { return fonts_.CMaps(); }

private:
    bool loadFonts(const engine::TPDFObject& resources);
    bool runContents(const engine::TPDFObject& page);
    // The decoded data of a content stream or form; false (Error set, the
    // interpreter stopped) when it decodes past the limit. A stream that
    // cannot be read gives no data.
    bool readContent(const engine::TPDFObject& stream, QByteArray& data);
    void drawXObject(const QByteArray& name);
    void drawForm(const engine::TPDFObject& form, const engine::TPDFMatrixRec& matrix, bool appearance);
    // The appearances of the page's form fields and free-text notes.
    void runAnnotations(const engine::TPDFObject& page);
    static bool appearanceMatrix(const engine::TPDFObject& annot, const engine::TPDFObject& form,
                                 engine::TPDFMatrixRec& matrix);

    // The resources in force: the page's, then those of each form being drawn.
    std::vector<std::shared_ptr<engine::TPDFObject>> resources_;
    // Object numbers of the forms being drawn, outermost first.
    std::vector<int32_t> formChain_;
    engine::TPDFDocument& document_;
    TPDFFontsManager fonts_;
    std::unique_ptr<TPDFTextObj> textObj_;
};

} // namespace tessivo::pdf::textextract
