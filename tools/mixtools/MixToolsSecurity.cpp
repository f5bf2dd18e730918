// The MixTools runs that change or read whole files one at a time: password
// security (mode 6), open options (mode 4) and text extraction (mode 7),
// with the reading of a single file's current protection or open options
// into the controls.

#include "MixToolsForm.h"
#include "MixToolsRun.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "core/ui/Gauge.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/content/textextract/TextExtractor.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/docsettings/PdfOpenOptions.h"
#include "pdf/engine/encrypt/PdfEncrypt.h"
#include "pdf/engine/rules/SplitRules.h"
#include "pdf/reader/passwords/PasswordStore.h"
#include "pdf/reader/passwords/ResolvePassword.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <bit>

namespace tessivo::mixtools {

using namespace pdf::engine;

namespace {

// The permission bits of each choice, for compatibility 0 (the 40-bit
// handlers' bits) and above it. Writing adds a choice's bits to the start
// value; reading takes, per list, the choice with the most bits that are all
// set.
struct TPermissionBits {
    std::uint32_t Start;
    std::uint32_t Copy;   // 0: copying allowed opens everything (-4)
    std::uint32_t Access; // 0: no separate text access
    std::array<std::uint32_t, 5> Change;
    int ChangeCount;
    std::array<std::uint32_t, 3> Print;
    int PrintCount;
};

// The first row serves compatibility 0, the second everything above it. Index 0 of each list is
// the choice that adds no bits. The arrays are padded with zeros to a common size, so ChangeCount
// and PrintCount, not the array size, say which indexes count.
constexpr TPermissionBits kPermissionBits[2] = {
    {0xFFFFFFC0u, 0, 0, {0, 0x20, 0x08, 0x28, 0}, 4, {0, 0x04, 0}, 2},
    {0xFFFFF0C0u, 0x10, 0x200, {0, 0x400, 0x100, 0x120, 0x128}, 5, {0, 0x04, 0x804}, 3},
};

// Compatibility 1 to 4 share one row, as the bits differ only between the 40-bit handlers and the
// later ones.
const TPermissionBits& bitsOf(int compatibility) { return kPermissionBits[compatibility > 0 ? 1 : 0]; }

// The choice whose bits are all set and are the most; -1 when only the
// choice without bits fits and keepNone is asked.
int choiceOf(const std::uint32_t* bits, int count, std::uint32_t p)
{
    // Starts at choice 0, which is also the result when no other choice has all its bits set;
    // PermissionChoicesOf turns that 0 into -1 for the change list.
    int best = 0;
    int bestBits = 0;
    for (int i = 1; i < count; ++i) {
        const int n = std::popcount(bits[i]);
        // The strict comparison lets a richer choice win and keeps the earlier one on a tie. With
        // 0x20 and 0x08 both set at compatibility 0, choices 1 and 2 match with one bit each, and
        // choice 3, 0x28, wins with two.
        if ((p & bits[i]) == bits[i] && n > bestBits) {
            best = i;
            bestBits = n;
        }
    }
    return best;
}

// As unsigned bits this is 0xFFFFFFFC: everything set except the two lowest bits.
constexpr std::int32_t kAllAllowed = -4;

} // namespace

// Builds the signed permission value from the choices in the controls. At compatibility 1 with
// print 2, change 4 and text access but no copying, 0xFFFFF0C0 takes on 0x200, 0x128 and 0x804 and
// becomes 0xFFFFFBEC, which is -1044. PermissionChoicesOf reads the same choices back from it.
std::int32_t SecurityPermissions(int compatibility, int print, int change, bool copy, bool access)
{
    const TPermissionBits& t = bitsOf(compatibility);
    // This row has no copy bit of its own, so copying allowed gives the value that allows
    // everything, whatever print and change say. PermissionsDropped tells the caller when that
    // loses a choice.
    if (compatibility == 0 && copy)
        return kAllAllowed;
    std::uint32_t p = t.Start;
    if (copy)
        p |= t.Copy;
    if (access && compatibility > 0)
        p |= t.Access;
    // An index outside the list, such as the -1 of a combo box without a selection, adds nothing
    // and so leaves the stricter start value.
    if (change >= 0 && change < t.ChangeCount)
        p |= t.Change[size_t(change)];
    if (print >= 0 && print < t.PrintCount)
        p |= t.Print[size_t(print)];
    return std::int32_t(p);
}

// The reverse of SecurityPermissions: finds the choices that best describe a stored value. Bits
// that belong to no choice are ignored.
TPermissionChoices PermissionChoicesOf(int compatibility, std::int32_t permissions)
{
    const TPermissionBits& t = bitsOf(compatibility);
    const auto p = std::uint32_t(permissions);
    TPermissionChoices c;
    // The copy bit is tested directly as 0x10, because the table holds 0 for it at compatibility
    // 0.
    c.Copy = (p & 0x10) != 0;
    // Compatibility 0 has no separate bit for text access, so it follows copying.
    c.Access = compatibility > 0 ? (p & t.Access) != 0 : c.Copy;
    const int change = choiceOf(t.Change.data(), t.ChangeCount, p);
    // -1 means that no change choice matched; ReadSecurity then leaves the list on its present
    // entry.
    c.Change = change > 0 ? change : -1;
    c.Print = choiceOf(t.Print.data(), t.PrintCount, p);
    return c;
}

// Versions are written as two digits without the dot, so 17 stands for 1.7. Values outside 0 to 4
// are clamped, which also covers the -1 of an empty combo box.
int CompatibilityVersion(int compatibility)
{
    static constexpr int kVersions[] = {11, 14, 15, 16, 17};
    return kVersions[std::clamp(compatibility, 0, 4)];
}

int CompatibilityOfVersion(int version)
{
    // Versions 11 to 13 all fall to 0; above that 14 gives 1 and 17 gives 4, and anything higher
    // stays at 4. CompatibilityVersion maps each of the five results back to a version that gives
    // the same result.
    if (version < 14)
        return 0;
    return std::min(4, version - 13);
}

// Tells whether the value for copying at compatibility 0 would undo a chosen restriction. Print 1
// and change 3 are the exception, because 0xFFFFFFC0 with 0x04, 0x28 and the copy bit 0x10 is
// already 0xFFFFFFFC, that is -4.
bool PermissionsDropped(int compatibility, int print, int change, bool copy)
{
    // At compatibility 0 copying allowed allows everything; only the choices
    // that already allow everything lose nothing.
    return compatibility == 0 && copy && !(print == 1 && change == 3);
}

// ---- password security ---------------------------------------------------------------

namespace {

TDocOpenParams openParams(QObject* owner, std::uint8_t scope, bool noWindow)
{
    TDocOpenParams params;
    params.Owner = owner;
    params.Scope = scope;
    params.NoPrompt = noWindow ? 1 : 0;
    return params;
}

} // namespace

// Shows the current protection of one file in the controls. Returns false, with the controls
// untouched, if the file's encryption cannot be read.
bool TMixToolsForm::ReadSecurity(const QString& fileName)
{
    TPDFSetResetEncryptByPassword reader(openParams(this, 7, FNoWindow));
    if (!reader.ReadEncryption(fileName))
        return false;
    // This is only a first value from the file's version; the tests below lower or raise it to fit
    // the method, the parts encrypted and the permission bits actually found.
    int compatibility = CompatibilityOfVersion(reader.Version);
    // The 40-bit handler's values carry every bit above 0xFF; at a version
    // that says more the choices are still those of compatibility 0.
    if (reader.Method != emNone && reader.R == 2 && compatibility <= 1
        && (std::uint32_t(reader.Permissions) & 0xF00u) == 0xF00u && reader.Permissions != kAllAllowed)
        compatibility = 0;
    // A method or part the version alone would not offer raises it, so that
    // the file's protection can be shown as it is.
    if (reader.Method == emAES_256)
        compatibility = 4;
    else if (reader.Method == emAES_128 || reader.Scope == esEmbeddedFiles)
        compatibility = std::max(compatibility, 3);
    else if (reader.Scope == esAllButMetadata)
        compatibility = std::max(compatibility, 2);
    else if (reader.Method == emRC4_128)
        compatibility = std::max(compatibility, 1);
    // The controls are set from the general to the particular: compatibility, level, parts, then
    // passwords and permissions. The click handler is called by hand after each step, so that the
    // next control is set or read in the state that belongs to the previous choice.
    Compatibility->setCurrentIndex(compatibility);
    EncryptLevelSelectorClick();
    EncryptLevelSelector->setCurrentIndex(reader.Method);
    EncryptLevelSelectorClick();
    // A file without encryption gets the first entry, as its Scope describes nothing.
    DocumentComponentstoEncrypt->setCurrentIndex(reader.Method == emNone ? 0 : reader.Scope);
    EncryptLevelSelectorClick();
    if (reader.Method == emNone)
        return true;
    // The passwords are compared with a marker, so this learns only that a password exists; no
    // password text is put into the edit fields.
    if (NeedPassToOpen->isEnabled())
        NeedPassToOpen->setChecked(reader.UserPassword == PasswordMarker());
    // Restrictions are shown only if there is a permissions password, the value really forbids
    // something and more than the attachments is encrypted.
    const bool restricted = reader.OwnerPassword == PasswordMarker() && reader.Permissions != kAllAllowed
        && reader.Scope != esEmbeddedFiles;
    RestrictPrintAndEdits->setChecked(restricted);
    EncryptLevelSelectorClick();
    if (restricted) {
        const TPermissionChoices c = PermissionChoicesOf(compatibility, reader.Permissions);
        // The choice is limited to the entries the list holds now, since their number need not
        // match the table's.
        PrintRestrictions->setCurrentIndex(std::clamp(c.Print, 0, PrintRestrictions->count() - 1));
        if (c.Change >= 0)
            ChangesRestrictions->setCurrentIndex(std::clamp(c.Change, 0, ChangesRestrictions->count() - 1));
        CopyAllowed->setChecked(c.Copy);
        CopyAllowedClick();
        // Copying allowed includes text access, so the box is ticked for either. At compatibility
        // 0 it is left alone, as there is no such bit.
        if (compatibility > 0)
            TextAccess->setChecked(c.Access || c.Copy);
    }
    EncryptLevelSelectorClick();
    return true;
}

// Writes the chosen password security into each batch file, or into a temporary copy of the first
// one for a preview. All questions about the settings are settled before Begin, so those early
// returns need no End.
void TMixToolsForm::RunSecurity(bool preview)
{
    if (FBatchFiles.empty())
        return;
    const int compatibility = Compatibility->currentIndex();
    const int level = EncryptLevelSelector->currentIndex();
    const int parts = DocumentComponentstoEncrypt->currentIndex();
    // Level 0 means no security, which switches off both passwords, whatever the boxes still show.
    const bool needOpen = level > 0 && NeedPassToOpen->isChecked();
    // With only the attachments encrypted, which is parts 2, permissions do not apply and the box
    // is ignored.
    const bool restrict = level > 0 && parts != 2 && RestrictPrintAndEdits->isChecked();
    // Encryption without any password or restriction would have no effect to offer, so the run is
    // refused and counted as failed.
    if (level > 0 && !needOpen && !restrict) {
        FRunFailure = 1;
        QString text = TranslateText(QStringLiteral(
            "At least an open password or permissions specification is needed to apply password security. If what you "
            "want is to remove security, set the encrypt level to \"No Security\"."));
        text.replace(QLatin1String("/n"), QLatin1String("\n"));
        if (!FNoWindow)
            AddToRunLog(text);
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), text);
        return;
    }
    if (needOpen && UserPassword->text().isEmpty()) {
        showError(parts == 2 ? QStringLiteral("Please define the attachments open password or disable the option")
                             : QStringLiteral("Please define the open password or disable the option"));
        UserPassword->setFocus();
        return;
    }
    // The permissions password may stay empty only if an open password is set.
    if (restrict && !needOpen && OwnerPassword->text().isEmpty()) {
        showError(QStringLiteral("Please define the permissions password or disable the option"));
        OwnerPassword->setFocus();
        return;
    }
    const int print = PrintRestrictions->currentIndex();
    const int change = ChangesRestrictions->currentIndex();
    const bool copy = CopyAllowed->isChecked();
    // A hidden run logs the loss and carries on; with a window the run starts only after OK, and
    // an unanswered question counts as Cancel.
    if (restrict && PermissionsDropped(compatibility, print, change, copy)) {
        // Never dropped in silence: asked first, or said in the run log.
        const QString text = TranslateText(QStringLiteral(
            "At this compatibility, allowing copying allows printing and every change: the print and change "
            "restrictions chosen cannot be kept."));
        if (FNoWindow) {
            AddToRunLog(text);
        } else if (FPrompter.Ask(TPromptKind::Warning, QStringLiteral("Warning"),
                                 text + QLatin1Char('\n') + TranslateText(QStringLiteral("Apply the security anyway?")),
                                 mbOK | mbCancel, mrCancel)
                   != mrOk) {
            return;
        }
    }
    // The passwords are emptied when their option is off, so text left in a disabled field reaches
    // neither the file nor the password store.
    const QString openPassword = needOpen ? UserPassword->text() : QString();
    const QString ownerPassword = restrict ? OwnerPassword->text() : QString();
    // Remembered only when the person asks for it: the open password as the
    // store's one entry without a name, the permissions password under the
    // name of each file that gets it.
    const bool remember = RememberPasswords->isChecked();
    if (remember && !openPassword.isEmpty())
        pdf::AddPasswordToStore(openPassword);
    // Without restrictions the value is -4, the same one ReadSecurity takes for an unrestricted
    // file.
    const std::int32_t permissions =
        restrict ? SecurityPermissions(compatibility, print, change, copy, TextAccess->isChecked()) : kAllAllowed;

    const int count = preview ? 1 : int(FBatchFiles.size());
    FRun->Begin(count, preview);
    const bool backup = CreateBackupOfFile->isChecked();
    int done = 0;
    bool keepOpen = false;
    QStringList warnings;
    for (int i = 0; i < count; ++i) {
        const QString source = FBatchFiles[size_t(i)].FileName;
        FRun->StartFile(i, source);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
        // A new writer for each file, so a password given for one file is not carried over to the
        // next. It is told not to prompt, because the loop further down does the asking.
        TPDFSetResetEncryptByPassword writer(openParams(this, 7, true));
        writer.OnProgress = [this](std::int32_t maximum, std::int32_t position, bool& cancel,
                                   const TUpdateProgressInfo& info) {
            HandleUpdateProgress(maximum, position, cancel, info);
        };
        writer.UserPassword = openPassword;
        writer.OwnerPassword = ownerPassword;
        writer.Method = std::uint8_t(level);
        writer.Scope = std::uint8_t(level > 0 ? parts : 0);
        writer.Version = CompatibilityVersion(compatibility);
        writer.Permissions = permissions;
        const QString name = QFileInfo(source).fileName();
        // A signed file left alone by choice (or with nobody to ask) is
        // passed over: said once, not also reported as a failure.
        bool signedLeft = false;
        // Returning false leaves the signed file alone. signedLeft passes the reason on to the
        // code after WriteFile, which would otherwise report the refusal as a failure. A hidden
        // run always declines and logs it.
        writer.ConfirmSignedRewrite = [this, &name, &source, &signedLeft] {
            if (FNoWindow) {
                AddToRunLog(QDir::toNativeSeparators(source) + QStringLiteral(": ")
                            + TranslateText(QStringLiteral("signed; its security was left as it is")));
                signedLeft = true;
                return false;
            }
            signedLeft = FPrompter.Ask(TPromptKind::Warning, QStringLiteral("Warning"),
                                       TranslateText(QStringLiteral("\"%1\" is signed: once its security changes "
                                                                    "its signatures will no longer verify. Change it "
                                                                    "anyway?"))
                                           .arg(name),
                                       mbYes | mbNo, mrNo)
                != mrYes;
            return !signedLeft;
        };
        // The result goes to a temporary file first and reaches the target only through
        // placeOutput, so a failed write leaves the source as it was.
        const QString temp = newTempPDF();
        bool ok = !temp.isEmpty();
        if (ok) {
            // The first try uses no password from the person. Each further try writes to the same
            // temporary file, and the loop ends on success, on a problem that is not the password,
            // on Cancel or when the question is dismissed.
            ok = writer.WriteFile(source, temp);
            // The remembered passwords were tried; a person is asked for the
            // permissions password until it is given right or refused.
            while (!ok && writer.PasswordProblem && !FNoWindow && FButton1Tag != 1) {
                const std::optional<QString> given = FPrompter.AskSecret(
                    QStringLiteral("Password"), TranslateText(QStringLiteral("Permissions password of \"%1\"")).arg(name));
                if (!given)
                    break;
                writer.Password = *given;
                ok = writer.WriteFile(source, temp);
            }
        }
        const QString reason = writer.LastError;
        if (!ok) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            // A cancel is tested before the failure report, because a write that was stopped also
            // comes back as not ok.
            if (FButton1Tag == 1)
                break;
            if (!signedLeft && !reportFileFailure(source, reason, i, count)) {
                // If the first file fails and the person stops there, the window stays open so
                // that the settings can be changed.
                keepOpen = i == 0;
                break;
            }
        } else if (preview) {
            // The cancel may have arrived after the write had succeeded; the preview is then
            // dropped and not opened.
            if (FButton1Tag != 1)
                showPreview(temp);
            else
                QFile::remove(temp);
        } else {
            // What the writer wants a person to know is said once after the
            // run (a hidden run has nobody to tell).
            for (const QString& w : writer.Warnings)
                if (!warnings.contains(w))
                    warnings << w;
            // Done on the temporary file, since the source with its old times may be replaced by
            // the placing.
            if (FNewDocOptions.KeepTimestamps)
                CopyFileTimesW(source, temp);
            QString target = source;
            bool stop = false;
            if (placeOutput(temp, target, backup ? 1 : 0, count, i, stop)) {
                // Counts only files really put in place; with 0 at the end the window stays open.
                ++done;
                // Stored only after the placing succeeded and under the final name, which a rename
                // may have changed.
                if (remember && !ownerPassword.isEmpty())
                    pdf::PasswordManager().SetPassword(target, ownerPassword);
                ReportRunOutput(target, false);
            }
            if (stop)
                break;
        }
        if (FRun->CancelRequested())
            break;
    }
    // Told before End, because End may finish the window.
    if (!FNoWindow && !warnings.isEmpty()) {
        QStringList texts;
        for (const QString& w : warnings)
            texts << TranslateText(w);
        FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"), texts.join(QLatin1Char('\n')));
    }
    if (preview) {
        FRun->End(false);
        return;
    }
    // With files done and no stop at the first one the window is finished. If the second of three
    // files fails and the person stops, done is 1 and the window still closes.
    FRun->End(done > 0 && !keepOpen);
}

