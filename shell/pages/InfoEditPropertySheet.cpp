/*
 * Shows the metadata fields of the selected PDF files as editable rows and writes the changed ones
 * back on apply. The constructor makes only an empty frame; the first PropSheetActivate loads the
 * options, the field list and, for a single file, its values, then builds the rows. Edits, check
 * boxes and composer answers end in changed_ and modified_, which decide what PropSheetApply
 * collects. Apply either writes file by file in writeDirectly or, when a value holds an
 * expression, hands all collected texts to the program. Rows are numbered from 1, field indexes
 * from 0.
 */
#include "shell/pages/InfoEditPropertySheet.h"

#include "core/base/Messages.h"
#include "core/config/ProgramPaths.h"
#include "core/files/SafeOutput.h"
#include "core/params/InfoEditHandOff.h"
#include "core/text/Encodings.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/UserGuide.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"
#include "platform/settings/SettingsStore.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace tessivo::shell {

using platform::RegKey;
using platform::RootKey;

namespace {

constexpr int kMarkEntry = 8; // the program's own mark field never gets a row
const QString kHistoryRoot = QStringLiteral("Software\\PDFTessivo\\CBLists\\");

// What the sheet's page keeps for its content.
struct TPageData {
    QStringList Files;
    int Tag = 0;
    // CreateInfoEditPropertySheetPage points pszTitle into this string, so the text must not
    // change or go away while that pointer is in use.
    QString Title;
    IUnknown* Owner = nullptr; // holds a reference while the page lives
};

// Builds the content from the page data behind lParam. The data stays with the page: the widget
// takes its own copy of the files, and pageCallback frees the data later.
void* createContent(void* parent, LPARAM param)
{
    auto* data = reinterpret_cast<TPageData*>(param);
    auto* host = static_cast<QWidget*>(parent);
    auto* page = new TInfoEditPropertySheet(host, data->Files, data->Tag);
    if (host && host->layout())
        host->layout()->addWidget(page);
    // Converted to QWidget* first, since TEasyPropertySheet::Notify casts the void pointer back
    // from exactly that type.
    return static_cast<QWidget*>(page);
}

UINT pageCallback(HWND, UINT message, PROPSHEETPAGEW* page)
{
    if (message == PSPCB_RELEASE && page) {
        auto* data = reinterpret_cast<TPageData*>(page->lParam);
        if (data->Owner)
            data->Owner->Release();
        delete data;
    }
    return 1;
}

// A date the user typed: the short date of the locale (with a time), the
// program's display, or a PDF date as it is stored.
QByteArray typedDate(const QString& text)
{
    // An empty result means either blank input or a text that no form matched; PropSheetApply
    // tells the two apart by looking at the text itself. A text starting with D: is kept as typed
    // if it parses and is not tried in the other forms.
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("D:")))
        return PDFDateToPackedDate(t.toLatin1()) != 0 ? t.toLatin1() : QByteArray();
    QByteArray d = DateTextToPDFDate(t);
    if (d.isEmpty())
        d = DisplayDateToPDFDate(t);
    return d;
}

} // namespace

TInfoEditPropertySheet::TInfoEditPropertySheet(QWidget* parent, const QStringList& files, int tag)
    : TEasyPropertySheet(parent, files, tag), ProgramPath(GetMainProgramPath())
{
    setObjectName(QStringLiteral("InfoEditPropertySheet"));
    auto* layout = new QVBoxLayout(this);
    FileNameInfo = new QLabel(this);
    FileNameInfo->setObjectName(QStringLiteral("FileNameInfo"));
    FileNameInfo->hide();
    layout->addWidget(FileNameInfo);
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setWidget(new QWidget(ScrollBox1));
    // PropSheetActivate casts this layout to QVBoxLayout and fills it, so it must exist by then
    // and keep that type.
    new QVBoxLayout(ScrollBox1->widget());
    layout->addWidget(ScrollBox1, 1);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->hide();
    layout->addWidget(ProgressBar1);
}

