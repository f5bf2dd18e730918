// Message dialogs with remembered answers, save dialogs with their extra
// control, the input box, the progress dialog and form placement, answered
// under the offscreen platform.

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/base/Registry.h"
#include "core/ui/Dialogs.h"
#include "core/ui/FormBase.h"
#include "core/ui/Prompter.h"
#include "core/ui/ProgressDialog.h"
#include "core/ui/Translator.h"
#include "core/ui/UserInterface.h"
#include "core/ui/WindowDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QListWidget>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>

using namespace tessivo;
using namespace tessivo::test;

namespace {
// Drives the dialogs as a user would and checks both what they return and what they leave behind.
// A modal call blocks, so a test first registers a callback with whenModalShows, then makes the
// call; the callback inspects the window and closes it, and the checks follow once the call
// returns. Tests for unattended runs set TESSIVO_NONINTERACTIVE instead and look at the fallback
// answer, the error output and the run log, or feed answers through TWindowDriver. The
// environment, the loaded language, the stored answers and the driver's queue outlive a single
// dialog, so the order of steps matters.
const QString kRoot = QStringLiteral("\\Software\\PDFTessivo\\");

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because Qt cannot create a widget without an application object.
        ensureApplication();
        Translator().SetProgramFolder(makeProgramFolder());
        // Loaded again before every test of this fixture: some tests switch to German and do not
        // switch back, while most look up buttons by English captions such as "No" or "Cancel".
        Translator().LoadLanguage(QLatin1String(EmbeddedEnglish));
        InstallUserInterface();
        allowDialogs();
    }
};

// Searches all descendants for an exact caption, so a mnemonic counts: "&Yes" does not match
// "Yes". Hidden buttons are passed over, and the result is null when nothing matches.
QAbstractButton* buttonWithText(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// Answers the next message box: ticks its check box when asked, then
// presses the button with that caption.
void answerWith(const QString& caption, bool tick)
{
    // Captures by copy, since answerWith returns before the box opens. It has to be called ahead
    // of the blocking dialog call; afterwards would be too late.
    whenModalShows([caption, tick](QWidget* w) {
        // A box without a check box is not reported here. The caller notices it through the stored
        // answer or the returned flag.
        if (tick)
            if (auto* box = w->findChild<QCheckBox*>())
                box->setChecked(true);
        QAbstractButton* b = buttonWithText(w, caption);
        // In a lambda, ASSERT_NE leaves just the lambda; the test body carries on after the dialog
        // call.
        ASSERT_NE(b, nullptr) << caption.toStdString();
        b->click();
    });
}

// Reads the remembered answer straight from the registry, under a name made of "DV" and the hash
// of the question's text. An empty optional means that the key or the value is absent, which keeps
// "nothing stored" apart from any stored number.
std::optional<int> storedAnswer(const QString& text)
{
    TRegistry reg(false);
    if (!reg.OpenKeyReadOnly(kRoot + "DialogsState") || !reg.ValueExists("DV" + TextHashKey(text)))
        return std::nullopt;
    return reg.ReadInteger("DV" + TextHashKey(text));
}
} // namespace

