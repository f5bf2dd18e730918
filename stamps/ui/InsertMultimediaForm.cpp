/*
 * Edits the multimedia part of a stamp: the user names a media file or URL, and the dialog derives
 * the player, its parameters, the tabs and the lists from it. EditMultimediaObject runs one round,
 * in the order construct, LoadObject, exec, and ApplyToObject after OK. UpdateForMediaKind is the
 * centre, called again when the media or an option that the parameters carry changes. Resources,
 * playlist and events live in string lists of "name=value" lines, and the widgets are views
 * refilled from them. The flag filling_ marks changes made by the code, so that widget signals do
 * not start another pass. done() runs a last pass with final names, which ApplyToObject then
 * stores.
 */
#include "stamps/ui/InsertMultimediaForm.h"

#include "core/base/Messages.h"
#include "core/files/FileUtils.h"
#include "core/files/TempFiles.h"
#include "core/graphics/BitmapBudget.h"
#include "core/graphics/GraphicsUtils.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "core/ui/Controls.h"
#include "core/ui/GeneralProgressForm.h"
#include "core/ui/Gauge.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "stamps/ui/GrabVideoFrameForm.h"
#include "stamps/ui/VideoFrameGrab.h"
#include "tools/docjs/DocumentJSEditorForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaEnum>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tessivo::stamps {

using MM = TStampMultimediaObject;

// ---- Helpers -----------------------------------------------------------------------------

QString EscapeFlashVarsValue(const QString& value)
{
    // '%', '&' and '=' are escaped because they carry the structure of the parameter string:
    // "a&b=c" becomes "a%26b%3Dc". The width of two digits with a leading zero is what a decoder
    // of percent codes expects.
    QString out;
    for (const char c : value.toUtf8()) {
        // A plain char may be signed, and then a UTF-8 byte such as C3 would be negative and fail
        // the test for 0x80 and above. With the cast, "é" (bytes C3 A9) becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        // The parameters are stored as ANSI text: a character beyond ASCII
        // travels as its UTF-8 bytes, which the player decodes, instead of
        // being lost to the code page.
        if (byte == '%' || byte == '&' || byte == '=' || byte >= 0x80)
            out += QLatin1Char('%') + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += QLatin1Char(char(byte));
    }
    return out;
}

// Joins one line of the resources or playlist. Just the name is escaped, because lines are split
// at the first '=': "a=b.mp3" with path "/m/a=b.mp3" gives "a%3Db.mp3=/m/a=b.mp3", which splits
// back into the right two parts. lineName does not undo the escape, so the name is also shown as
// "a%3Db.mp3".
QString MediaLine(const QString& name, const QString& value)
{
    QString n = name;
    n.replace(QLatin1Char('='), QLatin1String("%3D"));
    return n + QLatin1Char('=') + value;
}

// An event takes one line of the stored text, so the line breaks inside its script are folded into
// U+2028. EventLineToScript unfolds them.
QString EventScriptToLine(const QString& script)
{
    QString line = script;
    // The pair must go before the single characters, otherwise one "\r\n" would turn into two
    // separators and the script would gain an empty line on each round.
    line.replace(QLatin1String("\r\n"), QString(QChar(0x2028)));
    line.replace(QLatin1Char('\n'), QChar(0x2028));
    line.replace(QLatin1Char('\r'), QChar(0x2028));
    return line;
}

// Breaks come back as '\n' whatever they were before, so a script with "\r\n" returns from a round
// trip with "\n" alone.
QString EventLineToScript(const QString& line)
{
    QString script = line;
    script.replace(QChar(0x2028), QLatin1Char('\n'));
    return script;
}

namespace {

// Together with lineValue this splits at the first '=': "onPlay=a=b" gives "onPlay" and "a=b". A
// line without '=' is all name and has an empty value.
QString lineName(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

QString lineValue(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

// Lines are rebuilt from their parsed parts, so each one in the result has its '=' even when the
// value is empty.
QStringList linesOf(const QString& text)
{
    QStringList out;
    for (const TMMLine& l : SplitMMLines(text))
        out << l.Name + QLatin1Char('=') + l.Value;
    return out;
}

QString textOf(const QStringList& lines) { return lines.join(QStringLiteral("\r\n")); }

// The event names a player of this kind offers. Kinds 1 and 5 get the empty list, as their events
// may have any name. The lists are static, so the returned reference stays valid.
const QStringList& offeredNamesOf(int kind)
{
    static const QStringList audio = QStringLiteral(
        "onStop,onPlay,onPause,onError,onBufferingStarted,onBufferingComplete,onSongOver").split(QLatin1Char(','));
    static const QStringList video = QStringLiteral(
        "onStop,onPlay,onPause,onError,onBufferingStarted,onBufferingComplete,onVideoOver").split(QLatin1Char(','));
    static const QStringList clip =
        QStringLiteral("OnUnstarted,OnEnded,onPlaying,onPaused,onBuffering,onCued,onError").split(QLatin1Char(','));
    static const QStringList none;
    switch (kind) {
    case 2: return audio;
    case 3: return video;
    case 4: return clip;
    default: return none;
    }
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// A value that the enum does not name is reported as its number instead of a null string.
QString enumKey(const QMetaEnum& e, int value)
{
    const char* key = e.valueToKey(value);
    return key ? QString::fromLatin1(key) : QString::number(value);
}

// A picture file read within the pixel budget; null when it is none.
QImage readPicture(const QString& file)
{
    QImageReader reader(file);
    const QSize size = reader.size();
    // The size is asked before the pixels are decoded, so a huge picture is refused without its
    // memory being taken. A format that cannot tell its size in advance gives an invalid one and
    // goes on to the read.
    if (size.isValid() && !BitmapSizeAllowed(size.width(), size.height()))
        return {};
    QImage picture;
    if (!reader.read(&picture))
        return {};
    return picture;
}

// Names of the list can be edited, its paths cannot.
class TNameColumnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Items are made editable as a whole row in fillResources, so the column has to be held back
    // here. With a null editor the view opens none.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return index.column() == 0 ? QStyledItemDelegate::createEditor(parent, option, index) : nullptr;
    }
};

// The list of names and paths; it tells whether a name is being typed.
class TResourcesListView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // state() is protected in the Qt view, which is why the list needs a class of its own.
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
};

} // namespace

// ---- Folder walk -------------------------------------------------------------------------

namespace {

// One state is shared by all levels of the recursion, so the budget counts entries over the whole
// tree, folders and unsuitable files included. keepGoing is a reference to the caller's function,
// so the state must not outlive WalkMediaFolder.
struct TWalkState {
    const std::function<bool()>& keepGoing;
    int kind;
    int budget;
    QString base; // the chosen folder's parent, with a trailing '/'
    TFolderWalk result;
};

// false: stop (cancelled or out of entries).
bool walkFolder(const QString& folder, TWalkState& s)
{
    QStringList files, folders;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        // The test is made when a further entry is waiting, not when the budget reaches zero. With
        // a budget of 3, a folder of three entries ends normally and the fourth entry sets
        // LimitReached.
        if (s.budget <= 0) {
            s.result.LimitReached = true;
            return false;
        }
        if (!s.keepGoing()) {
            s.result.Cancelled = true;
            return false;
        }
        --s.budget;
        it.next();
        const QFileInfo info = it.fileInfo();
        // A link to a folder also counts as a folder here, so it is dropped instead of falling
        // through to the files. Folders whose name starts with a dot are skipped, while files with
        // such names are kept.
        if (info.isDir()) {
            // A link to a folder is never followed: a loop of links would
            // walk for ever.
            if (!info.isSymLink() && !info.fileName().startsWith(QLatin1Char('.')))
                folders << info.filePath();
        } else if (info.isFile()) {
            files << info.filePath();
        }
    }
    // The iterator promises no order. Sorting makes the result the same on each run, with the
    // files of a folder ahead of those in its subfolders.
    files.sort();
    folders.sort();
    for (const QString& file : files) {
        // Sound and video take files of their own kind alone, the same rule as takesFile. Other
        // kinds take each file found.
        if (s.kind == 2 || s.kind == 3) {
            if (GetMediaKind(file) != s.kind)
                continue;
        }
        // The name keeps the path from the chosen folder on. For "/home/m/songs" the base is
        // "/home/m/", so "/home/m/songs/a/x.mp3" gets the name "songs/a/x.mp3" and keeps its full
        // path as the value.
        s.result.Lines << MediaLine(file.mid(s.base.size()), file);
    }
    // A stop in a subfolder ends the levels above it too. The lines gathered before it stay in the
    // result.
    for (const QString& sub : folders)
        if (!walkFolder(sub, s))
            return false;
    return true;
}

} // namespace

TFolderWalk WalkMediaFolder(const QString& folder, int kind, const std::function<bool()>& keepGoing, int maxEntries)
{
    // cleanPath removes a trailing '/'. With it, the last slash would belong to the folder itself,
    // and the folder's own name would be missing from the names of the lines.
    QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    TWalkState s{keepGoing, kind, maxEntries, {}, {}};
    const qsizetype slash = root.lastIndexOf(QLatin1Char('/'));
    s.base = root.left(slash + 1);
    // The return value is not needed here: the flags in the result tell whether the walk was
    // cancelled or reached its limit.
    walkFolder(root, s);
    return s.result;
}

