// Password security, open options and text extraction of the MixTools
// window: runs without a window (as hidden jobs run them), through the
// developer probe's "mixtools run" and in the window with its questions
// answered through the window driver, their files judged by qpdf, pdfinfo
// and pdftotext; a single file's state read back into the controls; the
// security page's dependencies and the magnification field.

#include "MixToolsTestSupport.h"

#include "../engineassembler/AssemblerTestUtil.h"
#include "../ui/UiTestSupport.h"

#include "core/config/ProgramPaths.h"
#include "pdf/reader/passwords/PasswordStore.h"
#include "support/TestSupport.h"
#include "tools/mixtools/MixToolsJob.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;
using namespace tessivo::test::assembler;

namespace {

// The security settings text of the quick settings for these choices.
QString securitySettings(int compatibility, int level, int parts, bool restrict, int print, int change, bool copy,
                         bool access, bool needOpen, bool backup = false)
{
    // The name fills both places marked %1 and the value the one marked %2, so tag("c", 4) gives
    // <c>4</c>. The flags come in as int, so true is written as 1 and false as 0.
    auto tag = [](const char* name, int v) { return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name)).arg(v); };
    // Each key is written even when its value is 0, so a choice left off is set to off and not
    // left at whatever the form starts with. Passwords have no key here; the tests put them into
    // the form's fields themselves.
    return tag("c", compatibility) + tag("el", level) + tag("c2e", parts) + tag("rpe", restrict) + tag("pr", print)
        + tag("cr", change) + tag("ca", copy) + tag("taa", access) + tag("npo", needOpen) + tag("cbf", backup);
}

// Gives each test a folder and a report file of its own and an emptied password store. The helpers
// share the report: a run appends events to the file named in the environment, and outputs() reads
// them back. Because runHidden deletes the report first, outputs() speaks of the last hidden run
// alone.
class MixToolsSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSEMBLER_REQUIRE_ORACLES();
        dir = freshDir(QStringLiteral("mixsec%1").arg(++counter));
        report = dir + "/report.jsonl";
        // The report's path goes through the environment, so it has to be set before a form runs.
        // TearDown takes it away again, which keeps tests outside this fixture from writing into a
        // finished test's folder.
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
        // Nothing remembered from an earlier test.
        QFile::remove(GetUserDataFolder() + "PStore.dat");
        // The store file is deleted before the manager is reset, so the manager used from here on
        // has no saved passwords to find. Tests that expect Count() to be 0 depend on this.
        pdf::ResetPasswordManager();
    }
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        pdf::ResetPasswordManager();
    }

    // A hidden job of the mode with options of its own, the settings text
    // applied, then edit, then run as a hidden job runs.
    std::unique_ptr<TMixToolsForm> runHidden(int mode, const QStringList& files, const QString& settings,
                                             const std::function<void(TMixToolsForm&)>& edit = {},
                                             const std::function<void(TMixToolsCfg&)>& job = {})
    {
        // Several tests call this helper more than once, and events left from the run before would
        // be counted as this one's.
        QFile::remove(report);
        TMixToolsCfg cfg = mixJob(mode, files, true);
        cfg.ShowErrors = 0;
        // The two callbacks work at different stages. This one changes the job record before the
        // form takes it over; edit changes the form's controls after the settings text, so what
        // edit sets wins over the settings.
        if (job)
            job(cfg);
        auto form = std::make_unique<TMixToolsForm>();
        EXPECT_TRUE(form->ApplyConfig(throughBlock(cfg)));
        if (!settings.isEmpty())
            form->ApplySettingsText(settings);
        if (edit)
            edit(*form);
        // The run ends before this returns, so the caller can look at the files, the report and
        // the returned form's RunLog() straight away.
        RunWithoutWindow(*form);
        return form;
    }
    // The window on one file, without options of the job: shows its state.
    std::unique_ptr<TMixToolsForm> showFile(int mode, const QString& file)
    {
        // With false here the job brings no options, so what the controls show after FormShow()
        // comes from the file. The tests compare these controls with the choices an earlier run
        // wrote.
        TMixToolsCfg cfg = mixJob(mode, {file}, false);
        auto form = std::make_unique<TMixToolsForm>();
        EXPECT_TRUE(form->ApplyConfig(throughBlock(cfg)));
        form->FormShow();
        return form;
    }
    // Paths come in the order the report holds them, so comparing with a list also checks the
    // order in which files were written. A run that wrote nothing gives an empty list.
    QStringList outputs() const
    {
        QStringList p;
        for (const QJsonObject& e : eventsOf(reportLines(report), "output"))
            p << e.value("path").toString();
        return p;
    }

    QString dir, report;
    // GoogleTest builds a new fixture object for each test, so an ordinary member would start at 0
    // every time. Being static, it counts on through the process and gives the folders mixsec1,
    // mixsec2 and so on.
    static inline int counter = 0;
};

// Reads the permission value from the line qpdf prints as "P = -1068": the first four characters
// are cut off and the rest is read as a signed number. The owner password has to be the right one
// for a file that does not open without a password. Without such a line the test fails and 0 comes
// back, a value the permission table never expects.
int permissionsOf(const QString& file, const QString& owner)
{
    const auto r = runProcess("qpdf", {"--show-encryption", "--password=" + owner, file});
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("P = "))
            return line.mid(4).trimmed().toInt();
    ADD_FAILURE() << "no P in: " << r.out.constData() << r.err.constData();
    return 0;
}

// Returns qpdf's exit code: 0 means a password is needed to open the file, 2 that it is not
// encrypted, 3 that it is encrypted but opens without one. Note that 0 here means yes.
int requiresPassword(const QString& file)
{
    return runProcess("qpdf", {"--requires-password", file}).exitCode;
}

