/*
 * Keeps a byte count and a use stamp for each page with a kept rendering, with one mutex over all
 * of it. Charge and SetLimit change the figures under the lock and call Enforce only after letting
 * it go, because Enforce takes the same non-recursive mutex. Enforce drops one page per round.
 */
#include "reader/framework/RenderBudget.h"

#include "reader/framework/DocPage.h"

namespace tessivo::reader {

TRenderBudget& TRenderBudget::Instance()
{
    static TRenderBudget* budget = new TRenderBudget;  // outlives every page
    return *budget;
}

void TRenderBudget::SetLimit(qint64 bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_limit = bytes;
    }
    Enforce();
}

qint64 TRenderBudget::Limit() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_limit;
}

qint64 TRenderBudget::Total() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_total;
}

int TRenderBudget::Count() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return int(m_entries.size());
}

void TRenderBudget::Charge(TDocPage* page, qint64 bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Entry& entry = m_entries[page];
        // Only the difference is added: a page charged 400 and then 1000 raises the total by 600.
        // A new entry starts at 0 bytes, so its full size counts.
        m_total += bytes - entry.Bytes;
        entry.Bytes = bytes;
        entry.Stamp = ++m_clock;
    }
    Enforce();
}

void TRenderBudget::Discharge(TDocPage* page)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(page);
    // A page that Enforce has already evicted has no entry; its bytes must not be subtracted
    // twice.
    if (it == m_entries.end())
        return;
    m_total -= it->second.Bytes;
    m_entries.erase(it);
}

void TRenderBudget::Touch(TDocPage* page)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(page);
    if (it != m_entries.end())
        it->second.Stamp = ++m_clock;
}

void TRenderBudget::SetEvictionObserver(std::function<void(TDocPage&)> observer)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_observer = std::move(observer);
}

void TRenderBudget::Enforce()
{
    for (;;) {
        TDocPage* victim = nullptr;
        std::function<void(TDocPage&)> observer;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_total <= m_limit)
                return;
            quint64 oldest = 0;
            for (const auto& [page, entry] : m_entries)
                if (!page->Visible && (!victim || entry.Stamp < oldest)) {
                    victim = page;
                    oldest = entry.Stamp;
                }
            if (!victim)
                return;
            // Off the books before the page is asked, so a page that keeps
            // its pixels regardless cannot make this loop forever.
            m_total -= m_entries[victim].Bytes;
            m_entries.erase(victim);
            // Copied under the lock and called after it, so the observer and the page may call
            // back into the budget, for example Discharge, without a deadlock.
            observer = m_observer;
        }
        if (observer)
            observer(*victim);
        victim->ReleaseRendering();
    }
}

} // namespace tessivo::reader