// ---- open options ---------------------------------------------------------------------

bool TMixToolsForm::ReadOpenOptions(const QString& fileName)
{
    TPDFOpenOptions reader(openParams(this, 3, FNoWindow));
    TOpenOptions o;
    if (!reader.ReadOptions(fileName, o))
        return false;
    HideToolbar->setChecked(o.HideToolbar);
    HideMenubar->setChecked(o.HideMenubar);
    HideWindowUI->setChecked(o.HideWindowUI);
    FitWindow->setChecked(o.FitWindow);
    CenterWindow->setChecked(o.CenterWindow);
    DisplayDocTitle->setChecked(o.DisplayDocTitle);
    // A value beyond the end of the list is shown as the last entry; the same is done for the
    // layout and the mode below.
    NuonFullScreenPageMode->setCurrentIndex(std::min<int>(o.NonFullScreenPageMode, NuonFullScreenPageMode->count() - 1));
    ReadDirection->setCurrentIndex(o.DirectionR2L ? 1 : 0);
    PageLayout->setCurrentIndex(std::min<int>(o.PageLayout, PageLayout->count() - 1));
    PageMode->setCurrentIndex(std::min<int>(o.PageMode, PageMode->count() - 1));
    OpenAtPage->setText(QString::number(o.OpenPage));
    // A percentage is text and may not be among the list's entries, so it is selected when found
    // and typed into the edit part when not. The other kinds are the list's first five entries, in
    // the order of their numbers.
    if (o.Zoom.ZoomKind == zkPercent) {
        const QString text = QString::fromLatin1(o.Zoom.ZoomText).trimmed();
        const int item = Magnification->findText(text);
        if (item >= 0)
            Magnification->setCurrentIndex(item);
        else
            Magnification->setEditText(text);
    } else {
        Magnification->setCurrentIndex(std::clamp<int>(o.Zoom.ZoomKind, 0, 4));
    }
    return true;
}

