// The anonymise window in this process, used as a person uses it: the
// choices judged by pdfinfo, exiftool, a byte search, qpdf and pdftotext;
// the file dates kept from the options drop-down; the error dialogs as they
// show (their buttons, Retry, Cancel and Abort); the stop button; and a job
// without a window that meets a signed and an encrypted file.

#include "AnonymizeFixtures.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/ui/Gauge.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "tools/anonymize/AnonymizeForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::anonymize;
using namespace tessivo::test;
using namespace tessivo::test::anon;

namespace {

class AnonymizeWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        dir = testTempDir() + QStringLiteral("/anon%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        report = dir + "/report.jsonl";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        qputenv("TESSIVO_NONINTERACTIVE", "1");
    }

    QString write(const QString& leaf, const QByteArray& bytes)
    {
        const QString path = dir + '/' + leaf;
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    static TAnonymizeCfg job(const QStringList& files, bool info, bool docXmp, bool compXmp)
    {
        TAnonymizeCfg cfg;
        cfg.Files = files;
        cfg.ClearInfoDictionary = info;
        cfg.ClearDocumentXMP = docXmp;
        cfg.ClearComponentsXMP = compXmp;
        cfg.ShowErrors = 1;
        return cfg;
    }

    // The window of a job from the file manager's menu, shown.
    static std::unique_ptr<TAnonymizeForm> open(const TAnonymizeCfg& cfg)
    {
        auto form = std::make_unique<TAnonymizeForm>();
        EXPECT_TRUE(form->ApplyConfig(cfg));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    // The captions of the buttons of the message box showing now.
    static QStringList buttonsOf(QWidget* box)
    {
        QStringList out;
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
            if (b->isVisible() && !b->text().isEmpty())
                out << b->text().remove('&');
        out.sort();
        return out;
    }
    static void press(QWidget* box, const QString& caption)
    {
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text().remove('&') == caption) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << caption.toStdString();
        box->close();
    }

    static inline int counter = 0;
    QString dir, report;
};

TEST_F(AnonymizeWindow, EachChoiceRemovesWhatItNamesAndNothingElse)
{
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "exiftool"})
        TESSIVO_REQUIRE_TOOL(tool);
    const struct {
        const char* name;
        bool info, docXmp, compXmp;
    } cases[] = {
        {"nothing", false, false, false},
        {"info", true, false, false},
        {"document xmp", false, true, false},
        {"components xmp", false, false, true},
        {"info and document xmp", true, true, false},
        {"all", true, true, true},
    };
    const QString original = write("original.pdf", metadataPdf());
    const Oracles before(original);
    ASSERT_EQ(before.pages, 1);
    ASSERT_TRUE(before.info.contains("SecretSubject")) << before.info.toStdString();
    ASSERT_TRUE(before.meta.contains("SecretTitle"));
    ASSERT_TRUE(before.text.contains("Plain words stay"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = write(QString::fromLatin1(c.name).replace(' ', '_') + ".pdf", metadataPdf());
        auto form = open(job({pdf}, c.info, c.docXmp, c.compXmp));
        EXPECT_EQ(form->ClearInfoDictionary->isChecked(), c.info);
        EXPECT_EQ(form->ClearDocumentXMP->isChecked(), c.docXmp);
        EXPECT_EQ(form->ClearComponentsXMP->isChecked(), c.compXmp);
        const qsizetype outputsBefore = eventsOf(reportLines(report), "output").size();
        driveStep(*form, {{"click", "Button1"}});
        // A file written is reported; one only read is not.
        const QList<QJsonObject> outputs = eventsOf(reportLines(report), "output").mid(outputsBefore);
        EXPECT_EQ(outputs.size(), c.info || c.docXmp || c.compXmp ? 1 : 0);
        for (const QJsonObject& o : outputs)
            EXPECT_EQ(o.value("path").toString(), pdf);
        // A run that did every file closes the window as done.
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_EQ(form->DoneCount(), 1);
        EXPECT_EQ(form->FailedCount(), 0);
        const QByteArray bytes = readFileBytes(pdf);
        if (!c.info && !c.docXmp && !c.compXmp) {
            EXPECT_EQ(bytes, metadataPdf()) << "nothing asked, nothing changed";
            continue;
        }
        const Oracles after(pdf);
        EXPECT_EQ(runProcess("qpdf", {"--check", pdf}).exitCode, 0);
        EXPECT_EQ(after.pages, before.pages);
        EXPECT_EQ(after.text, before.text);
        // Info: of the newest revision (which pdfinfo shows) and of the
        // older one alike.
        EXPECT_EQ(after.info.contains("SecretSubject"), !c.info) << after.info.toStdString();
        for (const char* value : {"SecretSubject", "SecretAuthor", "SecretProducer"})
            EXPECT_EQ(bytes.contains(value), !c.info) << value;
        EXPECT_EQ(after.exif.contains("SecretSubject"), !c.info) << after.exif.toStdString();
        EXPECT_EQ(after.meta.contains("SecretTitle"), !c.docXmp) << after.meta.toStdString();
        for (const char* value : {"SecretPageXmp", "SecretImageXmp"})
            EXPECT_EQ(bytes.contains(value), !c.compXmp) << value;
        // The title is in the Info dictionaries and the catalog's packet.
        EXPECT_EQ(after.secretTitles == 0, c.info && c.docXmp);
        if (c.info && c.docXmp && c.compXmp) {
            EXPECT_FALSE(after.exif.contains("Secret")) << after.exif.toStdString();
            EXPECT_FALSE(after.info.contains("Secret")) << after.info.toStdString();
            EXPECT_FALSE(after.meta.contains("Secret")) << after.meta.toStdString();
        }
    }
}

