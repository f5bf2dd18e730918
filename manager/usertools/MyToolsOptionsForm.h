#pragma once
// The user tool editor: one entry of the user's tool list, a command-line
// tool with its parameters (its formatted help at hand, its parameter names
// offered for insertion) or any program. The manager fills the controls,
// shows the editor modally and, after OK, reads the controls back and the
// selector's style: an editable selector means an external program.

#include "core/ui/FormBase.h"
#include "manager/usertools/CommandHelp.h"

#include <QFont>
#include <QRect>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace tessivo {

class TActiveScript;
class TActiveScriptsList;

// Where the help hint goes: a rectangle of size at the mouse, moved left to
// end at the work area's right edge when it would pass the monitor's, and
// up to end at the work area's bottom when it would pass it.
QRect CalcHintRect(const QSize& size, const QPoint& mouse, const QRect& monitor, const QRect& workArea);

// The "-MyToolsHelpFile FILE" of the program's command line ('-' or '/',
// any case) when FILE exists; empty otherwise.
QString MyToolsHelpFileArgument(const QStringList& arguments);

class TMyToolsOptionsForm : public TForm {
public:
    // helpFile: the help document ("cmdhelp.xml" beside the program); mergeFile:
    // a document merged into it (MyToolsHelpFileArgument), or empty.
    TMyToolsOptionsForm(QWidget* owner, const QString& helpFile = CommandHelpFilePath(),
                        const QString& mergeFile = QString());
    ~TMyToolsOptionsForm() override;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* ToolName;
    QComboBox* ToolSelector;
    QLineEdit* ToolParameters;
    QToolButton* ToolParametersHint;
    QCheckBox* ShowOutputWindow;
    QToolButton* ListParamsMenuBtn;
    QMenu* ParamsItemsPopupMenu;
    QPushButton* RunButton;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The selector's tag: the index of the last accepted selection.
    int SelectorTag() const { return tag_; }
    int CommandCount() const { return commandCount_; }
    // Whether an external program is selected (the selector is editable).
    bool IsExternalApplication() const;

    void ToolSelectorChange();
    // The click of a parameter menu item whose hint is name.
    void InsertParameterName(const QString& name);
    void ToolParametersHintMouseMove(const QPoint& globalPos);
    // The help text the hint shows.
    QString HelpText() const;

    // The window driver's state of the editor.
    QJsonObject StateJson() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const QString& helpFile, const QString& mergeFile);
    void FormShow();
    void FormDestroy();
    int externalItemIndex() const;

    TCommandHelp help_;
    xml::TXmlNode* defaultCommands_ = nullptr;
    xml::TXmlNode* languageCommands_ = nullptr;
    int commandCount_ = 0;
    int tag_ = 0;
    bool shown_ = false;
    bool changing_ = false;
    QFont savedHintFont_;
};

// The entry a new tool gets when no name is given: "My tool", or "My tool"
// and the smallest number from 2 that no entry has.
QString NewUserToolName(const TActiveScriptsList& tools);
// Stores the editor's values into tool, or into a new entry appended to
// tools when tool is null; returns the entry.
TActiveScript* StoreUserToolFromDialog(TActiveScriptsList& tools, TActiveScript* tool,
                                       const TMyToolsOptionsForm& form);
// Fills the editor for tool (null: a new tool named NewUserToolName).
void FillUserToolDialog(TMyToolsOptionsForm& form, const TActiveScriptsList& tools, const TActiveScript* tool);

} // namespace tessivo