// Defined here because the header only declares TPDFMetadataFieldsList, and the unique_ptr needs
// the complete type to delete it.
TInfoEditPropertySheet::~TInfoEditPropertySheet() = default;

QString TInfoEditPropertySheet::HistoryKey(const QByteArray& caption)
{
    return QString::fromUtf8(caption).remove(QLatin1Char(' '));
}

// Rows are found by object name, cb1 for field index 0. The result is null before activation and
// for the mark field, so callers test it.
QComboBox* TInfoEditPropertySheet::combo(int n) const
{
    return ScrollBox1->widget()->findChild<QComboBox*>(QStringLiteral("cb%1").arg(n));
}

QCheckBox* TInfoEditPropertySheet::check(int n) const
{
    return ScrollBox1->widget()->findChild<QCheckBox*>(QStringLiteral("chk%1").arg(n));
}

// Row n belongs to field index n - 1. Numbers out of range, and calls before the list is loaded,
// give false.
bool TInfoEditPropertySheet::isDateField(int n) const
{
    const TPDFMetadataField* f = fields_ && n >= 1 && n <= fields_->Count() ? fields_->GetField(n - 1) : nullptr;
    return f && f->ValueType == mvtDate;
}

// The text an untouched row holds, against which edits are compared. A field the file lacks reads
// as empty. Dates stay in their raw stored form instead of being decoded as PDF text strings.
QString TInfoEditPropertySheet::loadedText(int n) const
{
    if (!loaded_ || n < 1 || n > InfoDataCount || !info_.Present[size_t(n - 1)])
        return {};
    const QByteArray& stored = info_.Data[size_t(n - 1)].bytes;
    return isDateField(n) ? QString::fromLatin1(stored) : PDFTextStringToWide(stored);
}

void TInfoEditPropertySheet::loadHistory(QComboBox* c, const QString& key) const
{
    const auto k = RegKey::open(RootKey::CurrentUser, kHistoryRoot + key, false, false);
    if (!k)
        return;
    // "str0", "str1", ... by number, never in the order the store lists
    // them (where "str10" would come before "str2"); at most
    // MaxNumOfEntries + 1 of them.
    for (int i = 0; i <= options_.MaxNumOfEntries; ++i) {
        const auto data = k->readBinary(QStringLiteral("str%1").arg(i));
        // The first gap ends the list, which is why saveHistory numbers its entries from 0 without
        // holes.
        if (!data)
            break;
        c->addItem(PDFTextStringToWide(data->left(65535)));
    }
}

void TInfoEditPropertySheet::saveHistory(QComboBox* c, const QString& key) const
{
    auto k = RegKey::open(RootKey::CurrentUser, kHistoryRoot + key, true, true);
    if (!k)
        return;
    // With MaxNumOfEntries 10 and 15 items, last is 10 and str0 to str10 are written, the same 11
    // entries loadHistory reads at most. An empty list gives -1 and writes nothing.
    const int last = std::min(options_.MaxNumOfEntries, c->count() - 1);
    for (int i = 0; i <= last; ++i)
        k->writeBinary(QStringLiteral("str%1").arg(i), WideToPDFTextString(c->itemText(i), true));
}