// ---- Poster preview ----------------------------------------------------------------------

class TPosterPaintBox : public QWidget {
public:
    explicit TPosterPaintBox(TInsertMultimediaForm* form, QWidget* parent) : QWidget(parent), form_(form)
    {
        setObjectName(QStringLiteral("PosterImagePaintBox"));
        setMinimumSize(160, 120);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Line widths in pixels by the index of BorderWidth: None, Thin, Medium, Thick. The order
        // must match the items added in buildGeneralTab. An index of -1 draws no frame.
        static const int kBorder[] = {0, 1, 3, 5};
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        // The picture is stretched over the whole box, so its proportions follow the box and not
        // the file. The background filled before stays visible when there is no poster.
        if (!form_->PosterPicture().isNull())
            p.drawImage(rect(), form_->PosterPicture());
        const int index = form_->BorderWidth ? form_->BorderWidth->currentIndex() : 0;
        const int width = index >= 0 && index < 4 ? kBorder[index] : 0;
        if (width > 0) {
            // The frame lies inside the box, width pixels on each side.
            const QRect r = rect();
            p.fillRect(QRect(r.left(), r.top(), r.width(), width), Qt::black);
            // QRect::bottom() is the last row inside the box, hence the + 1. In a box 120 high
            // with width 5, bottom is 119 and the bar starts at 115, covering rows 115 to 119. The
            // right edge is worked out the same way.
            p.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), Qt::black);
            p.fillRect(QRect(r.left(), r.top(), width, r.height()), Qt::black);
            p.fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), Qt::black);
        }
    }

private:
    TInsertMultimediaForm* form_;
};

// ---- The dialog --------------------------------------------------------------------------

TInsertMultimediaForm::TInsertMultimediaForm(QWidget* owner)
    : TForm(owner, QStringLiteral("InsertMultimediaForm")), Prompter(this)
{
    setWindowTitle(QStringLiteral("Multimedia"));
    // The script editor is reached through this hook and its result is copied into the form's own
    // type. EditEventBtnClick does nothing while the hook is empty.
    EditScriptHook = [](QWidget* w, const QString& script, const QString& name) {
        const docjs::TEditScriptResult r = docjs::EditScript(w, script, name);
        return TEditedScript{r.Accepted, r.Name, r.Text};
    };

    auto* fileLabel = NamedControl(new QLabel(QStringLiteral("Media file or URL:"), this), "FilePathOrURLLabel");
    FilePathOrURL = NamedControl(new QLineEdit(this), "FilePathOrURL");
    Button1 = NamedControl(new QPushButton(QStringLiteral("Browse..."), this), "Button1");

    OptionsPageControl = NamedControl(new QTabWidget(this), "OptionsPageControl");
    auto makeTab = [this](const char* name, const char* caption) {
        auto* page = new QWidget(OptionsPageControl);
        page->setObjectName(QLatin1String(name));
        OptionsPageControl->addTab(page, QLatin1String(caption));
        return page;
    };
    GeneralOptionsTabSheet = makeTab("GeneralOptionsTabSheet", "General");
    SWFOptionsTabSheet = makeTab("SWFOptionsTabSheet", "SWF options");
    ResourcesTabSheet = makeTab("ResourcesTabSheet", "Resources");
    EventsTabSheet = makeTab("EventsTabSheet", "Events");
    PlayerTabSheet = makeTab("PlayerTabSheet", "Player");

    // The builders must run before the connections further down, which read the pointers of
    // PlayerAutoStart, InstanceName, VPlayerSkin and others at once, and before the first
    // UpdateForMediaKind, which touches widgets of all tabs.
    buildGeneralTab();
    buildResourcesGroup();
    buildPlayerTab();
    buildEventsTab();

    // SWF options: the movie's own parameters and its context clicks.
    FlashVarsMemo = NamedControl(new QPlainTextEdit(SWFOptionsTabSheet), "FlashVarsMemo");
    SWFPassContextMenuClick = NamedControl(
        new QCheckBox(QStringLiteral("Pass context menu clicks to the movie"), SWFOptionsTabSheet),
        "SWFPassContextMenuClick");
    auto* swf = new QVBoxLayout(SWFOptionsTabSheet);
    auto* varsLabel = NamedControl(new QLabel(QStringLiteral("FlashVars:"), SWFOptionsTabSheet), "FlashVarsLabel");
    swf->addWidget(varsLabel);
    swf->addWidget(FlashVarsMemo, 1);
    swf->addWidget(SWFPassContextMenuClick);

    OKBtn = NamedControl(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = NamedControl(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");

    auto* top = new QHBoxLayout;
    top->addWidget(fileLabel);
    top->addWidget(FilePathOrURL, 1);
    top->addWidget(Button1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(OptionsPageControl, 1);
    layout->addLayout(buttons);

    // The kind is worked out anew at each change of the text. During a pass or while an object is
    // loaded, filling_ keeps this quiet.
    connect(FilePathOrURL, &QLineEdit::textChanged, this, [this] {
        if (!filling_)
            UpdateForMediaKind(false, false);
    });
    connect(Button1, &QPushButton::clicked, this, [this] {
        const QStringList files = Prompter.AskOpenFiles(QStringLiteral("Select media file"),
                                                        TranslateControlText(QStringLiteral("All files"), this) +
                                                            QStringLiteral(" (*)"),
                                                        QString());
        // Setting the text is enough, since textChanged runs the pass. An empty answer leaves the
        // field as it is.
        if (!files.isEmpty())
            FilePathOrURL->setText(files.front());
    });
    // The player's parameters follow the options they carry.
    for (QCheckBox* box : {PlayerAutoStart, PlayerRepeat, YoutubeChromeless})
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!filling_)
                UpdateForMediaKind(false, false);
        });
    for (QLineEdit* edit : {InstanceName, VPlayerSkin})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            if (!filling_)
                UpdateForMediaKind(false, false);
        });
    // accept and reject both end in done(), so the checks and the final pass there hold for these
    // buttons as well as for the keyboard.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // The first tab selected; the lists begin empty, the events with the
    // activation script.
    OptionsPageControl->setCurrentIndex(0);
    SetEventsText(QString());
    SetFormPosition(this, poOwnerFormCenter);
    resize(620, 520);
    LoadForm();
    // Signals report changes only, so the state of the untouched controls has to be set once by
    // hand: tabs and OK by the kind, the floating window group by the playback style.
    UpdateForMediaKind(false, false);
    playbackStyleChange();
}

TInsertMultimediaForm::~TInsertMultimediaForm() = default;

