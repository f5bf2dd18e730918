/*
 * Runs the main program as a separate process for downloads and opens the user's guide, reporting
 * failures in dialogs. The download functions all go through RunMainProgramAndWait and differ in
 * the switch they pass and in how they hide the owner meanwhile. ShowUserGuide takes the guide's
 * state from the process's translator and writes back to it once a localized guide has arrived, so
 * a later call opens that guide without asking.
 */
#include "core/ui/UserGuide.h"

#include "core/base/Messages.h"
#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/exec/ExternalPrograms.h"
#include "core/help/HelpBinding.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Translator.h"

#include <QFileInfo>
#include <QWidget>

namespace tessivo {

// The exit code of the program's entry for a branch that this build lacks.
constexpr int kBranchNotAvailable = 3;

int RunMainProgramAndWait(QWidget* owner, const QString& parameters)
{
    const QString program = GetMainProgramPath();
    if (!QFileInfo(program).isFile())
        return -1;
    // Stays -1 unless the launch succeeds and fills in the program's own exit code.
    int code = -1;
    if (!ShellExecuteAndWaitW(program, parameters, QStringLiteral("open"), false, {}, true, &code))
        return -1;
    // The message does not replace the result: the caller still gets code 3.
    if (code == kBranchNotAvailable) {
        MessageRequest m;
        m.caption = TranslateText(QStringLiteral("Error"));
        m.text = TranslateText(QStringLiteral("Downloading is not available in this version of the program."));
        m.type = MsgDlgType::Error;
        ShowMessage(m);
    }
    return code;
}

void ShowUserGuide(QWidget* owner, int helpContext)
{
    TTranslator& t = Translator();
    // With no localized guide missing, no question is asked and the flow goes straight on to
    // ShowHelp.
    int answer = mrNo;
    if (t.LocalizedHelpMissing()) {
        answer = MessageDlgDontShowAgain(
            TranslateText(QStringLiteral("Warning")),
            QStringLiteral("A localized version of the user's guide exist in the current interface idiom but it is not "
                           "installed./nIf you are connected to the Internet click Yes to downlaod it now, or click No "
                           "to load the English localization instead"),
            mbYes | mbNo | mbCancel, false, QLatin1String(RegistryRoot));
        if (answer == mrYes) {
            RunMainProgramAndWait(owner, QStringLiteral("-Gethelpmodule"));
            // The exit code of the download is not looked at. What counts is that the file is
            // there now and lies where guides are allowed; otherwise the help file stays as it
            // was.
            const QString localized = t.LocalizedHelpFile();
            if (t.HelpPageAllowed(localized) && QFileInfo(localized).isFile()) {
                t.SetHelpFile(localized);
                t.SetLocalizedHelpMissing(false);
            }
        }
    }
    // The order matters: on Cancel the test ends before ShowHelp is called.
    if (answer == mrCancel || t.ShowHelp(helpContext))
        return;
    // A person asked for the guide: when it cannot come, they are told why.
    MessageRequest m;
    m.caption = TranslateText(QStringLiteral("Error"));
    // A guide that exists but did not open is named by its own path, a missing one by the default
    // guide's path.
    m.text = QFileInfo(t.HelpFile()).isFile()
                 ? TranslateText(QStringLiteral("The user's guide could not be opened:")) + QLatin1Char(' ') + t.HelpFile()
                 : TranslateText(QStringLiteral("The user's guide is not installed:")) + QLatin1Char(' ') + t.DefaultHelpFile();
    m.type = MsgDlgType::Error;
    ShowMessageDialog(m);
}

void AskDownloadModule(QWidget* owner, const QString& moduleName)
{
    MessageRequest m;
    m.caption = TranslateText(QStringLiteral("Error"));
    m.text = TranslateText(QStringLiteral("A required module has not been found. Download it now?")) + "\r\n" +
             TranslateText(QStringLiteral("An active Internet connection will be needed to proceed."));
    m.type = MsgDlgType::Error;
    m.buttons = mbYes | mbNo;
    m.defaultAnswer = mrNo;
    // The program file is checked before the owner is hidden, so the window does not vanish for a
    // launch that cannot happen.
    if (ShowMessage(m) != mrYes || !QFileInfo(GetMainProgramPath()).isFile())
        return;
    // Remembered so that an owner already hidden before the call is not brought up afterwards.
    const bool wasVisible = owner && owner->isVisible();
    if (owner)
        owner->hide();
    RunMainProgramAndWait(owner, "-GetModule " + moduleName);
    if (owner && wasVisible)
        owner->show();
}

void GetAddOnModule(QWidget* owner, const QString& moduleName)
{
    if (owner)
        owner->hide();
    RunMainProgramAndWait(owner, "-GetModuleADDOns " + moduleName);
    if (owner)
        owner->show();
}

} // namespace tessivo
