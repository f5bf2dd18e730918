// Password resolution as a table over a fake document and a fake prompt, the
// remembered-password store file (format, key setting, mode, merging of
// concurrent saves, unreadable stores), the password window, and a real
// encrypted file opened with a remembered password.

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/base/Registry.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/EnterPassForm.h"
#include "core/ui/Translator.h"
#include "pdf/reader/passwords/DocumentPasswordCheck.h"
#include "pdf/reader/passwords/PasswordStore.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::test;

namespace {

// The store that FlushPasswordStore and a manager built without a path write to.
QString storePath() { return GetUserDataFolder() + "PStore.dat"; }

// The store's text as Python's own RC4 reads it with a key.
QByteArray decipherWithPython(const QString& file, const QByteArray& key)
{
    // A second implementation, so the store's cipher is not checked against itself. The first loop
    // mixes the key into the table, the second draws one key byte for each data byte. RC4 is its
    // own inverse, so the same steps encipher and decipher.
    const QString script = QStringLiteral(
        "import sys\n"
        "key = bytes.fromhex(sys.argv[2]); data = open(sys.argv[1], 'rb').read()\n"
        "S = list(range(256)); j = 0\n"
        "for i in range(256):\n"
        "    j = (j + S[i] + key[i % len(key)]) % 256; S[i], S[j] = S[j], S[i]\n"
        "i = j = 0; out = bytearray()\n"
        "for b in data:\n"
        "    i = (i + 1) % 256; j = (j + S[i]) % 256; S[i], S[j] = S[j], S[i]\n"
        "    out.append(b ^ S[(S[i] + S[j]) % 256])\n"
        "sys.stdout.buffer.write(bytes(out))\n");
    // The key travels as hex because raw bytes, zeros among them, cannot be passed as an argument.
    // After "-c" and the script, Python sees the file as argv[1] and the key as argv[2].
    const ProcessResult r = runProcess("python3", {"-c", script, file, QString::fromLatin1(key.toHex())});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return r.out;
}

// What one call to resolve did: its result, the step that found the password, the passwords
// checked in order, and how often the prompt was asked.
struct Resolution {
    bool opened;
    TPasswordSource source;
    QStringList tried;
    int prompts;
};

// Runs ResolveDocumentPassword against a fake document and a fake prompt, starting each test with
// a reset password manager.
class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPasswordManager(); }
    void TearDown() override
    {
        // The prompt set by resolve refers to locals of that call, so it must be gone before
        // another test can ask for a password.
        SetPasswordPrompt({});
        // resolve calls allowDialogs whenever it is given answers, so the process is put back to
        // having nobody to ask.
        qputenv("TESSIVO_NONINTERACTIVE", "1");
    }

    // A document that opens with "right" (or what the row says).
    Resolution resolve(const QString& file, const QString& first, const QString& right, bool noPrompt = false,
                       QList<TPasswordPromptAnswer> answers = {}, bool unsupported = false)
    {
        Resolution r{false, TPasswordSource::None, {}, 0};
        if (!answers.isEmpty())
            allowDialogs();
        // Answers are handed out in order, one for each prompt. Once they run out the prompt gets
        // a default answer, and r.prompts counts that call too.
        SetPasswordPrompt([&](const TPasswordPromptRequest& request) {
            EXPECT_EQ(request.fileName, file);
            ++r.prompts;
            return answers.isEmpty() ? TPasswordPromptAnswer{} : answers.takeFirst();
        });
        // Stands for the document: it notes every password it is shown, the empty one included.
        // With unsupported set it never opens, not even with the right password.
        auto check = [&](const QString& pw, bool& unsup) {
            r.tried << pw;
            unsup = unsupported;
            return !unsupported && pw == right;
        };
        r.opened = ResolveDocumentPassword(nullptr, file, noPrompt, check, false, first, &r.source);
        return r;
    }
};
} // namespace

