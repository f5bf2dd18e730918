// Every corpus file qpdf reads: fields 1 to 8, the dates, the page count,
// the version and the encryption level must equal an independent reading
// (tests/tools/docinfo_oracle.py over qpdf's view of the file). A
// difference fails unless the table below lists it with its reason.
//
// Damaged inputs (the whole corpus and the fuzzing inputs) must end cleanly,
// read from their files and from memory.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "DocInfoFixtures.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <iostream>
#include <set>

using namespace tessivo;
using namespace tessivo::test;
using namespace docinfo_test;

namespace {

// A file passes when the keys that differ are a subset of its keys here, so an entry excuses
// exactly the values it names and nothing else in that file. The reason is printed once the entry
// is no longer needed.
struct KnownDifference {
    std::set<QString> keys; // what differs: "version", "pageCount", "creationDate", "modDate", "level", "field N"
    const char* reason;
};

// Every file here is one qpdf reads only with warnings: it rebuilds the
// cross-reference data of a damaged file (or assumes a header), which this
// reader does not do.
const std::map<QString, KnownDifference>& knownDifferences()
{
    // Built once, on the first call. The map's keys are bare file names because the lookup uses
    // QFileInfo::fileName(), so an entry must not hold a directory.
    static const std::map<QString, KnownDifference> table = {
        {"append-page-content-damaged.pdf", {{"pageCount"}, "no startxref; qpdf rebuilds the table"}},
        {"append-xref-loop.pdf",
         {{"pageCount"}, "the newest /Prev names its own section, so the section with the page tree is never "
                         "reached; qpdf rebuilds the table"}},
        {"bad-direct-root.pdf", {{"version"}, "no %PDF header; qpdf assumes 1.2"}},
        {"bad10.pdf", {{"pageCount"}, "/Size of the trailer is not an integer: the trailer is refused"}},
        {"bad11.pdf", {{"pageCount"}, "/Prev is an array: the older section with the page tree is not read"}},
        {"bad2.pdf", {{"pageCount"}, "no startxref; qpdf rebuilds the table"}},
        {"bad33.pdf", {{"pageCount"}, "startxref does not lead to a section; qpdf rebuilds the table"}},
        {"bad38.pdf", {{"pageCount"}, "startxref does not lead to a section; qpdf rebuilds the table"}},
        {"bad5.pdf", {{"pageCount"}, "the table entry of the page tree root is not a number"}},
        {"bad8.pdf", {{"pageCount"}, "startxref does not lead to a section; qpdf rebuilds the table"}},
        {"bad9.pdf", {{"pageCount"}, "the trailer has no /Size: the trailer is refused"}},
        {"c-check-warn-in.pdf", {{"pageCount"}, "startxref does not lead to a section; qpdf rebuilds the table"}},
        {"endobj-at-eol.pdf", {{"pageCount"}, "startxref does not lead to a section; qpdf rebuilds the table"}},
        {"fuzz-16214.pdf",
         {{"version", "creationDate", "modDate", "field 5", "field 6", "field 7", "field 8"},
          "no %PDF header (version unknown), and a newest cross-reference stream whose filter is damaged: the table "
          "is rebuilt here, the /Info of the older stream read; qpdf and pdfinfo keep the damaged stream's trailer, "
          "which names none"}},
        {"global_damaged.pdf", {{"pageCount"}, "startxref does not lead to a section; qpdf rebuilds the table"}},
        {"inspect.pdf", {{"version"}, "no %PDF header; qpdf assumes 1.2"}},
        {"issue-106.pdf", {{"pageCount"}, "startxref does not lead to a section; qpdf rebuilds the table"}},
        {"issue-117.pdf",
         {{"pageCount", "creationDate", "field 5", "field 6", "field 7"},
          "startxref does not lead to a section; qpdf rebuilds the table and finds the Info dictionary"}},
        {"issue-143.pdf", {{"version"}, "no %PDF header; qpdf assumes 1.2"}},
        {"obj0.pdf", {{"pageCount"}, "the table points the catalog at a wrong offset; qpdf rebuilds the table"}},
    };
    return table;
}

// Turns 100-ns ticks since 1601 into the text form the oracle's dates are compared in. The
// comparison is by string, so the three millisecond digits and the final Z have to be there.
QString isoOf(tessivo::FILETIME ft)
{
    // Zero stands for "no date". The empty string equals what toString() gives for a missing or
    // null JSON value, so two absent dates agree.
    if (ft == 0)
        return {};
    // 116444736000000000 is 1970-01-01 in ticks since 1601, and 10000 ticks make a millisecond.
    // 116444736010000000 leaves 10000000, which is 1000 ms: 1970-01-01T00:00:01.000Z. Casting to
    // signed before subtracting lets a date before 1970 come out negative instead of wrapping.
    const int64_t ms = (int64_t(ft) - 116444736000000000LL) / 10000;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
}

// Line ends are dropped from single-byte text but kept in UTF-16 text, and
// qpdf's JSON does not tell the two apart.
QString withoutLineEnds(QString s) { return s.remove('\r').remove('\n'); }

QStringList corpusFiles()
{
    const QDir dir(qpdfCorpusDir());
    QStringList files;
    // Takes the directory's own files only, without descending, sorted by name so that runs go in
    // the same order.
    for (const QString& n : dir.entryList({"*.pdf"}, QDir::Files, QDir::Name))
        files << dir.filePath(n);
    return files;
}

} // namespace

