// Pages of the corpus read through the text extractor, beside pdftotext: on
// every page, whatever its fonts (simple, composite in predefined or
// embedded CMaps, Type 3, with or without ToUnicode maps) and forms, the
// same words in the same order. pdftotext runs once per file, over all its
// pages; what is not compared is counted and printed with the reason.

#include "TestSupport.h"
#include "tests/support/CorpusPasswords.h"
#include "tests/support/CorpusSweep.h"

#include "pdf/content/textextract/CMaps.h"
#include "pdf/content/textextract/TextExtractor.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>

using namespace tessivo::test;
using namespace tessivo::pdf;
using engine::TPDFObject;

namespace {

// The words of a text, ligatures spelt out: pdftotext writes "fi" where the
// font names the glyph fi, which this library keeps as the one character.
QStringList words(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString spelt = text;
    for (qsizetype i = 0; i < spelt.size(); ++i) {
        const char16_t c = spelt.at(i).unicode();
        if (c >= 0xFB00 && c <= 0xFB06) {
            const QString letters = QString(spelt.at(i)).normalized(QString::NormalizationForm_KC);
            spelt.replace(i, 1, letters);
            i += letters.size() - 1;
        }
    }
    return spelt.split(space, Qt::SkipEmptyParts);
}

// The values of a dictionary (resolved), or none when key holds none.
std::vector<std::unique_ptr<TPDFObject>> dictionaryValues(const TPDFObject& holder, const QByteArray& key)
{
    std::vector<std::unique_ptr<TPDFObject>> values;
    auto dict = holder.GetKeyObject(key);
    if (!dict || dict->Kind != vtDictionary)
        return values;
    const int32_t items = dict->ItemCount();
    for (int32_t i = 1; i < items; i += 2) {
        if (auto value = dict->GetItem(i))
            values.push_back(std::move(value));
    }
    return values;
}

// Whether a Type 0 font names a predefined CMap other than the built-in
// Identity ones, whose data comes from the CMap folder.
bool namesPredefinedCMap(const TPDFObject& font)
{
    QByteArray encoding;
    if (!font.GetResolvedName("/Encoding", encoding))
        return false;
    encoding = DecodeNameEscapes(encoding.startsWith('/') ? encoding.mid(1) : encoding);
    return encoding != "Identity-H" && encoding != "Identity-V";
}

bool hasAnnotations(const TPDFObject& page)
{
    auto annots = page.GetKeyObject("/Annots");
    return annots && annots->Kind == vtArray && annots->ItemCount() > 0;
}

// Why a page is not compared (empty when it is): without the CMap data,
// composite fonts in predefined CMaps (they then show CIDs).
QString leftOutBecause(const TPDFObject& page, bool cmapData)
{
    if (auto resources = engine::GetInheritedResources(page); resources && resources->Kind == vtDictionary &&
                                                               !cmapData) {
        for (const auto& font : dictionaryValues(*resources, "/Font")) {
            QByteArray subtype;
            if (font->Kind == vtDictionary && font->GetResolvedName("/Subtype", subtype) && subtype == "Type0" &&
                namesPredefinedCMap(*font))
                return QStringLiteral("composite fonts in predefined CMaps, the CMap data not installed");
        }
    }
    return {};
}

size_t sharedWordCount(const QStringList& a, const QStringList& b)
{
    std::map<QString, int> counts;
    for (const QString& w : a)
        ++counts[w];
    size_t shared = 0;
    for (const QString& w : b) {
        auto it = counts.find(w);
        if (it != counts.end() && it->second > 0) {
            --it->second;
            ++shared;
        }
    }
    return shared;
}

// The kinds of fonts and content a page holds, for the counts of pages
// compared: each kind the reader covers is shown to be swept.
QStringList kindsOf(const TPDFObject& page)
{
    QStringList kinds;
    auto resources = engine::GetInheritedResources(page);
    if (!resources || resources->Kind != vtDictionary)
        return kinds;
    auto add = [&](const QString& kind) {
        if (!kinds.contains(kind))
            kinds << kind;
    };
    for (const auto& font : dictionaryValues(*resources, "/Font")) {
        if (font->Kind != vtDictionary)
            continue;
        QByteArray subtype;
        font->GetResolvedName("/Subtype", subtype);
        if (subtype == "Type0")
            add(namesPredefinedCMap(*font) ? QStringLiteral("composite fonts in predefined or embedded CMaps")
                                           : QStringLiteral("composite fonts in Identity CMaps"));
        else if (subtype == "Type3")
            add(QStringLiteral("Type 3 fonts"));
        if (font->GetValueType("/ToUnicode") != vtNone)
            add(QStringLiteral("ToUnicode maps"));
        if (font->GetValueType("/Encoding") == vtNone && subtype != "Type0") {
            auto descriptor = font->GetKeyObject("/FontDescriptor");
            if (descriptor && descriptor->Kind == vtDictionary &&
                (descriptor->GetValueType("/FontFile") != vtNone || descriptor->GetValueType("/FontFile2") != vtNone ||
                 descriptor->GetValueType("/FontFile3") != vtNone))
                add(QStringLiteral("embedded fonts without /Encoding"));
        }
    }
    for (const auto& xobject : dictionaryValues(*resources, "/XObject")) {
        QByteArray subtype;
        if (xobject->Kind == vtDictionary && xobject->GetResolvedName("/Subtype", subtype) && subtype == "Form")
            add(QStringLiteral("form XObjects"));
    }
    return kinds;
}

// Pages on which the two readings differ for a known reason: damaged files
// read another way, and rules of the line assembly that pdftotext does not
// share. They are still read; their words are not compared. No pages: every
// page of the file.
struct KnownDifference {
    const char* file;
    std::vector<int32_t> pages; // from 1
    const char* why;
};

const KnownDifference kKnownDifferences[] = {
    {"bad39.pdf", {}, "a damaged font whose base encoding is no known name: its codes name no glyphs"},
    {"incremental-3.pdf", {}, "its content stream is deleted by an update, which pdftotext still reads"},
    {"split-content-stream.pdf", {}, "a string cut in two between content streams, which divide only between tokens"},
    {"split-tokens.pdf", {1}, "a string cut in two between content streams, which divide only between tokens"},
    {"split-tokens-split-1-2.pdf", {1}, "a string cut in two between content streams"},
    {"stream-line-enders.pdf", {}, "streams whose data starts on the keyword's line, which pdftotext misreads"},
    {"tokens.pdf", {6}, "text operators outside BT ... ET"},
    {"xref-compressed-in-compressed.pdf", {5, 28}, "text operators outside BT ... ET; a damaged page tree "
                                                  "repaired another way"},
    {"fax-decode-parms.pdf", {4}, "characters beyond the page's edge, which pdftotext leaves out"},
    {"issue-202.pdf", {1, 10}, "accents drawn apart from their letters"},
    {"issue-202.pdf", {7, 8, 9}, "a letter raised and kerned into its word (the A of LaTeX), which pdftotext joins"},
    {"test80b1.pdf", {1}, "appearances turned upside down, which pdftotext reads backwards (mutool reads them as "
                          "this library does)"},
    {"test80b2.pdf", {1}, "appearances turned upside down, which pdftotext reads backwards (mutool reads them as "
                          "this library does)"},
    {"fx-overlay-64.pdf", {2}, "text of a form scaled beyond the page's edge, which pdftotext leaves out"},
    {"fx-overlay-66.pdf", {2}, "text of a form scaled beyond the page's edge, which pdftotext leaves out"},
    {"job-json-underlay-overlay.pdf", {}, "a digit of one overlaid form that pdftotext joins to a word of another "
                                          "(mutool reads it as this library does)"},
};

// Pages whose words are set apart by gaps narrower than a space (justified
// lines typeset without space characters, words placed one by one): read as
// words only while the line assembly tells a word gap from kerning. They are
// compared whenever their file is read.
const std::pair<const char*, int32_t> kNarrowWordGaps[] = {
    {"issue-202.pdf", 6},
    {"numeric-and-string-2.pdf", 3},
    {"numeric-and-string-2.pdf", 4},
};

const KnownDifference* knownDifference(const QString& file, int32_t page)
{
    for (const KnownDifference& k : kKnownDifferences) {
        if (file == QLatin1String(k.file) &&
            (k.pages.empty() || std::find(k.pages.begin(), k.pages.end(), page) != k.pages.end()))
            return &k;
    }
    return nullptr;
}

} // namespace