TEST_F(ResolveTest, EachStepInTurn)
{
    // Given: the store is not even read.
    Resolution r = resolve("/d/doc.pdf", "", "");
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.source, TPasswordSource::Given);
    EXPECT_EQ(r.tried, QStringList{""});

    // Remembered for the file, under another letter case.
    PasswordManager().SetPassword("/D/DOC.pdf", QString::fromUtf8("pässwörд"));
    // A second entry with another password. The list of tried passwords below shows that the entry
    // for the file itself is used without going through this one.
    PasswordManager().SetPassword("/d/other.pdf", "other");
    r = resolve("/d/doc.pdf", "wrong", QString::fromUtf8("pässwörд"));
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.source, TPasswordSource::Remembered);
    EXPECT_EQ(r.tried, (QStringList{"wrong", QString::fromUtf8("pässwörд")}));

    // Any remembered password, which is then remembered for this file too.
    r = resolve("/d/third.pdf", "", QString::fromUtf8("pässwörд"));
    // Neither the empty password nor an entry for this name helps, so the password is found among
    // those of other files and then stored under the new name.
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.source, TPasswordSource::AllRemembered);
    EXPECT_EQ(PasswordManager().GetPassword("/d/third.pdf"), QString::fromUtf8("pässwörд"));
    EXPECT_EQ(r.prompts, 0);
}

TEST_F(ResolveTest, PromptAfterTheStoreWithRetryAndRemember)
{
    PasswordManager().SetPassword("/d/other.pdf", "other");
    // In each answer the first value is false for a cancel, the second is the password, and the
    // third asks to remember it.
    const Resolution r = resolve("/d/doc.pdf", "", "typed", false,
                                 {{true, "mistyped", true}, {true, "typed", true}});
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.source, TPasswordSource::Prompt);
    EXPECT_EQ(r.prompts, 2) << "a wrong password asks again";
    // The list shows the order of the steps: the given password, then every remembered one, then
    // the two typed at the prompt.
    EXPECT_EQ(r.tried, (QStringList{"", "other", "mistyped", "typed"}));
    // Both answers asked to be remembered, but the file ends up with the one that opened it.
    EXPECT_EQ(PasswordManager().GetPassword("/d/doc.pdf"), "typed");
    EXPECT_FALSE(QFile::exists(storePath())) << "saved when the process ends";
    // Writes the store now instead of at the end of the process, so the file can be checked here.
    EXPECT_TRUE(FlushPasswordStore());
    EXPECT_TRUE(QFile::exists(storePath()));
}

TEST_F(ResolveTest, CancelNoPromptUnsupportedAndNobodyToAsk)
{
    Resolution r = resolve("/d/doc.pdf", "", "right", false, {{false, "", false}});
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.prompts, 1);
    EXPECT_EQ(PasswordManager().Count(), 0);

    // With noPrompt set the search ends after the remembered passwords.
    r = resolve("/d/doc.pdf", "", "right", true);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.prompts, 0);

    testing::internal::CaptureStderr();
    PasswordManager().SetPassword("/d/other.pdf", "other");
    // The answer holds the right password and dialogs are allowed, so only the unsupported method
    // can account for there being no prompt.
    r = resolve("/d/doc.pdf", "", "right", false, {{true, "right", false}}, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.prompts, 0);
    EXPECT_EQ(r.tried, QStringList{""}) << "no stored password is tried for an unsupported method";
    EXPECT_NE(err.find("File protected by password: Error - Encryption method not supported"), std::string::npos) << err;

    // The calls above that carried answers allowed dialogs, so this has to be set again before the
    // last check.
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    SetPasswordPrompt([](const TPasswordPromptRequest&) -> TPasswordPromptAnswer {
        ADD_FAILURE() << "nobody can answer a prompt here";
        return {};
    });
    EXPECT_FALSE(ResolveDocumentPassword(nullptr, "/d/doc.pdf", false,
                                         [](const QString&, bool&) { return false; }, false, ""));
}

