/*
 * Shows one file's images or pages as thumbnails, lets them be opened, copied or dragged out, and
 * runs the batch extraction with the options chosen. A rebuild stops the old thumbnail thread,
 * opens a new decoder, settles the password and starts a new thread, whose signals fill the list
 * model. The window and the thread share the decoder and a recursive lock, and a run number tells
 * signals of the current thread from late ones. Single images go through a temporary folder under
 * that lock, while the Extract button builds its own run with its own decoders.
 */
#include "tools/extractimages/ExtractImagesForm.h"

#include "core/base/Messages.h"
#include "core/config/IniCfgHelper.h"
#include "core/text/Encodings.h"
#include "core/files/TempFiles.h"
#include "core/ui/AlphaBlendedForm.h"
#include "core/ui/FormBase.h"
#include "core/ui/Gauge.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "tools/extractimages/GetImagesThread.h"
#include "tools/imagesources/PdfGetImages.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPainter>
#include <QProgressBar>
#include <QCloseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace tessivo::extractimages {

namespace {
// The guide has no page of its own for this window: it opens at its start.
constexpr int kHelpContext = 1017;
} // namespace

// ---- the model ------------------------------------------------------------------

int TThumbnailsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

// The row count is announced ahead of the thumbnails, so a valid row may have no picture or
// caption yet. Such a row returns nothing and is drawn empty until Add fills it.
QVariant TThumbnailsModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= count_)
        return {};
    if (role == Qt::DecorationRole && size_t(row) < thumbs_.size())
        return thumbs_[size_t(row)];
    if (role == Qt::DisplayRole && row < captions_.size())
        return Caption(row);
    return {};
}

Qt::ItemFlags TThumbnailsModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

// Rows are inserted or removed at the end rather than reset, which keeps the selection and the
// scroll position while the list grows. Going from 10 to 20 inserts rows 10 to 19. The stored
// thumbnails are left alone.
void TThumbnailsModel::SetCount(int count)
{
    count = std::max(count, 0);
    if (count == count_)
        return;
    if (count > count_) {
        beginInsertRows({}, count_, count - 1);
        count_ = count;
        endInsertRows();
    } else {
        beginRemoveRows({}, count, count_ - 1);
        count_ = count;
        endRemoveRows();
    }
}

void TThumbnailsModel::Clear()
{
    // Drops the thumbnails but not the row count, so the rows turn into empty places. Callers set
    // the count right after it.
    beginResetModel();
    thumbs_.clear();
    images_.clear();
    captions_.clear();
    numbers_.clear();
    endResetModel();
}

// Thumbnails fill the rows in the order they arrive, whatever their image numbers are. The image
// is kept beside the pixmap because the drag picture is painted from it.
void TThumbnailsModel::Add(const QImage& thumbnail, const QString& caption, int number)
{
    // Pixmaps are made here, on the window's thread.
    thumbs_.push_back(QPixmap::fromImage(thumbnail));
    images_.push_back(thumbnail);
    captions_ << caption;
    numbers_.push_back(number);
    // The new row is the last one filled. If it lies beyond the announced count, the view does not
    // know it yet and must not be told of a change; it appears when the count grows.
    const int row = int(numbers_.size()) - 1;
    if (row < count_)
        emit dataChanged(index(row), index(row));
}

// Gives -1 for a row whose thumbnail has not arrived. Callers test for that before they hand the
// number to the decoder.
int TThumbnailsModel::Number(int row) const
{
    return row >= 0 && size_t(row) < numbers_.size() ? numbers_[size_t(row)] : -1;
}

// In page mode the text delivered with the thumbnail is replaced by the page number counted from
// one, so number 0 reads "Page 1".
QString TThumbnailsModel::Caption(int row) const
{
    if (row < 0 || row >= captions_.size())
        return {};
    if (Pages)
        return TranslateText(QStringLiteral("Page")) + QLatin1Char(' ') + QString::number(Number(row) + 1);
    return captions_[row];
}

QImage TThumbnailsModel::Thumbnail(int row) const
{
    return row >= 0 && size_t(row) < images_.size() ? images_[size_t(row)] : QImage();
}

// ---- the list view --------------------------------------------------------------------

TThumbnailsListView::TThumbnailsListView(TExtractImagesForm* form) : form_(form) {}

void TThumbnailsListView::startDrag(Qt::DropActions)
{
    const QList<int> rows = form_->SelectedRows();
    if (rows.isEmpty())
        return;
    const QPoint pressed = viewport()->mapFromGlobal(QCursor::pos());
    const QModelIndex under = indexAt(pressed);
    // The item under the pointer is the one held if it is selected; otherwise the first selected
    // row takes its place, so the picture has a front item either way.
    const int hotRow = under.isValid() && rows.contains(under.row()) ? under.row() : rows.first();
    TMyDropFileSource* source = form_->NewDropSource();
    auto* drag = new QDrag(this);
    // The drag takes over the source here, so it is not deleted in this method.
    drag->setMimeData(source);
    QPoint hotSpot;
    drag->setPixmap(form_->MakeDragImage(hotRow, pressed, hotSpot));
    drag->setHotSpot(hotSpot);
    // Move and link are served as copies: the files stay the window's.
    const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    // The outcome decides what becomes of the files made for the drop: removed after a cancelled
    // drag, kept for the window's cleanup otherwise.
    form_->DragEnded(source, result);
}

// ---- the drop source -------------------------------------------------------------------

namespace {
const QString UriListFormat = QStringLiteral("text/uri-list");
const QString PngFormat = QStringLiteral("image/png");
} // namespace

// Nothing is extracted when the source is created. The two providers are called when a target
// first asks for their format, so a drag that is dropped nowhere need not decode anything.
TMyDropFileSource::TMyDropFileSource(TFilesProvider files, TBitmapProvider bitmap)
    : filesProvider_(std::move(files)), bitmapProvider_(std::move(bitmap))
{
}

QStringList TMyDropFileSource::formats() const { return {UriListFormat, PngFormat}; }

bool TMyDropFileSource::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

// Serves both formats on demand and keeps the result, because a target may ask for the same data
// several times during one drop.
QVariant TMyDropFileSource::retrieveData(const QString& mimeType, QMetaType type) const
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("dataasked")}, {QStringLiteral("format"), mimeType}});
    if (mimeType == UriListFormat) {
        // The outcome is remembered either way. After a failure or a cancel the provider is not
        // called again, which would bring the extraction back for each further request.
        if (!filesMade_ && !filesFailed_ && filesProvider_) {
            QStringList made;
            if (filesProvider_(made)) {
                files_ = made;
                filesMade_ = true;
            } else {
                filesFailed_ = true;
            }
        }
        if (!filesMade_)
            return {};
        // The same list is built in two forms: URLs for callers that want a list, and encoded
        // lines ending in CR LF, as text/uri-list has them, for those that ask for raw bytes.
        QList<QVariant> urls;
        QByteArray bytes;
        for (const QString& f : files_) {
            urls << QUrl::fromLocalFile(f);
            bytes += QUrl::fromLocalFile(f).toEncoded() + "\r\n";
        }
        if (type.id() == QMetaType::QByteArray)
            return bytes;
        return urls;
    }
    if (mimeType == PngFormat) {
        // Only a finished PNG is kept. When the provider fails, png_ stays empty and the next
        // request tries again, unlike the file list above.
        if (png_.isEmpty() && bitmapProvider_) {
            QImage bitmap;
            if (bitmapProvider_(bitmap) && !bitmap.isNull()) {
                QBuffer buffer(&png_);
                buffer.open(QIODevice::WriteOnly);
                bitmap.save(&buffer, "PNG");
            }
        }
        if (png_.isEmpty())
            return {};
        return png_;
    }
    return {};
}

// ---- the window ---------------------------------------------------------------------------

namespace {

QJsonArray intArray(const QList<int>& values)
{
    QJsonArray a;
    for (int v : values)
        a.append(v);
    return a;
}

// The window's own steps under the driver.
bool driveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled);

} // namespace

// The lock is held by a shared pointer because a thumbnail thread that does not stop in time may
// outlive the window. The settings are loaded last, since they are written straight into the
// controls built before.
TExtractImagesForm::TExtractImagesForm(QWidget* owner)
    : TForm(owner, QStringLiteral("ExtractImagesForm")), FLock(std::make_shared<QRecursiveMutex>()),
      FModel(new TThumbnailsModel(this)), FTempFiles(std::make_unique<TTemporaryFilesList>()), FPrompter(this)
{
    setWindowTitle(TranslateText(QStringLiteral("Extract images")));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint);
    buildControls();
    UseSegoeUIFont(this);
    TWindowDriver::SetStepHandler(&driveStep);
    loadSettings();
}