void TInsertMultimediaForm::buildGeneralTab()
{
    QWidget* page = GeneralOptionsTabSheet;
    auto combo = [page](const char* name, std::initializer_list<const char*> items) {
        auto* c = new QComboBox(page);
        c->setObjectName(QLatin1String(name));
        for (const char* item : items)
            c->addItem(QLatin1String(item));
        return c;
    };
    // The positions of the items in these four boxes are values, not just captions: LoadObject
    // sets the index from the object's enum, and ApplyToObject casts it back. Adding or moving an
    // item changes what is stored.
    PlaybackStyle = combo("PlaybackStyle", {"Embedded", "Floating window", "Hidden"});
    EnableWhen = combo("EnableWhen", {"Clicked", "Page opened", "Page visible"});
    DisableWhen = combo("DisableWhen", {"Context menu", "Page closed", "Page invisible"});
    BorderWidth = combo("BorderWidth", {"None", "Thin", "Medium", "Thick"});
    TransparentBackground = NamedControl(new QCheckBox(QStringLiteral("Transparent background"), page),
                                         "TransparentBackground");
    InstanceName = NamedControl(new QLineEdit(page), "InstanceName");

    FloatingWindow = NamedControl(new QGroupBox(QStringLiteral("Floating window"), page), "FloatingWindow");
    // These fields take free text. The event filter remembers the text on entry and puts it back
    // on leaving if it is not a whole number.
    auto edit = [this](const char* name, const char* text) {
        auto* e = new QLineEdit(QLatin1String(text), FloatingWindow);
        e->setObjectName(QLatin1String(name));
        e->installEventFilter(this);
        return e;
    };
    // The same four numbers are the fallbacks in ApplyToObject for text that is no number; change
    // them together.
    FloatingWindowWidth = edit("FloatingWindowWidth", "320");
    FloatingWindowHeight = edit("FloatingWindowHeight", "240");
    FloatingWindowHOffset = edit("FloatingWindowHOffset", "0");
    FloatingWindowVOffset = edit("FloatingWindowVOffset", "0");
    FloatingWindowHAlign = NamedControl(new QComboBox(FloatingWindow), "FloatingWindowHAlign");
    FloatingWindowHAlign->addItems({QStringLiteral("Near"), QStringLiteral("Center"), QStringLiteral("Far")});
    // The vertical box offers what the horizontal one does.
    FloatingWindowVAlign = NamedControl(new QComboBox(FloatingWindow), "FloatingWindowVAlign");
    for (int i = 0; i < FloatingWindowHAlign->count(); ++i)
        FloatingWindowVAlign->addItem(FloatingWindowHAlign->itemText(i));
    FloatingWindowVAlign->setCurrentIndex(0);
    auto* fw = new QFormLayout(FloatingWindow);
    fw->addRow(QStringLiteral("Width"), FloatingWindowWidth);
    fw->addRow(QStringLiteral("Height"), FloatingWindowHeight);
    fw->addRow(QStringLiteral("Horizontal alignment"), FloatingWindowHAlign);
    fw->addRow(QStringLiteral("Vertical alignment"), FloatingWindowVAlign);
    fw->addRow(QStringLiteral("Horizontal offset"), FloatingWindowHOffset);
    fw->addRow(QStringLiteral("Vertical offset"), FloatingWindowVOffset);

    PosterImage = NamedControl(new QFrame(page), "PosterImage");
    static_cast<QFrame*>(PosterImage)->setFrameShape(QFrame::StyledPanel);
    PosterImagePaintBox = new TPosterPaintBox(this, PosterImage);
    auto* posterLayout = new QVBoxLayout(PosterImage);
    posterLayout->setContentsMargins(2, 2, 2, 2);
    posterLayout->addWidget(PosterImagePaintBox);
    SelectPosterImagetBtn = NamedControl(new QPushButton(QStringLiteral("Select picture..."), page),
                                         "SelectPosterImagetBtn");
    ClearPosterImageBtn = NamedControl(new QPushButton(QStringLiteral("Clear"), page), "ClearPosterImageBtn");
    TakeSnapshotBtn = NamedControl(new QPushButton(QStringLiteral("Grab frame..."), page), "TakeSnapshotBtn");
    auto* posterBox = NamedControl(new QGroupBox(QStringLiteral("Poster"), page), "PosterGroupBox");
    auto* posterButtons = new QVBoxLayout;
    posterButtons->addWidget(SelectPosterImagetBtn);
    posterButtons->addWidget(ClearPosterImageBtn);
    posterButtons->addWidget(TakeSnapshotBtn);
    posterButtons->addStretch();
    auto* pl = new QHBoxLayout(posterBox);
    pl->addWidget(PosterImage, 1);
    pl->addLayout(posterButtons);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Playback style"), PlaybackStyle);
    form->addRow(QStringLiteral("Activate when"), EnableWhen);
    form->addRow(QStringLiteral("Deactivate when"), DisableWhen);
    form->addRow(QStringLiteral("Border"), BorderWidth);
    form->addRow(QStringLiteral("Instance name"), InstanceName);
    form->addRow(TransparentBackground);
    auto* left = new QVBoxLayout;
    left->addLayout(form);
    left->addWidget(FloatingWindow);
    left->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left);
    layout->addWidget(posterBox, 1);

    connect(PlaybackStyle, &QComboBox::currentIndexChanged, this, [this] { playbackStyleChange(); });
    // update() has several overloads, so the one without arguments must be named. The repaint
    // reads the new border index from the form.
    connect(BorderWidth, &QComboBox::currentIndexChanged, PosterImagePaintBox, qOverload<>(&QWidget::update));
    connect(SelectPosterImagetBtn, &QPushButton::clicked, this, [this] { SelectPosterImagetBtnClick(); });
    connect(ClearPosterImageBtn, &QPushButton::clicked, this, [this] { ClearPosterImageBtnClick(); });
    connect(TakeSnapshotBtn, &QPushButton::clicked, this, [this] { TakeSnapshotBtnClick(); });
}

void TInsertMultimediaForm::buildResourcesGroup()
{
    // There is one group box for both the resources and the playlist. UpdateForMediaKind moves it
    // between this tab and the player pages, and shownList() decides which list it edits.
    ResourcesGroupbox = NamedControl(new QGroupBox(QStringLiteral("Resources"), ResourcesTabSheet),
                                     "ResourcesGroupbox");
    // resourceNameEditing casts the member back to TResourcesListView without a check, so the
    // object made here must stay of that type.
    ResourcesListView = NamedControl(new TResourcesListView(ResourcesGroupbox), "ResourcesListView");
    ResourcesListView->setColumnCount(2);
    ResourcesListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Path")});
    ResourcesListView->setProperty("columnNames", QStringList{QStringLiteral("Name"), QStringLiteral("Path")});
    ResourcesListView->setRootIsDecorated(false);
    ResourcesListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ResourcesListView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    ResourcesListView->setItemDelegate(new TNameColumnDelegate(ResourcesListView));
    ResourcesListView->installEventFilter(this);
    auto button = [this](const char* name, const char* text) {
        auto* b = new QPushButton(QLatin1String(text), ResourcesGroupbox);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    AddFilesBtn = button("AddFilesBtn", "Add files...");
    AddFolderBtn = button("AddFolderBtn", "Add folder...");
    AddURLBtn = button("AddURLBtn", "Add URL...");
    DeleteFiles = button("DeleteFiles", "Delete");
    // Nothing is selected yet. resourcesSelectionChanged enables the button once a row that may go
    // is selected.
    DeleteFiles->setEnabled(false);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {AddFilesBtn, AddFolderBtn, AddURLBtn, DeleteFiles})
        side->addWidget(b);
    side->addStretch();
    auto* gl = new QHBoxLayout(ResourcesGroupbox);
    gl->addWidget(ResourcesListView, 1);
    gl->addLayout(side);
    auto* tl = new QVBoxLayout(ResourcesTabSheet);
    tl->addWidget(ResourcesGroupbox);

    connect(AddFilesBtn, &QPushButton::clicked, this, [this] { AddFilesBtnClick(); });
    connect(AddFolderBtn, &QPushButton::clicked, this, [this] { AddFolderBtnClick(); });
    connect(AddURLBtn, &QPushButton::clicked, this, [this] { AddURLBtnClick(); });
    connect(DeleteFiles, &QPushButton::clicked, this, [this] { DeleteFilesClick(); });
    connect(ResourcesListView, &QTreeWidget::itemSelectionChanged, this, [this] { resourcesSelectionChanged(); });
    connect(ResourcesListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Filling the list and setting item flags also raise this signal; the changes worth
        // keeping are renames typed into column 0.
        if (filling_ || column != 0)
            return;
        // Rows and lines share their index, because fillResources adds the items in list order and
        // nothing sorts the view.
        QStringList& list = shownList();
        const int row = ResourcesListView->indexOfTopLevelItem(item);
        if (row < 0 || row >= list.size())
            return;
        const QString name = item->text(0).trimmed();
        // The path is kept and just the name is replaced. Renaming "a.mp3=/m/a.mp3" to "b=1"
        // stores "b%3D1=/m/a.mp3", and the row then shows "b%3D1". A blank name leaves the line
        // alone, and the old name returns to the row.
        if (!name.isEmpty())
            list[row] = MediaLine(name, lineValue(list[row]));
        // The row shows the name as kept; the item is the list's own while
        // it commits, so it is changed, not replaced.
        filling_ = true;
        item->setText(0, lineName(list[row]));
        filling_ = false;
    });
}

