/*
 * Builds a window filled with many kinds of controls, with fixed texts, tooltips and object names
 * that tests can compare before and after a language change. The constructor makes every
 * component, names it and puts it into one vertical layout, mostly through the add template, and
 * calls LoadForm once all are in place. The public fields give tests direct access to the
 * components. Calls to RescaleForm are counted in Layouts instead of changing the form.
 */
#pragma once
// A form with one component of every kind the translator knows, named and
// captioned as a window of the program would be.

#include "core/ui/Controls.h"
#include "core/ui/FormBase.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tessivo::test {

class SampleForm : public TForm {
public:
    explicit SampleForm(const QString& name = QStringLiteral("SampleForm")) : TForm(nullptr, name)
    {
        setWindowTitle("Sample window");
        auto* layout = new QVBoxLayout(this);
        auto* bar = new QMenuBar(this);
        FileMenu = bar->addMenu("&File");
        FileMenu->setObjectName("FileMenu");
        OpenMenuItem = FileMenu->addAction("&Open...");
        OpenMenuItem->setObjectName("OpenMenuItem");
        OpenMenuItem->setToolTip("Opens a file");
        layout->setMenuBar(bar);
        Label1 = add<QLabel>("Label1", layout, "File name:");
        Label1->setToolTip("The file to work on");
        OKBtn = add<QPushButton>("OKBtn", layout, "OK");
        KeepDatesCheckBox = add<QCheckBox>("KeepDatesCheckBox", layout, "Keep file dates");
        ModeCombo = add<QComboBox>("ModeCombo", layout);
        ModeCombo->addItems({"Split", "Merge"});
        // The second entry is current, so a change that refills the list and falls back to the
        // first entry can be noticed.
        ModeCombo->setCurrentIndex(1);
        FilesList = add<QListWidget>("FilesList", layout);
        FilesList->addItems({"First", "Second"});
        FilesListView = add<QTreeWidget>("FilesListView", layout);
        FilesListView->setHeaderLabels({"Name", "Size"});
        // The tree takes ownership of the items added to it.
        FilesListView->addTopLevelItem(new QTreeWidgetItem(QStringList{"a.pdf", "10 KB"}));
        FilesListView->addTopLevelItem(new QTreeWidgetItem(QStringList{"b.pdf", "10 KB"}));
        // The object name differs from the field here, as it does for TitleEdit and ActionBar, so
        // a search by name has to use "PageControl1".
        Tabs = add<QTabWidget>("PageControl1", layout);
        // The pages are made without a parent; addTab hands them to the tab widget, which then
        // owns them.
        auto* general = new QWidget;
        general->setObjectName("GeneralTabSheet");
        auto* advanced = new QWidget;
        advanced->setObjectName("AdvancedTabSheet");
        Tabs->addTab(general, "General");
        Tabs->addTab(advanced, "Advanced");
        // Index 1 is the Advanced page; the General page has no tooltip.
        Tabs->setTabToolTip(1, "More settings");
        NotesMemo = add<QPlainTextEdit>("NotesMemo", layout);
        NotesMemo->setPlainText("Line one\nLine two");
        PagesRadioGroup = add<QGroupBox>("PagesRadioGroup", layout);
        PagesRadioGroup->setTitle("Pages");
        // QGroupBox has no property of this name, so this creates a dynamic one, which tells the
        // box apart from an ordinary group box.
        PagesRadioGroup->setProperty("radioGroup", true);
        auto* radios = new QVBoxLayout(PagesRadioGroup);
        // The radio buttons get no object name, so they can be reached only through their fields
        // or through the group box.
        AllPages = new QRadioButton("All pages", PagesRadioGroup);
        OddPages = new QRadioButton("Odd pages", PagesRadioGroup);
        radios->addWidget(AllPages);
        radios->addWidget(OddPages);
        ViewTabs = add<QTabBar>("ViewTabs", layout);
        ViewTabs->addTab("Pages");
        ViewTabs->addTab("Bookmarks");
        NameEdit = add<QLineEdit>("NameEdit", layout, "Unnamed");
        CountSpin = add<QSpinBox>("CountSpin", layout);
        CountSpin->setToolTip("Number of copies");
        OptionsPanel = add<TPanel>("OptionsPanel", layout);
        OptionsPanel->SetCaption("Options");
        OptionsPanel->setToolTip("More options");
        PaintBox1 = add<QWidget>("PaintBox1", layout);
        PaintBox1->setToolTip("Preview of the page");
        PlainFrame = add<QFrame>("PlainFrame", layout);
        PlainFrame->setToolTip("Drop files here");
        // Made without add, because its constructor takes the parent first and the caption second.
        // The caption is a widget of its own, so label and edit are put into the layout
        // separately, label first.
        TitleEdit = new TLabeledEdit(this, "&Title:");
        TitleEdit->setObjectName("TitleLabeledEdit");
        TitleEdit->setText("Untitled");
        TitleEdit->setToolTip("Title of the document");
        TitleEdit->EditLabel()->setToolTip("Shown in the title bar");
        layout->addWidget(TitleEdit->EditLabel());
        layout->addWidget(TitleEdit);
        PropertiesEditor = add<TValueListEditor>("PropertiesEditor", layout);
        PropertiesEditor->setToolTip("Document properties");
        PropertiesEditor->InsertRow("Author", "Someone");
        PagesHeader = add<THeaderControl>("PagesHeader", layout);
        PagesHeader->AddSection("Page", 60);
        PagesHeader->AddSection("Size", 80);
        PagesHeader->setToolTip("Sort by a column");
        // Menus and items of no action of their own carry no name; the copy
        // item is an action of the form.
        ActionBar = add<TActionMainMenuBar>("ActionMainMenuBar1", layout);
        // Owned by the form and not by a menu, and it has a name, so it can be found apart from
        // the menu that shows it.
        CopyAction = new QAction("&Copy", this);
        CopyAction->setObjectName("CopyAction");
        QMenu* edit = ActionBar->addMenu("&Edit");
        edit->addAction("&Options...");
        edit->addAction(CopyAction);
        QMenu* view = ActionBar->addMenu("&View");
        // The same text stands under Edit as well, so text alone does not tell which of the two
        // nameless items is meant.
        view->addAction("&Options...");
        view->addAction("&Zoom");
        // Has to stay last: a component added or named after this call would not be there when the
        // form is loaded.
        LoadForm();
    }

