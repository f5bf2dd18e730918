// Outlines, annotations and named destinations of the qpdf corpus against
// the peer tools: every outline against qpdf's JSON (titles, destination
// pages, nesting), with MuPDF's outline where qpdf finds no page; every
// page's annotations against the /Annots in qpdf's JSON, also through the
// filter "link,Widget"; named destinations against pdfinfo -dests; the
// damaged name trees of name-tree.pdf put under a catalog; the outline of
// outlines-with-loop.pdf. One qpdf run per file, each with a time-out.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "OutlineTestUtil.h"

#include "core/text/Encodings.h"
#include "pdf/engine/outline/PdfAnnotations.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <iostream>
#include <set>

using namespace tessivo::test;
using namespace tessivo::test::engine;
using tessivo::PDFTextStringToWide;

namespace {

// Milliseconds allowed for each single run of qpdf, mutool or pdfinfo, so one file can cost
// several such spans when more than one tool is asked about it.
constexpr int kOracleTimeoutMs = 30000;

// Opens with the password listed under the bare file name, or with a null password pointer when
// none is listed. False lets the sweeps pass over the file, while the single-file loop test
// asserts on it.
bool openCorpusFile(TPDFDocument& doc, const QString& path)
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    const QString password = corpusPassword(QFileInfo(path).fileName());
    return doc.OpenFile(path, params, password.isEmpty() ? nullptr : &password);
}

// The file's password as option (joined with "=" when the option ends so).
QStringList passwordArgs(const QString& path, const QString& option)
{
    // The lookup goes by file name without directories, as in openCorpusFile, so the tool and this
    // reader open the file with the same password.
    const QString password = corpusPassword(QFileInfo(path).fileName());
    if (password.isEmpty())
        return {};
    // "--password=" with password abc gives the one argument "--password=abc"; "-upw" gives the
    // two arguments "-upw" and "abc". Without a password the list is empty and the command line
    // stays as it was.
    return option.endsWith('=') ? QStringList{option + password} : QStringList{option, password};
}

// Both readers' texts with controls (which this reader reads as blanks)
// made blanks.
QString comparableText(QString s)
{
    // Each character is replaced one for one, so the length is kept and a dropped or added
    // character still shows as a difference. Both sides of a comparison must pass through here.
    for (QChar& c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x9F || c.unicode() == 0xAD)
            c = QLatin1Char(' ');
    return s;
}

// ---- qpdf's JSON ----------------------------------------------------------------------

struct QpdfJson {
    // Items in qpdf's nested form, each with its children under "kids"; qpdfOutlineRows flattens
    // them.
    QJsonArray outlines;
    // One entry per page in document order; "object" holds the page's reference as text.
    QJsonArray pages;
    // Every object keyed as "obj:12 0 R", which is how resolved() finds the target of a reference.
    // Empty when the "qpdf" array does not have its two parts.
    QJsonObject objects;
};

// TimedOut is kept apart from Failed because the sweep prints the names of files that ran out of
// time; both leave the file unjudged.
enum class OracleResult { Ok, Failed, TimedOut };

OracleResult runQpdfJson(const QString& path, QpdfJson& json)
{
    // One run fetches all that both the outline and the annotation comparison need, so the JSON is
    // kept in a struct and handed round rather than asked for again.
    const auto r = runProcess("qpdf",
                              QStringList{"--json=2", "--json-key=outlines", "--json-key=pages", "--json-key=qpdf"} +
                                  passwordArgs(path, "--password=") + QStringList{path},
                              kOracleTimeoutMs);
    if (r.timedOut)
        return OracleResult::TimedOut;
    // qpdf exits with 3 when it succeeded with warnings, which is common for damaged files; its
    // output is still whole enough to judge by. Other non-zero codes count as failure.
    if (r.exitCode != 0 && r.exitCode != 3)
        return OracleResult::Failed;
    // qpdf passes bytes of names through as they are: both sides read the
    // same replacement.
    const QJsonObject top = QJsonDocument::fromJson(QString::fromUtf8(r.out).toUtf8()).object();
    // Text that does not parse yields a null document and so an empty object here, which makes
    // broken JSON a failure rather than a file without outlines or pages.
    if (top.isEmpty())
        return OracleResult::Failed;
    json.outlines = top.value("outlines").toArray();
    json.pages = top.value("pages").toArray();
    const QJsonArray qpdf = top.value("qpdf").toArray();
    // In version 2 of the JSON this key holds an array of two: a header with facts about the file,
    // then the map of objects. Only the second is wanted.
    json.objects = qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
    return OracleResult::Ok;
}

