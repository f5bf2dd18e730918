// The reader's outline model read and edited through the probe, judged by
// qpdf and mutool: fixtures built here, damaged ones among them, and the
// corpus files with outlines.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <functional>

using namespace tessivo;

namespace {

// Reuses the temporary directory, so a second fixture of the same name replaces the first:
// WriteOnly truncates. EXPECT is used because ASSERT cannot return from a function with a result.
// The file is flushed and closed when it leaves scope, before the path reaches another process.
QString writeFixture(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(test::testTempDir()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray pageContent(const char* text)
{
    // The text lands inside a PDF literal string, so parentheses or backslashes in it would have
    // to arrive already escaped.
    return test::StreamObject(QByteArray("BT /F1 24 Tf 72 700 Td (") + text + ") Tj ET");
}

// The parent is fixed as object 2, so every fixture has to keep its page tree there. The extra
// bytes are placed inside the page dictionary, as key and value pairs such as /Annots.
QByteArray page(int contents, const QByteArray& extra = {})
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(contents) +
           " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> " +
           extra + " >>";
}

// The /S names of the action types 1 to 20, each with what it needs.
const char* const kEveryKind[] = {
    "/S /GoTo /D [3 0 R /Fit]",
    "/S /GoToR /F (other.pdf) /D [1 /FitH 400]",
    "/S /GoToE /D [0 /Fit]",
    "/S /GoToDPart",
    "/S /Launch /F (tool.sh)",
    "/S /Thread /D 0",
    "/S /URI /URI (http://example.org/every)",
    "/S /Sound",
    "/S /Movie",
    "/S /Hide /T (field)",
    "/S /Named /N /FirstPage",
    "/S /SubmitForm /F (http://example.org/submit)",
    "/S /ResetForm",
    "/S /ImportData /F (data.fdf)",
    "/S /JavaScript /JS (app.beep\\(0\\))",
    "/S /SetOCGState /State []",
    "/S /Rendition",
    "/S /Trans",
    "/S /GoTo3DView",
    "/S /RichMediaExecute",
};

// Three levels, colours, styles, open and closed items, a bare /Dest, a
// named and an indirect destination (that one shared by an item, a name
// and a link), chains of /Next (a dictionary and an array) and an item
// whose chain holds every kind of action.
QByteArray richOutline()
{
    // Index i holds object i + 1, so o[19] is what the rest of the fixture calls 20 0 R. Numbers
    // left unassigned stay null objects. The highest one used is object 49, the end of the long
    // action chain.
    QList<QByteArray> o(60, "null");
    // Destinations can be looked up in two places: the name tree is keyed by strings, here (chap),
    // and the older /Dests dictionary, object 23, by name objects, here /sec.
    o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R /Names << /Dests << /Names [(chap) 20 0 R] >> >> "
           "/Dests 23 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    o[2] = page(5, "/Annots [21 0 R]");
    o[3] = page(22);
    o[4] = pageContent("Page one");
    // The root counts the items on show: the four top items plus One.A under the open One, which
    // makes 5. One.A.i and the two children of Three are hidden below closed items and do not
    // count.
    o[5] = "<< /Type /Outlines /First 7 0 R /Last 16 0 R /Count 5 >>";
    // The flags value 2 is bold, and the destination page, object 4, is the second page, which the
    // probe reports as index 1.
    o[6] = "<< /Title (One) /Parent 6 0 R /Next 8 0 R /Dest [4 0 R /XYZ 10 700 0] /C [1 0 0] /F 2 "
           "/First 10 0 R /Last 10 0 R /Count 1 >>";
    o[7] = "<< /Title (Two) /Parent 6 0 R /Prev 7 0 R /Next 9 0 R /A 11 0 R /F 1 >>";
    // The negative count marks the item as closed while still giving the two children it would
    // show.
    o[8] = "<< /Title (Three) /Parent 6 0 R /Prev 8 0 R /Next 16 0 R /Dest (chap) /First 13 0 R /Last 14 0 R "
           "/Count -2 >>";
    o[9] = "<< /Title (One.A) /Parent 7 0 R /A << /S /URI /URI (http://example.org/) >> /First 15 0 R "
           "/Last 15 0 R /Count -1 >>";
    // Head of the chain of Two: 11 leads to 12 by a single reference, and 12 leads to 24 and 25 by
    // an array, so one chain exercises both forms of /Next.
    o[10] = "<< /Type /Action /S /GoTo /D [3 0 R /Fit] /Next 12 0 R >>";
    o[11] = "<< /Type /Action /S /JavaScript /JS (app.alert\\(1\\)) /Next [24 0 R 25 0 R] >>";
    o[12] = "<< /Title (Three.A) /Parent 9 0 R /Next 14 0 R /A << /S /Launch /F (a/b.pdf) /NewWindow true >> >>";
    o[13] = "<< /Title (Three.B) /Parent 9 0 R /Prev 13 0 R /Dest 20 0 R /C [0 0 1] /F 3 >>";
    // Flags 3 is italic and bold together. The destination is a reference to object 20 and not an
    // array of its own, so an edit that wrote into that object would also move the name and the
    // link.
    o[14] = "<< /Title (One.A.i) /Parent 10 0 R /Dest /sec >>";
    // The destination is a name object and not a string, so it has to be found through the
    // catalog's /Dests dictionary.
    o[15] = "<< /Title (Every kind) /Parent 6 0 R /Prev 9 0 R /A 30 0 R >>";
    o[19] = "[3 0 R /FitH 500]";
    o[20] = "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Dest 20 0 R >>";
    o[21] = pageContent("Page two");
    o[22] = "<< /sec [4 0 R /Fit] >>";
    o[23] = "<< /S /Named /N /NextPage >>";
    o[24] = "<< /S /URI /URI (http://example.org/next) >>";
    // Entry i becomes object 30 + i and points on to 31 + i: the first is object 30 with /Next 31,
    // the nineteenth object 48 with /Next 49. The twentieth has no /Next and ends the chain.
    for (int i = 0; i < 20; ++i)
        o[29 + i] = QByteArray("<< /Type /Action ") + kEveryKind[i] +
                    (i < 19 ? " /Next " + QByteArray::number(31 + i) + " 0 R >>" : QByteArray(" >>"));
    return test::BuildPdf(o);
}

// A failed run is recorded but does not stop the test. Output that is not JSON gives an empty
// object, so the lookups that follow find default values and not a crash.
QJsonObject probeJson(const QStringList& args)
{
    const test::ProcessResult r = test::runProbe(args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// Items (the probe's or qpdf's, which both give "title", "open" and
// "kids") as "depth title state" lines, children after their parent,
// state "+" open, "-" closed, "" for a leaf.
void flatten(const QJsonArray& items, int depth, QStringList& out)
{
    // The parent's line is added before the recursion, which gives the order in which mutool lists
    // its items and lets the lists be compared directly.
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        const QJsonArray kids = item["kids"].toArray();
        // The title and the state go into one call of arg so that a title holding a marker such as
        // %3 is not substituted again. A leaf ends in a space, as in "0 Two ", because its state
        // is empty.
        out << QStringLiteral("%1 %2 %3")
                   .arg(depth)
                   .arg(item["title"].toString(), kids.isEmpty() ? QString() : item["open"].toBool() ? "+" : "-");
        flatten(kids, depth + 1, out);
    }
}

// mutool's outline listing in the same form: a tab per level, "-" before
// an open item with children, "+" before a closed one.
QStringList flattenMutool(const QByteArray& listing)
{
    QStringList out;
    for (const QByteArray& line : listing.split('\n')) {
        // Drops the empty piece that split leaves after the last newline, and other lines too
        // short to hold a sign, a tab and a quote.
        if (line.size() < 3)
            continue;
        // The title runs from the first quote to the last, so quotes within a title stay part of
        // it.
        const int quote = line.indexOf('"');
        const int end = line.lastIndexOf('"');
        if (quote < 2 || end <= quote)
            continue;
        // The sign and one tab stand before the quote even at the top level. A quote at index 2 is
        // therefore depth 0, and one at index 3 is depth 1.
        const int depth = quote - 2;
        // The signs are swapped on the way out, because mutool's "-" marks an open item and
        // flatten writes "+" for that.
        const char sign = line[0];
        out << QStringLiteral("%1 %2 %3")
                   .arg(depth)
                   .arg(QString::fromUtf8(line.mid(quote + 1, end - quote - 1)),
                        sign == '-' ? "+" : sign == '+' ? "-" : "");
    }
    return out;
}

// The exit code is not looked at here. If qpdf gives no JSON the result is an empty array, which
// then differs from the outline a test expects.
QJsonArray qpdfOutlines(const QString& file, const QString& password = {})
{
    QStringList args{QStringLiteral("--json=2"), QStringLiteral("--json-key=outlines")};
    if (!password.isEmpty())
        args << "--password=" + password;
    const test::ProcessResult r = test::runProcess(QStringLiteral("qpdf"), args << file);
    return QJsonDocument::fromJson(r.out).object()["outlines"].toArray();
}

// The outline's items as "title" (children in brackets after "+" open or
// "-" closed), from qpdf's reading.
QString treeText(const QJsonArray& items)
{
    // Siblings are joined with commas and children nested in brackets, so titles, order, nesting
    // and open state fit in one string: an open One with a leaf A beside a leaf Two reads
    // "One+[A],Two".
    QStringList parts;
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        QString text = item["title"].toString();
        const QJsonArray kids = item["kids"].toArray();
        if (!kids.isEmpty())
            text += (item["open"].toBool() ? "+[" : "-[") + treeText(kids) + "]";
        parts << text;
    }
    return parts.join(',');
}

// For intact files only: qpdf exits with 3 when it has nothing but warnings, and that counts as a
// failure here. The password is needed for files that cannot be opened without one.
void expectCleanCheck(const QString& file, const QString& password = {})
{
    QStringList args{QStringLiteral("--check")};
    if (!password.isEmpty())
        args << "--password=" + password;
    const test::ProcessResult r = test::runProcess(QStringLiteral("qpdf"), args << file);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("WARNING") || r.err.contains("WARNING")) << r.out.toStdString() << r.err.toStdString();
}

// Every item's links agree (/Parent, /Prev, /Last) and every /Count equals
// what the tree gives: the items an open item shows, negative when closed,
// none for a leaf. Read from qpdf's objects.
void expectCountsAndLinks(const QString& file)
{
    // Reads the raw objects instead of qpdf's outline summary, since the summary does not show the
    // /Parent, /Prev and /Last entries that an edit has to keep in step.
    const test::ProcessResult r =
        test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"), file});
    // In version 2 of qpdf's JSON the "qpdf" key is an array, with a header first and the object
    // table second.
    const QJsonObject objects = QJsonDocument::fromJson(r.out).object()["qpdf"].toArray().at(1).toObject();
    // An indirect reference appears as a string such as "7 0 R", and its object is stored under
    // "obj:7 0 R". Anything that does not resolve gives an empty dictionary.
    const auto dict = [&](const QJsonValue& ref) {
        return objects["obj:" + ref.toString()].toObject()["value"].toObject();
    };
    const QJsonObject trailer = objects["trailer"].toObject()["value"].toObject();
    const QJsonValue outlinesRef = dict(trailer["/Root"])["/Outlines"];
    // The root's reference is what the /Parent of the top items is compared with, so the outline
    // dictionary must be an indirect object.
    ASSERT_TRUE(outlinesRef.isString());
    // Shared by the whole walk and not kept per level, so an item reached twice is caught whether
    // the loop runs through /Next or back up through /First.
    QSet<QString> seen;
    // Returns how many items are shown below this one once it is open. A std::function is used
    // because the lambda has to call itself by name.
    std::function<int(const QString&, const QJsonObject&, bool)> visible = [&](const QString& ref,
                                                                               const QJsonObject& item,
                                                                               bool isRoot) -> int {
        int total = 0;
        QJsonValue child = item["/First"];
        QString prev;
        while (child.isString()) {
            const QString childRef = child.toString();
            // Without this stop a damaged outline would keep the walk going for ever.
            if (seen.contains(childRef)) {
                ADD_FAILURE() << "the outline loops at " << childRef.toStdString();
                break;
            }
            seen.insert(childRef);
            const QJsonObject c = dict(child);
            EXPECT_EQ(c["/Parent"].toString(), ref) << childRef.toStdString();
            // For the first child prev is still empty, and a missing /Prev reads as empty too, so
            // this also demands that a first child has no /Prev.
            EXPECT_EQ(c["/Prev"].toString(), prev) << childRef.toStdString();
            // Runs for closed items as well, so their subtrees are checked even though their
            // numbers do not reach the parent's total.
            const int below = visible(childRef, c, false);
            const bool open = c["/Count"].toInt() > 0;
            // In the rich fixture One is open with one item on show and gives 2, while Two, Three
            // and Every kind give 1 each, which makes the root's 5. Three is closed, so its two
            // children add nothing.
            total += 1 + (open ? below : 0);
            prev = childRef;
            child = c["/Next"];
        }
        // After the loop prev is the last child reached, or empty for a leaf, which therefore must
        // not have a /Last.
        EXPECT_EQ(item["/Last"].toString(), prev) << ref.toStdString();
        if (prev.isEmpty()) {
            // The root of an outline without items is exempt and may carry a /Count.
            if (!isRoot)
                EXPECT_TRUE(item["/Count"].isUndefined()) << "a leaf with /Count: " << ref.toStdString();
        } else {
            // Only the size is compared, because the sign is the open state itself and the tree
            // text judges that. The root cannot be closed, so its count must be positive as well.
            const int count = item["/Count"].toInt();
            EXPECT_EQ(std::abs(count), total) << ref.toStdString();
            if (isRoot)
                EXPECT_EQ(count, total);
        }
        return total;
    };
    visible(outlinesRef.toString(), dict(outlinesRef), true);
}

// The tests search this output as text and name objects by their fixture numbers, so they rely on
// a save keeping those numbers.
QByteArray showObject(const QString& file, int number)
{
    return test::runProcess(QStringLiteral("qpdf"), {"--show-object=" + QString::number(number), file}).out;
}

QStringList actionTypes(const QJsonObject& item)
{
    QStringList types;
    for (const QJsonValue& a : item["actions"].toArray())
        types << a.toObject()["type"].toString();
    return types;
}

// The item's action at index; empty when it has none there.
QJsonObject actionAt(const QJsonObject& item, int index)
{
    // The bounds check lets a test go on after a chain came out too short: the lookup fails its
    // expectations instead of reading past the array.
    const QJsonArray actions = item["actions"].toArray();
    return index < actions.size() ? actions.at(index).toObject() : QJsonObject();
}

// The item at a path of child indexes in the probe's items; empty when
// there is none.
QJsonObject itemAt(const QJsonObject& result, const QString& path)
{
    // Each part of the path picks a child by zero-based index: "2/1" takes the third top item and
    // then its second child, Three.B. One step past the end gives an empty object.
    QJsonObject item;
    QJsonArray items = result["items"].toArray();
    for (const QString& part : path.split('/')) {
        const int index = part.toInt();
        if (index >= items.size())
            return {};
        item = items.at(index).toObject();
        items = item["kids"].toArray();
    }
    return item;
}

} // namespace