// Builds the options on the left and the thumbnails on the right. The signals are connected at the
// end, so the default values set on the way do not run handlers that expect the other controls to
// exist. The object names are how the driver steps and progress reports refer to the controls.
void TExtractImagesForm::buildControls()
{
    auto* root = new QHBoxLayout(this);
    OptionsPanel = new QWidget(this);
    OptionsPanel->setObjectName(QStringLiteral("OptionsPanel"));
    auto* options = new QVBoxLayout(OptionsPanel);

    ExtractType = new QGroupBox(TranslateText(QStringLiteral("Extract")), OptionsPanel);
    ExtractType->setObjectName(QStringLiteral("ExtractType"));
    auto* typeLayout = new QVBoxLayout(ExtractType);
    ExtractTypePages = new QRadioButton(TranslateText(QStringLiteral("Rendered pages")), ExtractType);
    ExtractTypePages->setObjectName(QStringLiteral("ExtractTypePages"));
    ExtractTypeImages = new QRadioButton(TranslateText(QStringLiteral("Embedded images")), ExtractType);
    ExtractTypeImages->setObjectName(QStringLiteral("ExtractTypeImages"));
    ExtractTypeImages->setChecked(true);
    typeLayout->addWidget(ExtractTypePages);
    typeLayout->addWidget(ExtractTypeImages);
    options->addWidget(ExtractType);

    Notebook1 = new QStackedWidget(OptionsPanel);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    // Each page of the stack is the parent of its own radio buttons, so "All" and the range choice
    // of one type are exclusive among themselves and independent of the other type.
    auto* pagesPage = new QWidget(Notebook1);
    auto* pagesLayout = new QVBoxLayout(pagesPage);
    ExtractPagesAll = new QRadioButton(TranslateText(QStringLiteral("All")), pagesPage);
    ExtractPagesAll->setObjectName(QStringLiteral("ExtractPagesAll"));
    ExtractPagesAll->setChecked(true);
    ExtractPagesPages = new QRadioButton(TranslateText(QStringLiteral("Pages")), pagesPage);
    ExtractPagesPages->setObjectName(QStringLiteral("ExtractPagesPages"));
    ExtractPagesRange = new QLineEdit(pagesPage);
    ExtractPagesRange->setObjectName(QStringLiteral("ExtractPagesRange"));
    ExtractPagesRange->setEnabled(false);
    ExtractPagesRange->setToolTip(TranslateText(QStringLiteral("Pages and ranges, such as 1-3;5;7-")));
    PageExtractDPIs = new QSpinBox(pagesPage);
    PageExtractDPIs->setObjectName(QStringLiteral("PageExtractDPIs"));
    PageExtractDPIs->setRange(36, 1200);
    PageExtractDPIs->setValue(150);
    for (QWidget* w : std::initializer_list<QWidget*>{ExtractPagesAll, ExtractPagesPages, ExtractPagesRange,
                                                      new QLabel(TranslateText(QStringLiteral("DPI")), pagesPage),
                                                      PageExtractDPIs})
        pagesLayout->addWidget(w);
    auto* imagesPage = new QWidget(Notebook1);
    auto* imagesLayout = new QVBoxLayout(imagesPage);
    ExtractImagesAll = new QRadioButton(TranslateText(QStringLiteral("All")), imagesPage);
    ExtractImagesAll->setObjectName(QStringLiteral("ExtractImagesAll"));
    ExtractImagesAll->setChecked(true);
    ExtractImagesFromPages = new QRadioButton(TranslateText(QStringLiteral("From pages")), imagesPage);
    ExtractImagesFromPages->setObjectName(QStringLiteral("ExtractImagesFromPages"));
    ExtractImagesFromPagesRange = new QLineEdit(imagesPage);
    ExtractImagesFromPagesRange->setObjectName(QStringLiteral("ExtractImagesFromPagesRange"));
    ExtractImagesFromPagesRange->setEnabled(false);
    ImageType = new QComboBox(imagesPage);
    ImageType->setObjectName(QStringLiteral("ImageType"));
    // The order matters: entry 0 means the stored form, entry k the save format k - 1, and entry
    // 2, JPEG, is the one that enables the quality slider.
    ImageType->addItems({TranslateText(QStringLiteral("Original format where possible")), QStringLiteral("BMP"),
                         QStringLiteral("JPEG"), QStringLiteral("PNG"), QStringLiteral("GIF")});
    JpegQualityGroup = new QGroupBox(TranslateText(QStringLiteral("JPEG quality")), imagesPage);
    JpegQualityGroup->setObjectName(QStringLiteral("JpegQualityGroup"));
    auto* qualityLayout = new QVBoxLayout(JpegQualityGroup);
    JpegQuality = new QSlider(Qt::Horizontal, JpegQualityGroup);
    JpegQuality->setObjectName(QStringLiteral("JpegQuality"));
    JpegQuality->setRange(10, 100);
    JpegQuality->setValue(90);
    qualityLayout->addWidget(JpegQuality);
    JpegQualityGroup->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{ExtractImagesAll, ExtractImagesFromPages,
                                                      ExtractImagesFromPagesRange, ImageType, JpegQualityGroup})
        imagesLayout->addWidget(w);
    Notebook1->addWidget(pagesPage);
    Notebook1->addWidget(imagesPage);
    Notebook1->setCurrentIndex(1);
    options->addWidget(Notebook1);

    options->addWidget(new QLabel(TranslateText(QStringLiteral("Output folder")), OptionsPanel));
    OutputFolder = new QComboBox(OptionsPanel);
    OutputFolder->setObjectName(QStringLiteral("OutputFolder"));
    // Starts with two entries. A chosen folder is later put in front of them as a third, which
    // shifts the meaning of the indexes; "Browse" stays last.
    OutputFolder->addItems({TranslateText(QStringLiteral("Source file's folder")),
                            TranslateText(QStringLiteral("Browse for a folder..."))});
    options->addWidget(OutputFolder);
    options->addWidget(new QLabel(TranslateText(QStringLiteral("Name prefix")), OptionsPanel));
    NamePrefix = new QLineEdit(QStringLiteral("Image_"), OptionsPanel);
    NamePrefix->setObjectName(QStringLiteral("NamePrefix"));
    NamePrefix->setToolTip(TranslateText(QStringLiteral("[F] stands for the source file's name")));
    options->addWidget(NamePrefix);
    ReplaceSkipName = new QGroupBox(TranslateText(QStringLiteral("When a file exists")), OptionsPanel);
    ReplaceSkipName->setObjectName(QStringLiteral("ReplaceSkipName"));
    auto* collision = new QVBoxLayout(ReplaceSkipName);
    ReplaceSkipNameOverwrite = new QRadioButton(TranslateText(QStringLiteral("Overwrite it")), ReplaceSkipName);
    ReplaceSkipNameOverwrite->setObjectName(QStringLiteral("ReplaceSkipNameOverwrite"));
    ReplaceSkipNameOverwrite->setChecked(true);
    ReplaceSkipNameNextFree =
        new QRadioButton(TranslateText(QStringLiteral("Take the next free number")), ReplaceSkipName);
    ReplaceSkipNameNextFree->setObjectName(QStringLiteral("ReplaceSkipNameNextFree"));
    collision->addWidget(ReplaceSkipNameOverwrite);
    collision->addWidget(ReplaceSkipNameNextFree);
    options->addWidget(ReplaceSkipName);
    options->addStretch(1);
    InfoLabel = new QLabel(OptionsPanel);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    InfoLabel->hide();
    ProgressBar1 = new QProgressBar(OptionsPanel);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->hide();
    ProgressBar2 = new QProgressBar(OptionsPanel);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->hide();
    options->addWidget(InfoLabel);
    options->addWidget(ProgressBar1);
    options->addWidget(ProgressBar2);
    auto* buttons = new QHBoxLayout;
    ExtractBtn = new QPushButton(TranslateText(QStringLiteral("Extract")), OptionsPanel);
    ExtractBtn->setObjectName(QStringLiteral("ExtractBtn"));
    CancelBtn = new QPushButton(TranslateText(QStringLiteral("Close")), OptionsPanel);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(ExtractBtn);
    buttons->addWidget(CancelBtn);
    options->addLayout(buttons);
    root->addWidget(OptionsPanel);

    ImgsViewPanel = new QWidget(this);
    ImgsViewPanel->setObjectName(QStringLiteral("ImgsViewPanel"));
    auto* view = new QVBoxLayout(ImgsViewPanel);
    auto* bar = new QHBoxLayout;
    SelectAllImagesToolbtn = new QToolButton(ImgsViewPanel);
    SelectAllImagesToolbtn->setObjectName(QStringLiteral("SelectAllImagesToolbtn"));
    SelectAllImagesToolbtn->setText(TranslateText(QStringLiteral("Select all")));
    InvertSelectionToolBtn = new QToolButton(ImgsViewPanel);
    InvertSelectionToolBtn->setObjectName(QStringLiteral("InvertSelectionToolBtn"));
    InvertSelectionToolBtn->setText(TranslateText(QStringLiteral("Invert selection")));
    ThumbSizeTrackBar = new QSlider(Qt::Horizontal, ImgsViewPanel);
    ThumbSizeTrackBar->setObjectName(QStringLiteral("ThumbSizeTrackBar"));
    ThumbSizeTrackBar->setRange(MinThumbSize, MaxThumbSize);
    ThumbSizeTrackBar->setSingleStep(10);
    ThumbSizeTrackBar->setPageStep(50);
    ThumbSizeTrackBar->setValue(128);
    bar->addWidget(SelectAllImagesToolbtn);
    bar->addWidget(InvertSelectionToolBtn);
    bar->addStretch(1);
    bar->addWidget(ThumbSizeTrackBar);
    view->addLayout(bar);
    // The argument is only the form the view calls back, not its parent widget, so the parent is
    // set in the next statement.
    ImagesThumbNailsListView = new TThumbnailsListView(this);
    ImagesThumbNailsListView->setParent(ImgsViewPanel);
    ImagesThumbNailsListView->setObjectName(QStringLiteral("ImagesThumbNailsListView"));
    // Must come before the selection signal is connected below: the view gets its selection model
    // together with the model.
    ImagesThumbNailsListView->setModel(FModel);
    ImagesThumbNailsListView->setViewMode(QListView::IconMode);
    ImagesThumbNailsListView->setMovement(QListView::Static);
    ImagesThumbNailsListView->setResizeMode(QListView::Adjust);
    ImagesThumbNailsListView->setUniformItemSizes(true);
    ImagesThumbNailsListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ImagesThumbNailsListView->setDragEnabled(true);
    ImagesThumbNailsListView->setDragDropMode(QAbstractItemView::DragOnly);
    // Wheel events of a scroll area arrive at its viewport, so the filter for Ctrl and the wheel
    // has to sit there and not on the view.
    ImagesThumbNailsListView->viewport()->installEventFilter(this);
    ThumbsMessageLabel = new QLabel(ImgsViewPanel);
    ThumbsMessageLabel->setObjectName(QStringLiteral("ThumbsMessageLabel"));
    ThumbsMessageLabel->setAlignment(Qt::AlignCenter);
    ThumbsMessageLabel->setWordWrap(true);
    ThumbsMessageLabel->hide();
    view->addWidget(ImagesThumbNailsListView, 1);
    view->addWidget(ThumbsMessageLabel, 1);
    Gauge1 = new TGauge(ImgsViewPanel);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->hide();
    view->addWidget(Gauge1);
    root->addWidget(ImgsViewPanel, 1);

    CopySelectedAct = new QAction(TranslateText(QStringLiteral("Copy")), this);
    CopySelectedAct->setObjectName(QStringLiteral("CopySelectedAct"));
    CopySelectedAct->setShortcut(QKeySequence::Copy);
    // Limited to the list, so that Ctrl+C in the range and prefix fields still copies their text.
    CopySelectedAct->setShortcutContext(Qt::WidgetShortcut);
    ImagesThumbNailsListView->addAction(CopySelectedAct);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Each start restarts the wait. Dragging the size slider therefore leads to one rebuild, 300
    // ms after its last change, and not to one for every step.
    Timer1->setSingleShot(true);
    Timer1->setInterval(300);

    // A change of type toggles both buttons, one off and one on. Only the one turned on acts;
    // otherwise each change would load the file twice.
    connect(ExtractTypePages, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            ExtractTypeClick();
    });
    connect(ExtractTypeImages, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            ExtractTypeClick();
    });
    // One button of each pair is enough, since it is toggled both when its choice is taken and
    // when it is left.
    connect(ExtractPagesPages, &QRadioButton::toggled, this, [this] { ExtractPagesAllClick(); });
    connect(ExtractImagesFromPages, &QRadioButton::toggled, this, [this] { ExtractImagesFromPagesClick(); });
    connect(OutputFolder, &QComboBox::currentIndexChanged, this, [this] { OutputFolderChange(); });
    connect(ImageType, &QComboBox::currentIndexChanged, this,
            [this](int index) { JpegQualityGroup->setEnabled(index == 2); });
    connect(ImagesThumbNailsListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ImagesThumbNailsListViewChange(); });
    connect(ImagesThumbNailsListView, &QAbstractItemView::doubleClicked, this,
            [this] { ImagesThumbNailsListViewDblClick(); });
    connect(SelectAllImagesToolbtn, &QToolButton::clicked, this, [this] { SelectAllImagesToolbtnClick(); });
    connect(InvertSelectionToolBtn, &QToolButton::clicked, this, [this] { InvertSelectionToolBtnClick(); });
    connect(ThumbSizeTrackBar, &QSlider::valueChanged, this, [this] { ThumbSizeTrackBarChange(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(CopySelectedAct, &QAction::triggered, this, [this] { CopySelectedActExecute(); });
    connect(ExtractBtn, &QPushButton::clicked, this, [this] { ExtractBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    ExtractImagesFromPagesRange->setToolTip(ExtractPagesRange->toolTip());
}

TExtractImagesForm::~TExtractImagesForm()
{
    // Set first so that stopping the thread no longer touches the busy mark. The thread is stopped
    // before the decoder is let go, and the list of temporary files goes before the folder,
    // because rmdir removes only an empty one.
    FDestroying = true;
    // A window set up by a job does not save, so the job's options do not replace the settings the
    // person left.
    if (!FConfigured)
        saveSettings();
    StopThumbThread(true);
    freeDecoder();
    FTempFiles.reset();
    if (!FTempFolder.isEmpty())
        QDir().rmdir(FTempFolder);
}

void TExtractImagesForm::SetFiles(const QStringList& files)
{
    FFiles = files;
    // With more files only the options are shown; the thumbnails are those
    // of one file.
    const bool one = FFiles.size() <= 1;
    // An empty list also counts as one file here: it shows the empty thumbnail panel, but nothing
    // is loaded for it.
    ImgsViewPanel->setVisible(one);
    if (!one) {
        OptionsPanel->setFixedWidth(550);
        // A dialog of options only: sized to them, never maximised.
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        adjustSize();
    } else if (FTempFolder.isEmpty()) {
        const QString base = GetTempFolder();
        if (!base.isEmpty()) {
            // mkdtemp needs the six X at the end and writes the name it made over them, hence the
            // modifiable byte array. If this fails, FTempFolder stays empty and SaveImageToTemp
            // refuses to work.
            QByteArray pattern = QFile::encodeName(base + QStringLiteral("extract-XXXXXX"));
            if (char* made = mkdtemp(pattern.data())) {
                chmod(made, 0700);
                FTempFolder = QFile::decodeName(made) + QLatin1Char('/');
            }
        }
    }
    // The thumbnails are on their way from the first show.
    setBusy(FFiles.size() == 1);
}

// Busy is a dynamic property, so it can be read from outside without knowing this class. It is set
// while a rebuild is due or running and during a batch.
void TExtractImagesForm::setBusy(bool on) { setProperty("busy", on); }

void TExtractImagesForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Only the first show made by the program counts, not the ones the window system sends, for
    // example after minimising. FShown also opens the gate in ExtractTypeClick: before it is set,
    // changes of type only switch the options page.
    if (event->spontaneous() || FShown)
        return;
    FShown = true;
    ExtractBtn->setFocus();
    SendRescale(this, 0, 0);
    ToolWindowShown(this, QStringLiteral("ExtractImages"), [this] { return DriverDetails(); });
    // Only now: bringing the window to the front may turn the event loop,
    // and the file's password must find the answers a drive file gives.
    if (FFiles.size() == 1)
        Timer1->start();
}

bool TExtractImagesForm::ThreadRunning() const { return FThumbThread && FThumbThread->isRunning(); }

// Ends the current thumbnail thread and returns whether it was still running. A thread that ends
// within the wait is deleted here; the others are left to finish by themselves, so the window does
// not hang on a slow image.
bool TExtractImagesForm::StopThumbThread(bool longWait)
{
    if (!FThumbThread)
        return false;
    TGetImagesThread* thread = FThumbThread;
    // The pointer is cleared and the run number raised before the wait, so signals that are
    // already queued or are sent while the thread stops no longer match and are dropped.
    FThumbThread = nullptr;
    ++FRun;
    const bool wasRunning = !thread->isFinished();
    disconnect(thread, &TGetImagesThread::OnDone, this, nullptr);
    thread->Terminate();
    if (thread->WaitForEnd(longWait) == WaitTimedOut) {
        // Still running: it keeps the source and the lock alive and frees
        // itself at its end; nothing of it reaches this window any more.
        thread->Abandon();
    } else {
        disconnect(thread, nullptr, this, nullptr);
        delete thread;
    }
    Gauge1->hide();
    // A rebuild may already be waiting in the timer, and then the window stays busy although this
    // thread is gone.
    if (!FDestroying)
        setBusy(Timer1->isActive());
    return wasRunning;
}

void TExtractImagesForm::freeDecoder()
{
    // The window's own Acquire is given back once, under the lock, because a thread may still be
    // using the same decoder. Resetting the pointer drops only the window's share of it.
    if (FDecoder && FWindowAcquired) {
        QMutexLocker locker(FLock.get());
        FDecoder->Release();
    }
    FWindowAcquired = false;
    FDecoder.reset();
}

// The label and the list take turns in the same place: text shows the label, empty text brings the
// list back.
void TExtractImagesForm::showThumbsMessage(const QString& text)
{
    ThumbsMessageLabel->setText(text);
    ThumbsMessageLabel->setVisible(!text.isEmpty());
    ImagesThumbNailsListView->setVisible(text.isEmpty());
}

// Reloads the single file for the type chosen, from the open decoder to the running thread. The
// size slider's timer and the first show come through here as well. Before the first show, while a
// setting is being written, or with a number of files other than one, it only switches the options
// page.
void TExtractImagesForm::ExtractTypeClick()
{
    Notebook1->setCurrentIndex(ExtractTypePages->isChecked() ? 0 : 1);
    if (!FShown || FSettingType || FFiles.size() != 1)
        return;
    setBusy(true);
    StopThumbThread(false);
    // Whatever is queued is delivered now, before the decoder and the rows are replaced. Signals
    // of the thread just stopped fail the run check.
    QCoreApplication::processEvents();
    freeDecoder();
    // Held by a local owner, the overlay covers the list until this method returns, on the failure
    // path too.
    std::unique_ptr<TAlphaBlendedForm> overlay(
        TAlphaBlendedForm::CreateMessageOverlay(ImagesThumbNailsListView, TranslateText(QStringLiteral("Loading file"))));
    setEnabled(false);
    const QString file = FFiles.first();
    if (QFileInfo(file).suffix().toLower() != QLatin1String("pdf")) {
        // Checking the button calls this method again through its signal; the flag makes that
        // inner call return early. The group is then disabled because a picture file has no pages
        // to render.
        FSettingType = true;
        ExtractTypeImages->setChecked(true);
        FSettingType = false;
        ExtractType->setEnabled(false);
        Notebook1->setCurrentIndex(1);
    }
    const bool pages = ExtractTypePages->isChecked();
    FModel->Clear();
    FModel->SetCount(0);
    FModel->Pages = pages;
    FAnnounced.clear();
    FFirstCount = true;
    QString why;
    // Shared, because the thread gets the same decoder and may keep it longer than the window
    // does.
    std::shared_ptr<imaging::TImagesDecoder> decoder(imaging::CreateImagesDecoder(file, QString(), true, pages));
    if (!decoder) {
        why = TranslateText(QStringLiteral("No image decoder reads this file."));
    } else if (!decoder->Ready) {
        why = decoder->NotReadyText.isEmpty() ? TranslateText(QStringLiteral("The file cannot be read."))
                                              : decoder->NotReadyText;
    } else {
        // The password is settled before anything starts; a cancel starts nothing.
        bool unsupported = false;
        const bool accepted = pdf::ResolveDocumentPassword(
            this, file, false,
            [&](const QString& password, bool& noHelp) {
                QMutexLocker locker(FLock.get());
                const bool ok = decoder->CanExtract(password, noHelp);
                // Remembers the answer of the last attempt, so that an encryption the decoder
                // cannot handle gets its own message and is not reported as a wrong password.
                unsupported = noHelp;
                return ok;
            },
            false, QString());
        if (!accepted)
            why = unsupported ? TranslateText(QStringLiteral("The file's encryption is not supported."))
                              : pdf::PasswordNotAcceptedText();
    }
    // FDecoder is still null here, which makes double click, copy and drag do nothing while the
    // message is shown.
    if (!why.isEmpty()) {
        showThumbsMessage(why);
        setEnabled(true);
        setBusy(false);
        return;
    }
    showThumbsMessage(QString());
    FDecoder = decoder;
    {
        QMutexLocker locker(FLock.get());
        // Keeps the source acquired for as long as the thumbnails are shown; freeDecoder gives it
        // back, guided by FWindowAcquired.
        FDecoder->Acquire();
        FWindowAcquired = true;
    }
    const int size = ThumbSizeTrackBar->value();
    ImagesThumbNailsListView->setIconSize(QSize(size, size));
    // The cell is larger than the picture to leave room for the caption below it: a size of 128
    // gives cells of 132 by 154.
    ImagesThumbNailsListView->setGridSize(QSize(size + 4, size + 26));
    ImagesThumbNailsListView->setSpacing(0);
    refreshAllCaptions();
    auto* thread = new TGetImagesThread(FDecoder, FLock, false, ImagesThumbNailsListView->palette().base().color(), size);
    // Decides how many rows to announce next. Pages are announced all at once. Images start with a
    // third of the total, between 1 and 100, and grow by ten: a total of 30 gives 10, then 20; a
    // total of 900 gives 100, then 110. ThumbnailsDone sets the true count at the end.
    thread->CountRule = [pages](int announced, int total) {
        if (announced == 0)
            return pages ? total : std::min(100, std::max(1, total / 3));
        return announced + 10;
    };
    // Calls already on their way from a thread that was stopped are
    // recognised by their run and dropped.
    const int run = ++FRun;
    connect(thread, &TGetImagesThread::OnCount, this, [this, run](int announced, int total) {
        if (run == FRun)
            ThumbnailsCount(announced, total);
    });
    connect(thread, &TGetImagesThread::OnThumbnail, this,
            [this, run](const QImage& thumb, const QString& info, int decoded, int index, const QRect&) {
                if (run == FRun)
                    AddThumbnail(thumb, info, decoded, index);
            });
    connect(thread, &TGetImagesThread::OnProgress, this, [this, run](int index) {
        if (run != FRun)
            return;
        Gauge1->SetProgress(index + 1);
        TWindowDriver::ReportProgress(this, Gauge1->objectName(), index + 1, Gauge1->MaxValue());
    });
    connect(thread, &TGetImagesThread::OnDone, this, [this, run](int decoded) {
        if (run == FRun)
            ThumbnailsDone(decoded);
    });
    // Stored before the start, so that StopThumbThread and ThumbnailsDone find the thread whatever
    // happens next.
    FThumbThread = thread;
    setEnabled(true);
    thread->start();
}

// The first call of a run sets up the gauge and replaces the rows; later calls only extend them.
// The gauge runs over the total, the list over what is announced, so the two can differ.
void TExtractImagesForm::ThumbnailsCount(int announced, int total)
{
    FAnnounced << announced;
    if (FFirstCount) {
        FFirstCount = false;
        Gauge1->SetMinValue(0);
        Gauge1->SetMaxValue(std::max(total, 0));
        Gauge1->SetProgress(0);
        Gauge1->setVisible(total > 0);
        FModel->Clear();
        FModel->SetCount(announced);
        if (announced > 0)
            ImagesThumbNailsListView->scrollTo(FModel->index(0));
        return;
    }
    FModel->SetCount(announced);
}

// index is stored as the row's image number. It need not equal the row, because rows are counted
// by arrival.
void TExtractImagesForm::AddThumbnail(const QImage& thumbnail, const QString& info, int, int index)
{
    FModel->Add(thumbnail, info, index);
}

void TExtractImagesForm::ThumbnailsDone(int decoded)
{
    Gauge1->hide();
    // Removes the announced rows for which no thumbnail came. If 40 rows were announced and 33
    // images decoded, rows 33 to 39 go.
    FModel->SetCount(decoded);
    // With nothing to show there is nothing to save either, and a null decoder makes the later
    // actions return early.
    if (decoded == 0)
        freeDecoder();
    // The thread ends right after this call.
    if (FThumbThread) {
        TGetImagesThread* thread = FThumbThread;
        // The pointer is compared first because the thread may have been taken over by a stop, or
        // replaced by a new one, before this queued call arrives.
        connect(thread, &QThread::finished, this, [this, thread] {
            if (FThumbThread == thread) {
                FThumbThread = nullptr;
                thread->deleteLater();
            }
            setBusy(Timer1->isActive() || ThreadRunning());
        }, Qt::QueuedConnection);
        // If the thread had ended before the connection was made, its signal would not come any
        // more, so the cleanup is done here. Should both happen, the cleared pointer keeps the
        // queued call from deleting it again.
        if (thread->isFinished()) {
            FThumbThread = nullptr;
            thread->deleteLater();
            setBusy(Timer1->isActive());
        }
    }
}

// "All" reads "Selected" as soon as thumbnails are selected, because a run over one file without a
// range then takes only those.
void TExtractImagesForm::refreshAllCaptions()
{
    const bool selected = ImagesThumbNailsListView->selectionModel()->hasSelection();
    const QString caption = TranslateText(selected ? QStringLiteral("Selected") : QStringLiteral("All"));
    ExtractImagesAll->setText(caption);
    ExtractPagesAll->setText(caption);
}

void TExtractImagesForm::ImagesThumbNailsListViewChange() { refreshAllCaptions(); }

void TExtractImagesForm::SelectAllImagesToolbtnClick() { ImagesThumbNailsListView->selectAll(); }

void TExtractImagesForm::InvertSelectionToolBtnClick()
{
    const int count = FModel->Count();
    if (count == 0)
        return;
    // Toggling one range over the whole list inverts every row at once, which sends one change of
    // the selection and not one for each row.
    QItemSelection all(FModel->index(0), FModel->index(count - 1));
    ImagesThumbNailsListView->selectionModel()->select(all, QItemSelectionModel::Toggle);
}

void TExtractImagesForm::ThumbSizeTrackBarChange()
{
    // Before the first show there is nothing to redraw; the slider value loaded from the settings
    // is then simply used by the first load.
    if (FFiles.size() == 1 && FShown) {
        setBusy(true);
        Timer1->start();
    }
    ImagesThumbNailsListView->setFocus();
}

void TExtractImagesForm::Timer1Timer()
{
    Timer1->stop();
    ExtractTypeClick();
}

void TExtractImagesForm::WheelThumbSize(int steps)
{
    // Ten pixels for each wheel step, so two steps from 128 give 148. At either limit the slider
    // value does not change, no signal is sent and nothing is rebuilt.
    const int size = std::clamp(ThumbSizeTrackBar->value() + 10 * steps, MinThumbSize, MaxThumbSize);
    ThumbSizeTrackBar->setValue(size);
}

bool TExtractImagesForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ImagesThumbNailsListView->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            // A full notch is 120 units. Fine wheels send less, which the division would turn into
            // 0, so a small turn still counts as one step: 240 gives 2, 40 gives 1 and -40 gives
            // -1.
            if (delta != 0)
                WheelThumbSize(delta > 0 ? std::max(1, delta / 120) : std::min(-1, delta / 120));
            // Swallowed, so that the list does not scroll while its size changes.
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

void TExtractImagesForm::RescaleForm(double factor)
{
    AdjustComboItemHeight(OutputFolder);
    // Only the height is raised, and only when the scaled minimum is not met; a larger window
    // keeps the size it was given.
    const int least = ScaleByFactor(MinFormHeight, false, factor);
    if (!isMaximized() && height() < least)
        resize(width(), least);
}

void TExtractImagesForm::FormHelp() { ShowUserGuide(this, kHelpContext); }

bool TExtractImagesForm::event(QEvent* event)
{
    if (OpensGuideOnHelpButton(this, event, [this] { FormHelp(); }))
        return true;
    return TForm::event(event);
}

void TExtractImagesForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        FormHelp();
        event->accept();
        return;
    }
    // Escape acts on the innermost activity: it cancels a running batch, else stops the
    // thumbnails, else closes. The window therefore may need two presses to close.
    if (event->key() == Qt::Key_Escape) {
        if (FRunning) {
            CancelBtnClick();
            event->accept();
            return;
        }
        // A running thread is stopped first; only then Escape closes.
        if (ThreadRunning()) {
            StopThumbThread(false);
            event->accept();
            return;
        }
        close();
        return;
    }
    TForm::keyPressEvent(event);
}

void TExtractImagesForm::done(int r)
{
    // Every way of ending the dialog passes here, and none may succeed while the batch still uses
    // the window's controls.
    if (FRunning)
        return;
    // A closed window decodes nothing more.
    Timer1->stop();
    // The timer is stopped before the thread; the other way round, a waiting rebuild could start a
    // new thread behind the stop.
    StopThumbThread(true);
    // done can be reached more than once, but the closing is reported a single time.
    if (!FClosedReported) {
        FClosedReported = true;
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

QList<int> TExtractImagesForm::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : ImagesThumbNailsListView->selectionModel()->selectedIndexes())
        rows << index.row();
    // The selection model lists items in the order of selection. Sorting makes files come out in
    // list order and makes first() the topmost row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int TExtractImagesForm::imageTypeFormat(bool& asStored) const
{
    const int type = ImageType->currentIndex();
    // Entry 0 asks for the stored form and passes PNG as the format; entry 3 gives format 2.
    asStored = type <= 0;
    return type <= 0 ? imaging::isfPNG : type - 1;
}

// Runs work on the decoder with the lock held, the source acquired, a message over the list and
// the window disabled, and returns the result of work. The caller must have checked that FDecoder
// is set. The lock is recursive, so slots that run from events processed inside work can take it
// again on this thread without blocking.
template <class F>
auto TExtractImagesForm::underLock(const QString& overlayText, bool cancellable, F&& work)
{
    // A share of its own: a rebuild that runs from the events processed
    // meanwhile may let go of the window's.
    const std::shared_ptr<imaging::TImagesDecoder> decoder = FDecoder;
    // Declared before the locker, so the mutex is still alive when the locker unlocks it, even if
    // the window has let go of its own share.
    const std::shared_ptr<QRecursiveMutex> lock = FLock;
    QMutexLocker locker(lock.get());
    decoder->Acquire();
    // Guarded, because the overlay may be gone by the time work returns; deleting a null pointer
    // is harmless.
    QPointer<TAlphaBlendedForm> overlay =
        TAlphaBlendedForm::CreateMessageOverlay(ImagesThumbNailsListView, TranslateText(overlayText));
    if (cancellable && overlay) {
        auto* button = new QPushButton(TranslateText(QStringLiteral("Cancel")), overlay);
        button->setObjectName(QStringLiteral("Button"));
        // The button only sets a flag. It takes effect when work processes events and tests the
        // flag between two images.
        connect(button, &QPushButton::clicked, this, [this] { FCancelled = true; });
        button->move(overlay->width() - button->sizeHint().width() - 8,
                     overlay->height() - button->sizeHint().height() - 8);
        button->show();
    }
    FOverlay = overlay;
    // With the window disabled, events processed during work cannot start a second action. The
    // overlay is enabled again right after, since its button must take a click.
    setEnabled(false);
    if (overlay)
        overlay->setEnabled(true);
    auto result = work();
    // Given back before the locker leaves its scope, so the release still happens under the lock.
    decoder->Release();
    delete overlay.data();
    setEnabled(true);
    return result;
}

// Writes one image into the window's temporary folder in the format chosen and returns its full
// path. It is meant to run inside underLock, which holds the lock and the source for it.
bool TExtractImagesForm::SaveImageToTemp(int number, QString& path)
{
    if (!FDecoder || FTempFolder.isEmpty())
        return false;
    const QString base = FTempFolder + QFileInfo(FFiles.value(0)).completeBaseName() + QLatin1Char('_')
                         + QString::number(number);
    // Names in the window's own folder: the first base that no file of any
    // extension uses.
    const QStringList present = QDir(FTempFolder).entryList(QDir::Files | QDir::Hidden);
    // The extension is not known before the save, so a name counts as taken when a file with any
    // extension uses it. The dot ends the comparison: "scan_1." does not match "scan_12.png".
    auto taken = [&](const QString& candidate) {
        const QString leaf = QFileInfo(candidate).fileName() + QLatin1Char('.');
        return std::any_of(present.begin(), present.end(), [&](const QString& f) { return f.startsWith(leaf); });
    };
    QString name = base;
    // A second save of image 12 from scan.pdf becomes scan_12[1], the next scan_12[2], so a file
    // already handed to another program is not overwritten.
    for (int n = 1; taken(name); ++n)
        name = base + QStringLiteral("[%1]").arg(n);
    bool ok = false;
    if (FDecoder->WholePages) {
        ok = FDecoder->SaveImage(name, number, imaging::isfPNG, false, 90, PageExtractDPIs->value(), false, {});
    } else {
        bool asStored = false;
        const int format = imageTypeFormat(asStored);
        // The quality slider counts only when a format is chosen; the stored form gets the fixed
        // 80, as it does in the batch.
        ok = FDecoder->SaveImage(name, number, format, asStored, asStored ? 80 : JpegQuality->value(), 0, false, {});
    }
    if (ok)
        path = name;
    return ok;
}

void TExtractImagesForm::ImagesThumbNailsListViewDblClick()
{
    if (!FDecoder)
        return;
    const QList<int> rows = SelectedRows();
    // Acts on the first selected row and not on the one clicked. A row whose thumbnail has not
    // arrived has no number and is ignored.
    if (rows.isEmpty() || FModel->Number(rows.first()) < 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString path;
    const bool ok = underLock(QStringLiteral("Extracting image(s)"), false,
                              [&] { return SaveImageToTemp(FModel->Number(rows.first()), path); });
    QApplication::restoreOverrideCursor();
    if (!ok)
        return;
    // Registered before it is opened, so the file belongs to the window's temporary files whatever
    // the viewer does.
    FTempFiles->Add(path);
    // When the driver takes the report, no outside program is started.
    if (!TWindowDriver::ReportOpen(path))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Saves every selected image and returns the files, or false when there are none. A failed image
// is left out; a cancel removes what was made and gives an empty list, so a target gets the whole
// set or nothing of it.
bool TExtractImagesForm::ExtractSelectedToTemp(QStringList& files)
{
    files.clear();
    if (!FDecoder)
        return false;
    FCancelled = false;
    return underLock(QStringLiteral("Extracting image(s)"), true, [&] {
        for (int row : SelectedRows()) {
            // Events are processed before each image so that a press on Cancel is seen; without
            // this the loop would run to its end.
            QCoreApplication::processEvents();
            if (FCancelled)
                break;
            const int number = FModel->Number(row);
            QString path;
            if (number >= 0 && SaveImageToTemp(number, path))
                files << path;
        }
        if (FCancelled) {
            for (const QString& f : files)
                QFile::remove(f);
            files.clear();
            return false;
        }
        return !files.isEmpty();
    });
}

// A bitmap can hold one picture, so only the first selected row is rendered. Both decoder calls
// report success with 1.
bool TExtractImagesForm::RenderSelectedBitmap(QImage& bitmap)
{
    const QList<int> rows = SelectedRows();
    if (!FDecoder || rows.isEmpty() || FModel->Number(rows.first()) < 0)
        return false;
    const int number = FModel->Number(rows.first());
    return underLock(QStringLiteral("Extracting image(s)"), false, [&] {
        QString description;
        // A decoder for whole pages renders at the resolution set in the window; other decoders
        // just decode the image at its own size.
        if (auto* pages = dynamic_cast<imaging::TPDFGetPagesImages*>(FDecoder.get()))
            return pages->RenderPageBitmap(bitmap, number, PageExtractDPIs->value(), false, description) == 1;
        return FDecoder->DecodeToBitmap(bitmap, number, false, description) == 1;
    });
}

TMyDropFileSource* TExtractImagesForm::NewDropSource()
{
    // The source may be asked for data after the window is gone. The guarded pointer is null then,
    // and the request fails without touching the window.
    QPointer<TExtractImagesForm> self(this);
    return new TMyDropFileSource(
        [self](QStringList& files) { return self && self->ExtractSelectedToTemp(files); },
        [self](QImage& bitmap) { return self && self->RenderSelectedBitmap(bitmap); });
}

void TExtractImagesForm::DragEnded(TMyDropFileSource* source, Qt::DropAction result)
{
    if (!source)
        return;
    // Empty when the target never asked for the file list; then there is nothing to remove or to
    // keep.
    const QStringList made = source->Files();
    if (result == Qt::IgnoreAction) {
        // A cancelled drag leaves nothing behind.
        for (const QString& f : made)
            QFile::remove(f);
        return;
    }
    for (const QString& f : made)
        FTempFiles->Add(f);
}

QPixmap TExtractImagesForm::MakeDragImage(int hotRow, QPoint pressed, QPoint& hotSpot) const
{
    const int size = ImagesThumbNailsListView->iconSize().width();
    // Twenty pixels more than a thumbnail, which is the largest offset a layer is drawn at.
    QPixmap picture(size + 20, size + 20);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // The layers move to and fro: ten of them are drawn at 5, 10, 15, 20, 15, 10, 5, 0, 5 and 10,
    // and the held item then lands at 15. The step turns round whenever the next offset reaches 20
    // or 0.
    int offset = 5, step = 5, merged = 0;
    for (int row : SelectedRows()) {
        if (row == hotRow)
            continue;
        if (merged == 10)
            break;
        const QImage thumb = FModel->Thumbnail(row);
        if (thumb.isNull())
            continue;
        painter.setOpacity(0.6);
        painter.drawImage(offset, offset, thumb);
        ++merged;
        offset += step;
        if (offset >= 20 || offset <= 0)
            step = -step;
    }
    // The held item is painted last and opaque, so it lies on top of the faded ones.
    painter.setOpacity(1.0);
    const QImage hot = FModel->Thumbnail(hotRow);
    if (!hot.isNull())
        painter.drawImage(offset, offset, hot);
    const QRect itemRect = ImagesThumbNailsListView->visualRect(FModel->index(hotRow));
    // The pointer's place inside the item, moved by the offset the item was painted at, so the
    // picture starts out under the pointer where the item was held.
    hotSpot = pressed + QPoint(offset, offset) - itemRect.topLeft();
    return picture;
}

// Puts a source on the clipboard that extracts only when something is pasted. The selection is
// read at that moment, not at the time of the copy.
void TExtractImagesForm::CopySelectedActExecute()
{
    if (SelectedRows().isEmpty() || !FDecoder)
        return;
    QPointer<TExtractImagesForm> self(this);
    // Files made for the clipboard are kept until the window closes.
    auto* source = new TMyDropFileSource(
        [self](QStringList& files) {
            if (!self || !self->ExtractSelectedToTemp(files))
                return false;
            // No end of a drag will come for these files, so they are registered as soon as they
            // are made.
            for (const QString& f : files)
                self->FTempFiles->Add(f);
            return true;
        },
        [self](QImage& bitmap) { return self && self->RenderSelectedBitmap(bitmap); });
    // The clipboard takes ownership of the source and deletes it when it is replaced.
    QGuiApplication::clipboard()->setMimeData(source);
}

// ---- settings ---------------------------------------------------------------------

namespace {
const QString kSettingsKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\ExtractImages");

// The folder with the trailing separator the folder list keeps.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}
} // namespace

// Writes the stored options into the controls. Ranges are checked while reading, so an
// out-of-range number cannot reach a control, and a missing value keeps the default the control
// was built with.
void TExtractImagesForm::loadSettings()
{
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey || !store->OpenKey(kSettingsKey, false))
            return;
        loadFormPlacement(*store);
        const bool pages = store->ReadIntegerInRange(QStringLiteral("ExtractType"), 1, 0, 1) == 0;
        // Without the flag, setting the button would be handled like a click on it.
        FSettingType = true;
        (pages ? ExtractTypePages : ExtractTypeImages)->setChecked(true);
        FSettingType = false;
        Notebook1->setCurrentIndex(pages ? 0 : 1);
        // A stored folder is put in front of the list and selected. If its text is empty, the
        // source file's folder stays selected.
        if (!store->ReadBool(QStringLiteral("OutToSameFolder"), true)) {
            const QString folder = store->ReadString(QStringLiteral("OutputFolder"), QString());
            if (!folder.isEmpty())
                putChosenFolder(folder);
        }
        NamePrefix->setText(store->ReadString(QStringLiteral("NamePrefix"), NamePrefix->text()));
        (store->ReadIntegerInRange(QStringLiteral("NameCollisionMode"), 0, 0, 1) == 1 ? ReplaceSkipNameNextFree
                                                                                    : ReplaceSkipNameOverwrite)
            ->setChecked(true);
        // Both types share these two keys, so they belong to the type stored with them and are
        // written only into that type's controls.
        const bool all = store->ReadBool(QStringLiteral("ExtractAll"), true);
        const QString range = store->ReadString(QStringLiteral("PagesRange"), QString());
        if (pages) {
            (all ? ExtractPagesAll : ExtractPagesPages)->setChecked(true);
            ExtractPagesRange->setText(range);
            PageExtractDPIs->setValue(store->ReadIntegerInRange(QStringLiteral("ExtractDPIS"), PageExtractDPIs->value(),
                                                                PageExtractDPIs->minimum(), PageExtractDPIs->maximum()));
        } else {
            (all ? ExtractImagesAll : ExtractImagesFromPages)->setChecked(true);
            ExtractImagesFromPagesRange->setText(range);
            ImageType->setCurrentIndex(
                store->ReadIntegerInRange(QStringLiteral("ImageFormat"), 0, 0, ImageType->count() - 1));
            JpegQuality->setValue(store->ReadIntegerInRange(QStringLiteral("JpegQuality"), JpegQuality->value(),
                                                            JpegQuality->minimum(), JpegQuality->maximum()));
        }
        ThumbSizeTrackBar->setValue(store->ReadIntegerInRange(QStringLiteral("ThumbsSize"), ThumbSizeTrackBar->value(),
                                                              MinThumbSize, MaxThumbSize));
    } catch (...) {
        // Unreadable settings leave the window's defaults.
    }
}

void TExtractImagesForm::loadFormPlacement(TINIRegistry& store)
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect monitor = screen->geometry();
    const QRect work = screen->availableGeometry();
    // The stored position is not used: the window is centred on its monitor.
    const int state = store.ReadInteger(QStringLiteral("FormState"), 0);
    // For a maximised window the stored size is passed over, so that restoring it later gives the
    // default size. Otherwise the size is limited to the monitor and kept at one pixel at least.
    QSize size = this->size();
    if (state != 2)
        size = QSize(store.ReadInteger(QStringLiteral("FormWidth"), width()),
                     store.ReadInteger(QStringLiteral("FormHeight"), height()))
                   .boundedTo(monitor.size())
                   .expandedTo(QSize(1, 1));
    resize(size);
    // Centred in the area free of panels: a window 800 wide in a work area 1920 wide starts 560
    // from its left edge.
    move(work.left() + (work.width() - size.width()) / 2, work.top() + (work.height() - size.height()) / 2);
    // A minimised window comes back as a normal one.
    if (state == 2)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TExtractImagesForm::saveSettings()
{
    // This runs from the destructor, where an escaping exception would end the program, so a
    // failed write is swallowed.
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey || !store->OpenKey(kSettingsKey, true))
            return;
        // Only the window with thumbnails is sizeable; the options dialog has
        // no size of its own to keep.
        if (FFiles.size() <= 1) {
            // 2 stands for maximised, 1 for minimised and 0 for normal; loadFormPlacement acts
            // only on 2.
            store->WriteInteger(QStringLiteral("FormState"), isMaximized() ? 2 : isMinimized() ? 1 : 0);
            store->WriteInteger(QStringLiteral("FormLeft"), x());
            store->WriteInteger(QStringLiteral("FormTop"), y());
            store->WriteInteger(QStringLiteral("FormWidth"), width());
            store->WriteInteger(QStringLiteral("FormHeight"), height());
        }
        const bool pages = ExtractTypePages->isChecked();
        store->WriteInteger(QStringLiteral("ExtractType"), pages ? 0 : 1);
        const bool same = SourceFolderSelected();
        store->WriteBool(QStringLiteral("OutToSameFolder"), same);
        // The folder is written only while it is selected, so choosing the source file's folder
        // leaves the older entry in the store.
        if (!same)
            store->WriteString(QStringLiteral("OutputFolder"), FChosenFolder);
        store->WriteString(QStringLiteral("NamePrefix"), NamePrefix->text());
        store->WriteInteger(QStringLiteral("NameCollisionMode"), ReplaceSkipNameNextFree->isChecked() ? 1 : 0);
        // Only the options of the type shown are written; those of the other type keep their
        // earlier values, apart from the two shared keys.
        if (pages) {
            store->WriteBool(QStringLiteral("ExtractAll"), ExtractPagesAll->isChecked());
            store->WriteString(QStringLiteral("PagesRange"), ExtractPagesRange->text());
            store->WriteInteger(QStringLiteral("ExtractDPIS"), PageExtractDPIs->value());
        } else {
            store->WriteBool(QStringLiteral("ExtractAll"), ExtractImagesAll->isChecked());
            store->WriteString(QStringLiteral("PagesRange"), ExtractImagesFromPagesRange->text());
            store->WriteInteger(QStringLiteral("ImageFormat"), ImageType->currentIndex());
            store->WriteInteger(QStringLiteral("JpegQuality"), JpegQuality->value());
        }
        store->WriteInteger(QStringLiteral("ThumbsSize"), ThumbSizeTrackBar->value());
    } catch (...) {
    }
}

