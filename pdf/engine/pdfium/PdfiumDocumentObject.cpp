/*
 * Opens a PDF with Pdfium, which reads the file block by block through a callback, keeps at most
 * one page loaded, and finds the rectangle of a text on a page. TPDFiumTextUtils works through the
 * TPDFiumDocumentObject it owns: OpenFile must succeed before FindText can find anything, and
 * FindText loads the page it needs. Work on documents and pages runs under PdfiumLock, because
 * Pdfium is not thread-safe. The file handle and the access block have to outlive the Pdfium
 * document, and the order of steps in Close ensures that.
 */
#include "pdf/engine/pdfium/PdfiumDocumentObject.h"

#include "core/files/FileUtils.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::pdf::engine {

using imaging::Pdfium;
using imaging::PdfiumLock;

namespace {

using Guard = std::lock_guard<imaging::PdfiumLockType>;

} // namespace

TPDFiumDocumentObject::~TPDFiumDocumentObject() { Close(); }

// Pdfium calls this for each block it needs, with m_Param as param; 1 reports success and 0
// failure.
int TPDFiumDocumentObject::readBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
{
    const auto* access = static_cast<const TFileAccess*>(param);
    return access && imaging::ReadFileBlock(access->FileHandle, position, buffer, size) ? 1 : 0;
}

bool TPDFiumDocumentObject::OpenFile(const QString& fileName, const QByteArray& password)
{
    // The previous document is dropped first, so a failed open leaves nothing open.
    Close();
    try {
        // Raises PdfiumError, with the loader's reason, when the engine
        // library cannot be had.
        imaging::EnsurePdfiumLoaded(false);
        auto access = std::make_unique<TFileAccess>();
        int error = 0;
        access->FileHandle = OpenRegularFileHandle(fileName, QIODevice::ReadOnly, error);
        if (access->FileHandle < 0) {
            lastError_ = FileOpenErrorText(error);
            return false;
        }
        // From here on Close releases the handle on every failure path. The block stays at one
        // heap address, which matters because Pdfium and m_Param keep pointers to it.
        access_ = std::move(access);
        struct stat st {};
        if (::fstat(access_->FileHandle, &st) != 0 || st.st_size < 0) {
            lastError_ = QStringLiteral("the size of the file cannot be read");
            Close();
            return false;
        }
        access_->Access.m_FileLen = static_cast<unsigned long>(st.st_size);
        access_->Access.m_GetBlock = &readBlock;
        access_->Access.m_Param = access_.get();
        {
            // One lock spans the load and the error query: FPDF_GetLastError tells of the latest
            // call, which could otherwise be another thread's.
            Guard guard(PdfiumLock());
            document_ = Pdfium.FPDF_LoadCustomDocument(&access_->Access, password.constData());
            if (document_)
                pageCount_ = Pdfium.FPDF_GetPageCount(document_);
            else
                lastError_ = Pdfium.FPDF_GetLastError() == FPDF_ERR_PASSWORD
                                 ? QStringLiteral("the password does not open the document")
                                 : QStringLiteral("the document cannot be read");
        }
        if (!document_) {
            // Close does not touch lastError_, so the reason set above survives it.
            Close();
            return false;
        }
        fileName_ = fileName;
        lastError_.clear();
        return true;
    } catch (const std::exception& e) {
        lastError_ = QString::fromUtf8(e.what());
    } catch (...) {
        lastError_ = QStringLiteral("the document cannot be opened");
    }
    Close();
    return false;
}

void TPDFiumDocumentObject::LoadPage(int32_t index)
{
    if (index == pageIndex_ && page_)
        return;
    Guard guard(PdfiumLock());
    if (page_) {
        Pdfium.FPDF_ClosePage(page_);
        page_ = nullptr;
    }
    // Reset before the range check, so a bad index leaves no page loaded rather than the old one.
    // Callers have to test Page() afterwards.
    pageIndex_ = -1;
    if (!document_ || index < 0 || index >= pageCount_)
        return;
    page_ = Pdfium.FPDF_LoadPage(document_, index);
    if (page_)
        pageIndex_ = index;
}

