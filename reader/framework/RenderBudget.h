#pragma once
// TRenderBudget: the one memory budget of the process for kept page
// renderings, in every document of every reader. A kept rendering is
// charged at width x height x 4 bytes and touched whenever it is drawn;
// when the total passes the budget, the renderings of pages that are not
// visible are released, least recently drawn first, until it fits again.
// Visible pages are never released, so the total may stay above the budget
// while they alone exceed it.

#include <QtGlobal>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tessivo::reader {

class TDocPage;

class TRenderBudget {
public:
    static constexpr qint64 DefaultLimit = qint64(256) << 20;

    static TRenderBudget& Instance();

    void SetLimit(qint64 bytes);
    qint64 Limit() const;
    qint64 Total() const;
    int Count() const;

    // The page keeps a rendering of bytes (replacing its earlier charge);
    // counts as drawn now. Then Enforce.
    void Charge(TDocPage* page, qint64 bytes);
    void Discharge(TDocPage* page);
    void Touch(TDocPage* page);
    // Releases renderings of pages that are not visible, least recently
    // drawn first, while the total is above the budget. Window thread.
    void Enforce();
    // Told of every page whose rendering the budget releases (the probe).
    void SetEvictionObserver(std::function<void(TDocPage&)> observer);

private:
    TRenderBudget() = default;
    struct Entry {
        qint64 Bytes = 0;
        quint64 Stamp = 0;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<TDocPage*, Entry> m_entries;
    qint64 m_limit = DefaultLimit;
    qint64 m_total = 0;
    quint64 m_clock = 0;
    std::function<void(TDocPage&)> m_observer;
};

} // namespace tessivo::reader
