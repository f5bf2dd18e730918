// The MixTools window's settings texts (quick settings) and the history of
// the split rule fields.
//
// A settings text is a row of elements "<tag>value</tag>". Values are
// written with "&", "<" and ">" escaped, so that a value may hold any text
// (even its own closing tag); texts written before escaping read as they
// did, as a value without "&" reads unchanged. The passwords of the
// security page are never part of a settings text, and a stored text that
// holds them is applied without them.

#include "MixToolsForm.h"

#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "core/ui/QuickSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>

namespace tessivo::mixtools {

namespace {

// Turns the controls and FNewDocOptions of a MixTools window into one tagged string and back,
// branching on FMode. GetSettingsText collects the values through Writer; ApplySettingsText takes
// them out through Reader, or hands over to resetSettings when the text is empty. A text does not
// name its mode, and modes share tags: "pr" is the page range in text extraction but a print
// restriction index in security, so a text belongs to a window of the mode that wrote it. The
// history of the split fields takes a separate path, between two combo boxes and one registry key
// per box below this constant.
const QString kHistoryKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\Split\\");

// The ampersand goes first: replaced later, it would also hit the ones that "&lt;" and "&gt;"
// bring in. "a<b" becomes "a&lt;b", and a typed "&lt;" becomes "&amp;lt;".
QString escapeValue(const QString& v)
{
    QString out = v;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

// Undoes escapeValue in the opposite order, with "&amp;" last. "&amp;lt;" therefore comes back as
// the typed "&lt;"; with "&amp;" first it would go on to become "<".
QString unescapeValue(const QString& v)
{
    if (!v.contains(QLatin1Char('&')))
        return v;
    QString out = v;
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

// Builds a settings text element by element. Each call returns the writer, so calls can be
// chained, and the elements stand in the order of the calls.
class Writer {
public:
    Writer& text(const char* tag, const QString& value)
    {
        // Both arguments go into one arg call, which fills the places in a single pass. With two
        // chained calls, a "%1" or "%2" inside a value could be taken for a place to fill.
        out_ += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), escapeValue(value));
        return *this;
    }
    Writer& number(const char* tag, int value) { return text(tag, QString::number(value)); }
    Writer& flag(const char* tag, bool value) { return number(tag, value ? 1 : 0); }
    QString result() const { return out_; }

private:
    QString out_;
};

// Looks up elements of a settings text by tag, so their order in the text does not matter to the
// callers. An absent tag and an empty value both read as an empty string; has is there for the
// cases that must tell them apart.
class Reader {
public:
    explicit Reader(const QString& text) : text_(text) {}
    bool has(const char* tag) const { return HasTagW(text_, QLatin1String(tag)); }
    QString text(const char* tag) const { return unescapeValue(GetTagValueW(text_, QLatin1String(tag), true)); }
    // Flags are true only for "1".
    bool flag(const char* tag) const { return text(tag) == QLatin1String("1"); }
    // The tag's number; missing (absent, empty or not a number) gives def.
    int number(const char* tag, int def) const
    {
        bool ok = false;
        const int v = text(tag).toInt(&ok);
        return ok ? v : def;
    }
    // Selects the stored entry, held within the list: with three entries, 7 selects entry 2 and -4
    // selects entry 0. An empty list is left alone, as std::clamp would otherwise get an upper
    // bound of -1 below its lower bound of 0.
    void index(QComboBox* combo, const char* tag, int def) const
    {
        if (combo->count() > 0)
            combo->setCurrentIndex(std::clamp(number(tag, def), 0, combo->count() - 1));
    }

private:
    QString text_;
};

// Stores the name as a length byte followed by at most 255 ANSI bytes, which is the form
// BookmarkNameExpression reads. "[F]" gives 3, '[', 'F', ']'. The limit counts bytes after
// conversion, not characters, and keeps the length within its one byte.
void setBookmarkName(TMixToolsOptions& o, const QString& name)
{
    const QByteArray bytes = WideToAnsiStr(name).left(255);
    // Clears the whole array first, so that a shorter name leaves no bytes of a longer earlier one
    // behind its end.
    std::fill(std::begin(o.BookmarkName), std::end(o.BookmarkName), std::uint8_t(0));
    o.BookmarkName[0] = std::uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), o.BookmarkName + 1);
}