// The same file is read by the probe, qpdf and mutool, and all three readings are brought into one
// line form. Only then are colours, destinations and actions compared with the values written in
// the fixture.
TEST(ReaderOutline, ModelReadsWhatQpdfAndMutoolRead)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = writeFixture("rich.pdf", richOutline());
    // Checks the fixture itself first, so that a later difference points at the reading and not at
    // a badly built file.
    expectCleanCheck(file);
    const QJsonObject model = probeJson({QStringLiteral("outline-model"), file});
    QStringList fromModel, fromQpdf;
    flatten(model["items"].toArray(), 0, fromModel);
    flatten(qpdfOutlines(file), 0, fromQpdf);
    EXPECT_EQ(fromModel, fromQpdf);
    const test::ProcessResult mutool = test::runProcess(QStringLiteral("mutool"), {"show", file, "outline"});
    EXPECT_EQ(fromModel, flattenMutool(mutool.out));
    // Four top items, One.A, One.A.i, Three.A and Three.B. The number matters because three empty
    // lists would agree with each other too.
    EXPECT_EQ(fromModel.size(), 8);

    // Pages of destinations: a bare one, a named one through the name tree,
    // one through the old /Dests dictionary and an indirect one.
    const QJsonObject one = itemAt(model, "0");
    // The components of /C run from 0 to 1, so [1 0 0] becomes ff, 00, 00.
    EXPECT_EQ(one["color"].toString(), "#ff0000");
    EXPECT_TRUE(one["bold"].toBool());
    EXPECT_FALSE(one["italic"].toBool());
    EXPECT_EQ(one["count"].toInt(), 1);
    const QJsonObject dest = actionAt(one, 0);
    EXPECT_EQ(dest["type"].toString(), "GoTo");
    // Pages count from 0: the destination names object 4, the second entry of /Kids.
    EXPECT_EQ(dest["page"].toInt(), 1);
    EXPECT_EQ(dest["view"].toInt(), 1);
    // The parameters follow the order of the destination array, here left 10, top 700, zoom 0, so
    // index 1 is the top.
    EXPECT_EQ(dest["params"].toArray().at(1).toDouble(), 700.0);
    // The string (chap) leads through the name tree to object 20, which is [3 0 R /FitH 500]: the
    // first page, with view 3 standing for /FitH.
    EXPECT_EQ(actionAt(itemAt(model, "2"), 0)["page"].toInt(), 0);
    EXPECT_EQ(actionAt(itemAt(model, "2"), 0)["view"].toInt(), 3);
    EXPECT_EQ(itemAt(model, "2")["count"].toInt(), -2);
    // One.A.i names /sec, which object 23 maps to the second page.
    EXPECT_EQ(actionAt(itemAt(model, "0/0/0"), 0)["page"].toInt(), 1);
    const QJsonObject shared = itemAt(model, "2/1");
    EXPECT_EQ(shared["color"].toString(), "#0000ff");
    EXPECT_TRUE(shared["bold"].toBool() && shared["italic"].toBool());
    EXPECT_EQ(actionAt(shared, 0)["page"].toInt(), 0);

    // The chain of "Two": a dictionary /Next, then an array of two.
    const QJsonObject two = itemAt(model, "1");
    EXPECT_EQ(actionTypes(two), (QStringList{"GoTo", "JavaScript", "Named", "URI"}));
    const QJsonArray chain = two["actions"].toArray();
    // The fixture escapes the parentheses for the PDF string, and the model gives the script back
    // without the backslashes.
    EXPECT_EQ(chain.at(1).toObject()["text"].toString(), "app.alert(1)");
    EXPECT_EQ(chain.at(2).toObject()["kind"].toInt(), 5);
    EXPECT_EQ(chain.at(2).toObject()["text"].toString(), "NextPage");
    EXPECT_EQ(chain.at(3).toObject()["text"].toString(), "http://example.org/next");
    const QJsonObject launch = actionAt(itemAt(model, "2/0"), 0);
    // The kind is not the position in kEveryKind: Launch is the fifth entry there but has kind 4.
    EXPECT_EQ(launch["kind"].toInt(), 4);
    EXPECT_EQ(launch["text"].toString(), "a/b.pdf");
    EXPECT_TRUE(launch["newWindow"].toBool());

    // Every kind of action, in chain order.
    QStringList every;
    // Takes the second word of each entry and drops its slash: "/S /GoTo /D [3 0 R /Fit]" gives
    // "GoTo". The expected order thus comes from the same table that built the chain.
    for (const char* kind : kEveryKind)
        every << QString::fromLatin1(kind).section(' ', 1, 1).mid(1);
    EXPECT_EQ(actionTypes(itemAt(model, "3")), every);
    const QJsonArray kinds = itemAt(model, "3")["actions"].toArray();
    EXPECT_EQ(kinds.at(1).toObject()["kind"].toInt(), 2);
    EXPECT_EQ(kinds.at(1).toObject()["text"].toString(), "other.pdf");
    // A destination in another file gives its page as a number and not as a reference, so the 1
    // from the fixture comes through unchanged.
    EXPECT_EQ(kinds.at(1).toObject()["page"].toInt(), 1);
    EXPECT_EQ(kinds.at(6).toObject()["text"].toString(), "http://example.org/every");
    EXPECT_EQ(kinds.at(14).toObject()["text"].toString(), "app.beep(0)");
}

