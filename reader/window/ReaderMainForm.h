#pragma once
// TReaderMainForm: the program's face when it is started without a verb or
// switch. A plain top-level window whose client area is one reader form;
// it opens the files it is given and files dropped on it, each in its own
// tab, and keeps its size and place between runs. At most one exists in a
// process.

#include "core/ui/FormBase.h"
#include "reader/form/ReaderForm.h"

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo::reader {

// Where the window's size and place are kept.
inline constexpr const char* ReaderWindowPlacementKey = "\\Software\\PDFTessivo\\Options\\TheReader\\Window";

class TReaderMainForm : public TFormT<QMainWindow> {
    Q_OBJECT
    // While the active tab's document loads (the window driver waits for it).
    Q_PROPERTY(bool busy READ IsBusy)
    // What the active tab waits for from a person ("password"), or empty.
    Q_PROPERTY(QString waitingFor READ WaitingFor)
public:
    explicit TReaderMainForm(QWidget* owner = nullptr);
    ~TReaderMainForm() override;

    // The open window of the process, or null.
    static TReaderMainForm* Instance();

    TDocumentReaderForm* ReaderForm() const { return m_form; }

    // Opens every file in a tab of its own. Files that cannot be opened are
    // returned as "FILE: reason" lines and told in one message.
    QStringList OpenFiles(const QStringList& files);
    // The same from the event loop, for callers that must not wait for a
    // message about the refused files; busy until the files are opened.
    void OpenFilesLater(const QStringList& files);
    // Files handed over by a start or a drop, opened from the event loop;
    // refused are those already known to be refused (told here in one
    // message). answered (when given) receives the refused lines, these
    // included, once the open of every file has ended and before a message
    // about a failure waits for a person: a file opened later in a tab not
    // yet shown, or waiting for its password, counts as opened, and so does
    // one still opening after HandOverAnswerMs. A window that closes answers
    // first: with nobody present once the opens have ended, else at once.
    static constexpr int HandOverAnswerMs = 10000;
    using THandOverAnswer = std::function<void(const QStringList& refused)>;
    void HandOver(const QStringList& files, const QStringList& refused, THandOverAnswer answered);
    bool IsBusy() const { return m_opensPending > 0 || m_form->Documents().PendingOpenTask() != nullptr; }
    QString WaitingFor() const;
    // "PDF-Tessivo Reader - FILE", or the base title alone.
    void UpdateCaption();
    // A key the focused control left alone: the reader form's shortcuts.
    bool FormShortCut(const QKeyEvent& event);
    // F1: the user's guide. The reader has no page of its own in it, so
    // the guide opens at its start.
    void FormHelp();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // Letters and digits typed on the start page go into its search box.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct THandOver;
    void openOutcome(const QString& fileName, TDocumentReaderForm::TOpenOutcome outcome, const QString& reason);
    void answerHandOver(const std::shared_ptr<THandOver>& handOver);
    void loadPlacement();
    // After files were opened: the page view takes the keyboard once it
    // shows the document.
    void focusViewOnOpen();
    bool m_focusViewOnOpen = false;
    void savePlacement() const;
    // Under the window driver: {"event":"pageshown"} once the active
    // document's visible pages are drawn, once per document: the first
    // page in sight, where it and its part in the view lie on the screen.
    void watchRendering();
    // With it, {"event":"toolbar","buttons":[{"name","rect","iconSize",
    // "toolTip","enabled"}]}: the tool buttons where they lie on the screen.
    void reportToolbar();

    QTimer m_renderWatch;
    const void* m_renderedDocument = nullptr;

    TDocumentReaderForm* m_form = nullptr;
    QString m_baseTitle;
    bool m_reported = false;
    // Files handed over, to be opened from the event loop.
    int m_opensPending = 0;
    // Hand-overs waiting for their files' opens to end.
    std::vector<std::shared_ptr<THandOver>> m_handOvers;
};

// A stored place brought back onto a work area: kept when at least 100 x 50
// pixels of it lie on one of them, else its size bounded by the first and
// centred on it; sizes below 200 pixels are grown.
QRect PlaceOnWorkArea(QRect stored, const QList<QRect>& workAreas);

// The drop target's and the program's way in: makes the window when none
// is open, restores a minimised one, shows and raises it, and hands the
// files over (HandOver); returns at once the lines of those the reader
// cannot open (the window also tells them), and answered receives every
// refused line once the opens have ended. A window made here lies on the
// screen under pointer: centred there before it has a kept place, and for
// a drop (dropped) at its kept place's offset on that screen.
QStringList OpenInReaderWindow(const QStringList& files, QPoint pointer, bool dropped = false,
                               TReaderMainForm::THandOverAnswer answered = {});

} // namespace tessivo::reader