TEST_F(DialogsTest, DontShowAgainRemembersACheckedAnswer)
{
    // The text identifies the stored answer, so both calls have to pass the same string.
    const QString text = "Replace the file?";
    answerWith("No", true);
    EXPECT_EQ(MessageDlgDontShowAgain("Question", text, mbYes | mbNo | mbCancel, false, kRoot), mrNo);
    EXPECT_EQ(storedAnswer(text), std::optional<int>(mrNo));
    // Shown no more: the remembered answer comes back at once, even for
    // other buttons; a dialog showing now would fail the test.
    bool shown = false;
    // Expected never to run. It closes the window all the same, so that an unwanted dialog cannot
    // block the test.
    whenModalShows([&](QWidget* w) {
        shown = true;
        w->close();
    });
    EXPECT_EQ(MessageDlgDontShowAgain("Question", text, mbOK, false, kRoot), mrNo);
    // Lets queued events run before the flag is read, so a dialog that opens late is noticed too.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(DialogsTest, DontShowAgainStoresNothingForCancelOrAnUncheckedBox)
{
    // Cancel is not remembered even with the box ticked. Every question in this test has its own
    // text, so an entry stored for one could not be mistaken for another's.
    answerWith("Cancel", true);
    EXPECT_EQ(MessageDlgDontShowAgain("Question", "First question", mbYes | mbNo | mbCancel, false, kRoot), mrCancel);
    EXPECT_FALSE(storedAnswer("First question"));
    answerWith("Yes", false);
    EXPECT_EQ(MessageDlgDontShowAgain("Question", "Second question", mbYes | mbNo, false, kRoot), mrYes);
    EXPECT_FALSE(storedAnswer("Second question"));
    // The caller keeps the answer itself: the mark bit, nothing stored.
    answerWith("Yes", true);
    // With the fourth argument true the tick comes back as an extra bit in the result. A caller
    // using this mode has to separate DontShowAgainChecked from the answer before comparing it
    // with mrYes.
    EXPECT_EQ(MessageDlgDontShowAgain("Question", "Third question", mbYes | mbNo, true, kRoot), mrYes | DontShowAgainChecked);
    EXPECT_FALSE(storedAnswer("Third question"));
}

TEST_F(DialogsTest, DontShowAgainIsTranslatedAndKeyedByTheEnglishText)
{
    Translator().LoadLanguage("German");
    QString seenCheck, seenCancel;
    whenModalShows([&](QWidget* w) {
        seenCheck = w->findChild<QCheckBox*>()->text();
        // The outcome is kept in a string because the box is gone by the time the test checks it.
        seenCancel = buttonWithText(w, "Abbrechen") ? "Abbrechen" : "";
        w->findChild<QCheckBox*>()->setChecked(true);
        buttonWithText(w, "OK")->click();
    });
    EXPECT_EQ(MessageDlgDontShowAgain("Frage", "File not found", mbOK | mbCancel, false, kRoot), mrOk);
    EXPECT_EQ(seenCheck, QString::fromUtf8("Nicht wieder anzeigen."));
    EXPECT_EQ(seenCancel, "Abbrechen");
    // Looked up by the English text although the dialog ran in German, so a remembered answer
    // survives a change of language.
    EXPECT_EQ(storedAnswer("File not found"), std::optional<int>(mrOk));
}

TEST_F(DialogsTest, TaskDialogButtonsTakeTheCallersCaptions)
{
    // Captions go to the buttons in the order Yes, No, Cancel, so "Zweite" belongs to No. The call
    // returns the standard result of that button, not the caption's position.
    answerWith("Zweite", false);
    EXPECT_EQ(TaskMessageDlg("Caption", "Title", "Text", mtWarning, mbYes | mbNo | mbCancel, {"Erste", "Zweite", "Dritte"}),
              mrNo);
    // The same rule with another set: OK, Retry and Ignore take the three captions in turn, and
    // "Dritte" yields mrIgnore.
    answerWith("Dritte", false);
    EXPECT_EQ(TaskMessageDlg("Caption", "Title", "Text", mtError, mbOK | mbRetry | mbIgnore, {"Eins", "Zwei", "Dritte"}),
              mrIgnore);
}

// A question whose usual answer would destroy something offers No as the
// default button: Enter keeps the file. Without the caller's default, Yes.
TEST_F(DialogsTest, PrompterQuestionsTakeTheCallersDefaultButton)
{
    // 0 means that the caller names no default. The first round expects No on Enter, the second
    // Yes.
    for (const int preferred : {int(mrNo), 0}) {
        QString defaultText;
        whenModalShows([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(box);
            // Read while the box is open, since the pointer must not be used after the call has
            // returned.
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            QTest::keyClick(box, Qt::Key_Return);
        });
        // The mrNo after the buttons is the answer for an unattended run and is the same in both
        // rounds. The last argument alone changes the default button.
        const int answer = TPrompter().Ask(TPromptKind::Confirm, "Please confirm", "Replace it?", mbYes | mbNo, mrNo,
                                           {}, preferred);
        EXPECT_EQ(defaultText, preferred ? "No" : "Yes");
        EXPECT_EQ(answer, preferred ? mrNo : mrYes);
    }
}

TEST_F(DialogsTest, MessageWithCheckBoxReportsTheBox)
{
    // Starts false, so the true checked below must have been written by the dialog.
    bool checked = false;
    answerWith("OK", true);
    EXPECT_EQ(MessageDlgWithCheckBox("Caption", "Message", "Apply to all", checked, mbOK | mbCancel), mrOk);
    EXPECT_TRUE(checked);
}

// With nobody to answer, a question takes the answer that changes nothing
// (never Yes to an overwrite, nor Retry for ever); pickers are cancelled.
TEST_F(DialogsTest, WithNobodyToAnswerDialogsKeepTheFiles)
{
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    // The checks up to the end of the capture are EXPECTs, which do not leave the test, so the
    // capture is always closed again.
    testing::internal::CaptureStderr();
    // No callback is registered here, because no window is expected. Without a Cancel button the
    // fallback is No; the calls below that offer Cancel get mrCancel.
    EXPECT_EQ(MessageDlgDontShowAgain("Question", "Overwrite?", mbYes | mbNo, false, kRoot), mrNo);
    EXPECT_EQ(TaskMessageDlg("Caption", "Title", "Text", mtError, mbRetry | mbCancel, {"R", "C"}), mrCancel);
    bool checked = true;
    EXPECT_EQ(MessageDlgWithCheckBox("Caption", "Replace it?", "Apply to all", checked, mbYes | mbNo | mbCancel),
              mrCancel);
    // With OK as the sole button there is nothing to decide, so the result is mrOk.
    EXPECT_EQ(TaskMessageDlg("Caption", "Title", "Done", mtInformation, mbOK, {}), mrOk);
    TFileDialogSetup save;
    save.Title = "Save as";
    EXPECT_FALSE(ExecuteSaveDialogW(save, save.FileName));
    QString value = "kept";
    EXPECT_FALSE(InputQueryTranslated(nullptr, "Name", "Name for this script", value));
    EXPECT_EQ(value, "kept");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Question: Overwrite?\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Name: Name for this script\n"), std::string::npos) << err;
    // An answer taken for want of a user must not be remembered, or it would silence the question
    // in later attended runs.
    EXPECT_FALSE(storedAnswer("Overwrite?"));
}

TEST_F(DialogsTest, SaveDialogWithCheckBox)
{
    const QString folder = testTempDir();
    TFileDialogSetup d;
    d.Name = "SaveDialog1";
    d.Title = "Save the signed file";
    // Pairs of name and pattern separated by "|". The dialog shows each pair as one entry, such as
    // "All files (*)", and parentheses already in the name have to survive.
    d.Filter = "PDF files (signed)|*.pdf|All files|*";
    d.DefaultExt = "pdf";
    d.InitialDir = folder;
    d.FileName = folder + "/report.pdf";
    bool checked = false;
    QStringList filters;
    whenModalShows([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        auto* box = dialog->findChild<QCheckBox*>("ExtraCheckBox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Open the file after signing");
        box->setChecked(true);
        // Chosen without an extension; DefaultExt supplies it, which turns "signed" into
        // "signed.pdf" in the result.
        dialog->selectFile(folder + "/signed");
        // QFileDialog declares accept as protected while QDialog has it public. The cast allows
        // the call, and since accept is virtual the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(ExecuteSaveDialogWithCheckBox(d, "Open the file after signing", checked));
    EXPECT_TRUE(checked);
    EXPECT_EQ(d.FileName, folder + "/signed.pdf");
    EXPECT_EQ(filters, (QStringList{"PDF files (signed) (*.pdf)", "All files (*)"})) << "blanks in names stay";

    // Cancel leaves the name and the state alone.
    whenModalShows([](QWidget* w) {
        // The box is cleared before the dialog is rejected, to prove that a cancelled dialog does
        // not write its state back.
        w->findChild<QCheckBox*>("ExtraCheckBox")->setChecked(false);
        static_cast<QDialog*>(w)->reject();
    });
    EXPECT_FALSE(ExecuteSaveDialogWithCheckBox(d, "Open the file after signing", checked));
    EXPECT_TRUE(checked);
    EXPECT_EQ(d.FileName, folder + "/signed.pdf");
}

TEST_F(DialogsTest, SaveDialogWithButton)
{
    TFileDialogSetup d;
    d.Title = "Save the template";
    d.Filter = "Templates|*.stp";
    d.InitialDir = testTempDir();
    QFileDialog* clickedWith = nullptr;
    QFileDialog* shown = nullptr;
    whenModalShows([&](QWidget* w) {
        shown = qobject_cast<QFileDialog*>(w);
        auto* button = w->findChild<QPushButton*>("ExtraButton");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "Templates folder");
        button->click();
        // The dialog is closed by hand after the extra button was clicked, and the call therefore
        // reports false.
        static_cast<QDialog*>(w)->reject();
    });
    // The handler receives the open dialog itself. The pointer is kept for a comparison afterwards
    // and is not dereferenced then.
    EXPECT_FALSE(ExecuteSaveDialogWithButton(d, "Templates folder", [&](QFileDialog* dialog) { clickedWith = dialog; }));
    // Needed for the next check to mean anything: two null pointers would also compare equal.
    EXPECT_NE(shown, nullptr);
    EXPECT_EQ(clickedWith, shown);
}

TEST_F(DialogsTest, SaveDialogOpensWhereTheNameIs)
{
    const QString elsewhere = testTempDir() + "/elsewhere";
    QDir().mkpath(elsewhere);
    TFileDialogSetup d;
    // Deliberately another folder than the one in name, so the test shows which of the two wins.
    d.InitialDir = testTempDir();
    QString name = elsewhere + "/out.pdf";
    QString openedIn;
    whenModalShows([&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        openedIn = dialog->directory().absolutePath();
        // Accepted without selecting anything, so the path returned is the one the dialog was
        // opened with.
        static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(ExecuteSaveDialogW(d, name));
    EXPECT_EQ(openedIn, elsewhere);
    EXPECT_EQ(name, elsewhere + "/out.pdf");
}

TEST_F(DialogsTest, OpenDialogWithMultipleSelectionAndOneFile)
{
    writeFileBytes(testTempDir() + "/one.pdf", "x");
    TFileDialogSetup d;
    d.InitialDir = testTempDir();
    // With multiple selection the result arrives in Files, and FileName holds the first entry. A
    // single choice has to fill both.
    d.Options |= ofAllowMultiSelect;
    whenModalShows([&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        dialog->selectFile("one.pdf");
        static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(ExecuteOpenDialogW(d));
    EXPECT_EQ(d.Files, QStringList{testTempDir() + "/one.pdf"});
    EXPECT_EQ(d.FileName, testTempDir() + "/one.pdf");
}

TEST_F(DialogsTest, FolderPicker)
{
    const QString start = testTempDir() + "/start";
    QDir().mkpath(start);
    // The trailing slash is intentional: the picker must open in the folder all the same and
    // return the path without it.
    QString folder = start + "/";
    QString openedIn;
    whenModalShows([&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        openedIn = dialog->directory().absolutePath();
        static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(BrowseForFolderW("Choose a folder", QString(), folder));
    EXPECT_EQ(openedIn, start);
    EXPECT_FALSE(folder.endsWith('/'));
    // A start folder that does not exist opens elsewhere; cancel keeps it.
    QString missing = testTempDir() + "/missing";
    whenModalShows([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    // The caller's path has to come back unchanged even though the dialog could not open there.
    EXPECT_FALSE(BrowseForFolderW("Choose a folder", QString(), missing));
    EXPECT_EQ(missing, testTempDir() + "/missing");
}

TEST_F(DialogsTest, InputQueryChangesTheValueOnlyOnOK)
{
    QString value = "old";
    whenModalShows([](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>("InputEdit");
        // The input box limits the text to 255 characters.
        EXPECT_EQ(edit->maxLength(), 255);
        edit->setText("new");
        // The edit already holds "new" when the box is rejected, so the unchanged value shows that
        // typing alone does not reach the caller.
        static_cast<QDialog*>(w)->reject();
    });
    EXPECT_FALSE(InputQueryTranslated(nullptr, "Script", "Name for this script", value));
    EXPECT_EQ(value, "old");
    whenModalShows([](QWidget* w) {
        w->findChild<QLineEdit*>("InputEdit")->setText("new");
        // Goes through the real button rather than accept, which also covers the button's
        // connection.
        w->findChild<QPushButton*>("OKButton")->click();
    });
    EXPECT_TRUE(InputQueryTranslated(nullptr, "Script", "Name for this script", value));
    EXPECT_EQ(value, "new");
}

TEST_F(DialogsTest, ProgressDialogCancelAndTexts)
{
    QWidget owner;
    TProgressDialog progress(&owner);
    progress.SetTitle("Extracting images");
    // Far too long for the label, so the shortened form can be checked below: it contains an
    // ellipsis and still ends with the file name.
    progress.SetTextLine1("/very/long/folder/name/" + QString(200, 'x') + "/file.pdf");
    progress.SetTextCancel("Stopping...");
    progress.SetMax(10);
    progress.SetPosition(3);
    EXPECT_FALSE(progress.HasUserCancelled()) << "nothing shown yet";
    // Returns with the dialog still showing, unlike the modal calls above. That is why the test
    // can go on changing values and needs no whenModalShows.
    progress.Execute();
    QDialog* d = progress.Dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Extracting images");
    auto* bar = d->findChild<QProgressBar*>("ProgressBar");
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 3) << "values set before showing reach the dialog";
    const QString shown = d->findChild<QLabel*>("TextLine1")->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026)) && shown.endsWith("file.pdf")) << shown.toStdString();
    // Counts the texts sent to the label. Setting the current text again must leave the count
    // alone, which spares a repaint when a loop reports the same file repeatedly.
    const int updates = progress.Line1Updates();
    progress.SetTextLine1(progress.TextLine1());
    EXPECT_EQ(progress.Line1Updates(), updates) << "the same text is not sent again";
    progress.SetPosition(7);
    EXPECT_EQ(bar->value(), 7);
    EXPECT_FALSE(progress.HasUserCancelled());
    QTest::mouseClick(d->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
    // The click is visible at once through the flag that the working loop polls, and the second
    // line changes to the text given to SetTextCancel.
    EXPECT_TRUE(progress.HasUserCancelled());
    EXPECT_EQ(d->findChild<QLabel*>("TextLine2")->text(), "Stopping...");
}

TEST_F(DialogsTest, ProgressDialogWithoutMeasureRuns)
{
    TProgressDialog progress;
    // Set before Execute. A Qt progress bar whose minimum and maximum are both 0 shows a busy
    // animation instead of a share of the work.
    progress.NoProgressBar = true;
    progress.Execute();
    auto* bar = progress.Dialog()->findChild<QProgressBar*>("ProgressBar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0) << "a running bar without measure";
}

TEST(FormPlacement, ScaleByFactorRoundsHalvesToEven)
{
    struct Row {
        int value;
        bool neverSmaller;
        double factor;
        int want;
    };
    // Factor 0 leaves the value as it is. 10 x 0.94 = 9.4 gives 9, or stays 10 when the result
    // must not be smaller. The halves go to the even neighbour: 7.5 becomes 8, 4.5 becomes 4 and
    // -4.5 becomes -4.
    for (const Row& r : {Row{10, true, 0, 10}, Row{10, false, 0.94, 9}, Row{10, true, 0.94, 10}, Row{5, false, 1.5, 8},
                         Row{3, false, 1.5, 4}, Row{-3, false, 1.5, -4}})
        EXPECT_EQ(ScaleByFactor(r.value, r.neverSmaller, r.factor), r.want) << r.value << " x " << r.factor;
}

TEST(FormPlacement, RescaleEventModes)
{
    double factor = 1.0;
    // The first argument is the mode. Mode 1 stores the factor and returns true; mode 2 stores it
    // as well but returns false; mode 0 returns false and ignores the 9, so factor keeps the 1.5
    // of the call before.
    EXPECT_TRUE(GetRescaleMessageFactor(TRescaleEvent(1, 1.25), factor));
    EXPECT_EQ(factor, 1.25);
    EXPECT_FALSE(GetRescaleMessageFactor(TRescaleEvent(2, 1.5), factor));
    EXPECT_EQ(factor, 1.5);
    EXPECT_FALSE(GetRescaleMessageFactor(TRescaleEvent(0, 9), factor));
    EXPECT_EQ(factor, 1.5);
}

TEST_F(DialogsTest, FormCentredOnItsOwnerStaysOnTheOwnersScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen->availableGeometry();
    TForm owner(nullptr, "OwnerForm");
    owner.resize(400, 300);
    // The owner hangs over the right and bottom edges of its screen.
    owner.move(work.right() - 100, work.bottom() - 80);
    TForm child(&owner, "ChildForm");
    child.resize(300, 200);
    PlaceFormOnMonitor(&child, poOwnerFormCenter, screen);
    EXPECT_TRUE(work.contains(child.frameGeometry())) << "lands inside the work area of the screen asked for";
    owner.move(work.left() + 100, work.top() + 100);
    PlaceFormOnMonitor(&child, poOwnerFormCenter, screen);
    // One pixel of tolerance, because halving odd widths and heights in whole numbers can round
    // either way.
    EXPECT_LE(std::abs(child.frameGeometry().center().x() - owner.frameGeometry().center().x()), 1);
    EXPECT_LE(std::abs(child.frameGeometry().center().y() - owner.frameGeometry().center().y()), 1);
}

TEST_F(DialogsTest, PlainMessagesBecomeTranslatedDialogs)
{
    Translator().LoadLanguage("German");
    QString seenText, seenCaption;
    whenModalShows([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seenText = box->text();
        seenCaption = box->windowTitle();
        QAbstractButton* cancel = buttonWithText(w, "Abbrechen");
        ASSERT_NE(cancel, nullptr) << "button captions are translated";
        cancel->click();
    });
    MessageRequest m;
    m.caption = "Error";
    // The caller translates the text before the request is made, and the caption is shown as
    // passed: it stays "Error" under German. The button captions are translated by the dialog
    // itself.
    m.text = TranslateText("File not found");
    m.type = MsgDlgType::Error;
    m.buttons = mbOK | mbCancel;
    EXPECT_EQ(ShowMessage(m), mrCancel);
    EXPECT_EQ(seenText, "Datei nicht gefunden");
    EXPECT_EQ(seenCaption, "Error");
}

TEST_F(DialogsTest, PictureOpenDialogPreviewsTheSelection)
{
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(testTempDir() + "/red.png"));
    writeFileBytes(testTempDir() + "/notes.txt", "not a picture");
    TFileDialogSetup d;
    d.InitialDir = testTempDir();
    QString labelFor, labelForText, none;
    bool previewShown = false;
    whenModalShows([&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        // Emitted by hand in place of a click in the file list; the preview listens to this
        // signal. The label then shows the picture's size, 40 x 20.
        emit dialog->currentChanged(testTempDir() + "/red.png");
        labelFor = w->findChild<QLabel*>("PictureLabel")->text();
        // The preview window closes with Escape.
        whenModalShows([&](QWidget* p) {
            previewShown = p->objectName() == "PreviewForm" && p->windowTitle() == "Preview";
            QTest::keyClick(p, Qt::Key_Escape);
        });
        w->findChild<QPushButton*>("PreviewButton")->click();
        // A file that is no picture has to clear what the previous selection left: the size goes
        // from the label, the panel says "(None)" and the preview button is disabled.
        emit dialog->currentChanged(testTempDir() + "/notes.txt");
        labelForText = w->findChild<QLabel*>("PictureLabel")->text();
        none = w->findChild<QLabel*>("PaintPanel")->text();
        EXPECT_FALSE(w->findChild<QPushButton*>("PreviewButton")->isEnabled());
        dialog->selectFile("red.png");
        static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(ExecuteOpenPictureDialog(d));
    EXPECT_EQ(d.FileName, testTempDir() + "/red.png");
    EXPECT_EQ(labelFor, "Picture: (40 x 20)");
    EXPECT_TRUE(previewShown);
    EXPECT_EQ(labelForText, "Picture:");
    EXPECT_EQ(none, "(None)");
}

namespace {
// Opens the edit's menu as from the keyboard; the names of its enabled items
// (without '&'), after choosing the item named choose (when given).
QStringList editMenu(QLineEdit& edit, const QString& choose = QString())
{
    QStringList enabled;
    bool seen = false;
    // ShowEditContextMenu does not return while the menu is open, so the menu is handled from a
    // timer that fires inside the menu's own event loop.
    auto* timer = new QTimer(&edit);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The menu may not be up at the first tick; the timer simply tries again 10 ms later.
        if (!menu)
            return;
        // Stopped before anything is chosen, so that the menu is handled just once.
        timer->stop();
        seen = true;
        QAction* pick = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            const QString name = a->text().remove('&');
            // The names are collected before the choice is made, so the list describes the edit as
            // it was when the menu opened.
            if (a->isEnabled())
                enabled << name;
            if (!choose.isEmpty() && name == choose)
                pick = a;
        }
        // A missing or disabled item cannot be chosen. The menu is closed instead, as otherwise
        // the blocking call would not end.
        if (pick && pick->isEnabled()) {
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    timer->start();
    ShowEditContextMenu(&edit, true);
    // The callback refers to locals of this function, while the timer's parent, the edit, outlives
    // the call. Deleting it here keeps a late tick from touching them.
    delete timer;
    // Tells a menu with nothing enabled from one that never opened, since both give an empty list.
    EXPECT_TRUE(seen) << "the menu opened";
    return enabled;
}
} // namespace

TEST_F(DialogsTest, EditMenuOfAnEmptyReadOnlyEditOffersOnlyPaste)
{
    QLineEdit edit;
    edit.setReadOnly(true);
    edit.show();
    QGuiApplication::clipboard()->setText("clip");
    // Paste depends on the clipboard and not on the edit being read-only; the missing text rules
    // out the other items.
    EXPECT_EQ(editMenu(edit), QStringList{"Paste"});
    // Chosen, it leaves the read-only edit as it is.
    EXPECT_EQ(editMenu(edit, "Paste"), QStringList{"Paste"});
    EXPECT_EQ(edit.text(), "");
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(editMenu(edit).isEmpty()) << "nothing to paste: nothing enabled";
}

TEST_F(DialogsTest, EditMenuItemsFollowTheEditAndTheClipboard)
{
    const QStringList selectedItems{"Cut", "Copy", "Paste", "Delete", "Select All"};
    QLineEdit edit;
    edit.show();
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Read-only with text selected: the items of a selection, but the
    // commands that would change the text change nothing; cut still copies.
    edit.setReadOnly(true);
    // Cut has to come last. Each round puts "clip" on the clipboard first, so a later round would
    // overwrite the "selected" that is checked after the loop.
    for (const char* command : {"Paste", "Delete", "Cut"}) {
        edit.setText("selected");
        edit.selectAll();
        clipboard->setText("clip");
        EXPECT_EQ(editMenu(edit, command), selectedItems) << command;
        EXPECT_EQ(edit.text(), "selected") << command;
    }
    EXPECT_EQ(clipboard->text(), "selected") << "cut copies";

    // Writable: the commands act on the edit.
    edit.setReadOnly(false);
    // setText also clears the undo history of a line edit, which is why the first menu below has
    // no Undo item.
    edit.setText("abc");
    // Puts the cursor at the end without selecting, so the paste appends: "abc" becomes "abcclip".
    edit.end(false);
    clipboard->setText("clip");
    EXPECT_EQ(editMenu(edit, "Paste"), (QStringList{"Paste", "Select All"}));
    EXPECT_EQ(edit.text(), "abcclip");
    // Undo appears once the paste has made a change to take back. After it has been used the
    // history is empty again, and the last menu of this test lacks it.
    EXPECT_EQ(editMenu(edit, "Undo"), (QStringList{"Undo", "Paste", "Select All"}));
    EXPECT_EQ(edit.text(), "abc");
    editMenu(edit, "Select All");
    EXPECT_EQ(edit.selectedText(), "abc");
    EXPECT_EQ(editMenu(edit, "Delete"), (QStringList{"Cut", "Copy", "Paste", "Delete", "Select All"}));
    EXPECT_EQ(edit.text(), "");
}

TEST_F(DialogsTest, ProgressDialogEscapeAndClosingCancel)
{
    for (const char* way : {"Escape", "close"}) {
        // A new dialog for each way, because the cancelled state of the first would already
        // satisfy the checks of the second.
        TProgressDialog progress;
        progress.SetTextLine2("page 1");
        progress.SetTextCancel("Stopping...");
        progress.Execute();
        QDialog* d = progress.Dialog();
        ASSERT_NE(d, nullptr);
        ASSERT_FALSE(progress.HasUserCancelled());
        // Compared as text; == on two const char pointers would compare addresses.
        if (QLatin1String(way) == QLatin1String("Escape"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->close();
        EXPECT_TRUE(progress.HasUserCancelled()) << way;
        // The dialog stays, saying that the work stops, until it is freed.
        EXPECT_TRUE(d->isVisible()) << way;
        EXPECT_EQ(d->findChild<QLabel*>("TextLine2")->text(), "Stopping...") << way;
        EXPECT_FALSE(d->findChild<QPushButton*>("CancelButton")->isEnabled()) << way;
    }
}

namespace {
// A delegate of a form that draws its rows itself and asks for tall rows.
class TallRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        ++Paints;
        QStyledItemDelegate::paint(p, o, i);
    }
    // A fixed height of 50, checked at the end of the test to show that this delegate's own hint
    // applies again.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(40, 50); }
    // Mutable because paint is const. The count shows whether this delegate still does the
    // drawing.
    mutable int Paints = 0;
};
} // namespace

TEST_F(DialogsTest, ListAndComboRowsTakeTheItemHeightOfTheirFont)
{
    QListWidget list;
    list.addItems({"one", "two", "three"});
    auto* drawing = new TallRows(&list);
    list.setItemDelegate(drawing);
    list.resize(200, 300);
    list.show();
    QComboBox combo;
    combo.addItems({"one", "two"});
    combo.show();
    // The second size shows that the height can be adjusted again and is not fixed by the first
    // call.
    for (int pixels : {11, 24}) {
        QFont f = list.font();
        f.setPixelSize(pixels);
        list.setFont(f);
        combo.setFont(f);
        AdjustListBoxItemHeight(&list);
        AdjustComboItemHeight(&combo);
        QCoreApplication::processEvents();
        const int want = ItemHeightForFont(f);
        EXPECT_EQ(list.visualItemRect(list.item(2)).height(), want) << pixels;
        // The third row starts at twice the height, which proves that the two rows above it have
        // the new height as well.
        EXPECT_EQ(list.visualItemRect(list.item(2)).top(), 2 * want) << pixels;
        EXPECT_EQ(ItemHeight(&list), want);
        // The combo's popup is not open, so its view is asked for the row height instead of
        // measuring a visible row.
        EXPECT_EQ(combo.view()->sizeHintForRow(1), want) << pixels;
    }
    // The form's own drawing of the rows goes on.
    drawing->Paints = 0;
    // Renders the list into a pixmap right away, so the count does not depend on when the window
    // system asks for a repaint.
    list.grab();
    EXPECT_GT(drawing->Paints, 0);
    // So does its editing: Enter in an item's editor commits the text.
    QListWidgetItem* first = list.item(0);
    first->setFlags(first->flags() | Qt::ItemIsEditable);
    list.editItem(first);
    auto* editor = list.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("uno");
    QTest::keyClick(editor, Qt::Key_Return);
    // Qt's delegate commits on Enter through a queued call. Without this the item would still hold
    // "one".
    QCoreApplication::processEvents();
    EXPECT_EQ(first->text(), "uno");
    // Height 0: the rows size themselves again, with the form's delegate.
    SetItemHeight(&list, 0);
    QCoreApplication::processEvents();
    // Resetting the height has to give the list back the very delegate that the form installed,
    // not merely an equivalent one.
    EXPECT_EQ(list.itemDelegate(), drawing);
    EXPECT_EQ(list.visualItemRect(list.item(0)).height(), 50);
}

namespace {

// The prompter of a window that nobody answers (TESSIVO_NONINTERACTIVE=1),
// or that runs hidden, with its run log.
struct TNobodysPrompter {
    explicit TNobodysPrompter(bool hidden)
    {
        prompter.NoWindow = hidden;
        // The handler keeps a pointer to this object, so the object must stay where it was built;
        // the tests use it as a local and do not copy it.
        prompter.OnRunLog = [this](const QString& line) { log << line; };
    }
    TPrompter prompter;
    QStringList log;
};

} // namespace

// A question nobody answers takes the answer that keeps the user's files:
// Cancel, else Abort, else No, else Ignore, or the caller's own when it is
// offered (a new name in place of a replaced file); never the box's default
// button, Yes or OK. The run log says what was asked and which answer was
// taken; a plain message is only told.
TEST_F(DialogsTest, QuestionsNobodyAnswersTakeTheAnswerThatKeepsTheFiles)
{
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    struct Case {
        const char* name;
        int buttons;
        // The caller's own fallback, 0 when it names none. It counts just when it is among the
        // offered buttons.
        int unanswered;
        int expected;
        const char* taken;
    };
    // The first two rows ask with the same buttons: without a caller's choice Cancel wins, with
    // mrNo the result is No. In the last row mrYes is not offered beside OK and Cancel, so the
    // general order applies and gives Cancel.
    const Case cases[] = {
        {"overwrite, rename or stop", mbYes | mbNo | mbCancel, 0, mrCancel, "Cancel"},
        {"overwrite, rename or stop: the caller's rename", mbYes | mbNo | mbCancel, mrNo, mrNo, "No"},
        {"yes or no", mbYes | mbNo, 0, mrNo, "No"},
        {"ok or cancel", mbOK | mbCancel, 0, mrCancel, "Cancel"},
        {"abort, retry or ignore", mbAbort | mbRetry | mbIgnore, 0, mrAbort, "Abort"},
        {"retry or ignore", mbRetry | mbIgnore, 0, mrIgnore, "Ignore"},
        {"retry or cancel", mbRetry | mbCancel, 0, mrCancel, "Cancel"},
        {"the caller's answer is not offered", mbOK | mbCancel, mrYes, mrCancel, "Cancel"},
    };
    for (const Case& c : cases) {
        for (const bool hidden : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hidden ? ", hidden window" : ", nobody at the window"));
            // Built anew for every round, so the log has to hold exactly the one line of this
            // question.
            TNobodysPrompter p(hidden);
            testing::internal::CaptureStderr();
            EXPECT_EQ(p.prompter.Ask(TPromptKind::Confirm, "Please confirm", "Replace a.pdf?\nIt exists.", c.buttons,
                                     c.unanswered),
                      c.expected);
            const std::string err = testing::internal::GetCapturedStderr();
            const QString line =
                QStringLiteral("Please confirm: Replace a.pdf? It exists. -> \"%1\" (nobody to answer)").arg(c.taken);
            EXPECT_EQ(p.log, QStringList{line});
            if (!hidden)
                EXPECT_EQ(err, line.toStdString() + "\n");
        }
    }
    // A message of one button is told, with no answer to name.
    TNobodysPrompter told(false);
    testing::internal::CaptureStderr();
    told.prompter.Tell(TPromptKind::Error, "Error", "Operation failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Operation failed\n");
    EXPECT_TRUE(told.log.isEmpty());
}

// A driven answer stands for a person: taken when it is one of the buttons,
// and not logged as unanswered. One that does not fit the question is used
// up by it (the next question does not take it) and the question is
// answered as if nobody were there.
TEST_F(DialogsTest, DrivenAnswersAreAPersonsAndUnfitOnesAreNotTakenLater)
{
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QWidget window;
    QString error;
    TNobodysPrompter p(false);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(TWindowDriver::RunStep(&window, QJsonObject{{"answer", "yes"}}, error)) << error.toStdString();
    // The caller's fallback is mrNo, so mrYes can come from the driven answer alone.
    EXPECT_EQ(p.prompter.Ask(TPromptKind::Warning, "Warning", "Overwrite?", mbYes | mbNo | mbCancel, mrNo), mrYes);
    EXPECT_TRUE(p.log.isEmpty());

    // "yes" to a question of No and Cancel, with its check box.
    ASSERT_TRUE(TWindowDriver::RunStep(&window, QJsonObject{{"answer", "yes"}, {"check", true}}, error));
    ASSERT_TRUE(TWindowDriver::RunStep(&window, QJsonObject{{"answer", "cancel"}}, error));
    // Starts true, so the false checked below shows that the discarded answer's tick was not used.
    bool all = true;
    EXPECT_EQ(p.prompter.AskWithCheck(TPromptKind::Warning, "Warning", "The source?", "Do this for next", all,
                                      mbNo | mbCancel, mrNo),
              mrNo);
    EXPECT_FALSE(all);
    EXPECT_EQ(p.log.size(), 1);
    // The next question takes the answer meant for it.
    EXPECT_EQ(p.prompter.Ask(TPromptKind::Confirm, "Please confirm", "Go on?", mbOK | mbCancel), mrCancel);
    EXPECT_EQ(p.log.size(), 1) << "answered by the drive file, not for nobody";
    testing::internal::GetCapturedStderr();
}

// A drive file does what a person could: "set" types into a control, so a
// control a person cannot type into (read-only) refuses it and keeps its
// value, while its writable twin takes the value.
TEST_F(DialogsTest, DriverSetRefusesControlsAPersonCannotTypeInto)
{
    QWidget window;
    window.setObjectName("DriveForm");
    auto* layout = new QVBoxLayout(&window);
    // Names the control, which is how a "set" step finds it, and hands it to the layout and so to
    // the window. It returns a plain QWidget, and the callers cast back to the type they have just
    // created.
    const auto add = [&](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        layout->addWidget(w);
        return w;
    };
    auto* lockedLine = static_cast<QLineEdit*>(add(new QLineEdit("kept"), "LockedLine"));
    auto* line = static_cast<QLineEdit*>(add(new QLineEdit("old"), "Line"));
    auto* lockedText = static_cast<QPlainTextEdit*>(add(new QPlainTextEdit("kept"), "LockedText"));
    auto* text = static_cast<QPlainTextEdit*>(add(new QPlainTextEdit("old"), "Text"));
    auto* lockedSpin = static_cast<QSpinBox*>(add(new QSpinBox, "LockedSpin"));
    auto* lockedCombo = static_cast<QComboBox*>(add(new QComboBox, "LockedCombo"));
    lockedLine->setReadOnly(true);
    lockedText->setReadOnly(true);
    lockedSpin->setValue(3);
    lockedSpin->setReadOnly(true);
    // A combo box has a line edit just while it is editable, so this precedes the two lines that
    // use it.
    lockedCombo->setEditable(true);
    lockedCombo->setEditText("kept");
    lockedCombo->lineEdit()->setReadOnly(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const struct {
        const char* name;
        QJsonValue value;
        bool taken;
        // Reads the control's current value as text, so that one loop can compare controls of
        // different types before and after the step.
        std::function<QString()> now;
    } cases[] = {
        {"LockedLine", "typed", false, [&] { return lockedLine->text(); }},
        {"Line", "typed", true, [&] { return line->text(); }},
        {"LockedText", "typed", false, [&] { return lockedText->toPlainText(); }},
        {"Text", "typed", true, [&] { return text->toPlainText(); }},
        {"LockedSpin", 7, false, [&] { return QString::number(lockedSpin->value()); }},
        {"LockedCombo", "typed", false, [&] { return lockedCombo->currentText(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = c.now();
        QString error;
        const bool done = TWindowDriver::RunStep(&window, QJsonObject{{"set", QJsonObject{{c.name, c.value}}}}, error);
        EXPECT_EQ(done, c.taken) << error.toStdString();
        if (c.taken) {
            // Works because the accepted rows carry strings. toString of a JSON number is empty,
            // so a numeric row that is accepted would need another comparison.
            EXPECT_EQ(c.now(), c.value.toString());
        } else {
            // A refusal has to name the control and the reason, and must leave the old value in
            // place.
            EXPECT_EQ(error, QStringLiteral("the control %1 is read-only").arg(c.name));
            EXPECT_EQ(c.now(), before);
        }
    }
}

// With nobody to answer, the folder and file dialogs take the answers a
// drive file registered before the button that opens them, in order, and
// are cancelled when none is left.
TEST_F(DialogsTest, DrivenAnswersGoToTheFolderAndFileDialogs)
{
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    // The queue of driven answers is shared by the whole process. Anything left by an earlier test
    // would be handed to the first dialog here and shift all the others.
    while (TWindowDriver::TakeAnswer()) {
    }
    QWidget window;
    const QString chosen = testTempDir() + "/chosen";
    QString error;
    // Registered with a trailing slash and expected back without one, as when a person picks the
    // folder.
    ASSERT_TRUE(TWindowDriver::RunStep(&window, QJsonObject{{"folder", chosen + "/"}}, error)) << error.toStdString();
    // The two paths are returned as given; the test creates neither file.
    ASSERT_TRUE(TWindowDriver::RunStep(&window, QJsonObject{{"files", QJsonArray{"/x/one.pdf", "/x/two.pdf"}}}, error));
    ASSERT_TRUE(TWindowDriver::RunStep(&window, QJsonObject{{"cancel", true}}, error));

    // Starts as another folder, so that the chosen one is recognisable in the result.
    QString folder = testTempDir();
    EXPECT_TRUE(BrowseForFolderW("Choose a folder", QString(), folder));
    EXPECT_EQ(folder, chosen);
    TFileDialogSetup open;
    open.Options |= ofAllowMultiSelect;
    EXPECT_TRUE(ExecuteOpenDialogW(open));
    EXPECT_EQ(open.Files, QStringList({"/x/one.pdf", "/x/two.pdf"}));
    EXPECT_EQ(open.FileName, "/x/one.pdf");
    // The cancel answer, then nobody: both keep what the caller had.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QString kept = chosen;
        EXPECT_FALSE(BrowseForFolderW("Choose a folder", QString(), kept));
        EXPECT_EQ(kept, chosen);
    }
    // The environment belongs to the process, so the setting would otherwise last beyond this
    // test.
    qunsetenv("TESSIVO_NONINTERACTIVE");
}