bool isReference(const QJsonValue& v)
{
    // Anchored at both ends, so "12 0 R" matches but a PDF string with the same content does not:
    // qpdf writes that one as "u:12 0 R".
    static const QRegularExpression ref(R"(^\d+ \d+ R$)");
    return v.isString() && ref.match(v.toString()).hasMatch();
}

// A value with one reference followed (a stream stands for its dictionary).
QJsonValue resolved(const QpdfJson& json, const QJsonValue& v)
{
    // Direct values come back unchanged, so callers may pass any entry through here without first
    // asking whether it is a reference.
    if (!isReference(v))
        return v;
    // An object that is not in the map gives an empty object and then an undefined value, which
    // callers read as an empty array, object or string. Only one step is taken: a reference found
    // at the target is returned as it is.
    const QJsonObject o = json.objects.value("obj:" + v.toString()).toObject();
    if (o.contains("stream"))
        return o.value("stream").toObject().value("dict");
    return o.value("value");
}

// A string of qpdf's JSON as text: "u:" text as it is, "b:" bytes as this
// reader decodes them; null for anything else.
std::optional<QString> qpdfText(const QJsonValue& v)
{
    // toString() gives an empty string for numbers, arrays and missing values, so these fall
    // through both prefixes to nullopt, as do names such as "/Link".
    const QString s = v.toString();
    if (s.startsWith("u:"))
        return s.mid(2);
    // The rest is hex digits: "b:4142" becomes the bytes 41 42 and then the text "AB". Decoding
    // uses this reader's own function, so for such strings the comparison tests which string was
    // found, not how it was decoded.
    if (s.startsWith("b:"))
        return PDFTextStringToWide(QByteArray::fromHex(s.mid(2).toLatin1()));
    return std::nullopt;
}

// ---- Outlines ---------------------------------------------------------------------------

struct OutlineRow {
    // Nesting level, 0 for the top items.
    int depth = 0;
    QString title;
    // Page index from 0, or -1 when the item leads to no page. Both tools count from 1, so their
    // numbers are lowered by one on the way in.
    int page = -1;
};

// qpdf's outline in pre-order; false when it lists an item twice (an
// outline that loops, which qpdf walks on past the item met again and this
// reader does not: such files are judged on their own).
bool qpdfOutlineRows(const QJsonArray& items, int depth, std::set<QString>& seen, std::vector<OutlineRow>& rows)
{
    // The set of seen object references is shared by all levels of the recursion, so an item met
    // again under another parent counts as a repeat too. After false, rows holds only the part
    // walked so far and must not be compared.
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        if (!seen.insert(item.value("object").toString()).second)
            return false;
        // The value is null when qpdf found no page. A position of 5 becomes index 4, anything but
        // a number becomes -1.
        const QJsonValue page = item.value("destpageposfrom1");
        rows.push_back(OutlineRow{depth, item.value("title").toString(), page.isDouble() ? page.toInt() - 1 : -1});
        if (!qpdfOutlineRows(item.value("kids").toArray(), depth + 1, seen, rows))
            return false;
    }
    return true;
}

