// The engine's documents over the qpdf corpus, judged by poppler and qpdf:
// page lists with boxes and rotation against pdfinfo and qpdf's JSON, and
// every object copied through the object writer (decrypted, and encrypted
// for other handlers) against the source's objects in qpdf's JSON.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "EngineTestUtil.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <set>

using namespace tessivo::test;
using namespace tessivo::test::engine;

namespace {

struct Box {
    double l = 0, b = 0, r = 0, t = 0;
    bool present = false;
};

Box parseBox(const QByteArray& text)
{
    Box box;
    const QByteArray inner = text.mid(1, text.size() - 2).trimmed();
    if (inner.isEmpty())
        return box;
    const QList<QByteArray> parts = inner.split(' ');
    if (parts.size() != 4)
        return box;
    box = Box{parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(), true};
    return box;
}

Box normalised(Box x)
{
    return Box{std::min(x.l, x.r), std::min(x.b, x.t), std::max(x.l, x.r), std::max(x.b, x.t), x.present};
}

bool near(const Box& a, const Box& b)
{
    return std::abs(a.l - b.l) < 0.011 && std::abs(a.b - b.b) < 0.011 && std::abs(a.r - b.r) < 0.011 &&
           std::abs(a.t - b.t) < 0.011;
}

struct DocPage {
    int32_t number = 0, generation = 0;
    Box media, crop;
    int32_t rotate = 0;
};

bool parseDocPages(const QByteArray& out, std::vector<DocPage>& pages)
{
    static const QRegularExpression line(R"(^(\d+) (\d+) (\d+) (\[[^\]]*\]) (\[[^\]]*\]) (-?\d+)$)");
    for (const QByteArray& l : out.split('\n')) {
        if (l.isEmpty())
            continue;
        const auto m = line.match(QString::fromLatin1(l));
        if (!m.hasMatch() || m.captured(1).toInt() != int(pages.size()))
            return false;
        pages.push_back(DocPage{m.captured(2).toInt(), m.captured(3).toInt(), parseBox(m.captured(4).toLatin1()),
                                parseBox(m.captured(5).toLatin1()), m.captured(6).toInt()});
    }
    return true;
}

// pdfinfo's boxes and rotation, per page from 1.
struct InfoPage {
    Box media, crop;
    int rotate = 0;
};

std::map<int, InfoPage> parsePdfinfo(const QByteArray& out)
{
    std::map<int, InfoPage> pages;
    static const QRegularExpression box(R"(^Page\s+(\d+) (MediaBox|CropBox):\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+))");
    static const QRegularExpression rot(R"(^Page\s+(\d+) rot:\s+(-?\d+))");
    for (const QByteArray& l : out.split('\n')) {
        const QString s = QString::fromLatin1(l);
        if (const auto m = box.match(s); m.hasMatch()) {
            Box b{m.captured(3).toDouble(), m.captured(4).toDouble(), m.captured(5).toDouble(), m.captured(6).toDouble(),
                  true};
            (m.captured(2) == "MediaBox" ? pages[m.captured(1).toInt()].media : pages[m.captured(1).toInt()].crop) = b;
        } else if (const auto r = rot.match(s); r.hasMatch()) {
            pages[r.captured(1).toInt()].rotate = r.captured(2).toInt();
        }
    }
    return pages;
}

// The page objects ("3 0 R") in the order of qpdf --show-pages's
// "page N: 3 0 R" lines.
QStringList qpdfPageObjects(const QByteArray& out)
{
    static const QRegularExpression page(R"(^page (\d+): (\d+ \d+ R)$)");
    QStringList objects;
    for (const QByteArray& l : out.split('\n')) {
        const auto m = page.match(QString::fromLatin1(l));
        if (m.hasMatch() && m.captured(1).toInt() == objects.size() + 1)
            objects << m.captured(2);
    }
    return objects;
}

QStringList passwordArgs(const QString& option, const QString& password)
{
    return password.isEmpty() ? QStringList() : QStringList{option + password};
}

// qpdf's objects of a file (JSON version 2, stream data inline).
QJsonObject qpdfObjects(const QString& path, const QString& password)
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-stream-data=inline", "--json-key=qpdf"} +
                                          passwordArgs("--password=", password) + QStringList{path});
    if (r.exitCode != 0 && r.exitCode != 3)
        return {};
    // qpdf passes names' bytes through as they are, not always UTF-8: both
    // sides are read with the same replacement.
    const QByteArray utf8 = QString::fromUtf8(r.out).toUtf8();
    const QJsonArray qpdf = QJsonDocument::fromJson(utf8).object().value("qpdf").toArray();
    return qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
}