TEST_F(AnonymizeWindow, TheOptionsDropDownKeepsTheFileDates)
{
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1400000000);
    auto stamped = [&](const QString& leaf) {
        const QString pdf = write(leaf, metadataPdf());
        QFile f(pdf);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        return pdf;
    };
    auto mtime = [](const QString& pdf) { return runProcess("stat", {"-c", "%Y", pdf}).out.trimmed(); };
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        const QString pdf = stamped(keep ? "kept.pdf" : "changed.pdf");
        auto form = open(job({pdf}, true, true, true));
        form->AdditionalOptionsBtnClick();
        auto* drop = form->findChild<TOperationsOptionsForm*>();
        ASSERT_NE(drop, nullptr);
        ASSERT_TRUE(drop->DontChangeFileDateAttributesCheckBox->isVisible());
        EXPECT_FALSE(drop->KeepLayersCheckBox->isVisible());
        EXPECT_FALSE(drop->DontChangeFileDateAttributesCheckBox->isChecked());
        drop->DontChangeFileDateAttributesCheckBox->setChecked(keep);
        drop->hide();
        EXPECT_EQ(form->KeepFileDates, keep);
        driveStep(*form, {{"click", "Button1"}});
        EXPECT_EQ(form->DoneCount(), 1);
        EXPECT_FALSE(readFileBytes(pdf).contains("SecretSubject"));
        EXPECT_EQ(mtime(pdf) == "1400000000", keep) << mtime(pdf).toStdString();
    }
}