TEST(PasswordStore, FileFormatKeyAndMode)
{
    ResetPasswordManager();
    {
        TPDFPasswordManager store;
        store.SetPassword(QString::fromUtf8("/home/ü/Bericht.pdf"), QString::fromUtf8("gehéim"));
        store.SetPassword("/b.pdf", "b=c");
        ASSERT_TRUE(store.Save());
    }
    // This key applies while the setting written further down does not exist.
    const QByteArray text = decipherWithPython(storePath(), QByteArray::fromHex("9C41B75D08F3"));
    // One name=password line per entry, in UTF-8, ended by CR LF and in the order of entry. A line
    // is split at its first equals sign, so "/b.pdf=b=c" reads back as the name "/b.pdf" with the
    // password "b=c".
    EXPECT_EQ(text, QString::fromUtf8("/home/ü/Bericht.pdf=gehéim\r\n/b.pdf=b=c\r\n").toUtf8());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(storePath()).constData(), &st), 0);
    // Only the owner may read or write the file; group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Loading sorts once and finds names in any letter case.
    TPDFPasswordManager loaded;
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Name(0), "/b.pdf");
    EXPECT_EQ(loaded.GetPassword(QString::fromUtf8("/HOME/Ü/BERICHT.PDF")), QString::fromUtf8("gehéim"));
    EXPECT_EQ(loaded.GetPassword("/b.pdf"), "b=c");

    // The key is a setting.
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(PasswordStoreKeyPath, true));
        reg.WriteBinaryData(PasswordStoreKeyValue, QByteArray::fromHex("0102030405"));
    }
    {
        TPDFPasswordManager store;
        EXPECT_EQ(store.GetPassword("/b.pdf"), QString()) << "read under another key the lines are noise";
        store.SetPassword("/c.pdf", "c");
        ASSERT_TRUE(store.Save());
    }
    // Only the end is compared, since lines read as noise under the new key may still stand before
    // the added entry.
    EXPECT_TRUE(decipherWithPython(storePath(), QByteArray::fromHex("0102030405")).endsWith("/c.pdf=c\r\n"));
}

// The three calls share the empty name, so they fill a single entry: "second" replaces "first",
// and the empty password changes nothing.
TEST(PasswordStore, NamelessEntryIsReplaced)
{
    ResetPasswordManager();
    AddPasswordToStore("first");
    AddPasswordToStore("second");
    AddPasswordToStore("");
    ASSERT_EQ(PasswordManager().Count(), 1);
    EXPECT_EQ(PasswordManager().Name(0), QString());
    EXPECT_EQ(PasswordManager().Value(0), "second");
}

TEST(PasswordStore, ConcurrentSavesLoseNothing)
{
    ResetPasswordManager();
    // This copy never sees the entries saved below, so its own Save has to merge with what the
    // file holds by then instead of writing just its list.
    TPDFPasswordManager mine; // loaded before the others save
    mine.SetPassword("/shared.pdf", "mine");
    {
        TPDFPasswordManager early;
        early.SetPassword("/shared.pdf", "early");
        early.SetPassword("/early.pdf", "e");
        ASSERT_TRUE(early.Save());
    }
    // Several processes remember at the same moment.
    constexpr int kProcesses = 8;
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int i = 0; i < kProcesses; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(probePath(), {"remember", QStringLiteral("/doc%1.pdf").arg(i), QStringLiteral("pw%1").arg(i)});
        procs.push_back(std::move(p));
    }
    // Waiting starts only after all eight are running, so that their saves can overlap. Each one
    // gets up to two minutes.
    for (auto& p : procs) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    }
    ASSERT_TRUE(mine.Save());
    TPDFPasswordManager all;
    // Eight documents plus /early.pdf and /shared.pdf make 10. The shared name was saved twice but
    // counts once.
    EXPECT_EQ(all.Count(), kProcesses + 2);
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(all.GetPassword(QStringLiteral("/doc%1.pdf").arg(i)), QStringLiteral("pw%1").arg(i));
    EXPECT_EQ(all.GetPassword("/early.pdf"), "e");
    EXPECT_EQ(all.GetPassword("/shared.pdf"), "mine") << "the newest save of a name wins";
}