TEST(TextCorpus, PagesGiveTheWordsOfPdftotext)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const bool cmapData = !textextract::FindCMapFolder().isEmpty();
    if (!cmapData)
        std::printf("the CMap data is not installed: pages in predefined CMaps are left out\n");
    const QDir dir(qpdfCorpusDir());
    std::map<QString, int> leftOut; // reason -> pages (or files)
    std::map<QString, int> comparedKinds; // kind of font or content -> pages compared
    int compared = 0, bothEmpty = 0, wordsCompared = 0;
    // Words in common, and the longer list's words, over every page read,
    // those that differ for a known reason included: the figure the line
    // assembly is tuned by.
    size_t wordsInCommon = 0, wordsOfLonger = 0;
    int narrowGapPagesCompared = 0;
    // TESSIVO_TEXT_MUTOOL_FIGURE=1 also measures mutool against pdftotext.
    const bool measureMutool = qEnvironmentVariableIntValue("TESSIVO_TEXT_MUTOOL_FIGURE") == 1;
    size_t mutoolInCommon = 0, mutoolOfLonger = 0;
    int annotatedCompared = 0;
    for (const QString& name : corpusSweepFiles()) {
        if (popplerNeverEnds(name)) {
            ++leftOut[QStringLiteral("files pdftotext never ends")];
            continue;
        }
        const QString path = dir.filePath(name);
        const QString password = corpusPassword(name);
        engine::TPDFDocument doc;
        engine::TDocOpenParams params;
        params.NoPrompt = 1;
        if (!doc.OpenFile(path, params, password.isEmpty() ? nullptr : &password)) {
            ++leftOut[QStringLiteral("files not opened (") + doc.OpenError.section(QLatin1Char(':'), 0, 0) + ")"];
            continue;
        }
        // Which pages to compare, before pdftotext is asked.
        std::vector<int32_t> pages;
        std::vector<QStringList> pageKinds;
        // Pages with annotations, whose appearances pdftotext adds to the
        // page's text: each word of ours must be among pdftotext's.
        std::vector<bool> annotated;
        for (int32_t p = 0; p < doc.PagesTree.Count; ++p) {
            std::unique_ptr<TPDFObject> page;
            try {
                page = doc.PagesTree.GetPage(p);
            } catch (const std::exception&) {
            }
            if (!page || page->Kind != vtDictionary) {
                ++leftOut[QStringLiteral("pages the page tree does not give")];
                continue;
            }
            const QString why = leftOutBecause(*page, cmapData);
            if (!why.isEmpty()) {
                ++leftOut[QStringLiteral("pages with ") + why];
                continue;
            }
            pages.push_back(p);
            pageKinds.push_back(kindsOf(*page));
            annotated.push_back(hasAnnotations(*page));
        }
        if (pages.empty())
            continue;
        QStringList args{"-q", "-enc", "UTF-8"};
        if (!password.isEmpty())
            args << "-upw" << password;
        const ProcessResult theirs = oracleAnswer("pdftotext", args << path << "-", path);
        if (theirs.exitCode != 0) {
            ++leftOut[QStringLiteral("files pdftotext cannot read")];
            continue;
        }
        const QStringList theirPages = QString::fromUtf8(theirs.out).split(QLatin1Char('\f'));
        // On request, mutool's reading of the same pages beside pdftotext's,
        // the figure ours is measured against (one mutool run per file).
        QStringList mutoolPages;
        if (measureMutool) {
            QTemporaryDir pagesDir;
            const QString pattern = pagesDir.filePath(QStringLiteral("page%d.txt"));
            runProcess("mutool", {"draw", "-q", "-F", "text", "-o", pattern, path});
            for (int32_t p = 0; p < doc.PagesTree.Count; ++p) {
                QFile f(pagesDir.filePath(QStringLiteral("page%1.txt").arg(p + 1)));
                mutoolPages << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString());
            }
        }
        // Pages poppler does not read (a file that gives them in place in
        // /Kids): mutool judges their text (PeerFiles.EveryReaderOpensWhatThePeersOpen).
        if (theirPages.size() < doc.PagesTree.Count && name == QLatin1String("direct-pages.pdf")) {
            ++leftOut[QStringLiteral("files whose pages pdftotext does not read")];
            continue;
        }
        ASSERT_GE(theirPages.size(), doc.PagesTree.Count) << name.toStdString();
        auto extractor = textextract::CreatePDFTextExtractor(path);
        ASSERT_TRUE(extractor) << name.toStdString();
        bool unsupported = false;
        ASSERT_TRUE(extractor->CheckPassword(password, unsupported)) << name.toStdString();
        ASSERT_EQ(extractor->GetPageCount(), doc.PagesTree.Count) << name.toStdString();
        for (size_t k = 0; k < pages.size(); ++k) {
            const int32_t p = pages[k];
            SCOPED_TRACE(QStringLiteral("%1 page %2").arg(name).arg(p + 1).toStdString());
            QString text;
            const bool read = extractor->GetPageText(p, text, 8, false);
            const QStringList ours = words(text);
            const QStringList expected = words(theirPages[p]);
            if (ours.isEmpty() && expected.isEmpty()) {
                ++bothEmpty;
                continue;
            }
            // The words both give, each as often as the fewer of the two
            // give it, against the longer list: a page read blank, or read
            // wrong, fails. pdftotext orders the blocks of a page by its own
            // reading order, which turned forms and columns change.
            const size_t common = sharedWordCount(ours, expected);
            const KnownDifference* known = knownDifference(name, p + 1);
            if (annotated[k] && known) {
                ++leftOut[QStringLiteral("pages that differ for a known reason: ") + known->why];
                continue;
            }
            if (annotated[k]) {
                EXPECT_GE(double(common), 0.95 * double(ours.size()))
                    << "ours: " << ours.join(' ').left(400).toStdString()
                    << "\npdftotext: " << expected.join(' ').left(400).toStdString();
                ++annotatedCompared;
                continue;
            }
            wordsInCommon += common;
            wordsOfLonger += size_t(std::max(ours.size(), expected.size()));
            if (measureMutool) {
                const QStringList theirs2 = words(mutoolPages.value(p));
                mutoolInCommon += sharedWordCount(theirs2, expected);
                mutoolOfLonger += size_t(std::max(theirs2.size(), expected.size()));
            }
            const bool narrowGaps =
                std::any_of(std::begin(kNarrowWordGaps), std::end(kNarrowWordGaps),
                            [&](const auto& k) { return name == QLatin1String(k.first) && p + 1 == k.second; });
            if (known) {
                ++leftOut[QStringLiteral("pages that differ for a known reason: ") + known->why];
                continue;
            }
            EXPECT_TRUE(read) << static_cast<textextract::TPDFGetText&>(*extractor).Error.toStdString();
            EXPECT_GE(double(common), 0.95 * double(std::max(ours.size(), expected.size())))
                << "ours: " << ours.join(' ').left(400).toStdString()
                << "\npdftotext: " << expected.join(' ').left(400).toStdString();
            ++compared;
            wordsCompared += int(expected.size());
            for (const QString& kind : pageKinds[k])
                ++comparedKinds[kind];
            narrowGapPagesCompared += narrowGaps ? 1 : 0;
        }
    }
    // Each page of narrow word gaps the sweep holds was compared, so held to
    // the same words as pdftotext.
    const QStringList swept = corpusSweepFiles();
    EXPECT_EQ(narrowGapPagesCompared,
              std::count_if(std::begin(kNarrowWordGaps), std::end(kNarrowWordGaps),
                            [&](const auto& k) { return swept.contains(QLatin1String(k.first)); }));
    // Words in common over every page read: run-together or split words
    // anywhere lower it.
    // The pages of known differences count here too (99.45% of the listed
    // part, 99.60% of the whole corpus when last measured).
    EXPECT_GE(double(wordsInCommon), 0.994 * double(wordsOfLonger));
    EXPECT_GE(compared, corpusSweepFloor(3400, 1600));
    EXPECT_GE(wordsCompared, corpusSweepFloor(22000, 15500));
    std::printf("compared %d pages (%d words of pdftotext); %d pages without text on either side\n", compared,
                wordsCompared, bothEmpty);
    if (measureMutool)
        std::printf("mutool's words in common with pdftotext on the same pages: %zu of %zu (%.2f%%)\n",
                    mutoolInCommon, mutoolOfLonger,
                    mutoolOfLonger ? 100.0 * double(mutoolInCommon) / double(mutoolOfLonger) : 0.0);
    std::printf("words in common with pdftotext over every page read: %zu of %zu (%.2f%%)\n", wordsInCommon,
                wordsOfLonger, wordsOfLonger ? 100.0 * double(wordsInCommon) / double(wordsOfLonger) : 0.0);
    std::printf("compared one way: %d pages with annotations, whose appearances pdftotext adds: each word of "
                "ours among its words\n",
                annotatedCompared);
    for (const auto& [kind, count] : comparedKinds)
        std::printf("compared: %d pages with %s\n", count, qPrintable(kind));
    for (const auto& [why, count] : leftOut)
        std::printf("left out: %d %s\n", count, qPrintable(why));
}