// Keeps the text the field had on entry, so that MagnificationExit can put it back if the new text
// makes no sense.
void TMixToolsForm::MagnificationEnter() { FMagnificationText = Magnification->currentText(); }

// Brings typed text into one form: "125 %" is cut at the percent sign, trimmed, read as 125 and
// written back as "125%". Text that is no number must be one of the list's entries; otherwise the
// text from before the edit returns.
void TMixToolsForm::MagnificationExit()
{
    QString text = Magnification->currentText();
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    if (percent >= 0)
        text = text.left(percent);
    text = text.trimmed();
    bool number = false;
    const double value = text.toDouble(&number); // '.' as separator, whatever the locale
    // Negative numbers are refused here and end up in the search below, like any other text.
    if (number && value >= 0) {
        Magnification->setEditText(QString::number(value, 'g', 15) + QLatin1Char('%'));
        return;
    }
    const int item = Magnification->findText(Magnification->currentText());
    if (item >= 0)
        Magnification->setCurrentIndex(item);
    else
        Magnification->setEditText(FMagnificationText);
}

// Collects the options once from the controls and writes them into each batch file. Unlike
// RunSecurity it writes straight to the source name and leaves backup and times to WriteOptions;
// only a preview gets a temporary file.
void TMixToolsForm::RunOpenOptions(bool preview)
{
    if (FBatchFiles.empty())
        return;
    TOpenOptions o;
    o.HideToolbar = HideToolbar->isChecked();
    o.HideMenubar = HideMenubar->isChecked();
    o.HideWindowUI = HideWindowUI->isChecked();
    o.FitWindow = FitWindow->isChecked();
    o.CenterWindow = CenterWindow->isChecked();
    o.DisplayDocTitle = DisplayDocTitle->isChecked();
    // An empty selection gives -1, which would turn into 255 in the unsigned byte, so it is raised
    // to 0 first.
    o.NonFullScreenPageMode = std::uint8_t(std::max(0, NuonFullScreenPageMode->currentIndex()));
    o.DirectionR2L = ReadDirection->currentIndex() == 1;
    o.PageLayout = std::uint8_t(std::max(0, PageLayout->currentIndex()));
    o.PageMode = std::uint8_t(std::max(0, PageMode->currentIndex()));
    bool number = false;
    const int page = OpenAtPage->text().trimmed().toInt(&number);
    // Text that is no whole number falls back to page 1.
    o.OpenPage = number ? page : 1;
    const QString zoom = Magnification->currentText();
    // Only the first five entries stand for a zoom kind, with the index as its number. A later
    // entry such as a percentage, or typed text, leaves kind at -1 and is stored as text.
    int kind = -1;
    for (int i = 0; i < 5 && i < Magnification->count(); ++i)
        if (Magnification->itemText(i) == zoom)
            kind = i;
    if (kind >= 0) {
        o.Zoom.ZoomKind = kind;
    } else {
        o.Zoom.ZoomKind = zkPercent;
        o.Zoom.ZoomText = zoom.trimmed().toLatin1();
    }
    // One file writes every group; several write the groups chosen.
    const bool several = FBatchFiles.size() > 1;
    const int count = preview ? 1 : int(FBatchFiles.size());
    FRun->Begin(count, preview);
    // Held at 0 during the loop and set to 1 again after it, as RunTextExtract does too. The loop
    // is therefore left with break and never with return, which would skip this and End.
    FButton2Tag = 0;
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const QString source = FBatchFiles[size_t(i)].FileName;
        FRun->StartFile(i, source);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
        TPDFOpenOptions writer(openParams(this, 3, FNoWindow));
        writer.ChangeViewerPref = !several || ChangeViewerPref->isChecked();
        writer.ChangePageLayout = !several || ChangePageLayout->isChecked();
        writer.ChangePageMode = !several || ChangePageMode->isChecked();
        writer.ChangeOpenAction = !several || ChangeOpenAction->isChecked();
        writer.OnProgress = [this](std::int32_t maximum, std::int32_t position, bool& cancel,
                                   const TUpdateProgressInfo& info) {
            HandleUpdateProgress(maximum, position, cancel, info);
        };
        writer.OnFileError = [this](std::uint8_t kind, const QString& message, bool renameAllowed,
                                    std::uint8_t& action, QString& fileName) {
            HandleFileError(kind, message, renameAllowed, action, fileName);
        };
        // Cleared for each file, so that its value after WriteOptions speaks of this file alone.
        FErrorShown = false;
        // The writer gets its own copy, so whatever it may change in the options does not reach
        // the next file.
        TOpenOptions options = o;
        const QString target = preview ? newTempPDF() : source;
        // An empty target means that no temporary name could be had for the preview; the writer is
        // then not called at all.
        const bool ok = !target.isEmpty()
            && writer.WriteOptions(source, target, options, !preview && CreateBackupOfFile->isChecked(),
                                   !preview && FNewDocOptions.KeepTimestamps != 0);
        if (ok) {
            ++done;
            if (preview)
                showPreview(target);
            else
                ReportRunOutput(target, false);
        } else {
            if (preview && !target.isEmpty())
                QFile::remove(target);
            // The person has seen this error already, so it is only logged and marks the run as
            // failed, and the run goes on. Anything else goes through reportFileFailure, unless it
            // came from a cancel.
            if (FErrorShown) {
                FRunFailure = 1;
                if (isVisible())
                    AddToRunLog(QDir::toNativeSeparators(source) + QStringLiteral(": ") + writer.LastError);
            } else if (FButton1Tag != 1 && !reportFileFailure(source, writer.LastError, i, count)) {
                break;
            }
        }
        if (FRun->CancelRequested())
            break;
    }
    FButton2Tag = 1;
    // Finishes the window only if at least one file was written.
    FRun->End(!preview && done > 0);
}