// "didpi": 72 when missing, not a number or 0, a negative value made
// positive, then within the resolution's bounds.
std::int32_t readResolution(const Reader& r)
{
    bool ok = false;
    const QString v = r.text("didpi");
    // Read as 64 bits so that a number too large for 32 bits can still be cut down before the cast
    // below: 3000000000 becomes 5000. An empty value takes 72 here without a conversion, which is
    // why ok is tested only for a value that isn't empty.
    std::int64_t dpi = v.isEmpty() ? 72 : v.toLongLong(&ok);
    if (!v.isEmpty() && !ok)
        dpi = 72;
    if (dpi < 0)
        dpi = -dpi;
    if (dpi == 0)
        dpi = 72;
    return FixedResolution(std::int32_t(std::min<std::int64_t>(dpi, 5000)));
}

} // namespace

// Counterpart of setBookmarkName: byte 0 gives the number of bytes to convert, so the text needs
// no terminating zero.
QString BookmarkNameExpression(const TMixToolsOptions& o)
{
    return CodePageToWideStr(QByteArray(reinterpret_cast<const char*>(o.BookmarkName + 1), o.BookmarkName[0]),
                             kAnsiCodePage);
}

// Reads the current state and changes nothing. Some values come from the controls and others from
// FNewDocOptions, so an option kept there has to be up to date before the call. A mode without a
// case below gives at most the "dcfda" element, or an empty text.
QString TMixToolsForm::GetSettingsText() const
{
    Writer w;
    const TMixToolsOptions& o = FNewDocOptions;
    if (FMode == mmInsertAppend || FMode == mmAttach || FMode == mmOpenOptions || FMode == mmSecurity
        || FMode == mmDeletePages || FMode == mmPackage)
        w.number("dcfda", o.KeepTimestamps);
    // Size and position of the window, for merge and insert. Insert also stores the height of its
    // file list, from which the splitter is set again.
    auto window = [&](bool sourceList) {
        w.number("ww", width()).number("wh", height());
        if (sourceList)
            w.number("ss", FilesListView->height());
        w.number("l", x()).number("t", y());
    };
    switch (FMode) {
    case mmSplit:
        w.text("sr", SplitRules->currentText())
            .text("ofr", OutputFilenameRules->currentText())
            .text("of", FOutputPath != FInitialOutputPath ? FOutputPath : QString())
            .number("kl", o.IncludeLayers)
            .number("kb", o.IncludeBookmarks);
        break;
    case mmMerge:
    case mmInsertAppend: {
        w.flag("dsf", DeleteSrcFilesAfterMerge->isChecked())
            .number("kl", o.IncludeLayers)
            .number("gl", o.GroupLayers)
            .number("kb", o.IncludeBookmarks);
        // Insert keeps its own two between the layer and bookmark options.
        if (FMode == mmInsertAppend)
            w.flag("insa", InsertAfter->isChecked()).number("fsm", FileSaveMode->currentIndex());
        w.number("gb", o.GroupBookmarks)
            .number("aab", o.BookmarkAll)
            .text("fpbn", BookmarkNameExpression(o))
            .number("abp", o.AddBlankPage)
            .number("spwidpi", o.UseSourceDPI)
            .number("didpi", o.DefaultDPI);
        if (FMode == mmMerge) {
            window(false);
            break;
        }
        // "st1" is kept just for a single file inserted before, with "1" in its second column.
        // ApplySettingsText asks for the same conditions before it puts the "1" back.
        if (InsertBefore->isChecked() && InsertAppendFilesList->topLevelItemCount() == 1
            && InsertAppendFilesList->topLevelItem(0)->text(1) == QLatin1String("1"))
            w.number("st1", 1);
        window(true);
        break;
    }
    case mmOpenOptions: {
        // Six check boxes packed into one number, one bit each: a hidden menu bar (2) and a fitted
        // window (8) give 10. ApplySettingsText tests the same bits, so a box must keep its bit
        // for stored texts to stay readable.
        const int vp = (HideToolbar->isChecked() ? 1 : 0) | (HideMenubar->isChecked() ? 2 : 0)
            | (HideWindowUI->isChecked() ? 4 : 0) | (FitWindow->isChecked() ? 8 : 0) | (CenterWindow->isChecked() ? 16 : 0)
            | (DisplayDocTitle->isChecked() ? 32 : 0);
        w.flag("cvp", ChangeViewerPref->isChecked())
            .flag("cpl", ChangePageLayout->isChecked())
            .flag("coa", ChangeOpenAction->isChecked())
            .flag("cpm", ChangePageMode->isChecked())
            .number("vp", vp)
            .number("nfpm", NuonFullScreenPageMode->currentIndex())
            .number("rd", ReadDirection->currentIndex())
            .number("pl", PageLayout->currentIndex())
            .text("mag", Magnification->currentText())
            .text("oap", OpenAtPage->text())
            .number("pm", PageMode->currentIndex())
            .flag("cbf", CreateBackupOfFile->isChecked());
        break;
    }
    case mmSecurity:
        // The two passwords stay out of every settings text.
        w.number("c", Compatibility->currentIndex())
            .number("el", EncryptLevelSelector->currentIndex())
            .number("c2e", DocumentComponentstoEncrypt->currentIndex())
            .flag("rpe", RestrictPrintAndEdits->isChecked())
            .number("pr", PrintRestrictions->currentIndex())
            .number("cr", ChangesRestrictions->currentIndex())
            .flag("ca", CopyAllowed->isChecked())
            .flag("taa", TextAccess->isChecked())
            .flag("npo", NeedPassToOpen->isChecked())
            .flag("cbf", CreateBackupOfFile->isChecked());
        break;
    case mmExtractText:
        w.text("pr", PageRange->text()).text("pb", PageBreakString->text()).number("enc", Encoding->currentIndex());
        // With three entries in the list, the first one holds a folder path. It is written only
        // while selected; without the "of" element, ApplySettingsText goes to the default entry.
        if (ExtractTextOutputFolder->count() == 3 && ExtractTextOutputFolder->currentIndex() == 0)
            w.text("of", ExtractTextOutputFolder->itemText(0));
        break;
    case mmPackage:
        w.flag("cs", PackageCustomCoverSheetOpt->isChecked())
            .text("ccs", PackageCustomCoverSheetFile->text())
            .number("iv", InitialViewRadioGroup->currentIndex())
            .number("id", InitialDocumentRadioGroup->currentIndex())
            .flag("cbf", CreateBackupOfFile->isChecked());
        break;
    default: break;
    }
    return w.result();
}