// The permission table through hidden runs (two of them the probe's
// "mixtools run" of a job record), judged by qpdf's P; each file read back
// selects the same choices.
TEST_F(MixToolsSecurity, PermissionTableThroughTheProbeAndBack)
{
    // p is built from a base and one summand for each choice. Above compatibility 0 the base is
    // 0xFFFFF0C0; printing adds 0x04 or 0x804, changes add 0x400, 0x100, 0x120 or 0x128, copying
    // 0x10 and text access 0x200. The second row is thus 0xFFFFF0C0 + 0x804 + 0x100 + 0x10 + 0x200
    // = 0xFFFFFBD4, which is -1068 as a signed number. Compatibility 0 starts from 0xFFFFFFC0
    // instead. warned expects one run-log line, and probe sends the row through the probe's own
    // process.
    const struct {
        int compatibility, level, print, change;
        bool copy, access;
        int p;
        bool warned, probe;
    } cases[] = {
        {1, 2, 0, 0, false, false, int(0xFFFFF0C0), false, false},     // the start value
        {2, 2, 2, 2, true, true, -1068, false, true},                  // 0xFFFFFBD4
        {3, 3, 1, 4, false, true, int(0xFFFFF0C0 + 0x04 + 0x128 + 0x200), false, false},
        {4, 4, 0, 1, true, false, int(0xFFFFF0C0 + 0x400 + 0x10), false, false},
        {4, 4, 2, 3, false, false, int(0xFFFFF0C0 + 0x804 + 0x120), false, false},
        {1, 1, 1, 3, true, true, int(0xFFFFF0C0 + 0x04 + 0x120 + 0x10 + 0x200), false, false},
        {0, 1, 1, 1, false, false, int(0xFFFFFFC0 + 0x04 + 0x20), false, false},
        {0, 1, 0, 2, false, false, int(0xFFFFFFC0 + 0x08), false, false},
        {0, 1, 0, 3, false, false, int(0xFFFFFFC0 + 0x28), false, false},
        {0, 1, 0, 1, true, false, -4, true, true},   // copying drops the restrictions: said first
        {0, 1, 1, 3, true, false, -4, false, false}, // nothing to drop
    };
    // The number is raised where the file is named, after the trace has taken it, so a failure
    // reported for 3 belongs to p3.pdf.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // A version 1.1 source: the version written is the compatibility's.
        PdfSpec spec;
        spec.Pages = plainPages(2);
        spec.Version = "1.1";
        const QString file = writePdf(dir, QStringLiteral("p%1.pdf").arg(n++), spec);
        const QString settings = securitySettings(c.compatibility, c.level, 0, true, c.print, c.change, c.copy,
                                                  c.access, false);
        QStringList log;
        if (c.probe) {
            // The whole road of a hidden job: the job record, then the run.
            const QString jobFile = dir + "/job.json";
            // Strings5 carries the permissions password here, as the job record has no control to
            // type into. The other branch puts the same password into OwnerPassword, so one check
            // with "owner-pw" serves both.
            const QJsonObject job{{"Files", QJsonArray{file}},
                                  {"Strings5", "owner-pw"},
                                  {"Options3", QJsonObject{{"1", mmSecurity}, {"2", 1}}},
                                  {"OptionsKind", 2},
                                  {"RunDirectly", 1},
                                  {"ShowErrors", 0}};
            ASSERT_TRUE(writeFileBytes(jobFile, QJsonDocument(job).toJson()));
            const ProcessResult r = runProbe({"mixtools", "run", jobFile, "--settings", settings});
            // The result is taken from the last line of the probe's output, so lines printed
            // before it do no harm. If that line is not JSON the object is empty and the
            // comparison of outputs below fails with the raw text shown.
            const QJsonObject last = QJsonDocument::fromJson(r.out.trimmed().split('\n').last()).object();
            for (const QJsonValue& v : last.value("runLog").toArray())
                log << v.toString();
            // The output path is the source path: the security run rewrites the file in place.
            EXPECT_EQ(last.value("outputs").toArray(), QJsonArray{file}) << r.out.toStdString();
        } else {
            log = runHidden(mmSecurity, {file}, settings, [](TMixToolsForm& f) { f.OwnerPassword->setText("owner-pw"); })
                      ->RunLog();
        }
        EXPECT_EQ(log.size(), c.warned ? 1 : 0) << log.join('\n').toStdString();
        // The size was checked with EXPECT, which goes on after a failure, so the list is tested
        // for being empty before its first line is read.
        if (c.warned && !log.isEmpty())
            EXPECT_TRUE(log[0].contains("cannot be kept")) << log[0].toStdString();
        EXPECT_EQ(permissionsOf(file, "owner-pw"), c.p);
        // Code 3 shows both halves at once: the file is encrypted, yet it opens with no password
        // given.
        EXPECT_EQ(requiresPassword(file), 3) << "no open password was set";
        EXPECT_TRUE(qpdfClean(file));
        EXPECT_EQ(allPageTexts(file), QStringList({"Page1", "Page2"}));
        // -4 is 0xFFFFFFFC, with each permission granted. The choices of such a row cannot be told
        // from the value any more, so there is nothing to compare after reading back.
        if (c.p == -4)
            continue;
        // A new form reads the file, so no control can hold a choice left from the run that wrote
        // it.
        auto form = showFile(mmSecurity, file);
        EXPECT_EQ(form->Compatibility->currentIndex(), c.compatibility);
        EXPECT_EQ(form->EncryptLevelSelector->currentIndex(), c.level);
        EXPECT_TRUE(form->RestrictPrintAndEdits->isChecked());
        EXPECT_FALSE(form->NeedPassToOpen->isChecked());
        EXPECT_EQ(form->PrintRestrictions->currentIndex(), c.print);
        EXPECT_EQ(form->ChangesRestrictions->currentIndex(), c.change);
        EXPECT_EQ(form->CopyAllowed->isChecked(), c.copy);
        // Allowing copying also shows text access as ticked. The fourth row writes copying without
        // the 0x200 of text access, and its box is still expected to be checked. Compatibility 0
        // is left out because the box is not offered there.
        if (c.compatibility > 0)
            EXPECT_EQ(form->TextAccess->isChecked(), c.access || c.copy);
    }
}

// Checks the conversion functions directly, without files or a form. The loops make 16 round trips
// for compatibility 0 and 60 for each of the other four, 256 together. A new choice in either list
// needs its loop bound raised as well.
TEST(MixToolsPermissions, OneTableBothWays)
{
    // Every choice written and read back gives itself (compatibility 0 with
    // copying allowed aside: it writes -4).
    for (int c = 0; c <= 4; ++c)
        for (int print = 0; print < (c == 0 ? 2 : 3); ++print)
            for (int change = 0; change < (c == 0 ? 4 : 5); ++change)
                for (const bool copy : {false, true})
                    for (const bool access : {false, true}) {
                        // With copying allowed, compatibility 0 gives -4 whatever the other
                        // choices are, so print and change cannot come back from it.
                        if (c == 0 && copy)
                            continue;
                        const std::int32_t p = SecurityPermissions(c, print, change, copy, access);
                        const TPermissionChoices back = PermissionChoicesOf(c, p);
                        EXPECT_EQ(back.Print, print) << c << print << change;
                        // A change value that comes back negative counts as choice 0 here, the one
                        // that allows no changes.
                        EXPECT_EQ(std::max(back.Change, 0), change) << c << print << change;
                        EXPECT_EQ(back.Copy, copy);
                        // At compatibility 0 the base 0xFFFFFFC0 already has the 0x200 of text
                        // access set, so the value cannot say which way that choice was made.
                        if (c > 0)
                            EXPECT_EQ(back.Access, access);
                    }
    EXPECT_EQ(SecurityPermissions(0, 0, 0, true, false), -4);
    // Something is dropped when copying turns a real restriction into -4. Print 0 with change 1 is
    // such a case. Print 1 with change 3 is not: 0xFFFFFFC0 + 0x04 + 0x28 lacks nothing but the
    // 0x10 of copying, and with it is -4 already. Above compatibility 0 copying has a bit of its
    // own that leaves the others alone.
    EXPECT_TRUE(PermissionsDropped(0, 0, 1, true));
    EXPECT_FALSE(PermissionsDropped(0, 1, 3, true));
    EXPECT_FALSE(PermissionsDropped(1, 0, 0, true));
    // The position in this array is the compatibility's index and the value is the PDF version
    // times ten, so index 0 is 11 for version 1.1 and index 4 is 17. The mapping is checked in
    // both directions, so it has to stay one to one.
    const int versions[] = {11, 14, 15, 16, 17};
    for (int c = 0; c <= 4; ++c) {
        EXPECT_EQ(CompatibilityVersion(c), versions[c]);
        EXPECT_EQ(CompatibilityOfVersion(versions[c]), c);
    }
}