namespace {

// The share of words two readings of a file have in common, each word as
// often as the fewer of the two give it, against the longer list.
double wordAgreement(const QStringList& a, const QStringList& b)
{
    const qsizetype longer = std::max(a.size(), b.size());
    return longer == 0 ? 1.0 : double(sharedWordCount(a, b)) / double(longer);
}

struct AgreementSums {
    int files = 0;
    double oursMutool = 0, oursPdftotext = 0, peers = 0;
};

// The least mean agreement of our words with each peer's, by the kind of
// font or content a file holds, over the files of that kind both peers
// read. Set a little under what was measured; the peers' agreement with
// each other is printed beside them.
struct AgreementFloor {
    const char* kind;
    double withMutool, withPdftotext;
};

const AgreementFloor kAgreementFloors[] = {
    // Measured over the whole corpus and its everyday part: the lower of the
    // two, less 0.01. The peers' own agreement, whole / part, after each.
    {"every file", 0.965, 0.945},                        // 0.977 / 0.952
    {"simple fonts only", 0.970, 0.955},                 // 0.989 / 0.964
    {"composite fonts in Identity CMaps", 0.990, 0.990}, // 1.000 / 1.000
    // No corpus file holds these two kinds; the fixtures of the font tests
    // judge them.
    {"composite fonts in predefined or embedded CMaps", 0.950, 0.950},
    {"Type 3 fonts", 0.950, 0.950},
    {"ToUnicode maps", 0.965, 0.900},                   // 0.911 / 0.984
    {"embedded fonts without /Encoding", 0.965, 0.895}, // 0.908 / 0.977
    {"form XObjects", 0.840, 0.875},                    // 0.956 / 0.863
    {"annotations", 0.970, 0.895},                      // 0.932 / 0.907
};

// Files whose words differ from both peers' by a rule of this reader: read
// and printed, left out of the means.
const std::pair<const char*, const char*> kFilesReadOtherwise[] = {
    {"duplicate-page-inherited.pdf", "a page named twice in the page tree, which refuses the document"},
    {"page_api_2.pdf", "a page named twice in the page tree, which refuses the document"},
    {"form-no-need-appearances-filled.pdf", "fields without appearances, which the peers draw from their values"},
    {"nontrivial-crypt-filter.pdf", "the appearance of a file attachment annotation, which the peers draw"},
    {"nontrivial-crypt-filter-decrypted.pdf", "the appearance of a file attachment annotation, which the peers draw"},
};

} // namespace