// Builds the page once; later activations return at once, so what the user has typed stays.
void TInfoEditPropertySheet::PropSheetActivate()
{
    if (built_)
        return;
    // The order matters: loadHistory takes its limit from the options, and reading the file, the
    // date test and the rows need the field list with its custom fields.
    LoadInfoEditSettings(options_);
    fields_ = std::make_unique<TPDFMetadataFieldsList>();
    fields_->AddStandardFields();
    LoadCustomFieldsDef(*fields_, false, false);
    fields_->PrepareXMPMappings();
    const bool multi = Files.size() > 1;
    if (!multi && !Files.isEmpty()) {
        try {
            TPDFInfo reader;
            loaded_ = reader.GetInfoEx(Files[0], info_, *fields_, fields_->CustomFieldCount(), true, true);
        } catch (...) {
            // A file that can't be read leaves the rows without values, but the page is still
            // built.
            loaded_ = false;
        }
    } else {
        FileNameInfo->setText(TranslateText(QStringLiteral("%d files selected")).replace(QStringLiteral("%d"),
                                                                                         QString::number(Files.size())));
        FileNameInfo->show();
        loaded_ = false;
    }
    QWidget* box = ScrollBox1->widget();
    auto* rows = static_cast<QVBoxLayout*>(box->layout());
    const QString composerTip = TranslateStr(QStringLiteral("Expression composer"), QStringLiteral("InfoEditPropertySheet"));
    for (int i = 0; i < fields_->Count(); ++i) {
        if (i == kMarkEntry)
            continue;
        const int n = i + 1;
        const TPDFMetadataField* field = fields_->GetField(i);
        QString caption = QString::fromUtf8(field->Caption);
        // Only the label changes here; the history key below still comes from field->Caption.
        if (i == 6)
            caption = QStringLiteral("Creation Date");
        else if (i == 7)
            caption = QStringLiteral("Modification Date");
        auto* label = new QLabel(i < StandardInfoKeyCount ? TranslateText(caption) : caption, box);
        rows->addWidget(label);
        auto* row = new QHBoxLayout;
        auto* c = new QComboBox(box);
        c->setObjectName(QStringLiteral("cb%1").arg(n));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        // Qt's default completer for editable boxes would fill in history entries while the user
        // types.
        c->setCompleter(nullptr);
        c->setEnabled(!multi);
        loadHistory(c, HistoryKey(field->Caption));
        // Adding the first history item selects it, so the selection is cleared before the loaded
        // value goes in.
        c->setCurrentIndex(-1);
        c->setEditText(loadedText(n));
        // Connected after the first text is set, so filling the row does not count as an edit.
        connect(c, &QComboBox::editTextChanged, this, [this, n] { ComboBox1Change(n); });
        row->addWidget(c, 1);
        auto* b = new QPushButton(QStringLiteral("."), box);
        b->setObjectName(QStringLiteral("btn%1").arg(n));
        b->setFixedWidth(20);
        b->setToolTip(composerTip);
        connect(b, &QPushButton::clicked, this, [this, n] { ComposerClick(n); });
        row->addWidget(b);
        if (multi) {
            auto* k = new QCheckBox(box);
            k->setObjectName(QStringLiteral("chk%1").arg(n));
            connect(k, &QCheckBox::toggled, this, [this, n] { CheckBoxClick(n); });
            row->addWidget(k);
        }
        rows->addLayout(row);
    }
    rows->addStretch(1);
    changed_.fill(false);
    modified_ = false;
    // Set last: until now ComboBox1Change and Command do nothing.
    built_ = true;
}

void TInfoEditPropertySheet::notifyModified()
{
    SheetChanged(modified_);
}

// Tracks edits for a single file; with several files the check boxes decide what is written. The
// mark compares with the loaded text, so typing "Report2" over "Report" sets it and going back to
// "Report" clears it. modified_ drops when no mark is left.
void TInfoEditPropertySheet::ComboBox1Change(int n)
{
    if (Files.size() > 1 || !built_)
        return;
    QComboBox* c = combo(n);
    if (!c)
        return;
    changed_[size_t(n)] = c->currentText() != loadedText(n);
    modified_ = std::any_of(changed_.begin(), changed_.end(), [](bool b) { return b; });
    notifyModified();
}