// Every case runs a list of edits on the same input, saves to a new file and has the result read
// back by the probe, qpdf and mutool. Whatever the edit, the links and counts must hold and the
// page text must stay the same.
TEST(ReaderOutline, EditsKeepTheOutlineWhole)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString input = writeFixture("rich.pdf", richOutline());
    const QString original =
        "One+[One.A-[One.A.i]],Two,Three-[Three.A,Three.B],Every kind";
    ASSERT_EQ(treeText(qpdfOutlines(input)), original);
    const QByteArray inputText = test::runProcess(QStringLiteral("pdftotext"), {input, "-"}).out;
    // Makes sure text was extracted at all, since two empty outputs would compare equal after each
    // edit.
    ASSERT_TRUE(inputText.contains("Page two"));

    // The ops are a flat list, so one case can hold several edits in a row. A refused case expects
    // an error and yet a saved file whose tree is that of the input.
    struct Case {
        const char* name;
        QStringList ops;
        QString tree;  // empty: as the input
        bool refused = false;
        std::function<void(const QJsonObject& readBack, const QString& out)> check = {};
    };
    // Paths are child indexes, with "" for the top level. A move takes the item, the new parent
    // and the index there, counted after the item has been taken out: moving 0 to "" at 3 puts One
    // last of four. A parent that loses its only child becomes a leaf. A leaf that gains a child
    // comes out open, while a closed item that gains one stays closed.
    const Case cases[] = {
        {"rename", {"title", "1", "Zwei \u00fc"}, "One+[One.A-[One.A.i]],Zwei \u00fc,Three-[Three.A,Three.B],Every kind",
         false,
         [](const QJsonObject& back, const QString&) { EXPECT_EQ(itemAt(back, "1")["title"].toString(), "Zwei \u00fc"); }},
        {"colour and none", {"color", "1", "#00ff80", "color", "0", "none"}, {}, false,
         [](const QJsonObject& back, const QString&) {
             EXPECT_EQ(itemAt(back, "1")["color"].toString(), "#00ff80");
             // The colour "none" reads back as null, which tells an item without a colour apart
             // from a black one.
             EXPECT_TRUE(itemAt(back, "0")["color"].isNull());
         }},
        {"style", {"style", "1", "bold,italic", "style", "0", "none"}, {}, false,
         [](const QJsonObject& back, const QString& out) {
             EXPECT_TRUE(itemAt(back, "1")["bold"].toBool() && itemAt(back, "1")["italic"].toBool());
             EXPECT_FALSE(itemAt(back, "0")["bold"].toBool());
             // Object 8 is Two, whose flags go from 1 to 3 when bold joins italic.
             EXPECT_TRUE(showObject(out, 8).contains("/F 3"));
             // Clearing the style of One must take the entry away. The space in the search text
             // keeps it from matching /First.
             EXPECT_FALSE(showObject(out, 7).contains("/F "));
         }},
        {"open and close", {"open", "2", "close", "0"}, "One-[One.A-[One.A.i]],Two,Three+[Three.A,Three.B],Every kind"},
        {"open a deep item", {"open", "0/0"}, "One+[One.A+[One.A.i]],Two,Three-[Three.A,Three.B],Every kind"},
        {"move into another parent", {"move", "2/1", "0", "0"},
         "One+[Three.B,One.A-[One.A.i]],Two,Three-[Three.A],Every kind"},
        {"move to the end of the top", {"move", "0", "", "3"},
         "Two,Three-[Three.A,Three.B],Every kind,One+[One.A-[One.A.i]]"},
        {"move the only child out", {"move", "0/0/0", "", "0"}, "One.A.i,One+[One.A],Two,Three-[Three.A,Three.B],Every kind"},
        {"move into its own subtree", {"move", "0", "0/0", "0"}, {}, true},
        {"delete a subtree", {"delete", "0/0"}, "One,Two,Three-[Three.A,Three.B],Every kind"},
        {"delete the last top item", {"delete", "3"}, "One+[One.A-[One.A.i]],Two,Three-[Three.A,Three.B]"},
        {"add to a leaf and the top", {"add", "1", "Two.A", "add", "", "Last"},
         "One+[One.A-[One.A.i]],Two+[Two.A],Three-[Three.A,Three.B],Every kind,Last"},
        {"add to a closed item", {"add", "2", "Three.C"},
         "One+[One.A-[One.A.i]],Two,Three-[Three.A,Three.B,Three.C],Every kind"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own for each case, so every edit starts from the untouched input and not
        // from the result of the case before.
        const QString out = QDir(test::testTempDir()).filePath(QStringLiteral("edit%1.pdf").arg(n++));
        const QJsonObject back = probeJson(QStringList{"outline-edit", input, out} + c.ops);
        EXPECT_TRUE(back["saved"].toBool());
        // Compares two truths: errors must be present for a refused case and absent for any other.
        EXPECT_EQ(back["errors"].toArray().isEmpty(), !c.refused) << QJsonDocument(back["errors"].toArray()).toJson().toStdString();
        expectCleanCheck(out);
        const QJsonArray outlines = qpdfOutlines(out);
        EXPECT_EQ(treeText(outlines), c.tree.isEmpty() ? original : c.tree);
        expectCountsAndLinks(out);
        QStringList fromModel, fromQpdf;
        flatten(back["items"].toArray(), 0, fromModel);
        flatten(outlines, 0, fromQpdf);
        EXPECT_EQ(fromModel, fromQpdf);
        EXPECT_EQ(flattenMutool(test::runProcess(QStringLiteral("mutool"), {"show", out, "outline"}).out), fromModel);
        // Equal text from all pages shows that rewriting the outline left the page contents and
        // their order alone.
        EXPECT_EQ(test::runProcess(QStringLiteral("pdftotext"), {out, "-"}).out, inputText);
        if (c.check)
            c.check(back, out);
    }
}