// Sets the four change boxes together with the controls they govern, so that a control is enabled
// exactly when its box is checked.
void TMixToolsForm::applyOpenOptionsChangeBoxes(bool viewer, bool layout, bool action, bool mode)
{
    // A window that shows the job's or a single file's options keeps them.
    if (FChangeBoxesFixed)
        return;
    ChangeViewerPref->setChecked(viewer);
    ChangePageLayout->setChecked(layout);
    ChangeOpenAction->setChecked(action);
    ChangePageMode->setChecked(mode);
    ViewerPrefGroup->setEnabled(viewer);
    PageLayout->setEnabled(layout);
    Magnification->setEnabled(action);
    OpenAtPage->setEnabled(action);
    PageMode->setEnabled(mode);
}

// Resizes first and moves second, because the bounds for the position depend on the new size. A
// width or height of 0 or less keeps the present one, and without hasPlace the window stays where
// it is.
void TMixToolsForm::placeStoredWindow(int width, int height, int left, int top, bool hasPlace)
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (width > 0 || height > 0) {
        const int w = width > 0 ? std::min(width, screen->geometry().width()) : this->width();
        const int h = height > 0 ? std::min(height, screen->geometry().height()) : this->height();
        resize(std::min(w, area.width()), std::min(h, area.height()));
    }
    if (hasPlace) {
        // The whole window stays on the work area.
        const int l = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - this->width()));
        const int t = std::clamp(top, area.top(), std::max(area.top(), area.bottom() + 1 - this->height()));
        move(l, t);
    }
}