TEST(DocInfoCorpus, AgreesWithAnIndependentReading)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("python3");
    // This one list builds the oracle's jobs and later drives the comparison, so each path used to
    // look up an answer is spelled just as it was sent.
    const QStringList files = corpusSweepPaths();
    QJsonArray jobs;
    for (const QString& f : files) {
        const QString pw = corpusPassword(QFileInfo(f).fileName());
        // A file without a password is sent with JSON null rather than an empty string.
        jobs.append(QJsonObject{{"file", f}, {"password", pw.isEmpty() ? QJsonValue() : QJsonValue(pw)}});
    }
    // One process answers for the whole list. TZ=UTC matches the zone DocInfoFixtures.h sets for
    // the tests, so dates written without a zone mean the same on both sides.
    const ProcessResult r = runProcess("python3", {QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/docinfo_oracle.py"},
                                       600000, QJsonDocument(jobs).toJson(), {"TZ=UTC"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject expected = QJsonDocument::fromJson(r.out).object();
    // The answers are keyed by path. A path left out would read below as an empty object, that is
    // as zeros and absent fields, and be reported as a false difference, so the sizes are checked
    // first.
    ASSERT_EQ(expected.size(), files.size());

    int compared = 0;
    std::set<QString> differing;
    for (const QString& path : files) {
        const QJsonObject e = expected[path].toObject();
        if (e.contains("skip"))
            continue;
        ++compared;
        const QString name = QFileInfo(path).fileName();
        ReadOptions o;
        o.password = corpusPassword(name);
        const Reading got = readInfo(path, o);

        std::map<QString, std::string> diffs;
        // Collects a difference instead of failing at once, because the table can only be
        // consulted when all differing keys of the file are known.
        auto check = [&](const QString& key, const QString& ours, const QString& theirs) {
            if (ours != theirs)
                diffs[key] = "ours \"" + ours.toStdString() + "\", expected \"" + theirs.toStdString() + "\"";
        };
        // The version is a whole number, 13 for a %PDF-1.3 header.
        check("version", QString::number(got.info.PDFVersion), QString::number(e["version"].toInt()));
        check("pageCount", QString::number(got.info.PageCount), QString::number(e["pageCount"].toInt()));
        check("level", QString::number(got.info.EncryptLevel), QString::number(e["level"].toInt()));
        check("creationDate", isoOf(got.info.CreationDate), e["creationDate"].toString());
        check("modDate", isoOf(got.info.ModDate), e["modDate"].toString());
        const QJsonObject fields = e["fields"].toObject();
        for (int entry = 1; entry <= 8; ++entry) {
            // Each field comes as an array of a presence flag and a text. A missing field gives an
            // empty array, which counts as absent; the emptiness test has to come before want[0].
            const QJsonArray want = fields[QString::number(entry)].toArray();
            const bool present = !want.isEmpty() && want[0].toBool();
            const QString key = QStringLiteral("field %1").arg(entry);
            // Presence is compared first under the field's key. The text is looked at only if
            // presence agreed, so it cannot overwrite a presence difference stored under the same
            // key.
            check(key, got.present(entry) ? "present" : "absent", present ? "present" : "absent");
            // The dates' texts are display texts; their values are compared above.
            if (present && entry <= 6 && !diffs.count(key))
                check(key, withoutLineEnds(got.text(entry)), withoutLineEnds(want[1].toString()));
        }
        if (diffs.empty())
            continue;
        // Recorded before the table is consulted, so that an excused file still counts as
        // differing and its entry is not announced as outdated.
        differing.insert(name);
        const auto known = knownDifferences().find(name);
        std::set<QString> keys;
        for (const auto& [k, text] : diffs)
            keys.insert(k);
        // std::includes needs both ranges sorted alike, which two std::set<QString> are. For
        // issue-117.pdf a difference in "pageCount" alone passes, while "pageCount" with "field 1"
        // does not.
        if (known != knownDifferences().end() &&
            std::includes(known->second.keys.begin(), known->second.keys.end(), keys.begin(), keys.end()))
            continue;
        // Once one key is not excused, all differences of the file are reported, the listed ones
        // too.
        for (const auto& [k, text] : diffs)
            ADD_FAILURE() << name.toStdString() << ": " << k.toStdString() << ": " << text;
    }
    // The oracle read most of the corpus.
    EXPECT_GT(compared, corpusSweepFloor(500, 130));
    // Entries that no longer differ are told, so the table can shrink.
    for (const auto& [name, known] : knownDifferences())
        if (!differing.count(name))
            std::cout << "note: " << name.toStdString() << " no longer differs (" << known.reason << ")\n";
}

TEST(DocInfoCorpus, DamagedInputsEndCleanly)
{
    TESSIVO_REQUIRE_CORPUS();
    QStringList inputs = corpusFiles();
    const QDir fuzz(corpusDir() + "/fuzz/pdf");
    // No name filter here: fuzzing inputs are taken whatever their extension.
    for (const QString& n : fuzz.entryList(QDir::Files, QDir::Name))
        inputs << fuzz.filePath(n);
    // With an empty or partial directory the loop would check little and still pass.
    ASSERT_GT(inputs.size(), 600);
    const auto fields = fieldList({"Due=<pn>Due</pn><dt>2</dt>", "Project=<pn>Project</pn><nsp>my</nsp>"
                                                                "<ns>http://example.com/my/</ns>"});
    int read = 0;
    for (const QString& path : inputs) {
        SCOPED_TRACE(path.toStdString());
        // From the file.
        TPDFInfo reader;
        // Encrypted files are among the inputs and no password is set; a prompt would stall the
        // run.
        reader.promptForPassword = false;
        TInfoDic info;
        // A damaged file may well give false, so the result is only counted. What each file must
        // meet is the LastError check: damage is not a system error.
        read += reader.GetInfoEx(path, info, *fields, fields->CustomFieldCount(), false, true) ? 1 : 0;
        EXPECT_EQ(reader.LastError, 0);
        // From memory, as the shell handlers read a stream.
        QBuffer buffer;
        // QBuffer accepts setData only while closed, so the bytes go in before open.
        buffer.setData(readFileBytes(path));
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        TPDFInfo memory;
        memory.promptForPassword = false;
        // The reader keeps a pointer to the buffer, which is declared earlier and therefore
        // outlives it.
        memory.Reader.Stream = &buffer;
        TInfoDic fromMemory;
        // 11 is the nine standard entries plus the two custom fields defined above, whereas
        // GetInfoEx is given the custom count alone. It has to follow any change to those
        // definitions.
        memory.ReadInfo({}, fromMemory, *fields, 11, false, true);
        EXPECT_EQ(fromMemory.PageCount, info.PageCount);
        EXPECT_EQ(fromMemory.EncryptLevel, info.EncryptLevel);
    }
    // Keeps the test from passing with a reader that gives up on everything.
    EXPECT_GT(read, 500);
}

// The stream reader is the file reader over another source: every value of
// every corpus file is the same, passwords included; only the file's date,
// which a stream does not have, is unknown.
TEST(DocInfoCorpus, AStreamReadsWhatTheFileGives)
{
    TESSIVO_REQUIRE_CORPUS();
    const auto fields = fieldList({"Due=<pn>Due</pn><dt>2</dt>", "Project=<pn>Project</pn><nsp>my</nsp>"
                                                                "<ns>http://example.com/my/</ns>"});
    const int custom = fields->CustomFieldCount();
    int compared = 0, withValues = 0, withPages = 0;
    for (const QString& path : corpusSweepPaths()) {
        SCOPED_TRACE(path.toStdString());
        const QString password = corpusPassword(QFileInfo(path).fileName());
        TPDFInfo fileReader;
        fileReader.promptForPassword = false;
        fileReader.Password = password;
        TInfoDic expected;
        const bool fileResult = fileReader.GetInfoEx(path, expected, *fields, custom, true, true);

        // Declared before streamReader, so the stream is released only after the reader is gone.
        tessivo::platform::com::ComPtr<IStream> stream;
        ASSERT_EQ(tessivo::platform::shell::createFileStream(path, STGM_READ, stream.put()), S_OK);
        TPDFInfo streamReader;
        streamReader.promptForPassword = false;
        streamReader.Password = password;
        TInfoDic got;
        // The result is compared with the file reader's, not with true: a file that yields nothing
        // must yield nothing both ways. The two flags stand before the field list here, after it
        // in GetInfoEx.
        EXPECT_EQ(streamReader.ReadInfoFromStream(stream.get(), got, true, true, *fields, custom), fileResult);
        EXPECT_EQ(got.FileDate, -1);
        EXPECT_EQ(got.FileSize, expected.FileSize);
        EXPECT_EQ(got.PageCount, expected.PageCount);
        EXPECT_EQ(got.PDFVersion, expected.PDFVersion);
        EXPECT_EQ(got.EncryptLevel, expected.EncryptLevel);
        EXPECT_EQ(got.CreationDate, expected.CreationDate);
        EXPECT_EQ(got.ModDate, expected.ModDate);
        // Raw bytes are compared for absent entries as well, so a difference in encoding or a
        // leftover value fails even where the displayed text would look the same.
        for (int k = 0; k < InfoFieldCount(custom); ++k) {
            EXPECT_EQ(got.Present[size_t(k)], expected.Present[size_t(k)]) << "entry " << k + 1;
            EXPECT_EQ(got.Data[size_t(k)].bytes, expected.Data[size_t(k)].bytes) << "entry " << k + 1;
        }
        // Counted from the file reader's values, since the stream's have just been checked against
        // them.
        withValues += std::any_of(expected.Present.begin(), expected.Present.end(), [](uint8_t f) { return f; }) ? 1 : 0;
        withPages += expected.PageCount > 0 ? 1 : 0;
        ++compared;
    }
    EXPECT_GT(compared, corpusSweepFloor(600, 180));
    // A reader that found nothing would agree with itself.
    EXPECT_GT(withValues, corpusSweepFloor(110, 40));
    EXPECT_GT(withPages, corpusSweepFloor(570, 170));
}