// The tick itself is the change, even when the text stays empty. If fields 1 and 4 are ticked and
// 1 is cleared, the search over the boxes still finds 4 and modified_ stays true.
void TInfoEditPropertySheet::CheckBoxClick(int n)
{
    QCheckBox* k = check(n);
    QComboBox* c = combo(n);
    if (!k || !c)
        return;
    const bool on = k->isChecked();
    c->setEnabled(on);
    changed_[size_t(n)] = on;
    modified_ = on;
    if (!on) {
        const auto boxes = ScrollBox1->widget()->findChildren<QCheckBox*>();
        modified_ = std::any_of(boxes.begin(), boxes.end(), [](QCheckBox* b) { return b->isChecked(); });
    }
    notifyModified();
}

// Sends the current text to the program and takes over its answer; if the request returns false,
// the row stays as it was.
void TInfoEditPropertySheet::ComposerClick(int n)
{
    QComboBox* c = combo(n);
    if (!c)
        return;
    TInfoEditAnswer answer;
    if (!RequestInfoEditValue(ProgramPath, 0, Files, c->currentText(), answer))
        return;
    if (answer.HasFiles && !answer.Files.isEmpty())
        Files = answer.Files;
    // A disabled row with a check box is normally an unticked one, so ticking it both opens the
    // row and marks the field for writing.
    if (!c->isEnabled())
        if (QCheckBox* k = check(n))
            k->setChecked(true); // runs CheckBoxClick
    c->setEditText(answer.Text);
    // An answer equal to the present text emits no signal, so the mark is brought up to date here
    // in either case.
    ComboBox1Change(n);
}

bool TInfoEditPropertySheet::Command(int id)
{
    if (!built_ || !fields_)
        return false;
    // Turns an id into a row number, or 0 for none: with base 400, id 403 gives k = 3 and row 4,
    // while 408 is the mark field and gives 0. The bases lie 200 apart, so ids stay unambiguous up
    // to 200 fields.
    const auto field = [&](int base) {
        const int k = id - base;
        return k >= 0 && k < fields_->Count() && k != kMarkEntry ? k + 1 : 0;
    };
    if (const int n = field(ListIdBase); n && combo(n)) {
        ComboBox1Change(n);
        return true;
    }
    if (const int n = field(ComposerIdBase); n && combo(n)) {
        ComposerClick(n);
        return true;
    }
    // With a single file the rows have no check boxes, so these ids end in false.
    if (const int n = field(CheckIdBase); n && check(n)) {
        check(n)->toggle(); // runs CheckBoxClick
        return true;
    }
    return false;
}

// Retry is offered only when there is an error code. On the last file Cancel or OK takes the place
// of Abort and Ignore, as no further file is left to go on with.
int TInfoEditPropertySheet::fileError(const QString& file, int error, bool last)
{
    TPrompter prompter(this);
    const QString title = TranslateText(QStringLiteral("Unable to edit file")) + QStringLiteral(" - ")
                          + (error != 0 ? SystemErrorText(error) : TranslateText(QStringLiteral("Unknown error")));
    int buttons = 0;
    int unanswered = 0;
    if (error != 0) {
        buttons = last ? (mbCancel | mbRetry) : (mbAbort | mbRetry | mbIgnore);
        unanswered = last ? mrCancel : mrIgnore;
    } else {
        buttons = last ? mbOK : (mbAbort | mbIgnore);
        unanswered = last ? mrOk : mrIgnore;
    }
    return prompter.Ask(TPromptKind::Error, title, file, buttons, unanswered);
}