// Applies a text to the controls and FNewDocOptions of the current mode. A tag missing from a text
// that isn't empty does not bring the value from resetSettings but the reader's fallback: the
// encoding, for example, becomes entry 0 here and entry 1 there, and most flags become false.
void TMixToolsForm::ApplySettingsText(const QString& text)
{
    if (text.isEmpty()) {
        resetSettings();
        return;
    }
    const Reader r(text);
    TMixToolsOptions& o = FNewDocOptions;
    // Read in every mode, though GetSettingsText leaves it out for split, merge and text
    // extraction; there a text without the tag turns the option off.
    o.KeepTimestamps = r.flag("dcfda");
    auto window = [&](bool sourceList) {
        const int w = r.number("ww", -1), h = r.number("wh", -1);
        // Tested by presence and not by value, since a negative coordinate can be a real position
        // on a desktop with several screens. Both coordinates must be there.
        const bool hasPlace = r.has("l") && r.has("t");
        placeStoredWindow(w, h, r.number("l", x()), r.number("t", y()), hasPlace);
        if (sourceList) {
            const int ss = r.number("ss", -1);
            if (ss > 0) {
                QList<int> sizes = Splitter1->sizes();
                const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
                if (sizes.size() == 2 && total > 0)
                    Splitter1->setSizes({std::max(0, total - ss), std::min(ss, total)});
            }
        }
    };
    switch (FMode) {
    case mmSplit: {
        SplitRules->setEditText(r.text("sr"));
        OutputFilenameRules->setEditText(r.text("ofr"));
        const QString folder = r.text("of");
        FOutputPath = folder.isEmpty() ? FInitialOutputPath : folder;
        OutputFolder->setText(FOutputPath);
        o.IncludeLayers = r.flag("kl");
        o.IncludeBookmarks = r.flag("kb");
        break;
    }
    case mmMerge:
    case mmInsertAppend:
        DeleteSrcFilesAfterMerge->setChecked(r.flag("dsf"));
        o.IncludeLayers = r.flag("kl");
        o.GroupLayers = r.flag("gl");
        o.IncludeBookmarks = r.flag("kb");
        o.GroupBookmarks = r.flag("gb");
        o.BookmarkAll = r.flag("aab");
        // A text without this tag keeps the present name, while a tag with an empty value clears
        // it.
        if (r.has("fpbn"))
            setBookmarkName(o, r.text("fpbn"));
        o.AddBlankPage = r.flag("abp");
        // Unlike the other flags, this one counts as on when it is missing or empty.
        o.UseSourceDPI = (r.text("spwidpi").isEmpty() ? QStringLiteral("1") : r.text("spwidpi")) == QLatin1String("1");
        o.DefaultDPI = readResolution(r);
        if (FMode == mmInsertAppend) {
            // Compared with "0" and not read through flag, because a missing tag would also come
            // out as false and so be taken for "before".
            const bool before = r.text("insa") == QLatin1String("0");
            if (before)
                InsertBefore->setChecked(true);
            r.index(FileSaveMode, "fsm", 0);
            if (before && r.flag("st1") && InsertAppendFilesList->topLevelItemCount() == 1)
                InsertAppendFilesList->topLevelItem(0)->setText(1, QStringLiteral("1"));
        }
        window(FMode == mmInsertAppend);
        break;
    case mmOpenOptions: {
        // The boxes come with their dependent controls. The values below are set whether or not
        // their control is enabled.
        applyOpenOptionsChangeBoxes(r.flag("cvp"), r.flag("cpl"), r.flag("coa"), r.flag("cpm"));
        const int vp = r.number("vp", 0);
        HideToolbar->setChecked(vp & 1);
        HideMenubar->setChecked(vp & 2);
        HideWindowUI->setChecked(vp & 4);
        FitWindow->setChecked(vp & 8);
        CenterWindow->setChecked(vp & 16);
        DisplayDocTitle->setChecked(vp & 32);
        r.index(NuonFullScreenPageMode, "nfpm", 0);
        r.index(ReadDirection, "rd", 0);
        r.index(PageLayout, "pl", 0);
        Magnification->setEditText(r.text("mag"));
        OpenAtPage->setText(r.text("oap"));
        r.index(PageMode, "pm", 0);
        CreateBackupOfFile->setChecked(r.flag("cbf"));
        break;
    }
    case mmSecurity:
        // In this order: each step's dependencies decide what the next may take.
        r.index(Compatibility, "c", 0);
        EncryptLevelSelectorClick();
        r.index(EncryptLevelSelector, "el", 0);
        EncryptLevelSelectorClick();
        r.index(DocumentComponentstoEncrypt, "c2e", 0);
        RestrictPrintAndEdits->setChecked(r.flag("rpe"));
        EncryptLevelSelectorClick();
        r.index(PrintRestrictions, "pr", 0);
        r.index(ChangesRestrictions, "cr", 0);
        CopyAllowed->setChecked(r.flag("ca"));
        CopyAllowedClick();
        TextAccess->setChecked(r.flag("taa"));
        // The open-password box only while it may be changed (parts 2 require it).
        if (NeedPassToOpen->isEnabled()) {
            NeedPassToOpen->setChecked(r.flag("npo"));
            // The password field and its label follow the box, so a password can be entered only
            // when one is asked for.
            UserPassword->setEnabled(NeedPassToOpen->isChecked());
            UserPasswordLabel->setEnabled(NeedPassToOpen->isChecked());
        }
        CreateBackupOfFile->setChecked(r.flag("cbf"));
        break;
    case mmExtractText: {
        PageRange->setText(r.text("pr"));
        PageBreakString->setText(r.text("pb"));
        r.index(Encoding, "enc", 0);
        const QString folder = r.text("of");
        // A stored folder that no longer exists is ignored. The default entry is then selected,
        // which is the second when a folder entry heads the list and the first otherwise.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            SetTextOutputFolder(folder);
        } else {
            ExtractTextOutputFolder->setCurrentIndex(ExtractTextOutputFolder->count() == 3 ? 1 : 0);
        }
        break;
    }
    case mmPackage: {
        // While the panel is disabled, the choice between the two cover sheets stays as it is; the
        // file name below is set in either case. Here any number other than 0 means the custom
        // sheet, not just 1.
        if (CreateEditPDFPackageOptPanel->isEnabled()) {
            if (r.number("cs", 0) != 0)
                PackageCustomCoverSheetOpt->setChecked(true);
            else
                PackageDefaultCoverSheetOpt->setChecked(true);
        }
        PackageCustomCoverSheetFile->setText(r.text("ccs"));
        // The fourth view is not offered: a later choice falls back to the second.
        int view = r.number("iv", 1);
        if (view > 2)
            view = 1;
        InitialViewRadioGroup->setCurrentIndex(std::clamp(view, 0, InitialViewRadioGroup->count() - 1));
        r.index(InitialDocumentRadioGroup, "id", 1);
        CreateBackupOfFile->setChecked(r.flag("cbf"));
        break;
    }
    default: break;
    }
}