// Each level with each part it may take: who needs a password, which
// password opens it, and the file is sound.
TEST_F(MixToolsSecurity, LevelsAndPartsAreWritten)
{
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    // method is a piece of the text qpdf prints for the written file. The first two rows have no
    // crypt filters, so they are told apart by the revision of the security handler: 2 for the 40
    // bit key and 3 for the longer one. The rows after them are known by the cipher qpdf names for
    // embedded files.
    const struct {
        int compatibility, level, parts;
        const char* method; // what qpdf shows of it
    } cases[] = {{1, 1, 0, "R = 2"},
                 {1, 2, 0, "R = 3"},
                 {3, 3, 0, "file encryption method: AESv2"},
                 {4, 4, 0, "file encryption method: AESv3"},
                 {2, 2, 1, "file encryption method: RC4"}, // raised to the crypt filters
                 {3, 3, 1, "file encryption method: AESv2"},
                 {4, 4, 1, "file encryption method: AESv3"},
                 {3, 3, 2, "file encryption method: AESv2"},
                 {4, 4, 2, "file encryption method: AESv3"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // A new source is written for each row, since the run encrypts the file in place and the
        // next row has to start from an unprotected one.
        const QString file = writePages(dir, QStringLiteral("l%1.pdf").arg(n++), 2);
        const QString inner = dir + "/inner.txt";
        ASSERT_TRUE(writeFileBytes(inner, "the attached bytes"));
        // Encrypting attachments alone needs an attachment to show anything, and it has to be
        // added while the file is still unencrypted. Its key, inner.txt, is what the checks below
        // ask for.
        if (c.parts == 2)
            ASSERT_EQ(runProcess("qpdf", {file, "--replace-input", "--add-attachment", inner, "--key=inner.txt", "--"})
                          .exitCode,
                      0);
        // The restriction is switched off when attachments alone are encrypted, because the page
        // does not offer both together; the Dependencies test below checks that the box is
        // disabled then. The open password is asked for in each row.
        auto form = runHidden(mmSecurity, {file},
                              securitySettings(c.compatibility, c.level, c.parts, c.parts != 2, 0, 0, false, true, true),
                              [](TMixToolsForm& f) {
                                  f.UserPassword->setText("user-pw");
                                  f.OwnerPassword->setText("owner-pw");
                              });
        EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
        // One output at the source's own path: even with new encryption no second file is made.
        EXPECT_EQ(outputs(), QStringList{file});
        EXPECT_EQ(pdf::PasswordManager().Count(), 0) << "passwords are remembered only when asked";
        if (c.parts == 2) {
            // Only the attachment is encrypted: its bytes come back with the password.
            const auto shown = runProcess("qpdf", {"--show-encryption", "--password=user-pw", file});
            // The two lines together prove the case: page streams have no encryption, while
            // embedded files use the cipher of the row. If the whole document had been encrypted,
            // the second line would hold but the first would not.
            EXPECT_TRUE(shown.out.contains("stream encryption method: none")) << shown.out.constData();
            EXPECT_TRUE(shown.out.contains(c.method)) << shown.out.constData();
            // qpdf decrypts the attachment on the way out, so equal bytes mean that both the key
            // and the data are right. pdfdetach then lists it as a second, independent reader.
            const auto attached = runProcess("qpdf", {"--password=user-pw", "--show-attachment=inner.txt", file});
            EXPECT_EQ(attached.out, "the attached bytes") << attached.err.constData();
            const auto list = runProcess("pdfdetach", {"-list", "-upw", "user-pw", file});
            EXPECT_TRUE(list.out.contains("inner.txt")) << list.out.constData() << list.err.constData();
            EXPECT_EQ(allPageTexts(file, "user-pw"), QStringList({"Page1", "Page2"}));
            EXPECT_EQ(runProcess("qpdf", {"--check", "--password=user-pw", file}).exitCode, 0);
            continue;
        }
        // 0 is qpdf's answer for a file that needs a password.
        EXPECT_EQ(requiresPassword(file), 0);
        EXPECT_TRUE(allPageTexts(file).isEmpty()) << "no text without the password";
        EXPECT_EQ(allPageTexts(file, "user-pw"), QStringList({"Page1", "Page2"}));
        // The owner password opens the file too, and the next line makes sure that a wrong
        // password does not. Without that second check a file that opens with anything would pass.
        EXPECT_EQ(runProcess("pdfinfo", {"-opw", "owner-pw", file}).exitCode, 0);
        EXPECT_NE(runProcess("pdfinfo", {"-upw", "wrong", file}).exitCode, 0);
        EXPECT_EQ(runProcess("qpdf", {"--check", "--password=user-pw", file}).exitCode, 0);
        const auto info = runProcess("qpdf", {"--show-encryption", "--password=owner-pw", file});
        EXPECT_TRUE(info.out.contains(c.method)) << info.out.constData();
    }
}

// Removal, refused changes, the three missing passwords, backup and times,
// and the passwords remembered only when asked.
TEST_F(MixToolsSecurity, RemovalRefusalsAndBackups)
{
    // plain.pdf is never run through the tool. It stays as the measure for the backup's bytes and
    // for the page texts after the security has been removed.
    const QString plain = writePages(dir, "plain.pdf", 3);
    const QStringList texts = allPageTexts(plain);
    const QString file = dir + "/doc.pdf";
    ASSERT_TRUE(QFile::copy(plain, file));
    // A fixed moment in the past in whole seconds: a file written now cannot have it by chance,
    // and a file system that keeps no fractions of a second still gives it back exactly.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000);
    {
        // Qt sets file times through an open file. The braces close it again before the run opens
        // and rewrites the same path.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Restricted with an open password, remembered, backup and times kept.
    auto form = runHidden(mmSecurity, {file}, securitySettings(4, 4, 0, true, 0, 0, false, false, true, true),
                          [](TMixToolsForm& f) {
                              f.UserPassword->setText("user-pw");
                              f.OwnerPassword->setText("owner-pw");
                              f.RememberPasswords->setChecked(true);
                              f.NewDocOptions().KeepTimestamps = 1;
                          });
    EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
    EXPECT_EQ(requiresPassword(file), 0);
    EXPECT_EQ(QFileInfo(file).lastModified(), old);
    QStringList backups = QDir(dir).entryList({"doc*.bak*"});
    ASSERT_EQ(backups.size(), 1) << QDir(dir).entryList().join(' ').toStdString();
    // The backup holds the file as it was before the run, byte for byte, and not a rewritten copy.
    EXPECT_EQ(readFileBytes(dir + "/" + backups[0]), readFileBytes(plain));
    // Both remembered when asked: the open password, and the permissions
    // password under the file's name.
    EXPECT_EQ(pdf::PasswordManager().Count(), 2);
    EXPECT_EQ(pdf::PasswordManager().GetPassword(file), "owner-pw");

    // Without its permissions password (nothing remembered) the file stays as it is.
    pdf::ResetPasswordManager();
    // A store that holds only the open password does not give the permissions one.
    pdf::PasswordManager().SetPassword(file, "user-pw");
    const QByteArray restricted = readFileBytes(file);
    // Level 0 asks for the security to be taken away. With the open password alone the run must
    // refuse, which shows that being able to read a file is not enough to lift its restrictions.
    form = runHidden(mmSecurity, {file}, securitySettings(4, 0, 0, false, 0, 0, false, false, false));
    // An ASSERT, because the next line reads the first entry. The refusal is one line naming the
    // file, and no output is reported for it.
    ASSERT_EQ(form->RunLog().size(), 1);
    EXPECT_TRUE(form->RunLog()[0].contains("doc.pdf")) << form->RunLog()[0].toStdString();
    EXPECT_EQ(readFileBytes(file), restricted);
    EXPECT_TRUE(outputs().isEmpty());

    // With the permissions password remembered, security is removed.
    pdf::AddPasswordToStore("owner-pw");
    form = runHidden(mmSecurity, {file}, securitySettings(4, 0, 0, false, 0, 0, false, false, false));
    EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
    EXPECT_TRUE(runProcess("qpdf", {"--show-encryption", file}).out.contains("File is not encrypted"));
    // The texts are those of the untouched copy, so the pages came through being encrypted and
    // decrypted again unchanged.
    EXPECT_EQ(allPageTexts(file), texts);
    EXPECT_TRUE(qpdfClean(file));

    // The three missing passwords stop the run before any file is touched.
    const QByteArray before = readFileBytes(file);
    // None of these runs has a password typed or remembered. The first row chooses neither
    // protection although level 4 is set, the second and third want an open password, which is
    // worded differently when attachments alone are encrypted (parts 2), and the fourth restricts
    // without a permissions password.
    const struct {
        QString settings;
        const char* message;
    } missing[] = {
        {securitySettings(4, 4, 0, false, 0, 0, false, false, false), "At least an open password or permissions"},
        {securitySettings(4, 4, 0, false, 0, 0, false, false, true), "Please define the open password"},
        {securitySettings(4, 4, 2, false, 0, 0, false, false, true), "Please define the attachments open password"},
        {securitySettings(4, 4, 0, true, 0, 0, false, false, false), "Please define the permissions password"},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.message);
        // Each row gets a new form from runHidden, so no choice of the row before is left. The
        // file is unprotected by now, so a refusal can come from the choices alone.
        form = runHidden(mmSecurity, {file}, m.settings);
        ASSERT_FALSE(form->RunLog().isEmpty());
        EXPECT_TRUE(form->RunLog()[0].contains(m.message)) << form->RunLog()[0].toStdString();
        EXPECT_EQ(readFileBytes(file), before);
        EXPECT_TRUE(outputs().isEmpty());
    }
}

// What one choice sets, and what follows from it.
TEST(MixToolsSecurityPage, Dependencies)
{
    ensureApplication();
    TMixToolsForm form;
    // The path need not exist: the page is only configured here and nothing is run. This test has
    // no fixture, which is why it calls ensureApplication() itself.
    ASSERT_TRUE(form.ApplyConfig(throughBlock(mixJob(mmSecurity, {"/none/a.pdf"}, true))));
    form.ApplySettingsText(securitySettings(4, 3, 0, true, 0, 0, false, false, false));
    // The rows run one after another on the same form, so their order counts: the fourth locks the
    // open password, and the fifth shows that leaving that choice frees it. In the second row
    // level 4 is too high for compatibility 1 and falls to 2; in the third parts 2 is not offered
    // at compatibility 2 and falls to 1.
    const struct {
        int compatibility, level, parts;
        int wantLevel, wantParts;
        bool openLocked;
        const char* openCaption;
    } cases[] = {
        {0, 3, 0, 1, 0, false, "Require password to open document"},  // AES 128 falls to RC4 40
        {1, 4, 0, 2, 0, false, "Require password to open document"},
        {2, 2, 2, 2, 1, false, "Require password to open document"},  // parts fall to the nearest below
        {3, 3, 2, 3, 2, true, "Require password to open attachments"}, // attachments lock the open password
        {4, 4, 0, 4, 0, false, "Require password to open document"},  // and free it again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compatibility);
        form.Compatibility->setCurrentIndex(c.compatibility);
        form.EncryptLevelSelector->setCurrentIndex(c.level);
        form.DocumentComponentstoEncrypt->setCurrentIndex(c.parts);
        // Called by hand once the three lists are set, so the result checked is the one for the
        // whole combination and not for a state in between.
        form.EncryptLevelSelectorClick();
        EXPECT_EQ(form.EncryptLevelSelector->currentIndex(), c.wantLevel);
        EXPECT_EQ(form.DocumentComponentstoEncrypt->currentIndex(), c.wantParts);
        EXPECT_EQ(form.NeedPassToOpen->text(), c.openCaption);
        // Locked means both disabled and checked: the user cannot take the open password away
        // while attachments alone are encrypted. Either one by itself counts as not locked.
        EXPECT_EQ(!form.NeedPassToOpen->isEnabled() && form.NeedPassToOpen->isChecked(), c.openLocked);
        EXPECT_EQ(form.RestrictPrintAndEdits->isEnabled(), !c.openLocked);
        // The form is never shown, so isVisible() would be false for each control. isVisibleTo()
        // tells whether the box would be seen if the form were.
        EXPECT_EQ(form.TextAccess->isVisibleTo(&form), c.compatibility > 0);
    }
}

// ---- open options --------------------------------------------------------------------

QJsonObject rootOf(const QString& file)
{
    const auto r = runProcess("qpdf", {"--json=2", "--json-key=qpdf", file});
    // In version 2 of qpdf's JSON the "qpdf" key is an array of two: a header first, then the map
    // of objects used here.
    const QJsonObject objects = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray().at(1).toObject();
    // The trailer holds the catalog as a reference such as "1 0 R", and the map keeps that object
    // under "obj:1 0 R". This is why the prefix is put before it below.
    const QString root = objects.value("trailer").toObject().value("value").toObject().value("/Root").toString();
    return objects.value("obj:" + root).toObject().value("value").toObject();
}

TEST_F(MixToolsSecurity, OpenOptionsAreWrittenAndReadBack)
{
    const QString a = writePages(dir, "a.pdf", 3);
    const QString b = writePages(dir, "b.pdf", 3);
    // One file: every group is written.
    auto form = runHidden(mmOpenOptions, {a}, {}, [](TMixToolsForm& f) {
        f.HideToolbar->setChecked(true);
        f.DisplayDocTitle->setChecked(true);
        f.PageLayout->setCurrentIndex(4);
        f.PageMode->setCurrentIndex(1);
        f.Magnification->setEditText("150%");
        f.OpenAtPage->setText("2");
        f.CreateBackupOfFile->setChecked(false);
    });
    EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
    QJsonObject root = rootOf(a);
    EXPECT_EQ(root.value("/PageLayout").toString(), "/TwoColumnRight");
    EXPECT_EQ(root.value("/PageMode").toString(), "/UseOutlines");
    EXPECT_EQ(root.value("/ViewerPreferences").toObject().value("/HideToolbar").toBool(), true);
    EXPECT_EQ(root.value("/ViewerPreferences").toObject().value("/DisplayDocTitle").toBool(), true);
    const QJsonArray dest = root.value("/OpenAction").toObject().value("/D").toArray();
    // The destination is the page, the name /XYZ, left, top and zoom. The zoom is a factor, so
    // 150% in the control is 1.5 in the file. The size is asserted first because the entries are
    // read by position.
    ASSERT_EQ(dest.size(), 5) << QJsonDocument(root).toJson().constData();
    EXPECT_EQ(dest[1].toString(), "/XYZ");
    EXPECT_DOUBLE_EQ(dest[4].toDouble(), 1.5);
    EXPECT_TRUE(qpdfClean(a));
    EXPECT_TRUE(QDir(dir).entryList({"a*.bak*"}).isEmpty());

    // Read back into the window's controls.
    form = showFile(mmOpenOptions, a);
    EXPECT_TRUE(form->HideToolbar->isChecked());
    EXPECT_FALSE(form->HideMenubar->isChecked());
    EXPECT_EQ(form->PageLayout->currentIndex(), 4);
    EXPECT_EQ(form->PageMode->currentIndex(), 1);
    EXPECT_EQ(form->Magnification->currentText(), "150%");
    EXPECT_EQ(form->OpenAtPage->text(), "2");

    // Several files with only the page-layout box: the other keys stay.
    form = runHidden(mmOpenOptions, {a, b}, {}, [](TMixToolsForm& f) {
        f.ChangeViewerPref->setChecked(false);
        f.ChangePageMode->setChecked(false);
        f.ChangeOpenAction->setChecked(false);
        f.ChangePageLayout->setChecked(true);
        f.PageLayout->setCurrentIndex(2);
    });
    EXPECT_EQ(outputs(), QStringList({a, b}));
    root = rootOf(a);
    EXPECT_EQ(root.value("/PageLayout").toString(), "/OneColumn");
    EXPECT_EQ(root.value("/PageMode").toString(), "/UseOutlines");
    EXPECT_TRUE(root.value("/ViewerPreferences").toObject().value("/HideToolbar").toBool());
    EXPECT_TRUE(root.contains("/OpenAction"));
    const QJsonObject rootB = rootOf(b);
    EXPECT_EQ(rootB.value("/PageLayout").toString(), "/OneColumn");
    EXPECT_FALSE(rootB.contains("/PageMode"));
    EXPECT_FALSE(rootB.contains("/OpenAction"));
}

TEST(MixToolsOpenOptionsPage, MagnificationTakesPercentagesAndItems)
{
    ensureApplication();
    TMixToolsForm form;
    ASSERT_TRUE(form.ApplyConfig(throughBlock(mixJob(mmOpenOptions, {"/none/a.pdf"}, true))));
    // The form is shared by the rows, but each sets its own starting text. A number gets its
    // percent sign with no space before it, an item of the list stays as it is, and text that is
    // neither gives back the value from before.
    const struct {
        const char* before;
        const char* typed;
        const char* after;
    } cases[] = {{"Default", "150 %", "150%"}, {"120%", "abc", "120%"}, {"Default", "Fit width", "Fit width"},
                 {"Default", "66.5", "66.5%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form.Magnification->setEditText(c.before);
        // Enter comes between the old text and the new, as when the field gets the focus. The
        // value standing at that moment is the one that "abc" falls back to, 120% in the second
        // row.
        form.MagnificationEnter();
        form.Magnification->setEditText(c.typed);
        form.MagnificationExit();
        EXPECT_EQ(form.Magnification->currentText(), c.after);
    }
}

// ---- text -------------------------------------------------------------------------------

QString textPdf(const QString& dir, const QString& leaf, int pages, const QByteArray& prefix)
{
    PdfSpec spec;
    for (int i = 1; i <= pages; ++i) {
        PageSpec p;
        p.Text = prefix + " word" + QByteArray::number(i) + " tail";
        spec.Pages.push_back(p);
    }
    return writePdf(dir, leaf, spec);
}

// Comparing sets leaves out order, repeats and the kind of white space, in which two text
// extractors may differ. "Alpha word1 tail word2" therefore equals two pages that both say Alpha
// and tail. Where order matters the tests look at positions instead.
QSet<QString> wordsOf(const QString& text)
{
    const QStringList words = text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    return QSet<QString>(words.begin(), words.end());
}

// An empty range takes all pages, and an empty break leaves a line end alone between them. The
// encodings are 0 for Windows-1252, 1 for UTF-8 and 2 for UTF-16 with the low byte first.
QString textSettings(const QString& range, const QString& pageBreak, int encoding)
{
    return QStringLiteral("<pr>%1</pr><pb>%2</pb><enc>%3</enc>").arg(range, pageBreak).arg(encoding);
}

TEST_F(MixToolsSecurity, TextFilesInEachEncoding)
{
    TESSIVO_REQUIRE_TOOL("iconv");
    // The prefix is an escape for byte 0xE9, an accented e. It exists in each of the three
    // encodings, so no run should have a character to complain about.
    const QString pdfFile = textPdf(dir, "ten.pdf", 10, "Caf\\351");
    const QStringList pdftotext = allPageTexts(pdfFile);
    ASSERT_EQ(pdftotext.size(), 10);
    const struct {
        int encoding;
        QByteArray bom;
        const char* iconvName;
    } cases[] = {{0, "", "WINDOWS-1252"}, {1, "\xEF\xBB\xBF", "UTF-8"}, {2, "\xFF\xFE", "UTF-16LE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const QString txt = dir + "/ten.txt";
        // A hidden run does not write over an existing text file but takes the next free name.
        // Left in place, the file of the row before would turn this output into ten[1].txt.
        QFile::remove(txt);
        auto form = runHidden(mmExtractText, {pdfFile}, textSettings("", "--- [p]/[P] ---", c.encoding));
        EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
        EXPECT_EQ(outputs(), QStringList{txt});
        const QByteArray bytes = readFileBytes(txt);
        // Three bytes more than the mark are read and then cut to the mark's length, so for UTF-8
        // six bytes are read and three compared.
        EXPECT_EQ(runProcess("head", {"-c", QString::number(c.bom.size() + 3), txt}).out.left(c.bom.size()), c.bom);
        const auto decoded = runProcess("iconv", {"-f", c.iconvName, "-t", "UTF-8", txt});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err.constData();
        QString text = QString::fromUtf8(decoded.out);
        // A mark that came through the conversion is the character U+FEFF at the front. It would
        // stick to the first word and make the first page differ.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        // A break follows each page, the last one too. Ten pages thus have ten breaks, which split
        // the text into eleven pieces, the last of them after the final break.
        const QStringList pages = text.split(QRegularExpression("\r\n--- \\d+/10 ---\r\n"));
        ASSERT_EQ(pages.size(), 11) << text.toStdString();
        for (int p = 0; p < 10; ++p)
            EXPECT_EQ(wordsOf(pages[p]), wordsOf(pdftotext[p])) << p;
        EXPECT_TRUE(text.contains(QString::fromUtf8("\r\n--- 3/10 ---\r\n")));
        // The accented letter came through the encoding.
        EXPECT_TRUE(text.contains(pdftotext[0].left(4))) << pdftotext[0].toStdString();
        // Makes sure the check before it means something: the fourth character of "Café" has to
        // lie outside ASCII, or the letter would have been lost before the encoding was tried.
        EXPECT_GT(pdftotext[0][3].unicode(), 0x7F);
    }
}

TEST_F(MixToolsSecurity, TextRangesFoldersExistingFilesAndOneFileForAll)
{
    const QString a = textPdf(dir, "a.pdf", 4, "Alpha");
    const QString b = textPdf(dir, "b.pdf", 2, "Beta");
    const QString out = dir + "/out";
    QDir().mkpath(out);
    // Skips the three bytes of the UTF-8 mark, so it suits files written with encoding 1 alone.
    auto readUtf8 = [](const QString& f) { return QString::fromUtf8(readFileBytes(f).mid(3)); };

    // A range, into a folder of the user's; an empty break is CR LF alone.
    auto form = runHidden(mmExtractText, {a}, textSettings("2-3", "", 1) + "<of>" + out + "/</of>");
    EXPECT_EQ(outputs(), QStringList{out + "/a.txt"});
    QString text = readUtf8(out + "/a.txt");
    EXPECT_EQ(wordsOf(text), wordsOf("Alpha word2 tail Alpha word3 tail"));
    // The same pages with a break text: the breaks alone differ.
    QFile::remove(out + "/a.txt");
    form = runHidden(mmExtractText, {a}, textSettings("2-3", "#", 1) + "<of>" + out + "/</of>");
    QString marked = readUtf8(out + "/a.txt");
    // Two pages give two breaks, as the last page has one as well. The count comes before the next
    // line because replace() changes marked itself.
    EXPECT_EQ(marked.count("\r\n#\r\n"), 2) << marked.toStdString();
    EXPECT_EQ(marked.replace("\r\n#\r\n", "\r\n"), text);

    // An existing text file is kept; a hidden run takes the next free name.
    QFile::remove(out + "/a.txt");
    ASSERT_TRUE(writeFileBytes(dir + "/a.txt", "keep me"));
    // No folder is named this time, so the text goes beside the source, where a.txt already
    // stands.
    form = runHidden(mmExtractText, {a}, textSettings("", "", 1));
    EXPECT_EQ(readFileBytes(dir + "/a.txt"), "keep me");
    EXPECT_EQ(outputs(), QStringList{dir + "/a[1].txt"});
    // The file was written, and the one log line tells the user the name it got instead of the
    // expected one.
    ASSERT_EQ(form->RunLog().size(), 1);
    EXPECT_TRUE(form->RunLog()[0].contains("a[1].txt"));
    EXPECT_EQ(wordsOf(readUtf8(dir + "/a[1].txt")),
              wordsOf("Alpha word1 tail word2 word3 word4"));

    // A job that names one file writes every source into it, in order.
    const QString all = out + "/all.txt";
    // The settings text stays empty here, so the path, encoding and break set in the job record
    // are what the run uses.
    form = runHidden(mmExtractText, {a, b}, {}, {}, [&](TMixToolsCfg& cfg) {
        cfg.Text3 = all;
        cfg.Options3.Text.encoding = 1;
        cfg.Strings7 = "[p]/[P]";
    });
    EXPECT_EQ(outputs(), QStringList{all});
    text = readUtf8(all);
    const qsizetype alpha = text.indexOf("Alpha word4"), beta = text.indexOf("Beta word1");
    EXPECT_GE(alpha, 0);
    EXPECT_GT(beta, alpha) << text.toStdString();
    // Page numbers in the breaks start again with each source: the first ends with 4/4 and the
    // second with 2/2, not with 6/6.
    EXPECT_TRUE(text.contains("\r\n4/4\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n2/2\r\n"));
    // The mark at the start is skipped, and the rest must not hold another. A mark before each
    // source would put a stray character into the middle of the text.
    EXPECT_FALSE(readFileBytes(all).mid(3).contains("\xEF\xBB\xBF")) << "one mark, at the start";
}

TEST_F(MixToolsSecurity, TextOfProtectedAndDamagedSources)
{
    const QString plain = textPdf(dir, "plain.pdf", 2, "Secret");
    const QString locked = dir + "/locked.pdf";
    // qpdf takes the open password first and the permissions password second. The file cannot be
    // read without one of them.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "open-pw", "owner-pw", "256", "--", plain, locked}).exitCode, 0);
    const QString broken = dir + "/broken.pdf";
    // A header with no objects behind it, so the document cannot be opened at all.
    ASSERT_TRUE(writeFileBytes(broken, "%PDF-1.4\nnothing else"));
    // Without its password: named, and no half file.
    auto form = runHidden(mmExtractText, {locked, broken}, textSettings("", "", 1));
    EXPECT_EQ(form->RunLog().size(), 2) << form->RunLog().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "/locked.txt"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/broken.txt"));
    // With the password remembered.
    pdf::AddPasswordToStore("open-pw");
    form = runHidden(mmExtractText, {locked}, textSettings("", "", 1));
    EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
    // The mark is left on both sides and both go through the same decoding, so it makes no
    // difference to the comparison.
    EXPECT_EQ(wordsOf(QString::fromUtf8(readFileBytes(dir + "/locked.txt"))),
              wordsOf(QString::fromUtf8("\xEF\xBB\xBFSecret word1 tail Secret word2 tail")));
}

TEST_F(MixToolsSecurity, TextThatWindows1252CannotHoldIsCountedAndSaid)
{
    // Standard encoding's 0xF5 is a dotless i, which Windows-1252 has not.
    const QString file = textPdf(dir, "dotless.pdf", 1, "A\\365B");
    // Encoding 0 writes no mark, so the text file begins with the first letter of the page. The
    // character that does not fit becomes a question mark and is counted, and the file is still
    // written.
    auto form = runHidden(mmExtractText, {file}, textSettings("", "", 0));
    ASSERT_EQ(form->RunLog().size(), 1);
    EXPECT_TRUE(form->RunLog()[0].startsWith("1 characters of")) << form->RunLog()[0].toStdString();
    EXPECT_TRUE(form->RunLog()[0].contains("dotless.pdf"));
    EXPECT_TRUE(readFileBytes(dir + "/dotless.txt").startsWith("A?B word1")) << readFileBytes(dir + "/dotless.txt").constData();
}

// Pages of text as textPdf writes them; catalogExtra goes into the
// catalog, and the pages listed in unreadable have contents that are
// neither a stream nor an array.
QString builtPdf(const QString& dir, const QString& leaf, int pages, const QByteArray& prefix,
                 const QByteArray& catalogExtra, const QList<int>& unreadable = {})
{
    PdfBuilder b;
    b.obj(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        const int page = 10 + 2 * i;
        kids += QByteArray::number(page) + " 0 R ";
        // For an unreadable page the contents entry is the bare number, such as 13, instead of the
        // reference 13 0 R. The stream is still built, but the page no longer points to it. The
        // list counts pages from 1, the loop from 0.
        const QByteArray contents = unreadable.contains(i + 1) ? QByteArray::number(page + 1)
                                                               : QByteArray::number(page + 1) + " 0 R";
        b.obj(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 400]/Resources<</Font<</F1 3 0 R>>>>/Contents "
                        + contents + ">>");
        b.stream(page + 1, "", "BT /F1 12 Tf 20 20 Td (" + prefix + " word" + QByteArray::number(i + 1) + " tail) Tj ET");
    }
    b.obj(1, "<</Type/Catalog/Pages 2 0 R" + catalogExtra + ">>");
    // The page tree is built after the loop because it needs the references collected in kids.
    b.obj(2, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pages) + ">>");
    // One more than the highest object number, as the trailer's Size has to be: four pages end
    // with object 17 and give 18.
    const int size = 10 + 2 * pages;
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + "/Root 1 0 R");
    const QString file = dir + "/" + leaf;
    // An EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(writeFileBytes(file, b.bytes()));
    return file;
}