void ourOutlineRows(TPDFBookmarks& items, int depth, std::vector<OutlineRow>& rows)
{
    // Each item is written before its children, the same order as in qpdfOutlineRows, since the
    // test pairs the two lists by index alone.
    for (int32_t i = 0; i < items.Count(); ++i) {
        TPDFBookmark& b = *items.GetItem(i);
        rows.push_back(OutlineRow{depth, b.GetTitle(), b.GetPageIndex()});
        ourOutlineRows(*b.GetChildren(), depth + 1, rows);
    }
}

// MuPDF's outline: depth and page (from 0, -1 none) per item in pre-order;
// empty when mutool gives up (it refuses outlines with cycles).
std::optional<std::vector<OutlineRow>> mutoolOutlineRows(const QString& path)
{
    const auto r = runProcess("mutool", QStringList{"show"} + passwordArgs(path, "-p") + QStringList{path, "outline"},
                              kOracleTimeoutMs);
    // Complaints on the error stream count as failure even with exit code 0, because an outline
    // cut short there would no longer line up with ours.
    if (r.exitCode != 0 || r.timedOut || r.err.contains("error"))
        return std::nullopt;
    std::vector<OutlineRow> rows;
    // A line starts with one of "-", "+" or "|", then tabs for the level, the quoted title and
    // perhaps a page. The title match is greedy, so quotes inside a title do not end it early. Two
    // tabs and "#page=12" give depth 1 and page 11.
    static const QRegularExpression line(R"re(^[-+|](\t+)".*"\t?(#page=(\d+))?)re");
    for (const QByteArray& l : r.out.split('\n')) {
        if (l.isEmpty())
            continue;
        const auto m = line.match(QString::fromUtf8(l));
        // One line that does not fit discards the whole outline: leaving it out would shift all
        // later rows against the items they are paired with.
        if (!m.hasMatch())
            return std::nullopt;
        // The title stays empty because only depth and page of these rows are used.
        rows.push_back(OutlineRow{int(m.captured(1).size()) - 1, {},
                                  m.captured(3).isEmpty() ? -1 : m.captured(3).toInt() - 1});
    }
    return rows;
}

QString rowText(const OutlineRow& r)
{
    return QString("depth %1 page %2 \"%3\"").arg(r.depth).arg(r.page).arg(r.title);
}

// ---- Annotations -------------------------------------------------------------------------

struct AnnotRow {
    // Without the leading slash, as GetSubtype() gives it; empty when the entry is missing or not
    // a name.
    QString subtype;
    // Set only when /Rect has exactly four numbers; otherwise the rectangle is left out of the
    // comparison.
    std::optional<std::array<double, 4>> rect;
    QString contents, name, author, modDate;
};

// Gives one entry per page, also for pages without annotations, so that the caller can index the
// result by page number.
std::vector<std::vector<AnnotRow>> qpdfAnnotations(const QpdfJson& json)
{
    std::vector<std::vector<AnnotRow>> pages;
    for (const QJsonValue& p : json.pages) {
        std::vector<AnnotRow> rows;
        const QJsonObject page = resolved(json, p.toObject().value("object")).toObject();
        const QJsonArray annots = resolved(json, page.value("/Annots")).toArray();
        for (const QJsonValue& a : annots) {
            const QJsonValue value = resolved(json, a);
            // Entries that are null, or references to nothing, are not counted. The test compares
            // counts and then pairs by index, so this reader has to pass over the same entries.
            if (!value.isObject())
                continue;
            const QJsonObject annot = value.toObject();
            AnnotRow row;
            const QString subtype = resolved(json, annot.value("/Subtype")).toString();
            row.subtype = subtype.startsWith('/') ? subtype.mid(1) : QString();
            const QJsonArray rect = resolved(json, annot.value("/Rect")).toArray();
            if (rect.size() == 4) {
                std::array<double, 4> r{};
                bool numbers = true;
                for (int i = 0; i < 4; ++i) {
                    // The array itself may be a reference and so may each of its numbers, hence
                    // resolved() at both levels.
                    const QJsonValue n = resolved(json, rect.at(i));
                    numbers = numbers && n.isDouble();
                    r[size_t(i)] = n.toDouble();
                }
                if (numbers)
                    row.rect = r;
            }
            // A missing entry and an empty string become the same empty text, so the comparison
            // does not tell them apart.
            row.contents = qpdfText(resolved(json, annot.value("/Contents"))).value_or(QString());
            row.name = qpdfText(resolved(json, annot.value("/NM"))).value_or(QString());
            row.author = qpdfText(resolved(json, annot.value("/T"))).value_or(QString());
            row.modDate = qpdfText(resolved(json, annot.value("/M"))).value_or(QString());
            rows.push_back(row);
        }
        pages.push_back(rows);
    }
    return pages;
}