// ---- text extraction ---------------------------------------------------------------------

namespace {

// Encoding 1 is UTF-8 and 2 is UTF-16 with the low byte first, matching EncodeText. The remaining
// encoding has no mark and gives an empty array.
QByteArray byteOrderMark(int encoding)
{
    if (encoding == 1)
        return QByteArrayLiteral("\xEF\xBB\xBF");
    if (encoding == 2)
        return QByteArrayLiteral("\xFF\xFE");
    return {};
}

} // namespace

// Turns text into the bytes of the chosen encoding, without a byte order mark, so that the pieces
// of several pages can be joined. unmapped is added to and not reset, which lets the caller count
// over a whole file.
QByteArray EncodeText(const QString& text, int encoding, int& unmapped)
{
    if (encoding == 1)
        return text.toUtf8();
    if (encoding == 2) {
        // Each UTF-16 unit is written low byte first: the euro sign, U+20AC, becomes AC 20.
        // Surrogate pairs need no special care here, since both units are written in turn.
        QByteArray out;
        out.reserve(text.size() * 2);
        for (const QChar c : text) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        return out;
    }
    // Windows-1252; a character it cannot hold becomes '?' and is counted.
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A negative result means the code page has no such character. An emoji is two units in
        // the string but gives one "?" and counts once, because the second unit is skipped below.
        const int b = WideCharToCodePageByte(c.unicode(), 1252);
        if (b < 0) {
            ++unmapped;
            out.append('?');
            // A pair of surrogates is one character.
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
        } else {
            out.append(char(b));
        }
    }
    return out;
}

