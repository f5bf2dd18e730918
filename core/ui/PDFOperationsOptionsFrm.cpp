/*
 * Builds the options drop-down tab by tab and keeps the bookmark-name field and its edit button in
 * step with their check box. One expression editor serves the whole process: a static setter
 * installs it and a form takes a copy each time it needs it. Values leave the form through OnHide.
 * Escape, or losing activation while OnHide is set, hides the window; the hide event then calls
 * OnHide and schedules the form's deletion. Whoever sets OnHide therefore reads the controls
 * inside that call and drops the pointer afterwards.
 */
#include "core/ui/PDFOperationsOptionsFrm.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <mutex>

namespace tessivo {

namespace {

std::mutex editorLock;
// Hands out a reference to the shared slot, so a caller holds editorLock for as long as it uses
// the result. The slot is built on first use, and stays empty until an editor is installed.
TOperationsOptionsForm::TExpressionEditor& editorSlot()
{
    static TOperationsOptionsForm::TExpressionEditor editor;
    return editor;
}

// Copies the editor under the lock and lets the caller run the copy without it. An editor that
// called HasBookmarkNameEditor while the lock was held would block on itself, as std::mutex is not
// recursive.
TOperationsOptionsForm::TExpressionEditor currentEditor()
{
    std::lock_guard<std::mutex> guard(editorLock);
    return editorSlot();
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* text)
{
    auto* c = new QCheckBox(QString::fromLatin1(text), parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

QFrame* bevel(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

} // namespace

// An empty function takes the editor away again. Forms already open keep their button state until
// AlwaysAddBookmarksCheckBoxClick runs once more.
void TOperationsOptionsForm::SetBookmarkNameEditor(TExpressionEditor editor)
{
    std::lock_guard<std::mutex> guard(editorLock);
    editorSlot() = std::move(editor);
}

bool TOperationsOptionsForm::HasBookmarkNameEditor()
{
    return bool(currentEditor());
}

TOperationsOptionsForm::TOperationsOptionsForm(QWidget* owner)
    : TForm(owner, QStringLiteral("OperationsOptionsForm"), Qt::Tool | Qt::FramelessWindowHint)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    OptionsPageControl = new QTabWidget(this);
    OptionsPageControl->setObjectName(QStringLiteral("OptionsPageControl"));
    layout->addWidget(OptionsPageControl);

    // The page starts without a parent; addTab below hands it to the tab widget, which owns it
    // from then on.
    GeneralTabSheet = new QWidget;
    GeneralTabSheet->setObjectName(QStringLiteral("GeneralTabSheet"));
    auto* general = new QVBoxLayout(GeneralTabSheet);
    KeepLayersCheckBox = checkBox(GeneralTabSheet, "KeepLayersCheckBox", "Keep layers");
    GroupLayersByDocumentCheckBox = checkBox(GeneralTabSheet, "GroupLayersByDocumentCheckBox", "Group layers by document");
    Bevel1 = bevel(GeneralTabSheet, "Bevel1");
    KeepBookmarksCheckBox = checkBox(GeneralTabSheet, "KeepBookmarksCheckBox", "Keep bookmarks");
    GroupBookmarksByDocumentCheckBox = checkBox(GeneralTabSheet, "GroupBookmarksByDocumentCheckBox", "Group bookmarks by document");
    AlwaysAddBookmarksCheckBox = checkBox(GeneralTabSheet, "AlwaysAddBookmarksCheckBox", "Always add bookmarks");
    BookmarkNameLabel = new QLabel(QStringLiteral("Bookmark name"), GeneralTabSheet);
    BookmarkNameLabel->setObjectName(QStringLiteral("BookmarkNameLabel"));
    BookmarkName = new QLineEdit(GeneralTabSheet);
    BookmarkName->setObjectName(QStringLiteral("BookmarkName"));
    BookmarkNameLabel->setBuddy(BookmarkName);
    BookmarkNameEditBtn = new QPushButton(QStringLiteral("..."), GeneralTabSheet);
    BookmarkNameEditBtn->setObjectName(QStringLiteral("BookmarkNameEditBtn"));
    Bevel2 = bevel(GeneralTabSheet, "Bevel2");
    AddBlankPageToOddNPagesPDFs = checkBox(GeneralTabSheet, "AddBlankPageToOddNPagesPDFs",
                                           "Add a blank page to documents with an odd number of pages");
    DontChangeFileDateAttributesCheckBox = checkBox(GeneralTabSheet, "DontChangeFileDateAttributesCheckBox",
                                                    "Don't change the file dates");
    general->addWidget(KeepLayersCheckBox);
    general->addWidget(GroupLayersByDocumentCheckBox);
    general->addWidget(Bevel1);
    general->addWidget(KeepBookmarksCheckBox);
    general->addWidget(GroupBookmarksByDocumentCheckBox);
    general->addWidget(AlwaysAddBookmarksCheckBox);
    general->addWidget(BookmarkNameLabel);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(BookmarkName);
    nameRow->addWidget(BookmarkNameEditBtn);
    general->addLayout(nameRow);
    general->addWidget(Bevel2);
    general->addWidget(AddBlankPageToOddNPagesPDFs);
    general->addWidget(DontChangeFileDateAttributesCheckBox);
    general->addStretch();
    OptionsPageControl->addTab(GeneralTabSheet, QStringLiteral("General"));

    ImagesTabSheet = new QWidget;
    ImagesTabSheet->setObjectName(QStringLiteral("ImagesTabSheet"));
    auto* images = new QVBoxLayout(ImagesTabSheet);
    ScalePageWithImagesDPI = checkBox(ImagesTabSheet, "ScalePageWithImagesDPI", "Scale pages to the images' resolution");
    DefaultImagesDPILabel = new QLabel(QStringLiteral("Default resolution (DPI)"), ImagesTabSheet);
    DefaultImagesDPILabel->setObjectName(QStringLiteral("DefaultImagesDPILabel"));
    DefaultImagesDPI = new QLineEdit(ImagesTabSheet);
    DefaultImagesDPI->setObjectName(QStringLiteral("DefaultImagesDPI"));
    DefaultImagesDPILabel->setBuddy(DefaultImagesDPI);
    images->addWidget(ScalePageWithImagesDPI);
    images->addWidget(DefaultImagesDPILabel);
    images->addWidget(DefaultImagesDPI);
    images->addStretch();
    OptionsPageControl->addTab(ImagesTabSheet, QStringLiteral("Images"));

    // toggled also fires when code changes the tick, but not when setChecked leaves the state as
    // it was. That is why the constructor ends with a call of its own to the handler.
    connect(AlwaysAddBookmarksCheckBox, &QCheckBox::toggled, this, [this] { AlwaysAddBookmarksCheckBoxClick(); });
    connect(BookmarkNameEditBtn, &QPushButton::clicked, this, [this] { BookmarkNameEditBtnClick(); });
    LoadForm();
    OptionsPageControl->setCurrentIndex(0);
    AlwaysAddBookmarksCheckBoxClick();
}

// Sets page 0 because the user has no tab left to click. A caller that wants the images page
// selects it after this call, not before.
void TOperationsOptionsForm::HidePageTabs()
{
    OptionsPageControl->tabBar()->hide();
    OptionsPageControl->setDocumentMode(true);
    OptionsPageControl->setCurrentIndex(0);
}

// A ticked box that is disabled counts as off. setEnabled emits no toggled signal, so code that
// enables or disables the box calls this again afterwards. With the box on and no editor
// installed, the name can be typed while the button stays grey and its tooltip says why.
void TOperationsOptionsForm::AlwaysAddBookmarksCheckBoxClick()
{
    const bool on = AlwaysAddBookmarksCheckBox->isEnabled() && AlwaysAddBookmarksCheckBox->isChecked();
    BookmarkName->setEnabled(on);
    // The editor belongs to the renamer tool; without it there is nothing to open.
    const bool editor = HasBookmarkNameEditor();
    BookmarkNameEditBtn->setEnabled(on && editor);
    BookmarkNameEditBtn->setToolTip(editor ? QString()
                                           : QStringLiteral("The name expression editor comes with the file renamer tool, which is not available."));
}

void TOperationsOptionsForm::BookmarkNameEditBtnClick()
{
    const TExpressionEditor editor = currentEditor();
    // The button may have been enabled while an editor was installed that has since been removed,
    // so the copy is tested again.
    if (!editor)
        return;
    // The editor works on a copy of the text, and the field changes only when it returns true.
    QString expression = BookmarkName->text();
    if (editor(this, expression, Files, HelpContext))
        BookmarkName->setText(expression);
}

bool TOperationsOptionsForm::event(QEvent* e)
{
    // A drop-down closes when it loses the focus.
    if (e->type() == QEvent::WindowDeactivate && OnHide && isVisible())
        hide();
    return TForm::event(e);
}

// Escape takes the same way out as a lost focus: OnHide still runs, so the values are read back
// rather than discarded. The base class does not see the key.
void TOperationsOptionsForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    TForm::keyPressEvent(e);
}

void TOperationsOptionsForm::hideEvent(QHideEvent* e)
{
    TForm::hideEvent(e);
    // The callback runs first, while the controls still hold their values. deleteLater waits for
    // the event loop because the hide may come from event() or keyPressEvent(), which are still
    // running on this object. Without OnHide the form survives the hide and can be shown again.
    if (OnHide) {
        OnHide(this);
        deleteLater();
    }
}

} // namespace tessivo