// What differs between an annotation of ours and qpdf's ("" when nothing).
QString annotationDifference(const TPDFCustomAnnotation& ours, const AnnotRow& theirs)
{
    QStringList d;
    if (ours.GetSubtype() != theirs.subtype)
        d << "subtype " + ours.GetSubtype() + " / " + theirs.subtype;
    // The four values are compared in the order left, bottom, right, top, with the numbers as they
    // stand in the file on qpdf's side. The tolerance of 0.001 absorbs rounding from text to
    // number.
    if (theirs.rect) {
        const TPDFRectRec r = ours.GetRect();
        const double mine[4] = {r.Left, r.Bottom, r.Right, r.Top};
        for (int i = 0; i < 4; ++i)
            if (std::abs(mine[i] - (*theirs.rect)[size_t(i)]) > 1e-3)
                d << QString("rect[%1] %2 / %3").arg(i).arg(mine[i]).arg((*theirs.rect)[size_t(i)]);
    }
    // The comparison uses the texts with blanks for controls, but the message prints them as they
    // were read, so a reported pair may differ in more places than the one that failed.
    auto text = [&](const char* what, const QString& a, const QString& b) {
        if (comparableText(a) != comparableText(b))
            d << QString("%1 \"%2\" / \"%3\"").arg(what, a, b);
    };
    text("contents", ours.GetContents(), theirs.contents);
    text("name", ours.GetName(), theirs.name);
    text("author", ours.GetAuthor(), theirs.author);
    const QString date = ours.GetModDate();
    static const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
    // A date without the "D:" prefix must come back unchanged. With it, either the raw string or a
    // text in ISO form is accepted: for "D:20200102030405" a result of "2020-01-02T03:04:05"
    // passes. Only the form is checked then, not the digits.
    if (!theirs.modDate.startsWith("D:") ? date != theirs.modDate
                                         : (date != theirs.modDate && !iso.match(date).hasMatch()))
        d << "moddate \"" + date + "\" / \"" + theirs.modDate + "\"";
    return d.join("; ");
}

// Ignores case to mirror the filter "link,Widget" in the test, whose mixed spelling is there to be
// matched against /Link and /Widget.
bool isLinkOrWidget(const QString& subtype)
{
    return subtype.compare("link", Qt::CaseInsensitive) == 0 || subtype.compare("widget", Qt::CaseInsensitive) == 0;
}

} // namespace

