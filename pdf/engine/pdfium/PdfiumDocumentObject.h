#pragma once
// A document of the rendering engine opened over a file through the
// engine's file-access block, for the engine's page and text functions
// (TPDFiumDocumentObject); and the search of a text on a page that answers
// with the rectangle of the match (TPDFiumTextUtils), by which a signature
// is placed beside a keyword.
//
// Every engine call is made under PdfiumLock. Coordinates are page space,
// y upwards, as the engine gives a text's rectangles.

#include "imaging/pdfium/PdfiumBinding.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::pdf::engine {

class TPDFiumDocumentObject {
public:
    TPDFiumDocumentObject() = default;
    ~TPDFiumDocumentObject();
    TPDFiumDocumentObject(const TPDFiumDocumentObject&) = delete;
    TPDFiumDocumentObject& operator=(const TPDFiumDocumentObject&) = delete;

    // Closes what is open, then opens fileName (a regular file, read only)
    // with the password (UTF-8, as the engine takes it). False when the file
    // cannot be read, the engine cannot be loaded or the engine refuses the
    // document; LastErrorText says why. Files of 4 GB or more are read with
    // 64-bit positions.
    bool OpenFile(const QString& fileName, const QByteArray& password);
    // Loads page index (from 0) unless it is the loaded one; Page() is null
    // when it could not be loaded.
    void LoadPage(int32_t index);
    void Close();

    FPDF_DOCUMENT Document() const { return document_; }
    FPDF_PAGE Page() const { return page_; }
    int32_t PageIndex() const { return pageIndex_; }
    int32_t PageCount() const { return pageCount_; }
    QString FileName() const { return fileName_; }
    QString LastErrorText() const { return lastError_; }

private:
    static int readBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size);

    struct TFileAccess {
        FPDF_FILEACCESS Access{};
        int FileHandle = -1;
    };

    FPDF_DOCUMENT document_ = nullptr;
    int32_t pageCount_ = 0;
    std::unique_ptr<TFileAccess> access_;
    QString fileName_;
    FPDF_PAGE page_ = nullptr;
    int32_t pageIndex_ = -1;
    QString lastError_;
};

class TPDFiumTextUtils {
public:
    TPDFiumTextUtils() = default;
    ~TPDFiumTextUtils();

    bool OpenFile(const QString& fileName, const QByteArray& password);
    // Looks for text on page pageIndex as a whole word with its case. True
    // when found: the four values are the rectangle around the whole match
    // (left < right, bottom < top in page space), left as they were when the
    // match has no rectangle. False when not found or the page cannot be read.
    bool FindText(const QString& text, int32_t pageIndex, float& left, float& top, float& right, float& bottom);
    void CloseFile();

    TPDFiumDocumentObject* Document() const { return document_.get(); }

private:
    std::unique_ptr<TPDFiumDocumentObject> document_;
};

} // namespace tessivo::pdf::engine