void TInsertMultimediaForm::buildPlayerTab()
{
    QWidget* page = PlayerTabSheet;
    PlayerNotice = NamedControl(new QLabel(page), "PlayerNotice");
    PlayerNotice->setWordWrap(true);
    PlayerNameEdit = NamedControl(new QLineEdit(page), "PlayerNameEdit");
    // The name is shown, not typed: it comes from the media or from the two player buttons.
    PlayerNameEdit->setReadOnly(true);
    PlayerFileBtn = NamedControl(new QPushButton(QStringLiteral("Player file..."), page), "PlayerFileBtn");
    PlayerURLBtn = NamedControl(new QPushButton(QStringLiteral("Player URL..."), page), "PlayerURLBtn");
    auto* playerRow = new QHBoxLayout;
    auto* playerLabel = NamedControl(new QLabel(QStringLiteral("Player:"), page), "PlayerLabel");
    playerRow->addWidget(playerLabel);
    playerRow->addWidget(PlayerNameEdit, 1);
    playerRow->addWidget(PlayerFileBtn);
    playerRow->addWidget(PlayerURLBtn);

    PlayerCommomOptPanel = NamedControl(new QWidget(page), "PlayerCommomOptPanel");
    PlayerAutoStart = NamedControl(new QCheckBox(QStringLiteral("Start playing automatically"), PlayerCommomOptPanel),
                                   "PlayerAutoStart");
    PlayerRepeat = NamedControl(new QCheckBox(QStringLiteral("Repeat"), PlayerCommomOptPanel), "PlayerRepeat");
    auto* common = new QHBoxLayout(PlayerCommomOptPanel);
    common->setContentsMargins(0, 0, 0, 0);
    common->addWidget(PlayerAutoStart);
    common->addWidget(PlayerRepeat);
    common->addStretch();

    PlayerSpecificOptNotebook = NamedControl(new QStackedWidget(page), "PlayerSpecificOptNotebook");
    // Page 0: video (skin and playlist); page 1: audio (playlist); page 2:
    // the clip site's player.
    auto* videoPage = NamedControl(new QWidget(PlayerSpecificOptNotebook), "VideoPlayerPage");
    VPlayerSkin = NamedControl(new QLineEdit(videoPage), "VPlayerSkin");
    SelectVPlayerSkinBtn = NamedControl(new QPushButton(QStringLiteral("..."), videoPage), "SelectVPlayerSkinBtn");
    auto* skinRow = new QHBoxLayout;
    auto* skinLabel = NamedControl(new QLabel(QStringLiteral("Skin:"), videoPage), "VPlayerSkinLabel");
    skinRow->addWidget(skinLabel);
    skinRow->addWidget(VPlayerSkin, 1);
    skinRow->addWidget(SelectVPlayerSkinBtn);
    auto* vl = new QVBoxLayout(videoPage);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->addLayout(skinRow);
    auto* audioPage = NamedControl(new QWidget(PlayerSpecificOptNotebook), "AudioPlayerPage");
    // This page starts with an empty layout, which UpdateForMediaKind needs in order to place the
    // playlist group here.
    auto* al = new QVBoxLayout(audioPage);
    al->setContentsMargins(0, 0, 0, 0);
    auto* clipPage = NamedControl(new QWidget(PlayerSpecificOptNotebook), "ClipPlayerPage");
    YoutubeChromeless = NamedControl(new QCheckBox(QStringLiteral("Player without controls (chromeless)"), clipPage),
                                     "YoutubeChromeless");
    auto* cl = new QVBoxLayout(clipPage);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(YoutubeChromeless);
    cl->addStretch();
    // The order of these three calls gives the page numbers that UpdateForMediaKind selects.
    PlayerSpecificOptNotebook->addWidget(videoPage);
    PlayerSpecificOptNotebook->addWidget(audioPage);
    PlayerSpecificOptNotebook->addWidget(clipPage);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(PlayerNotice);
    layout->addLayout(playerRow);
    layout->addWidget(PlayerCommomOptPanel);
    layout->addWidget(PlayerSpecificOptNotebook, 1);

    connect(PlayerFileBtn, &QPushButton::clicked, this, [this] { PlayerFileBtnClick(); });
    connect(PlayerURLBtn, &QPushButton::clicked, this, [this] { PlayerURLBtnClick(); });
    connect(SelectVPlayerSkinBtn, &QPushButton::clicked, this, [this] {
        const QStringList files =
            Prompter.AskOpenFiles(QStringLiteral("Select skin"), QStringLiteral("SWF files (*.swf)"), QString());
        if (!files.isEmpty())
            VPlayerSkin->setText(files.front());
    });
}

void TInsertMultimediaForm::buildEventsTab()
{
    QWidget* page = EventsTabSheet;
    auto tool = [page](const char* name, const char* text) {
        auto* b = new QToolButton(page);
        b->setObjectName(QLatin1String(name));
        b->setText(QLatin1String(text));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    NewEventBtn = tool("NewEventBtn", "New");
    EditEventBtn = tool("EditEventBtn", "Edit");
    DeleteEventBtn = tool("DeleteEventBtn", "Delete");
    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(NewEventBtn);
    toolbar->addWidget(EditEventBtn);
    toolbar->addWidget(DeleteEventBtn);
    toolbar->addStretch();

    AddEventPanel = NamedControl(new QGroupBox(QStringLiteral("New event"), page), "AddEventPanel");
    EventNameCB = NamedControl(new QComboBox(AddEventPanel), "EventNameCB");
    EventNameCB->setEditable(true);
    // Without this, Enter in the editable box would add the typed text to its list of names.
    EventNameCB->setInsertPolicy(QComboBox::NoInsert);
    EventNameCB->lineEdit()->installEventFilter(this);
    AddEventBtn = NamedControl(new QPushButton(QStringLiteral("Add"), AddEventPanel), "AddEventBtn");
    AddEventBtn->setEnabled(false);
    CancelAddNewEventBtn = NamedControl(new QPushButton(QStringLiteral("Cancel"), AddEventPanel),
                                        "CancelAddNewEventBtn");
    auto* al = new QHBoxLayout(AddEventPanel);
    al->addWidget(EventNameCB, 1);
    al->addWidget(AddEventBtn);
    al->addWidget(CancelAddNewEventBtn);
    AddEventPanel->hide();

    EventsListBox = NamedControl(new QListWidget(page), "EventsListBox");
    auto* panel5 = NamedControl(new QWidget(page), "Panel5");
    EventScripPreviewMemo = NamedControl(new QPlainTextEdit(panel5), "EventScripPreviewMemo");
    auto* pl = new QVBoxLayout(panel5);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(EventScripPreviewMemo);
    auto* lists = new QHBoxLayout;
    lists->addWidget(EventsListBox, 1);
    lists->addWidget(panel5, 2);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(toolbar);
    layout->addWidget(AddEventPanel);
    layout->addLayout(lists, 1);

    connect(NewEventBtn, &QToolButton::clicked, this, [this] { NewEventBtnClick(); });
    connect(EditEventBtn, &QToolButton::clicked, this, [this] { EditEventBtnClick(); });
    connect(DeleteEventBtn, &QToolButton::clicked, this, [this] { DeleteEventBtnClick(); });
    connect(AddEventBtn, &QPushButton::clicked, this, [this] { AddEventBtnClick(); });
    connect(CancelAddNewEventBtn, &QPushButton::clicked, AddEventPanel, &QWidget::hide);
    // Two signals cover the two modes of the box: editTextChanged reports typing while it is
    // editable, currentTextChanged also reports a choice from a fixed list. Both apply the same
    // rule, that a blank name cannot be added.
    connect(EventNameCB, &QComboBox::editTextChanged, this,
            [this](const QString& text) { AddEventBtn->setEnabled(!text.trimmed().isEmpty()); });
    connect(EventNameCB, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { AddEventBtn->setEnabled(!text.trimmed().isEmpty()); });
    connect(EventsListBox, &QListWidget::currentRowChanged, this, [this] { eventsListClick(); });
    connect(EventsListBox, &QListWidget::itemDoubleClicked, this, [this] { EditEventBtnClick(); });
    connect(EventScripPreviewMemo, &QPlainTextEdit::textChanged, this, [this] { previewMemoChanged(); });
    // The add panel closes when the focus leaves it for another control of
    // the dialog.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (AddEventPanel->isVisible() && now && now->window() == this && !AddEventPanel->isAncestorOf(now))
            AddEventPanel->hide();
    });
}

void TInsertMultimediaForm::setTabShown(QWidget* tab, bool shown)
{
    // The tab is hidden, not removed, so its page keeps its contents and its position.
    OptionsPageControl->setTabVisible(OptionsPageControl->indexOf(tab), shown);
}

// ---- Media kind --------------------------------------------------------------------------

QString TInsertMultimediaForm::mediaReference(bool final, bool playlistFile) const
{
    // Gives the text by which the player's parameters refer to the media. While editing this is
    // what the user typed; in the final form a local file is referred to by its name alone.
    const QString media = FilePathOrURL->text().trimmed();
    if (playlistFile && playlist_.size() > 1)
        return final ? QStringLiteral("Playlist.xspf") : GetTempFolder() + QStringLiteral("Playlist.xspf");
    if (IsURL(media) || !final)
        return media;
    if (!playlist_.isEmpty())
        return lineName(playlist_.front());
    return ExtractFileNameW(media);
}

