// The operation-options drop-down.

#include "core/ui/PDFOperationsOptionsFrm.h"

#include "ui/UiTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

TEST(OperationsOptions, ControlsTabsAndBookmarkNameRules)
{
    ensureApplication();
    // The editor is set for the whole class, not for one form, so it is cleared in case another
    // test left one behind.
    TOperationsOptionsForm::SetBookmarkNameEditor(nullptr);
    TOperationsOptionsForm form(nullptr);
    for (const char* name : {"OptionsPageControl", "GeneralTabSheet", "ImagesTabSheet", "KeepLayersCheckBox",
                             "GroupLayersByDocumentCheckBox", "KeepBookmarksCheckBox",
                             "GroupBookmarksByDocumentCheckBox", "AlwaysAddBookmarksCheckBox", "BookmarkName",
                             "BookmarkNameEditBtn", "AddBlankPageToOddNPagesPDFs", "ScalePageWithImagesDPI",
                             "DefaultImagesDPI", "DontChangeFileDateAttributesCheckBox", "Bevel1", "Bevel2"})
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(form.OptionsPageControl->currentWidget(), form.GeneralTabSheet);

    // Moves off the first page, so that the check below proves HidePageTabs() goes back to the
    // general page.
    form.OptionsPageControl->setCurrentIndex(1);
    form.HidePageTabs();
    // The form is never shown, so isVisible() would be false in either case; isVisibleTo() asks
    // whether the tabs would show with the form.
    EXPECT_FALSE(form.OptionsPageControl->tabBar()->isVisibleTo(&form));
    EXPECT_EQ(form.OptionsPageControl->currentWidget(), form.GeneralTabSheet);

    struct Case {
        bool enabled, checked, expectEdit;
    };
    // The name can be edited only when the check box is both enabled and checked: the last case is
    // checked but disabled and must give false.
    for (const Case c : {Case{true, false, false}, Case{true, true, true}, Case{false, true, false}}) {
        form.AlwaysAddBookmarksCheckBox->setEnabled(c.enabled);
        form.AlwaysAddBookmarksCheckBox->setChecked(c.checked);
        form.AlwaysAddBookmarksCheckBoxClick();
        EXPECT_EQ(form.BookmarkName->isEnabled(), c.expectEdit);
        // Without the renamer's editor the button stays off and says why.
        EXPECT_FALSE(form.BookmarkNameEditBtn->isEnabled());
        EXPECT_FALSE(form.BookmarkNameEditBtn->toolTip().isEmpty());
    }
}

TEST(OperationsOptions, TheRenamersEditorEditsTheExpression)
{
    ensureApplication();
    TBatchFileArray seen;
    int seenHelp = 0;
    // The callback holds references to the locals above, so it is removed again at the end of the
    // test, before they are gone.
    TOperationsOptionsForm::SetBookmarkNameEditor(
        [&](QWidget*, QString& expression, const TBatchFileArray& files, int help) {
            seen = files;
            seenHelp = help;
            // Returning false stands for a cancelled editor: the expression must then stay as it
            // was.
            if (expression == "cancel")
                return false;
            expression = "[" + expression + "]";
            return true;
        });
    TOperationsOptionsForm form(nullptr);
    form.Files = {TBatchFile{"/a.pdf"}, TBatchFile{"/b.pdf"}};
    form.HelpContext = 42;
    // No click handler is called here; the change of the check box alone has to enable the button.
    form.AlwaysAddBookmarksCheckBox->setChecked(true);
    EXPECT_TRUE(form.BookmarkNameEditBtn->isEnabled());
    EXPECT_TRUE(form.BookmarkNameEditBtn->toolTip().isEmpty());
    form.BookmarkName->setText("<name>");
    form.BookmarkNameEditBtn->click();
    // The editor received "<name>", put brackets around it and returned true, so the new text
    // reached the field.
    EXPECT_EQ(form.BookmarkName->text(), "[<name>]");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].FileName, "/b.pdf");
    EXPECT_EQ(seenHelp, 42);
    form.BookmarkName->setText("cancel");
    form.BookmarkNameEditBtn->click();
    EXPECT_EQ(form.BookmarkName->text(), "cancel");
    TOperationsOptionsForm::SetBookmarkNameEditor(nullptr);
}

TEST(OperationsOptions, EscapeHidesAndHandsTheValuesBack)
{
    ensureApplication();
    auto* form = new TOperationsOptionsForm(nullptr);
    bool keep = false;
    int hides = 0;
    // Runs while the form still exists, so the owner can read the final values from its controls.
    form->OnHide = [&](TOperationsOptionsForm* f) {
        ++hides;
        keep = f->DontChangeFileDateAttributesCheckBox->isChecked();
    };
    form->show();
    form->DontChangeFileDateAttributesCheckBox->setChecked(true);
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_EQ(hides, 1);
    EXPECT_TRUE(keep);
    QPointer<TOperationsOptionsForm> watch(form);
    // The deletion is deferred and no event loop runs in the test, so it is carried out here by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull()); // the drop-down frees itself once hidden
}