// An object of qpdf's JSON with what may differ between a source and its
// copy taken out: a stream's /Length (the copy writes the count of the data
// it holds).
QJsonValue comparable(QJsonValue v)
{
    QJsonObject o = v.toObject();
    if (o.contains("stream")) {
        QJsonObject stream = o.value("stream").toObject();
        QJsonObject dict = stream.value("dict").toObject();
        dict.remove("/Length");
        stream.insert("dict", dict);
        o.insert("stream", stream);
    }
    return o;
}

QString typeOf(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    const QJsonObject dict = o.contains("stream") ? o.value("stream").toObject().value("dict").toObject()
                                                  : o.value("value").toObject();
    return dict.value("/Type").toString();
}

// Completes copy-objects output into a file: cross-reference table, trailer.
bool completeFile(const QString& path, const QByteArray& listing)
{
    QByteArray bytes = readFileBytes(path);
    std::map<int, std::pair<int, qint64>> entries;
    QByteArray trailer;
    for (const QByteArray& l : listing.split('\n')) {
        if (l.startsWith("trailer ")) {
            trailer = l.mid(8);
            continue;
        }
        const QList<QByteArray> p = l.split(' ');
        if (p.size() == 3)
            entries[p[0].toInt()] = {p[1].toInt(), p[2].toLongLong()};
    }
    if (entries.empty() || trailer.isEmpty())
        return false;
    const int size = entries.rbegin()->first + 1;
    const qint64 xref = bytes.size();
    bytes += "xref\n0 " + QByteArray::number(size) + "\n";
    for (int n = 0; n < size; ++n) {
        const auto e = entries.find(n);
        if (e == entries.end())
            bytes += "0000000000 65535 f\r\n";
        else
            bytes += QByteArray::number(e->second.second).rightJustified(10, '0') + ' ' +
                     QByteArray::number(e->second.first).rightJustified(5, '0') + " n\r\n";
    }
    bytes += "trailer\n<<" + trailer + " /Size " + QByteArray::number(size) + ">>\nstartxref\n" +
             QByteArray::number(xref) + "\n%%EOF\n";
    return writeFileBytes(path, bytes);
}

} // namespace

