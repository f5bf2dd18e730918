// The exports the library serves itself, run as processes through the
// launcher (and tessivo-host) with a copy of the library beside a program
// that stands in for the metadata batch update. Attachments are judged by
// pdfdetach and qpdf, metadata by pdfinfo, exiftool, stat and qpdf, the
// tables by Python's csv module.

#include "MenuHostFixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// One file for pdf() to embed. The name becomes both the attachment's key and its file name, so
// lookups by key and by name agree; an empty description means that no description is passed to
// qpdf at all.
struct Attachment {
    QString name;
    QByteArray data;
    QString description;
};

// Every line of a process's standard output, without the line ends.
QStringList outLines(const ProcessResult& r)
{
    // Output that ends in a line feed splits into one piece too many: "a\nb\n" gives "a", "b" and
    // "". One empty piece is dropped, so blank lines the program really printed stay in the list,
    // and empty output gives an empty list.
    QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The names pdfdetach lists, in its order.
QStringList pdfdetachNames(const QString& file)
{
    const ProcessResult r = runProcess("pdfdetach", {"-list", file});
    QStringList names;
    // The first line is pdfdetach's count of embedded files and is skipped. The rest look like "1:
    // data.csv"; taking everything after the first ": " keeps a name whole even if it contains
    // that separator itself.
    for (const QString& line : outLines(r).mid(1))
        names << line.section(QStringLiteral(": "), 1);
    return names;
}

// qpdf's attachments: key -> {name, description}.
QJsonObject qpdfAttachments(const QString& file)
{
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=attachments", file});
    // Output that is no JSON, or lacks the key, ends as an empty object here, so a failed qpdf run
    // shows up in the callers' comparisons and not in this function.
    return QJsonDocument::fromJson(r.out).object().value("attachments").toObject();
}

// Collects the name-tree keys from lines of the form "key -> object". Lines without the arrow,
// such as the message for a file without attachments, are passed over, so such a file gives an
// empty list.
QStringList qpdfAttachmentKeys(const QString& file)
{
    const ProcessResult r = runProcess("qpdf", {"--list-attachments", file});
    QStringList keys;
    for (const QString& line : outLines(r))
        if (line.contains(" -> "))
            keys << line.section(QStringLiteral(" -> "), 0, 0);
    return keys;
}

// The Info dictionary as qpdf reads it ("/Title" -> "u:text").
QJsonObject qpdfInfo(const QString& file)
{
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=qpdf", file});
    // In version 2 of qpdf's JSON the "qpdf" value is an array: element 0 describes the format,
    // element 1 maps object names to objects.
    const QJsonObject objects = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray().at(1).toObject();
    // The trailer holds a reference such as "5 0 R", and the object map uses the key "obj:5 0 R",
    // so the prefix turns one into the other. An Info dictionary that is not a reference would
    // give an empty result.
    const QString info = objects.value("trailer").toObject().value("value").toObject().value("/Info").toString();
    return objects.value("obj:" + info).toObject().value("value").toObject();
}

// Demands exit code 0. qpdf uses another code for mere warnings, so a file it can read but
// complains about fails here too.
bool qpdfChecks(const QString& file)
{
    return runProcess("qpdf", {"--check", file}).exitCode == 0;
}

// pdfinfo's "Key: value" lines (the values trimmed); dates in ISO form.
std::map<QString, QString> pdfinfoOf(const QString& file, const QStringList& env = {}, const QString& password = {})
{
    QStringList args {"-isodates", file};
    if (!password.isEmpty())
        args << "-upw" << password;
    // The environment is handed on because pdfinfo converts dates to the zone in TZ; tests that
    // compare dates have to fix it.
    const ProcessResult r = runProcess("pdfinfo", args, 120000, {}, env);
    std::map<QString, QString> out;
    for (const QString& line : outLines(r)) {
        // Splitting at the first colon keeps values that contain colons, such as
        // "2024-03-05T10:20:30Z". Lines without a colon, or with nothing before it, are dropped,
        // and a repeated key keeps its last value.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            out[line.left(colon)] = line.mid(colon + 1).trimmed();
    }
    return out;
}

// Rows of a delimited table as Python's csv module reads them, as JSON.
QJsonArray csvRows(const QString& file, const QString& separator, const char* encoding = "utf-8")
{
    // strict=True makes the reader raise an error on bad quoting, which ends Python with a nonzero
    // code and fails the check below. newline='' leaves the line ends for the csv module to judge,
    // and json.dumps writes plain ASCII, so the result does not depend on the console's encoding.
    const ProcessResult r = runProcess(
        "python3", {"-c",
                    QStringLiteral("import csv,json,sys\n"
                                   "with open(sys.argv[1], newline='', encoding=sys.argv[3]) as f:\n"
                                   "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2], strict=True))))\n"),
                    file, separator, QString::fromLatin1(encoding)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

// Turns one JSON row into strings for comparison; a value that is no array gives an empty list.
QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

// Gives each test its own program folder and its own document folder, then runs exports in two
// ways: tool() through the launcher, where success is exit code 0, and host() through the host
// program, where success is the returned value 1. The document folder is the current directory
// during a test, so bare file names refer to it.
class LibraryExportsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture object for each test, so the counter has to be static to
        // go on counting: the first test gets linst1 and ldocs1, the second linst2 and ldocs2.
        static int n = 0;
        inst = testTempDir() + QStringLiteral("/linst%1").arg(++n);
        docs = testTempDir() + QStringLiteral("/ldocs%1").arg(n);
        ASSERT_TRUE(QDir().mkpath(inst));
        // Making docs/src also makes docs; the folder src holds the raw data that pdf() feeds to
        // qpdf, apart from the files the wildcards match.
        ASSERT_TRUE(QDir().mkpath(docs + "/src"));
        library = inst + "/libPDFTessivo.so";
        launcher = inst + "/pdftessivo-tool";
        // QFile::copy does not overwrite, so a folder left with an older library fails here
        // instead of testing the wrong copy.
        ASSERT_TRUE(QFile::copy(shellLibraryPath(), library));
        ASSERT_TRUE(QFile::copy(builtProgram("program/pdftessivo-tool"), launcher));
        // The program beside the library: records its arguments and the
        // block, answers with the byte in answer.txt (1 without it) at the
        // block's start, as the batch update does, and ends.
        const QString script = QStringLiteral(
            "#!/bin/sh\n"
            "dir=$(dirname \"$0\")\n"
            "printf '%s\\n' \"$*\" > \"$dir/args.txt\"\n"
            "for last; do :; done\n"
            "block=\"/dev/shm/pdftessivo-$(id -u)-$last\"\n"
            "cp \"$block\" \"$dir/block.bin\"\n"
            "answer=1; [ -f \"$dir/answer.txt\" ] && answer=$(cat \"$dir/answer.txt\")\n"
            "printf \"\\\\00$answer\" | dd of=\"$block\" bs=1 count=1 conv=notrunc 2>/dev/null\n"
            "exit 0\n");
        // The script's empty loop leaves the last argument, the block's name, in $last. The block
        // is copied before the answer is written, so block.bin still has the request's first byte.
        // An answer of 1 is printed as the octal escape \001, one byte of value 1, and
        // conv=notrunc keeps the rest of the block in place.
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        // The script can be started as a program only with the execute bit set.
        QFile::setPermissions(inst + "/PDF-Tessivo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Has to be read before the directory changes on the next line; TearDown goes back to it.
        saved = QDir::currentPath();
        QDir::setCurrent(docs);
    }
    void TearDown() override { QDir::setCurrent(saved); }

    // Runs one export through the launcher, each item as a separate argument. The exit code is the
    // reverse of the export's own answer: answer 1 gives exit code 0, answer 0 gives exit code 1.
    ProcessResult tool(const QString& name, const QStringList& items, const QStringList& env = {})
    {
        return runProcess(launcher, QStringList {name} + items, 120000, {}, env);
    }
    // The export through the host: what it printed and what it answered.
    struct HostRun {
        ProcessResult process;
        // Stays -1 if no report line is found, which no test can mistake for the answers 0 or 1.
        int returned = -1;
        QStringList lines; // the export's own lines, before the host's report
    };
    HostRun host(const QString& name, const QString& commandLine)
    {
        HostRun r;
        // Here the export gets its whole command line as one string, unlike in tool(), so the
        // quoting in it is left for the export to read.
        r.process = runProcess(hostProgramPath(), {"--json", "--view", "32", "--export", library, name, commandLine});
        // Each line is tried as JSON. A line that is no JSON, or lacks handlers[0].result.returned
        // as a number, yields an undefined value and counts as the export's own output; the report
        // line supplies the answer and is kept out of lines.
        for (const QString& line : outLines(r.process)) {
            const QJsonValue v = QJsonDocument::fromJson(line.toUtf8()).object().value("handlers").toArray().at(0)
                                     .toObject().value("result").toObject().value("returned");
            if (v.isDouble())
                r.returned = v.toInt();
            else
                r.lines << line;
        }
        return r;
    }

    QString path(const QString& name) const { return docs + '/' + name; }

    // A one-page PDF with the attachments, through qpdf (the name is also
    // the name-tree key).
    QString pdf(const QString& name, const std::vector<Attachment>& attachments = {})
    {
        const QString plain = path(name + ".plain");
        EXPECT_TRUE(writeFileBytes(plain, onePagePdf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET")));
        if (attachments.empty()) {
            // QFile::rename does not replace an existing file, so a test must not ask twice for
            // the same name without attachments.
            QFile::rename(plain, path(name));
            return path(name);
        }
        QStringList args {plain};
        int i = 0;
        for (const Attachment& a : attachments) {
            // The data files are numbered, for example src/a.pdf-1 and src/a.pdf-2, because an
            // attachment's own name may hold "../", a leading slash or a line feed and cannot
            // serve as a file name here.
            const QString src = path(QStringLiteral("src/%1-%2").arg(name).arg(++i));
            EXPECT_TRUE(writeFileBytes(src, a.data));
            // Every attachment is a group of its own, closed by "--". Writing --key= and
            // --filename= in one argument with the value lets a name such as "-rf" pass as a value
            // and not as an option.
            args << "--add-attachment" << src << "--key=" + a.name << "--filename=" + a.name;
            if (!a.description.isEmpty())
                args << "--description=" + a.description;
            args << "--";
        }
        args << path(name);
        const ProcessResult r = runProcess("qpdf", args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile::remove(plain);
        return path(name);
    }

    // A copy of source encrypted with the user password "open".
    QString encrypted(const QString& source, const QString& name)
    {
        // The arguments are the user password, the owner password and the key length. 256 bits is
        // what qpdf later reports as "R = 6" in the metadata export test.
        const ProcessResult r =
            runProcess("qpdf", {"--encrypt", "open", "owner", "256", "--", source, path(name)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path(name);
    }

    QString inst, docs, library, launcher, saved;
};

// Covers a name with a description, a name without one, and a name and description with accented
// letters. The escapes are UTF-8 bytes; a hex escape swallows any hex digits after it, so the
// letter that follows one must not be 0-9 or a-f.
const std::vector<Attachment> kThree = {
    {"data.csv", "a,b\r\n1,2\r\n", "the figures"},
    {"notes.txt", "plain notes\n", ""},
    {QString::fromUtf8("r\xC3\xA9sum\xC3\xA9.txt"), "cv", QString::fromUtf8("caf\xC3\xA9 list")},
};

// Builds the expected lines from two independent readers, the order from pdfdetach and the
// descriptions from qpdf, and holds the listing against them for one file, several files and the
// host.
TEST_F(LibraryExportsHost, ListAttachmentsAgreesWithPdfdetachAndQpdf)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    const QString a = pdf("a.pdf", kThree);
    const QString none = pdf("none.pdf");
    ASSERT_TRUE(writeFileBytes(path("junk.pdf"), "this is no PDF at all\n"));

    const ProcessResult one = tool("ListAttachments", {"a.pdf"});
    EXPECT_EQ(one.exitCode, 0) << one.err.toStdString();
    const QStringList names = pdfdetachNames(a);
    ASSERT_EQ(names.size(), 3);
    const QJsonObject q = qpdfAttachments(a);
    QStringList expected;
    for (const QString& name : names) {
        // The lookup by name works because pdf() used the name as the key. A description follows a
        // colon, as in "data.csv:the figures"; without one the line is the bare name, with no
        // colon.
        const QString description = q.value(name).toObject().value("description").toString();
        expected << (description.isEmpty() ? name : name + ':' + description);
    }
    EXPECT_EQ(outLines(one), expected);
    // The two tools need not list in the same order, so both lists are sorted before they are
    // compared.
    QStringList sortedNames = names, keys = qpdfAttachmentKeys(a);
    sortedNames.sort();
    keys.sort();
    EXPECT_EQ(sortedNames, keys);

    // Many files: each readable file's name before its entries; the rest
    // leave no line.
    const ProcessResult many = tool("ListAttachments", {"a.pdf;junk.pdf;none.pdf"});
    // One unreadable file among readable ones does not spoil the answer; further down the same
    // file on its own gives exit code 1.
    EXPECT_EQ(many.exitCode, 0) << many.err.toStdString();
    // The heading is the full path although the items were bare names, and a file without
    // attachments still gets its heading.
    EXPECT_EQ(outLines(many), QStringList {a} + expected + QStringList {none});

    const ProcessResult empty = tool("ListAttachments", {"none.pdf"});
    EXPECT_EQ(empty.exitCode, 0) << "read, with nothing to list";
    EXPECT_TRUE(empty.out.isEmpty());
    // Empty output alone does not tell a file with no attachments from an unreadable one; the exit
    // code does.
    const ProcessResult junk = tool("ListAttachments", {"junk.pdf"});
    EXPECT_EQ(junk.exitCode, 1);
    EXPECT_TRUE(junk.out.isEmpty());

    // The same through the host.
    const HostRun viaHost = host("ListAttachments", "\"" + a + "\"");
    // Answer 1 here corresponds to exit code 0 from the launcher, with the same lines.
    EXPECT_EQ(viaHost.returned, 1) << viaHost.process.err.toStdString();
    EXPECT_EQ(viaHost.lines, expected);
    // An empty command line names no file, which counts as failure.
    EXPECT_EQ(host("ListAttachments", "").returned, 0);
}

// Takes the listing through three harder inputs: a file in a folder of a package, an encrypted
// document before and after its password is remembered, and names with paths and control
// characters.
TEST_F(LibraryExportsHost, ListAttachmentsShowsFoldersEncryptionAndHostileNames)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    // A package with a folder, through the attachments writer.
    const QString package = pdf("package.pdf", {{"top.txt", "top", ""}});
    ASSERT_TRUE(writeFileBytes(path("inner.txt"), "inner"));
    const ProcessResult added =
        runProbe({"attach", "add", package, path("inner.txt"), "--folder", "/Sub", "--desc", "deep"});
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    const ProcessResult listed = tool("ListAttachments", {"package.pdf"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = outLines(listed);
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    EXPECT_TRUE(lines.contains("top.txt"));
    // The folder's ID stands before the name of a file outside the root.
    const QStringList inner = lines.filter(QRegularExpression("^<\\d+>inner\\.txt:deep$"));
    EXPECT_EQ(inner.size(), 1) << listed.out.toStdString();
    // Cutting the line at its colon leaves, for example, "<1>inner.txt", which has to be the very
    // key stored in the document: the prefix is part of the key and not added for display.
    EXPECT_TRUE(qpdfAttachmentKeys(package).contains(inner.value(0).section(':', 0, 0)));

    // Encrypted: skipped without a remembered password, listed with one.
    const QString locked = encrypted(pdf("plain.pdf", kThree), "locked.pdf");
    const ProcessResult skipped = tool("ListAttachments", {"locked.pdf"});
    // The one file given was skipped, so nothing was read and the answer is a failure, as with the
    // junk file.
    EXPECT_EQ(skipped.exitCode, 1);
    EXPECT_TRUE(skipped.out.isEmpty());
    // This looks for the password as plain text, so the error output may not contain the word
    // "open" in any other sense either.
    EXPECT_FALSE(skipped.err.contains("open")) << "no password is printed";
    // The probe stores the password for this path; the next run of the same command then opens the
    // file without being given anything more.
    ASSERT_EQ(runProbe({"remember", locked, "open"}).exitCode, 0);
    const ProcessResult opened = tool("ListAttachments", {"locked.pdf"});
    EXPECT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    EXPECT_EQ(outLines(opened).size(), 3);
    EXPECT_EQ(outLines(opened).filter("data.csv:the figures").size(), 1);

    // Names that would move the cursor or break lines are shown escaped.
    const QString hostile = pdf("hostile.pdf", {{"../up.txt", "u", ""},
                                                {"/etc/abs.txt", "a", ""},
                                                {"line\nbreak \u03A9.txt", "l", ""},
                                                {"\x1B[2Jclear \u03A9.txt", "c", "\x1B]0;title\x07 \u03A9"}});
    const ProcessResult shown = tool("ListAttachments", {"hostile.pdf"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    EXPECT_FALSE(shown.out.contains('\x1B'));
    EXPECT_FALSE(shown.out.contains('\x07'));
    const QStringList s = outLines(shown);
    EXPECT_TRUE(s.contains("../up.txt"));
    EXPECT_TRUE(s.contains("/etc/abs.txt"));
    EXPECT_TRUE(s.contains(QString::fromUtf8("line\\x0Abreak \u03A9.txt"))) << shown.out.toStdString();
    EXPECT_TRUE(s.contains(QString::fromUtf8("\\x1B[2Jclear \u03A9.txt:\\x1B]0;title\\x07 \u03A9")));
    // Four names, four lines: a line feed printed raw would have made a fifth.
    EXPECT_EQ(s.size(), 4) << shown.out.toStdString();
}

// Checks that a listing sent to a file is complete there and absent from the console, that a
// target which cannot be created is reported by both exporting functions, and that -cmd is refused
// before any work is done.
TEST_F(LibraryExportsHost, OutputFilesAreWrittenWholeOrSayTheyWereNot)
{
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    pdf("a.pdf", kThree);
    const ProcessResult saved = tool("ListAttachments", {"OutFilename=list.txt", "a.pdf"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_TRUE(saved.out.isEmpty()) << "the lines go to the file only";
    // The bytes are compared exactly: lines in the file end in CR LF, while the console lines in
    // the other tests end in a plain line feed.
    const QByteArray bytes = readFileBytes(path("list.txt"));
    EXPECT_EQ(bytes, QString::fromUtf8("data.csv:the figures\r\nnotes.txt\r\nr\xC3\xA9sum\xC3\xA9.txt:caf\xC3\xA9 list\r\n")
                         .toUtf8());

    // A folder that cannot take the file: the answer 0 and the error line.
    ASSERT_TRUE(writeFileBytes(path("plainfile"), "x"));
    // A target path that must fail, and whether it fails just for users who are bound by file
    // permissions.
    struct Target {
        QString file;
        bool needsUnprivileged;
    };
    ASSERT_TRUE(QDir().mkpath(path("ro")));
    // Read and execute without write: the folder can be entered, but no file can be created in it.
    ASSERT_TRUE(QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::ExeOwner));
    for (const Target& t : {Target {"plainfile/list.txt", false}, Target {"ro/list.txt", true},
                            Target {"missing/list.txt", false}}) {
        SCOPED_TRACE(t.file.toStdString());
        if (t.needsUnprivileged && ::geteuid() == 0)
            continue; // the superuser writes into a read-only folder
        for (const char* name : {"ListAttachments", "ExportMetadata"}) {
            const ProcessResult r = tool(name, {"OutFilename=" + t.file, "a.pdf"});
            EXPECT_EQ(r.exitCode, 1) << name;
            EXPECT_TRUE(r.err.contains("Error creating output file")) << name << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << name;
            // A failed run must not leave an empty or partial file behind.
            EXPECT_FALSE(QFile::exists(path(t.file)));
        }
    }
    // Entries cannot be removed from a folder without write permission, so it is given back once
    // the loop is over.
    QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // No sink can be handed over on a command line.
    for (const char* name : {"ListAttachments", "DeleteAttachments", "ExportMetadata"}) {
        // All three get Delete=* as well, so if DeleteAttachments ignored the bad switch and went
        // on, the count after the loop would show it.
        const ProcessResult r = tool(name, {"-cmd", "Delete=*", "a.pdf"});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_EQ(QString::fromUtf8(r.err).trimmed(), "-cmd is not supported on a command line") << name;
        EXPECT_TRUE(r.out.isEmpty()) << name;
    }
    EXPECT_EQ(pdfdetachNames(path("a.pdf")).size(), 3) << "nothing was deleted";
}

// Applies two patterns to nine names and checks the result from four sides: the keys left, the
// bytes of what was kept, the printed lines and the backup. Then come a pattern that matches
// nothing and a list with an unreadable file.
TEST_F(LibraryExportsHost, DeleteAttachmentsTestsEveryNameAgainstEveryPattern)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // The names probe the edges of "*.tmp" and "draft?.doc". B.TMP shows that case is ignored;
    // tmp.txt and x.tmp.bak that the whole name must match; draft.doc and draft12.doc that "?"
    // stands for exactly one character.
    const QStringList all = {"a.tmp", "B.TMP", "tmp.txt", "draft1.doc", "draft12.doc", "draft.doc",
                             "draftX.doc", "keep.txt", "x.tmp.bak"};
    std::vector<Attachment> attachments;
    // Each attachment contains its own name, so the later check of the kept data needs no separate
    // table.
    for (const QString& n : all)
        attachments.push_back({n, n.toUtf8(), ""});
    const QString file = pdf("d.pdf", attachments);
    // Taken before the deletion, to compare with the backup.
    const QByteArray before = readFileBytes(file);

    const ProcessResult r = tool("DeleteAttachments", {"Delete=*.tmp;draft?.doc", "-CreateBackup", "d.pdf"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList removed = {"a.tmp", "B.TMP", "draft1.doc", "draftX.doc"};
    QStringList kept = all;
    for (const QString& n : removed)
        kept.removeAll(n);
    QStringList keys = qpdfAttachmentKeys(file);
    keys.sort();
    kept.sort();
    EXPECT_EQ(keys, kept);
    EXPECT_TRUE(qpdfChecks(file));
    // What is kept keeps its bytes: a rewrite that lost a stream fails here.
    for (const QString& n : kept)
        EXPECT_EQ(runProcess("qpdf", {"--show-attachment=" + n, file}).out, n.toUtf8()) << n.toStdString();
    const QStringList lines = outLines(r);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), "Deleting");
    EXPECT_EQ(lines.last(), "done");
    // Cuts off the heading and the closing line. Four removals print six lines, and mid(1, 4)
    // keeps the four names.
    QStringList listed = lines.mid(1, lines.size() - 2);
    // Each name is indented by five blanks; they are checked and then removed so that the bare
    // names can be compared. Sorting afterwards leaves the order of deletion open.
    for (QString& l : listed) {
        EXPECT_TRUE(l.startsWith("     ")) << l.toStdString();
        l = l.mid(5);
    }
    listed.sort();
    QStringList removedSorted = removed;
    removedSorted.sort();
    EXPECT_EQ(listed, removedSorted);
    // The backup holds the file as it was.
    const QStringList baks = QDir(docs).entryList({"*.bak*"}, QDir::Files);
    ASSERT_EQ(baks.size(), 1) << baks.join(' ').toStdString();
    EXPECT_EQ(readFileBytes(path(baks.first())), before);

    // Nothing matches: said, nothing written, nothing done.
    const QByteArray now = readFileBytes(file);
    const ProcessResult nothing = tool("DeleteAttachments", {"Delete=zzz*", "d.pdf"});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_TRUE(nothing.out.contains("no attachments with that/these name(s) found")) << nothing.out.toStdString();
    EXPECT_EQ(readFileBytes(file), now);

    // Several files: each named; one that cannot be read makes the answer 0
    // while the others are still done.
    pdf("e.pdf", {{"e.tmp", "e", ""}, {"e.txt", "t", ""}});
    ASSERT_TRUE(writeFileBytes(path("junk.pdf"), "no PDF"));
    const ProcessResult several = tool("DeleteAttachments", {"Delete=*.tmp", "e.pdf;junk.pdf"});
    EXPECT_EQ(several.exitCode, 1);
    // With more than one file the heading carries the full path. The junk file gets a heading too,
    // but "no attachments found" in place of "done".
    EXPECT_EQ(outLines(several), (QStringList {"Deleting from " + path("e.pdf"), "     e.tmp", "done",
                                               "Deleting from " + path("junk.pdf"), "no attachments found"}));
    EXPECT_EQ(qpdfAttachmentKeys(path("e.pdf")), QStringList {"e.txt"});
}

// Signs a document with a certificate made for the test, deletes an attachment, and shows that the
// signed bytes are still a prefix of the file and that the signature still verifies.
TEST_F(LibraryExportsHost, DeleteAttachmentsAppendsToASignedFile)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("cmp");
    const QString store = testTempDir() + "/signer";
    const ProcessResult made = runProbe({"cert", "create", "--store", store, "--subject", "CN=Attachment Signer",
                                         "--key", "2048", "--sigalg", "1", "--usage", "0", "--password", "pw"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const auto ids = probeJsonLines(runProbe({"cert", "list", "--store", store}).out);
    // The store was made just for this test and must hold one certificate, whose serial number
    // picks the signer below.
    ASSERT_EQ(ids.size(), 1u);
    const QString unsignedFile = pdf("u.pdf", {{"old.tmp", "old", ""}, {"keep.txt", "keep", ""}});
    const QString signedFile = path("signed.pdf");
    const ProcessResult sign = runProbe({"sign", "file", unsignedFile, signedFile, "--store", store, "--id",
                                         ids.front()["serial"].toString(), "--password", "pw"});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
    // Size and bytes are taken before the deletion, since the tool changes the signed file in
    // place.
    const qint64 signedSize = QFileInfo(signedFile).size();
    const QByteArray signedBytes = readFileBytes(signedFile);

    const ProcessResult r = tool("DeleteAttachments", {"Delete=*.tmp", "signed.pdf"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(outLines(r).last(), "done (the file is signed: the removal was appended)");
    EXPECT_EQ(qpdfAttachmentKeys(signedFile), QStringList {"keep.txt"});
    EXPECT_GT(QFileInfo(signedFile).size(), signedSize);
    ASSERT_TRUE(writeFileBytes(path("copy"), signedBytes));
    // -n limits the comparison to the old length, so the bytes added behind it do not count as a
    // difference.
    EXPECT_EQ(runProcess("cmp", {"-n", QString::number(signedSize), signedFile, path("copy")}).exitCode, 0)
        << "the signed revision keeps every byte";
    const ProcessResult sig = runProcess("pdfsig", {signedFile});
    // A signature covers fixed byte ranges of the file. Appending leaves those ranges alone, while
    // a rewrite would move or change them and make the signature invalid.
    EXPECT_TRUE(sig.out.contains("Signature is Valid")) << sig.out.toStdString();
}

// Extracts ordinary and awkwardly named attachments and checks where each one lands. The rule
// tested is that a file name given by the caller may replace a file, while a name taken from the
// document is cut to a leaf name and may not.
TEST_F(LibraryExportsHost, ExtractAttachmentStaysInsideItsFolder)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    TESSIVO_REQUIRE_TOOL("cmp");
    const QString file = pdf("x.pdf", {{"data.csv", "a;b\r\n", "d"},
                                       {"../up.txt", "up", ""},
                                       {"/tmp/abs.txt", "abs", ""},
                                       {"sub/inner.txt", "inner", ""},
                                       {"-rf", "dash", ""},
                                       {"..", "dots", ""}});
    ASSERT_TRUE(QDir().mkpath(path("out")));
    ASSERT_TRUE(QDir().mkpath(path("oracle")));

    // Into a folder, under its own name, as pdfdetach saves it.
    const ProcessResult r = tool("ExtractAttachment", {"From=x.pdf", "Name=data.csv", "To=out/"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(runProcess("pdfdetach", {"-savefile", "data.csv", "-o", path("oracle/data.csv"), file}).exitCode, 0);
    EXPECT_EQ(runProcess("cmp", {path("out/data.csv"), path("oracle/data.csv")}).exitCode, 0);
    // Into a file of the caller's choosing, replacing it.
    ASSERT_TRUE(writeFileBytes(path("mine.csv"), "old"));
    EXPECT_EQ(tool("ExtractAttachment", {"From=x.pdf", "Name=data.csv", "To=mine.csv"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(path("mine.csv")), "a;b\r\n");
    // A link at that name is replaced, not written through.
    ASSERT_TRUE(writeFileBytes(path("victim.txt"), "victim"));
    ASSERT_TRUE(QFile::link(path("victim.txt"), path("link.csv")));
    EXPECT_EQ(tool("ExtractAttachment", {"From=x.pdf", "Name=data.csv", "To=link.csv"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(path("victim.txt")), "victim");
    // Checking the victim's bytes is not enough: the link itself has to be gone and an ordinary
    // file to stand in its place.
    EXPECT_FALSE(QFileInfo(path("link.csv")).isSymLink());
    EXPECT_EQ(readFileBytes(path("link.csv")), "a;b\r\n");

    // Stored names from the document land in the folder under leaf names.
    const struct {
        const char* name;
        const char* leaf;
        QByteArray data;
    } hostile[] = {
        {"../up.txt", "up.txt", "up"},
        {"/tmp/abs.txt", "abs.txt", "abs"},
        {"sub/inner.txt", "inner.txt", "inner"},
        {"-rf", "_rf", "dash"},
        {"..", "Untitled", "dots"},
    };
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.name);
        const QDir before(docs);
        // The listing includes the folder out by name but not its contents, so a file written into
        // docs changes it and one written into out does not.
        const QStringList entriesBefore = before.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const ProcessResult x = tool("ExtractAttachment", {"From=x.pdf", QStringLiteral("Name=") + h.name, "To=out"});
        EXPECT_EQ(x.exitCode, 0) << x.err.toStdString();
        EXPECT_EQ(readFileBytes(path(QStringLiteral("out/") + h.leaf)), h.data);
        EXPECT_EQ(QDir(docs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore)
            << "nothing was written beside the folder";
    }
    // Taken relative to docs, "../up.txt" would land here; taken relative to out it would land in
    // docs, which the listing in the loop covers.
    EXPECT_FALSE(QFile::exists(testTempDir() + "/up.txt"));
    // data.csv from the first extraction and the five leaf names from the loop.
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files).size(), 6);

    // A file already there under a name from the document stays as it was.
    ASSERT_TRUE(writeFileBytes(path("out/up.txt"), "mine"));
    const ProcessResult exists = tool("ExtractAttachment", {"From=x.pdf", "Name=../up.txt", "To=out/"});
    EXPECT_EQ(exists.exitCode, 1);
    // One line feed means one line of explanation, and none of the steps on the way adds its own
    // message.
    EXPECT_EQ(exists.err.count('\n'), 1) << exists.err.toStdString();
    EXPECT_TRUE(exists.err.contains("not replaced"));
    EXPECT_EQ(readFileBytes(path("out/up.txt")), "mine");

    // No such name (names are compared exactly), no such file.
    for (const QStringList& items : {QStringList {"From=x.pdf", "Name=DATA.CSV", "To=out/"},
                                     QStringList {"From=x.pdf", "Name=missing", "To=out/"},
                                     QStringList {"From=nothere.pdf", "Name=data.csv", "To=out/"},
                                     QStringList {"From=x.pdf", "To=out/"}}) {
        const ProcessResult none = tool("ExtractAttachment", items);
        EXPECT_EQ(none.exitCode, 1) << items.join(' ').toStdString();
        EXPECT_EQ(none.err.count('\n'), 1) << none.err.toStdString();
    }
}

// Writes the same metadata to twelve files with one wildcard and reads it back through pdfinfo,
// qpdf and exiftool, then repeats a smaller change through the host.
TEST_F(LibraryExportsHost, SetMetadataWritesManyFilesAndSaysPerFile)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("exiftool");
    QStringList files;
    std::map<QString, QByteArray> before;
    for (int i = 1; i <= 12; ++i) {
        // Padding to two digits, m01 to m12, makes the sorted order of names equal the order of
        // creation, which the expected lines rely on; unpadded, m10 would sort before m2.
        files << pdf(QStringLiteral("m%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        before[files.last()] = readFileBytes(files.last());
    }
    const QStringList env = {"TZ=UTC", "LC_ALL=en_US.UTF-8"};
    // Commas separate the items unless an item is wrapped in single quotes, which is how the title
    // keeps its comma. The semicolon in Keywords is plain text. " Title=x" and "Bogus=x" are no
    // known keys and are passed over without failing the run.
    const ProcessResult r = tool("SetMetadata",
                                 {"Metadata='Title=Q3 report, final',Author=Ana ,'Subject=It''s',Keywords=a;b, Title=x,"
                                  "CreationDate=2024-03-05T10:20:30Z,ModDate=12/24/2023,Bogus=x",
                                  "m*.pdf"},
                                 env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The report starts with an empty line before the first file.
    QStringList expected {""};
    for (const QString& f : files)
        expected << f + " - ok";
    EXPECT_EQ(outLines(r), expected);
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const auto info = pdfinfoOf(f, env);
        EXPECT_EQ(info.at("Title"), "Q3 report, final");
        EXPECT_EQ(info.at("Author"), "Ana") << "pdfinfo trims; exiftool below keeps the blank";
        EXPECT_EQ(info.at("Keywords"), "a;b");
        EXPECT_EQ(info.at("CreationDate"), "2024-03-05T10:20:30Z");
        // The item gave no time, so only the date is compared. 12/24 is read month first because
        // of the en_US locale.
        EXPECT_EQ(info.at("ModDate").left(10), "2023-12-24");
        // An incremental update: the old file is a prefix of the new one.
        EXPECT_TRUE(readFileBytes(f).startsWith(before[f]));
    }
    // Blanks are kept, an item quoted whole reads its doubled quote as one,
    // and a key with a blank before it is no key.
    const QJsonObject raw = qpdfInfo(files.first());
    EXPECT_EQ(raw.value("/Author").toString(), "u:Ana ");
    EXPECT_EQ(raw.value("/Subject").toString(), "u:It's");
    EXPECT_EQ(raw.value("/Title").toString(), "u:Q3 report, final");
    const ProcessResult exif = runProcess("exiftool", {"-s", "-PDF:Title", "-PDF:Subject", files.last()});
    // exiftool pads the tag name to a fixed width, so the blanks before the colon are part of the
    // match.
    EXPECT_TRUE(exif.out.contains("Title                           : Q3 report, final\n")) << exif.out.toStdString();
    EXPECT_TRUE(exif.out.contains("Subject                         : It's\n")) << exif.out.toStdString();

    // The same through the host.
    const HostRun viaHost = host("SetMetadata", "Metadata=Title=Host " + files.first());
    EXPECT_EQ(viaHost.returned, 1) << viaHost.process.err.toStdString();
    EXPECT_EQ(pdfinfoOf(files.first()).at("Title"), "Host");
}

// Feeds dates in several notations and zones to one file in turn, then an impossible date, then
// text that does not fit the ANSI code page.
TEST_F(LibraryExportsHost, SetMetadataReadsDatesInTheLocaleAndTextInItsEncoding)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString f = pdf("dates.pdf");
    const struct {
        QStringList env;
        const char* date;
        const char* iso; // pdfinfo -isodates, in UTC
    } dates[] = {
        {{"TZ=UTC", "LC_ALL=en_US.UTF-8"}, "12/24/2023 10:30:00", "2023-12-24T10:30:00Z"},
        {{"TZ=UTC", "LC_ALL=en_US.UTF-8"}, "2023-12-24", "2023-12-24T00:00:00Z"},
        {{"TZ=UTC", "LC_ALL=en_US.UTF-8"}, "2023-12-24T08:15:00+02:00", "2023-12-24T08:15:00+02"},
        {{"TZ=Europe/Berlin", "LC_ALL=en_US.UTF-8"}, "2023-07-01T12:00:00", "2023-07-01T12:00:00+02"},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.date);
        const ProcessResult r = tool("SetMetadata", {QStringLiteral("Metadata=ModDate=") + d.date, "dates.pdf"}, d.env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Comparing the start leaves room for minutes after the offset.
        EXPECT_TRUE(pdfinfoOf(f, {"TZ=UTC"}).at("ModDate").startsWith(QString::fromLatin1(d.iso)))
            << pdfinfoOf(f, {"TZ=UTC"}).at("ModDate").toStdString();
    }
    // A date that cannot be read is named and not written; the rest is.
    const QByteArray beforeBad = readFileBytes(f);
    // The date left by the last row of the table; the bad date below must not disturb it.
    const QString modDate = pdfinfoOf(f, {"TZ=UTC"}).at("ModDate");
    const ProcessResult bad =
        tool("SetMetadata", {"Metadata=ModDate=31/31/2023,Title=Still", "dates.pdf"}, {"LC_ALL=en_US.UTF-8"});
    EXPECT_TRUE(bad.err.contains("ModDate=31/31/2023")) << bad.err.toStdString();
    EXPECT_EQ(pdfinfoOf(f).at("Title"), "Still");
    EXPECT_EQ(pdfinfoOf(f, {"TZ=UTC"}).at("ModDate"), modDate);
    // Together with the unchanged date this shows that the file was written for the title's sake,
    // not skipped as a whole.
    EXPECT_NE(readFileBytes(f), beforeBad);

    // Without the switch a value is narrowed to the ANSI code page; with it
    // every character is kept.
    const QString text = QString::fromUtf8("caf\xC3\xA9 \xC4\x80\xE6\x97\xA5");
    EXPECT_EQ(tool("SetMetadata", {"Metadata=Title=" + text, "dates.pdf"}).exitCode, 0);
    EXPECT_EQ(pdfinfoOf(f).at("Title"), QString::fromUtf8("caf\xC3\xA9 ??"));
    EXPECT_EQ(tool("SetMetadata", {"Metadata=Title=" + text, "-UTF8Encoded", "dates.pdf"}).exitCode, 0);
    EXPECT_EQ(pdfinfoOf(f).at("Title"), text);
    // -s3 prints the bare value, so no tag name has to be cut off.
    const ProcessResult exif = runProcess("exiftool", {"-s3", "-PDF:Title", f});
    EXPECT_EQ(QString::fromUtf8(exif.out).trimmed(), text);

    // A day-first locale reads its own short dates.
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    // Read month first, 24.12.2023 would have no valid month, so success shows that the locale's
    // own order was used.
    const ProcessResult de =
        tool("SetMetadata", {"Metadata=ModDate=24.12.2023 18:05:09", "dates.pdf"}, {"TZ=UTC", "LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(de.exitCode, 0) << de.err.toStdString();
    EXPECT_EQ(pdfinfoOf(f, {"TZ=UTC"}).at("ModDate"), "2023-12-24T18:05:09Z");
}

// Mixes a good file with ones that must fail and checks that the good one is written all the same
// while the answer turns to failure; then come the two cases with nothing to do.
TEST_F(LibraryExportsHost, SetMetadataAnswersZeroUnlessEveryFileWasWritten)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    pdf("good.pdf");
    ASSERT_TRUE(writeFileBytes(path("junk.pdf"), "no PDF"));
    QStringList listed = {"good.pdf", "junk.pdf"};
    // The superuser can write regardless of permissions, so the read-only case would succeed for
    // root and is left out.
    if (::geteuid() != 0) {
        pdf("ro.pdf");
        ASSERT_TRUE(QDir().mkpath(path("locked")));
        // The file is moved in before the folder loses its write permission; afterwards the rename
        // would fail.
        ASSERT_TRUE(QFile::rename(path("ro.pdf"), path("locked/ro.pdf")));
        ASSERT_TRUE(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner));
        ASSERT_TRUE(QFile::setPermissions(path("locked/ro.pdf"), QFile::ReadOwner));
        listed << "locked/ro.pdf";
    }
    const ProcessResult r = tool("SetMetadata", {"Metadata=Title=New", listed.join(';')});
    EXPECT_EQ(r.exitCode, 1);
    const QStringList lines = outLines(r);
    EXPECT_TRUE(lines.contains(path("good.pdf") + " - ok")) << r.out.toStdString();
    // The path is escaped because its dots are special in a pattern, and ".+" demands that a
    // reason follows "failed: ".
    EXPECT_EQ(lines.filter(QRegularExpression("^" + QRegularExpression::escape(path("junk.pdf")) + " - failed: .+"))
                  .size(),
              1)
        << r.out.toStdString();
    if (::geteuid() != 0) {
        // The junk file and the read-only one; the good file must not be among them.
        EXPECT_EQ(lines.filter(" - failed: ").size(), 2) << r.out.toStdString();
        QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(pdfinfoOf(path("good.pdf")).at("Title"), "New");
    EXPECT_EQ(readFileBytes(path("junk.pdf")), "no PDF");

    // Nothing to do: said, and 0.
    const ProcessResult noItems = tool("SetMetadata", {"Metadata=Unknown=1", "good.pdf"});
    EXPECT_EQ(noItems.exitCode, 1);
    EXPECT_TRUE(noItems.out.contains("error - No metadata changes specified"));
    const ProcessResult noFiles = tool("SetMetadata", {"Metadata=Title=x", "nothere.pdf"});
    EXPECT_EQ(noFiles.exitCode, 1);
    EXPECT_TRUE(noFiles.out.contains("error - No files to process"));
}

TEST_F(LibraryExportsHost, SetMetadataHandsExpressionsToTheBatchUpdate)
{
    const QString a = pdf("a.pdf"), b = pdf("b.pdf");
    const QByteArray beforeA = readFileBytes(a), beforeB = readFileBytes(b);
    const ProcessResult r =
        tool("SetMetadata", {"Metadata=Title=[Filename],Author=Ana,CreationDate=2024-01-02", "a.pdf;b.pdf"},
             {"TZ=UTC"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(a), beforeA) << "nothing is written here";
    EXPECT_EQ(readFileBytes(b), beforeB);
    // The script wrote its arguments on one line with blanks between them: the command word, the
    // size of the block and the block's name.
    const QStringList words =
        QString::fromUtf8(readFileBytes(inst + "/args.txt")).trimmed().split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(words.size(), 3);
    EXPECT_EQ(words[0], "InfoEdit");
    const QByteArray block = readFileBytes(inst + "/block.bin");
    EXPECT_EQ(words[1], QString::number(block.size()));
    // The user's text travels wide (the program makes the PDF strings), and
    // the answer area names a line of 200 characters beside each file.
    const qint32 area = 1 + 4 + 2 * (a.size() + 2 + b.size() + 2 + 2 * 202);
    // The first byte is the one the answer later overwrites. After the file list comes the count
    // 3, then pairs of a field number and its text: 1 for Title, 3 for Author, 7 for CreationDate.
    // The date has already been turned into PDF form, without a time since none was given.
    const QByteArray request = PlainBlock()
                                   .byte(0)
                                   .byte(1)
                                   .integer(0)
                                   .integer(area)
                                   .list({a, b})
                                   .byte(1)
                                   .integer(3)
                                   .integer(1)
                                   .wide("[Filename]")
                                   .integer(3)
                                   .wide("Ana")
                                   .integer(7)
                                   .wide("D:20240102")
                                   .bytes();
    // The block is filled with zeros up to the answer area's size plus one byte. With an area of
    // 941 and a request of 200 bytes that is 742 zeros; a request longer than the area still gets
    // one.
    const QByteArray expected = request
                                + QByteArray(std::max<qsizetype>(0, area - request.size()) + 1, '\0');
    // Compared as hex so that a mismatch can be read in the test's output.
    EXPECT_EQ(block.toHex(), expected.toHex());

    // The program's answer 0 is a failure.
    ASSERT_TRUE(writeFileBytes(inst + "/answer.txt", "0"));
    const ProcessResult failed = tool("SetMetadata", {"Metadata=Title=[Filename]", "a.pdf"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err.count('\n'), 1) << failed.err.toStdString();
}

// Exports a table for four PDFs, two of which can be read, and checks the columns of each row
// against pdfinfo, stat and qpdf.
TEST_F(LibraryExportsHost, ExportMetadataAgreesWithPdfinfoStatAndQpdf)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("python3");
    const QString a = pdf("a.pdf");
    // The title has double quotes and a comma, the two characters a comma-separated table has to
    // quote.
    ASSERT_EQ(tool("SetMetadata", {"Metadata='Title=Say \"hi\", all',Author=Ana,CreationDate=2024-03-05T10:20:30Z",
                                   "-UTF8Encoded", "a.pdf"},
                   {"TZ=UTC"})
                  .exitCode,
              0);
    // Made after the metadata was set, so the copy carries the same title, author and dates.
    const QString locked = encrypted(a, "locked.pdf");
    ASSERT_EQ(runProbe({"remember", locked, "open"}).exitCode, 0);
    // No remembered password opens this one: skipped.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "elsewhere", "owner", "256", "--", a, path("hidden.pdf")}).exitCode, 0);
    ASSERT_TRUE(writeFileBytes(path("junk.pdf"), "no PDF"));

    const QStringList env = {"LC_ALL=en_US.UTF-8", "TZ=UTC"};
    const ProcessResult r = tool("ExportMetadata", {"OutFilename=table.csv", "*.pdf"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray rows = csvRows(path("table.csv"), ",");
    // The header and two rows: hidden.pdf and junk.pdf match the wildcard but leave no row, and
    // skipping them does not turn the answer to failure.
    ASSERT_EQ(rows.size(), 3) << readFileBytes(path("table.csv")).toStdString();
    EXPECT_EQ(strings(rows[0]), (QStringList {"Filename", "Title", "Subject", "Author", "Keywords", "Creator",
                                              "Producer", "CreationDate", "ModDate", "FileDate", "FileSize",
                                              "PDFVersion", "PDFSecurity", "PDFNPages"}));
    // Keyed by the full path in the first column, so the test does not depend on the order of the
    // rows.
    std::map<QString, QStringList> byFile;
    for (int i = 1; i < rows.size(); ++i)
        byFile[rows[i].toArray().at(0).toString()] = strings(rows[i]);
    ASSERT_EQ(byFile.count(a), 1u);
    ASSERT_EQ(byFile.count(locked), 1u);
    for (const QString& f : {a, locked}) {
        SCOPED_TRACE(f.toStdString());
        const QStringList row = byFile[f];
        // pdfinfo knows nothing of remembered passwords, so it is given the password for the
        // encrypted copy.
        const auto info = pdfinfoOf(f, {"TZ=UTC"}, f == locked ? QStringLiteral("open") : QString());
        ASSERT_EQ(info.count("Title"), 1u);
        EXPECT_EQ(row[1], info.at("Title"));
        EXPECT_EQ(row[3], info.at("Author"));
        EXPECT_EQ(info.at("CreationDate"), "2024-03-05T10:20:30Z");
        // Day first and with dashes although the locale is en_US; the file date below does follow
        // the locale.
        EXPECT_EQ(row[7], "05-03-2024 10:20:30") << "the reader's fixed date form";
        const QString version = info.at("PDF version");
        // The version is written as one number: "1.7" becomes 1 * 10 + 7 = 17.
        EXPECT_EQ(row[11], QString::number(version.section('.', 0, 0).toInt() * 10 + version.section('.', 1).toInt()));
        EXPECT_EQ(row[13], info.at("Pages"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
        EXPECT_EQ(row[10], QString::number(qint64(st.st_size)));
        // The export ran with TZ=UTC, so the modification time is formatted in UTC as well;
        // 14:07:09 on 5 March 2024 would read "3/5/2024 2:07:09 PM".
        const QString when = QLocale(QStringLiteral("en_US"))
                                 .toString(QDateTime::fromSecsSinceEpoch(st.st_mtime, Qt::UTC), "M/d/yyyy h:mm:ss AP");
        EXPECT_EQ(row[9], when);
    }
    EXPECT_EQ(byFile[a][1], "Say \"hi\", all");
    // Despite its name, this is true when qpdf reports that the file is not encrypted.
    const bool encryptedA = runProcess("qpdf", {"--show-encryption", a}).out.contains("File is not encrypted");
    EXPECT_TRUE(encryptedA);
    EXPECT_EQ(byFile[a][12], "0");
    EXPECT_TRUE(runProcess("qpdf", {"--show-encryption", "--password=open", locked}).out.contains("R = 6"));
    EXPECT_EQ(byFile[locked][12], "2") << "a password is needed (a remembered one opened it)";

    // Chosen columns, an unknown one empty, to standard output.
    const ProcessResult chosen = tool("ExportMetadata", {"ExportFields=Title,PDFNPages Nothing", "a.pdf"}, env);
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err.toStdString();
    EXPECT_EQ(outLines(chosen),
              (QStringList {"Filename,Title,PDFNPages,Nothing", "\"" + a + "\",\"Say \"\"hi\"\", all\",\"1\",\"\""}));
}

// Exports one title with a character outside Windows-1252 to a file with and without the switch
// and to the console, then checks separator and dates under a German locale.
TEST_F(LibraryExportsHost, ExportMetadataFollowsTheLocaleAndTheEncodingSwitch)
{
    TESSIVO_REQUIRE_TOOL("iconv");
    TESSIVO_REQUIRE_TOOL("python3");
    const QString a = pdf("a.pdf");
    const QString text = QString::fromUtf8("caf\xC3\xA9 \xC4\x80");
    ASSERT_EQ(tool("SetMetadata", {"Metadata=Title=" + text, "-UTF8Encoded", "a.pdf"}).exitCode, 0);

    // Windows-1252 without the switch: "?" for what it lacks.
    EXPECT_EQ(tool("ExportMetadata", {"OutFilename=ansi.csv", "ExportFields=Title", "a.pdf"}).exitCode, 0);
    const QByteArray ansi = readFileBytes(path("ansi.csv"));
    // The accented e is the single byte E9 here, where UTF-8 would take two.
    EXPECT_TRUE(ansi.contains("\"caf\xE9 ?\"")) << ansi.toHex().toStdString();
    const ProcessResult iconv = runProcess("iconv", {"-f", "WINDOWS-1252", "-t", "UTF-8", path("ansi.csv")});
    // iconv converts the whole file, so this also fixes the header, the quoting and the CR LF line
    // ends.
    EXPECT_EQ(QString::fromUtf8(iconv.out), "Filename,Title\r\n\"" + a + "\",\"caf\xC3\xA9 ?\"\r\n");
    // Both spellings of the switch are accepted. The exact comparison also rules out a byte order
    // mark at the start.
    for (const char* sw : {"-UTF8Encode", "-UTF8Encoded"}) {
        EXPECT_EQ(tool("ExportMetadata", {"OutFilename=utf8.csv", "ExportFields=Title", sw, "a.pdf"}).exitCode, 0);
        EXPECT_EQ(readFileBytes(path("utf8.csv")), ("Filename,Title\r\n\"" + a + "\",\"" + text + "\"\r\n").toUtf8());
    }
    // The console is UTF-8 whatever the switch.
    const ProcessResult console = tool("ExportMetadata", {"ExportFields=Title", "a.pdf"});
    // value(1) gives an empty string if the line is missing, so a short output fails the
    // comparison instead of stopping the test program.
    EXPECT_EQ(outLines(console).value(1), "\"" + a + "\",\"" + text + "\"");

    // A decimal-comma locale: ";" between values and its own dates.
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const ProcessResult de = tool("ExportMetadata", {"OutFilename=de.csv", "ExportFields=FileDate,FileSize", "a.pdf"},
                                  {"TZ=UTC", "LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(de.exitCode, 0) << de.err.toStdString();
    // The file was written without the switch, hence cp1252, and the semicolon leaves the comma
    // free for decimal numbers.
    const QJsonArray rows = csvRows(path("de.csv"), ";", "cp1252");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(strings(rows[0]), (QStringList {"Filename", "FileDate", "FileSize"}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(rows[1].toArray().at(1).toString(),
              QDateTime::fromSecsSinceEpoch(st.st_mtime, Qt::UTC).toString("dd.MM.yyyy HH:mm:ss"));
    // Plain digits, without the thousands separators a German number format would add.
    EXPECT_EQ(rows[1].toArray().at(2).toString(), QString::number(qint64(st.st_size)));
}

// Switches two features off in the settings and checks that the four functions depending on them
// refuse with the same message and leave the document alone.
TEST_F(LibraryExportsHost, ASwitchedOffFeatureSaysSoAndTouchesNothing)
{
    const QString a = pdf("a.pdf", {{"x.tmp", "x", ""}});
    const QByteArray before = readFileBytes(a);
    const QString key = QStringLiteral("HKLM\\Software\\PDFTessivo\\Options\\FeaturesState");
    // Attachments governs listing, extracting and deleting; EditMetadata governs SetMetadata.
    ASSERT_EQ(runProbeWith({"settings-set", key, "Attachments", "dword", "0"}).exitCode, 0);
    ASSERT_EQ(runProbeWith({"settings-set", key, "EditMetadata", "dword", "0"}).exitCode, 0);
    // The items would all succeed with the features on, so a refusal can come from the switch
    // alone.
    const struct {
        const char* name;
        QStringList items;
    } cases[] = {
        {"ListAttachments", {"a.pdf"}},
        {"ExtractAttachment", {"From=a.pdf", "Name=x.tmp", "To=" + docs + "/"}},
        {"DeleteAttachments", {"Delete=*", "a.pdf"}},
        {"SetMetadata", {"Metadata=Title=x", "a.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = tool(c.name, c.items);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(QString::fromUtf8(r.err).trimmed(), "You don't have permissions to execute this operation");
    }
    // The checks in the loop do not end the test when they fail, so the features are switched on
    // again even after a failed case.
    ASSERT_EQ(runProbeWith({"settings-set", key, "Attachments", "dword", "1"}).exitCode, 0);
    ASSERT_EQ(runProbeWith({"settings-set", key, "EditMetadata", "dword", "1"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(a), before);
    // ExtractAttachment was pointed at docs, so this is where the file would have appeared.
    EXPECT_FALSE(QFile::exists(path("x.tmp")));
}

} // namespace
