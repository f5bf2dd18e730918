// Committing updates and rewritten files in a temporary folder, and the
// file-error prompt: what ends up under which name, what a failure at each
// file step leaves, and what the prompt offers and answers.

#include "pdf/engine/commit/PdfCommit.h"

#include "core/base/Messages.h"
#include "core/files/SafeOutput.h"
#include "pdfreader/PdfBuilder.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
using tessivo::test::readFileBytes;
using tessivo::test::writeFileBytes;

namespace {

// Builds a one-page document whose objects 4 and 5 are a signature field and its value. Nothing
// refers to the field unless catalogExtra does, for example through /AcroForm<</Fields[4 0 R]>>,
// so the same bytes serve for signed and unsigned files. /Size 6 counts object 0 as well.
QByteArray minimalPdf(const QByteArray& catalogExtra = {}, const QByteArray& header = "%PDF-1.4\n")
{
    tessivo::test::PdfBuilder b(header + "%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R" + catalogExtra + ">>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]>>");
    b.obj(4, "<</FT/Sig/T(s1)/V 5 0 R>>");
    b.obj(5, "<</Type/Sig/Contents<00>>>");
    b.classic(b.allInUse(6), "/Size 6/Root 1 0 R");
    return b.bytes();
}

// The returned path ends in a slash, so callers append a bare file name. An existing folder is not
// emptied, so each test needs a name of its own for its directory listing to hold.
QString folder(const QString& name)
{
    const QString dir = tessivo::test::testTempDir() + QLatin1Char('/') + name + QLatin1Char('/');
    QDir().mkpath(dir);
    return dir;
}

// Hidden files are listed so that a leftover temporary copy shows up whatever its name.
// QDir::System is needed as well, because Qt leaves out links without a target otherwise. The
// result is sorted by name, which the comparisons rely on.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Supplies the bytes to be appended as a device already open for reading. The commit takes
// ownership, so each commit needs a fresh one.
std::unique_ptr<QIODevice> update(const QByteArray& bytes = "UPDATE\n")
{
    auto b = std::make_unique<QBuffer>();
    b->setData(bytes);
    b->open(QIODevice::ReadOnly);
    return b;
}

bool open(TPDFDocument& doc, const QString& name)
{
    TDocOpenParams p;
    p.NoPrompt = 1;
    return doc.OpenFile(name, p, nullptr);
}

struct Event {
    int kind;
    bool renameAllowed;
    QString fileName;
};

// A fake prompt: answers from a script, records what it was asked.
struct FakeAnswers {
    std::vector<std::pair<uint8_t, QString>> script; // action, new name
    std::vector<Event> asked;
    // The returned function holds a pointer to this object, which must therefore outlive the
    // commit that calls it.
    TFileErrorEvent event()
    {
        return [this](uint8_t kind, const QString& message, bool renameAllowed, uint8_t& action, QString& name) {
            EXPECT_FALSE(message.isEmpty());
            // The name is recorded before the script may replace it, so the tests see what was
            // asked about and not what was answered.
            asked.push_back({kind, renameAllowed, name});
            const size_t i = asked.size() - 1;
            // Questions beyond the end of the script are answered with abort, so an unexpected
            // extra question cannot loop on retry. It still shows up in the length of the asked
            // list.
            action = i < script.size() ? script[i].first : faAbort;
            if (i < script.size() && !script[i].second.isEmpty())
                name = script[i].second;
        };
    }
};

// Fails a step a given number of times.
struct Fault {
    TSafeOutputStep step = TSafeOutputStep::Create;
    TCommitStep commitStep = TCommitStep::BackupRename;
    // Selects which of the two hooks may fail. The step field of the other hook is then ignored,
    // whatever it holds.
    bool onCommitStep = false;
    // Counts down with each injected failure. With 1 the first try fails and a retry goes through;
    // with 0 nothing fails.
    int times = 0;
};
// The hooks are plain functions without state of their own, so the fault they inject is shared
// through this global.
Fault fault;
// Returns an errno value to make the step fail, or 0 to let it go ahead. ENOSPC is what later
// appears in messages as "No space left on device".
int failSafeStep(TSafeOutputStep step, const QString&)
{
    if (!fault.onCommitStep && step == fault.step && fault.times > 0) {
        --fault.times;
        return ENOSPC;
    }
    return 0;
}
// Uses EACCES, so a failed backup reads "Permission denied" and can be told from a failed output
// step.
int failCommitStep(TCommitStep step, const QString&)
{
    if (fault.onCommitStep && step == fault.commitStep && fault.times > 0) {
        --fault.times;
        return EACCES;
    }
    return 0;
}

// Installs both hooks for its lifetime. The destructor also resets the global fault, so a count
// that was not used up cannot reach the next test. Tests set the fault's fields after creating the
// scope.
struct HookScope {
    HookScope()
    {
        SetSafeOutputFaultHook(failSafeStep);
        SetCommitFaultHook(failCommitStep);
    }
    ~HookScope()
    {
        SetSafeOutputFaultHook(nullptr);
        SetCommitFaultHook(nullptr);
        fault = Fault{};
    }
};

// Standard error of this process while the scope lasts.
class CaptureStderr {
public:
    CaptureStderr()
    {
        name_ = tessivo::test::testTempDir() + QStringLiteral("/stderr.txt");
        // Flushed before the switch, so that text buffered earlier goes to the real standard error
        // and not into the capture.
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(name_.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Ends the capture and returns what was written. The flush must come before descriptor 2 is
    // restored, or buffered text would miss the file. May be called once; the destructor calls it
    // if the test did not.
    QByteArray take()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        // Marks the descriptor as restored, so the destructor does not restore and close it a
        // second time.
        saved_ = -1;
        return readFileBytes(name_);
    }
    ~CaptureStderr()
    {
        if (saved_ >= 0)
            take();
    }

private:
    QString name_;
    int saved_ = -1;
};

} // namespace

// ---- CommitUpdatedFile ---------------------------------------------------------------

TEST(CommitUpdatedFile, OntoItselfWithBackupKeepsTheOldFile)
{
    const QString dir = folder("backup");
    const QByteArray old = minimalPdf();
    ASSERT_TRUE(writeFileBytes(dir + "Report.pdf", old));
    ASSERT_TRUE(writeFileBytes(dir + "Report.bak.pdf", "older backup"));
    TPDFDocument doc;
    ASSERT_TRUE(open(doc, dir + "Report.pdf"));
    // An empty target name stands for the source itself. The source is replaced and the document's
    // open file with it, which is why the document is expected to be closed afterwards.
    EXPECT_TRUE(CommitUpdatedFile(dir + "Report.pdf", doc, update(), QString(), true, false, nullptr));
    EXPECT_EQ(readFileBytes(dir + "Report.pdf"), old + "UPDATE\n");
    EXPECT_EQ(readFileBytes(dir + "Report.bak.pdf"), QByteArray("older backup"));
    // Report.bak.pdf was taken, so the backup moves on to the numbered name and the older backup
    // keeps its content.
    EXPECT_EQ(readFileBytes(dir + "Report.bak[1].pdf"), old);
    EXPECT_EQ(entries(dir), (QStringList{"Report.bak.pdf", "Report.bak[1].pdf", "Report.pdf"}));
    EXPECT_TRUE(doc.State->Closed);
}

TEST(CommitUpdatedFile, OntoItselfWithoutBackupReplacesByACopy)
{
    const QString dir = folder("inplace");
    const QByteArray old = minimalPdf();
    const QString name = dir + "Report.pdf";
    ASSERT_TRUE(writeFileBytes(name, old));
    ASSERT_EQ(::chmod(name.toUtf8().constData(), 0640), 0);
    // A fixed time far in the past, so that a preserved modification time cannot be mistaken for
    // the time of the commit.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.toUtf8().constData(), times, 0), 0);
    struct stat before;
    ASSERT_EQ(::stat(name.toUtf8().constData(), &before), 0);
    // Opened before the commit and read after it. The handle stays on the old inode, so it would
    // show new bytes if the commit had written into the file in place.
    QFile reader(name);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    TPDFDocument doc;
    ASSERT_TRUE(open(doc, name));
    EXPECT_TRUE(CommitUpdatedFile(name, doc, update(), name, false, true, nullptr));
    EXPECT_EQ(readFileBytes(name), old + "UPDATE\n");
    // A reader of the old file still sees it whole: the source was never written.
    EXPECT_EQ(reader.readAll(), old);
    struct stat after;
    ASSERT_EQ(::stat(name.toUtf8().constData(), &after), 0);
    // A different inode shows that a new file took over the name. Mode and modification time would
    // then be those of a fresh file unless they were carried over, hence the next two checks.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, mode_t(0640));
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(entries(dir), QStringList{"Report.pdf"});
}

TEST(CommitUpdatedFile, AnotherTargetLeavesTheSourceAlone)
{
    const QString dir = folder("other");
    const QByteArray old = minimalPdf();
    ASSERT_TRUE(writeFileBytes(dir + "a.pdf", old));
    TPDFDocument doc;
    ASSERT_TRUE(open(doc, dir + "a.pdf"));
    // Backup is requested, but the source is not being replaced, so no backup appears in the
    // listing and the document stays open.
    EXPECT_TRUE(CommitUpdatedFile(dir + "a.pdf", doc, update(), dir + "b.pdf", true, false, nullptr));
    EXPECT_EQ(readFileBytes(dir + "a.pdf"), old);
    EXPECT_EQ(readFileBytes(dir + "b.pdf"), old + "UPDATE\n");
    EXPECT_EQ(entries(dir), (QStringList{"a.pdf", "b.pdf"}));
    EXPECT_FALSE(doc.State->Closed);
}

TEST(CommitUpdatedFile, SameFileByAnotherNameIsTheSource)
{
    const QString real = folder("real"), links = folder("links");
    const QByteArray old = minimalPdf();
    ASSERT_TRUE(writeFileBytes(real + "Report.pdf", old));
    ASSERT_EQ(::symlink((real + "Report.pdf").toUtf8().constData(), (links + "Link.pdf").toUtf8().constData()), 0);
    TPDFDocument doc;
    ASSERT_TRUE(open(doc, real + "Report.pdf"));
    // The target names the source through a link: a backup is kept, not a second file.
    EXPECT_TRUE(CommitUpdatedFile(real + "Report.pdf", doc, update(), links + "Link.pdf", true, false, nullptr));
    struct stat st;
    // lstat looks at the link itself. With stat the check would follow it and could not tell
    // whether a regular file had replaced the link.
    ASSERT_EQ(::lstat((links + "Link.pdf").toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFileBytes(real + "Report.pdf"), old + "UPDATE\n");
    EXPECT_EQ(readFileBytes(real + "Report.bak.pdf"), old);
    EXPECT_EQ(entries(real), (QStringList{"Report.bak.pdf", "Report.pdf"}));
    EXPECT_EQ(entries(links), QStringList{"Link.pdf"});
}

TEST(CommitUpdatedFile, EveryByteOfTheSourceStaysFirst)
{
    const QString dir = folder("header");
    // Junk before the header, a 1.3 header, and a signed one: each is the
    // start of what is committed, as it was.
    const QByteArray plain = "junk" + minimalPdf({}, "%PDF-1.3\n");
    const QByteArray signedBytes = minimalPdf("/AcroForm<</Fields[4 0 R]/SigFlags 3>>", "%PDF-1.3\n");
    // b.pdf is absent in the first round and present in the second, so both creating and replacing
    // a target without a backup are covered.
    for (const QByteArray& old : {plain, signedBytes}) {
        ASSERT_TRUE(writeFileBytes(dir + "a.pdf", old));
        TPDFDocument doc;
        ASSERT_TRUE(open(doc, dir + "a.pdf"));
        EXPECT_TRUE(CommitUpdatedFile(dir + "a.pdf", doc, update(), dir + "b.pdf", false, false, nullptr));
        EXPECT_EQ(readFileBytes(dir + "b.pdf"), old + "UPDATE\n");
        EXPECT_EQ(readFileBytes(dir + "a.pdf"), old);
    }
}

// The version an update needs goes into the catalog's /Version, only where
// neither the header nor the catalog states as much already.
TEST(RaiseCatalogVersion, StatesWhatNeitherHeaderNorCatalogStates)
{
    // Versions are integers of ten times the major number plus the minor one: 14 is 1.4 and 20 is
    // 2.0. In stated, 0 means that the catalog gives no usable version. With header 13, catalog
    // 1.4 and 17 required, the catalog is raised to 17; with catalog 1.6 and 14 required, it stays
    // at 16.
    struct Case {
        const char* name;
        int header;
        QByteArray catalog;
        int required;
        bool changed;
        int stated; // CatalogVersion afterwards
    };
    const Case cases[] = {
        {"header below", 13, "<</Type/Catalog/Pages 2 0 R>>", 14, true, 14},
        {"header equal", 14, "<</Type/Catalog/Pages 2 0 R>>", 14, false, 0},
        {"header above", 17, "<</Type/Catalog/Pages 2 0 R>>", 16, false, 0},
        {"catalog states more", 13, "<</Type/Catalog/Version/1.6/Pages 2 0 R>>", 14, false, 16},
        {"catalog states less", 13, "<</Type/Catalog/Version/1.4/Pages 2 0 R>>", 17, true, 17},
        {"catalog names no version", 13, "<</Type/Catalog/Version(1.7)/Pages 2 0 R>>", 14, true, 14},
        {"two-digit minor is no version here", 13, "<</Type/Catalog/Version/1.10>>", 14, true, 14},
        {"to 2.0", 17, "<</Type/Catalog>>", 20, true, 20},
        {"nothing required", 13, "<</Type/Catalog>>", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto catalog = TPDFObject::CreateFromText(c.catalog);
        // The return value tells whether the catalog was altered. When it was not, the text must
        // be the same byte for byte.
        EXPECT_EQ(RaiseCatalogVersion(*catalog, c.header, c.required), c.changed);
        EXPECT_EQ(CatalogVersion(*catalog), c.stated) << catalog->Text.toStdString();
        if (!c.changed)
            EXPECT_EQ(catalog->Text, c.catalog);
        // The rest of the catalog stays.
        EXPECT_EQ(catalog->GetNameValue("/Type"), QByteArray("Catalog"));
    }
    // A /Version given by reference is read through it.
    const QString dir = folder("version-ref");
    tessivo::test::PdfBuilder b("%PDF-1.3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Version 4 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]>>");
    b.obj(4, "/1.5");
    b.classic(b.allInUse(5), "/Size 5/Root 1 0 R");
    ASSERT_TRUE(writeFileBytes(dir + "a.pdf", b.bytes()));
    TPDFDocument doc;
    ASSERT_TRUE(open(doc, dir + "a.pdf"));
    ASSERT_TRUE(doc.Catalog);
    EXPECT_EQ(CatalogVersion(*doc.Catalog), 15);
    // The header alone would be too low here, but the referenced 1.5 already meets the 15 asked
    // for, so nothing changes until 16 is required.
    EXPECT_FALSE(RaiseCatalogVersion(*doc.Catalog, 13, 15));
    EXPECT_TRUE(RaiseCatalogVersion(*doc.Catalog, 13, 16));
    EXPECT_EQ(CatalogVersion(*doc.Catalog), 16);
}

TEST(CommitUpdatedFile, FailureAtEachFileStepAnsweredByThePrompt)
{
    using S = TSafeOutputStep;
    using C = TCommitStep;
    // Each case breaks one step once and scripts the answer. The flag commitStep decides whether
    // step or cstep is the one in force; the other is a filler. An empty kinds list means that the
    // failure must end the commit without a question.
    struct Case {
        const char* name;
        bool backup;
        bool commitStep;
        S step;
        C cstep;
        std::vector<std::pair<uint8_t, QString>> script;
        bool result;
        std::vector<int> kinds;        // asked, in order
        std::vector<bool> renameAllowed;
        const char* finalName;          // where the update ends up ("" none)
    };
    const std::vector<Case> cases = {
        {"create, retry", true, false, S::Create, C::BackupRename, {{faRetry, {}}}, true, {fekReplace}, {true}, "Report.pdf"},
        {"create, abort", true, false, S::Create, C::BackupRename, {{faAbort, {}}}, false, {fekReplace}, {true}, ""},
        {"create, ignore", false, false, S::Create, C::BackupRename, {{faIgnore, {}}}, false, {fekReplace}, {true}, ""},
        {"create, rename", false, false, S::Create, C::BackupRename, {{faRename, "Other.pdf"}}, true, {fekReplace}, {true}, "Other.pdf"},
        {"write, no question", true, false, S::Write, C::BackupRename, {}, false, {}, {}, ""},
        {"flush, retry", true, false, S::Sync, C::BackupRename, {{faRetry, {}}}, true, {fekReplace}, {true}, "Report.pdf"},
        {"flush, abort", false, false, S::Sync, C::BackupRename, {{faAbort, {}}}, false, {fekReplace}, {true}, ""},
        {"rename into place, abort", true, false, S::Rename, C::BackupRename, {{faAbort, {}}}, false, {fekReplace}, {true}, ""},
        {"rename into place, rename", true, false, S::Rename, C::BackupRename, {{faRename, "Other.pdf"}}, true, {fekReplace}, {true}, "Other.pdf"},
        {"backup, retry", true, true, S::Create, C::BackupRename, {{faRetry, {}}}, true, {fekBackupRename}, {false}, "Report.pdf"},
        {"backup, abort", true, true, S::Create, C::BackupRename, {{faAbort, {}}}, false, {fekBackupRename}, {false}, ""},
        {"backup, ignore", true, true, S::Create, C::BackupRename, {{faIgnore, {}}}, false, {fekBackupRename}, {false}, ""},
    };
    const QByteArray old = minimalPdf();
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = folder(QStringLiteral("fault%1").arg(i++));
        const QString name = dir + "Report.pdf";
        ASSERT_TRUE(writeFileBytes(name, old));
        TPDFDocument doc;
        ASSERT_TRUE(open(doc, name));
        FakeAnswers answers;
        answers.script = c.script;
        // The table holds bare names; they are placed in this case's own folder so that a renamed
        // output shows up in its listing.
        for (auto& s : answers.script)
            if (!s.second.isEmpty())
                s.second = dir + s.second;
        bool result;
        {
            // The hooks live just for the commit, so the checks after this block run without
            // injected failures.
            HookScope hooks;
            fault.step = c.step;
            fault.commitStep = c.cstep;
            fault.onCommitStep = c.commitStep;
            // One failure suffices: a retry then succeeds, and a rename goes on under the new
            // name.
            fault.times = 1;
            result = CommitUpdatedFile(name, doc, update(), QString(), c.backup, false, answers.event());
        }
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(answers.asked.size(), c.kinds.size());
        for (size_t k = 0; k < c.kinds.size(); ++k) {
            EXPECT_EQ(answers.asked[k].kind, c.kinds[k]);
            EXPECT_EQ(answers.asked[k].renameAllowed, c.renameAllowed[k]);
            // The question concerns the target even when the backup or a temporary copy was what
            // failed.
            EXPECT_EQ(answers.asked[k].fileName, name);
        }
        QStringList expected{"Report.pdf"};
        const QString finalName = QString::fromLatin1(c.finalName);
        if (finalName == "Other.pdf")
            expected.append("Other.pdf");
        // A backup is expected just where the update really took the source's name. In "rename
        // into place, rename" a backup was requested too, but the update ends up as Other.pdf, so
        // the folder must hold Other.pdf and Report.pdf with its old bytes and no Report.bak.pdf.
        if (finalName == "Report.pdf" && c.backup)
            expected.prepend("Report.bak.pdf");
        expected.sort();
        // Nothing else is left behind: no temporary copy, no stray backup.
        EXPECT_EQ(entries(dir), expected);
        if (finalName == "Report.pdf") {
            EXPECT_EQ(readFileBytes(name), old + "UPDATE\n");
            if (c.backup)
                EXPECT_EQ(readFileBytes(dir + "Report.bak.pdf"), old);
        } else {
            // Whatever the answer was, a source that was not replaced must still have its old
            // bytes under its old name.
            EXPECT_EQ(readFileBytes(name), old);
            if (!finalName.isEmpty())
                EXPECT_EQ(readFileBytes(dir + finalName), old + "UPDATE\n");
        }
    }
}

TEST(CommitUpdatedFile, WithoutAnEventTheFirstFailureEndsIt)
{
    const QString dir = folder("noevent");
    const QByteArray old = minimalPdf();
    ASSERT_TRUE(writeFileBytes(dir + "Report.pdf", old));
    TPDFDocument doc;
    ASSERT_TRUE(open(doc, dir + "Report.pdf"));
    HookScope hooks;
    fault.step = TSafeOutputStep::Create;
    // Far more failures than tries are allowed for, so the remaining count tells how often the
    // step ran: 999 left means a single try and no retry.
    fault.times = 1000;
    EXPECT_FALSE(CommitUpdatedFile(dir + "Report.pdf", doc, update(), QString(), true, false, nullptr));
    EXPECT_EQ(fault.times, 999);
    EXPECT_EQ(entries(dir), QStringList{"Report.pdf"});
}

// ---- HasSignatures -------------------------------------------------------------------

TEST(HasSignatures, SigFlagsOrASignedField)
{
    // Bit 1 of SigFlags says that signatures exist and bit 2 that the file should be appended to,
    // so 3 counts as signed and 2 alone does not. Without the first bit, a field of type /Sig
    // needs a value: a missing or null /V is unsigned. The type may come from the parent field.
    // The last case lists a page object twice as a field, which must yield no signature.
    const struct {
        const char* catalogExtra;
        bool expected;
    } cases[] = {
        {"", false},
        {"/AcroForm<</SigFlags 3/Fields[]>>", true},
        {"/AcroForm<</SigFlags 2/Fields[]>>", false},
        {"/AcroForm<</Fields[4 0 R]>>", true},                          // /FT /Sig with /V
        {"/AcroForm<</Fields[<</FT/Sig/T(empty)>>]>>", false},          // unsigned field
        {"/AcroForm<</Fields[<</FT/Sig/V null>>]>>", false},
        {"/AcroForm<</Fields[<</FT/Sig/Kids[<</V 5 0 R>>]>>]>>", true}, // type inherited
        {"/AcroForm<</Fields[<</FT/Tx/Kids[<</V 5 0 R>>]>>]>>", false},
        {"/AcroForm<</Fields[3 0 R 3 0 R]>>", false},
    };
    for (const auto& c : cases) {
        // The document is read from memory and takes ownership of the buffer, so each case starts
        // from a fresh one.
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(minimalPdf(c.catalogExtra));
        buffer->open(QIODevice::ReadOnly);
        TPDFDocument doc;
        TDocOpenParams p;
        p.NoPrompt = 1;
        ASSERT_TRUE(doc.OpenDevice(std::move(buffer), "x.pdf", p, nullptr)) << c.catalogExtra;
        EXPECT_EQ(HasSignatures(doc), c.expected) << c.catalogExtra;
    }
}

TEST(WritePDFHeaderAt, WritesSeventeenBytesAndRestoresThePosition)
{
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    b.write(QByteArray(40, 'x'));
    // The version 17 stands for 1.7 and the last argument is the offset at which the header
    // starts.
    ASSERT_TRUE(WritePDFHeaderAt(&b, 17, 3));
    EXPECT_EQ(b.pos(), 40);
    // The version line takes 10 bytes and the binary comment 7, together 17. Written at offset 3
    // into 40 bytes, that leaves 3 in front and 40 - 3 - 17 = 20 behind.
    EXPECT_EQ(b.data(), QByteArray("xxx%PDF-1.7\r\n%\xE2\xCF\xE3\xD3\r\n") + QByteArray(20, 'x'));
    ASSERT_TRUE(WritePDFHeaderAt(&b, 20, 0));
    EXPECT_TRUE(b.data().startsWith("%PDF-2.0\r\n"));
}

// ---- The prompt ------------------------------------------------------------------------

TEST(FileErrorPrompt, ButtonsPerSituation)
{
    using B = TFileErrorButton;
    // The position counts from 1. For the last file, where position equals size, there is nothing
    // to go on with, so Cancel, or OK for a plain failure, replaces the pair of Abort and Ignore.
    // File 1 of 3 thus offers Abort and Ignore, and file 3 of 3 Cancel. Rename is added where it
    // is allowed, and a plain failure offers no Retry.
    const struct {
        int kind;
        bool rename;
        int size, position;
        std::vector<B> buttons;
    } cases[] = {
        {fekCreate, true, 3, 3, {B::Rename, B::Cancel, B::Retry}},
        {fekCreate, true, 1, 1, {B::Rename, B::Cancel, B::Retry}},
        {fekReplace, true, 3, 1, {B::Rename, B::Abort, B::Retry, B::Ignore}},
        {fekFailed, false, 1, 1, {B::OK}},
        {fekFailed, false, 4, 4, {B::OK}},
        {fekFailed, false, 4, 2, {B::Abort, B::Ignore}},
        {fekBackupRename, false, 1, 1, {B::Cancel, B::Retry}},
        {fekBackupRename, false, 5, 5, {B::Cancel, B::Retry}},
        {fekBackupRename, false, 5, 3, {B::Abort, B::Retry, B::Ignore}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileErrorButtons(c.kind, c.rename, c.size, c.position), c.buttons)
            << c.kind << ' ' << c.rename << ' ' << c.size << ' ' << c.position;
}

TEST(FileErrorPrompt, LogGetsOneLinePerError)
{
    QString log = "start";
    QString name = "/x/Report.pdf";
    // With a log the error is written down and the result is ignore, even for the last file, where
    // an unanswered prompt without a log gives abort. Each entry begins with its own line break,
    // so text already in the log stays as it was.
    EXPECT_EQ(AskFileErrorAction(fekCreate, "No space left on device", name, true, &log, {}, 1, 1), faIgnore);
    EXPECT_EQ(AskFileErrorAction(fekReplace, "Permission denied", name, false, &log, {}, 3, 1), faIgnore);
    EXPECT_EQ(log, "start\r\nUnable to create file - No space left on device /x/Report.pdf"
                   "\r\nUnable to replace file - Permission denied /x/Report.pdf");
}

TEST(FileErrorPrompt, NobodyToAnswerNeverRetriesOrRenames)
{
    // An installed dialog is not asked when no person can answer.
    SetFileErrorPromptHandler([](const TFileErrorPrompt&) {
        // Reaching this handler is itself the failure. Its Retry answer would not match an
        // expected action either.
        ADD_FAILURE() << "dialog shown in a non-interactive run";
        return TFileErrorAnswer{TFileErrorButton::Retry, {}};
    });
    ASSERT_TRUE(IsNonInteractive());
    const struct {
        int kind;
        bool rename;
        int size, position;
        // The outcome depends on the position alone: abort for the last file, ignore while others
        // follow. File 2 of 3 is ignored and 2 of 2 aborts.
        uint8_t action;
    } cases[] = {
        {fekCreate, true, 1, 1, faAbort},    {fekCreate, true, 3, 1, faIgnore},
        {fekFailed, false, 1, 1, faAbort},   {fekFailed, false, 3, 2, faIgnore},
        {fekReplace, false, 2, 2, faAbort},  {fekReplace, false, 2, 1, faIgnore},
    };
    for (const auto& c : cases) {
        QString name = "/x/a.pdf";
        // A new capture for each case, so that the text compared is exactly the one line of this
        // error.
        CaptureStderr err;
        EXPECT_EQ(AskFileErrorAction(c.kind, "detail", name, c.rename, nullptr, {}, c.size, c.position), c.action);
        EXPECT_EQ(err.take(), FileErrorMessage(c.kind).toUtf8() + " - detail /x/a.pdf\n");
        EXPECT_EQ(name, "/x/a.pdf");
    }
    // The handler is shared by the whole process, so it is removed before other tests run.
    SetFileErrorPromptHandler(nullptr);
}

TEST(FileErrorPrompt, InstalledDialogAnswers)
{
    // The variable would keep the dialog from being asked. It is set again at the end, since later
    // tests count on a run without a person.
    qunsetenv("TESSIVO_NONINTERACTIVE");
    TFileErrorPrompt seen;
    TFileErrorAnswer answer;
    // The handler refers to the two locals above by reference, so it must be removed before this
    // test returns.
    SetFileErrorPromptHandler([&](const TFileErrorPrompt& p) {
        seen = p;
        return answer;
    });
    using B = TFileErrorButton;
    // Cancel, Abort and OK all come back as abort. Rename counts just with a new name; without one
    // the action is ignore and the caller's name is left alone.
    const struct {
        B button;
        const char* newName;
        uint8_t action;
        const char* name;
    } cases[] = {
        {B::Rename, "/y/new.pdf", faRename, "/y/new.pdf"},
        {B::Rename, "", faIgnore, "/x/a.pdf"}, // the save dialog was cancelled
        {B::Retry, "", faRetry, "/x/a.pdf"},
        {B::Cancel, "", faAbort, "/x/a.pdf"},
        {B::Abort, "", faAbort, "/x/a.pdf"},
        {B::OK, "", faAbort, "/x/a.pdf"},
        {B::Ignore, "", faIgnore, "/x/a.pdf"},
    };
    for (const auto& c : cases) {
        answer = TFileErrorAnswer{c.button, QString::fromLatin1(c.newName)};
        QString name = "/x/a.pdf";
        EXPECT_EQ(AskFileErrorAction(fekReplace, "Permission denied", name, true, nullptr, "PDF|*.pdf", 2, 2),
                  c.action);
        EXPECT_EQ(name, QString::fromLatin1(c.name));
    }
    // The handler overwrites this copy on each call, so the checks below look at the prompt of the
    // last case. File 2 of 2 with renaming allowed gives Rename, Cancel and Retry.
    EXPECT_EQ(seen.Title(), "Unable to replace file - Permission denied");
    EXPECT_EQ(seen.FileName, "/x/a.pdf");
    EXPECT_EQ(seen.DialogFilter, "PDF|*.pdf");
    EXPECT_TRUE(seen.AskNewName);
    EXPECT_EQ(seen.Buttons, (std::vector<B>{B::Rename, B::Cancel, B::Retry}));
    SetFileErrorPromptHandler(nullptr);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
}

// ---- ReplaceOutputFile ---------------------------------------------------------------

TEST(ReplaceOutputFile, ModesAndLoggedFailures)
{
    const QString dir = folder("replace");
    // Mode 2: a new name.
    ASSERT_TRUE(writeFileBytes(dir + "new.tmp", "one"));
    EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 2, nullptr, 1, 0), rrDone);
    EXPECT_EQ(readFileBytes(dir + "out.pdf"), QByteArray("one"));
    // Mode 2 onto a name that exists: logged, the file left for the caller, result ignore.
    ASSERT_TRUE(writeFileBytes(dir + "new.tmp", "two"));
    QString log;
    // The refused new.tmp must stay in place, because the mode 0 call further down uses it to put
    // "two" into out.pdf.
    EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 2, &log, 1, 0), rrIgnore);
    EXPECT_TRUE(log.startsWith("\r\nUnable to create file - ")) << log.toStdString();
    EXPECT_TRUE(log.endsWith(dir + "out.pdf"));
    EXPECT_EQ(readFileBytes(dir + "out.pdf"), QByteArray("one"));
    // Mode 0 replaces.
    EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 0, nullptr, 1, 0), rrDone);
    EXPECT_EQ(readFileBytes(dir + "out.pdf"), QByteArray("two"));
    // Mode 1 keeps the replaced file as its backup.
    ASSERT_TRUE(writeFileBytes(dir + "new.tmp", "three"));
    // An unusual mode that a newly created file would hardly have, so finding it on the new
    // out.pdf shows that it was taken from the replaced file.
    ASSERT_EQ(::chmod((dir + "out.pdf").toUtf8().constData(), 0604), 0);
    EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 1, nullptr, 1, 0), rrDone);
    EXPECT_EQ(readFileBytes(dir + "out.pdf"), QByteArray("three"));
    EXPECT_EQ(readFileBytes(dir + "out.bak.pdf"), QByteArray("two"));
    struct stat st;
    ASSERT_EQ(::stat((dir + "out.pdf").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0604));
    // The listing also shows that new.tmp was moved and not copied.
    EXPECT_EQ(entries(dir), (QStringList{"out.bak.pdf", "out.pdf"}));
}