// Rebuilds all that depends on the media text and the option fields. With final false, references
// are paths as typed; done() passes true to get the names to be stored. It may be called at any
// time: while the kind stays the same, the events and the playlist's further lines are kept, and a
// new kind resets the events.
void TInsertMultimediaForm::UpdateForMediaKind(bool final, bool playlistFile)
{
    const QString media = FilePathOrURL->text().trimmed();
    const int kind = GetMediaKind(media);
    const bool changed = kind != kind_;
    // The former value is put back at the end instead of false, because the pass may run inside
    // another stretch of filling. Without the flag, the texts and check boxes set below would call
    // this method again.
    const bool wasFilling = filling_;
    filling_ = true;
    if (kind == 0) {
        OptionsPageControl->hide();
        OKBtn->setEnabled(false);
        // Back to no kind, so the next media that is recognised counts as changed and begins with
        // fresh events. The lists are not touched here.
        kind_ = 0;
        filling_ = wasFilling;
        return;
    }
    OptionsPageControl->show();
    OKBtn->setEnabled(true);
    const bool url = IsURL(media);
    const QString resetEvents = QStringLiteral("onActivate=");

    // The playlist group sits on the resources tab for a Flash movie and on
    // the player's page for sound and video.
    auto placeGroup = [this](QWidget* page, const QString& caption) {
        if (ResourcesGroupbox->parentWidget() != page) {
            // Setting a parent hides a widget, hence the show() below. The cast requires that each
            // page receiving the group has a box layout, as the resources, video and audio pages
            // do.
            ResourcesGroupbox->setParent(page);
            static_cast<QBoxLayout*>(page->layout())->addWidget(ResourcesGroupbox, 1);
            ResourcesGroupbox->show();
        }
        ResourcesGroupbox->setTitle(TranslateControlText(caption, ResourcesGroupbox));
    };
    // A player chosen by the user wins over the built-in one and is kept when the media changes
    // between sound, video and clip. The type must always be set along with the name.
    auto builtInOr = [this](const char* builtIn) {
        if (!customPlayer_.isEmpty()) {
            playerName_ = customPlayer_;
            playerType_ = customPlayerType_;
        } else {
            playerName_ = QLatin1String(builtIn);
            playerType_ = MM::ptResource;
        }
    };

    switch (kind) {
    case 1:
        setTabShown(SWFOptionsTabSheet, true);
        setTabShown(ResourcesTabSheet, true);
        setTabShown(PlayerTabSheet, false);
        showsPlaylist_ = false;
        placeGroup(ResourcesTabSheet, QStringLiteral("Resources"));
        // URLs can be added to a playlist, but not to the resources of a Flash movie.
        AddURLBtn->setEnabled(false);
        // A Flash movie needs no player: the media itself stands in the player's place, as a URL
        // or a file.
        playerName_ = media;
        playerType_ = url ? MM::ptURL : MM::ptFile;
        freeEventNames_ = true;
        offeredNames_.clear();
        // While the kind stays, the parameters, resources and events entered for the movie survive
        // an edit of its path. Another kind's entries would not fit, so a change of kind clears
        // them.
        if (changed) {
            resources_.clear();
            events_ = QStringList{resetEvents};
            playlist_.clear();
            FlashVarsMemo->clear();
        }
        break;
    case 2:
    case 3:
    case 4:
        setTabShown(SWFOptionsTabSheet, false);
        setTabShown(ResourcesTabSheet, false);
        setTabShown(PlayerTabSheet, true);
        AddURLBtn->setEnabled(true);
        TransparentBackground->setChecked(true);
        builtInOr(kind == 2 ? kAudioPlayerName : kVideoPlayerName);
        // The resources of these kinds are derived: the skin or the clip is added again further
        // down. Without clearing, each pass would add one more copy.
        resources_.clear();
        PlayerCommomOptPanel->show();
        if (kind == 2) {
            PlayerSpecificOptNotebook->setCurrentIndex(1);
            placeGroup(PlayerSpecificOptNotebook->widget(1), QStringLiteral("Playlist"));
            if (changed)
                playlist_.clear();
        } else if (kind == 3) {
            PlayerSpecificOptNotebook->setCurrentIndex(0);
            placeGroup(PlayerSpecificOptNotebook->widget(0), QStringLiteral("Playlist"));
            if (changed)
                playlist_.clear();
        } else {
            PlayerSpecificOptNotebook->setCurrentIndex(2);
        }
        // Defaults apply on a change of kind alone, so later passes leave the user's choices.
        // LoadObject depends on this when it sets the check boxes after the media.
        if (changed) {
            events_ = QStringList{resetEvents};
            PlayerAutoStart->setChecked(true);
            PlayerRepeat->setChecked(false);
        }
        // After a change the events were just reset to the activation script, which is in none of
        // the offered lists, so all names are free. Otherwise the names already in use are left
        // out.
        setOfferedNames(offeredNamesOf(kind), !changed);
        break;
    case 5: {
        setTabShown(SWFOptionsTabSheet, false);
        setTabShown(ResourcesTabSheet, false);
        setTabShown(PlayerTabSheet, false);
        showsPlaylist_ = false;
        // The clip's id is the last part of the path up to a query or a fragment: an address
        // ending in "/12345?h=1#t" gives "12345" and the player address with "?clip_id=12345".
        QString clip = media.mid(media.lastIndexOf(QLatin1Char('/')) + 1);
        for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')})
            if (const qsizetype at = clip.indexOf(stop); at >= 0)
                clip.truncate(at);
        playerName_ = QLatin1String(kVimeoPlayerAddress) + QStringLiteral("?clip_id=") + clip;
        playerType_ = MM::ptURL;
        freeEventNames_ = true;
        offeredNames_.clear();
        if (changed) {
            resources_.clear();
            events_ = QStringList{resetEvents};
            playlist_.clear();
        }
        // Set on each pass, so text put into this field for such a clip does not last; the tab
        // that shows it is hidden anyway.
        FlashVarsMemo->setPlainText(QStringLiteral("autoplay=1"));
        break;
    }
    default:
        break;
    }

    // Sound and video: line 0 of the playlist is the media itself.
    if (kind == 2 || kind == 3) {
        // A local file is named by its file name, "a.mp3=/m/a.mp3". A URL serves as both name and
        // value.
        const QString line0 = MediaLine(url ? media : ExtractFileNameW(media), media);
        if (playlist_.isEmpty())
            playlist_ << line0;
        else if (lineValue(playlist_.front()) != media)
            playlist_[0] = line0;
        showsPlaylist_ = true;
    } else if (kind == 4) {
        showsPlaylist_ = false;
    }

    if (kind >= 2 && kind <= 4) {
        const QString ref = mediaReference(final, playlistFile);
        const QString inst = InstanceName->text();
        // The five values go in with one arg() call, which fills all places in a single step.
        // Chained calls would take the "%26" of an escaped value for a place marker. Sound "a.mp3"
        // with autostart, no repeat and instance "p1" gives
        // "file=a.mp3&as=true&rep=false&rmname=p1"; video uses "movie" and "autostart" instead.
        const QString flags = QStringLiteral("=%1&%2=%3&rep=%4&rmname=%5");
        QString vars;
        if (kind == 2)
            vars = QStringLiteral("file") +
                   flags.arg(EscapeFlashVarsValue(ref), QStringLiteral("as"),
                             QLatin1String(boolText(PlayerAutoStart->isChecked())),
                             QLatin1String(boolText(PlayerRepeat->isChecked())), EscapeFlashVarsValue(inst));
        else
            vars = QStringLiteral("movie") +
                   flags.arg(EscapeFlashVarsValue(ref), QStringLiteral("autostart"),
                             QLatin1String(boolText(PlayerAutoStart->isChecked())),
                             QLatin1String(boolText(PlayerRepeat->isChecked())), EscapeFlashVarsValue(inst));
        if (kind == 3) {
            const QString skin = VPlayerSkin->text().trimmed();
            if (!skin.isEmpty()) {
                // The parameter and the resource line must use the same reference, or the player
                // would not find the skin. "/s/dark.swf" ends as "&skin=dark.swf" with the line
                // "dark.swf=/s/dark.swf"; while editing, both hold the full path.
                const QString skinRef = final && !IsURL(skin) ? ExtractFileNameW(skin) : skin;
                resources_ << MediaLine(skinRef, skin);
                vars += QStringLiteral("&skin=") + EscapeFlashVarsValue(skinRef);
            }
        } else if (kind == 4) {
            resources_ << MediaLine(ref, media);
            if (YoutubeChromeless->isChecked())
                vars += QStringLiteral("&chromeless=1");
        }
        // The text is replaced as a whole on each pass, so these parameters can be changed through
        // their options and not by hand. The tab with this field is hidden for these kinds.
        FlashVarsMemo->setPlainText(vars);
    }

    // The player: the built-in ones are named but not carried by this build.
    const bool builtIn = playerType_ == MM::ptResource;
    // ptResource marks a built-in player. Choosing a file or URL changes the type, and the notice
    // goes with the next pass.
    PlayerNotice->setVisible(builtIn);
    PlayerNotice->setText(builtIn ? TranslateControlText(
                                        QStringLiteral("The built-in players are not part of this build: choose a "
                                                       "player file or a player URL. Until then the stamp cannot be "
                                                       "made."),
                                        PlayerNotice)
                                  : QString());
    PlayerNameEdit->setText(playerName_);

    // The kind is stored last, after the comparisons that needed the former one, and before the
    // views are refilled.
    kind_ = kind;
    filling_ = wasFilling;
    fillResources();
    // Refilling would lose the selected event, so its row is passed on. With no row selected the
    // first is taken, and fillEvents limits a row that no longer exists.
    fillEvents(std::max(0, EventsListBox->currentRow()));
}

// Restricts new events to a given list. With unusedOnly, names that have an event already are left
// out: if onPlay exists, six of the seven sound events remain. Names are compared with their case.
void TInsertMultimediaForm::setOfferedNames(const QStringList& names, bool unusedOnly)
{
    freeEventNames_ = false;
    offeredNames_.clear();
    QStringList used;
    for (const QString& line : events_)
        used << lineName(line);
    for (const QString& n : names)
        if (!unusedOnly || !used.contains(n))
            offeredNames_ << n;
}

void TInsertMultimediaForm::PlayerFileBtnClick()
{
    const QStringList files = Prompter.AskOpenFiles(QStringLiteral("Select player"),
                                                    QStringLiteral("SWF files (*.swf)"), QString());
    if (files.isEmpty())
        return;
    // The choice is stored apart from playerName_, which each pass writes anew. The pass then
    // copies it where the kind uses a player.
    customPlayer_ = files.front();
    customPlayerType_ = MM::ptFile;
    UpdateForMediaKind(false, false);
}

void TInsertMultimediaForm::PlayerURLBtnClick()
{
    const QString url = Prompter.AskText(QStringLiteral("Player URL"), QStringLiteral("URL"), QString()).trimmed();
    // Text that is not a URL, an empty one included, leaves the present player in place.
    if (!IsURL(url))
        return;
    customPlayer_ = url;
    customPlayerType_ = MM::ptURL;
    UpdateForMediaKind(false, false);
}

// ---- Resources and playlist --------------------------------------------------------------