TEST(EngineCorpus, DocPagesAgreeWithPdfinfoAndQpdf)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // Damaged files qpdf rebuilds a table for but whose damage lies
    // elsewhere, read otherwise here: no "%PDF" header (not a PDF file
    // here), a trailer /Root that is a dictionary, not a reference.
    static const QStringList kReadOtherwise = {"fuzz-16214.pdf", "bad-direct-root.pdf"};
    int compared = 0, pagesCompared = 0, repaired = 0;
    QStringList notOpened, mismatches, pdfinfoUnreadable;
    for (const QString& name : corpusSweepFiles()) {
        const QString path = qpdfCorpusDir() + "/" + name;
        const QString password = corpusPassword(name);
        const auto probe = runProbeServed(QStringList{"doc-pages", path} + passwordArgs("--password=", password));
        ASSERT_FALSE(probe.crashed || probe.timedOut) << name.toStdString();
        // What qpdf reads cleanly must open here too. One run checks the
        // file and lists its pages ("page N: OBJ GEN R").
        const auto check = runProcess("qpdf", QStringList{"--check", "--show-pages"} +
                                                  passwordArgs("--password=", password) + QStringList{path});
        // A file whose cross-reference table qpdf rebuilds and then reads
        // with warnings only, finding pages, is read here from the objects
        // in the file too and must give qpdf's pages.
        const bool rebuilt = check.exitCode == 3 && check.err.contains("Attempting to reconstruct cross-reference table") &&
                             !qpdfPageObjects(check.out).isEmpty() && !kReadOtherwise.contains(name);
        if (probe.exitCode == 2) {
            // Warnings about what the reader repaired may come first.
            EXPECT_TRUE(probe.err.trimmed().split('\n').last().startsWith("cannot open")) << name.toStdString();
            if (check.exitCode == 0 || rebuilt)
                notOpened << name;
            continue;
        }
        ASSERT_EQ(probe.exitCode, 0) << name.toStdString() << probe.err.constData();
        std::vector<DocPage> pages;
        if (!parseDocPages(probe.out, pages)) {
            mismatches << name + ": unreadable doc-pages output";
            continue;
        }
        if (check.exitCode != 0 && !rebuilt)
            continue; // damaged: qpdf repairs what this reader reads as it stands
        ++compared;
        repaired += rebuilt ? 1 : 0;
        const QStringList qpages = qpdfPageObjects(check.out);
        if (qpages.size() != int(pages.size())) {
            mismatches << QStringLiteral("%1: %2 pages, qpdf %3").arg(name).arg(pages.size()).arg(qpages.size());
            continue;
        }
        for (int i = 0; i < qpages.size(); ++i) {
            const QString& want = qpages.at(i);
            const QString got = QStringLiteral("%1 %2 R").arg(pages[size_t(i)].number).arg(pages[size_t(i)].generation);
            if (want != got)
                mismatches << QStringLiteral("%1 page %2: %3, qpdf %4").arg(name).arg(i).arg(got, want);
        }
        if (pages.empty())
            continue;
        if (popplerNeverEnds(name)) {
            pdfinfoUnreadable << name;
            continue;
        }
        const auto info = runProcess("pdfinfo",
                                     QStringList{"-box", "-f", "1", "-l", QString::number(pages.size())} +
                                         (password.isEmpty() ? QStringList() : QStringList{"-upw", password}) +
                                         QStringList{path},
                                     30000);
        if (info.exitCode != 0 || info.timedOut) {
            // poppler gives up on a few files qpdf reads (or loops on them).
            pdfinfoUnreadable << name;
            continue;
        }
        const auto infoPages = parsePdfinfo(info.out);
        for (size_t i = 0; i < pages.size(); ++i) {
            const DocPage& p = pages[i];
            const auto found = infoPages.find(int(i) + 1);
            if (found == infoPages.end()) {
                mismatches << QStringLiteral("%1 page %2: not in pdfinfo").arg(name).arg(i);
                continue;
            }
            ++pagesCompared;
            const InfoPage& q = found->second;
            // poppler gives a page without a media box the letter size.
            const Box media = p.media.present ? normalised(p.media) : Box{0, 0, 612, 792, true};
            if (!near(media, q.media))
                mismatches << QStringLiteral("%1 page %2: media box differs").arg(name).arg(i);
            const Box crop = p.crop.present ? normalised(p.crop) : media;
            if (!near(crop, q.crop))
                mismatches << QStringLiteral("%1 page %2: crop box differs").arg(name).arg(i);
            int rotate = p.rotate % 360;
            if (rotate < 0)
                rotate += 360;
            if (rotate % 90 != 0)
                rotate = 0;
            if (rotate != q.rotate)
                mismatches << QStringLiteral("%1 page %2: rotation %3, pdfinfo %4").arg(name).arg(i).arg(rotate).arg(q.rotate);
        }
    }
    std::cout << "compared " << compared << " files (" << repaired << " with tables qpdf rebuilds), "
              << pagesCompared << " pages; pdfinfo cannot read " << pdfinfoUnreadable.join(", ").toStdString()
              << "; read otherwise than qpdf: " << kReadOtherwise.join(", ").toStdString() << "\n";
    EXPECT_GE(repaired, corpusSweepFloor(20, 20));
    EXPECT_LT(pdfinfoUnreadable.size(), 6) << pdfinfoUnreadable.join(", ").toStdString();
    EXPECT_GT(compared, corpusSweepFloor(300, 70));
    EXPECT_TRUE(notOpened.isEmpty()) << "qpdf reads these, cleanly or from a rebuilt table: " << notOpened.join(", ").toStdString();
    EXPECT_TRUE(mismatches.isEmpty()) << mismatches.mid(0, 40).join("\n").toStdString();
}