// A new-file output onto a symbolic link that leads nowhere: the name
// exists, so nothing is made where the link points.
TEST(ReplaceOutputFile, NewFileOntoADanglingLinkIsRefused)
{
    const QString dir = folder("dangling");
    // A test for existence that follows links would report that out.pdf is missing. The link
    // itself has to count as an existing name.
    ASSERT_EQ(::symlink("elsewhere.pdf", (dir + "out.pdf").toUtf8().constData()), 0);
    ASSERT_TRUE(writeFileBytes(dir + "new.tmp", "one"));
    QString log;
    EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 2, &log, 1, 0), rrIgnore);
    EXPECT_TRUE(log.startsWith("\r\nUnable to create file - ")) << log.toStdString();
    // No elsewhere.pdf may appear: writing through the link would have created it in this folder.
    EXPECT_EQ(entries(dir), (QStringList{"new.tmp", "out.pdf"}));
    EXPECT_EQ(readFileBytes(dir + "new.tmp"), QByteArray("one"));
}

TEST(ReplaceOutputFile, FailedBackupStopsBeforeTheTargetIsReplaced)
{
    const QString dir = folder("replacebackup");
    ASSERT_TRUE(writeFileBytes(dir + "out.pdf", "old"));
    ASSERT_TRUE(writeFileBytes(dir + "new.tmp", "new"));
    HookScope hooks;
    // Directs the fault to the backup hook, whose EACCES gives the "Permission denied" in the log.
    // Mode 1 makes the backup first, so a failure here leaves both files under their old names.
    fault.onCommitStep = true;
    fault.commitStep = TCommitStep::BackupRename;
    fault.times = 1;
    QString log;
    EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 1, &log, 1, 0), rrIgnore);
    EXPECT_TRUE(log.startsWith("\r\nUnable to backup-rename source file - Permission denied"));
    EXPECT_EQ(readFileBytes(dir + "out.pdf"), QByteArray("old"));
    EXPECT_EQ(entries(dir), (QStringList{"new.tmp", "out.pdf"}));
}