// An "edit" op names the item, the act- ops after it change its list of actions, and "commit"
// closes the list. The cases look at the saved objects as well as the model, to see which objects
// were kept and which entries changed.
TEST(ReaderOutline, ActionChainsEditedAndCommitted)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString input = writeFixture("rich.pdf", richOutline());
    // Unlike the cases of the tree edits, each one here must bring a check, because the loop calls
    // it without asking whether it is set.
    struct Case {
        const char* name;
        QStringList ops;
        std::function<void(const QJsonObject& readBack, const QString& out)> check;
    };
    // The raw strings need the delimiter j: a script such as app.alert(2) followed by its closing
    // quote would end a plain raw string early.
    const Case cases[] = {
        {"a bare destination edited stays one", {"edit", "0", "act-set", "0", R"j({"page":0,"view":3,"params":[250]})j", "commit"},
         [](const QJsonObject& back, const QString& out) {
             const QByteArray item = showObject(out, 7);
             // Page index 0 is written back as the reference 3 0 R, and view 3 with its one
             // parameter as /FitH 250.
             EXPECT_TRUE(item.contains("/Dest [ 3 0 R /FitH 250 ]")) << item.toStdString();
             // An item may have /Dest or /A but not both, so an item that keeps its /Dest must not
             // gain an action.
             EXPECT_FALSE(item.contains("/A "));
             const QJsonObject a = actionAt(itemAt(back, "0"), 0);
             EXPECT_EQ(a["page"].toInt(), 0);
             EXPECT_EQ(a["view"].toInt(), 3);
         }},
        {"a second action turns the destination into GoTo", {"edit", "0", "act-add", "URI", R"j({"text":"http://example.org/added"})j", "commit"},
         [](const QJsonObject& back, const QString& out) {
             // A /Dest has no room for a following action. With two actions the destination has to
             // move into a GoTo action under /A, whose /Next can lead to the URI.
             const QByteArray item = showObject(out, 7);
             EXPECT_FALSE(item.contains("/Dest")) << item.toStdString();
             EXPECT_TRUE(item.contains("/A ")) << item.toStdString();
             EXPECT_EQ(actionTypes(itemAt(back, "0")), (QStringList{"GoTo", "URI"}));
             const QJsonArray chain = itemAt(back, "0")["actions"].toArray();
             // The page and the /XYZ view of the old destination must survive the change of form.
             EXPECT_EQ(chain.at(0).toObject()["page"].toInt(), 1);
             EXPECT_EQ(chain.at(0).toObject()["view"].toInt(), 1);
             EXPECT_EQ(chain.at(1).toObject()["text"].toString(), "http://example.org/added");
         }},
        {"deleting the first of a chain", {"edit", "1", "act-del", "0", "commit"},
         [](const QJsonObject& back, const QString& out) {
             EXPECT_EQ(actionTypes(itemAt(back, "1")), (QStringList{"JavaScript", "Named", "URI"}));
             // The item now points straight at object 12, the script that was second. Because that
             // object is kept, its own /Next still leads to the other two actions.
             EXPECT_TRUE(showObject(out, 8).contains("/A 12 0 R")) << showObject(out, 8).toStdString();
         }},
        {"moved up and back is no change", {"edit", "1", "act-up", "1", "act-down", "0", "commit"},
         [input](const QJsonObject& back, const QString& out) {
             EXPECT_EQ(actionTypes(itemAt(back, "1")), (QStringList{"GoTo", "JavaScript", "Named", "URI"}));
             // The item and the first two actions must print exactly as in the input, so an order
             // that ends where it began leaves no trace in them.
             for (int object : {8, 11, 12})
                 EXPECT_EQ(showObject(out, object), showObject(input, object)) << object;
         }},
        {"moved for good", {"edit", "1", "act-down", "0", "commit"},
         [](const QJsonObject& back, const QString&) {
             EXPECT_EQ(actionTypes(itemAt(back, "1")), (QStringList{"JavaScript", "GoTo", "Named", "URI"}));
         }},
        {"a script replaced keeps the rest", {"edit", "1", "act-set", "1", R"j({"text":"app.alert(2)"})j", "commit"},
         [](const QJsonObject& back, const QString& out) {
             EXPECT_EQ(actionAt(itemAt(back, "1"), 1)["text"].toString(), "app.alert(2)");
             const QByteArray action = showObject(out, 12);
             // Only the script's text may change: the array that leads on to objects 24 and 25 and
             // the /Type entry have to stay in the same object.
             EXPECT_TRUE(action.contains("/Next [ 24 0 R 25 0 R ]")) << action.toStdString();
             EXPECT_TRUE(action.contains("/Type /Action"));
         }},
        {"a launch file rewritten", {"edit", "2/0", "act-set", "0", R"j({"text":"c:/a/b.pdf"})j", "commit"},
         [](const QJsonObject& back, const QString& out) {
             const QJsonObject a = actionAt(itemAt(back, "2/0"), 0);
             EXPECT_EQ(a["text"].toString(), "c:/a/b.pdf");
             // The window flag was not part of the edit, so it must still be there once the file
             // name is replaced.
             EXPECT_TRUE(a["newWindow"].toBool());
             // Searched in qpdf's JSON, where text strings carry the prefix "u:". The new name has
             // to stand under both /F and /UF, although the fixture gave a plain string.
             const test::ProcessResult json = test::runProcess(
                 QStringLiteral("qpdf"), {"--json=2", "--json-key=qpdf", out});
             EXPECT_TRUE(json.out.contains(R"j("/F": "u:c:/a/b.pdf")j")) << "F";
             EXPECT_TRUE(json.out.contains(R"j("/UF": "u:c:/a/b.pdf")j")) << "UF";
         }},
        {"a URI rewritten", {"edit", "0/0", "act-set", "0", R"j({"text":"http://example.org/new"})j", "commit"},
         [](const QJsonObject& back, const QString&) {
             EXPECT_EQ(actionAt(itemAt(back, "0/0"), 0)["text"].toString(), "http://example.org/new");
         }},
        {"every action removed", {"edit", "1", "act-del", "0", "act-del", "0", "act-del", "0", "act-del", "0", "commit"},
         [](const QJsonObject& back, const QString& out) {
             // Index 0 is deleted four times because the next action moves up after each removal,
             // which empties the chain of four.
             EXPECT_TRUE(itemAt(back, "1")["actions"].toArray().isEmpty());
             EXPECT_FALSE(showObject(out, 8).contains("/A "));
         }},
        {"a go-to changed to another page keeps its kind", {"edit", "3", "act-set", "0", R"j({"page":1,"view":2})j", "commit"},
         [](const QJsonObject& back, const QString&) {
             const QJsonArray chain = itemAt(back, "3")["actions"].toArray();
             // Only the first action was edited, so the other 19 must still hang on behind it.
             EXPECT_EQ(chain.size(), 20);
             EXPECT_EQ(chain.at(0).toObject()["page"].toInt(), 1);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = QDir(test::testTempDir()).filePath(QStringLiteral("chain%1.pdf").arg(n++));
        const QJsonObject back = probeJson(QStringList{"outline-edit", input, out} + c.ops);
        EXPECT_TRUE(back["saved"].toBool());
        EXPECT_TRUE(back["errors"].toArray().isEmpty()) << QJsonDocument(back["errors"].toArray()).toJson().toStdString();
        expectCleanCheck(out);
        expectCountsAndLinks(out);
        c.check(back, out);
    }
}

// The fixture has two pages, so the first of the two edits must fail while the second can succeed.
// One commit thus shows that an error is reported without losing the rest.
TEST(ReaderOutline, AFailedEngineCallOfACommitIsNamed)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString input = writeFixture("rich.pdf", richOutline());
    const QString out = QDir(test::testTempDir()).filePath("failed.pdf");
    // Page 40 does not exist: the engine cannot give its page object, and
    // the commit says which step failed; the rest is still written.
    const QJsonObject back = probeJson({"outline-edit", input, out, "edit", "1", "act-set", "0", R"j({"page":40})j",
                                        "act-set", "1", R"j({"text":"app.alert(3)"})j", "commit"});
    EXPECT_TRUE(back["saved"].toBool());
    const QJsonArray errors = back["errors"].toArray();
    // An ASSERT, because the next line reads the first entry. Exactly one error also means that
    // the script's edit raised none.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].toString(), "The outline could not be changed (the page of a destination)");
    EXPECT_EQ(actionAt(itemAt(back, "1"), 1)["text"].toString(), "app.alert(3)");
    expectCleanCheck(out);
}

// Editing an item must not reach others through a shared object. Each half edits one user of such
// an object and then compares the object, and a link that uses it, with the input.
TEST(ReaderOutline, SharedDestinationAndActionStayAsTheyWere)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString input = writeFixture("rich.pdf", richOutline());
    const QString out = QDir(test::testTempDir()).filePath("shared.pdf");
    // Three.B's /Dest is object 20, which the name "chap" and the link of
    // page 1 use too.
    const QJsonObject back =
        probeJson({"outline-edit", input, out, "edit", "2/1", "act-set", "0", R"j({"page":1,"view":2})j", "commit"});
    EXPECT_TRUE(back["errors"].toArray().isEmpty());
    expectCleanCheck(out);
    // The new page and view must therefore have been stored somewhere other than in the shared
    // array.
    EXPECT_EQ(showObject(out, 20), showObject(input, 20));
    EXPECT_EQ(showObject(out, 21), showObject(input, 21));
    const QJsonObject edited = actionAt(itemAt(back, "2/1"), 0);
    EXPECT_EQ(edited["page"].toInt(), 1);
    EXPECT_EQ(edited["view"].toInt(), 2);
    // Three still goes where the name says.
    const QJsonObject named = actionAt(itemAt(back, "2"), 0);
    // Three reaches object 20 by name, so it would have moved to the second page if the edit had
    // written into the array.
    EXPECT_EQ(named["page"].toInt(), 0);
    EXPECT_EQ(named["view"].toInt(), 3);

    // An action shared with a link: the item edits its own copy.
    QList<QByteArray> o(12, "null");
    // A smaller file in which object 7, a URI action, is the /A of both the outline item, object
    // 6, and the link, object 8.
    o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o[2] = page(4, "/Annots [8 0 R]");
    o[3] = pageContent("Shared");
    o[4] = "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>";
    o[5] = "<< /Title (Link too) /Parent 5 0 R /A 7 0 R >>";
    o[6] = "<< /S /URI /URI (http://example.org/shared) >>";
    o[7] = "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A 7 0 R >>";
    const QString sharedAction = writeFixture("shared-action.pdf", test::BuildPdf(o));
    const QString out2 = QDir(test::testTempDir()).filePath("shared2.pdf");
    const QJsonObject back2 = probeJson(
        {"outline-edit", sharedAction, out2, "edit", "0", "act-set", "0", R"j({"text":"http://example.org/own"})j", "commit"});
    EXPECT_TRUE(back2["errors"].toArray().isEmpty());
    expectCleanCheck(out2);
    EXPECT_EQ(showObject(out2, 7), showObject(sharedAction, 7));
    // The link must still refer to object 7 and so keep its old address, while the item reads back
    // the new one.
    EXPECT_EQ(showObject(out2, 8), showObject(sharedAction, 8));
    EXPECT_EQ(actionAt(itemAt(back2, "0"), 0)["text"].toString(), "http://example.org/own");
}

// The fixture has three loops: in a chain of actions, among siblings, and from a child back to its
// parent. Reading must end and give each item and action once, and an edit of the first item must
// still save.
TEST(ReaderOutline, LoopsInDamagedOutlinesEnd)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    QList<QByteArray> o(20, "null");
    o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o[2] = page(4);
    o[3] = pageContent("Loops");
    o[4] = "<< /Type /Outlines /First 6 0 R /Last 8 0 R /Count 3 >>";
    // A /Next chain of actions that loops back.
    o[5] = "<< /Title (Chain loop) /Parent 5 0 R /Next 7 0 R /A 10 0 R >>";
    // Siblings that loop: 7 -> 8 -> 7.
    o[6] = "<< /Title (Sibling A) /Parent 5 0 R /Prev 6 0 R /Next 8 0 R >>";
    // Object 8 points back to its sibling 7 by /Next, and its child, object 9, names it as /First
    // again.
    o[7] = "<< /Title (Sibling B) /Parent 5 0 R /Prev 7 0 R /Next 7 0 R /First 9 0 R /Last 9 0 R /Count 1 >>";
    // A child whose own child is its parent.
    o[8] = "<< /Title (Parent cycle) /Parent 8 0 R /First 8 0 R /Last 8 0 R /Count 1 >>";
    // Objects 10 and 11 name each other as /Next, so the chain has two actions and no end.
    o[9] = "<< /S /URI /URI (http://example.org/1) /Next 11 0 R >>";
    o[10] = "<< /S /URI /URI (http://example.org/2) /Next 10 0 R >>";
    const QString file = writeFixture("loops.pdf", test::BuildPdf(o));
    const QJsonObject model = probeJson({QStringLiteral("outline-model"), file});
    QStringList flat;
    flatten(model["items"].toArray(), 0, flat);
    // Each loop is cut where it meets an item already read: Sibling A does not appear again after
    // Sibling B, and Parent cycle is left without children. Sibling B is open because its count is
    // positive.
    EXPECT_EQ(flat, (QStringList{"0 Chain loop ", "0 Sibling A ", "0 Sibling B +", "1 Parent cycle "}));
    EXPECT_EQ(actionTypes(itemAt(model, "0")), (QStringList{"URI", "URI"}));

    // Editing the looping chain straightens it.
    const QString out = QDir(test::testTempDir()).filePath("loops-out.pdf");
    const QJsonObject back = probeJson({"outline-edit", file, out, "title", "0", "Renamed", "edit", "0", "act-add",
                                        "URI", R"j({"text":"http://example.org/3"})j", "commit"});
    EXPECT_TRUE(back["saved"].toBool());
    EXPECT_EQ(itemAt(back, "0")["title"].toString(), "Renamed");
    EXPECT_EQ(actionTypes(itemAt(back, "0")), (QStringList{"URI", "URI", "URI"}));
    // 10 -> 11 -> the new one, which ends the chain.
    EXPECT_TRUE(showObject(out, 10).contains("/Next 11 0 R")) << showObject(out, 10).toStdString();
    // The link back to object 10 must give way to one to the added action, since a chain that
    // still looped would never reach it.
    const QByteArray middle = showObject(out, 11);
    EXPECT_FALSE(middle.contains("/Next 10 0 R")) << middle.toStdString();
    // The number of the added object is not known beforehand, so it is taken from the /Next that
    // leads to it.
    const QRegularExpressionMatch next = QRegularExpression("/Next (\\d+) 0 R").match(QString::fromLatin1(middle));
    ASSERT_TRUE(next.hasMatch()) << middle.toStdString();
    const QByteArray added = showObject(out, next.captured(1).toInt());
    EXPECT_TRUE(added.contains("http://example.org/3")) << added.toStdString();
    EXPECT_FALSE(added.contains("/Next")) << added.toStdString();
    const test::ProcessResult check = test::runProcess(QStringLiteral("qpdf"), {"--check", out});
    // Exit code 3 stands for warnings without errors and is accepted for this damaged input, which
    // is why expectCleanCheck is not used.
    EXPECT_EQ(check.exitCode == 0 || check.exitCode == 3, true) << check.out.toStdString();
}

// qpdf makes the encrypted copy from the plain fixture, so the probe has to read encryption it did
// not write. After the edit qpdf must open the result with the same password.
TEST(ReaderOutline, EncryptedFileReadAndWrittenWithItsPassword)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = writeFixture("plain.pdf", richOutline());
    const QString encrypted = QDir(test::testTempDir()).filePath("encrypted.pdf");
    // The words after --encrypt are the user password, the owner password and the key length, and
    // "--" ends the encryption options before the two file names.
    const test::ProcessResult made = test::runProcess(
        QStringLiteral("qpdf"), {"--encrypt", "user", "owner", "256", "--", plain, encrypted});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QJsonObject model = probeJson({"outline-model", encrypted, "--password", "user"});
    QStringList fromModel, fromQpdf;
    flatten(model["items"].toArray(), 0, fromModel);
    flatten(qpdfOutlines(encrypted, "user"), 0, fromQpdf);
    EXPECT_EQ(fromModel, fromQpdf);
    EXPECT_EQ(fromModel.size(), 8);

    const QString out = QDir(test::testTempDir()).filePath("encrypted-out.pdf");
    const QJsonObject back =
        probeJson({"outline-edit", encrypted, out, "title", "1", "Geheim \u00e9", "--password", "user"});
    EXPECT_TRUE(back["saved"].toBool());
    expectCleanCheck(out, "user");
    // The new title has a letter outside ASCII, so this also shows that the string was encoded and
    // encrypted in a way qpdf can undo.
    EXPECT_EQ(treeText(qpdfOutlines(out, "user")),
              "One+[One.A-[One.A.i]],Geheim \u00e9,Three-[Three.A,Three.B],Every kind");
    const test::ProcessResult shown = test::runProcess(QStringLiteral("qpdf"), {"--show-encryption", "--password=user", out});
    // Revision 6 belongs to 256-bit encryption, so the saved file has kept it and was not written
    // out in the clear.
    EXPECT_TRUE(shown.out.contains("R = 6")) << shown.out.toStdString();
}

TEST(ReaderOutline, LargeOutlineReadWholeAndEdited)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // 100,000 items: 1,000 top items with 99 children each.
    constexpr int tops = 1000, kidsEach = 99;
    // Starts empty and grows by appending, so an object's number is its place in the order of
    // these appends. Moving one would break the references computed below.
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>"
      << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>" << page(4) << pageContent("Many");
    // Objects 1 to 5 are the catalog, the page tree, the page, its content and the outline root.
    const int first = 6;
    // Each top item is followed directly by its 99 children, so top items are 100 numbers apart:
    // item 0 is object 6, item 1 is 106 and item 500 is 50006.
    const auto topNumber = [&](int t) { return first + t * (kidsEach + 1); };
    // All top items start closed, so the root counts just the 1,000 of them and not their
    // children.
    o << "<< /Type /Outlines /First " + QByteArray::number(topNumber(0)) + " 0 R /Last " +
             QByteArray::number(topNumber(tops - 1)) + " 0 R /Count " + QByteArray::number(tops) + " >>";
    for (int t = 0; t < tops; ++t) {
        const int n = topNumber(t);
        QByteArray item = "<< /Title (T" + QByteArray::number(t) + ") /Parent 5 0 R /Dest [3 0 R /Fit] /First " +
                          QByteArray::number(n + 1) + " 0 R /Last " + QByteArray::number(n + kidsEach) +
                          " 0 R /Count -" + QByteArray::number(kidsEach);
        if (t > 0)
            item += " /Prev " + QByteArray::number(topNumber(t - 1)) + " 0 R";
        if (t + 1 < tops)
            item += " /Next " + QByteArray::number(topNumber(t + 1)) + " 0 R";
        o << item + " >>";
        // Child k is object n + k, which makes its neighbours n + k - 1 and n + k + 1. The first
        // child gets no /Prev and the last no /Next.
        for (int k = 1; k <= kidsEach; ++k) {
            QByteArray kid = "<< /Title (K" + QByteArray::number(k) + ") /Parent " + QByteArray::number(n) + " 0 R";
            if (k > 1)
                kid += " /Prev " + QByteArray::number(n + k - 1) + " 0 R";
            if (k < kidsEach)
                kid += " /Next " + QByteArray::number(n + k + 1) + " 0 R";
            o << kid + " >>";
        }
    }
    const QString file = writeFixture("large.pdf", test::BuildPdf(o));
    const QJsonObject model = probeJson({QStringLiteral("outline-model"), file});
    const QJsonArray items = model["items"].toArray();
    ASSERT_EQ(items.size(), tops);
    int total = 0;
    for (const QJsonValue& v : items)
        total += 1 + v.toObject()["kids"].toArray().size();
    EXPECT_EQ(total, 100000);
    // The very last item, at path 999/98, shows that reading did not stop short: indexes start at
    // 0 while the titles start at K1.
    EXPECT_EQ(itemAt(model, QString::number(tops - 1) + "/" + QString::number(kidsEach - 1))["title"].toString(), "K99");

    const QString out = QDir(test::testTempDir()).filePath("large-out.pdf");
    const QJsonObject back = probeJson({"outline-edit", file, out, "open", "500", "delete", "500/0"});
    EXPECT_TRUE(back["errors"].toArray().isEmpty());
    // Opening comes first and makes the count positive, then the deletion takes it from 99 to 98.
    EXPECT_EQ(itemAt(back, "500")["count"].toInt(), kidsEach - 1);
    // The opened item counts its 98 children, the root them too; its first
    // child is gone and the second one comes first.
    const int t500 = topNumber(500);
    const QByteArray item = showObject(out, t500);
    EXPECT_TRUE(item.contains("/Count 98")) << item.toStdString();
    // K1 was object 50007, so /First must now name K2, which is object 50008.
    EXPECT_TRUE(item.contains("/First " + QByteArray::number(t500 + 2) + " 0 R")) << item.toStdString();
    // The root's count goes from 1,000 to 1,098, because the 98 children left in the opened item
    // are now on show.
    EXPECT_TRUE(showObject(out, 5).contains("/Count " + QByteArray::number(tops + kidsEach - 1)));
    // K2 still pointed back to the deleted K1 in the input, and as the new first child it must
    // have lost that link.
    EXPECT_FALSE(showObject(out, t500 + 2).contains("/Prev"));
}

// Two probe commands read each corpus file, "outline-model" and "outline", and their trees are
// walked side by side. No expected values are written down; the two readings have to agree.
TEST(ReaderOutline, CorpusOutlinesAsTheEngineReadsThem)
{
    TESSIVO_REQUIRE_CORPUS();
    const QStringList files = {"outlines-with-actions.pdf", "outlines-with-old-root-dests.pdf",
                               "outlines-with-old-root-dests-dict.pdf", "page-labels-and-outlines.pdf",
                               "outlines-split-01-10.pdf", "hybrid-xref.pdf", "lin1.pdf"};
    int compared = 0;
    for (const QString& name : files) {
        const QString file = QDir(test::qpdfCorpusDir()).filePath(name);
        // A file that is not in the corpus is passed over, and the count at the end keeps the test
        // from succeeding on too few files.
        if (!QFile::exists(file))
            continue;
        SCOPED_TRACE(name.toStdString());
        const QJsonObject model = probeJson({QStringLiteral("outline-model"), file});
        const test::ProcessResult engine = test::runProbe({QStringLiteral("outline"), file});
        ASSERT_EQ(engine.exitCode, 0);
        const QJsonArray engineItems = QJsonDocument::fromJson(engine.out).object()["items"].toArray();
        std::function<void(const QJsonArray&, const QJsonArray&)> compare = [&](const QJsonArray& a,
                                                                                const QJsonArray& b) {
            // Protects the indexing of b below. A failed ASSERT leaves only this call of the
            // lambda, so the levels above go on with their remaining items.
            ASSERT_EQ(a.size(), b.size());
            for (int i = 0; i < a.size(); ++i) {
                const QJsonObject x = a[i].toObject(), y = b[i].toObject();
                EXPECT_EQ(x["title"].toString(), y["title"].toString());
                const QJsonArray actions = x["actions"].toArray();
                const QJsonObject first = actions.isEmpty() ? QJsonObject() : actions[0].toObject();
                // Pages are compared only where the engine reports one and the item's first action
                // has kind 1, a go-to. An item that opens an address, for example, has no page to
                // compare.
                if (y["page"].toInt() >= 0 && first["kind"].toInt() == 1)
                    EXPECT_EQ(first["page"].toInt(), y["page"].toInt()) << x["title"].toString().toStdString();
                // A leaf has no meaningful open state, so only items with children are compared.
                if (!x["kids"].toArray().isEmpty())
                    EXPECT_EQ(x["open"].toBool(), y["open"].toBool()) << x["title"].toString().toStdString();
                compare(x["kids"].toArray(), y["kids"].toArray());
            }
        };
        compare(model["items"].toArray(), engineItems);
        // Files without an outline do not count, since two empty lists agree without showing
        // anything.
        compared += model["items"].toArray().isEmpty() ? 0 : 1;
    }
    // At least four of the seven files must be present and have outline items.
    EXPECT_GT(compared, 3);
}