namespace {

struct CopyRun {
    int copied = 0;
    QStringList failures;
    QStringList notComparable;
};

// Files whose objects the reader reads otherwise than qpdf (object streams
// that disagree with their cross-reference entries): the copy carries what
// the reader reads.
const std::map<QString, const char*> kReaderDiffers = {
    {"no-space-compressed-object.pdf", "numbers of an object stream without separating space"},
};

// The copies made of each file: decrypted, and encrypted for an R6 and an
// R3 handler (each target's /Encrypt and password).
struct CopyTarget {
    const char* file;
    const char* password;
};
const CopyTarget kCopyTargets[] = {{nullptr, nullptr}, {"c-r6-in.pdf", "user4"}, {"c-r3.pdf", "user2"}};
constexpr int kTargets = int(std::size(kCopyTargets));

// Compares one copy (its probe listing already completed into a file) with
// the source's objects.
void compareCopy(const QString& name, const QString& path, const QJsonObject& source, const QString& out,
                 const QString& outPassword, CopyRun& run)
{
    const auto outCheck = runProcess("qpdf", QStringList{"--check"} + passwordArgs("--password=", outPassword) +
                                                 QStringList{out});
    if (outCheck.exitCode != 0) {
        run.failures << name + ": qpdf --check of the copy: " +
                            QString::fromUtf8((outCheck.out + outCheck.err).right(300));
        return;
    }
    const QJsonObject copy = qpdfObjects(out, outPassword);
    if (copy.isEmpty()) {
        run.failures << name + ": no JSON from qpdf";
        return;
    }
    // A table holds one generation per number: a file that uses two
    // generations of one number cannot be copied under its own numbers.
    std::set<QString> numbers;
    QString twice;
    for (auto it = source.begin(); it != source.end(); ++it)
        if (it.key().startsWith("obj:") && !numbers.insert(it.key().section(' ', 0, 0)).second)
            twice = it.key();
    if (!twice.isEmpty()) {
        run.notComparable << name + " (" + twice + ")";
        return;
    }
    // The target's /Encrypt takes the number after the source's largest,
    // which a dangling reference of the source may name.
    const QString copyEncrypt = copy.value("trailer").toObject().value("value").toObject().value("/Encrypt").toString();
    if (!copyEncrypt.isEmpty() &&
        (source.contains("obj:" + copyEncrypt) ||
         QJsonDocument(source).toJson(QJsonDocument::Compact).contains("\"" + copyEncrypt.toUtf8() + "\"") ||
         readFileBytes(path).contains(" " + copyEncrypt.toUtf8()))) {
        run.notComparable << name + " (a dangling reference to " + copyEncrypt + ")";
        return;
    }
    const QString encryptKey = source.value("trailer").toObject().value("value").toObject().value("/Encrypt").toString();
    int differing = 0;
    QString firstDifference;
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (!it.key().startsWith("obj:") || it.key() == "obj:" + encryptKey)
            continue;
        const QString type = typeOf(it.value());
        if (type == "/XRef" || type == "/ObjStm")
            continue;
        // A reference to a missing object is null.
        if (!copy.contains(it.key()) && it.value().toObject().value("value").isNull() &&
            it.value().toObject().contains("value"))
            continue;
        if (comparable(copy.value(it.key())) != comparable(it.value())) {
            if (++differing == 1)
                firstDifference = it.key() + " " +
                                  QString::fromUtf8(QJsonDocument(comparable(copy.value(it.key())).toObject())
                                                        .toJson(QJsonDocument::Compact)
                                                        .left(200)) +
                                  " vs " +
                                  QString::fromUtf8(QJsonDocument(comparable(it.value()).toObject())
                                                        .toJson(QJsonDocument::Compact)
                                                        .left(200));
        }
    }
    if (differing && kReaderDiffers.count(name))
        run.notComparable << name + " (" + kReaderDiffers.at(name) + ")";
    else if (differing)
        run.failures << QStringLiteral("%1: %2 objects differ, first %3").arg(name).arg(differing).arg(firstDifference);
    else
        ++run.copied;
}