void TInsertMultimediaForm::fillResources()
{
    // Builds the view anew from the list being shown. The flag is needed because setting an item's
    // flags raises itemChanged, which would otherwise be taken for a rename.
    const bool wasFilling = filling_;
    filling_ = true;
    const int current = ResourcesListView->currentIndex().row();
    ResourcesListView->clear();
    for (const QString& line : shownList()) {
        auto* item = new QTreeWidgetItem(ResourcesListView, {lineName(line), lineValue(line)});
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    // The current row returns but not the selection, so a refill does not mark rows for deletion.
    if (current >= 0 && current < ResourcesListView->topLevelItemCount())
        ResourcesListView->setCurrentItem(ResourcesListView->topLevelItem(current), 0, QItemSelectionModel::NoUpdate);
    filling_ = wasFilling;
    // Clearing the view dropped the selection, so the Delete button is worked out again, now with
    // filling_ restored.
    resourcesSelectionChanged();
}

void TInsertMultimediaForm::resourcesSelectionChanged()
{
    // One removable row in the selection is enough. DeleteFilesClick applies the same rule and
    // passes over the media's own line.
    bool deletable = false;
    for (const QModelIndex& index : ResourcesListView->selectionModel()->selectedRows())
        // Line 0 of the playlist is the media itself.
        if (!(showsPlaylist_ && index.row() == 0))
            deletable = true;
    DeleteFiles->setEnabled(deletable);
}

void TInsertMultimediaForm::DeleteFilesClick()
{
    QList<int> rows;
    for (const QModelIndex& index : ResourcesListView->selectionModel()->selectedRows())
        if (!(showsPlaylist_ && index.row() == 0))
            rows << index.row();
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    QStringList& list = shownList();
    for (int row : rows)
        if (row < list.size())
            list.removeAt(row);
    fillResources();
    // After the sort, rows.back() is the topmost removed row. Deleting rows 1 and 3 of five leaves
    // three lines and selects row 1; deleting the last of three selects min(2, 1) = 1. An emptied
    // list gives -1 and no selection.
    const int nearest = std::min(rows.back(), int(list.size()) - 1);
    ResourcesListView->clearSelection();
    if (nearest >= 0)
        ResourcesListView->setCurrentItem(ResourcesListView->topLevelItem(nearest));
    resourcesSelectionChanged();
}

QString TInsertMultimediaForm::mediaFilter() const
{
    switch (kind_) {
    case 2:
        return TranslateControlText(QStringLiteral("MP3 files"), this) + QStringLiteral(" (*.mp3)");
    case 3:
        return TranslateControlText(QStringLiteral("Video files"), this) +
               QStringLiteral(" (*.flv *.f4v *.mov *.mp4 *.m4v *.3gp *.3g2)");
    default:
        return TranslateControlText(QStringLiteral("All files"), this) + QStringLiteral(" (*)");
    }
}

bool TInsertMultimediaForm::takesFile(const QString& file) const
{
    // Checks the files again after the dialog's filter, since a name typed there can be of another
    // kind. Kinds other than sound and video take anything.
    return (kind_ != 2 && kind_ != 3) || GetMediaKind(file) == kind_;
}

void TInsertMultimediaForm::addLines(const QStringList& lines)
{
    // With nothing to add, the view is not refilled and keeps its selection. Lines equal to
    // existing ones are not looked for and are added again.
    if (lines.isEmpty())
        return;
    shownList() << lines;
    fillResources();
}

void TInsertMultimediaForm::AddFilesBtnClick()
{
    const QStringList files = Prompter.AskOpenFiles(QStringLiteral("Select files"), mediaFilter(), QString());
    QStringList lines;
    // Files added one by one are named by their file name alone, unlike those of a folder, which
    // keep their path from that folder on.
    for (const QString& file : files)
        if (takesFile(file))
            lines << MediaLine(ExtractFileNameW(file), QFileInfo(file).absoluteFilePath());
    addLines(lines);
}

void TInsertMultimediaForm::AddFolderBtnClick()
{
    const QString media = FilePathOrURL->text().trimmed();
    // The search starts beside the media file. A URL has no folder, so no start is suggested.
    const QString start = IsURL(media) ? QString() : QFileInfo(media).absolutePath();
    const QString folder = Prompter.AskFolder(QStringLiteral("Select source folder"), start);
    if (folder.isEmpty())
        return;
    TGeneralProgressForm progress(this, true, QStringLiteral("Adding folder files"));
    progress.ProgressBar->hide();
    progress.show();
    // The dialog takes no input during the walk, so its lists cannot change meanwhile. It must be
    // enabled again before the result is shown.
    setEnabled(false);
    // The first entry counts as 1, so the progress window is first asked at entry 256. A smaller
    // folder is read through without a question.
    int seen = 0;
    const TFolderWalk walk = WalkMediaFolder(folder, kind_, [&] {
        // The window answers Stop between a few hundred entries.
        return ++seen % 256 != 0 || progress.UpdateProgress(0, false);
    });
    setEnabled(true);
    progress.close();
    // A walk that was stopped or reached its limit still adds the lines it had gathered. Only the
    // limit is reported, as the user knows of the stop.
    addLines(walk.Lines);
    if (walk.LimitReached)
        tell(TranslateControlText(QStringLiteral("The folder holds more than %1 entries: only the files found among "
                                                 "the first ones were added."),
                                  this)
                 .arg(kMaxFolderEntries));
}

void TInsertMultimediaForm::AddURLBtnClick()
{
    const QString url = Prompter.AskText(QStringLiteral("Add URL"), QStringLiteral("URL"), QString()).trimmed();
    // The URL serves as name and value. An '=' in it is escaped in the name alone, so the value
    // remains a usable address.
    if (IsURL(url))
        addLines({MediaLine(url, url)});
}

bool TInsertMultimediaForm::resourceNameEditing() const
{
    // While a name is typed, Enter, Esc and Delete belong to its editor. done(), closeEvent,
    // keyPressEvent and eventFilter ask here before they act.
    return static_cast<const TResourcesListView*>(ResourcesListView)->Editing();
}

// ---- Events ------------------------------------------------------------------------------

void TInsertMultimediaForm::SetEventsText(const QString& text)
{
    events_ = linesOf(text);
    if (events_.isEmpty())
        events_ << QStringLiteral("onActivate=");
    fillEvents(0);
}

void TInsertMultimediaForm::fillEvents(int select)
{
    const bool wasFilling = filling_;
    filling_ = true;
    EventsListBox->clear();
    for (const QString& line : events_)
        EventsListBox->addItem(lineName(line));
    // A row beyond the end becomes the last one. Clearing and selecting raise the row signal,
    // which ends in eventsListClick and does no harm there, as it just reads events_.
    EventsListBox->setCurrentRow(std::min(select, int(events_.size()) - 1));
    filling_ = wasFilling;
    eventsListClick();
}

void TInsertMultimediaForm::eventsListClick()
{
    const int row = EventsListBox->currentRow();
    const bool wasFilling = filling_;
    // Setting the text raises textChanged. Without the flag, previewMemoChanged would write the
    // text that was just shown back into the event.
    filling_ = true;
    EventScripPreviewMemo->setPlainText(row >= 0 && row < events_.size() ? EventLineToScript(lineValue(events_[row]))
                                                                         : QString());
    filling_ = wasFilling;
    EditEventBtn->setEnabled(row >= 0);
    // Line 0, the activation script, always stays.
    DeleteEventBtn->setEnabled(row > 0);
}

void TInsertMultimediaForm::previewMemoChanged()
{
    if (filling_)
        return;
    const int row = EventsListBox->currentRow();
    if (row < 0 || row >= events_.size())
        return;
    // Typing goes straight into the event's line, so no separate step is needed to keep it before
    // another row is chosen or OK is pressed.
    events_[row] = lineName(events_[row]) + QLatin1Char('=') + EventScriptToLine(EventScripPreviewMemo->toPlainText());
}

void TInsertMultimediaForm::NewEventBtnClick()
{
    EventNameCB->clear();
    EventNameCB->setEditable(freeEventNames_);
    if (freeEventNames_) {
        // Making the box editable again after a fixed list creates a new line edit without the
        // filter. Installing it twice on the same one has no further effect.
        EventNameCB->lineEdit()->installEventFilter(this);
        EventNameCB->setEditText(QString());
    } else {
        EventNameCB->addItems(offeredNames_);
        // When all names are used, the index is -1, the text is empty and the Add button stays
        // disabled.
        EventNameCB->setCurrentIndex(offeredNames_.isEmpty() ? -1 : 0);
    }
    AddEventBtn->setEnabled(!EventNameCB->currentText().trimmed().isEmpty());
    AddEventPanel->show();
    // The panel must be visible before it takes the focus. From then on, moving the focus to
    // another control of the dialog closes it.
    EventNameCB->setFocus();
}

void TInsertMultimediaForm::AddEventBtnClick()
{
    QString name = EventNameCB->currentText().trimmed();
    // An event name is one word; "=" would end it.
    name.remove(QLatin1Char(' '));
    name.remove(QLatin1Char('='));
    if (name.isEmpty())
        return;
    // A free event starts with a function of its own name: "onTick" is stored as "onTick=function
    // onTick(){ }" with two U+2028 between the braces, so that it stays one line.
    if (freeEventNames_) {
        events_ << name + QStringLiteral("=function ") + name +
                       EventScriptToLine(QStringLiteral("(){\r\n\r\n}"));
    } else {
        // From a fixed list, just a name still on offer is taken. Removing it afterwards keeps the
        // same event from being added twice.
        if (!offeredNames_.contains(name))
            return;
        events_ << name + QLatin1Char('=');
        offeredNames_.removeAll(name);
    }
    AddEventPanel->hide();
    // The new event is selected first, because EditEventBtnClick edits the current row. If the
    // editor is cancelled, the event remains as it was added.
    fillEvents(int(events_.size()) - 1);
    EditEventBtnClick();
}

void TInsertMultimediaForm::EditEventBtnClick()
{
    const int row = EventsListBox->currentRow();
    if (row < 0 || row >= events_.size() || !EditScriptHook)
        return;
    const QString oldName = lineName(events_[row]);
    const TEditedScript r = EditScriptHook(this, EventLineToScript(lineValue(events_[row])), oldName);
    if (!r.Accepted)
        return;
    // The name from the editor is cleaned like one from the add panel, since a space or '=' would
    // break the line's form. If nothing remains, the old name is kept.
    QString name = r.Name.trimmed();
    name.remove(QLatin1Char(' '));
    name.remove(QLatin1Char('='));
    // The activation script keeps its name.
    if (name.isEmpty() || row == 0)
        name = oldName;
    events_[row] = name + QLatin1Char('=') + EventScriptToLine(r.Script);
    fillEvents(row);
}

void TInsertMultimediaForm::DeleteEventBtnClick()
{
    const int row = EventsListBox->currentRow();
    // Row 0 is refused here too, not just by the disabled button.
    if (row <= 0 || row >= events_.size())
        return;
    const QString name = lineName(events_[row]);
    events_.removeAt(row);
    // The name is offered again if it belongs to this kind's list and is not there yet. An event
    // that was renamed to something else does not enter the offer.
    if (!freeEventNames_ && offeredNamesOf(kind_).contains(name) && !offeredNames_.contains(name))
        offeredNames_ << name;
    // The event that moves up into the row is selected, or the new last one: after row 2 of three
    // is deleted, row 1.
    fillEvents(std::min(row, int(events_.size()) - 1));
}

// ---- Poster ------------------------------------------------------------------------------

void TInsertMultimediaForm::setPoster(const QImage& picture, const QString& file)
{
    // Picture and file name must change together. An empty file name beside a picture means that
    // no file of the user's stands behind it, and ApplyToObject then writes one.
    poster_ = picture;
    posterFile_ = file;
    PosterImagePaintBox->update();
}

bool TInsertMultimediaForm::loadPosterFile(const QString& file)
{
    const QImage picture = readPicture(file);
    // A file that cannot be read leaves the present poster untouched.
    if (picture.isNull())
        return false;
    setPoster(picture, file);
    return true;
}

void TInsertMultimediaForm::SelectPosterImagetBtnClick()
{
    const QStringList files = Prompter.AskOpenFiles(
        QStringLiteral("Select poster picture"),
        TranslateControlText(QStringLiteral("Pictures"), this) +
            QStringLiteral(" (*.bmp *.png *.jpg *.jpeg *.gif *.tif *.tiff);;") +
            TranslateControlText(QStringLiteral("All files"), this) + QStringLiteral(" (*)"),
        QString());
    // A file that is not a picture is passed over.
    if (!files.isEmpty())
        loadPosterFile(files.front());
}

void TInsertMultimediaForm::ClearPosterImageBtnClick() { setPoster(QImage(), QString()); }

void TInsertMultimediaForm::tell(const QString& text)
{
    // The text is also kept for Notice(), which StateJson reports after the message is gone.
    lastNotice_ = text;
    Prompter.Tell(TPromptKind::Info, QStringLiteral("Multimedia"), text);
}

void TInsertMultimediaForm::TakeSnapshotBtnClick()
{
    UpdateForMediaKind(false, true);
    const QString media = FilePathOrURL->text().trimmed();
    // The media is judged first and the program second, so the user hears about a missing ffmpeg
    // only when a frame could be taken from this media at all.
    QString reason = GrabUnavailableReason(media);
    if (reason.isEmpty() && FFmpegProgram().isEmpty())
        reason = FFmpegMissingNotice();
    if (!reason.isEmpty()) {
        lastNotice_ = TranslateControlText(reason, this);
        const int answer =
            Prompter.Ask(TPromptKind::Confirm, QStringLiteral("Grab frame"),
                         lastNotice_ + QStringLiteral("\n\n") +
                             TranslateControlText(QStringLiteral("Choose a poster picture instead?"), this),
                         mbYes | mbNo);
        if (answer == mrYes)
            SelectPosterImagetBtnClick();
        return;
    }
    TGrabVideoFrameForm grabber(this, media);
    // Both conditions are needed: an accepted grabber without a picture is handled like a failure
    // and shows its error, if there is one.
    if (grabber.exec() == QDialog::Accepted && !grabber.Grabbed().isNull()) {
        lastNotice_.clear();
        setPoster(grabber.Grabbed(), QString());
    } else if (!grabber.LastError().isEmpty()) {
        // The poster stays as it was.
        tell(grabber.LastError());
    }
}

// ---- Loading and applying ----------------------------------------------------------------

void TInsertMultimediaForm::LoadObject(const TStampMultimediaObject& object)
{
    // This comes first and with filling_ off: textChanged runs a pass that sets kind_, which the
    // code below reads. That pass also resets the lists for the new kind, so the object's own
    // lists must be loaded after it.
    FilePathOrURL->setText(object.MediaFilename);
    // From here to the end of the block no pass may run, as it would build parameters from
    // half-loaded options.
    filling_ = true;
    FlashVarsMemo->setPlainText(CodePageToWideStr(object.FlashVars, kAnsiCodePage));
    resources_ = linesOf(object.Resources);
    playlist_ = linesOf(object.PlayListFiles);
    const int kind = kind_;
    if (kind >= 2 && kind <= 4) {
        PlayerAutoStart->setChecked(object.PlayerExOptions.testFlag(MM::poAutoStart));
        PlayerRepeat->setChecked(object.PlayerExOptions.testFlag(MM::poRepeat));
        YoutubeChromeless->setChecked(object.PlayerExOptions.testFlag(MM::poChromeless));
        // A stored player that is not built in counts as the user's choice. Without this, the pass
        // at the end would go back to the built-in one.
        if (object.PlayerType != MM::ptResource && !object.PlayerName.isEmpty()) {
            customPlayer_ = object.PlayerName;
            customPlayerType_ = object.PlayerType;
        }
    }
    // A single resource of kind 1, a Flash movie, beside a video is its skin. It has to reach the
    // field, because the pass at the end clears the resources and builds the skin's line from
    // there.
    if (kind == 3 && resources_.size() == 1 && GetMediaKind(lineValue(resources_.front())) == 1)
        VPlayerSkin->setText(lineValue(resources_.front()));
    InstanceName->setText(CodePageToWideStr(object.InstanceName, kAnsiCodePage));
    filling_ = false;
    SetEventsText(object.Events);
    // The file of an embedded poster belongs to the object, so its name is not taken over; the
    // picture alone is kept and is written to a new file on OK.
    if (!object.PosterFilename.isEmpty())
        setPoster(object.PosterGraphic, object.PosterEmbedded ? QString() : object.PosterFilename);
    PlaybackStyle->setCurrentIndex(int(object.PlaybackStyle));
    FloatingWindowWidth->setText(QString::number(object.FloatingWindowWidth));
    FloatingWindowHeight->setText(QString::number(object.FloatingWindowHeight));
    FloatingWindowHAlign->setCurrentIndex(int(object.FloatingWindowHAlign));
    FloatingWindowVAlign->setCurrentIndex(int(object.FloatingWindowVAlign));
    FloatingWindowHOffset->setText(QString::number(object.FloatingWindowHOffset));
    FloatingWindowVOffset->setText(QString::number(object.FloatingWindowVOffset));
    EnableWhen->setCurrentIndex(int(object.ActivateType));
    DisableWhen->setCurrentIndex(int(object.DeactivateType));
    BorderWidth->setCurrentIndex(int(object.Border));
    TransparentBackground->setChecked(object.TransparentBackground);
    SWFPassContextMenuClick->setChecked(object.SWFPassContextMenuClick);
    // The lists as loaded, with the kind's own lines.
    UpdateForMediaKind(false, false);
}

// Expects the final pass of done() to have run, since the player, parameters and lists are stored
// as they stand. Calling it earlier would store the paths used while editing.
void TInsertMultimediaForm::ApplyToObject(TStampMultimediaObject& object)
{
    object.MediaFilename = FilePathOrURL->text().trimmed();
    object.PlayerName = playerName_;
    object.PlayerType = playerType_;
    MM::TMMPlayerExOptions options;
    // Other kinds store no player options, whatever the hidden check boxes still say.
    if (kind_ >= 2 && kind_ <= 4) {
        options.setFlag(MM::poAutoStart, PlayerAutoStart->isChecked());
        options.setFlag(MM::poRepeat, PlayerRepeat->isChecked());
        options.setFlag(MM::poChromeless, YoutubeChromeless->isChecked());
    }
    object.PlayerExOptions = options;
    object.FlashVars = WideToAnsiStr(FlashVarsMemo->toPlainText());
    object.Resources = textOf(resources_);
    object.PlayListFiles = textOf(playlist_);
    object.Events = textOf(events_);

    // Three cases: no poster clears the object's, a chosen file is stored by name, and a picture
    // without a file is written to one first.
    if (poster_.isNull()) {
        object.SetPosterFile(QString(), false);
    } else if (!posterFile_.isEmpty()) {
        object.SetPosterFile(posterFile_, false);
    } else {
        // A grabbed or pasted picture: a file of the private temporary
        // folder that the model carries and the object deletes.
        QString file;
        // A failure to get a name is turned into an empty one, so it shares the path of a failed
        // save below and the other settings are still applied.
        try {
            file = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".bmp"));
        } catch (const std::exception&) {
            file.clear();
        }
        // BMP keeps no alpha: a pasted picture's transparent parts are
        // written as shown, on white.
        if (!file.isEmpty() && FlattenOnWhite(poster_).save(file, "BMP")) {
            object.TempFileList().Add(file);
            object.SetPosterFile(file, true);
        } else {
            object.SetPosterFile(QString(), false);
        }
    }
    // If the object ended up without a graphic, for example because the temporary file could not
    // be written, it still gets the picture held in memory.
    if (!poster_.isNull() && object.PosterGraphic.isNull())
        object.PosterGraphic = poster_;

    // A box without a selection has index -1, which is no value of the enum; it is stored as the
    // first one. The same holds for the other boxes below.
    object.PlaybackStyle = MM::TMMPlaybackStyle(std::max(0, PlaybackStyle->currentIndex()));
    bool ok = false;
    // Text such as "32x" is no number and gives the default of 320. This matters when a field
    // still holds such text at OK, as toInt alone would store 0.
    int v = FloatingWindowWidth->text().toInt(&ok);
    object.FloatingWindowWidth = ok ? v : 320;
    v = FloatingWindowHeight->text().toInt(&ok);
    object.FloatingWindowHeight = ok ? v : 240;
    object.FloatingWindowHAlign = MM::TMMFloatingWindowAlign(std::max(0, FloatingWindowHAlign->currentIndex()));
    object.FloatingWindowVAlign = MM::TMMFloatingWindowAlign(std::max(0, FloatingWindowVAlign->currentIndex()));
    v = FloatingWindowHOffset->text().toInt(&ok);
    object.FloatingWindowHOffset = ok ? v : 0;
    v = FloatingWindowVOffset->text().toInt(&ok);
    object.FloatingWindowVOffset = ok ? v : 0;
    object.ActivateType = MM::TMMActivateType(std::max(0, EnableWhen->currentIndex()));
    object.DeactivateType = MM::TMMDeactivateType(std::max(0, DisableWhen->currentIndex()));
    object.Border = MM::TScreenAnnotBorderType(std::max(0, BorderWidth->currentIndex()));
    object.TransparentBackground = TransparentBackground->isChecked();
    object.SWFPassContextMenuClick = SWFPassContextMenuClick->isChecked();
    object.InstanceName = WideToAnsiStr(InstanceName->text());
    object.Changed = 1;
}