// A page whose text cannot be read is named, its break still stands, and
// the pages after it are written; in a window a message says so too.
TEST_F(MixToolsSecurity, APageThatCannotBeReadIsNamedAndTheNextPagesAreWritten)
{
    const QString file = builtPdf(dir, "holed.pdf", 4, "Holed", {}, {2});
    const QString txt = dir + "/holed.txt";
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "hidden");
        // The text file must be gone before each pass. In the window pass an existing one would
        // raise a question that no step here answers.
        QFile::remove(txt);
        QFile::remove(report);
        std::unique_ptr<TMixToolsForm> form;
        if (window) {
            form = openMixTools(mixJob(mmExtractText, {file}, true));
            driveStep(*form, {{"set", QJsonObject{{"PageBreakString", "[p]/[P]"}, {"Encoding", 1}}}});
            driveStep(*form, {{"click", "Button1"}});
        } else {
            form = runHidden(mmExtractText, {file}, textSettings("", "[p]/[P]", 1));
        }
        ASSERT_EQ(form->RunLog().size(), 1) << form->RunLog().join('\n').toStdString();
        EXPECT_TRUE(form->RunLog()[0].contains("Page 2 of")) << form->RunLog()[0].toStdString();
        EXPECT_TRUE(form->RunLog()[0].contains(file)) << form->RunLog()[0].toStdString();
        // The failure is told back although the text file was written: the job counts as failed
        // when a page is missing from it.
        EXPECT_EQ(form->RunFailure(), 1);
        EXPECT_EQ(outputs(), QStringList{txt});
        const QByteArray bytes = readFileBytes(txt);
        ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << bytes.constData();
        // Four breaks make five pieces. The second is the page that could not be read, which is
        // blank but keeps its place, so the pages after it keep their numbers.
        const QStringList pages = QString::fromUtf8(bytes.mid(3)).split(QRegularExpression("\r\n\\d/4\r\n"));
        ASSERT_EQ(pages.size(), 5) << bytes.constData();
        EXPECT_EQ(wordsOf(pages[0]), wordsOf("Holed word1 tail"));
        EXPECT_TRUE(pages[1].trimmed().isEmpty()) << pages[1].toStdString();
        EXPECT_EQ(wordsOf(pages[2]), wordsOf("Holed word3 tail"));
        EXPECT_EQ(wordsOf(pages[3]), wordsOf("Holed word4 tail"));
        EXPECT_TRUE(pages[4].isEmpty());
        QStringList warnings;
        for (const QJsonObject& m : eventsOf(reportLines(report), "message"))
            warnings << m.value("text").toString();
        if (window) {
            ASSERT_EQ(warnings.size(), 1) << warnings.join('|').toStdString();
            // The message in the window is the same text as the log line. A hidden run has the log
            // line alone.
            EXPECT_EQ(warnings[0], form->RunLog()[0]);
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('|').toStdString();
        }
    }
}