// ---- options ------------------------------------------------------------------------

void TExtractImagesForm::ExtractPagesAllClick() { ExtractPagesRange->setEnabled(ExtractPagesPages->isChecked()); }

void TExtractImagesForm::ExtractImagesFromPagesClick()
{
    ExtractImagesFromPagesRange->setEnabled(ExtractImagesFromPages->isChecked());
}

bool TExtractImagesForm::SourceFolderSelected() const
{
    const int index = OutputFolder->currentIndex();
    // With two entries the source file's folder is the first. Once a chosen folder has been put in
    // front, it is the second.
    return OutputFolder->count() == 2 ? index == 0 : index == 1;
}

// Selects an entry without running OutputFolderChange, and remembers it as the one to return to
// when the folder dialog is cancelled.
void TExtractImagesForm::selectFolderEntry(int index)
{
    FSettingFolder = true;
    OutputFolder->setCurrentIndex(index);
    FSettingFolder = false;
    FFolderIndex = index;
}

void TExtractImagesForm::putChosenFolder(const QString& folder)
{
    FChosenFolder = withSlash(folder);
    // Inserting or renaming an entry can change the current index and send its signal; the flag
    // keeps that from being taken for a choice, which could open the folder dialog.
    FSettingFolder = true;
    // At most one chosen folder is kept: the first adds an entry, later ones replace its text, so
    // the list stays at three and SourceFolderSelected keeps working.
    if (OutputFolder->count() < 3)
        OutputFolder->insertItem(0, FChosenFolder);
    else
        OutputFolder->setItemText(0, FChosenFolder);
    FSettingFolder = false;
    selectFolderEntry(0);
}