// Copies every file the probe opens and qpdf checks cleanly, completes each
// copy and compares each object with the source's in qpdf's JSON. The corpus
// is cut into shards (file k goes to shard k mod shards) so that the shards
// run side by side; one probe run makes all copies of a file.
std::array<CopyRun, kTargets> copyCorpus(int shard, int shards)
{
    std::array<CopyRun, kTargets> runs;
    const QString dir = testTempDir();
    const QStringList files = corpusSweepFiles();
    for (int k = shard; k < files.size(); k += shards) {
        const QString& name = files[k];
        const QString path = qpdfCorpusDir() + "/" + name;
        const QString password = corpusPassword(name);
        if (qpdfCheckOfCorpusFile(path, password).exitCode != 0)
            continue; // damaged: qpdf repairs what this reader reads as it stands
        QStringList args{"copy-objects", path};
        QStringList outs;
        for (int t = 0; t < kTargets; ++t) {
            outs << dir + QStringLiteral("/copy%1.pdf").arg(t);
            args << outs.back();
        }
        args += passwordArgs("--password=", password);
        for (const CopyTarget& target : kCopyTargets)
            args += QStringList{"--target", target.file ? qpdfCorpusDir() + "/" + target.file : QStringLiteral("-"),
                                "--target-password", target.password ? target.password : "-"};
        const auto probe = runProbeServed(args);
        if (probe.exitCode == 1 && kReaderDiffers.count(name)) {
            for (CopyRun& run : runs)
                run.notComparable << name + " (" + kReaderDiffers.at(name) + ")";
            continue;
        }
        if (probe.crashed || probe.timedOut || probe.exitCode != 0) {
            for (CopyRun& run : runs)
                run.failures << name + ": copy-objects " + QString::number(probe.exitCode) + " " +
                                    QString::fromUtf8(probe.err.trimmed());
            continue;
        }
        const QJsonObject source = qpdfObjects(path, password);
        // The listings, each after its "copy OUT" line.
        std::map<QString, QByteArray> listings;
        QString current;
        for (const QByteArray& line : probe.out.split('\n')) {
            if (line.startsWith("copy "))
                current = QString::fromUtf8(line.mid(5));
            else if (!current.isEmpty())
                listings[current] += line + '\n';
        }
        for (int t = 0; t < kTargets; ++t) {
            if (!completeFile(outs[t], listings[outs[t]]))
                runs[t].failures << name + ": no objects listed";
            else if (source.isEmpty())
                runs[t].failures << name + ": no JSON from qpdf";
            else
                compareCopy(name, path, source, outs[t], kCopyTargets[t].password, runs[t]);
        }
    }
    return runs;
}

// Expectations of one shard of the corpus: three shards share the copies.
void expectCopiesEqual(const std::array<CopyRun, kTargets>& runs, int shards)
{
    for (int t = 0; t < kTargets; ++t) {
        const CopyRun& run = runs[t];
        const char* target = kCopyTargets[t].file ? kCopyTargets[t].file : "decrypted";
        std::cout << target << ": copied " << run.copied
                  << " files; not comparable: " << run.notComparable.join(", ").toStdString() << "\n";
        EXPECT_LT(run.notComparable.size(), 16) << target;
        EXPECT_GT(run.copied, corpusSweepFloor(300, 66) / shards) << target;
        EXPECT_TRUE(run.failures.isEmpty()) << target << ": " << run.failures.size() << " files:\n"
                                            << run.failures.mid(0, 40).join("\n").toStdString();
    }
}

} // namespace