TEST(ReplaceOutputFile, FailedMovePutsTheBackupBack)
{
    const QString dir = folder("replacemove");
    ASSERT_TRUE(writeFileBytes(dir + "out.pdf", "old"));
    ASSERT_TRUE(writeFileBytes(dir + "new.tmp", "new"));
    HookScope hooks;
    // The backup step is not disturbed, so by the time the move fails the old file has already
    // left its name.
    fault.step = TSafeOutputStep::Rename;
    fault.times = 1;
    QString log;
    EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 1, &log, 1, 0), rrIgnore);
    EXPECT_TRUE(log.startsWith("\r\nUnable to create file - No space left on device"));
    // The old content is back under its own name and no out.bak.pdf remains, while new.tmp is
    // still there for another attempt.
    EXPECT_EQ(readFileBytes(dir + "out.pdf"), QByteArray("old"));
    EXPECT_EQ(entries(dir), (QStringList{"new.tmp", "out.pdf"}));
}

TEST(ReplaceOutputFile, PromptAnswersAreModalResults)
{
    const QString dir = folder("replaceprompt");
    ASSERT_TRUE(writeFileBytes(dir + "out.pdf", "old"));
    ASSERT_TRUE(writeFileBytes(dir + "new.tmp", "new"));
    // Nobody answers: cancel for the last file, ignore for the others.
    {
        CaptureStderr err;
        // The last argument is an index from 0, unlike the position given to AskFileErrorAction.
        // Index 1 of 2 is the last file and gives cancel; index 0 of 2 gives ignore.
        EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 2, nullptr, 2, 1), rrCancel);
        EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 2, nullptr, 2, 0), rrIgnore);
        EXPECT_EQ(err.take().count("Unable to create file - "), 2);
    }
    qunsetenv("TESSIVO_NONINTERACTIVE");
    using B = TFileErrorButton;
    B button = B::Rename;
    std::vector<B> shown;
    SetFileErrorPromptHandler([&](const TFileErrorPrompt& p) {
        // No new name is asked for here. Renaming is left to the caller, so a Rename answer
        // without a name comes back as rrRename and does not turn into ignore.
        EXPECT_FALSE(p.AskNewName);
        shown = p.Buttons;
        return TFileErrorAnswer{button, {}};
    });
    const struct {
        B button;
        int result;
    } cases[] = {{B::Rename, rrRename}, {B::Cancel, rrCancel}, {B::Abort, rrAbort}, {B::Retry, rrRetry},
                 {B::Ignore, rrIgnore}};
    for (const auto& c : cases) {
        button = c.button;
        // Mode 2 fails each time because out.pdf exists, and new.tmp survives each refusal, so the
        // same call can be repeated. Index 0 of 3 is not the last file, hence Abort and Ignore
        // among the buttons.
        EXPECT_EQ(ReplaceOutputFile(dir + "new.tmp", dir + "out.pdf", 2, nullptr, 3, 0), c.result);
        EXPECT_EQ(shown, (std::vector<B>{B::Rename, B::Abort, B::Retry, B::Ignore}));
    }
    SetFileErrorPromptHandler(nullptr);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    // Even the Retry and Ignore answers were merely returned to the caller, so the existing file
    // has not been touched.
    EXPECT_EQ(readFileBytes(dir + "out.pdf"), QByteArray("old"));
}
