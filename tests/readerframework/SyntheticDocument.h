#pragma once
// A document kind for exercising the render-handler framework without an
// engine: its pages are 100 x 130 units, its render tasks do a set number
// of milliseconds of work that stops at once when cancelled (or wait at a
// gate the caller opens), then make a W x round(W x 1.3) image. Chosen
// pages fail to render. It counts what ran and reports every rendering that
// reaches the window thread.

#include "reader/framework/DocPage.h"
#include "reader/framework/DocumentRenderHandler.h"

#include <QImage>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace tessivo::test {

class TSyntheticHandler;

class TSyntheticTask : public reader::TWorkTask {
public:
    using TWorkTask::TWorkTask;
    bool Run(reader::TDocumentRenderHandler& handler) override;
    QImage Image;
    bool Ran = false;  // the rendering started (set under the handler's counter lock)
};

class TSyntheticPage : public reader::TDocPage {
public:
    using TDocPage::TDocPage;
    void Draw(QPainter& canvas, const QRect& rect, int& pending) override;
    void DrawScaled(QPainter&, const QRectF&, double) override {}
    void ReleaseRendering() override;
    void Click(const QRect&, int, int) override {}
    int HitTest(const QRect&, int, int, Qt::KeyboardModifiers, QString& text, int) override
    {
        text.clear();
        return 0;
    }
    void MouseSelect(const QRect&, int, int, Qt::KeyboardModifiers, reader::TMousePhase, bool& changed) override
    {
        changed = false;
    }
    QImage Image;

protected:
    reader::TWorkTaskPtr NewRenderTask(const QRect& rect, int rotation) override;
};

// How a rendering came back to the window thread.
enum class TSyntheticStatus { Shown, Released, Failed };
const char* StatusName(TSyntheticStatus status);

class TSyntheticHandler : public reader::TDocumentRenderHandler {
public:
    explicit TSyntheticHandler(QObject* notifyWindow, int pageCount = 40);
    ~TSyntheticHandler() override;

    // Settings, made before tasks are queued.
    int WorkMs = 0;
    std::set<int> FailPages;
    // While closed, render tasks wait at the gate (checking Cancelled
    // every millisecond) after they have been counted.
    void SetGate(bool open);

    // Counters, safe from any thread.
    std::map<int, int> Runs();
    int Released();
    // What the worker did, in order: "render P", "release".
    std::vector<QString> Log();
    // Blocks until the render of page has started runs times in total.
    void WaitForRuns(int page, int runs);
    // Called on the window thread for every rendering that reaches it.
    std::function<void(const TSyntheticTask&, TSyntheticStatus)> OnTaken;

    TSyntheticPage* Page(int index) { return index >= 0 && index < int(m_pages.size()) ? m_pages[index].get() : nullptr; }

    bool GetSearchResultText(int, QString&, QString&) override { return false; }
    bool TakeRenderedTask(const reader::TWorkTaskPtr& task, reader::TTaskList& releaseList, bool& layoutChanged,
                          int& pageIndex) override;
    void ClearSearchResults() override {}
    void Close() override;
    reader::TPDFiumBookmark* GetOutlineRoot() override { return nullptr; }
    int GetPageCount() override { return int(m_pages.size()); }
    reader::IGenericPage* GetPage(int index) override { return Page(index); }
    float GetResolution() override { return 0.0f; }
    reader::TPDFiumBookmarkEditHelper* GetBookmarkEditHelper() override { return nullptr; }
    // Succeeds for an existing file, with the handler's page count.
    bool LoadFromFile(const QString& fileName, const QString& password, int& pageCount) override;
    bool LoadFromStream(const platform::com::ComPtr<IStream>&, const QString&, int& pageCount, std::uint32_t,
                        std::uint32_t) override
    {
        pageCount = 0;
        return false;
    }
    void SelectAll() override {}
    void ClearSelection() override {}
    void CopySelection() override {}
    void GoToDestination(const reader::TPDFLink&, reader::IDocumentView*) override {}
    reader::TWorkTaskPtr NewOpenTask(const reader::TPDFLink*) override;

    // Used by the tasks.
    bool RenderPage(TSyntheticTask& task);
    void DisposeReleased(TSyntheticTask& task);

protected:
    void DisposeTask(const reader::TWorkTaskPtr& task) override;

private:
    int m_pageCount;
    std::vector<std::unique_ptr<TSyntheticPage>> m_pages;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, int> m_runs;
    int m_released = 0;
    std::vector<QString> m_log;
    bool m_gateOpen = true;
};

} // namespace tessivo::test