// ---- State -------------------------------------------------------------------------------

QString TInsertMultimediaForm::Notice() const
{
    if (!lastNotice_.isEmpty())
        return lastNotice_;
    // The kind is tested as well as the type, because an unrecognised media leaves the type of the
    // last player behind. A message told before takes precedence.
    return kind_ >= 2 && kind_ <= 4 && playerType_ == MM::ptResource ? PlayerNotice->text() : QString();
}

QJsonObject TInsertMultimediaForm::StateJson() const
{
    // A snapshot of the lists and fields as they stand, handed to the window driver in showEvent.
    // The poster is given as width and height, or null when there is none.
    auto array = [](const QStringList& lines) {
        QJsonArray a;
        for (const QString& l : lines)
            a.append(l);
        return a;
    };
    QJsonObject o;
    o[QStringLiteral("kind")] = kind_;
    o[QStringLiteral("okEnabled")] = OKBtn->isEnabled();
    o[QStringLiteral("flashVars")] = FlashVarsMemo->toPlainText();
    o[QStringLiteral("playerName")] = playerName_;
    o[QStringLiteral("playerType")] =
        enumKey(QMetaEnum::fromType<MM::TMMPlayerType>(), int(playerType_));
    o[QStringLiteral("playlist")] = array(playlist_);
    o[QStringLiteral("resources")] = array(resources_);
    o[QStringLiteral("events")] = array(events_);
    o[QStringLiteral("poster")] =
        poster_.isNull() ? QJsonValue() : QJsonValue(QJsonArray{poster_.width(), poster_.height()});
    o[QStringLiteral("notice")] = Notice();
    return o;
}