void TExtractImagesForm::OutputFolderChange()
{
    if (FSettingFolder)
        return;
    const int index = OutputFolder->currentIndex();
    // Only the last entry opens the dialog. Every other one is just remembered.
    if (index != OutputFolder->count() - 1) {
        FFolderIndex = index;
        return;
    }
    const QString folder =
        FPrompter.AskFolder(TranslateText(QStringLiteral("Select destination folder")), FChosenFolder);
    if (folder.isEmpty()) {
        // "Browse" is a command and not a destination, so after a cancel the earlier entry is
        // selected again.
        selectFolderEntry(FFolderIndex);
        return;
    }
    putChosenFolder(folder);
}

// Lays a job's options over the settings already loaded. Empty texts leave the stored value, while
// numbers are always taken, clamped to what the controls allow. Returns false when the job names
// no file.
bool TExtractImagesForm::ApplyConfig(const TExtractImagesCfg& cfg)
{
    SetFiles(cfg.Files);
    const bool pages = cfg.ExtractType == 0;
    FSettingType = true;
    (pages ? ExtractTypePages : ExtractTypeImages)->setChecked(true);
    FSettingType = false;
    if (!cfg.OutputFolder.isEmpty())
        putChosenFolder(cfg.OutputFolder);
    if (!cfg.NamePrefix.isEmpty())
        NamePrefix->setText(CodePageToWideStr(cfg.NamePrefix, kAnsiCodePage));
    if (cfg.SkipName != 0)
        ReplaceSkipNameNextFree->setChecked(true);
    const QString range = CodePageToWideStr(cfg.PagesRange, kAnsiCodePage);
    if (pages) {
        if (!range.isEmpty()) {
            // A range given by the job also switches from "All" to the range choice; otherwise it
            // would be filled in but not used.
            ExtractPagesRange->setText(range);
            ExtractPagesPages->setChecked(true);
        }
        PageExtractDPIs->setValue(std::clamp(cfg.RenderDPIs, PageExtractDPIs->minimum(), PageExtractDPIs->maximum()));
    } else {
        if (!range.isEmpty()) {
            ExtractImagesFromPages->setChecked(true);
            ExtractImagesFromPagesRange->setText(range);
        }
        ImageType->setCurrentIndex(std::clamp(cfg.ImageType, 0, ImageType->count() - 1));
        JpegQuality->setValue(std::clamp(cfg.JpegQuality, JpegQuality->minimum(), JpegQuality->maximum()));
    }
    Notebook1->setCurrentIndex(pages ? 0 : 1);
    // Set directly because the combo box sends no signal when the index stays the same.
    JpegQualityGroup->setEnabled(ImageType->currentIndex() == 2);
    // From now on the destructor leaves the stored settings alone.
    FConfigured = true;
    return !FFiles.isEmpty();
}

