#pragma once
// The editor of the user's outside programs: a list of entries (name,
// program, work folder, parameters as tagged values) with add, replace,
// delete and move, a program browser, and menus that insert the parameter
// and work-folder placeholders. Stand-alone it has OK and Cancel; the
// dynamic-text settings dialog embeds it without them, numbering the
// entries as its "[Xn]" placeholders name them.

#include "core/ui/FormBase.h"

#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QFrame;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;

namespace tessivo::stamps {

class TExternalApplicationsForm : public TForm {
public:
    explicit TExternalApplicationsForm(QWidget* owner);

    QListWidget* ListBox1 = nullptr;
    QLineEdit* ExternalAppName = nullptr;
    QLineEdit* ExternalApp = nullptr;
    QLineEdit* ExternalAppWorkDir = nullptr;
    QLineEdit* ExternalAppParams = nullptr;
    QPushButton* Button1 = nullptr; // program browse
    QPushButton* ADDbtn = nullptr;
    QPushButton* ReplaceBtn = nullptr;
    QPushButton* UpBtn = nullptr;
    QPushButton* DownBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    QPushButton* Button5 = nullptr; // OK
    QPushButton* Button6 = nullptr; // Cancel
    QFrame* Bevel1 = nullptr;
    QToolButton* UpDown1 = nullptr; // opens WorkDirPopupMenu
    QToolButton* UpDown2 = nullptr; // opens ParamsPopupMenu
    QMenu* WorkDirPopupMenu = nullptr;
    QMenu* ParamsPopupMenu = nullptr;
    QAction* Browse1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Selectedfiledirectory1 = nullptr;
    QAction* Selectedfilefullpath1 = nullptr;
    QAction* Activefilename1 = nullptr;
    QAction* Selectedfilesfullpathlist1 = nullptr;
    QAction* Selectedfilesnameslist1 = nullptr;

    // Entries shown with their "[Xn]" number.
    bool DynamicTextMode = false;
    std::function<void()> OnListChanged;
    // The program and folder prompts (file name and folder in, the choice
    // out; false when cancelled); the system dialogs unless replaced.
    std::function<bool(const QString& title, const QString& filter, const QString& startFolder, QString& file)>
        OnBrowseProgram;
    std::function<bool(const QString& title, QString& folder)> OnBrowseFolder;

    // The edits as one entry: "Name", "app", "WorkDir", "params".
    QString BuildEntry() const;
    QStringList Entries() const;
    void SetEntries(const QStringList& entries);
    // The text a list row shows.
    QString ItemCaption(int row) const;
    // Cuts the parameters menu down to "Filename" and "Page number", as
    // dynamic text offers them.
    void UseDynamicTextParameters();

    void ListBox1Click();
    void ExternalAppCfgChange();
    void Button1Click();
    void Button2Click();
    void ADDbtnClick();
    void ReplaceBtnClick();
    void DeleteBtnClick();
    void UpBtnClick();
    void DownBtnClick();
    // Inserts the placeholder of the action's tag at the parameters' caret.
    void Selectedfilesnameslist1Click(QAction* item);
    void Selectedfiledirectory1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void RescaleForm(double factor) override;

private:
    void exchange(int delta);
    void updateScrollWidth();
};

} // namespace tessivo::stamps
