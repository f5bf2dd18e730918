#pragma once
// The text extraction interface: an extractor opens a PDF file by itself and
// gives the text of each page, plain or laid out, and its runs.

#include "pdf/content/textextract/PageTextReader.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <QString>
#include <memory>
#include <vector>

namespace tessivo::pdf::textextract {

class TGetTextContent {
public:
    virtual ~TGetTextContent() = default;
    virtual int32_t GetPageCount() { return 0; }
    virtual int32_t GetCount() { return GetPageCount(); }
    virtual int32_t ReservedOp() { return 0; }
    // Stores fileName; ok: the file could be opened.
    virtual void Create(const QString& fileName, bool& ok)
    {
        FileName = fileName;
        ok = false;
    }
    // page from 0. False, with an empty text, for a page that cannot be
    // read, one outside the document, or a document whose password was
    // not accepted.
    virtual bool GetPageText(int32_t page, QString& text, double charWidth, bool layout) = 0;
    // The page's runs, which stay the extractor's until the next page.
    virtual bool GetPageTextElements(int32_t page, std::vector<const TPDFTextElement*>& list)
    {
        list.clear();
        return false;
    }
    virtual void CloseFile() {}
    virtual void OpenFile() {}
    // The password test the resolver runs: true when the document can be
    // read with password; unsupported when its encryption cannot be used.
    virtual bool CheckPassword(const QString& password, bool& unsupported)
    {
        unsupported = false;
        return true;
    }

    QString FileName;
};

class TPDFGetText : public TGetTextContent {
public:
    TPDFGetText();
    ~TPDFGetText() override;
    int32_t GetPageCount() override;
    void Create(const QString& fileName, bool& ok) override;
    bool GetPageText(int32_t page, QString& text, double charWidth, bool layout) override;
    bool GetPageTextElements(int32_t page, std::vector<const TPDFTextElement*>& list) override;
    void CloseFile() override;
    void OpenFile() override;
    bool CheckPassword(const QString& password, bool& unsupported) override;

    // The line of each run of the last GetPageTextElements, from 0 at the top.
    const std::vector<int32_t>& ElementLines() const { return lines_; }
    // Crop box of the last page read (left, bottom, right, top).
    engine::TPDFRectRec CropBox() const;
    // Predefined CMap data was needed and the CMap folder lacks it.
    bool CMapDataMissing() const;
    // Why the file or the last page could not be read.
    QString Error;

private:
    bool processPage(int32_t page);

    std::unique_ptr<engine::TPDFDocument> document_;
    std::unique_ptr<TPDFPageTextReader> reader_;
    std::shared_ptr<TCMapStore> cmaps_;
    std::vector<int32_t> lines_;
    bool opened_ = false; // the page tree is read: the password (if any) was accepted
};

// An extractor of fileName, or null when the file cannot be opened as a PDF.
std::unique_ptr<TGetTextContent> CreatePDFTextExtractor(const QString& fileName);

// The name of the package that holds the predefined CMaps, for the message
// given once when text in them came out as CIDs.
inline constexpr const char* kCMapPackage = "poppler-data";

} // namespace tessivo::pdf::textextract