// ---- the batch ----------------------------------------------------------------------

void TExtractImagesForm::ExtractBtnClick()
{
    // The run processes events, so this slot can be reached again while it works.
    if (FRunning)
        return;
    const bool same = SourceFolderSelected();
    // The folder may have been removed since it was chosen or stored, so it is checked at the
    // moment of use.
    if (!same && (FChosenFolder.isEmpty() || !QFileInfo(FChosenFolder).isDir())) {
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), TranslateText(QStringLiteral("Output folder not found!")));
        OutputFolder->setFocus();
        return;
    }
    // A prefix only starts a file name: it never leads elsewhere.
    const QString refusal = PrefixRefusal(NamePrefix->text());
    if (!refusal.isEmpty()) {
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), refusal);
        NamePrefix->setFocus();
        return;
    }
    TExtractImagesOptions options;
    options.Pages = ExtractTypePages->isChecked();
    QLineEdit* rangeEdit = nullptr;
    // The range field counts only when its radio button is on; text left in a field not in use is
    // ignored and not checked.
    if (options.Pages && ExtractPagesPages->isChecked())
        rangeEdit = ExtractPagesRange;
    else if (!options.Pages && ExtractImagesFromPages->isChecked())
        rangeEdit = ExtractImagesFromPagesRange;
    if (rangeEdit) {
        options.HasRange = true;
        // An empty field with the range choice on becomes "1-", so it does not stop the run as an
        // invalid range.
        options.Range = RangeText(rangeEdit->text());
        int errorPos = 0;
        if (!CheckPageRange(options.Range, errorPos)) {
            rangeEdit->setFocus();
            rangeEdit->setCursorPosition(errorPos);
            FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), InvalidRangeText());
            return;
        }
    }
    if (FFiles.isEmpty())
        return;
    options.OutputFolder = same ? QString() : FChosenFolder;
    options.Prefix = NamePrefix->text();
    options.NextFree = ReplaceSkipNameNextFree->isChecked();
    options.Dpi = PageExtractDPIs->value();
    options.ImageType = ImageType->currentIndex();
    options.Quality = JpegQuality->value();
    // With a range, or with several files, the selection is ignored. An empty selection leaves
    // Selected empty, which the batch takes as all images.
    if (FFiles.size() == 1 && !options.HasRange) {
        // The thumbnails selected restrict the run; they show the type chosen.
        for (int row : SelectedRows())
            if (FModel->Number(row) >= 0)
                options.Selected << FModel->Number(row);
    }

    // While this is set, the window refuses to close and Cancel and Escape only ask the batch to
    // end. It must be cleared on the way out before the window can be closed.
    FRunning = true;
    FRunCancelled = false;
    setBusy(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ExtractBtn->hide();
    CancelBtn->setText(TranslateText(QStringLiteral("Cancel")));
    ProgressBar1->setRange(0, int(FFiles.size()));
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(FFiles.size() >= 2);
    ProgressBar2->setValue(0);
    InfoLabel->show();

    // The run works on this thread and opens its own decoders, so the thumbnails may go on loading
    // beside it. The callbacks keep the window responsive by processing events.
    TExtractImagesRun run;
    run.Options = options;
    QPointer<TExtractImagesForm> self(this);
    // A window that has been destroyed during an event counts as a cancel, and is tested first
    // because the flag is a member of it.
    run.Cancelled = [this, self] { return !self || FRunCancelled; };
    run.ResolvePassword = [this](const QString& file, imaging::TImagesDecoder& source, QString& password) {
        return pdf::ResolveDocumentPassword(
            this, file, false,
            [&](const QString& candidate, bool& unsupported) {
                const bool ok = source.CanExtract(candidate, unsupported);
                // The batch needs the password itself and not just the answer, because a page
                // range makes it open the document a second time.
                if (ok)
                    password = candidate;
                return ok;
            },
            false, QString());
    };
    run.OnFile = [this](int index, const QString& file) {
        // The index equals the number of files finished so far, so the bar is not yet full while
        // the last file is being worked on.
        ProgressBar1->setValue(index);
        if (ProgressBar1->isVisible())
            TWindowDriver::ReportProgress(this, ProgressBar1->objectName(), index, ProgressBar1->maximum());
        FSourceFolder = withSlash(QFileInfo(file).absolutePath());
        InfoLabel->setText(InfoLabel->fontMetrics().elidedText(file, Qt::ElideMiddle, std::max(InfoLabel->width(), 100)));
        ProgressBar2->setValue(0);
        ProgressBar2->hide();
        QCoreApplication::processEvents();
    };
    run.OnImage = [this](int done, int total) {
        ProgressBar2->setRange(0, total);
        ProgressBar2->setValue(done);
        ProgressBar2->setVisible(total >= 2);
        TWindowDriver::ReportProgress(this, ProgressBar2->objectName(), done, total);
    };
    // This comes after each image, and it is the point inside a file at which a click on Cancel is
    // noticed; the batch asks for the flag before the next image.
    run.OnWritten = [this](const QString&, int, const QString& path) {
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")}, {QStringLiteral("path"), path}});
        // The person may press Cancel between images.
        QCoreApplication::processEvents();
    };
    run.OnOpenFailed = [this](const QString& file, bool last) {
        const QString text = TranslateText(QStringLiteral("Operation failed")) + QStringLiteral(" - ")
                             + TranslateText(QStringLiteral("Unknown error")) + QStringLiteral("\n") + file;
        // After the last file there is nothing left to go on with, so the failure is only told.
        // Otherwise the person decides, and Cancel ends the run.
        if (last) {
            FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), text);
            return true;
        }
        return FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), text, mbCancel | mbIgnore, mrIgnore)
               != mrCancel;
    };
    run.Run(FFiles);
    // Events processed during the run may have destroyed the window, and then none of its members
    // may be touched.
    if (!self)
        return;
    // Kept so that DriverDetails can report where the numbering stood at the end.
    FNaming = run.Vars;

    ExtractBtn->show();
    ProgressBar1->hide();
    ProgressBar2->hide();
    InfoLabel->hide();
    CancelBtn->setText(TranslateText(QStringLiteral("Close")));
    QApplication::restoreOverrideCursor();
    FRunning = false;
    // The thumbnails may still be loading, or be due, when the batch is done, so the mark is
    // worked out anew.
    setBusy(Timer1->isActive() || ThreadRunning());
    if (!run.Skipped.isEmpty())
        FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"),
                       TranslateText(QStringLiteral("These files were skipped:")) + QStringLiteral("\n")
                           + run.Skipped.join(QLatin1Char('\n')));
}