// Writes the changed fields into one file after another. The result is false only when the run was
// stopped; a file passed over with Ignore, or with OK on the last one, shows up just in
// failedSome_, so the caller must test that too.
bool TInfoEditPropertySheet::writeDirectly(const std::array<QByteArray, InfoDataCount + 1>& values)
{
    const int count = int(Files.size());
    const bool multi = count > 1;
    if (multi) {
        ProgressBar1->setRange(0, count);
        ProgressBar1->show();
        ProgressBar1->raise();
    }
    bool result = true;
    QStringList notWritten;
    int k = 0;
    for (; k < count && result; ++k) {
        ProgressBar1->setValue(k + 1);
        // Lets pending events run, so that PropSheetQueryCancel can set the flag tested next. The
        // test sits between files, so a file already being written is finished first.
        QCoreApplication::processEvents();
        if (cancelRequested_) {
            result = false;
            break;
        }
        for (;;) {
            // Filled afresh for each try. Unchanged fields are not marked present, while a changed
            // field is, even when its new value is empty.
            TInfoDic dic;
            for (int n = 1; n <= InfoDataCount; ++n) {
                if (!changed_[size_t(n)])
                    continue;
                dic.Data[size_t(n - 1)] = PdfTextBytes(values[size_t(n)]);
                dic.Present[size_t(n - 1)] = 1;
            }
            TPDFInfo writer;
            writer.KeepFileTime = options_.KeepModifiedDate;
            bool ok = false;
            try {
                ok = writer.SetInfoEx(Files[k], dic, *fields_, fields_->CustomFieldCount(), true, false,
                                      QStringLiteral(" "));
            } catch (...) {
                ok = false;
            }
            if (ok)
                break;
            const int answer = fileError(Files[k], writer.LastError, k == count - 1);
            if (answer == mrRetry)
                continue;
            // A file left unwritten fails the apply; Cancel and Abort also
            // stop it, Ignore goes on with the next file.
            failedSome_ = true;
            notWritten << Files[k];
            if (answer == mrCancel || answer == mrAbort)
                result = false;
            break;
        }
        // Runs after a file that was left unwritten as well.
        if (OnFileWritten)
            OnFileWritten(k);
    }
    // The position of k decides which files are added below. With five files, Abort at index 1 has
    // already listed that file and the loop moves k to 2, so mid(2) adds the last three. A cancel
    // seen at index 2 leaves k at 2 and adds the same three.
    ProgressBar1->hide();
    // The page stays dirty; the user learns which files keep their old
    // values, whichever file failed first.
    notWritten += Files.mid(k);
    // For a single file the dialog of fileError has already told the user.
    if (multi && !notWritten.isEmpty())
        TPrompter(this).Ask(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                            TranslateText(QStringLiteral("Unable to edit file")) + QStringLiteral(":\n")
                                + notWritten.join(QLatin1Char('\n')),
                            mbOK, mrOk);
    return result;
}