// ---- Window events -----------------------------------------------------------------------

void TInsertMultimediaForm::playbackStyleChange()
{
    // The fields are just disabled for other styles: they keep their values, and ApplyToObject
    // stores them all the same.
    const bool floating = PlaybackStyle->currentIndex() == int(MM::psFloating);
    FloatingWindow->setEnabled(floating);
}

void TInsertMultimediaForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous events come from the window system, for instance after the window was minimised.
    // Centring again then would move a window the user had placed.
    if (event->spontaneous())
        return;
    CenterFormOnOwner(this);
    UpdateForMediaKind(false, false);
    PosterImagePaintBox->update();
    playbackStyleChange();
    // The driver gets a function and not a fixed value, so each question is answered with the
    // state of that moment.
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("InsertMultimedia"), [this] { return StateJson(); });
}

void TInsertMultimediaForm::done(int r)
{
    if (resourceNameEditing())
        return; // a name is being typed: Enter and Esc belong to it
    if (r == QDialog::Accepted) {
        // An accept that does not come from the button is held to the same rule: without a
        // recognised media there is nothing to store.
        if (!OKBtn->isEnabled())
            return;
        // The last pass replaces paths by final names and allows the playlist file. It must come
        // before the base call, after which exec returns and ApplyToObject reads the results.
        // Cancel skips it.
        UpdateForMediaKind(true, true);
    }
    TForm::done(r);
}

void TInsertMultimediaForm::closeEvent(QCloseEvent* event)
{
    // Closing the window while a name is being typed is refused, in line with done().
    if (resourceNameEditing()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

void TInsertMultimediaForm::keyPressEvent(QKeyEvent* event)
{
    // The key stops here, because the base dialog would take Esc as Cancel.
    if (event->key() == Qt::Key_Escape && resourceNameEditing())
        return;
    TForm::keyPressEvent(event);
}

bool TInsertMultimediaForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ResourcesListView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // While a name is edited, Delete is left to the text. Otherwise it does the work of the
        // button, including the protection of the media's line.
        if (key->key() == Qt::Key_Delete && !resourceNameEditing()) {
            DeleteFilesClick();
            return true;
        }
        // The name column is opened whichever column is current, as the path has no editor. The
        // event ends here so that the view does not start an edit of its own.
        if (key->key() == Qt::Key_F2) {
            if (QTreeWidgetItem* item = ResourcesListView->currentItem())
                ResourcesListView->editItem(item, 0);
            return true;
        }
    }
    // The size fields get this filter in buildGeneralTab, before the event box is made, hence the
    // null test. With a fixed list the box has no line edit and nothing matches.
    if (EventNameCB && watched == EventNameCB->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // This stops a typed space; spaces that arrive by pasting are removed in AddEventBtnClick.
        if (key->text() == QLatin1String(" "))
            return true; // event names hold no spaces
        // Enter is used up even when Add is disabled, otherwise it would reach the default button
        // and close the whole dialog.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (AddEventBtn->isEnabled())
                AddEventBtnClick();
            return true;
        }
    }
    for (QLineEdit* edit : {FloatingWindowWidth, FloatingWindowHeight, FloatingWindowHOffset, FloatingWindowVOffset}) {
        if (watched != edit)
            continue;
        // One remembered text serves the four fields, as only one has the focus at a time.
        // Entering with "320" and leaving with "32x" brings "320" back. The events still go on to
        // the field itself.
        if (event->type() == QEvent::FocusIn) {
            sizeOnEntry_ = edit->text();
        } else if (event->type() == QEvent::FocusOut) {
            bool ok = false;
            edit->text().toInt(&ok);
            if (!ok)
                edit->setText(sizeOnEntry_);
        }
    }
    return TForm::eventFilter(watched, event);
}

void TInsertMultimediaForm::RescaleForm(double) { AdjustListBoxItemHeight(EventsListBox); }

bool EditMultimediaObject(QWidget* stampWindow, TStampMultimediaObject& object)
{
    // The object is written after OK and left untouched on Cancel; the return value tells the
    // caller which of the two happened.
    TInsertMultimediaForm form(stampWindow);
    form.LoadObject(object);
    if (form.exec() != QDialog::Accepted)
        return false;
    form.ApplyToObject(object);
    return true;
}

} // namespace tessivo::stamps