// Makes the text put after each page. The pattern "- [p]/[P] -" on page 3 of 10 gives a line
// break, "- 3/10 -" and another line break. The two marks differ only in case, and the replacing
// respects case.
QString PageBreakText(const QString& pattern, int page, int pageCount)
{
    QString text = pattern;
    text.replace(QLatin1String("[p]"), QString::number(page));
    text.replace(QLatin1String("[P]"), QString::number(pageCount));
    text.prepend(QLatin1String("\r\n"));
    // The size includes the line break just put in front, so more than 2 means the pattern was not
    // empty. An empty pattern gives a single line break and not two.
    if (text.size() > 2)
        text += QLatin1String("\r\n");
    return text;
}

// Finds the name of the text output for one source; despite its name it opens nothing. Returns
// false if there is no name to use, and sets FButton1Tag as well if the person cancelled, which is
// how RunTextExtract tells the two apart.
bool TMixToolsForm::OpenTextOutput(const QString& source, bool preview, QString& outputName)
{
    const int items = ExtractTextOutputFolder->count();
    const int selected = ExtractTextOutputFolder->currentIndex();
    // The entry for the source's own folder moves with the length of the list: it is the first of
    // two or the second of three.
    const bool sourceFolder = (items == 2 && selected == 0) || (items == 3 && selected == 1);
    // Only the last extension is replaced: "a.b.pdf" gives "a.b.txt".
    const QString base = QFileInfo(source).completeBaseName() + QStringLiteral(".txt");
    if (preview) {
        const QString folder = GetTempFolder();
        try {
            outputName = folder.isEmpty() ? QString() : GetUniqueTempFileName(folder, QStringLiteral(".txt"));
        } catch (const ETempFileNameError&) {
            outputName.clear();
        }
        return !outputName.isEmpty();
    }
    // A job may name one file for the whole batch, which is used as it is. Otherwise the name is
    // built from the source, in its own folder or in the chosen one.
    if (!sourceFolder && TextOutputIsOneFile())
        outputName = FOutputPath;
    else if (sourceFolder || FOutputPath.isEmpty())
        outputName = FolderOfFile(source) + base;
    else
        outputName = FolderOfFile(FOutputPath + QStringLiteral("/x")) + base;
    // The single output of a job is taken without asking, even if it exists already.
    if (TextOutputIsOneFile() && !sourceFolder)
        return true;
    if (!QFileInfo::exists(outputName))
        return true;
    // A text file already there is replaced only when the person says so.
    const QFileInfo info(outputName);
    // Counts up until a name is free: "report.txt" gives "report[1].txt", then "report[2].txt".
    auto freeName = [&info] {
        for (int n = 1;; ++n) {
            const QString name = info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
                + QStringLiteral("[%1].").arg(n) + info.suffix();
            if (!QFileInfo::exists(name))
                return name;
        }
    };
    // With nobody to ask, the existing file is kept and the log says where the text went.
    if (FNoWindow) {
        outputName = freeName();
        AddToRunLog(QDir::toNativeSeparators(info.filePath()) + QStringLiteral(": ")
                    + TranslateText(QStringLiteral("exists; the text went to %1")).arg(QDir::toNativeSeparators(outputName)));
        return true;
    }
    const int answer = FPrompter.Ask(
        TPromptKind::Confirm, QStringLiteral("Please confirm"),
        TranslateText(QStringLiteral("The file \"%1\" already exists.")).arg(QDir::toNativeSeparators(outputName)),
        mbYes | mbNo | mbCancel, mrNo,
        {TranslateText(QStringLiteral("Replace")), TranslateText(QStringLiteral("Keep both")),
         TranslateText(QStringLiteral("Cancel"))},
        mrNo);
    if (answer == mrYes)
        return true;
    // "Keep both" is the answer No, and also the one taken when the question stays unanswered, so
    // nothing is overwritten by default.
    if (answer == mrNo) {
        outputName = freeName();
        return true;
    }
    FButton1Tag = 1;
    return false;
}