// Differences are gathered in one list and asserted once at the end, so a bad file does not hide
// those after it. Files that do not open, or that qpdf cannot judge, are skipped; the minimum
// counts at the end keep a sweep that skipped too much from passing.
TEST(EngineOutlineCorpus, OutlinesAndAnnotationsAgainstQpdf)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    // mutool is optional, unlike qpdf. Without it an item for which we find a page and qpdf none
    // keeps -1 as its expected page and is reported.
    const bool haveMutool = haveTool("mutool");
    const QDir dir(qpdfCorpusDir());
    int opened = 0, judged = 0, outlines = 0, outlineItems = 0, annotatedFiles = 0, annotations = 0,
        pagesByMutool = 0;
    QStringList timedOut, loops, failures;
    for (const QString& name : corpusSweepFiles()) {
        const QString path = dir.filePath(name);
        TPDFDocument doc;
        if (!openCorpusFile(doc, path))
            continue;
        ++opened;
        QpdfJson json;
        const OracleResult oracle = runQpdfJson(path, json);
        if (oracle == OracleResult::TimedOut)
            timedOut << name;
        if (oracle != OracleResult::Ok)
            continue;
        ++judged;

        // Outline: titles, pages and nesting.
        std::vector<OutlineRow> ours, theirs;
        ourOutlineRows(*GetDocumentOutlineRoot(doc)->GetChildren(), 0, ours);
        std::set<QString> seen;
        // Must run before the sizes are compared: false means theirs is incomplete, and the file
        // is then only listed under loops.
        const bool loopFree = qpdfOutlineRows(json.outlines, 0, seen, theirs);
        if (!ours.empty()) {
            ++outlines;
            outlineItems += int(ours.size());
        }
        std::optional<std::vector<OutlineRow>> mupdf;
        bool mupdfAsked = false;
        if (!loopFree) {
            loops << name;
        } else if (ours.size() != theirs.size()) {
            failures << name + ": " + QString::number(ours.size()) + " outline items, qpdf " +
                            QString::number(theirs.size());
        } else {
            for (size_t i = 0; i < ours.size(); ++i) {
                // A copy, so that MuPDF's page can replace the missing one while title and depth
                // still come from qpdf.
                OutlineRow expected = theirs[i];
                if (expected.page < 0 && ours[i].page >= 0 && haveMutool) {
                    // qpdf finds no page (a named destination it does not
                    // look up): MuPDF's outline decides.
                    if (!mupdfAsked) {
                        // Run at most once per file and only when an item needs it. mupdfAsked is
                        // separate from the result because a failed run leaves mupdf empty and
                        // would otherwise be repeated for each further item.
                        mupdf = mutoolOutlineRows(path);
                        mupdfAsked = true;
                    }
                    // MuPDF's row is trusted only if its outline has as many items as ours and the
                    // same depth at this index, which shows that the rows line up.
                    if (mupdf && mupdf->size() == ours.size() && (*mupdf)[i].depth == expected.depth) {
                        expected.page = (*mupdf)[i].page;
                        ++pagesByMutool;
                    }
                }
                if (ours[i].depth != expected.depth || ours[i].page != expected.page ||
                    comparableText(ours[i].title) != comparableText(expected.title))
                    failures << name + " outline item " + QString::number(i) + ": " + rowText(ours[i]) + " / " +
                                    rowText(expected);
            }
        }

        // Annotations, page by page, when both list the same pages.
        bool samePages = json.pages.size() == doc.GetPageCount();
        // Equal counts alone could hide a different page order, so each page's reference is
        // compared too, as text such as "3 0 R". The loop does not start when the counts differ,
        // which keeps at(p) within range.
        for (int32_t p = 0; samePages && p < doc.GetPageCount(); ++p) {
            const TPDFObjectRef ref = doc.PagesTree.GetPageRef(p);
            samePages = json.pages.at(p).toObject().value("object").toString() ==
                        QString("%1 %2 R").arg(ref.Number).arg(ref.Generation);
        }
        // Annotations are paired by page index, so with different page lists every comparison
        // below would be meaningless.
        if (!samePages)
            continue;
        const auto expected = qpdfAnnotations(json);
        // Holds pointers into expected, which is const and lives to the end of this file's pass,
        // so they stay valid.
        std::vector<const AnnotRow*> expectedFiltered;
        bool any = false;
        for (int32_t p = 0; p < doc.GetPageCount(); ++p) {
            const auto list = GetDocumentAnnotations(doc, p, {});
            const std::vector<AnnotRow>& rows = expected[size_t(p)];
            // Collected before the count check below, whose continue would otherwise drop this
            // page's links and widgets from the filtered list.
            for (const AnnotRow& row : rows)
                if (isLinkOrWidget(row.subtype))
                    expectedFiltered.push_back(&row);
            if (list->Count() != int32_t(rows.size())) {
                failures << name + " page " + QString::number(p + 1) + ": " + QString::number(list->Count()) +
                                " annotations, qpdf " + QString::number(rows.size());
                continue;
            }
            any = any || list->Count() > 0;
            annotations += list->Count();
            for (int32_t i = 0; i < list->Count(); ++i) {
                const QString d = annotationDifference(*list->GetItem(i), rows[size_t(i)]);
                if (!d.isEmpty())
                    failures << name + " page " + QString::number(p + 1) + " annotation " + QString::number(i) +
                                    ": " + d;
            }
        }
        // Counts the file once, however many of its pages carry annotations.
        annotatedFiles += any ? 1 : 0;
        // The call with page -1 is checked against the links and widgets of all pages strung
        // together in page order, so both the filter and the order across pages are tested.
        const auto filtered = GetDocumentAnnotations(doc, -1, "link,Widget");
        if (filtered->Count() != int32_t(expectedFiltered.size())) {
            failures << name + ": " + QString::number(filtered->Count()) + " links and widgets, qpdf " +
                            QString::number(expectedFiltered.size());
        } else {
            for (int32_t i = 0; i < filtered->Count(); ++i) {
                const QString d = annotationDifference(*filtered->GetItem(i), *expectedFiltered[size_t(i)]);
                if (!d.isEmpty())
                    failures << name + " link or widget " + QString::number(i) + ": " + d;
            }
        }
    }
    std::cout << opened << " files opened, " << judged << " judged by qpdf; " << outlines << " outlines of "
              << outlineItems << " items (" << pagesByMutool << " pages judged by mutool), " << annotations
              << " annotations in " << annotatedFiles << " files\n";
    // Time-outs and loops are printed for information only; neither fails the test by itself.
    if (!timedOut.isEmpty())
        std::cout << "qpdf timed out on: " << timedOut.join(", ").toStdString() << "\n";
    if (!loops.isEmpty())
        std::cout << "outlines that loop, judged on their own: " << loops.join(", ").toStdString() << "\n";
    // The comparison must have had something to judge.
    EXPECT_GE(judged, corpusSweepFloor(400, 110));
    EXPECT_GE(outlines, 8);
    EXPECT_GE(annotatedFiles, corpusSweepFloor(20, 8));
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
}