// Brings the options and the controls of the current mode to their defaults. ApplySettingsText
// comes here for an empty text. The size and position of the window are not touched.
void TMixToolsForm::resetSettings()
{
    // Replaces the whole structure, including options that the current mode does not show, such as
    // KeepTimestamps. It has to come before the switch, which then sets the values that a mode
    // wants otherwise.
    FNewDocOptions = TMixToolsOptions{};
    TMixToolsOptions& o = FNewDocOptions;
    switch (FMode) {
    case mmSplit:
        SplitRules->setEditText(QStringLiteral("x1"));
        OutputFilenameRules->setEditText(QString());
        FOutputPath = FInitialOutputPath;
        OutputFolder->setText(FOutputPath);
        o.IncludeLayers = 1;
        o.IncludeBookmarks = 1;
        break;
    case mmMerge:
    case mmInsertAppend:
        o.IncludeLayers = 1;
        o.GroupLayers = 1;
        o.IncludeBookmarks = 0;
        o.GroupBookmarks = 1;
        o.BookmarkAll = 0;
        setBookmarkName(o, QStringLiteral("[F]"));
        DeleteSrcFilesAfterMerge->setChecked(false);
        o.AddBlankPage = 0;
        o.UseSourceDPI = 1;
        o.DefaultDPI = 72;
        if (FMode == mmInsertAppend) {
            InsertAfter->setChecked(true);
            FileSaveMode->setCurrentIndex(0);
        }
        break;
    case mmOpenOptions:
        // With another tag the change boxes keep their state, and even with 0 the call does
        // nothing while FChangeBoxesFixed is set.
        if (FQuickSettingsTag == 0)
            applyOpenOptionsChangeBoxes(true, true, true, true);
        for (QCheckBox* c : {HideToolbar, HideMenubar, HideWindowUI, FitWindow, CenterWindow, DisplayDocTitle})
            c->setChecked(false);
        for (QComboBox* c : {NuonFullScreenPageMode, ReadDirection, PageLayout, Magnification, PageMode})
            c->setCurrentIndex(0);
        OpenAtPage->setText(QStringLiteral("1"));
        CreateBackupOfFile->setChecked(true);
        break;
    case mmSecurity:
        Compatibility->setCurrentIndex(0);
        EncryptLevelSelector->setCurrentIndex(0);
        DocumentComponentstoEncrypt->setCurrentIndex(0);
        RestrictPrintAndEdits->setChecked(false);
        NeedPassToOpen->setChecked(false);
        // Runs after the choices above are back at their defaults, so that the dependent controls
        // are brought in line with those and not with the earlier ones. The restrictions are set
        // after it, in the same order as in ApplySettingsText.
        EncryptLevelSelectorClick();
        UserPassword->clear();
        OwnerPassword->clear();
        PrintRestrictions->setCurrentIndex(0);
        ChangesRestrictions->setCurrentIndex(0);
        CopyAllowed->setChecked(false);
        TextAccess->setChecked(true);
        CreateBackupOfFile->setChecked(true);
        break;
    case mmExtractText:
        PageRange->clear();
        PageBreakString->clear();
        Encoding->setCurrentIndex(1);
        ExtractTextOutputFolder->setCurrentIndex(ExtractTextOutputFolder->count() == 3 ? 1 : 0);
        break;
    case mmPackage:
        PackageDefaultCoverSheetOpt->setChecked(true);
        PackageCustomCoverSheetFile->clear();
        InitialViewRadioGroup->setCurrentIndex(1);
        InitialDocumentRadioGroup->setCurrentIndex(1);
        CreateBackupOfFile->setChecked(true);
        break;
    default: break;
    }
}