// A path counts as a file if it neither ends in "/" nor is an existing folder. "C:/out/all.txt" is
// one, "C:/out/" is not; a folder that does not exist yet has to be given with its trailing "/".
bool TMixToolsForm::TextOutputIsOneFile() const
{
    return FJobOptions && !FOutputPath.isEmpty() && !FOutputPath.endsWith(QLatin1Char('/'))
        && !QFileInfo(FOutputPath).isDir();
}

// Appends one page's text and its page break to output, already encoded. page is 0-based, while
// the messages and the page break show it from 1. Returns false only for a page outside the
// document, which ends the caller's page loop.
bool TMixToolsForm::WritePageText(pdf::textextract::TGetTextContent& extractor, const QString& source, int page,
                                  int pageCount, QByteArray& output, int& unmapped)
{
    ProgressBar2->SetProgress(ProgressBar2->Progress() + 1);
    if (page < 0 || page >= pageCount)
        return false;
    QString text;
    // A page that cannot be read is logged and marks the run as failed, but still returns true.
    // Its text is emptied and its page break written, so the numbering in the output stays
    // complete.
    if (!extractor.GetPageText(page, text, 8.0, true)) {
        // Named, and the next pages are still written.
        const QString line = TranslateText(QStringLiteral("Page %1 of \"%2\": its text cannot be read"))
                                 .arg(page + 1)
                                 .arg(QDir::toNativeSeparators(source));
        AddToRunLog(line);
        if (!FNoWindow)
            FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"), line);
        FRunFailure = 1;
        text.clear();
    }
    text += PageBreakText(PageBreakString->text(), page + 1, pageCount);
    output += EncodeText(text, Encoding->currentIndex(), unmapped);
    return true;
}