// Every file is copied decrypted, for c-r6-in.pdf's handler and for
// c-r3.pdf's, in three shards of the corpus.
TEST(EngineCorpus, CopiedObjectsEqualTheSourceShard1)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    expectCopiesEqual(copyCorpus(0, 3), 3);
}

TEST(EngineCorpus, CopiedObjectsEqualTheSourceShard2)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    expectCopiesEqual(copyCorpus(1, 3), 3);
}

TEST(EngineCorpus, CopiedObjectsEqualTheSourceShard3)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    expectCopiesEqual(copyCorpus(2, 3), 3);
}

// Attachments under their own crypt filter (the /EFF filter of files whose
// streams are not encrypted) copied decrypted and for targets of each kind:
// a document key (R3), one filter for everything (R6), and embedded files
// alone (the attachment file itself). qpdf, given each copy's password,
// extracts the bytes it extracts from the source.
TEST(EngineCorpus, AttachmentsUnderTheirOwnCryptFilterSurviveCopies)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString attachments = "enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf";
    const struct {
        QString name;
        QStringList objects;
    } sources[] = {{attachments, {"60", "61"}}, {"nontrivial-crypt-filter.pdf", {"1", "2"}}};
    const CopyTarget targets[] = {{nullptr, nullptr}, {"c-r3.pdf", "user2"}, {"c-r6-in.pdf", "user4"},
                                  {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment"}};
    const QString dir = testTempDir();
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name.toStdString());
        const QString path = qpdfCorpusDir() + "/" + source.name;
        const QString password = corpusPassword(source.name);
        QStringList args{"copy-objects", path};
        QStringList outs;
        for (size_t t = 0; t < std::size(targets); ++t) {
            outs << dir + QStringLiteral("/attachment-copy%1.pdf").arg(t);
            args << outs.back();
        }
        args += passwordArgs("--password=", password);
        for (const CopyTarget& target : targets)
            args += QStringList{"--target", target.file ? qpdfCorpusDir() + "/" + target.file : QStringLiteral("-"),
                                "--target-password", target.password ? target.password : "-"};
        const auto probe = runProbeServed(args);
        ASSERT_EQ(probe.exitCode, 0) << probe.err.constData();
        std::map<QString, QByteArray> listings;
        QString current;
        for (const QByteArray& line : probe.out.split('\n')) {
            if (line.startsWith("copy "))
                current = QString::fromUtf8(line.mid(5));
            else if (!current.isEmpty())
                listings[current] += line + '\n';
        }
        for (const QString& number : source.objects) {
            SCOPED_TRACE(number.toStdString());
            const auto expected = runProcess("qpdf", QStringList{"--show-object=" + number, "--filtered-stream-data"} +
                                                         passwordArgs("--password=", password) + QStringList{path});
            ASSERT_EQ(expected.exitCode, 0) << expected.err.constData();
            ASSERT_GT(expected.out.size(), 20);
            for (size_t t = 0; t < std::size(targets); ++t) {
                SCOPED_TRACE(targets[t].file ? targets[t].file : "decrypted");
                if (number == source.objects.front()) {
                    ASSERT_TRUE(completeFile(outs[int(t)], listings[outs[int(t)]]));
                }
                const auto copied = runProcess(
                    "qpdf", QStringList{"--show-object=" + number, "--filtered-stream-data"} +
                                passwordArgs("--password=", targets[t].password ? targets[t].password : QString()) +
                                QStringList{outs[int(t)]});
                EXPECT_EQ(copied.exitCode, 0) << copied.err.constData();
                EXPECT_TRUE(copied.out == expected.out)
                    << copied.out.size() << " bytes, from the source " << expected.out.size();
            }
        }
    }
}