void TPDFiumDocumentObject::Close()
{
    // The page goes before the document it belongs to. With neither open, the library is not
    // called, so Close also works when Pdfium was never loaded.
    if (page_ || document_) {
        Guard guard(PdfiumLock());
        if (page_)
            Pdfium.FPDF_ClosePage(page_);
        if (document_)
            Pdfium.FPDF_CloseDocument(document_);
    }
    page_ = nullptr;
    document_ = nullptr;
    pageIndex_ = -1;
    pageCount_ = 0;
    // The engine reads through the block until the document is closed.
    if (access_ && access_->FileHandle >= 0)
        ::close(access_->FileHandle);
    access_.reset();
    fileName_.clear();
}

TPDFiumTextUtils::~TPDFiumTextUtils() { CloseFile(); }

bool TPDFiumTextUtils::OpenFile(const QString& fileName, const QByteArray& password)
{
    if (!document_)
        document_ = std::make_unique<TPDFiumDocumentObject>();
    return document_->OpenFile(fileName, password);
}

void TPDFiumTextUtils::CloseFile()
{
    if (document_)
        document_->Close();
}

// The result tells whether the text occurs on the page. The four edges are written only when the
// match gives at least one finite rectangle; otherwise they keep the caller's values.
bool TPDFiumTextUtils::FindText(const QString& text, int32_t pageIndex, float& left, float& top, float& right,
                                float& bottom)
{
    if (!document_ || !document_->Document() || text.isEmpty())
        return false;
    // LoadPage takes the lock itself, so it is called before the guard below.
    document_->LoadPage(pageIndex);
    if (!document_->Page())
        return false;
    Guard guard(PdfiumLock());
    FPDF_TEXTPAGE textPage = Pdfium.FPDFText_LoadPage(document_->Page());
    if (!textPage)
        return false;
    std::u16string query(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    // Only the first match from the start of the page is used. Case and whole words count, so
    // "Sign" matches neither "sign" nor "Signature".
    FPDF_SCHHANDLE search = Pdfium.FPDFText_FindStart(
        textPage, reinterpret_cast<FPDF_WIDESTRING>(query.c_str()), FPDF_MATCHCASE | FPDF_MATCHWHOLEWORD, 0);
    bool found = false;
    if (search && Pdfium.FPDFText_FindNext(search)) {
        found = true;
        const int first = Pdfium.FPDFText_GetSchResultIndex(search);
        const int count = Pdfium.FPDFText_GetSchCount(search);
        // FPDFText_CountRects has to come first: it prepares the rectangles that FPDFText_GetRect
        // then returns by index.
        const int rects = Pdfium.FPDFText_CountRects(textPage, first, count);
        // A match over several lines gives the rectangle that holds them
        // all, as a signature placed beside it needs.
        double l = 0, t = 0, r = 0, b = 0;
        bool any = false;
        for (int i = 0; i < rects; ++i) {
            double rl = 0, rt = 0, rr = 0, rb = 0;
            if (!Pdfium.FPDFText_GetRect(textPage, i, &rl, &rt, &rr, &rb))
                continue;
            if (!std::isfinite(rl) || !std::isfinite(rt) || !std::isfinite(rr) || !std::isfinite(rb))
                continue;
            // Page coordinates grow upwards, so top is the larger value. Lines at x 100..300, y
            // 700..712 and x 50..120, y 686..698 give left 50, top 712, right 300 and bottom 686.
            const double lo = std::min(rl, rr), hi = std::max(rl, rr);
            const double down = std::min(rt, rb), up = std::max(rt, rb);
            if (!any) {
                l = lo, r = hi, b = down, t = up;
                any = true;
            } else {
                l = std::min(l, lo), r = std::max(r, hi), b = std::min(b, down), t = std::max(t, up);
            }
        }
        if (any) {
            left = float(l);
            top = float(t);
            right = float(r);
            bottom = float(b);
        }
    }
    // The search works on the text page, so it is closed before that page is.
    if (search)
        Pdfium.FPDFText_FindClose(search);
    Pdfium.FPDFText_ClosePage(textPage);
    return found;
}

} // namespace tessivo::pdf::engine
