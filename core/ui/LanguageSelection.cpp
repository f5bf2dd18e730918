/*
 * Lets the user pick the interface language from a list with flags and applies each choice at once
 * through Translator(). The constructor builds languages_ as name=value entries and flags_ in the
 * same order, so one row number serves the list, the entries and the flags. A change of row loads
 * that language, and done() loads the starting one again unless the dialog was accepted.
 */
#include "core/ui/LanguageSelection.h"
#include "core/graphics/PngChunks.h"

#include "core/ui/Translator.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessivo {

namespace {
constexpr int kFlagWidth = 27;
constexpr int kFlagHeight = 17;

QString entryName(const QString& entry)
{
    // Splits at the first equals sign, so the value may contain more of them. An entry without one
    // is all name and has an empty value.
    const qsizetype eq = entry.indexOf('=');
    return eq < 0 ? entry : entry.left(eq);
}
QString entryValue(const QString& entry)
{
    const qsizetype eq = entry.indexOf('=');
    return eq < 0 ? QString() : entry.mid(eq + 1);
}
} // namespace

TLanguageSelectionForm::TLanguageSelectionForm(QWidget* owner, const QString& currentLanguage)
    : TForm(owner, QStringLiteral("LanguageSelectionForm"))
{
    setWindowTitle(QStringLiteral("Language"));
    Label1 = new QLabel(QStringLiteral("Choose the language of the user interface:"), this);
    Label1->setObjectName("Label1");
    LanguagesListBox = new QListWidget(this);
    LanguagesListBox->setObjectName("LanguagesListBox");
    LanguagesListBox->setIconSize(QSize(kFlagWidth, kFlagHeight));
    LanguagesListBox->setProperty("virtualList", true);
    Label2 = new QLabel(QStringLiteral("A click on a language shows it at once. Cancel keeps the language in use."), this);
    Label2->setObjectName("Label2");
    Label2->setWordWrap(true);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName("Button2");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(LanguagesListBox, 1);
    layout->addLayout(buttons);
    layout->addWidget(Label2);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    SetFormPosition(this, poOwnerFormCenter);
    // setParent would reset the window flags and turn the dialog into an embedded child, so the
    // present flags are passed along.
    if (!owner && QApplication::activeWindow())
        setParent(QApplication::activeWindow(), windowFlags());

    LoadForm();

    // Creation: the installed languages, sorted, after the built-in English.
    Translator().ListLanguages(languages_);
    languages_.sort();
    // Inserted after sorting to stay at index 0, which EntryLanguageName relies on. This form of
    // the entry makes the flag loop look for English.gif; the final text replaces it after the
    // loop.
    languages_.insert(0, QStringLiteral("English="));
    const QString flagFolder = Translator().LangFolder() + "Flags/";
    int loaded = 0;
    for (const QString& entry : languages_) {
        QFile file(flagFolder + entryName(entry) + ".gif");
        QImage image;
        if (file.open(QIODevice::ReadOnly) && PngChunkLengthsFit(file))
            image = QImageReader(&file, "gif").read();
        // The image stays null when the file is missing, refused by the check or unreadable. A
        // transparent pixmap then takes its place, so that flags_[i] still belongs to
        // languages_[i].
        if (!image.isNull()) {
            flags_ << QPixmap::fromImage(image.scaled(kFlagWidth, kFlagHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            ++loaded;
        } else {
            QPixmap blank(kFlagWidth, kFlagHeight);
            blank.fill(Qt::transparent);
            flags_ << blank;
        }
    }
    languages_[0] = QStringLiteral("embedded=English");
    // Without a single flag, the list shows no icons at all rather than a column of blanks.
    if (loaded == 0)
        flags_.clear();
    for (int i = 0; i < languages_.size(); ++i) {
        auto* it = new QListWidgetItem(entryName(languages_[i]) + " [" + entryValue(languages_[i]) + "]");
        if (!flags_.isEmpty())
            it->setIcon(QIcon(flags_[i]));
        LanguagesListBox->addItem(it);
    }
    // Cuts a text such as "German [Deutsch]" down to "German" for the comparison. If no entry
    // matches, row 0 stays selected.
    const qsizetype bracket = currentLanguage.indexOf(QLatin1String(" ["));
    const QString current = bracket < 0 ? currentLanguage : currentLanguage.left(bracket);
    startIndex_ = 0;
    for (int i = 0; i < languages_.size(); ++i)
        if (entryName(languages_[i]) == current)
            startIndex_ = i;
    // Selected before the signal is connected, so opening the dialog does not load a language.
    LanguagesListBox->setCurrentRow(startIndex_);
    connect(LanguagesListBox, &QListWidget::currentRowChanged, this, [this] { LanguagesListBoxClick(true); });
    connect(LanguagesListBox, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    ready_ = true;
    RescaleForm(ScaleFactor());
}

QString TLanguageSelectionForm::EntryLanguageName(int index) const
{
    // Covers the row -1 that the list reports when nothing is selected.
    if (index < 0 || index >= languages_.size())
        return {};
    if (index == 0)
        return QLatin1String(EmbeddedEnglish);
    return entryName(languages_[index]) + " [" + entryValue(languages_[index]) + "]";
}

void TLanguageSelectionForm::LanguagesListBoxClick(bool repaint)
{
    if (!ready_)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Translator().LoadLanguage(EntryLanguageName(LanguagesListBox->currentRow()));
    QApplication::restoreOverrideCursor();
    if (repaint)
        update();
}

void TLanguageSelectionForm::done(int result)
{
    // Accepting and rejecting both pass through here. If the row differs from the first one,
    // another language has been loaded and has to be undone.
    if (result != QDialog::Accepted && LanguagesListBox->currentRow() != startIndex_) {
        // Without the block, changing the row would load the language through the signal and the
        // call below would load it a second time.
        const QSignalBlocker block(LanguagesListBox);
        LanguagesListBox->setCurrentRow(startIndex_);
        LanguagesListBoxClick(false);
    }
    TForm::done(result);
}

void TLanguageSelectionForm::RescaleForm(double factor)
{
    const int row = ItemHeightForFont(LanguagesListBox->font());
    // Room for at least 4 and at most 8 rows: 3 languages get 4, 20 get 8 and a scroll bar. The
    // constructor therefore calls this after filling languages_.
    LanguagesListBox->setMinimumHeight(ScaleByFactor(row, true, factor) * std::max(4, int(std::min<qsizetype>(languages_.size(), 8))));
    setMinimumWidth(ScaleByFactor(300, true, factor));
}

} // namespace tessivo