void TExtractImagesForm::CancelBtnClick()
{
    // One button with two meanings: during a run it only raises the flag, and the batch stops at
    // its next check; otherwise it closes the window.
    if (FRunning) {
        FRunCancelled = true;
        return;
    }
    close();
}

void TExtractImagesForm::closeEvent(QCloseEvent* event)
{
    // No window goes while its run writes.
    if (FRunning) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

QJsonObject TExtractImagesForm::DriverDetails() const
{
    QJsonArray captions;
    // Captions are listed only for rows that have their thumbnail; the count beside them may be
    // higher while the thread runs.
    for (int row = 0; row < FModel->Arrived(); ++row)
        captions.append(FModel->Caption(row));
    const QJsonObject thumbs{{QStringLiteral("count"), FModel->Count()},
                             {QStringLiteral("decoded"), FModel->Arrived()},
                             {QStringLiteral("captions"), captions},
                             {QStringLiteral("size"), ThumbSizeTrackBar->value()},
                             {QStringLiteral("running"), ThreadRunning()},
                             {QStringLiteral("announced"), intArray(FAnnounced)},
                             {QStringLiteral("folder"), FTempFolder}};
    QJsonArray folders;
    for (int i = 0; i < OutputFolder->count(); ++i)
        folders.append(OutputFolder->itemText(i));
    const QJsonObject naming{{QStringLiteral("base"), FNaming.Base},
                             {QStringLiteral("letters"), QString::fromLatin1(FNaming.Letters)},
                             {QStringLiteral("count"), FNaming.Count}};
    return {{QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("jobFiles"), QJsonArray::fromStringList(FFiles)},
            {QStringLiteral("thumbs"), thumbs},
            {QStringLiteral("folders"), folders},
            {QStringLiteral("naming"), naming}};
}

namespace {

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The pixels as 8-bit RGBA rows, the form ImageMagick's "rgba:" writes.
QByteArray rgbaBytes(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    bytes.reserve(rgba.width() * rgba.height() * 4);
    // Copied row by row with exactly four bytes per pixel, so that no line padding gets into the
    // result; an image of 2 by 2 gives 16 bytes.
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    return bytes;
}

// Replaces the selection by the given rows. A row that does not exist, or a value that is no
// number and so reads as -1, ends with an error; the rows before it stay selected.
bool selectRows(TExtractImagesForm* form, const QJsonArray& rows, QString& error)
{
    QAbstractItemView* view = form->ImagesThumbNailsListView;
    view->setFocus();
    view->selectionModel()->clearSelection();
    for (const QJsonValue& r : rows) {
        const QModelIndex index = form->Model()->index(r.toInt(-1));
        if (!index.isValid()) {
            error = QStringLiteral("%1 has no row %2").arg(view->objectName()).arg(r.toInt(-1));
            return false;
        }
        view->selectionModel()->select(index, QItemSelectionModel::Select);
        // NoUpdate moves the current item without touching the selection, so the rows selected so
        // far are kept.
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    return true;
}

// Carries out the steps only this window knows. handled stays false for other windows and steps,
// with true as the result; a step taken here sets handled, and false then means that error holds
// the reason.
bool driveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled)
{
    auto* form = dynamic_cast<TExtractImagesForm*>(window);
    handled = false;
    if (!form)
        return true;
    QAbstractItemView* view = form->ImagesThumbNailsListView;
    if (step.contains(QStringLiteral("activate"))) {
        handled = true;
        const QJsonObject a = step.value(QStringLiteral("activate")).toObject();
        if (a.value(QStringLiteral("list")).toString() != view->objectName()) {
            error = QStringLiteral("\"%1\" is not a list").arg(a.value(QStringLiteral("list")).toString());
            return false;
        }
        if (!view->isVisible()) {
            error = QStringLiteral("%1 is hidden").arg(view->objectName());
            return false;
        }
        // The row is selected first because the double-click handler works from the selection and
        // not from the index sent with the signal.
        if (!selectRows(form, QJsonArray{a.value(QStringLiteral("row"))}, error))
            return false;
        emit view->doubleClicked(form->Model()->index(a.value(QStringLiteral("row")).toInt()));
        return true;
    }
    if (step.contains(QStringLiteral("wheel"))) {
        handled = true;
        const QJsonObject w = step.value(QStringLiteral("wheel")).toObject();
        if (w.value(QStringLiteral("on")).toString() != view->objectName()) {
            error = QStringLiteral("\"%1\" takes no wheel here").arg(w.value(QStringLiteral("on")).toString());
            return false;
        }
        const int steps = w.value(QStringLiteral("steps")).toInt();
        const Qt::KeyboardModifiers mods =
            w.value(QStringLiteral("ctrl")).toBool() ? Qt::ControlModifier : Qt::NoModifier;
        const QPointF at = view->viewport()->rect().center();
        // One step is 120 units, a full notch. The event goes to the viewport, so it passes the
        // same filter as a real wheel: with Ctrl it changes the size, without it the list scrolls.
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                          mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        return true;
    }
    if (step.contains(QStringLiteral("dragout"))) {
        handled = true;
        const QJsonObject d = step.value(QStringLiteral("dragout")).toObject();
        if (!view->isVisible()) {
            error = QStringLiteral("%1 is hidden").arg(view->objectName());
            return false;
        }
        if (!selectRows(form, d.value(QStringLiteral("rows")).toArray(), error))
            return false;
        // A step that names neither gets the file list and a copy.
        const QString format = d.value(QStringLiteral("format")).toString(UriListFormat);
        const QString result = d.value(QStringLiteral("result")).toString(QStringLiteral("copy"));
        // The drag as a person's, the drop target asking for one format.
        std::unique_ptr<TMyDropFileSource> source(form->NewDropSource());
        QPoint hotSpot;
        const QList<int> rows = form->SelectedRows();
        // Built as in a real drag, but with the pointer at the origin, since only the size of the
        // picture is reported.
        const QPixmap picture = form->MakeDragImage(rows.value(0, 0), QPoint(), hotSpot);
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("dragdata")},
                          {QStringLiteral("format"), format},
                          {QStringLiteral("formats"), QJsonArray::fromStringList(source->formats())},
                          {QStringLiteral("dragImage"),
                           QJsonObject{{QStringLiteral("w"), picture.width()}, {QStringLiteral("h"), picture.height()}}}};
        if (format == UriListFormat) {
            QJsonArray uris;
            const QString to = d.value(QStringLiteral("to")).toString();
            // Asking for the URLs is what makes the source extract the files. They are copied to
            // the target folder before DragEnded runs, which may remove them.
            for (const QUrl& url : source->urls()) {
                uris.append(url.toString());
                // Dropped on a folder: the file manager copies each file there.
                if (!to.isEmpty() && result != QLatin1String("cancel"))
                    QFile::copy(url.toLocalFile(), QDir(to).filePath(QFileInfo(url.toLocalFile()).fileName()));
            }
            event[QStringLiteral("uris")] = uris;
        } else if (format == PngFormat) {
            // The picture is hashed as pixels, so the value does not depend on how the PNG was
            // compressed.
            const QImage image = QImage::fromData(source->data(PngFormat), "PNG");
            event[QStringLiteral("image")] = QJsonObject{{QStringLiteral("w"), image.width()},
                                                         {QStringLiteral("h"), image.height()},
                                                         {QStringLiteral("sha256"), sha256Hex(rgbaBytes(image))}};
        } else {
            error = QStringLiteral("unknown drag format \"%1\"").arg(format);
            return false;
        }
        TWindowDriver::Report(event);
        // Ends as a real drag does: a cancel removes the files, anything else hands them to the
        // window. No drag object owns the source here, so the local pointer deletes it.
        form->DragEnded(source.get(), result == QLatin1String("cancel") ? Qt::IgnoreAction : Qt::CopyAction);
        return true;
    }
    if (step.contains(QStringLiteral("copy"))) {
        handled = true;
        if (!view->hasFocus())
            view->setFocus();
        if (form->SelectedRows().isEmpty()) {
            error = QStringLiteral("nothing is selected to copy");
            return false;
        }
        form->CopySelectedAct->trigger();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QJsonArray uris;
        QStringList formats;
        if (data) {
            formats = data->formats();
            // Reading the URLs asks the clipboard's source for its files, so a copy step extracts
            // at once and not at a later paste.
            for (const QUrl& url : data->urls())
                uris.append(url.toString());
        }
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("clipboard")},
                               {QStringLiteral("formats"), QJsonArray::fromStringList(formats)},
                               {QStringLiteral("uris"), uris}});
        return true;
    }
    return true;
}

} // namespace

// Shows the window for one job and returns its exit code. A direct job lays its options over the
// stored ones and needs at least one file, else it ends with 1 before a window is shown; otherwise
// only the files are passed and the stored settings apply.
int RunExtractImagesJob(TExtractImagesCfg& cfg, int icon)
{
    auto form = std::make_unique<TExtractImagesForm>();
    if (cfg.RunDirectly != 0) {
        if (!form->ApplyConfig(cfg)) {
            std::fprintf(stderr, "PDF-Tessivo: the extract-images job has no file to work on\n");
            return 1;
        }
    } else {
        form->SetFiles(cfg.Files);
    }
    form->setProperty("IconNumber", icon);
    const int code = ExecToolWindow(form.get(), [] { return false; });
    // Destroyed before the return, so the settings are saved, the thread is stopped and the
    // temporary folder is cleared by the time the caller goes on.
    form.reset();
    return code;
}

} // namespace tessivo::extractimages