    // The fields from here to CopyAction are plain pointers set in the constructor. Qt deletes the
    // objects together with the form, so tests must not delete them or use them after it is gone.
    QMenu* FileMenu;
    QAction* OpenMenuItem;
    QLabel* Label1;
    QPushButton* OKBtn;
    QCheckBox* KeepDatesCheckBox;
    QComboBox* ModeCombo;
    QListWidget* FilesList;
    QTreeWidget* FilesListView;
    QTabWidget* Tabs;
    QPlainTextEdit* NotesMemo;
    QGroupBox* PagesRadioGroup;
    QRadioButton* AllPages;
    QRadioButton* OddPages;
    QTabBar* ViewTabs;
    QLineEdit* NameEdit;
    QSpinBox* CountSpin;
    TPanel* OptionsPanel;
    QWidget* PaintBox1;
    QFrame* PlainFrame;
    TLabeledEdit* TitleEdit;
    TValueListEditor* PropertiesEditor;
    THeaderControl* PagesHeader;
    TActionMainMenuBar* ActionBar;
    QAction* CopyAction;
    int Layouts = 0;

protected:
    // Ignores the scale factor and only counts, so a test can tell how often the form was asked to
    // rescale.
    void RescaleForm(double) override { ++Layouts; }

private:
    // Creates a control as a child of the form, names it and appends it to the layout, so the
    // order of the calls is the order on screen.
    template <class W>
    W* add(const char* name, QVBoxLayout* layout, const QString& text = QString())
    {
        W* w;
        // The choice is made at compile time, as a call with a text would not compile for a class
        // such as QComboBox; a text passed for such a class is dropped. A null text, the default,
        // takes the constructor without one, while an empty but not null text is still passed on.
        if constexpr (std::is_constructible_v<W, QString, QWidget*>)
            w = text.isNull() ? new W(this) : new W(text, this);
        else
            w = new W(this);
        w->setObjectName(name);
        layout->addWidget(w);
        return w;
    }
};

} // namespace tessivo::test