// Writes the text of the chosen pages, either as one file for each source or, if the job names a
// file, as one combined file that is opened with the first source that gets that far and committed
// after the loop.
void TMixToolsForm::RunTextExtract(bool preview)
{
    if (FBatchFiles.empty())
        return;
    const int count = preview ? 1 : int(FBatchFiles.size());
    FRun->Begin(count, preview);
    FButton2Tag = 0;
    // An empty range means all pages. A real run also writes "1-" into the field, whereas a
    // preview uses the rule but leaves the field empty.
    if (!preview && PageRange->text().trimmed().isEmpty())
        PageRange->setText(QStringLiteral("1-"));
    const QString rule = PageRange->text().trimmed().isEmpty() ? QStringLiteral("1-") : PageRange->text();
    const int encoding = Encoding->currentIndex();
    // One output for the whole batch when the job names a file.
    std::unique_ptr<TSafeOutputFile> combined;
    QString combinedName;
    bool combinedWritten = false;
    for (int i = 0; i < count; ++i) {
        const QString source = FBatchFiles[size_t(i)].FileName;
        FRun->StartFile(i, source);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
        auto extractor = pdf::textextract::CreatePDFTextExtractor(source);
        if (!extractor) {
            if (!reportFileFailure(source, TranslateText(QStringLiteral("not a readable PDF document")), i, count))
                break;
            continue;
        }
        // No pages before any password was tried can mean a locked document. The empty password is
        // tried first; only if that fails are other passwords sought, each tested on this same
        // extractor.
        if (extractor->GetPageCount() == 0) {
            bool unsupported = false;
            if (!extractor->CheckPassword(QString(), unsupported)
                && !pdf::ResolveDocumentPassword(this, source, FNoWindow,
                                                 [&](const QString& password, bool& unsupportedOut) {
                                                     return extractor->CheckPassword(password, unsupportedOut);
                                                 },
                                                 false, QString())) {
                if (!reportFileFailure(source, pdf::PasswordNotAcceptedText(), i, count))
                    break;
                continue;
            }
        }
        // Read again, because the count may become known only once the password has been accepted.
        const int pageCount = extractor->GetPageCount();
        if (pageCount <= 0) {
            if (!reportFileFailure(source, TranslateText(QStringLiteral("not a readable PDF document")), i, count))
                break;
            continue;
        }
        pdf::engine::TSplitRuleParser parser;
        std::vector<std::int32_t> pages;
        if (parser.Parse(WideToAnsiStr(rule))) {
            parser.ResolveRules(pageCount);
            if (parser.RuleCount() > 0)
                parser.GetRulePages(0, pageCount, false, pages, source);
        }
        QString outputName;
        // Once the combined file is open no further name is sought, so outputName stays empty for
        // the later sources.
        if (!combined && !OpenTextOutput(source, preview, outputName)) {
            if (FButton1Tag == 1)
                break;
            if (!reportFileFailure(source, TranslateText(QStringLiteral("the output cannot be created")), i, count))
                break;
            continue;
        }
        ProgressBar2->SetMaxValue(int(pages.size()));
        ProgressBar2->SetProgress(0);
        // True for the first source, by its output name, and for later ones because combined
        // exists. It is never true for a preview, which gets its own temporary file.
        const bool oneFile = !preview && TextOutputIsOneFile() && (combined || outputName == FOutputPath);
        // The combined file gets its mark once, when it is opened.
        QByteArray text = oneFile ? QByteArray() : byteOrderMark(encoding);
        int unmapped = 0;
        for (const std::int32_t page : pages) {
            // Cancel is heard after each page, so a long document can be stopped inside the file.
            if (!WritePageText(*extractor, source, page, pageCount, text, unmapped) || FRun->CancelRequested())
                break;
        }
        // The source is let go before the output is written.
        extractor.reset();
        // The text gathered for this source is dropped on a cancel, but a combined file with
        // earlier sources is still committed below.
        if (FButton1Tag == 1)
            break;
        // One message for the whole file instead of one for each character or page; the text is
        // written all the same.
        if (unmapped > 0) {
            const QString line = TranslateText(QStringLiteral("%1 characters of \"%2\" have no Windows-1252 form and "
                                                              "were written as \"?\""))
                                     .arg(unmapped)
                                     .arg(QDir::toNativeSeparators(source));
            AddToRunLog(line);
            if (!FNoWindow)
                FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"), line);
            FRunFailure = 1;
        }
        if (oneFile && !combined) {
            combined = std::make_unique<TSafeOutputFile>(outputName);
            combinedName = outputName;
            // The mark is written even when it is empty, so one condition covers both opening and
            // the first write. On failure the pointer is reset and the next source tries to open
            // the file again.
            if (!combined->Open() || !combined->Write(byteOrderMark(encoding))) {
                // The text is copied out because the object that holds it is destroyed on the next
                // line.
                const QString why = combined->ErrorString();
                combined.reset();
                if (!reportFileFailure(source, why, i, count))
                    break;
                continue;
            }
        }
        if (combined) {
            if (!combined->Write(text)) {
                reportFileFailure(source, combined->ErrorString(), i, count);
                // Resetting without a Commit gives up the whole combined file, including earlier
                // sources, and keeps the block after the loop from committing it.
                combined.reset();
                break;
            }
            // Tells a file that holds some source's text from one that was merely opened with its
            // mark; only the former is committed.
            combinedWritten = true;
            continue;
        }
        TSafeOutputFile out(outputName);
        // The three steps stop at the first failure, so an output that was not written completely
        // is not committed.
        if (!out.Open() || !out.Write(text) || !out.Commit()) {
            if (!reportFileFailure(source, out.ErrorString(), i, count))
                break;
            continue;
        }
        if (preview) {
            // The same steps as showPreview, written out here because the output is a text file
            // made in this loop.
            markQuickSettingsUsed();
            FTempFiles->Clear();
            FTempFiles->Add(outputName);
            ReportRunOutput(outputName, true);
            openWithShell(outputName);
        } else {
            ReportRunOutput(outputName, false);
        }
        if (FRun->CancelRequested())
            break;
    }
    if (combined && combinedWritten) {
        // The failure is reported with the last index, so it is only announced, as there is no
        // next file to go on to.
        if (combined->Commit())
            ReportRunOutput(combinedName, false);
        else
            reportFileFailure(combinedName, combined->ErrorString(), count - 1, count);
    }
    combined.reset();
    FButton2Tag = 1;
    // A run ends the window whatever happened to its files; a preview stays.
    FRun->End(!preview);
}

} // namespace tessivo::mixtools
