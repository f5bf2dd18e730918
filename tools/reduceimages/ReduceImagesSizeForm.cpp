/*
 * Runs the window that re-encodes the images of PDF files, and the same job without a window.
 * CurrentSettings reads the widgets into list indexes and percentages, and ApplySettingsText
 * writes them back, be it from stored settings or from a job. The colour lists are views of FKeep
 * and FReplace, whose order gives the rows. A run snapshots settings and rules, then passes the
 * files one by one through a TPDFTweaks on the calling thread, handling events in the progress
 * callback and between files. FStop carries a cancel request there, and FFailed and FWritten
 * settle the outcome.
 */
#include "tools/reduceimages/ReduceImagesSizeForm.h"

#include "core/base/Messages.h"
#include "imaging/filters/BitmapFilters.h"
#include "core/config/IniCfgHelper.h"
#include "core/exec/ExternalPrograms.h"
#include "core/files/TempFiles.h"
#include "core/ui/FloatSpinEdit.h"
#include "core/ui/Gauge.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/engine/commit/PdfCommit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace tessivo::reduceimages {

using namespace tessivo::tweaks;

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\OptimizeImages");

// Hands the same pointer back with its own type, so a widget can be created, named and assigned in
// one expression.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// The position of a text is its conversion code, 0 to 3, as in TTweaksConversion. Settings store
// the code, so a changed order would give stored settings another meaning.
const char* const kConversions[] = {"None", "Grayscale", "Black and white", "Black and white (adaptive)"};
// The settings hold the position, 0 to 4. The count is passed to comboOf by hand, so it has to
// follow any change of this table.
const char* const kInterpolations[] = {"Bilinear", "Bicubic", "Nearest neighbor", "High quality bilinear",
                                       "High quality bicubic"};
// In the order of kJpegQualities, whose values stand in the brackets; the default index 2 is the
// entry with 50.
const char* const kQualities[] = {"Lowest quality (5)", "Low quality (25)", "Medium quality (50)",
                                  "High quality (75)", "Highest quality (100)"};

void reportOutput(const QString& path, bool preview)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("preview"), preview}});
}

// The colour cells are painted with their colour, 2 pixels in.
class TColorCellDelegate : public QStyledItemDelegate {
public:
    // The columns listed here are painted as colours; the others keep the normal text drawing.
    TColorCellDelegate(QObject* parent, std::vector<int> colorColumns)
        : QStyledItemDelegate(parent), columns_(std::move(colorColumns))
    {
    }
    // A colour cell is filled instead of drawn, so its text stays invisible and serves the editor.
    // Cells without a UserRole value, such as those of the "+" row, take the normal path, and
    // kNoColor leaves the cell blank.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant color = index.data(Qt::UserRole);
        if (std::find(columns_.begin(), columns_.end(), index.column()) == columns_.end() || !color.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const TRuleColor c = TRuleColor(color.toInt());
        if (c == kNoColor)
            return;
        // A rule's colour has red in its lowest byte and blue in its third: 0xFF0000 is painted
        // with red 0, green 0 and blue 255.
        painter->fillRect(option.rect.adjusted(2, 2, -2, -2), QColor(int(c & 0xFF), int((c >> 8) & 0xFF),
                                                                      int((c >> 16) & 0xFF)));
    }
    // One plain line edit for all columns: colours and tolerances are both typed as text, which
    // cellEdited parses afterwards.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return new QLineEdit(parent);
    }

private:
    std::vector<int> columns_;
};

QComboBox* comboOf(QWidget* parent, const char* name, const char* const* items, int count)
{
    auto* combo = named(new QComboBox(parent), name);
    for (int i = 0; i < count; ++i)
        combo->addItem(QString::fromUtf8(items[i]));
    return combo;
}

// Percentages run from 1 to 1000 in steps of 5. The starting value 100 counts as "no change" in
// SettingsChangeImages, so an untouched field does not enable the run by itself.
TFloatSpinEdit* percentEdit(QWidget* parent, const char* name)
{
    auto* edit = named(new TFloatSpinEdit(parent), name);
    edit->MinValue = 1;
    edit->MaxValue = 1000;
    edit->Increment = 5;
    edit->SetValue(100);
    return edit;
}

} // namespace