// Embedded files alone are encrypted with "attachment": strings and streams
// open without it, embedded files only with it.
TEST(EngineCorpus, ScopesOnEncryptedAttachments)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString path = qpdfCorpusDir() + "/enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf";
    const QString right = "attachment";
    struct Case {
        uint8_t scope;
        const QString* password;
        bool opens;
    };
    for (const Case& c : {Case{1, nullptr, true}, Case{2, nullptr, true}, Case{3, nullptr, true},
                          Case{4, nullptr, false}, Case{4, &right, true}, Case{7, &right, true}}) {
        SCOPED_TRACE(int(c.scope));
        TPDFDocument doc;
        EXPECT_EQ(doc.OpenFile(path, noPromptParams(c.scope), c.password), c.opens);
        if (c.opens)
            EXPECT_GT(doc.GetPageCount(), 0);
    }
}

TEST(EngineCorpus, EncryptedFileWithoutIdOpens)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString path = qpdfCorpusDir() + "/invalid-id-xref.pdf";
    TPDFDocument doc;
    ASSERT_TRUE(doc.OpenFile(path, noPromptParams(), nullptr));
    ASSERT_NE(doc.Security(), nullptr);
    const auto r = runProcess("qpdf", {"--show-npages", path});
    EXPECT_EQ(QByteArray::number(doc.GetPageCount()), r.out.trimmed());
    // The strings read as qpdf reads them.
    const QJsonObject objects = qpdfObjects(path, {});
    const auto info = TPDFObject::Create(doc.State, doc.Doc().Trailer.Info);
    if (doc.Doc().Trailer.Info.Number > 0) {
        const QString key = QStringLiteral("obj:%1 %2 R").arg(doc.Doc().Trailer.Info.Number).arg(doc.Doc().Trailer.Info.Generation);
        const QJsonObject value = objects.value(key).toObject().value("value").toObject();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString s = it.value().toString();
            if (!s.startsWith("u:"))
                continue;
            EXPECT_EQ(info->GetString(it.key().toLatin1(), true), s.mid(2).toLatin1()) << it.key().toStdString();
        }
    }
}

// Every stream of every file, saved through the streamed decode, gives the
// verdict of the whole decode and, where both succeed, its bytes (the whole
// decode reads nothing of a stream without data, where the streamed one
// writes nothing and succeeds).
TEST(EngineCorpus, StreamedDataEqualsTheWholeDecode)
{
    TESSIVO_REQUIRE_CORPUS();
    int files = 0, streams = 0, decoded = 0;
    QStringList failures;
    for (const QString& name : corpusSweepFiles()) {
        const QString password = corpusPassword(name);
        TPDFDocument doc;
        if (!doc.OpenFile(qpdfCorpusDir() + "/" + name, noPromptParams(), password.isEmpty() ? nullptr : &password))
            continue;
        ++files;
        const int32_t size = int32_t(doc.Doc().Xref.size());
        for (int32_t n = 1; n < size; ++n) {
            const auto o = TPDFObject::CreateFromNumber(doc.State, n);
            if (!o || o->StreamOffset <= 0)
                continue;
            ++streams;
            TBigByteArray whole;
            const bool wholeOk = o->ReadStreamBytes(whole, dkStream);
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            const bool streamedOk = o->SaveStreamDataTo(&out, dkStream);
            const bool empty = o->LengthKnown && o->StoredDataLength() == 0;
            decoded += streamedOk ? 1 : 0;
            if (empty ? !(streamedOk && out.data().isEmpty())
                      : (wholeOk != streamedOk || (wholeOk && whole != out.data())))
                failures << QStringLiteral("%1 object %2: whole %3 (%4 bytes), streamed %5 (%6 bytes)")
                                .arg(name)
                                .arg(n)
                                .arg(wholeOk)
                                .arg(whole.size())
                                .arg(streamedOk)
                                .arg(out.data().size());
        }
    }
    std::cout << files << " files, " << streams << " streams, " << decoded << " decoded\n";
    EXPECT_GT(files, corpusSweepFloor(500, 170));
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " streams:\n" << failures.mid(0, 40).join("\n").toStdString();
}
