#pragma once
// The extract-images window. With one file it shows the file's embedded
// images (or its rendered pages) as thumbnails that arrive from the
// thumbnail thread while they decode; the person sizes and selects them,
// opens one, drags them out as files or as a picture, or copies them. Single
// images are written into a private folder of this window (0700, inside the
// user's temporary folder) and deleted with the window.
//
// The source is shared: the window and the thumbnail thread each hold it
// (and the lock that serialises its use); the window keeps its own Acquire
// while it shows the file, so the thread's Release never closes the file
// under it.
//
// Its own steps under the window driver:
//   {"activate":{"list":NAME,"row":R}}  a double click on row R
//   {"wheel":{"on":NAME,"steps":N,"ctrl":b}}  N notches of the wheel (up > 0)
//   {"dragout":{"rows":[…],"format":"text/uri-list"|"image/png",
//               "result":"copy"|"cancel","to":DIR}}  the rows dragged out, the
//     target asking for the format (with "to", a folder that copies the
//     files); reported as {"event":"dragdata","format",…,"uris":[…]} or
//     "image":{"w","h","sha256"} (of the pixels as 8-bit RGBA rows)
//   {"copy":true}  the selection copied, reported as
//     {"event":"clipboard","formats":[…],"uris":[…]}
// Every request for the data of a drag or copy, by whichever program, is
// reported as {"event":"dataasked","format":…}.
// Its state lines carry "thumbs":{"count","decoded","captions","size",
// "running","announced","folder"}, "folders":[…] (the output folder list as
// shown) and "naming":{"base","letters","count"} (the state of the last
// run); it is "busy" while thumbnails are made or a run goes on. Each file
// a run writes is reported as {"event":"output","path":…}.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "core/ui/Prompter.h"
#include "tools/extractimages/ExtractImagesBatch.h"
#include "tools/imagesources/ImagesDecoder.h"

#include <QAbstractListModel>
#include <QImage>
#include <QJsonObject>
#include <QListView>
#include <QMimeData>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QToolButton;
class QAction;

namespace tessivo {

class TGauge;
class TINIRegistry;
class TAlphaBlendedForm;
class TTemporaryFilesList;

namespace extractimages {

class TGetImagesThread;
class TExtractImagesForm;

// The thumbnails as the list shows them: Count items (announced ahead of
// the decoding), the thumbnails and captions that have arrived, and the
// image number of each.
class TThumbnailsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void SetCount(int count);
    void Clear();
    void Add(const QImage& thumbnail, const QString& caption, int number);
    int Count() const { return count_; }
    int Arrived() const { return int(numbers_.size()); }
    // The image number of a row that has arrived, -1 otherwise.
    int Number(int row) const;
    QString Caption(int row) const;
    QImage Thumbnail(int row) const;
    bool Pages = false;

private:
    int count_ = 0;
    std::vector<QPixmap> thumbs_;
    std::vector<QImage> images_;
    QStringList captions_;
    std::vector<int> numbers_;
};

// The list of thumbnails: icons that drag out as files or a picture.
class TThumbnailsListView : public QListView {
public:
    explicit TThumbnailsListView(TExtractImagesForm* form);

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    TExtractImagesForm* form_;
};

// The data of a drag or a copy, made on the first request for it: the files
// through the window's extraction into its folder, the picture through its
// rendering of the first selected image.
class TMyDropFileSource : public QMimeData {
public:
    using TFilesProvider = std::function<bool(QStringList& files)>;
    using TBitmapProvider = std::function<bool(QImage& bitmap)>;

    TMyDropFileSource(TFilesProvider files, TBitmapProvider bitmap);
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The files made for this data (empty until asked for).
    QStringList Files() const { return files_; }
    bool FilesMade() const { return filesMade_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    TFilesProvider filesProvider_;
    TBitmapProvider bitmapProvider_;
    mutable QStringList files_;
    mutable bool filesMade_ = false;
    mutable bool filesFailed_ = false;
    mutable QByteArray png_;
};

class TExtractImagesForm : public TForm {
public:
    explicit TExtractImagesForm(QWidget* owner = nullptr);
    // FormDestroy.
    ~TExtractImagesForm() override;

    // ---- controls (objectName = member name) ---------------------------------
    QGroupBox* ExtractType;
    QRadioButton* ExtractTypePages;
    QRadioButton* ExtractTypeImages;
    QStackedWidget* Notebook1;
    QRadioButton* ExtractPagesAll;
    QRadioButton* ExtractPagesPages;
    QLineEdit* ExtractPagesRange;
    QSpinBox* PageExtractDPIs;
    QRadioButton* ExtractImagesAll;
    QRadioButton* ExtractImagesFromPages;
    QLineEdit* ExtractImagesFromPagesRange;
    QComboBox* ImageType;
    QGroupBox* JpegQualityGroup;
    QSlider* JpegQuality;
    QWidget* OptionsPanel;
    QWidget* ImgsViewPanel;
    QToolButton* SelectAllImagesToolbtn;
    QToolButton* InvertSelectionToolBtn;
    QSlider* ThumbSizeTrackBar;
    TThumbnailsListView* ImagesThumbNailsListView;
    // Says why the file shows no thumbnails when it cannot be opened.
    QLabel* ThumbsMessageLabel;
    TGauge* Gauge1;
    QComboBox* OutputFolder;
    QLineEdit* NamePrefix;
    QGroupBox* ReplaceSkipName;
    QRadioButton* ReplaceSkipNameOverwrite;
    QRadioButton* ReplaceSkipNameNextFree;
    QProgressBar* ProgressBar1;
    QProgressBar* ProgressBar2;
    QLabel* InfoLabel;
    QPushButton* ExtractBtn;
    QPushButton* CancelBtn;
    QAction* CopySelectedAct;
    QTimer* Timer1;