// Every corpus file both peers read, whole: our words beside pdftotext's and
// mutool's. A file read blank or wrong lowers its kind's mean below the
// floor; a sweep that drops files fails on the count.
TEST(TextCorpus, FilesGiveTheWordsOfBothPeers)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QDir dir(qpdfCorpusDir());
    std::map<QString, AgreementSums> byKind;
    std::map<QString, int> leftOut;
    std::vector<std::pair<double, QString>> lowest;
    for (const QString& name : corpusSweepFiles()) {
        if (popplerNeverEnds(name)) {
            ++leftOut[QStringLiteral("files pdftotext never ends")];
            continue;
        }
        const QString path = dir.filePath(name);
        const QString password = corpusPassword(name);
        QStringList popplerArgs{"-q", "-enc", "UTF-8"};
        QStringList mutoolArgs{"draw", "-q", "-F", "txt", "-o", "-"};
        if (!password.isEmpty()) {
            popplerArgs << "-upw" << password;
            mutoolArgs << "-p" << password;
        }
        const ProcessResult poppler = oracleAnswer("pdftotext", popplerArgs << path << "-", path);
        const ProcessResult mutool = oracleAnswer("mutool", mutoolArgs << path, path);
        // mutool fails a file whose pages it read only in part.
        if (poppler.exitCode != 0 || mutool.exitCode != 0) {
            ++leftOut[poppler.exitCode != 0 && mutool.exitCode != 0 ? QStringLiteral("files neither peer reads")
                      : poppler.exitCode != 0                       ? QStringLiteral("files pdftotext cannot read")
                                                                     : QStringLiteral("files mutool reads with errors")];
            continue;
        }
        const QStringList popplerWords = words(QString::fromUtf8(poppler.out));
        const QStringList mutoolWords = words(QString::fromUtf8(mutool.out));
        // The kinds of the file: those of its pages, read as the page sweep
        // reads them.
        QStringList kinds{QStringLiteral("every file")};
        {
            engine::TPDFDocument doc;
            engine::TDocOpenParams params;
            params.NoPrompt = 1;
            if (doc.OpenFile(path, params, password.isEmpty() ? nullptr : &password)) {
                for (int32_t p = 0; p < doc.PagesTree.Count; ++p) {
                    std::unique_ptr<TPDFObject> page;
                    try {
                        page = doc.PagesTree.GetPage(p);
                    } catch (const std::exception&) {
                    }
                    if (!page || page->Kind != vtDictionary)
                        continue;
                    for (const QString& kind : kindsOf(*page))
                        if (!kinds.contains(kind))
                            kinds << kind;
                    if (hasAnnotations(*page) && !kinds.contains(QStringLiteral("annotations")))
                        kinds << QStringLiteral("annotations");
                }
            }
        }
        if (kinds.size() == 1)
            kinds << QStringLiteral("simple fonts only");
        // Ours, every page in order; a file we refuse reads as no words.
        QString ours;
        if (auto extractor = textextract::CreatePDFTextExtractor(path)) {
            bool unsupported = false;
            if (extractor->CheckPassword(password, unsupported)) {
                for (int32_t p = 0; p < extractor->GetPageCount(); ++p) {
                    QString text;
                    extractor->GetPageText(p, text, 8, false);
                    ours += text + QLatin1Char('\f');
                }
            }
        }
        const QStringList ourWords = words(ours);
        if (ourWords.isEmpty() && popplerWords.isEmpty() && mutoolWords.isEmpty()) {
            ++leftOut[QStringLiteral("files without text on any side")];
            continue;
        }
        const double withMutool = wordAgreement(ourWords, mutoolWords);
        const double withPdftotext = wordAgreement(ourWords, popplerWords);
        const double peers = wordAgreement(popplerWords, mutoolWords);
        const auto otherwise = std::find_if(std::begin(kFilesReadOtherwise), std::end(kFilesReadOtherwise),
                                            [&](const auto& f) { return name == QLatin1String(f.first); });
        if (otherwise != std::end(kFilesReadOtherwise)) {
            std::printf("read otherwise: %s (%.3f with mutool, %.3f with pdftotext): %s\n", qPrintable(name),
                        withMutool, withPdftotext, otherwise->second);
            ++leftOut[QStringLiteral("files read otherwise by a rule of ours")];
            continue;
        }
        for (const QString& kind : kinds) {
            AgreementSums& sums = byKind[kind];
            ++sums.files;
            sums.oursMutool += withMutool;
            sums.oursPdftotext += withPdftotext;
            sums.peers += peers;
        }
        lowest.emplace_back(std::min(withMutool, withPdftotext) - peers, name);
    }
    std::printf("%-50s %6s %12s %15s %17s\n", "kind", "files", "ours~mutool", "ours~pdftotext", "pdftotext~mutool");
    for (const AgreementFloor& floor : kAgreementFloors) {
        const AgreementSums& sums = byKind[QString::fromLatin1(floor.kind)];
        if (sums.files == 0)
            continue;
        const double n = sums.files;
        std::printf("%-50s %6d %12.4f %15.4f %17.4f\n", floor.kind, sums.files, sums.oursMutool / n,
                    sums.oursPdftotext / n, sums.peers / n);
        EXPECT_GE(sums.oursMutool / n, floor.withMutool) << floor.kind;
        EXPECT_GE(sums.oursPdftotext / n, floor.withPdftotext) << floor.kind;
    }
    // Over every file, our words agree with each peer at least as well as the
    // other peer does.
    {
        const AgreementSums& all = byKind[QStringLiteral("every file")];
        EXPECT_GE(all.oursMutool, all.peers);
        EXPECT_GE(all.oursPdftotext, all.peers);
    }
    // Every kind counted has its floor.
    for (const auto& entry : byKind) {
        // A structured binding cannot be captured by clang 14's lambdas.
        const QString& kind = entry.first;
        EXPECT_TRUE(std::any_of(std::begin(kAgreementFloors), std::end(kAgreementFloors),
                                [&](const AgreementFloor& f) { return kind == QLatin1String(f.kind); }))
            << kind.toStdString();
    }
    EXPECT_GE(byKind[QStringLiteral("every file")].files, corpusSweepFloor(480, 130));
    std::sort(lowest.begin(), lowest.end());
    for (size_t i = 0; i < std::min<size_t>(lowest.size(), 15); ++i)
        std::printf("furthest below the peers' own agreement: %s (%.3f)\n", qPrintable(lowest[i].second),
                    lowest[i].first);
    for (const auto& [why, count] : leftOut)
        std::printf("left out: %d %s\n", count, qPrintable(why));
}
