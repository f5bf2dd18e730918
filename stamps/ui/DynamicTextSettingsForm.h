#pragma once
// The dialog in which a text stamp's dynamic-text settings are edited, one
// page at a time from the list on its left: time and date pictures with
// live examples, Bates numbering with its example, the Bates log file, the
// outside programs ("[Xn]", the embedded editor) and the function scripts
// ("[<name>]"). "Set as default" shows while the settings differ from those
// the dialog was shown with.

#include "core/ui/FormBase.h"

#include <QJsonObject>
#include <QString>
#include <functional>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace tessivo {
class TActiveScriptsListsEx;
}

namespace tessivo::stamps {

class TExternalApplicationsForm;

// The page of the external applications (which holds the embedded editor)
// and of the function scripts.
inline constexpr int kExternalAppsPage = 3;
inline constexpr int kScriptsPage = 4;

class TDynamicTextSettingsForm : public TForm {
public:
    explicit TDynamicTextSettingsForm(QWidget* owner);

    QListWidget* ListBox1 = nullptr;
    QStackedWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QWidget* ScriptsTabSheet = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QGroupBox* GroupBox7 = nullptr;
    QLineEdit* TimeFormat = nullptr;
    QLineEdit* DateFormat = nullptr;
    QLabel* TimeFormatExample = nullptr;
    QLabel* DateFormatExample = nullptr;
    QLineEdit* BatesStartNumber = nullptr;
    QLineEdit* BatesNumberOfDigits = nullptr;
    QSpinBox* BatesNumberOfDigitsUpDown = nullptr; // the edit's arrows
    QLineEdit* BatesExpression = nullptr;
    QLabel* BatesNumberExample = nullptr;
    QLabel* ExampleStr = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QPushButton* SetAsDefaultBtn = nullptr;
    QListWidget* ScriptsListBox = nullptr;
    QPushButton* NewBtn = nullptr;
    QPushButton* EditBtn = nullptr;
    QCheckBox* BatesCreateLogFile = nullptr;
    QLineEdit* BatesLogFileFolder = nullptr;
    QToolButton* BatesLogFileBrowseForFolderButton = nullptr;
    QCheckBox* BatesLogFileAppendMode = nullptr;
    QPushButton* Button8 = nullptr; // OK
    QPushButton* Button9 = nullptr; // Cancel

    QString DefaultsSignature;
    // The function scripts, given by the owner.
    TActiveScriptsListsEx* ScriptLists = nullptr;
    bool ScriptsChanged = false;
    // Opens the script manager owned by the dialog (null when it cannot):
    // the stamp window sets it to the text object's EditDynTextScripts.
    std::function<QWidget*(QWidget* sender)> OnEditScripts;
    // What the manager's buttons do once it is open: 0 new script, 1 edit
    // the script at the index, 2 import; and whether it closed with OK or
    // changed scripts (reported to ScriptManagerClosed).
    std::function<void(QWidget* manager, int action, int scriptIndex)> OnScriptManagerAction;
    // The folder prompt; BrowseForFolder unless replaced.
    std::function<bool(const QString& title, QString& folder)> OnBrowseFolder;
    // Made on the first visit of the external applications page.
    TExternalApplicationsForm* ExternalApps = nullptr;

    QString GetSettingsSignature() const;
    void UpdateSetAsDefault();
    QString GetExternalAppsText() const;
    void SetExternalAppsText(const QString& text);
    // Whether the Bates example shows a number cut to its digits.
    bool BatesExampleCut() const { return batesCut_; }
    // What the window driver reports of the dialog: "page", "timeExample",
    // "dateExample", "batesExample", "batesCut", "setAsDefault" and the
    // outside programs' captions as "externalApps".
    QJsonObject StateJson() const;

    void ListBox1Click();
    void TimeFormatChange();
    void DateFormatChange();
    void BatesStartNumberExit();
    void BatesNumberOfDigitsChange();
    void BatesExpressionExit();
    void BatesNumberOfDigitsExit();
    void BatesCreateLogFileClick();
    void BatesLogFileBrowseForFolderButtonClick();
    void SetAsDefaultBtnClick();
    void PageControl1Change();
    void ScriptsListBoxClick();
    // The script buttons: the button's tag chooses (0 new, 1 edit, 2 import).
    void EditBtnClick(int tag);
    void ScriptManagerClosed(bool ok, bool changed);

protected:
    void showEvent(QShowEvent* event) override;
    void RescaleForm(double factor) override;

private:
    void fillScripts();
    bool batesCut_ = false;
};

} // namespace tessivo::stamps