// The dialogs as a person sees them: with an error code Retry is offered,
// Cancel at the last file, Abort and Ignore before it. Retry after the file
// was put right does it; Cancel or Abort at the first file keeps the window
// with the failure in its run log, and the files after it untouched.
TEST_F(AnonymizeWindow, ErrorDialogsOfferTheButtonsOfTheirCaseAndActOnThem)
{
    allowDialogs();
    const struct {
        const char* name;
        QStringList leaves; // "bad" is damaged
        QStringList buttons;
        QString press;
        int done, failed;
        bool windowStays;
    } cases[] = {
        {"single file, Cancel", {"bad"}, {"Cancel", "Retry"}, "Cancel", 0, 1, true},
        {"first of two, Abort", {"bad", "good"}, {"Abort", "Ignore", "Retry"}, "Abort", 0, 1, true},
        {"first of two, Ignore", {"bad", "good"}, {"Abort", "Ignore", "Retry"}, "Ignore", 1, 1, true},
        {"last of two, Cancel", {"good", "bad"}, {"Cancel", "Retry"}, "Cancel", 1, 1, true},
        {"first of two, Retry once put right", {"bad", "good"}, {"Abort", "Ignore", "Retry"}, "Retry", 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files;
        QString bad;
        for (const QString& leaf : c.leaves) {
            files << write(leaf + ".pdf", leaf == "bad" ? damagedPdf() : metadataPdf());
            if (leaf == "bad")
                bad = files.last();
        }
        auto form = open(job(files, true, true, false));
        QStringList shown;
        QString text;
        whenModalShows([&](QWidget* box) {
            shown = buttonsOf(box);
            for (QLabel* l : box->findChildren<QLabel*>())
                text += l->text() + '\n';
            if (c.press == "Retry")
                writeFileBytes(bad, metadataPdf());
            press(box, c.press);
        });
        form->Button1->click();
        EXPECT_EQ(shown, c.buttons);
        EXPECT_TRUE(text.contains("Unable to edit file")) << text.toStdString();
        EXPECT_TRUE(text.contains(bad)) << text.toStdString();
        EXPECT_EQ(form->DoneCount(), c.done);
        EXPECT_EQ(form->FailedCount(), c.failed);
        EXPECT_EQ(form->isVisible(), c.windowStays);
        for (const QString& f : files) {
            if (f != bad) {
                EXPECT_EQ(readFileBytes(f).contains("SecretSubject"), c.press == "Abort") << f.toStdString();
            }
        }
        if (c.windowStays) {
            // The failure is told in the window, whose run can start again.
            EXPECT_FALSE(form->ProgressBar1->isVisible());
            EXPECT_FALSE(form->Label1->isVisible());
            EXPECT_TRUE(form->RunLogView->isVisible());
            EXPECT_TRUE(form->RunLogView->toPlainText().contains(bad));
            EXPECT_TRUE(form->Button1->isEnabled());
            EXPECT_TRUE(form->AdditionalOptionsBtn->isVisible());
        } else {
            EXPECT_EQ(form->result(), QDialog::Accepted);
            EXPECT_FALSE(readFileBytes(bad).contains("SecretSubject"));
        }
    }
}

TEST_F(AnonymizeWindow, StopEndsTheRunAfterTheCurrentFile)
{
    const QStringList files = {write("1.pdf", metadataPdf()), write("2.pdf", metadataPdf()),
                               write("3.pdf", metadataPdf())};
    auto form = open(job(files, true, false, false));
    driveStep(*form, {{"on", "progress"}, {"count", 1}, {"click", "Button2"}});
    driveStep(*form, {{"click", "Button1"}});
    EXPECT_EQ(form->DoneCount(), 1);
    EXPECT_FALSE(readFileBytes(files[0]).contains("SecretSubject"));
    EXPECT_EQ(readFileBytes(files[1]), metadataPdf());
    EXPECT_EQ(readFileBytes(files[2]), metadataPdf());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    // The gauge went as far as the first file of three.
    const QList<QJsonObject> progress = eventsOf(reportLines(report), "progress");
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0].value("bar").toString(), "ProgressBar1");
    EXPECT_EQ(progress[0].value("max").toInt(), 3);
}

// A job without a window (RunDirectly set, ShowErrors 0): a signed file is
// left byte for byte and reported, an encrypted one is named without its
// password being asked, and the run goes on to the last file.
TEST_F(AnonymizeWindow, AHiddenJobReportsSignedAndEncryptedFilesAndGoesOn)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString signedPdf = write("signed.pdf", anon::signedPdf());
    const QString plain = write("plain.pdf", metadataPdf());
    const QString locked = dir + "/locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", plain, locked}).exitCode, 0);
    const QString good = write("good.pdf", metadataPdf());
    const QByteArray signedHash = sha256Of(signedPdf), lockedHash = sha256Of(locked);

    TAnonymizeCfg cfg = job({signedPdf, locked, good}, true, true, true);
    cfg.RunDirectly = 1;
    cfg.ShowErrors = 0;
    TAnonymizeForm form;
    ASSERT_TRUE(form.ApplyConfig(cfg));
    EXPECT_TRUE(form.NoPasswordPrompt);
    EXPECT_TRUE(form.ConsoleLog);
    form.Button1Click();
    EXPECT_EQ(form.DoneCount(), 1);
    EXPECT_EQ(form.FailedCount(), 2);
    EXPECT_EQ(sha256Of(signedPdf), signedHash);
    EXPECT_EQ(sha256Of(locked), lockedHash);
    EXPECT_FALSE(readFileBytes(good).contains("Secret"));
    const QStringList log = form.RunLog();
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].endsWith(signedPdf) && log[0].contains("signature")) << log[0].toStdString();
    EXPECT_TRUE(log[1].endsWith(locked)) << log[1].toStdString();
}

} // namespace