// Writes red first although it is the lowest byte, so 255 becomes "#FF0000" and 0xFF0000 becomes
// "#0000FF". kNoColor gives "none", which ParseColorText does not read back.
QString ColorText(TRuleColor color)
{
    if (color == kNoColor)
        return QStringLiteral("none");
    return QStringLiteral("#%1%2%3")
        .arg(color & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((color >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((color >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Wants '#' and six characters that read as a base 16 number; blanks around them are trimmed. On
// failure color keeps its value, which lets callers ignore bad input without saving the old colour
// first.
bool ParseColorText(const QString& text, TRuleColor& color)
{
    const QString t = text.trimmed();
    if (t.size() != 7 || !t.startsWith(QLatin1Char('#')))
        return false;
    bool ok = false;
    const uint v = t.mid(1).toUInt(&ok, 16);
    if (!ok)
        return false;
    // Swaps the outer bytes, as the text has red first and the rule has it last: "#102030" is read
    // as 0x102030 and stored as 0x302010. Green stays in the middle.
    color = TRuleColor(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
    return true;
}

// ---- creation ----------------------------------------------------------------------

TReduceImagesSizeForm::TReduceImagesSizeForm(QWidget* owner)
    : TForm(owner, QStringLiteral("ReduceImagesSizeForm"), Qt::Window), FPrompter(this)
{
    setWindowTitle(QStringLiteral("Optimize images"));
    // Lines logged by the prompter join those of fileFailed in one run log, which done reports.
    FPrompter.OnRunLog = [this](const QString& line) { addToRunLog(line); };

    ColorGroupBox = named(new QGroupBox(QStringLiteral("Settings"), this), "ColorGroupBox");
    GrayGroupBox = named(new QGroupBox(QStringLiteral("Grayscale images"), this), "GrayGroupBox");
    BWGroupBox = named(new QGroupBox(QStringLiteral("Black and white images"), this), "BWGroupBox");
    ColorConvertLabel = named(new QLabel(QStringLiteral("Convert to"), ColorGroupBox), "ColorConvertLabel");
    ColorConvertMethod = comboOf(ColorGroupBox, "ColorConvertMethod", kConversions, 4);
    ColorResamplePercentage = percentEdit(ColorGroupBox, "ColorResamplePercentage");
    ColorInterMode = comboOf(ColorGroupBox, "ColorInterMode", kInterpolations, 5);
    // The grey list is the colour list without its grey item.
    GrayConvertMethod = named(new QComboBox(GrayGroupBox), "GrayConvertMethod");
    for (int i = 0; i < 4; ++i)
        if (i != 1)
            GrayConvertMethod->addItem(QString::fromUtf8(kConversions[i]));
    GrayResamplePercentage = percentEdit(GrayGroupBox, "GrayResamplePercentage");
    GrayInterMode = comboOf(GrayGroupBox, "GrayInterMode", kInterpolations, 5);
    BWResamplePercentage = percentEdit(BWGroupBox, "BWResamplePercentage");
    BWInterMode = comboOf(BWGroupBox, "BWInterMode", kInterpolations, 5);

    // Builds the rows of one group. A null convert, as for black and white images, leaves out the
    // conversion row, so resampling moves up to row 0; a null convertLabel makes the helper create
    // the label itself.
    const auto groupGrid = [](QGroupBox* box, QComboBox* convert, TFloatSpinEdit* percent, QComboBox* inter,
                              QLabel* convertLabel) {
        auto* grid = new QGridLayout(box);
        int row = 0;
        if (convert) {
            grid->addWidget(convertLabel ? convertLabel : new QLabel(QStringLiteral("Convert to"), box), row, 0);
            grid->addWidget(convert, row++, 1);
        }
        grid->addWidget(new QLabel(QStringLiteral("Resample (%)"), box), row, 0);
        grid->addWidget(percent, row++, 1);
        grid->addWidget(new QLabel(QStringLiteral("Interpolation"), box), row, 0);
        grid->addWidget(inter, row, 1);
        grid->setColumnStretch(1, 1);
    };
    groupGrid(ColorGroupBox, ColorConvertMethod, ColorResamplePercentage, ColorInterMode, ColorConvertLabel);
    groupGrid(GrayGroupBox, GrayConvertMethod, GrayResamplePercentage, GrayInterMode, nullptr);
    groupGrid(BWGroupBox, nullptr, BWResamplePercentage, BWInterMode, nullptr);

    ColorImageOptPageControl = named(new QTabWidget(this), "ColorImageOptPageControl");
    auto* keepPage = new QWidget;
    SkipColorsLabel = named(new QLabel(QStringLiteral("Colors to keep"), keepPage), "SkipColorsLabel");
    SkipColorsListTree = named(new QTreeWidget(keepPage), "SkipColorsListTree");
    SkipColorsListTree->setHeaderLabels({QString(), QStringLiteral("Color"), QStringLiteral("Tolerance (%)")});
    // The names follow the column order. Column 0 has an empty header and holds the "x" that
    // deletes a rule or the "+" that adds one.
    SkipColorsListTree->setProperty("columnNames", QStringList{"delete", "color", "tolerance"});
    SkipColorsListTree->setItemDelegate(new TColorCellDelegate(SkipColorsListTree, {1}));
    auto* keepLayout = new QVBoxLayout(keepPage);
    keepLayout->addWidget(SkipColorsLabel);
    keepLayout->addWidget(SkipColorsListTree);
    // Created without a parent, like keepPage: addTab below makes the tab widget its owner.
    ReplaceColorsListTree = named(new QTreeWidget, "ReplaceColorsListTree");
    ReplaceColorsListTree->setHeaderLabels(
        {QString(), QStringLiteral("Color"), QStringLiteral("Replace with"), QStringLiteral("Tolerance (%)")});
    ReplaceColorsListTree->setProperty("columnNames", QStringList{"delete", "color", "replacement", "tolerance"});
    ReplaceColorsListTree->setItemDelegate(new TColorCellDelegate(ReplaceColorsListTree, {1, 2}));
    // The keep page has to be tab 0 and the replace page tab 1, as UpdateOptionState addresses
    // them by these indexes.
    ColorImageOptPageControl->addTab(keepPage, QStringLiteral("Keep colors"));
    ColorImageOptPageControl->addTab(ReplaceColorsListTree, QStringLiteral("Replace colors"));
    for (QTreeWidget* tree : {SkipColorsListTree, ReplaceColorsListTree}) {
        tree->setRootIsDecorated(false);
        // No click or key opens an editor by itself. listClicked and eventFilter decide what a
        // cell does: a colour cell brings up the dialog, and Enter on a tolerance cell calls
        // editItem, which works despite this setting.
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tree->installEventFilter(this);
        connect(tree, &QTreeWidget::itemClicked, this,
                [this, tree](QTreeWidgetItem* item, int column) { listClicked(tree, item, column); });
        connect(tree, &QTreeWidget::itemChanged, this,
                [this, tree](QTreeWidgetItem* item, int column) { cellEdited(tree, item, column); });
    }

    Label1 = named(new QLabel(QStringLiteral("Save"), this), "Label1");
    FileSaveMode = named(new QComboBox(this), "FileSaveMode");
    // The item index is the save mode that Button1Click tests: 0 in place, 1 with a backup, 2 into
    // a folder.
    FileSaveMode->addItems({QStringLiteral("Overwrite the original files"),
                            QStringLiteral("Overwrite the original files, keep a backup"),
                            QStringLiteral("Save into a folder")});
    ExtraOptionsBtn = named(new QToolButton(this), "ExtraOptionsBtn");
    ExtraOptionsBtn->setText(QStringLiteral("Options"));
    ExtraOptionsPopupMenu = named(new QMenu(this), "ExtraOptionsPopupMenu");
    SettingsByImageType = ExtraOptionsPopupMenu->addAction(QStringLiteral("Separate settings by image type"));
    SettingsByImageType->setObjectName(QStringLiteral("SettingsByImageType"));
    SettingsByImageType->setCheckable(true);
    LossyCompressionQualityMnu = named(ExtraOptionsPopupMenu->addMenu(QStringLiteral("Lossy compression quality")),
                                       "LossyCompressionQualityMnu");
    for (int i = 0; i < 5; ++i) {
        QAction* item = LossyCompressionQualityMnu->addAction(QString::fromUtf8(kQualities[i]));
        item->setCheckable(true);
        item->setObjectName(QStringLiteral("QualityItem%1").arg(i));
        // The items do not exclude each other on their own, so the chosen one clears the rest
        // here. Setting k == i also puts back the check mark that a click on the item already
        // chosen has just removed.
        connect(item, &QAction::triggered, this, [this, i] {
            for (int k = 0; k < 5; ++k)
                QualityItems[size_t(k)]->setChecked(k == i);
        });
        QualityItems.push_back(item);
    }
    QualityItems[kDefaultQualityIndex]->setChecked(true);

    Label3 = named(new QLabel(this), "Label3");
    ProgressBar1 = named(new TGauge(this), "ProgressBar1");
    ProgressBar2 = named(new TGauge(this), "ProgressBar2");
    for (TGauge* g : {ProgressBar1, ProgressBar2}) {
        g->setMinimumHeight(16);
        g->setVisible(false);
    }
    Label3->setVisible(false);
    PreviewBtn = named(new QPushButton(QStringLiteral("Preview"), this), "PreviewBtn");
    Button1 = named(new QPushButton(QStringLiteral("Optimize"), this), "Button1");
    CancelBtn = named(new QPushButton(QStringLiteral("Close"), this), "CancelBtn");
    // Without a default button Enter is not taken by whichever button has the focus; it reaches
    // keyPressEvent, which decides whether it starts a run.
    for (QPushButton* b : {PreviewBtn, Button1, CancelBtn}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ColorGroupBox);
    layout->addWidget(GrayGroupBox);
    layout->addWidget(BWGroupBox);
    layout->addWidget(ColorImageOptPageControl, 1);
    auto* save = new QHBoxLayout;
    save->addWidget(Label1);
    save->addWidget(FileSaveMode, 1);
    layout->addLayout(save);
    layout->addWidget(Label3);
    layout->addWidget(ProgressBar2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ExtraOptionsBtn);
    buttons->addWidget(PreviewBtn);
    buttons->addWidget(ProgressBar1, 1);
    buttons->addStretch(0);
    buttons->addWidget(Button1);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(PreviewBtn, &QPushButton::clicked, this, [this] { Button1Click(PreviewBtn); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    connect(ExtraOptionsBtn, &QToolButton::clicked, this, [this] {
        ExtraOptionsPopupMenu->popup(ExtraOptionsBtn->mapToGlobal(QPoint(0, ExtraOptionsBtn->height())));
    });
    connect(SettingsByImageType, &QAction::triggered, this, [this] { SettingsByImageTypeClick(); });
    // These signals cover the inputs that decide whether a run would change anything.
    // Interpolation and quality are not connected, because alone they change no image and so
    // cannot enable the buttons.
    for (QComboBox* c : {ColorConvertMethod, GrayConvertMethod})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { UpdateOptionState(); });
    for (TFloatSpinEdit* e : {ColorResamplePercentage, GrayResamplePercentage, BWResamplePercentage})
        connect(e->LineEdit(), &QLineEdit::textChanged, this, [this] { UpdateOptionState(); });

    FHintScope = std::make_unique<THintWindowClassScope>(THintWindowKind::EscapedTabs, 16000);
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    SetFormPosition(this, poScreenCenter);
    LoadForm();
    // Even without rules fillList adds the "+" row, so an empty list still offers a way to add
    // one.
    fillList(SkipColorsListTree);
    fillList(ReplaceColorsListTree);
    ColorImageOptPageControl->setCurrentIndex(0);
    // Comes last, as it writes to the widgets created above and then brings group boxes, tabs and
    // buttons into line with them.
    loadSettings();
}

TReduceImagesSizeForm::~TReduceImagesSizeForm()
{
    FHintScope.reset();
    // The preview files go with the window.
    FPreviewFiles.reset();
    // Only a started run sets FSettingsUsed, so opening and closing the window leaves the stored
    // options alone. The child widgets can still be read here, since the base class destructor
    // deletes them later.
    if (FSettingsUsed)
        saveSettings();
}

// ---- settings -------------------------------------------------------------------------

TPDFTweaksSettings TReduceImagesSizeForm::CurrentSettings() const
{
    TPDFTweaksSettings s;
    s.ByImageType = SettingsByImageType->isChecked();
    s.ColorPercent = ColorResamplePercentage->Value();
    s.GrayPercent = GrayResamplePercentage->Value();
    s.BWPercent = BWResamplePercentage->Value();
    // currentIndex is -1 while nothing is selected; the settings then hold item 0, because the
    // parser and the run expect valid list indexes.
    s.ColorConvert = std::max(ColorConvertMethod->currentIndex(), 0);
    s.GrayConvert = std::max(GrayConvertMethod->currentIndex(), 0);
    s.ColorInter = std::max(ColorInterMode->currentIndex(), 0);
    s.GrayInter = std::max(GrayInterMode->currentIndex(), 0);
    s.BWInter = std::max(BWInterMode->currentIndex(), 0);
    s.FileSaveMode = std::max(FileSaveMode->currentIndex(), 0);
    // With no quality item checked index 0 remains; otherwise the checked one is taken.
    s.QualityIndex = 0;
    for (int i = 0; i < 5; ++i)
        if (QualityItems[size_t(i)]->isChecked())
            s.QualityIndex = i;
    return s;
}

void TReduceImagesSizeForm::ApplySettingsText(const QByteArray& text)
{
    // The save mode on screen is the fallback, so a text without a valid mode leaves that choice
    // as it is.
    const TPDFTweaksSettings s = ParsePDFTweaksSettingsText(text, FileSaveMode->currentIndex());
    SettingsByImageType->setChecked(s.ByImageType);
    ColorResamplePercentage->SetValue(float(s.ColorPercent));
    GrayResamplePercentage->SetValue(float(s.GrayPercent));
    BWResamplePercentage->SetValue(float(s.BWPercent));
    ColorConvertMethod->setCurrentIndex(s.ColorConvert);
    GrayConvertMethod->setCurrentIndex(s.GrayConvert);
    ColorInterMode->setCurrentIndex(s.ColorInter);
    GrayInterMode->setCurrentIndex(s.GrayInter);
    BWInterMode->setCurrentIndex(s.BWInter);
    FileSaveMode->setCurrentIndex(s.FileSaveMode);
    for (int i = 0; i < 5; ++i)
        QualityItems[size_t(i)]->setChecked(i == s.QualityIndex);
    // setChecked does not emit triggered, the signal this slot is connected to, so it has to be
    // called by hand for the groups to match the check mark.
    SettingsByImageTypeClick();
}

void TReduceImagesSizeForm::loadSettings()
{
    // Each way out passes through SettingsByImageTypeClick, directly or by way of
    // ApplySettingsText. Without it a first start with nothing stored would show groups and
    // buttons that do not match the widgets. OpenKey is a callable that can be unset, hence the
    // test before the call.
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey || !store->OpenKey(kSettingsKey, false)) {
            SettingsByImageTypeClick();
            return;
        }
        ApplySettingsText(store->ReadString(QStringLiteral("Options"), QString()).toLatin1());
    } catch (...) {
        SettingsByImageTypeClick();
    }
}

void TReduceImagesSizeForm::saveSettings()
{
    // Runs from the destructor, which no exception may leave. When the store cannot be opened or
    // written, the settings are simply not kept.
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey || !store->OpenKey(kSettingsKey, true))
            return;
        store->WriteString(QStringLiteral("Options"), QString::fromLatin1(SettingsText()));
    } catch (...) {
    }
}

// ---- the job ------------------------------------------------------------------------------

bool TReduceImagesSizeForm::ApplyConfig(const TPDFTweaksCfg& cfg)
{
    // The list is replaced, not extended. Any run of CR and LF separates two names, so
    // "a.pdf\r\n\r\nb.pdf" gives two files and no empty entry.
    FFiles.clear();
    for (const QString& line : cfg.Files.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
        FFiles << line;
    FOutputFolder = cfg.OutputFolder;
    // Only a job that runs directly brings its own settings; otherwise the window keeps those the
    // constructor loaded and takes just the files and the folder from the job.
    if (cfg.RunDirectly != 0) {
        TPDFTweaksOptions options;
        ParsePDFTweaksOptions(cfg, options);
        // A wanted backup wins over an output folder: with both given the mode is 1 and the files
        // are rewritten in place. The folder counts only without a backup, and with neither the
        // mode is 0.
        const int mode = cfg.CreateBackup ? 1 : !cfg.OutputFolder.isEmpty() ? 2 : 0;
        // Goes through the settings text instead of setting the widgets directly, so a job's
        // values are held to the same lists and defaults as stored ones.
        ApplySettingsText(PDFTweaksSettingsText(SettingsFromOptions(options, cfg.ByColorType != 0, mode)));
        FShowErrors = cfg.ShowErrors != 0;
        FConsoleLog = true;
    } else {
        FShowErrors = true;
    }
    return !FFiles.isEmpty();
}

// The prompter keeps a flag of its own. Both are set together, or a hidden run could still put a
// question on the screen.
void TReduceImagesSizeForm::SetNoWindow(bool on)
{
    FNoWindow = on;
    FPrompter.NoWindow = on;
}

// ---- colour lists ---------------------------------------------------------------------

void TReduceImagesSizeForm::fillList(QTreeWidget* tree)
{
    // setText and setData emit itemChanged, which is connected to cellEdited. The flag makes it
    // return at once, so half-filled rows are not read back into the rules.
    FFillingLists = true;
    const bool keep = tree == SkipColorsListTree;
    const std::vector<TColorRule>& rules = keep ? FKeep : FReplace;
    tree->clear();
    for (const TColorRule& r : rules) {
        auto* item = new QTreeWidgetItem(tree);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        item->setText(0, QStringLiteral("x"));
        // The colour is stored twice: as a number for the delegate to paint, and as text for a
        // cell editor to start from.
        item->setData(1, Qt::UserRole, int(r.Color));
        item->setText(1, ColorText(r.Color));
        if (keep) {
            item->setText(2, QString::number(r.Tolerance));
        } else {
            item->setData(2, Qt::UserRole, int(r.ReplaceColor));
            item->setText(2, ColorText(r.ReplaceColor));
            item->setText(3, QString::number(r.Tolerance));
        }
    }
    // This row comes last, so its index equals the number of rules; listClicked, cellEdited and
    // eventFilter tell it from a rule by that. It is not editable.
    auto* plus = new QTreeWidgetItem(tree);
    plus->setText(0, QStringLiteral("+"));
    plus->setFlags(Qt::ItemIsEnabled);
    FFillingLists = false;
}

void TReduceImagesSizeForm::AddKeepRule()
{
    // A new rule starts with red (255), no replacement colour and a tolerance of 5.
    FKeep.push_back({255, kNoColor, 5});
    fillList(SkipColorsListTree);
    UpdateOptionState();
}

void TReduceImagesSizeForm::AddReplaceRule()
{
    // Red becomes blue.
    FReplace.push_back({255, 0xFF0000, 5});
    fillList(ReplaceColorsListTree);
    UpdateOptionState();
}

void TReduceImagesSizeForm::listClicked(QTreeWidget* tree, QTreeWidgetItem* item, int column)
{
    const bool keep = tree == SkipColorsListTree;
    std::vector<TColorRule>& rules = keep ? FKeep : FReplace;
    const int row = tree->indexOfTopLevelItem(item);
    if (row < 0)
        return;
    // Rows and rules share their index, so the first row past the rules is "+". Only its column 0
    // adds a rule; clicks on its other cells do nothing.
    if (row >= int(rules.size())) {
        if (column == 0)
            keep ? AddKeepRule() : AddReplaceRule();
        return;
    }
    if (column == 0) {
        // The rule goes before the list is rebuilt from the vector. fillList deletes all items,
        // the clicked one too, so item must not be used after it.
        rules.erase(rules.begin() + row);
        fillList(tree);
        UpdateOptionState();
        return;
    }
    if (column == 1 || (!keep && column == 2))
        editColor(tree, row, column);
}

void TReduceImagesSizeForm::editColor(QTreeWidget* tree, int row, int column)
{
    std::vector<TColorRule>& rules = tree == SkipColorsListTree ? FKeep : FReplace;
    // rule and target refer into the vector, so nothing may add or remove rules between here and
    // the assignment after the dialog.
    TColorRule& rule = rules[size_t(row)];
    TRuleColor& target = column == 1 ? rule.Color : rule.ReplaceColor;
    if (TWindowDriver::Unattended())
        return; // a driven run edits the cell's text instead
    QColorDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ColorDialog1"));
    if (target != kNoColor)
        dialog.setCurrentColor(QColor(int(target & 0xFF), int((target >> 8) & 0xFF), int((target >> 16) & 0xFF)));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QColor c = dialog.selectedColor();
    // Packs the colour with red lowest, as the rules store it: pure blue becomes 0xFF0000.
    target = TRuleColor(c.red() | (c.green() << 8) | (c.blue() << 16));
    fillList(tree);
    UpdateOptionState();
}

void TReduceImagesSizeForm::cellEdited(QTreeWidget* tree, QTreeWidgetItem* item, int column)
{
    // Set while code writes the cells, so only edits from outside go on to change a rule.
    if (FFillingLists)
        return;
    const bool keep = tree == SkipColorsListTree;
    std::vector<TColorRule>& rules = keep ? FKeep : FReplace;
    const int row = tree->indexOfTopLevelItem(item);
    if (row < 0 || row >= int(rules.size()))
        return;
    TColorRule& rule = rules[size_t(row)];
    const int toleranceColumn = keep ? 2 : 3;
    const QString text = item->text(column);
    if (column == toleranceColumn) {
        bool ok = false;
        // Numbers are held to 0 to 100: 150 is stored as 100 and -3 as 0.
        const int v = text.trimmed().toInt(&ok);
        // An invalid text keeps the old value.
        if (ok)
            rule.Tolerance = std::clamp(v, 0, 100);
    } else if (column == 1 || (!keep && column == 2)) {
        // c reaches the rule only when the text parses, so "none" or an unfinished "#12" leaves
        // the old colour in place.
        TRuleColor c = 0;
        if (ParseColorText(text, c))
            (column == 1 ? rule.Color : rule.ReplaceColor) = c;
    }
    // The cell shows what the rule now holds; the list itself stays, as its
    // editor is still closing.
    FFillingLists = true;
    // Written back even when nothing was accepted: the cell then drops the rejected text and shows
    // the rule's value again, and a tolerance typed as 150 shows 100.
    if (column == toleranceColumn) {
        item->setText(column, QString::number(rule.Tolerance));
    } else {
        const TRuleColor c = column == 1 ? rule.Color : rule.ReplaceColor;
        item->setData(column, Qt::UserRole, int(c));
        item->setText(column, ColorText(c));
    }
    FFillingLists = false;
    UpdateOptionState();
}

// Walks up the parents because an open cell editor, not the tree, has the focus while the user
// types; testing the focus widget alone would miss it.
bool TReduceImagesSizeForm::focusInColorList() const
{
    const QWidget* focus = QApplication::focusWidget();
    for (const QWidget* w = focus; w; w = w->parentWidget())
        if (w == SkipColorsListTree || w == ReplaceColorsListTree)
            return true;
    return false;
}

// ---- option state and layout -------------------------------------------------------------

void TReduceImagesSizeForm::UpdateOptionState()
{
    // Only replace rules are asked about. Keep rules protect colours during a conversion and give
    // a run nothing to do on their own.
    const bool enabled = SettingsChangeImages(CurrentSettings(), !FReplace.empty());
    Button1->setEnabled(enabled);
    PreviewBtn->setEnabled(enabled);
    // The keep list applies to grey and black and white by threshold.
    const int ccm = ColorConvertMethod->currentIndex();
    // The colour list's item index equals the conversion code, so it can be compared with the
    // codes directly; the grey list, which lacks an item, would need the mapping.
    const bool keepShown = ccm == tcGray || ccm == tcBW;
    ColorImageOptPageControl->setTabVisible(0, keepShown);
    // Leaves the page whose tab has just been hidden; the replace page is always available.
    if (!keepShown && ColorImageOptPageControl->currentIndex() == 0)
        ColorImageOptPageControl->setCurrentIndex(1);
}

void TReduceImagesSizeForm::SettingsByImageTypeClick()
{
    // With separate settings off only the first group stays visible, under a general title. The
    // size is adjusted after the groups are shown or hidden, so that the window fits what remains.
    const bool on = SettingsByImageType->isChecked();
    ColorGroupBox->setTitle(on ? QStringLiteral("Color images") : QStringLiteral("Settings"));
    GrayGroupBox->setVisible(on);
    BWGroupBox->setVisible(on);
    adjustSize();
    UpdateOptionState();
}

void TReduceImagesSizeForm::RescaleForm(double factor)
{
    const QFontMetrics fm(font());
    // Widths are measured from the captions in the current font, so a larger font does not cut
    // them off.
    PreviewBtn->setMinimumWidth(fm.horizontalAdvance(PreviewBtn->text()) + ScaleByFactor(10, false, factor));
    Button1->setMinimumWidth(fm.horizontalAdvance(Button1->text()) + ScaleByFactor(30, false, factor));
    const auto share = [](QTreeWidget* tree, int columns) {
        const int first = std::max(tree->header()->sectionSize(0), 24);
        tree->header()->resizeSection(0, first);
        // Splits what is left after twice the first column's width. A viewport of 300 with a first
        // column of 24 leaves 252, so two columns get 126 each. The floor of 60 keeps the columns
        // from vanishing while the viewport is narrow or not laid out yet.
        const int rest = std::max(tree->viewport()->width() - 2 * first, 60) / columns;
        for (int c = 1; c <= columns; ++c)
            tree->header()->resizeSection(c, rest);
    };
    share(SkipColorsListTree, 2);
    share(ReplaceColorsListTree, 3);
}

// ---- showing and closing --------------------------------------------------------------------

void TReduceImagesSizeForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimized window is
    // restored, and needs no setup.
    if (event->spontaneous())
        return;
    // Done at the first show only, so showing the window again does not reset its size or move the
    // focus.
    if (!FShown) {
        FShown = true;
        SettingsByImageTypeClick();
        SendRescale(this, 0, 0);
        Button1->setFocus();
    }
    ToolWindowShown(this, QStringLiteral("ReduceImagesSize"), [this] { return DriverDetails(); });
}

QJsonObject TReduceImagesSizeForm::DriverDetails() const
{
    // Colours are given as text. A keep rule is a pair of colour and tolerance, a replace rule a
    // triple of colour, replacement and tolerance, both in list order.
    QJsonArray keep, replace;
    for (const TColorRule& r : FKeep)
        keep.append(QJsonArray{ColorText(r.Color), r.Tolerance});
    for (const TColorRule& r : FReplace)
        replace.append(QJsonArray{ColorText(r.Color), ColorText(r.ReplaceColor), r.Tolerance});
    return {{QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("jobFiles"), QJsonArray::fromStringList(FFiles)},
            {QStringLiteral("settings"), QString::fromLatin1(SettingsText())},
            {QStringLiteral("keep"), keep},
            {QStringLiteral("replace"), replace}};
}

QStringList TReduceImagesSizeForm::PreviewFiles() const
{
    QStringList files;
    if (FPreviewFiles)
        for (int i = 0; i < FPreviewFiles->Count(); ++i)
            files << (*FPreviewFiles)[i];
    return files;
}

void TReduceImagesSizeForm::closeEvent(QCloseEvent* event)
{
    // A hidden Button1 means that a run is under way, since Button1Click hides it at the start and
    // shows it again at the end. The run handles events while it still uses the window, so closing
    // is refused. FCloseVeto, set after an exception, lets the close through despite its name.
    if (Button1->isHidden() && !FCloseVeto) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

void TReduceImagesSizeForm::done(int r)
{
    // The log is reported before the closing, and the flag keeps a second call from reporting
    // either again.
    if (!FClosedReported) {
        FClosedReported = true;
        if (!FRunLog.isEmpty())
            TWindowDriver::ReportRunLog(FRunLog);
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

void TReduceImagesSizeForm::FormHelp() { ShowUserGuide(this, HelpContext); }

void TReduceImagesSizeForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape acts through the button, so it stops a run in progress and closes the window
        // otherwise.
        if (CancelBtn->isEnabled())
            CancelBtn->click();
        return;
    case Qt::Key_F1:
        FormHelp();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter inside a colour list edits or clicks its cell, never runs.
        if (!focusInColorList() && !Button1->isHidden() && Button1->isEnabled())
            Button1->click();
        return;
    default: TForm::keyPressEvent(event);
    }
}

bool TReduceImagesSizeForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* tree = qobject_cast<QTreeWidget*>(watched);
    if (tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool keep = tree == SkipColorsListTree;
        // Only the plus of the numeric keypad adds a rule; the one on the main keyboard passes on
        // to the tree.
        if (key == Qt::Key_Plus && (static_cast<QKeyEvent*>(event)->modifiers() & Qt::KeypadModifier)) {
            keep ? AddKeepRule() : AddReplaceRule();
            return true;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && tree->currentItem() && !tree->isPersistentEditorOpen(tree->currentItem())) {
            // currentColumn is -1 without a current column; column 0 is assumed then.
            const int column = std::max(tree->currentColumn(), 0);
            const int row = tree->indexOfTopLevelItem(tree->currentItem());
            const int rules = int((keep ? FKeep : FReplace).size());
            const bool toleranceCell = column == (keep ? 2 : 3);
            // Enter in column 0 does what a click does: it deletes the rule, or adds one on the
            // "+" row. On the other cells of a rule it opens the tolerance editor or the colour
            // dialog.
            if (column == 0 || row >= rules)
                listClicked(tree, tree->currentItem(), column);
            else if (toleranceCell)
                tree->editItem(tree->currentItem(), column);
            else
                editColor(tree, row, column);
            // The key ends here; passed on, it would reach the tree or the window as a second
            // action.
            return true;
        }
    }
    if (event->type() == QEvent::EnterWhatsThisMode) {
        FormHelp();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

// ---- runs --------------------------------------------------------------------------------------

void TReduceImagesSizeForm::CancelBtnClick()
{
    // During a run the button only asks for a stop. The progress callback hands FStop to the
    // engine and the file loop tests it, so the window is back in its normal state before it can
    // close.
    if (Button1->isHidden()) {
        FStop = true;
        return;
    }
    reject();
}

void TReduceImagesSizeForm::addToRunLog(const QString& line)
{
    FRunLog << line;
    if (FConsoleLog) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
}

int TReduceImagesSizeForm::fileFailed(const QString& fileName, const QString& reason, bool last)
{
    const QString message = TranslateText(QStringLiteral("Operation failed")) + QStringLiteral(" - ") +
                            (reason.isEmpty() ? TranslateText(QStringLiteral("Unknown error")) : reason);
    // Logged before the hidden-run test, so a run that asks nothing still leaves a record of each
    // failure.
    addToRunLog(message + QLatin1Char(' ') + fileName);
    if (FNoWindow)
        return mrIgnore;
    // After the last file there is nothing left to skip or cancel, so only OK is offered. Before
    // that the answer decides whether the loop goes on.
    const int buttons = last ? mbOK : (mbCancel | mbIgnore);
    return FPrompter.Ask(TPromptKind::Error, QStringLiteral("Error"), message + QLatin1Char('\n') + fileName, buttons,
                         last ? mrOk : mrIgnore);
}

bool TReduceImagesSizeForm::optimize(TPDFTweaks& tweaks, const QString& source, const QString& target, bool backup,
                                     const TPDFTweaksOptions& options, QString& reason)
{
    bool ok = false;
    // An exception becomes a failed file with its text as the reason, so one bad file does not end
    // the run over the others. The reason is meaningful only when false is returned.
    try {
        ok = tweaks.OptimizeFile(source, target, backup, options);
        reason = tweaks.LastError;
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    ProgressBar2->setVisible(false);
    return ok;
}

void TReduceImagesSizeForm::runSingle(TPDFTweaks& tweaks, const TPDFTweaksOptions& options, bool preview)
{
    const QString source = FFiles.first();
    QString temp;
    // The result goes into a temporary file first: a preview must not touch the source, and a
    // single file saved elsewhere gets its name only after it has been made.
    try {
        const QString folder = GetTempFolder();
        if (!folder.isEmpty())
            temp = GetUniqueTempFileName(folder, QStringLiteral(".pdf"));
    } catch (const ETempFileNameError&) {
        temp.clear();
    }
    QString reason;
    // Without a temporary name the source is not opened at all, and the message below names that
    // as the cause instead of the empty reason.
    if (temp.isEmpty() || !optimize(tweaks, source, temp, false, options, reason)) {
        if (!temp.isEmpty())
            QFile::remove(temp);
        // A cancelled run also ends up here, but it is no failure: it is neither counted nor
        // reported.
        if (!FStop) {
            ++FFailed;
            fileFailed(source, temp.isEmpty() ? TranslateText(QStringLiteral("no private file can be made")) : reason,
                       true);
        }
        return;
    }
    if (preview) {
        if (!FPreviewFiles)
            FPreviewFiles = std::make_unique<TTemporaryFilesList>();
        // The list holds just the latest preview, and it lives until the window is destroyed, so
        // the file remains while a viewer shows it.
        FPreviewFiles->Clear();
        FPreviewFiles->Add(temp);
        reportOutput(temp, true);
        // The driver is offered the file first; the shell opens it only when the driver does not
        // take it.
        if (!TWindowDriver::ReportOpen(temp))
            ShellOpenFileW(temp, QString());
        return;
    }
    // One file into a folder: its name is asked once the file is made.
    QString proposed = source;
    // Only what follows the last '>' is proposed: "a.zip>b.pdf" gives "b.pdf". A name without that
    // character is proposed whole.
    const qsizetype gt = proposed.lastIndexOf(QLatin1Char('>'));
    if (gt >= 0)
        proposed = proposed.mid(gt + 1);
    const QString target = FPrompter.AskSaveFile(QStringLiteral("SaveDialog1"), proposed);
    // No name chosen means that the result is dropped. Neither counter moves, so the window stays
    // open as after a run that wrote nothing.
    if (target.isEmpty()) {
        QFile::remove(temp);
        return;
    }
    QString log;
    const int moved = pdf::engine::ReplaceOutputFile(temp, target, 0, FNoWindow ? &log : nullptr, 1, 0);
    if (moved != pdf::engine::rrDone) {
        // The made file stays where it is, named, for the user to take.
        ++FFailed;
        fileFailed(target, TranslateText(QStringLiteral("Unable to rename file")) + QStringLiteral(": ") + temp, true);
        return;
    }
    ++FWritten;
    reportOutput(target, false);
}

void TReduceImagesSizeForm::Button1Click(QObject* sender)
{
    // Both buttons and the hidden job come through here, and only PreviewBtn as the sender makes
    // it a preview.
    const bool preview = sender == PreviewBtn;
    if (FFiles.isEmpty())
        return;
    FStop = false;
    FFailed = 0;
    FWritten = 0;
    FRunLog.clear();
    FSettingsUsed = true;

    pdf::engine::TDocOpenParams params;
    params.Owner = this;
    params.Scope = 3;
    params.NoPrompt = 1;
    TPDFTweaks tweaks(params);
    tweaks.OnProgress = [this](int32_t max, int32_t position, bool& cancel, const pdf::engine::TUpdateProgressInfo&) {
        if (max > 1) {
            ProgressBar2->setVisible(!FNoWindow);
            ProgressBar2->SetMaxValue(max);
            ProgressBar2->SetProgress(position);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar2"), position, max);
        }
        // Events are handled before FStop is copied, so a click on Cancel that has just arrived
        // stops the current file at this very call.
        QApplication::processEvents();
        cancel = FStop;
    };
    // A hidden run has nobody to ask, so it answers no and signed files are left as they are.
    tweaks.ConfirmSignedRewrite = [this] {
        if (FNoWindow)
            return false;
        return FPrompter.Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                             TranslateText(QStringLiteral("The document is signed. Rewritten with its images "
                                                          "re-encoded, its signatures will no longer verify. "
                                                          "Continue?")),
                             mbYes | mbNo, mrNo, {}, mrNo) == mrYes;
    };
    // The options keep plain pointers to these two lists, so both have to outlive the last
    // OptimizeFile call.
    imaging::TReplaceSkipColorList keep, replace;
    for (const TColorRule& r : FKeep)
        keep.AddColor(r.Color, r.ReplaceColor, r.Tolerance);
    for (const TColorRule& r : FReplace)
        replace.AddColor(r.Color, r.ReplaceColor, r.Tolerance);
    // Read once before the first file. Events are handled during the run, and a later change in
    // the widgets must not give the remaining files other settings.
    const TPDFTweaksSettings settings = CurrentSettings();
    const TPDFTweaksOptions options = OptionsFromSettings(settings, &keep, &replace);
    const int mode = settings.FileSaveMode;
    const int count = int(FFiles.size());

    QString folder;
    // A folder is needed only for several files; a single one gets its name in runSingle. The
    // job's folder is used when it is an existing directory, otherwise the user is asked, starting
    // at the first file's folder.
    if (!preview && mode == 2 && count > 1) {
        folder = !FOutputFolder.isEmpty() && QFileInfo(FOutputFolder).isDir()
                     ? FOutputFolder
                     : FPrompter.AskFolder(TranslateText(QStringLiteral("Select destination folder")),
                                           QFileInfo(FFiles.first()).absolutePath());
        // Leaves before anything is hidden or the cursor changed, so there is no state to restore.
        if (folder.isEmpty()) {
            QApplication::beep();
            return;
        }
    }
    setProperty("busy", true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Hiding this button is also the mark of a running job that closeEvent, CancelBtnClick and
    // keyPressEvent test, so it must be shown again on the way out.
    Button1->setVisible(false);
    PreviewBtn->setVisible(false);
    CancelBtn->setText(QStringLiteral("Cancel"));
    const bool filesShown = !preview && count > 1;
    ProgressBar1->SetMaxValue(std::max(count, 1));
    ProgressBar1->SetProgress(0);
    ProgressBar1->setVisible(filesShown && !FNoWindow);
    ProgressBar1->SetTaskbarProgress(this, filesShown && !FNoWindow);
    Label3->setVisible(!FNoWindow);
    try {
        // Previews and a single file for a folder need a temporary file. The loop below takes the
        // rest: files rewritten in place, even a single one, and several files into one folder.
        if (preview || (mode == 2 && count == 1)) {
            Label3->setText(MinimizeName(FFiles.first(), Label3->fontMetrics(), std::max(Label3->width(), 200)));
            runSingle(tweaks, options, preview);
        } else {
            for (int i = 0; i < count && !FStop; ++i) {
                const QString& file = FFiles[i];
                ProgressBar1->SetProgress(i + 1);
                TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
                Label3->setText(MinimizeName(file, Label3->fontMetrics(), std::max(Label3->width(), 200)));
                const QFileInfo info(file);
                QString target = file;
                bool backup = mode == 1;
                if (mode == 2) {
                    target = QDir(folder).filePath(info.fileName());
                    // In folder mode a backup is made only when the folder is the file's own,
                    // because the output then takes the source's place. Canonical paths make links
                    // and ".." parts compare equal.
                    backup = QFileInfo(folder).canonicalFilePath() == info.absoluteDir().canonicalPath();
                }
                QString reason;
                if (optimize(tweaks, file, target, backup, options, reason)) {
                    ++FWritten;
                    reportOutput(target, false);
                } else if (!FStop) {
                    // A file that was cancelled is neither written nor failed; the sum of both
                    // counters can be below the number of files.
                    ++FFailed;
                    const int answer = fileFailed(file, reason, i + 1 == count);
                    if (answer == mrCancel || answer == mrAbort)
                        FStop = true;
                }
                QApplication::processEvents();
            }
        }
    } catch (const std::exception& e) {
        // Set before the message appears, as Button1 is still hidden then and closeEvent would
        // refuse to close the window. It also keeps finishRun from closing the window by itself.
        FCloseVeto = true;
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    }
    // Reached after a normal end and after a caught exception alike, so cursor, buttons and
    // caption are restored in one place.
    setProperty("busy", false);
    QApplication::restoreOverrideCursor();
    ProgressBar1->SetTaskbarProgress(this, false);
    Button1->setVisible(true);
    PreviewBtn->setVisible(true);
    CancelBtn->setText(QStringLiteral("Close"));
    // The window stays after a preview, a cancel, an error or a run that wrote nothing. One
    // written file is enough to close it, even if others failed, since those were reported one by
    // one.
    finishRun(preview || FWritten == 0 || FStop || FCloseVeto);
}

void TReduceImagesSizeForm::finishRun(bool keepOpen)
{
    Label3->setVisible(false);
    ProgressBar1->setVisible(false);
    ProgressBar2->setVisible(false);
    if (FNoWindow) {
        // A hidden run ends here whatever keepOpen says; it is accepted only with at least one
        // file written and none failed.
        done(FFailed == 0 && FWritten > 0 ? QDialog::Accepted : QDialog::Rejected);
        return;
    }
    if (!keepOpen)
        accept();
}

// ---- the job's run -----------------------------------------------------------------------------------------

int RunReduceImagesJob(TPDFTweaksCfg& cfg, int icon)
{
    auto form = std::make_unique<TReduceImagesSizeForm>();
    if (!form->ApplyConfig(cfg)) {
        std::fprintf(stderr, "PDF-Tessivo: the optimize-images job has no file to work on\n");
        return 1;
    }
    // Hidden only when the job runs directly and shows no errors; every other combination opens
    // the window.
    if (cfg.ShowErrors == 0 && cfg.RunDirectly != 0) {
        // A hidden job: every file written, or exit 1 with the log.
        form->SetNoWindow(true);
        // Returns only after the last file, so the counters read next are final.
        form->Button1Click(form->Button1);
        // Comparing with the number of files also catches those that were stopped or given no
        // target, which count as neither failed nor written.
        const bool ok = form->FailedFiles() == 0 && form->WrittenFiles() == form->Files().size();
        form.reset();
        return ok ? 0 : 1;
    }
    form->setProperty("IconNumber", icon);
    // The callback refers to form, which therefore has to live until ExecToolWindow has returned.
    const int code = ExecToolWindow(form.get(), [&] { return form->FailedFiles() > 0; });
    form.reset();
    return code;
}

} // namespace tessivo::reduceimages