    static constexpr int MinThumbSize = 50;
    // The least height of the window, before scaling.
    static constexpr int MinFormHeight = 624;
    static constexpr int MaxThumbSize = 800;

    // ---- the job ----------------------------------------------------------------
    void SetFiles(const QStringList& files);
    const QStringList& Files() const { return FFiles; }
    // The job's own settings, which then are not saved; false without files.
    bool ApplyConfig(const TExtractImagesCfg& cfg);
    bool Configured() const { return FConfigured; }
    // The folder picked for the output (with a trailing '/'), and the
    // folder of the file being handled.
    QString ChosenFolder() const { return FChosenFolder; }
    QString SourceFolder() const { return FSourceFolder; }
    // Whether the selected entry of OutputFolder is the source's folder.
    bool SourceFolderSelected() const;
    bool Running() const { return FRunning; }

    // ---- options ------------------------------------------------------------------
    void ExtractPagesAllClick();
    void ExtractImagesFromPagesClick();
    void OutputFolderChange();

    // ---- thumbnails ---------------------------------------------------------------
    void ExtractTypeClick();
    void ThumbnailsCount(int announced, int total);
    void AddThumbnail(const QImage& thumbnail, const QString& info, int decoded, int index);
    void ThumbnailsDone(int decoded);
    void ImagesThumbNailsListViewChange();
    void SelectAllImagesToolbtnClick();
    void InvertSelectionToolBtnClick();
    void ThumbSizeTrackBarChange();
    void Timer1Timer();
    // Ctrl with the wheel: steps of 10 (negative down), within the bounds.
    void WheelThumbSize(int steps);
    void ImagesThumbNailsListViewDblClick();
    void CopySelectedActExecute();
    void ExtractBtnClick();
    // Stops a running thumbnail thread; false when none ran.
    bool StopThumbThread(bool longWait);
    void CancelBtnClick();
    bool ThreadRunning() const;

    // ---- single images ------------------------------------------------------------
    // The image written into the window's folder as <name>_<number>, "[n]"
    // added while that base is taken; false when nothing was written.
    bool SaveImageToTemp(int number, QString& path);
    // Every selected image written; false (nothing kept) when cancelled or
    // none was written.
    bool ExtractSelectedToTemp(QStringList& files);
    // The first selected image as a picture.
    bool RenderSelectedBitmap(QImage& bitmap);
    // The data of a drag of the selection; the window keeps track of it.
    TMyDropFileSource* NewDropSource();
    // A drag of source ended: files made for it are kept (added to the
    // window's list) or, unless accepted, deleted at once.
    void DragEnded(TMyDropFileSource* source, Qt::DropAction result);
    // The drag picture: up to ten selected thumbnails merged, hot the one
    // under the pointer (or the first selected one); hotSpot within it.
    QPixmap MakeDragImage(int hotRow, QPoint pressed, QPoint& hotSpot) const;
    QList<int> SelectedRows() const;
    // The private folder of this window's files, with a trailing '/'.
    QString TempFolder() const { return FTempFolder; }
    TThumbnailsModel* Model() const { return FModel; }
    const std::shared_ptr<imaging::TImagesDecoder>& Decoder() const { return FDecoder; }
    // Announcements of the last run, in order.
    QList<int> AnnouncedCounts() const { return FAnnounced; }
    bool CancelRequested() const { return FCancelled; }

    QJsonObject DriverDetails() const;

    // F1 and the title bar's help button: the guide at this window's page.
    void FormHelp();

protected:
    // The window is at least 624 pixels high, scaled for its monitor.
    void RescaleForm(double factor) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void loadSettings();
    // The stored size and state of the sizeable window.
    void loadFormPlacement(TINIRegistry& store);
    void saveSettings();
    // The chosen folder put at the top of the folder list and selected.
    void putChosenFolder(const QString& folder);
    void selectFolderEntry(int index);
    void freeDecoder();
    void showThumbsMessage(const QString& text);
    void setBusy(bool on);
    void refreshAllCaptions();
    int imageTypeFormat(bool& asStored) const;
    // Runs work under the lock with the source acquired, behind the overlay
    // with text; the window disabled meanwhile.
    template <class F>
    auto underLock(const QString& overlayText, bool cancellable, F&& work);

    QStringList FFiles;
    bool FConfigured = false;
    bool FRunning = false;
    bool FRunCancelled = false;
    QString FChosenFolder;
    QString FSourceFolder;
    int FFolderIndex = 0;
    bool FSettingFolder = false;
    TExtractImagesGlobalVars FNaming;
    bool FShown = false;
    bool FSettingType = false;
    bool FFirstCount = true;
    bool FCancelled = false;
    bool FDestroying = false;
    bool FClosedReported = false;
    bool FWindowAcquired = false;
    // The thumbnail run whose calls the window takes.
    int FRun = 0;
    QString FTempFolder;
    std::shared_ptr<QRecursiveMutex> FLock;
    std::shared_ptr<imaging::TImagesDecoder> FDecoder;
    QPointer<TGetImagesThread> FThumbThread;
    TThumbnailsModel* FModel;
    std::unique_ptr<TTemporaryFilesList> FTempFiles;
    QList<int> FAnnounced;
    TPrompter FPrompter;
    QPointer<QWidget> FOverlay;
};

// The window for an "ExtImgs" job; the process's exit code.
int RunExtractImagesJob(TExtractImagesCfg& cfg, int icon);

} // namespace extractimages
} // namespace tessivo
