// Text search of the reader's PDF documents: a thread per document that
// walks the pages with the engine's search and appends hits, with a little
// context, to a locked list the find bar reads while the walk goes on.

#include "reader/pdf/PdfDocumentHandler.h"

#include <algorithm>

namespace tessivo::reader {

namespace {

using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;
using imaging::Pdfium;

// The context before a hit: back to the line start or to the second space
// (exclusive), in reading order; engine lock held.
QString contextBefore(FPDF_TEXTPAGE text, int charIndex)
{
    // Characters are gathered from the hit backwards and turned round at the end. The first space
    // is kept and the second ends the run: for a hit on "fox" in "the quick brown fox" the result
    // is "brown ".
    QString reversed;
    bool spaceTaken = false;
    for (int i = charIndex - 1; i >= 0 && reversed.size() < TPDFSearchHandler::kContextChars; --i) {
        const unsigned unit = Pdfium.FPDFText_GetUnicode(text, i);
        if (unit == 10 || unit == 13)
            break;
        if (unit == 32) {
            if (spaceTaken)
                break;
            spaceTaken = true;
        }
        reversed += QChar(char16_t(unit));
    }
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

// The rest of the hit's line; engine lock held.
QString contextAfter(FPDF_TEXTPAGE text, int from, int count)
{
    QString after;
    for (int i = from; i < count && after.size() < TPDFSearchHandler::kContextChars; ++i) {
        const unsigned unit = Pdfium.FPDFText_GetUnicode(text, i);
        if (unit == 10 || unit == 13)
            break;
        after += QChar(char16_t(unit));
    }
    return after;
}

} // namespace

// The thread starts in the body, after both references are bound, because run() uses them at once.
// Document and results list must outlive this object.
TPDFSearchHandler::TPDFSearchHandler(TPDFiumDocument& document, TSearchResultsList& results)
    : m_document(document), m_results(results)
{
    m_thread = std::thread([this] { run(); });
}

TPDFSearchHandler::~TPDFSearchHandler()
{
    // Set before the wake, so that the woken thread finds it and leaves its loop instead of
    // waiting again.
    m_terminated = true;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakeSignalled = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

// Hands the query over and returns without waiting. Query, flags and generation change under the
// one lock run() reads them with, so a walk never mixes two searches.
void TPDFSearchHandler::Start(const QString& text, bool matchCase, bool wholeWords)
{
    {
        // The old hits go with the start itself: no hit of the old query
        // can slip in between.
        std::lock_guard<std::mutex> lock(m_results.Lock);
        m_results.Items.clear();
        m_results.Finished = false;
        m_results.SearchedPage = 0;
        ++m_results.Generation;
        m_pendingQuery = text;
        m_flags = (matchCase ? FPDF_MATCHCASE : 0) | (wholeWords ? FPDF_MATCHWHOLEWORD : 0);
        m_restart = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakeSignalled = true;
    }
    m_wake.notify_one();
}

void TPDFSearchHandler::run()
{
    while (!m_terminated) {
        QString query;
        int flags = 0;
        quint64 generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_results.Lock);
            // Taking the query out leaves it empty. A wake signal left over from a Start during
            // the last walk then costs one round without a walk, not a second search for the same
            // text.
            query = std::exchange(m_pendingQuery, QString());
            flags = m_flags;
            generation = m_results.Generation;
            m_restart = false;
        }
        if (!query.isEmpty())
            walk(query, flags, generation);
        if (m_terminated)
            break;
        // A Start that came during the walk goes straight to the next round without marking the
        // results finished.
        if (!m_restart) {
            m_idle = true;
            {
                std::lock_guard<std::mutex> lock(m_results.Lock);
                // A Start may still come after the test of m_restart. It has raised the
                // generation, so the new search is not marked finished by the old one.
                if (m_results.Generation == generation)
                    m_results.Finished = true;
            }
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            // The flag keeps a signal given before the wait began: the predicate is then already
            // true and the thread goes round at once.
            m_wake.wait(lock, [this] { return m_wakeSignalled; });
            m_wakeSignalled = false;  // an auto-reset event
        }
    }
}

// Searches page by page, taking the engine lock afresh for each hit so that other engine users get
// their turn. The engine lock and the results lock are never held together here.
void TPDFSearchHandler::walk(const QString& query, int flags, quint64 generation)
{
    const int pageCount = m_document.PageCount;
    const std::u16string what(reinterpret_cast<const char16_t*>(query.utf16()), size_t(query.size()));
    for (int i = 0; i < pageCount; ++i) {
        {
            std::lock_guard<std::mutex> lock(m_results.Lock);
            // The number of pages done: while the page with index 3 is searched it reads 3.
            if (m_results.Generation == generation)
                m_results.SearchedPage = i;
        }
        // No engine handle is open at this point, so returning is enough. Further down, a stop
        // must leave the inner loop and reach the closing calls.
        if (stopping())
            return;
        FPDF_PAGE page = nullptr;
        FPDF_TEXTPAGE text = nullptr;
        FPDF_SCHHANDLE find = nullptr;
        int count = 0;
        {
            EngineGuard guard(imaging::PdfiumLock());
            if (m_document.Document)
                page = Pdfium.FPDF_LoadPage(m_document.Document, i);
            if (page)
                text = Pdfium.FPDFText_LoadPage(page);
            if (text) {
                count = Pdfium.FPDFText_CountChars(text);
                find = Pdfium.FPDFText_FindStart(text, reinterpret_cast<FPDF_WIDESTRING>(what.c_str()),
                                                 static_cast<unsigned long>(flags), 0);
            }
        }
        // A page whose text cannot be read has no hits; the walk goes on.
        while (find && !stopping()) {
            TPDFSearchResult result;
            {
                EngineGuard guard(imaging::PdfiumLock());
                // Finding the hit, reading its position and its context share one hold of the
                // lock. A hit at 12 with 3 characters has its following context read from 15.
                if (!Pdfium.FPDFText_FindNext(find))
                    break;
                result.PageIndex = i;
                result.CharIndex = Pdfium.FPDFText_GetSchResultIndex(find);
                result.CharCount = Pdfium.FPDFText_GetSchCount(find);
                result.TextBefore = contextBefore(text, result.CharIndex);
                result.TextAfter = contextAfter(text, result.CharIndex + result.CharCount, count);
            }
            result.Generation = generation;
            std::lock_guard<std::mutex> lock(m_results.Lock);
            // A hit of an older search is dropped, never appended.
            if (m_results.Generation != generation)
                break;
            m_results.Items.push_back(std::move(result));
        }
        // Reached after the last hit, a stop or a dropped hit alike. The handles close in reverse
        // order of opening, and those that never opened are skipped.
        EngineGuard guard(imaging::PdfiumLock());
        if (find)
            Pdfium.FPDFText_FindClose(find);
        if (text)
            Pdfium.FPDFText_ClosePage(text);
        if (page)
            Pdfium.FPDF_ClosePage(page);
    }
    std::lock_guard<std::mutex> lock(m_results.Lock);
    // The loop's last value was pageCount - 1; only a walk that ran to its end reports all pages.
    if (m_results.Generation == generation && !stopping())
        m_results.SearchedPage = pageCount;
}

// ---- The document handler's search ------------------------------------------------------------

void TPDFDocumentHandler::StartSearch(const QString& text, bool matchCase, bool wholeWords)
{
    if (!m_document)
        return;
    std::lock_guard<std::mutex> owner(m_searchOwner);
    if (!m_search)
        m_search = std::make_unique<TPDFSearchHandler>(*m_document, m_searchResults);
    // Also resets CurrentSearchResult, which Start leaves alone. The generation rises here and
    // again in Start, so only its being different matters, not by how much.
    ClearSearchResults();
    m_search->Start(text, matchCase, wholeWords);
}

void TPDFDocumentHandler::StopSearch()
{
    // The destructor terminates, wakes and waits for the thread; a second
    // caller waits until it has ended.
    std::lock_guard<std::mutex> owner(m_searchOwner);
    // The hits found so far stay readable, since the list belongs to this object and not to the
    // thread's.
    m_search.reset();
}

void TPDFDocumentHandler::ClearSearchResults()
{
    {
        std::lock_guard<std::mutex> lock(m_searchResults.Lock);
        m_searchResults.Items.clear();
        m_searchResults.Finished = false;
        m_searchResults.SearchedPage = 0;
        ++m_searchResults.Generation;
    }
    CurrentSearchResult = TPDFSearchResult();
}

bool TPDFDocumentHandler::GetSearchResult(int index, TPDFSearchResult& result)
{
    // The index is checked and the hit copied under one lock, as the list can grow or be emptied
    // between two calls. A bad index leaves result untouched.
    std::lock_guard<std::mutex> lock(m_searchResults.Lock);
    if (index < 0 || index >= int(m_searchResults.Items.size()))
        return false;
    result = m_searchResults.Items[size_t(index)];
    return true;
}

int TPDFDocumentHandler::SearchResultCount()
{
    std::lock_guard<std::mutex> lock(m_searchResults.Lock);
    return int(m_searchResults.Items.size());
}

bool TPDFDocumentHandler::SearchFinished()
{
    std::lock_guard<std::mutex> lock(m_searchResults.Lock);
    return m_searchResults.Finished;
}

int TPDFDocumentHandler::SearchedPages()
{
    std::lock_guard<std::mutex> lock(m_searchResults.Lock);
    return m_searchResults.SearchedPage;
}

bool TPDFDocumentHandler::GetSearchResultText(int index, QString& before, QString& after)
{
    before.clear();
    after.clear();
    std::lock_guard<std::mutex> lock(m_searchResults.Lock);
    if (index < 0 || index >= int(m_searchResults.Items.size()))
        return false;
    before = m_searchResults.Items[size_t(index)].TextBefore;
    after = m_searchResults.Items[size_t(index)].TextAfter;
    return true;
}

void TPDFDocumentHandler::GoToSearchResult(int index, IDocumentView* view)
{
    // A failed lookup leaves the previous hit in place, so it is reset here.
    if (!GetSearchResult(index, CurrentSearchResult)) {
        CurrentSearchResult = TPDFSearchResult();
        return;
    }
    auto* page = static_cast<TPDFDocPage*>(GetPage(CurrentSearchResult.PageIndex));
    auto* navigation = dynamic_cast<IDocumentNavigation*>(view);
    // Without a page or a view that can navigate, the hit stays current but nothing scrolls.
    if (!page || !navigation)
        return;
    navigation->ScrollToPageRect(CurrentSearchResult.PageIndex, QRectF(page->GetSearchResultBounds()), true);
}

} // namespace tessivo::reader
