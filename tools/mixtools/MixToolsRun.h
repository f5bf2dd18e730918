#pragma once
// The run protocol of the MixTools window, shared by every operation it
// runs: while a run goes the page control is disabled, Run and Preview (and
// for most runs the quick settings) are hidden and the cursor is busy;
// ProgressBar1 counts files (shown for more than one file outside a preview,
// mirrored on the launcher), ProgressBar2 pages or steps of the current file
// (mirrored only while ProgressBar1 is hidden), ProgressBar3 the outputs of
// a split; a label shows the current file name shortened to its width.
// Between files the events are processed so that Cancel is heard, and the
// run stops before the next file once it is. The window refuses to close
// during a run unless it allows that itself. At the end everything comes
// back; a completed run that is no preview finishes the window.

#include <QString>

class QLabel;

namespace tessivo::mixtools {

class TMixToolsForm;

// The folder of a file, absolute, with its trailing '/'.
QString FolderOfFile(const QString& fileName);
// A run put a file in place (preview: a preview to open).
void ReportRunOutput(const QString& path, bool preview);

class TMixToolsRun {
public:
    explicit TMixToolsRun(TMixToolsForm& form);
    ~TMixToolsRun();
    TMixToolsRun(const TMixToolsRun&) = delete;
    TMixToolsRun& operator=(const TMixToolsRun&) = delete;

    // Starts a run over fileCount files.
    void Begin(int fileCount, bool preview, bool hideQuickSettings = true);
    bool Running() const { return running_; }
    bool Preview() const { return preview_; }

    // The file of 0-based index becomes the current one: its number on the
    // file gauge, its name (shortened) on the label.
    void StartFile(int index, const QString& fileName);
    void SetPageProgress(int progress, int maximum);
    void SetOutputProgress(int progress, int maximum);
    // Lets the window hear its buttons; true once Cancel was asked for.
    bool CancelRequested();

    // Brings the controls back; a completed run that is no preview
    // finishes the window (which closes it).
    void End(bool completed);

private:
    TMixToolsForm& form_;
    QLabel* label_ = nullptr;
    bool running_ = false;
    bool preview_ = false;
    bool quickSettingsWasVisible_ = false;
    bool previewWasVisible_ = false;
};

} // namespace tessivo::mixtools