bool TInfoEditPropertySheet::PropSheetApply()
{
    // Having nothing to write counts as success. A second call that arrives while writeDirectly
    // runs events also ends here.
    if (applying_ || !modified_)
        return true;
    if (Tag == 1) {
        TPrompter(this).Ask(TPromptKind::Error, QStringLiteral("Error"),
                            QStringLiteral("You don't have permissions to execute this operation"), mbOK, mrOk);
        return false;
    }
    applying_ = true;
    setEnabled(false);
    const bool multi = Files.size() > 1;
    std::array<QByteArray, InfoDataCount + 1> values;
    // Collects every field to be written, by row number; if it stays empty, neither way of writing
    // runs.
    std::map<int, QString> texts;
    bool expression = false;
    bool result = true;
    for (int i = 0; i < fields_->Count() && result; ++i) {
        const int n = i + 1;
        QComboBox* c = combo(n);
        if (!changed_[size_t(n)] || !c)
            continue;
        const QString text = c->currentText();
        if (multi || text != loadedText(n)) {
            // One bracket in any changed field sends all of them through the program, not just
            // this one.
            if (text.contains(QLatin1Char('['))) {
                expression = true;
            } else if (isDateField(n)) {
                values[size_t(n)] = typedDate(text);
                // A blank date is accepted and becomes an empty value. Other text that yields no
                // date ends the apply with modified_ still set, so the user can correct it and
                // apply again.
                if (!text.trimmed().isEmpty() && values[size_t(n)].isEmpty()) {
                    TPrompter(this).Ask(TPromptKind::Error, QStringLiteral("Error"),
                                        TranslateText(QStringLiteral("Invalid date")), mbOK, mrOk);
                    result = false;
                    break;
                }
            } else {
                values[size_t(n)] = WideToPDFTextString(text, true);
            }
            // Dates travel as the PDF dates they were read as.
            texts[n] = isDateField(n) && !text.contains(QLatin1Char('[')) ? QString::fromLatin1(values[size_t(n)])
                                                                            : text;
            // A text not yet in the list, compared case-sensitively, goes to the top and into the
            // saved history. Signals are blocked because inserting and selecting could otherwise
            // run ComboBox1Change in the middle of the apply.
            if (!text.isEmpty() && c->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
                c->blockSignals(true);
                c->insertItem(0, text);
                c->setCurrentIndex(0);
                c->blockSignals(false);
                saveHistory(c, HistoryKey(fields_->GetField(i)->Caption));
            }
        } else {
            changed_[size_t(n)] = false;
        }
    }
    // Cleared here so that a cancel or failure from before does not affect this run.
    cancelRequested_ = false;
    failedSome_ = false;
    if (result && !texts.empty()) {
        if (expression) {
            // The program evaluates every value per file; dates it takes as typed.
            QString failures;
            if (!RequestInfoEditBatchUpdate(ProgramPath, 0, Files, false, texts, failures)) {
                TPrompter(this).Ask(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                                    TranslateText(QStringLiteral("Unable to edit file")) + QStringLiteral("\n")
                                        + failures.trimmed(),
                                    mbOK, mrOk);
                result = false;
            }
        } else {
            result = writeDirectly(values) && !failedSome_;
        }
    }
    // After a failure this block is skipped, and the remaining marks stay for another try.
    if (result) {
        modified_ = false;
        if (multi) {
            for (QCheckBox* k : ScrollBox1->widget()->findChildren<QCheckBox*>()) {
                // Unblocked, each box would run CheckBoxClick and notify the sheet one by one;
                // rows and marks are reset together here, with one notice at the end.
                k->blockSignals(true);
                k->setChecked(false);
                k->blockSignals(false);
            }
            for (QComboBox* c : ScrollBox1->widget()->findChildren<QComboBox*>())
                c->setEnabled(false);
        }
        changed_.fill(false);
        if (!multi && !Files.isEmpty()) {
            TPDFInfo reader;
            // Reading the file again makes its present values the new base of loadedText, so later
            // edits are compared with what it now holds.
            info_ = TInfoDic {};
            loaded_ = reader.GetInfoEx(Files[0], info_, *fields_, fields_->CustomFieldCount(), true, true);
        }
        notifyModified();
    }
    applying_ = false;
    setEnabled(true);
    return result;
}

void TInfoEditPropertySheet::PropSheetQueryCancel()
{
    // writeDirectly tests this flag before each file, and the next apply clears it.
    cancelRequested_ = true;
}

void TInfoEditPropertySheet::PropSheetHelp()
{
    ShowUserGuide(this, 1001);
}

HPROPSHEETPAGE CreateInfoEditPropertySheetPage(const QStringList& files, int tag, const QString& title,
                                               IUnknown* owner)
{
    auto* data = new TPageData {files, tag, title, owner};
    PROPSHEETPAGEW page;
    page.dwFlags = PSP_USETITLE | PSP_USECALLBACK;
    page.pszTitle = reinterpret_cast<LPCWSTR>(data->Title.utf16());
    page.pfnCreateContent = &createContent;
    page.pfnCallback = &pageCallback;
    page.pfnNotify = &TEasyPropertySheet::Notify;
    page.lParam = reinterpret_cast<LPARAM>(data);
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    if (!handle) {
        delete data;
        return nullptr;
    }
    // The reference is taken only once the page exists: on failure the data is deleted above
    // without a Release, while later pageCallback does both.
    if (owner)
        owner->AddRef();
    return handle;
}

} // namespace tessivo::shell