// An existing text file in a window: Replace writes over it, Keep both
// writes beside it under the next free name, Cancel ends the batch there
// with nothing written for that source or the ones after it.
TEST_F(MixToolsSecurity, AnExistingTextFileIsReplacedKeptBesideOrTheRunCancelled)
{
    const QString a = textPdf(dir, "a.pdf", 2, "Alpha");
    const QString b = textPdf(dir, "b.pdf", 1, "Beta");
    const struct {
        const char* answer;
        bool replaced, besideIt, bWritten;
    } cases[] = {{"yes", true, false, true}, {"no", false, true, true}, {"cancel", false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // What the answer before left behind would change this one: an a[1].txt would move the
        // free name on, and a b.txt would bring up a second question.
        for (const char* leaf : {"/a[1].txt", "/b.txt"})
            QFile::remove(dir + leaf);
        // Written anew for each answer, because "yes" replaces its content.
        ASSERT_TRUE(writeFileBytes(dir + "/a.txt", "keep me"));
        QFile::remove(report);
        auto form = openMixTools(mixJob(mmExtractText, {a, b}, true));
        driveStep(*form, {{"set", QJsonObject{{"Encoding", 1}}}});
        // The answer is given before the click because the question comes up during the run that
        // the click starts.
        driveStep(*form, {{"answer", c.answer}});
        driveStep(*form, {{"click", "Button1"}});
        const QList<QJsonObject> asked = eventsOf(reportLines(report), "message");
        // Exactly one question: b.txt does not exist, so it is written, or not reached, without
        // asking.
        ASSERT_EQ(asked.size(), 1) << readFileBytes(report).constData();
        EXPECT_EQ(asked[0].value("text").toString(), "The file \"" + dir + "/a.txt\" already exists.");
        EXPECT_EQ(asked[0].value("answer").toString(), c.answer);
        // The text of a.pdf, after its mark.
        auto holdsA = [](const QByteArray& bytes) {
            return bytes.startsWith("\xEF\xBB\xBF")
                && wordsOf(QString::fromUtf8(bytes.mid(3))) == wordsOf("Alpha word1 word2 tail");
        };
        const QByteArray aText = readFileBytes(dir + "/a.txt");
        if (c.replaced) {
            EXPECT_TRUE(holdsA(aText)) << aText.constData();
        } else {
            EXPECT_EQ(aText, "keep me");
        }
        EXPECT_EQ(QFileInfo::exists(dir + "/a[1].txt"), c.besideIt);
        if (c.besideIt) {
            EXPECT_TRUE(holdsA(readFileBytes(dir + "/a[1].txt")));
        }
        EXPECT_EQ(QFileInfo::exists(dir + "/b.txt"), c.bWritten);
        // On cancel the list stays empty, which also shows that b.pdf was not run. Otherwise a's
        // file comes first, under the name the answer led to.
        QStringList expected;
        if (c.bWritten)
            expected << (c.besideIt ? dir + "/a[1].txt" : dir + "/a.txt") << dir + "/b.txt";
        EXPECT_EQ(outputs(), expected);
        // A person chose; nothing to log.
        EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
    }
}

// A file restricted by a permissions password that nobody remembered: in
// a window the person is asked for it, again after a wrong one, and the
// right one removes the security; refused, the file is named and stays
// byte for byte. What was typed is never stored unless asked.
TEST_F(MixToolsSecurity, TheWindowAsksForAPermissionsPasswordUntilRightOrRefused)
{
    const QString plain = textPdf(dir, "plain.pdf", 2, "Locked");
    const QStringList texts = allPageTexts(plain);
    const QString file = dir + "/doc.pdf";
    // The number of answers is also the number of questions expected. The last answer of each row
    // ends the asking, either by the right password or by refusing.
    const struct {
        const char* name;
        QStringList typed; // each answer to the question; an empty one refuses
        bool removed;
    } cases[] = {
        {"refused", {""}, false},
        {"wrong, then refused", {"wrong-pw", ""}, false},
        {"wrong, then right", {"wrong-pw", "owner-pw"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        // The open password is empty, so the file can be read by anyone, while changing its
        // security needs "owner-pw". It is made anew for each row, as a successful run removes the
        // protection.
        ASSERT_EQ(runProcess("qpdf", {"--encrypt", "", "owner-pw", "256", "--print=none", "--modify=none", "--",
                                      plain, file})
                      .exitCode,
                  0);
        const QByteArray before = readFileBytes(file);
        QFile::remove(report);
        auto form = openMixTools(mixJob(mmSecurity, {file}, true));
        // Level 0 is the choice that removes the security.
        driveStep(*form, {{"set", QJsonObject{{"EncryptLevelSelector", 0}}}});
        // The answers are lined up before the click and are used in this order as the questions
        // come.
        for (const QString& t : c.typed)
            driveStep(*form, t.isEmpty() ? QJsonObject{{"cancel", true}} : QJsonObject{{"input", t}});
        driveStep(*form, {{"click", "Button1"}});
        const QList<QJsonObject> messages = eventsOf(reportLines(report), "message");
        QList<QJsonObject> questions, errors;
        // Password questions are of the kind "input"; what else was shown counts as an error
        // message. The conditional picks the list that the message is added to.
        for (const QJsonObject& m : messages)
            (m.value("kind").toString() == "input" ? questions : errors) << m;
        // Fewer questions would mean that the run gave up after a wrong password, more that it
        // went on asking after the right one or a refusal.
        ASSERT_EQ(questions.size(), c.typed.size()) << readFileBytes(report).constData();
        for (int i = 0; i < questions.size(); ++i) {
            EXPECT_EQ(questions[i].value("text").toString(), "Permissions password of \"doc.pdf\"");
            EXPECT_EQ(questions[i].value("answer").toString(), c.typed[i].isEmpty() ? "cancel" : "ok");
        }
        if (c.removed) {
            EXPECT_TRUE(errors.isEmpty()) << readFileBytes(report).constData();
            EXPECT_EQ(outputs(), QStringList{file});
            EXPECT_TRUE(runProcess("qpdf", {"--show-encryption", file}).out.contains("File is not encrypted"));
            EXPECT_EQ(allPageTexts(file), texts);
            EXPECT_TRUE(qpdfClean(file));
        } else {
            ASSERT_EQ(errors.size(), 1) << readFileBytes(report).constData();
            EXPECT_TRUE(errors[0].value("text").toString().contains(file)) << errors[0].value("text").toString().toStdString();
            EXPECT_TRUE(outputs().isEmpty());
            EXPECT_EQ(readFileBytes(file), before);
        }
        // The whole report is searched, not just the answers, so a password cannot slip in through
        // another event.
        for (const char* typed : {"owner-pw", "wrong-pw"})
            EXPECT_FALSE(readFileBytes(report).contains(typed)) << "no typed password in the report";
        EXPECT_EQ(pdf::PasswordManager().Count(), 0);
    }
}

// A signed file's security changes only when the person agrees that its
// signatures will no longer verify; declined, it stays byte for byte with
// no failure told back. A hidden run passes over it with one run-log line.
TEST_F(MixToolsSecurity, ASignedFileIsRewrittenOnlyWhenThePersonAgrees)
{
    // In SigFlags the value 3 says that signatures exist and that the file should only be appended
    // to. There is no signature field in the form, so the flags alone have to make the file count
    // as signed.
    const QByteArray signedForm = "/AcroForm<</Fields[]/SigFlags 3>>";
    const struct {
        const char* name;
        const char* answer; // empty: a hidden run
        bool written;
    } cases[] = {{"agreed", "yes", true}, {"declined", "no", false}, {"hidden", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built again for each case, since the agreed run rewrites it. The copy of its bytes is
        // what a declined or hidden run is compared with.
        const QString file = builtPdf(dir, "signed.pdf", 1, "Signed", signedForm);
        const QByteArray before = readFileBytes(file);
        std::unique_ptr<TMixToolsForm> form;
        QFile::remove(report);
        if (*c.answer) {
            form = openMixTools(mixJob(mmSecurity, {file}, true));
            driveStep(*form, {{"set", QJsonObject{{"EncryptLevelSelector", 4}}}});
            // The box is ticked by a click before the password is filled in. Without a password
            // for it the run would stop with a message of its own before reaching the signature.
            driveStep(*form, {{"click", "NeedPassToOpen"}});
            driveStep(*form, {{"set", QJsonObject{{"UserPassword", "open-pw"}}}});
            driveStep(*form, {{"answer", c.answer}});
            driveStep(*form, {{"click", "Button1"}});
        } else {
            // The same choices as in the window: level 4 with an open password and no restriction.
            // Whatever differs in the result comes from having nobody to ask.
            form = runHidden(mmSecurity, {file}, securitySettings(4, 4, 0, false, 0, 0, false, false, true),
                             [](TMixToolsForm& f) { f.UserPassword->setText("open-pw"); });
        }
        const QList<QJsonObject> messages = eventsOf(reportLines(report), "message");
        if (*c.answer) {
            // At least one message here, as the exact number depends on the answer: two when the
            // file is written, one when the person declines.
            ASSERT_GE(messages.size(), 1) << readFileBytes(report).constData();
            const QString question = messages[0].value("text").toString();
            EXPECT_TRUE(question.startsWith("\"signed.pdf\" is signed") && question.contains("no longer verify"))
                << question.toStdString();
            EXPECT_EQ(messages[0].value("answer").toString(), c.answer);
        } else {
            EXPECT_TRUE(messages.isEmpty()) << readFileBytes(report).constData();
            ASSERT_EQ(form->RunLog().size(), 1) << form->RunLog().join('\n').toStdString();
            EXPECT_EQ(form->RunLog()[0], file + ": signed; its security was left as it is");
        }
        if (c.written) {
            EXPECT_EQ(outputs(), QStringList{file});
            EXPECT_EQ(requiresPassword(file), 0);
            EXPECT_EQ(allPageTexts(file, "open-pw"), QStringList{"Signed word1 tail"});
            // After the run, the one warning the writer gave.
            ASSERT_EQ(messages.size(), 2) << readFileBytes(report).constData();
            // The message may hold several lines, so it is split and one whole line has to match.
            EXPECT_TRUE(messages[1].value("text").toString().split('\n').contains(
                "The signatures of this document will no longer verify"))
                << messages[1].value("text").toString().toStdString();
        } else {
            EXPECT_TRUE(outputs().isEmpty());
            EXPECT_EQ(readFileBytes(file), before);
            // The person's own choice is not told back as a failure.
            if (*c.answer) {
                EXPECT_EQ(messages.size(), 1) << readFileBytes(report).constData();
                EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('\n').toStdString();
            }
        }
    }
}

TEST(MixToolsText, Windows1252CountsWhatItCannotHold)
{
    int unmapped = 0;
    // The letters é and € exist in Windows-1252 as 0xE9 and 0x80. The five Greek letters become
    // five question marks and the emoji one, although it takes two code units in a QString, so six
    // are counted. The literal is split after \x80 because the 5 would otherwise be read as part
    // of the escape.
    EXPECT_EQ(EncodeText(QString::fromUtf8("Café €5 Ωμέγα 😀"), 0, unmapped), QByteArray("Caf\xE9 \x80" "5 ????? ?"));
    EXPECT_EQ(unmapped, 6);
    unmapped = 0;
    // The length is given because the second byte is zero, where a plain string would end. No mark
    // comes out in either encoding here: EncodeText gives the text's bytes alone.
    EXPECT_EQ(EncodeText(QString::fromUtf8("é"), 2, unmapped), QByteArray("\xE9\x00", 2));
    EXPECT_EQ(EncodeText(QString::fromUtf8("é"), 1, unmapped), QByteArray("\xC3\xA9"));
    EXPECT_EQ(unmapped, 0);
    // The page number stands for [p] and the number of pages for [P], and the result is set
    // between line ends. An empty text gives a single line end instead of two. In the last case
    // [p] is replaced both times, and [x], which has no meaning, stays.
    EXPECT_EQ(PageBreakText("--- [p]/[P] ---", 3, 10), "\r\n--- 3/10 ---\r\n");
    EXPECT_EQ(PageBreakText("", 3, 10), "\r\n");
    EXPECT_EQ(PageBreakText("[p][p] [x]", 2, 9), "\r\n22 [x]\r\n");
}

} // namespace