namespace {

struct PdfinfoDest {
    // Page index from 0, lowered from the number pdfinfo prints.
    int page = -1;
    QString fit;
    QString name;
};

// pdfinfo -dests: "PAGE [ FIT ... ] "NAME"" per destination.
std::vector<PdfinfoDest> pdfinfoDests(const QString& path)
{
    const auto r = runProcess("pdfinfo", QStringList{"-dests"} + passwordArgs(path, "-upw") + QStringList{path},
                              kOracleTimeoutMs);
    std::vector<PdfinfoDest> dests;
    // A line like 4 [ XYZ 0 792 null ] "Intro" gives page 3, fit XYZ and name Intro; the
    // coordinates are skipped. Headings and other lines do not match and are passed over, so a run
    // without usable output yields an empty list.
    static const QRegularExpression line(R"raw(^\s*(\d+) \[ (\w+)[^\]]*\] "(.*)"$)raw");
    for (const QByteArray& l : r.out.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (m.hasMatch())
            dests.push_back(PdfinfoDest{m.captured(1).toInt() - 1, m.captured(2), m.captured(3)});
    }
    return dests;
}

} // namespace

// pdfinfo supplies the names as well as the answers: each name it lists is looked up here, and
// page and fit must agree. Names that only this reader would find are not noticed.
TEST(EngineOutlineCorpus, NamedDestinationsAgainstPdfinfo)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QDir dir(qpdfCorpusDir());
    int files = 0, names = 0;
    QStringList failures;
    for (const QString& name : corpusSweepFiles()) {
        const QString path = dir.filePath(name);
        TPDFDocument doc;
        if (!openCorpusFile(doc, path) || !doc.Catalog)
            continue;
        // Only files that bind names are asked about.
        const auto namesDict = doc.Catalog->GetKeyObject("/Names");
        // Names can be bound in two places: the name tree under /Names /Dests, or the older plain
        // dictionary in the catalog's own /Dests. Either is enough; the check spares a pdfinfo run
        // for all other files.
        const bool tree = namesDict && namesDict->Kind == vtDictionary && namesDict->GetValueType("/Dests") != vtNone;
        if (!tree && doc.Catalog->GetValueType("/Dests") == vtNone)
            continue;
        ++files;
        for (const PdfinfoDest& d : pdfinfoDests(path)) {
            ++names;
            // The plain lookup comes first, and the one with the extra argument is tried only when
            // it finds nothing, so a hit of the first kind wins.
            auto found = FindNamedDestination(doc, d.name);
            if (!found)
                found = FindNamedDestination(doc, d.name, true);
            // A name may be bound to the destination array itself or to a dictionary that holds it
            // under /D. The unwrapped value replaces found, so the test for null below applies to
            // it.
            if (found && found->Kind == vtDictionary)
                found = found->GetKeyObject("/D");
            // Called even when found is null, because dest is also needed for the failure message;
            // ReadPDFDestination therefore has to accept a null pointer.
            const TPDFDestination dest = ReadPDFDestination(doc, found.get());
            if (!found || dest.PageIndex != d.page || PDFFitTypeName(dest.FitType) != d.fit.toLatin1())
                failures << QString("%1 \"%2\": page %3 %4 / %5 %6")
                                .arg(name, d.name)
                                .arg(dest.PageIndex)
                                .arg(QString::fromLatin1(PDFFitTypeName(dest.FitType)))
                                .arg(d.page)
                                .arg(d.fit);
        }
    }
    std::cout << names << " named destinations in " << files << " files\n";
    EXPECT_GE(names, corpusSweepFloor(8, 4));
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
}