// ---- history lists ------------------------------------------------------------------

void TMixToolsForm::LoadHistoryLists()
{
    for (QComboBox* combo : {SplitRules, OutputFilenameRules}) {
        // Kept aside because filling an empty combo box selects its first item and so changes the
        // text in the field.
        const QString typed = combo->currentText();
        try {
            TRegistry reg(false);
            // The key ends in the object name of the box, so renaming the control cuts it off from
            // its stored history. SaveHistoryLists builds the same name.
            if (!reg.OpenKeyReadOnly(kHistoryKey + combo->objectName()))
                continue;
            std::vector<std::pair<QString, int>> lines;
            LoadIndexedStringsFromRegistry(reg, lines);
            for (const auto& [item, number] : lines)
                combo->addItem(item);
        } catch (const std::exception&) {
        }
        // The field keeps what it held; the list only offers.
        combo->setCurrentIndex(-1);
        // Must follow the change of index, which can empty the field. Both lines stand after the
        // try block, so the text also comes back when reading fails partway.
        combo->setEditText(typed);
    }
}

// Puts the texts now in the split fields at the head of their lists and stores the lists, newest
// first. It does nothing for a window that is in another mode or not visible.
void TMixToolsForm::SaveHistoryLists()
{
    if (FMode != mmSplit || !isVisible())
        return;
    for (QComboBox* combo : {SplitRules, OutputFilenameRules}) {
        const QString typed = combo->currentText();
        if (typed.isEmpty())
            continue;
        // The case counts, so "A" and "a" are separate entries. A text already at the head needs
        // no change, and the registry isn't written then.
        const int at = combo->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at == 0)
            continue;
        // An older entry is moved, not doubled: with a, b, c in the list, using c gives c, a, b.
        if (at > 0)
            combo->removeItem(at);
        combo->insertItem(0, typed);
        // Ten entries are kept; the oldest, at the end, drop out first.
        while (combo->count() > 10)
            combo->removeItem(combo->count() - 1);
        combo->setCurrentIndex(0);
        combo->setEditText(typed);
        // A failed write is passed over, and the next field still gets its turn. The list in the
        // window has its new order by then.
        try {
            TRegistry reg(true);
            if (!reg.OpenKey(kHistoryKey + combo->objectName(), true))
                continue;
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            // A shorter list takes its stale values with it.
            SaveStringsToRegistry(reg, items, true);
        } catch (const std::exception&) {
        }
    }
}

// Removes the selected history item and returns whether it did. It returns false when nothing is
// selected or the field's text differs from the item, so that text being edited isn't mistaken for
// a chosen entry. The registry is not written here.
bool TMixToolsForm::CBKeyDownDeleteItem(QComboBox* combo)
{
    const int index = combo->currentIndex();
    if (index < 0 || combo->itemText(index) != combo->currentText())
        return false;
    combo->removeItem(index);
    if (combo->count() == 0) {
        combo->setCurrentIndex(-1);
        combo->setEditText(QString());
    } else {
        // Selects the item before the removed one: after item 3 it is item 2, and after item 0 the
        // new first one.
        combo->setCurrentIndex(std::max(index - 1, 0));
    }
    return true;
}

} // namespace tessivo::mixtools
