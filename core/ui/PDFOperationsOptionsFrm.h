#pragma once
// The operation-options drop-down of the tool windows: layers, bookmarks, a
// bookmark name expression, blank pages, image resolution and file dates. A
// window shows the options that apply to it and reads the values back when
// the drop-down hides.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"

#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tessivo {

class TOperationsOptionsForm : public TForm {
public:
    // The renamer's expression editor (mode 2): edits the expression with the
    // files as samples and the help context; true on OK. The renamer tool
    // installs it; without it the edit button stays disabled.
    using TExpressionEditor = std::function<bool(QWidget* owner, QString& expression,
                                                 const TBatchFileArray& files, int helpContext)>;
    static void SetBookmarkNameEditor(TExpressionEditor editor);
    static bool HasBookmarkNameEditor();

    explicit TOperationsOptionsForm(QWidget* owner);

    QTabWidget* OptionsPageControl;
    QWidget* GeneralTabSheet;
    QWidget* ImagesTabSheet;
    QCheckBox* KeepLayersCheckBox;
    QCheckBox* GroupLayersByDocumentCheckBox;
    QCheckBox* KeepBookmarksCheckBox;
    QCheckBox* GroupBookmarksByDocumentCheckBox;
    QCheckBox* AlwaysAddBookmarksCheckBox;
    QLineEdit* BookmarkName;
    QLabel* BookmarkNameLabel;
    QPushButton* BookmarkNameEditBtn;
    QCheckBox* AddBlankPageToOddNPagesPDFs;
    QCheckBox* ScalePageWithImagesDPI;
    QLineEdit* DefaultImagesDPI;
    QLabel* DefaultImagesDPILabel;
    QCheckBox* DontChangeFileDateAttributesCheckBox;
    QFrame* Bevel1;
    QFrame* Bevel2;

    // The files the expression editor shows as samples.
    TBatchFileArray Files;
    int HelpContext = 0;
    // Called when the drop-down hides; with it set, losing the focus hides it.
    std::function<void(TOperationsOptionsForm*)> OnHide;

    void HidePageTabs();
    void AlwaysAddBookmarksCheckBoxClick();
    void BookmarkNameEditBtnClick();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void hideEvent(QHideEvent* e) override;
};

} // namespace tessivo