TEST(PasswordStore, UnreadableStoreSaysSoOnce)
{
    ResetPasswordManager();
    const QString path = testTempDir() + "/PStore.dat";
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be
    // Capturing starts before the store is built, because the constructor already loads the file
    // and may report the failure.
    testing::internal::CaptureStderr();
    TPDFPasswordManager store(path);
    EXPECT_FALSE(store.LoadSucceeded());
    store.SetPassword("/a.pdf", "a");
    EXPECT_FALSE(store.Save());
    store.Modified = false;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The password store " + path.toStdString() + " cannot be read"), std::string::npos) << err;
    // Save fails as well, but it adds no message of its own after the one about reading.
    EXPECT_EQ(err.find("cannot be written"), std::string::npos) << "one message: " << err;
    EXPECT_TRUE(QFileInfo(path).isDir()) << "nothing replaced it";
}

TEST(PasswordWindow, ModalPromptAndNobodyToAnswer)
{
    ensureApplication();
    Translator().SetProgramFolder(makeProgramFolder());
    Translator().LoadLanguage(QLatin1String(EmbeddedEnglish));
    EXPECT_FALSE(RunPasswordPrompt(nullptr, "/d/doc.pdf", false).ok) << "cancel with nobody to answer";
    allowDialogs();
    // The texts are copied out while the window is up, since it belongs to RunPasswordPrompt and
    // cannot be used after the call.
    QString label, second;
    whenModalShows([&](QWidget* w) {
        auto* form = static_cast<TEnterPasswordForm*>(w);
        label = form->PasswordEditLabel->text();
        second = form->Button2->text();
        EXPECT_EQ(form->PasswordEdit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(form->AddToPasswordManager->isVisible());
        form->PasswordEdit->setText("typed");
        form->AddToPasswordManager->setChecked(true);
        form->Button1->click();
    });
    const TPasswordPromptResult r = RunPasswordPrompt(nullptr, "/d/report.pdf", true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.password, "typed");
    EXPECT_TRUE(r.remember);
    EXPECT_TRUE(label.startsWith("Please enter password to open :\n")) << label.toStdString();
    EXPECT_TRUE(label.contains("report.pdf"));
    // Passing true as the last argument gives "Ignore" here; the embedded window below is prepared
    // with false and shows "Cancel".
    EXPECT_EQ(second, "Ignore");
}

TEST(PasswordWindow, EmbeddedInAnotherWindow)
{
    ensureApplication();
    QWidget host;
    // The true makes the form a plain child inside its host instead of a window of its own.
    TEnterPasswordForm form(&host, true);
    form.Prepare("/d/doc.pdf", false);
    EXPECT_FALSE(form.isWindow());
    EXPECT_EQ(form.parentWidget(), &host);
    host.show();
    // No exec runs here to return a result, so the accepted signal is the only sign that Button1
    // confirmed the form.
    QSignalSpy accepted(&form, &QDialog::accepted);
    form.PasswordEdit->setText("pw");
    form.Button1->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(form.Button2->text(), "Cancel");
}

// Every probe run is a process of its own, so a password reaches the next run only through the
// store file. Its exit code is 0 when the file opens, 1 when no password fits and 2 when the file
// is missing.
TEST(PasswordWindow, ProbeOpensAnEncryptedFileWithARememberedPassword)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString file = qpdfCorpusDir() + "/c-r3.pdf";
    ProcessResult r = runProbe({"password", file});
    EXPECT_EQ(r.exitCode, 1) << "no password known yet";
    // The password is stored under the name of another file, so the next run can find it only by
    // trying all remembered ones.
    ASSERT_EQ(runProbe({"remember", "/somewhere/else.pdf", "user2"}).exitCode, 0);
    r = runProbe({"password", file});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "all remembered\n");
    r = runProbe({"password", file});
    EXPECT_EQ(r.out, "remembered\n") << "remembered under its own name by the previous run";
    // The given password comes before the store, so it is reported as given although a remembered
    // one would open the file too.
    r = runProbe({"password", file, "--password", "owner2"});
    EXPECT_EQ(r.out, "given\n");
    EXPECT_EQ(runProbe({"password", testTempDir() + "/missing.pdf"}).exitCode, 2);
    // qpdf agrees that the remembered password is the user password.
    TESSIVO_REQUIRE_TOOL("qpdf");
    // Exit code 3 is how qpdf says that the file is encrypted and the supplied password opens it.
    EXPECT_EQ(runProcess("qpdf", {"--requires-password", "--password=user2", file}).exitCode, 3);
}