namespace {

// The file with an update whose catalog takes root as its /Names /Dests.
QByteArray withDestsTree(const QByteArray& file, int root)
{
    // The last "startxref" belongs to the newest revision. Skipping its 9 letters leaves the
    // offset on the next line, which becomes /Prev so that all older objects stay reachable.
    const qsizetype sx = file.lastIndexOf("startxref");
    const qlonglong previous = file.mid(sx + 9).trimmed().split('\n').first().trimmed().toLongLong();
    QByteArray out = file;
    // The line end has to be added before the offset is taken, or the table would point one byte
    // short of the object.
    if (!out.endsWith('\n'))
        out += '\n';
    const qsizetype at = out.size();
    // Reuses the number 1 0, so this catalog takes the place of any earlier object of that number,
    // and the pages are still taken from object 2. The file itself is not touched; only the
    // returned copy is longer.
    out += "1 0 obj\n<</Type/Catalog/Pages 2 0 R/Names<</Dests " + QByteArray::number(root) + " 0 R>>>>\nendobj\n";
    const qsizetype xref = out.size();
    // The section "1 1" covers one object starting at number 1. An entry must be exactly 20 bytes:
    // 10 digits, blank, 5 digits, blank, "n" and a two-byte line end. An offset of 4321 is written
    // as 0000004321.
    out += "xref\n1 1\n" + QByteArray::number(at).rightJustified(10, '0') + " 00000 n\r\ntrailer\n<</Size 38/Root 1 0 R/Prev " +
           QByteArray::number(previous) + ">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

// The trees of name-tree.pdf (kept there apart from its catalog) put under a
// catalog one by one: the sound one gives its names, the damaged ones
// (leaves of odd length, a kid that is a string, limits of one item, a kid
// chain leading back) end cleanly with what they hold reachably.
TEST(EngineOutlineCorpus, DamagedNameTrees)
{
    TESSIVO_REQUIRE_CORPUS();
    const QByteArray file = readFileBytes(qpdfCorpusDir() + "/name-tree.pdf");
    ASSERT_FALSE(file.isEmpty());
    // The order matters: each expected line below has one answer per name at the same position, 22
    // in all. The last name is in none of the trees and must give "-" throughout.
    const QStringList asked = {"01 one", QString::fromUtf8("06 σιχ"), QString::fromUtf8("07 sev•n"), "11 elephant",
                               "12 twelve", "15 fifteen", "20 twenty", "22 twenty-two", "29 twenty-nine",
                               "A", "B", "C", "D", "E", "F", "G", "N", "O", "Q", "W", "Z", "missing"};
    // What each tree gives for the names asked, in order ("-": not found).
    const std::map<int, QString> expected = {
        {8, "one! six! seven! elephant? twelve! fifteen! twenty. twenty-two! twenty-nine! - - - - - - - - - - - - -"},
        {13, "- - - - - - - - - - - - - - - - - - - - - -"},
        {14, "- - - - - - - - - - - - - - - - - - - - - -"},
        {16, "- - - - - - - - - A - - - - - - - - Q - Z -"},
        {17, "- - - - - - - - - - B - - - - - - - - W - -"},
        {21, "- - - - - - - - - - - - - - - - - - - - - -"},
        {23, "- - - - - - - - - - - C - - - - - - Q - Z -"},
        {28, "- - - - - - - - - - - - D - - - - - - - Z -"},
        {31, "- - - - - - - - - - - - - E - G N O - - - -"},
    };
    // Each tree gets a freshly opened document, so nothing cached for one can answer for another.
    for (const auto& [root, answers] : expected) {
        SCOPED_TRACE("tree " + std::to_string(root));
        TPDFDocument doc;
        // A document that does not open ends the whole test here, whereas a wrong answer below is
        // recorded and the remaining trees are still tried.
        ASSERT_TRUE(openBytes(doc, withDestsTree(file, root)));
        QStringList got;
        // Twice: the second round is answered from what the first cached.
        for (int round = 0; round < 2; ++round) {
            got.clear();
            for (const QString& name : asked) {
                const auto found = FindNamedDestination(doc, name);
                // The value bound to a name is a plain string in these trees rather than a
                // destination, so it can be compared directly as text.
                got << (found ? PDFTextStringToWide(found->AsString()) : QStringLiteral("-"));
            }
            EXPECT_EQ(got.join(' '), answers) << "round " << round;
        }
    }
}

// Covers the kind of file that the comparison with qpdf sets aside. The whole outline is compared
// as one text, two blanks per level, so an item visited again would show as an extra line and a
// branch given up too early as a missing one.
TEST(EngineOutlineCorpus, OutlineWithLoop)
{
    TESSIVO_REQUIRE_CORPUS();
    TPDFDocument doc;
    ASSERT_TRUE(openCorpusFile(doc, qpdfCorpusDir() + "/outlines-with-loop.pdf"));
    // Item 36's /Next leads back to its parent: the chain ends there.
    EXPECT_EQ(describeOutline(doc), "Potato 1 -> 5: /XYZ null null null|5|XYZ|- - - - -\n"
                                    "  Mern 1.1 -> 11: /Fit|11|Fit|- - - - -\n"
                                    "    Biherbadem 1.1.1 -> 12: /FitV 100|12|FitV|100 - - - -\n"
                                    "      Glarpenspliel (A, name) 1.1.1.1 -> 18: /XYZ null null null|18|XYZ|- - - - -\n"
                                    "      Hagoogamagoogle 1.1.1.2 -> 19: /XYZ null null null|19|XYZ|- - - - -\n"
                                    "    Gawehwehweh 1.1.2 -> 12: /XYZ null null null|12|XYZ|- - - - -\n"
                                    "      Jawarnianbvarwash 1.1.2.1 -> 22: /XYZ null null null|22|XYZ|- - - - -\n"
                                    "Salad 2 -> 15: /XYZ 66 756 3|15|XYZ|66 756 3 - -");
}
