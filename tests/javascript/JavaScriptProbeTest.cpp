// Every script of a document listed through the probe, beside what an
// independent walk of qpdf's JSON view finds (name tree, /OpenAction, /AA,
// /A, /Next, fields) and what pdfinfo -js prints; edits, additions and
// deletions written as updates and judged the same way after every write,
// with qpdf --check adding no warning and the source's bytes a prefix of
// the result; templates saved and applied.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "TestSupport.h"
#include "ZlibBytes.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <climits>
#include <iostream>
#include <map>
#include <set>
#include <zlib.h>

using namespace tessivo::test;

namespace {

// Emptied before use, so files of an earlier run cannot be taken for results of this one.
QString folder(const QString& name)
{
    const QString dir = testTempDir() + QLatin1Char('/') + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Runs the probe's js command. The password goes last, behind the arguments that are told apart by
// their position.
ProcessResult js(QStringList args, const QString& password = {})
{
    args.prepend(QStringLiteral("js"));
    if (!password.isEmpty())
        args << QStringLiteral("--password") << password;
    return runProcess(probePath(), args);
}

// (category, key, name, script) as one comparable line.
using Event = std::tuple<QString, QString, QString>;

// What the probe listed for one file, with the events in the order printed.
struct Listing {
    std::vector<QJsonObject> events;
    // False until the closing status line says otherwise, so output that breaks off counts as an
    // incomplete read.
    bool complete = false;
    // A multiset, because the same script may stand twice under the same category and key, as when
    // two pages share an opening action. Order and ids are left out, since the oracle does not
    // know them.
    std::multiset<Event> Set() const
    {
        std::multiset<Event> s;
        for (const QJsonObject& o : events)
            s.insert({o["category"].toString(), o["key"].toString(), o["script"].toString()});
        return s;
    }
    // Gives the first event with exactly this script or null. The pointer leads into events and
    // lasts no longer than this Listing.
    const QJsonObject* find(const QString& script) const
    {
        for (const QJsonObject& o : events)
            if (o["script"].toString() == script)
                return &o;
        return nullptr;
    }
};

// The probe prints one JSON object to a line. The one with a "complete" member is the status, and
// the others are events.
Listing list(const QString& file, const QString& password = {})
{
    const ProcessResult r = js({QStringLiteral("list"), file}, password);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    Listing l;
    for (const QByteArray& line : r.out.split('\n')) {
        // The newline at the end of the output leaves an empty last piece.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains("complete"))
            l.complete = o["complete"].toBool();
        else
            l.events.push_back(o);
    }
    return l;
}

// ---- The oracle: qpdf's JSON view walked here ----------------------------------

QString decodeText(const QByteArray& bytes)
{
    // PDF text marks its encoding in front: FE FF or FF FE for UTF-16 in either byte order, EF BB
    // BF for UTF-8.
    if (bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE")) {
        const bool be = bytes[0] == '\xFE';
        QString s;
        // Starts behind the two mark bytes; an odd byte at the end has no partner and is dropped.
        // Surrogates need no care, as QString holds UTF-16 units itself.
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
            const uchar a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
            // Big-endian bytes 5C 0F give 0x5C << 8 | 0x0F, which is U+5C0F.
            s += QChar(char16_t(be ? (a << 8 | b) : (b << 8 | a)));
        }
        return s;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // Without a mark, each byte becomes the character of the same number.
    return QString::fromLatin1(bytes);
}

// Walks the objects of qpdf's JSON once, in the constructor, and gathers the scripts in events. It
// shares no code with the probe's reader, so the two can be held against each other. Later
// questions about single objects go through root, resolve and object.
class QpdfView {
public:
    QpdfView(const QString& file, const QString& password)
    {
        // Stream data is put into the JSON as base64 with its filters undone, so script() can read
        // streams without knowing any compression.
        QStringList args{QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"),
                         QStringLiteral("--json-stream-data=inline"), QStringLiteral("--decode-level=all")};
        if (!password.isEmpty())
            args << QStringLiteral("--password=") + password;
        const ProcessResult r = runProcess(QStringLiteral("qpdf"), args << file);
        // qpdf writes a name's bytes as they are, which need not be UTF-8
        // (a damaged escape in a key); such bytes become U+FFFD so the rest
        // of the view still reads.
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(QString::fromUtf8(r.out).toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << file.toStdString() << ": " << error.errorString().toStdString();
        // The "qpdf" array has two entries: a header, then the objects keyed by reference together
        // with the trailer.
        objects_ = json.object()["qpdf"].toArray().at(1).toObject();
        walk();
    }
    // A view already taken: the objects part of qpdf's JSON.
    explicit QpdfView(const QJsonDocument& objects) : objects_(objects.object()) { walk(); }
    // The form fields must be walked before the pages: walkField records the fields it has met,
    // and walkPages uses that record to pass over widgets already listed.
    void walk()
    {
        root = resolve(objects_["trailer"].toObject()["value"].toObject()["/Root"]).toObject();
        walkTree(resolve(resolve(root["/Names"]).toObject()["/JavaScript"]), 0);
        const QJsonArray fields = resolve(resolve(root["/AcroForm"]).toObject()["/Fields"]).toArray();
        for (const QJsonValue& f : fields)
            walkField(f, 0);
        // An /OpenAction may also be a destination. Nothing in it is a script action, so it adds
        // no event.
        chain(root["/OpenAction"], "document", "OpenAction");
        const QJsonObject aa = resolve(root["/AA"]).toObject();
        // The triggers a catalog's /AA can have; other keys in it are not looked at.
        for (const char* k : {"WC", "WS", "DS", "WP", "DP"})
            chain(aa[QLatin1Char('/') + QLatin1String(k)], "document", k);
        walkPages(root["/Pages"], 0);
    }
    // What the walk found, ready once the constructor is done.
    std::multiset<Event> events;
    // The resolved catalog, kept for tests that look at what a write left behind.
    QJsonObject root;

    // qpdf puts a mark such as "u:" in front of real strings, so a PDF string with the text "3 0
    // R" is not mistaken for a reference.
    static bool isRef(const QJsonValue& v)
    {
        static const QRegularExpression re(QStringLiteral("^\\d+ \\d+ R$"));
        return v.isString() && re.match(v.toString()).hasMatch();
    }
    // Direct values come back as they are. A reference gives the object's value, or the whole
    // entry for a stream, so that callers can see its "stream" member. An unknown object gives an
    // undefined value, which the walks read as empty.
    QJsonValue resolve(const QJsonValue& v) const
    {
        if (!isRef(v))
            return v;
        const QJsonObject o = objects_[QStringLiteral("obj:") + v.toString()].toObject();
        return o.contains("stream") ? QJsonValue(o) : o["value"];
    }

    // The value of object number, whatever its generation.
    QJsonObject object(int number) const
    {
        // The space at the end belongs to the number: without it, 6 would also match "obj:60 0 R".
        const QString prefix = QStringLiteral("obj:%1 ").arg(number);
        for (auto it = objects_.begin(); it != objects_.end(); ++it)
            if (it.key().startsWith(prefix))
                return it.value().toObject()["value"].toObject();
        return {};
    }

private:
    // A script stands either in a string or in a stream; both end up as decoded text.
    QString script(const QJsonValue& js) const
    {
        const QJsonValue v = resolve(js);
        if (v.isString()) {
            const QString s = v.toString();
            // Too short to hold a two-character mark, so there is nothing to cut off.
            if (s.size() < 2)
                return s;
            if (s.startsWith(QLatin1String("u:")))
                return s.mid(2);
            // What is not marked "u:" has its bytes as hex digits behind the mark, and they may
            // carry a text encoding mark of their own.
            return decodeText(QByteArray::fromHex(s.mid(2).toLatin1()));
        }
        const QJsonObject stream = v.toObject()["stream"].toObject();
        // In a view taken without stream data the "data" member is missing and the text comes out
        // empty. Such a view serves to compare places, not scripts.
        return decodeText(QByteArray::fromBase64(stream["data"].toString().toLatin1()));
    }
    void chain(const QJsonValue& value, const char* category, const char* key)
    {
        // A new set for each chain: it stops cycles inside the chain, while the same chain under
        // another holder is walked again.
        std::set<QString> seen;
        node(value, category, key, seen, 0);
    }
    void node(const QJsonValue& value, const char* category, const char* key, std::set<QString>& seen, int depth)
    {
        // The depth limit ends nesting that the set of references cannot see, such as direct
        // actions inside each other.
        if (depth > 100 || value.isNull() || value.isUndefined())
            return;
        // A reference seen before in this chain is a cycle. In the fixture 33 leads to 34 and back
        // to 33, which gives two events and then stops here.
        if (isRef(value) && !seen.insert(value.toString()).second)
            return;
        const QJsonValue v = resolve(value);
        // /Next may be an array. Each item is followed to the end of its own chain before the next
        // one is taken, which is the order in which the actions run.
        if (v.isArray()) {
            for (const QJsonValue& item : v.toArray())
                node(item, category, key, seen, depth + 1);
            return;
        }
        const QJsonObject a = v.toObject();
        if (a["/S"].toString() == QLatin1String("/JavaScript") && a.contains("/JS")) {
            // An annotation's action met before is not listed again.
            const bool repeated = isRef(value) && !listed_.insert(value.toString()).second;
            // References are recorded for every category, but a repeat is dropped only for
            // annotations. Two links to action 62 give one event, while two pages with opening
            // action 50 give two.
            if (!(repeated && QLatin1String(category) == QLatin1String("annotation")))
                events.insert({QString::fromLatin1(category), QString::fromLatin1(key), script(a["/JS"])});
        }
        // Followed for actions of other kinds too, since a script can stand behind a GoTo.
        node(a["/Next"], category, key, seen, depth + 1);
    }
    void walkTree(const QJsonValue& n, int depth)
    {
        const QJsonObject o = n.toObject();
        // The tree is walked without a record of visited nodes, so this limit is what ends a tree
        // that contains itself.
        if (depth > 32 || o.isEmpty())
            return;
        // The array alternates name and action. Stepping by two with i + 1 checked leaves out a
        // last name that has no action.
        const QJsonArray names = resolve(o["/Names"]).toArray();
        for (qsizetype i = 0; i + 1 < names.size(); i += 2)
            chain(names[i + 1], "doclevel", "JS");
        for (const QJsonValue& k : resolve(o["/Kids"]).toArray())
            walkTree(resolve(k), depth + 1);
    }
    void walkField(const QJsonValue& ref, int depth)
    {
        // The insert does two jobs: it ends cycles among /Kids, and it leaves the record that
        // walkPages needs.
        if (depth > 32 || (isRef(ref) && !fields_.insert(ref.toString()).second))
            return;
        const QJsonObject f = resolve(ref).toObject();
        chain(f["/A"], "field", "A");
        const QJsonObject aa = resolve(f["/AA"]).toObject();
        // The triggers of an annotation plus the four that belong to fields alone: K, F, V and C.
        for (const char* k : {"U", "D", "E", "X", "Fo", "Bl", "PO", "PC", "PV", "PI", "K", "F", "V", "C"})
            chain(aa[QLatin1Char('/') + QLatin1String(k)], "field", k);
        for (const QJsonValue& kid : resolve(f["/Kids"]).toArray())
            walkField(kid, depth + 1);
    }
    void walkPages(const QJsonValue& ref, int depth)
    {
        const QJsonObject n = resolve(ref).toObject();
        if (depth > 64 || n.isEmpty())
            return;
        // A node with /Kids is taken for an inner node, whatever its /Type says, and its own /AA
        // is not read.
        if (n.contains("/Kids")) {
            for (const QJsonValue& kid : resolve(n["/Kids"]).toArray())
                walkPages(kid, depth + 1);
            return;
        }
        const QJsonObject aa = resolve(n["/AA"]).toObject();
        chain(aa["/O"], "page", "O");
        chain(aa["/C"], "page", "C");
        for (const QJsonValue& annot : resolve(n["/Annots"]).toArray()) {
            // This widget was listed under its field already; reading it here would count its
            // scripts twice, once as an annotation's.
            if (isRef(annot) && fields_.count(annot.toString()))
                continue;
            const QJsonObject a = resolve(annot).toObject();
            // A widget with a field type that the form's /Fields did not lead to is treated as a
            // field. In the fixture this is object 44.
            if (a.contains("/FT")) {
                walkField(annot, 0);
                continue;
            }
            chain(a["/A"], "annotation", "A");
            const QJsonObject aaa = resolve(a["/AA"]).toObject();
            for (const char* k : {"U", "D", "E", "X", "Fo", "Bl", "PO", "PC", "PV", "PI"})
                chain(aaa[QLatin1Char('/') + QLatin1String(k)], "annotation", k);
        }
    }

    QJsonObject objects_;
    // References of the fields met, filled by walkField and read by walkPages.
    std::set<QString> fields_;
    // Lasts for the whole walk, unlike the set made for each chain, because a link's action may
    // come up again on a later page.
    std::set<QString> listed_;
};

// The multiset is sorted, so equal sets give equal text, and a failure shows the differing lines.
// Each script is shown by its first 40 characters.
QString describe(const std::multiset<Event>& s)
{
    QString out;
    for (const Event& e : s)
        out += std::get<0>(e) + QLatin1Char('/') + std::get<1>(e) + QLatin1Char(':') + std::get<2>(e).left(40) +
               QLatin1Char('\n');
    return out;
}

// The scripts pdfinfo -js prints, one text per script.
QString pdfinfoScripts(const QString& file, const QString& password)
{
    QStringList args{QStringLiteral("-js")};
    if (!password.isEmpty())
        args << QStringLiteral("-upw") << password;
    // The exit code is not looked at here; a failed run leaves no scripts, and judge then misses
    // those it expects.
    return QString::fromUtf8(runProcess(QStringLiteral("pdfinfo"), args << file).out);
}

// The warnings of qpdf --check as a list that can be compared before and after a write. The file's
// path is replaced by F, so the lines do not depend on where the file lies.
QStringList qpdfWarnings(const QString& file, const QString& password)
{
    QStringList args{QStringLiteral("--check")};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    const ProcessResult r = runProcess(QStringLiteral("qpdf"), args << file);
    QStringList warnings;
    for (const QByteArray& line : (r.out + r.err).split('\n'))
        if (line.contains("WARNING") || line.contains("ERROR"))
            warnings << QString::fromUtf8(line).replace(file, QStringLiteral("F"));
    // qpdf ends with 3 when it has warnings only. Any other code but 0 is recorded as a line of
    // its own, which a later test looks for.
    if (r.exitCode != 0 && r.exitCode != 3)
        warnings << QStringLiteral("qpdf --check failed");
    return warnings;
}

// The probe's list equals the oracle's walk, and the read was complete.
Listing judge(const QString& file, const QString& password = {})
{
    // The probe's list is the result of this function, so a test can go on asking about single
    // events after the comparison.
    const Listing l = list(file, password);
    EXPECT_TRUE(l.complete);
    const QpdfView oracle(file, password);
    EXPECT_EQ(describe(l.Set()).toStdString(), describe(oracle.events).toStdString());
    // pdfinfo prints the first script of each name-tree entry, of the
    // catalog's and the pages' /AA and of the annotations' /A (fields'
    // widgets included), a stream's bytes as they stand; each of those the
    // probe lists is among them, and each script pdfinfo prints is listed.
    const QString info = pdfinfoScripts(file, password);
    QStringList printed;
    // A blank line parts the printed entries. The first line of an entry is its heading, and the
    // script begins behind it.
    for (const QString& block : info.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const qsizetype eol = block.indexOf(QLatin1Char('\n'));
        // An entry that has no line end is a heading or a remark without any script.
        if (eol > 0)
            printed << block.mid(eol + 1).trimmed();
    }
    // A stream's UTF-8 bytes come out as single-byte characters: the
    // texts are compared as printed, and as their ASCII characters.
    auto ascii = [](const QString& text) {
        QString out;
        for (QChar c : text)
            if (c.unicode() < 0x7F)
                out += c;
        return out.trimmed();
    };
    // Two forms of the same script: the text as it is and its ASCII characters alone. A match with
    // either counts.
    auto asPrinted = [&](const QString& script) { return QStringList{script.trimmed(), ascii(script)}; };
    // U+00EF is how the first byte of a UTF-8 mark looks when read as a single character, and
    // U+00C3 how the lead byte of many accented letters looks. Such a text was printed byte by
    // byte, so it is reduced to ASCII.
    for (QString& p : printed)
        if (p.contains(QChar(0xEF)) || p.contains(QChar(0xC3)))
            p = ascii(p);
    // Holds both forms of each event, including those pdfinfo would not print, so the last loop
    // can accept whatever it does print.
    std::set<QString> listed;
    for (const QJsonObject& o : l.events) {
        const QString category = o["category"].toString(), key = o["key"].toString();
        for (const QString& form : asPrinted(o["script"].toString()))
            listed.insert(form);
        // (A page's /AA given by reference it passes over.)
        const bool pageAA = category == QLatin1String("page") &&
                            !QpdfView::isRef(oracle.object(o["holder"].toInt())["/AA"]);
        // Position 0 is required because only the head of a chain is printed. /OpenAction is left
        // out, and for /A the holder must have an object number of its own.
        const bool covered = o["position"].toInt() == 0 &&
                             (category == QLatin1String("doclevel") || pageAA ||
                              (category == QLatin1String("document") && key != QLatin1String("OpenAction")) ||
                              ((category == QLatin1String("annotation") || category == QLatin1String("field")) &&
                               key == QLatin1String("A") && o["holder"].toInt() > 0));
        if (!covered)
            continue;
        const QStringList forms = asPrinted(o["script"].toString());
        EXPECT_TRUE(printed.contains(forms[0]) || printed.contains(forms[1]))
            << o["script"].toString().toStdString() << " not printed by pdfinfo";
    }
    // The other direction: a script that pdfinfo knows and the probe left out fails here.
    for (const QString& p : printed)
        EXPECT_TRUE(listed.count(p)) << p.toStdString() << " printed by pdfinfo, not listed";
    return l;
}


QByteArray utf16(const QString& s, bool bigEndian)
{
    // The mark has no zero byte, so the QByteArray made from the literal has both its bytes.
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : s) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        // The lengths are given because either byte may be zero: 'l' is 00 6C, and a plain C
        // string would end at the 00.
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

// A PDF hex string, which can carry any bytes without escapes.
QByteArray hex(const QByteArray& b) { return "<" + b.toHex() + ">"; }

// A document with a script of every kind of place and form: a document-level
// tree with /Kids and a direct action, an /OpenAction chain through a
// non-script action, a /Next cycle, catalog and page /AA, two links sharing
// one action, fields with /Kids, /TU and no /T, a widget field reached only
// from its page, and generation 1 objects.
QByteArray readingFixture()
{
    PdfBuilder b;
    // The catalog reaches its scripts in four ways: the name tree, /OpenAction, /AA with one
    // action by reference and one direct, and the form.
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</JavaScript 20 0 R>>/OpenAction 30 0 R"
             "/AA<</WC 33 0 R/WP<</S/JavaScript/JS(willPrint\\(\\))>>>>/AcroForm<</Fields[40 0 R 43 0 R]>>>>");
    // The second page is referred to with generation 1. A reader that assumes 0 would not find it.
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 1 R]/Count 2>>");
    // Widget 41 stands among this page's annotations and is also a kid of field 40, so its script
    // must still be listed once.
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/AA<</O 50 0 R/C<</S/JavaScript/JS" +
                 hex(utf16(QString::fromUtf8("pageClose \xE5\xB0\x8F"), true)) + ">>>>/Annots[60 0 R 61 0 R 41 0 R]>>");
    // Both pages open with action 50, which makes the chain behind it shared.
    b.obj(4, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[44 0 R]/AA<</O 50 0 R>>>>", 1);
    // The root of the name tree has no names, only two leaves below it.
    b.obj(20, "<</Kids[21 0 R 22 0 R]>>");
    b.obj(21, "<</Limits[(a)(b)]/Names[(a)23 0 R(b)<</S/JavaScript/JS(direct b)>>]>>");
    // The name is written in UTF-16 with its mark: FEFF 00E9 is one accented letter.
    b.obj(22, "<</Limits[<FEFF00E9><FEFF00E9>]/Names[<FEFF00E9>24 0 R]>>");
    b.obj(23, "<</S/JavaScript/JS 25 0 R>>");
    // A compressed stream whose text begins with a UTF-8 mark; the mark must not show up in the
    // script.
    b.stream(25, "/Filter/FlateDecode", zlibDeflate("\xEF\xBB\xBF" + QString::fromUtf8("streamed \xC5\x9C").toUtf8()));
    b.obj(24, "<</S/JavaScript/JS" + hex(utf16(QStringLiteral("little endian"), false)) + ">>");
    // /Next is an array: the first branch goes through the GoTo in 31 to a direct script, the
    // second is the script in 32.
    b.obj(30, "<</S/JavaScript/JS(open0)/Next[31 0 R 32 0 R]>>");
    b.obj(31, "<</S/GoTo/D[3 0 R/Fit]/Next<</S/JavaScript/JS(open2)>>>>");
    b.obj(32, "<</S/JavaScript/JS(open3)>>");
    b.obj(33, "<</S/JavaScript/JS(willClose)/Next 34 0 R>>");
    // Points back at 33, which closes the cycle.
    b.obj(34, "<</S/JavaScript/JS(cycle)/Next 33 0 R>>");
    b.obj(50, "<</S/JavaScript/JS(pageOpen0)/Next 51 0 R>>");
    b.obj(51, "<</S/JavaScript/JS(pageOpen1)>>");
    // This link and the next name the same action, which also has generation 1.
    b.obj(60, "<</Type/Annot/Subtype/Link/Rect[0 0 10 10]/A 62 1 R>>");
    b.obj(61, "<</Type/Annot/Subtype/Link/Rect[20 0 30 10]/A 62 1 R>>");
    b.obj(62, "<</S/JavaScript/JS(linkShared)>>", 1);
    // The string has a raw CR LF, a raw CR, an escaped CR and a raw LF. The raw ends each read as
    // one line feed and the escaped one stays a CR, so the result is "key\nstroke\n\r\n".
    b.obj(40, "<</T(parent)/FT/Tx/Kids[41 0 R 42 0 R]/AA<</K<</S/JavaScript/JS(key\r\nstroke\r\\r\n)>>>>>>");
    b.obj(41, "<</Type/Annot/Subtype/Widget/Rect[0 20 50 40]/P 3 0 R/Parent 40 0 R/T(child)/TU(Tip)"
              "/A<</S/JavaScript/JS(childAction)>>>>");
    // A UTF-8 string with its mark, and PDFDocEncoding's bullet.
    b.obj(42, "<</Parent 40 0 R/T(other)/AA<</Fo<</S/JavaScript/JS(\xEF\xBB\xBF" "focus \xE2\x9C\x93)>>>>>>");
    // No /T, so the listing has to make up a name. The byte 80 is the bullet in PDFDocEncoding,
    // U+2022.
    b.obj(43, "<</FT/Sig/AA<</Bl<</S/JavaScript/JS(sig\x80" "Blur)>>>>>>");
    // A field by its /FT, but absent from /Fields and reachable only through the second page.
    b.obj(44, "<</Type/Annot/Subtype/Widget/FT/Btn/T(orphan)/Rect[0 0 20 20]/A<</S/JavaScript/JS(orphanPress)>>>>");
    auto entries = b.allInUse(63);
    // The cross-reference entries must carry generation 1 for the two objects written with it, or
    // references such as 62 1 R would lead nowhere.
    for (auto& e : entries)
        if (e.num == 4 || e.num == 62)
            e.f3 = 1;
    b.classic(entries, "/Size 63/Root 1 0 R");
    return b.bytes();
}

QString writeFixture(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// When no event has the script, the failure is recorded and an empty object is returned, so the
// checks that follow fail without a crash. The reference leads into the Listing passed in, which
// has to outlive it.
const QJsonObject& need(const Listing& l, const QString& script)
{
    static const QJsonObject none;
    const QJsonObject* o = l.find(script);
    EXPECT_TRUE(o) << "no event with script " << script.toStdString();
    return o ? *o : none;
}

} // namespace

TEST(JavaScriptProbe, ReadsEveryPlaceAndForm)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString file = writeFixture(folder(QStringLiteral("read")), QStringLiteral("a.pdf"), readingFixture());
    const Listing l = judge(file);
    // 3 document-level scripts, 6 of the document, 5 of the pages, 1 of the annotations and 5 of
    // the fields. The shared opening chain counts on both pages, the shared link action once.
    EXPECT_EQ(l.events.size(), 20u);

    struct Expect {
        const char* script;
        const char* category;
        const char* key;
        const char* name;
        int index;
        int position;
        int shared;
    };
    // The position counts the actions of a chain whether or not they are scripts, so open2 has 2
    // because the GoTo holds 1. The last number says how many holders the probe reports for the
    // action.
    const Expect expected[] = {
        {"open0", "document", "OpenAction", "", -1, 0, 1},
        {"open2", "document", "OpenAction", "", -1, 2, 1}, // behind a GoTo at position 1
        {"open3", "document", "OpenAction", "", -1, 3, 1},
        {"willClose", "document", "WC", "", -1, 0, 1},
        {"cycle", "document", "WC", "", -1, 1, 1},
        {"pageOpen0", "page", "O", "", 1, 0, 2}, // the same chain opens both pages
        {"pageOpen1", "page", "O", "", 1, 1, 2},
        {"linkShared", "annotation", "A", "", 1, 0, 1},
        // Line ends written raw in a literal read as line feeds; escaped
        // ones as they are.
        {"key\nstroke\n\r\n", "field", "K", "parent", -1, 0, 1},
        {"childAction", "field", "A", "parent.child (Tip)", -1, 0, 1},
        {"focus \xE2\x9C\x93", "field", "Fo", "parent.other", -1, 0, 1},
        {"sig\xE2\x80\xA2" "Blur", "field", "Bl", "Signature", -1, 0, 1},
        {"orphanPress", "field", "A", "orphan", -1, 0, 1},
        {"direct b", "doclevel", "JS", "b", 0, 0, 1},
        {"little endian", "doclevel", "JS", "\xC3\xA9", 0, 0, 1},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.script);
        // Gives the first event with this script, which matters for scripts that stand on two
        // pages.
        const QJsonObject& o = need(l, QString::fromUtf8(e.script));
        EXPECT_EQ(o["category"].toString(), QLatin1String(e.category));
        EXPECT_EQ(o["key"].toString(), QLatin1String(e.key));
        EXPECT_EQ(o["name"].toString(), QString::fromUtf8(e.name));
        // The page's index is left out, since the opening scripts belong to both pages and either
        // may be found first.
        if (QLatin1String(e.category) != QLatin1String("page"))
            EXPECT_EQ(o["index"].toInt(), e.index);
        EXPECT_EQ(o["position"].toInt(), e.position);
        EXPECT_EQ(o["shared"].toInt(), e.shared);
    }
    const QJsonObject& streamed = need(l, QString::fromUtf8("streamed \xC5\x9C"));
    EXPECT_EQ(streamed["name"].toString(), QStringLiteral("a"));
    // The script's own object is reported apart from the action that names it, here 25 behind
    // action 23.
    EXPECT_EQ(streamed["script_ref"].toString(), QStringLiteral("25 0"));
    // Number and generation together; "62 0" would be a different object.
    EXPECT_EQ(need(l, QStringLiteral("linkShared"))["action"].toString(), QStringLiteral("62 1"));
    // A direct action has no object number, and the listing says so with null.
    EXPECT_TRUE(need(l, QStringLiteral("direct b"))["action"].isNull());
    // Called for its check alone: the event must exist.
    need(l, QString::fromUtf8("pageClose \xE5\xB0\x8F"));
}

namespace {

// The id of the event with that script (on page index, when given).
int idOf(const Listing& l, const QString& script, int index = INT_MIN)
{
    // INT_MIN stands for any index. -1 could not, because it is a real index of events that belong
    // to no page.
    for (const QJsonObject& o : l.events)
        if (o["script"].toString() == script && (index == INT_MIN || o["index"].toInt() == index))
            return o["id"].toInt();
    // The caller goes on with -1, which then shows up as a failing command in addition to this
    // message.
    ADD_FAILURE() << "no event with script " << script.toStdString();
    return -1;
}

int countOf(const Listing& l, const QString& script)
{
    return int(std::count_if(l.events.begin(), l.events.end(),
                             [&](const QJsonObject& o) { return o["script"].toString() == script; }));
}

// One write through the probe, judged: success, the source a prefix of the
// result, no qpdf warning, and the list equal to the oracle's walk.
Listing writeAndJudge(const QString& file, const QStringList& args, const QString& password = {})
{
    // The warnings of each path as they were before its first write, so several writes to one file
    // are all measured against the source. Paths must therefore not be used again for other
    // contents.
    static std::map<QString, QStringList> baseline;
    QStringList& known = baseline[file];
    // The added "-" keeps the list from being empty. An empty list means not yet taken, so a
    // source without warnings would otherwise be measured again after it had been written.
    if (known.isEmpty())
        known = qpdfWarnings(file, password) << QStringLiteral("-");
    const QByteArray before = readFileBytes(file);
    const ProcessResult r = js(args, password);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData() << r.out.constData();
    const QByteArray after = readFileBytes(file);
    // Even a deletion makes the file longer, because an update is appended and the old objects
    // stay where they are.
    EXPECT_GT(after.size(), before.size());
    EXPECT_TRUE(after.startsWith(before)) << "the source is no prefix of the update";
    // Warnings the source had (a linearized file's hint tables, which an
    // update leaves behind) may stay; none may be new.
    for (const QString& w : qpdfWarnings(file, password))
        EXPECT_TRUE(known.contains(w)) << w.toStdString();
    // Reads the file anew, so the listing returned shows the state after the write with its new
    // ids.
    return judge(file, password);
}

QString fresh(const QString& dir, const QByteArray& bytes)
{
    // Counts on over all tests of the program, so no path comes up twice and the warnings kept for
    // each path stay right.
    static int n = 0;
    return writeFixture(dir, QStringLiteral("w%1.pdf").arg(++n), bytes);
}

QByteArray oneScriptFixture(const QByteArray& openAction)
{
    PdfBuilder b;
    // The argument goes into the catalog as it stands; empty means no /OpenAction. /Dests shares
    // the /Names dictionary with the scripts, so a write to one can be checked for harm to the
    // other.
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</Dests 6 0 R/JavaScript<</Names[(only)5 0 R]>>>>" + openAction + ">>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.obj(5, "<</S/JavaScript/JS(only\\(\\))>>");
    // Defines the destination "here" for the case where /OpenAction names it.
    b.obj(6, "<</Names[(here)[3 0 R/Fit]]>>");
    b.classic(b.allInUse(7), "/Size 7/Root 1 0 R");
    return b.bytes();
}

QString repeatTo(int bytes) { return QString(bytes, QLatin1Char('x')); }

} // namespace

// Edits in place, through a shared action with and without unsharing,
// deletions at the head and inside chains, and scripts on either side of
// the inline limit, each on a fresh copy of the reading fixture.
TEST(JavaScriptProbe, EditsAndDeletions)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString dir = folder(QStringLiteral("edits"));
    const QByteArray fixture = readingFixture();
    // Letters from outside the single-byte encodings, which force the writer to choose a Unicode
    // form.
    const QString emoji = QString::fromUtf8("alert('\xC5\x9C \xE5\xB0\x8F \xF0\x9F\x98\x80')");
    {
        SCOPED_TRACE("a script stream edited in place");
        const QString file = fresh(dir, fixture);
        // The id is looked up in a listing taken just before the command runs on the same file.
        const Listing l = writeAndJudge(
            file, {QStringLiteral("edit"), file, QString::number(idOf(list(file), QString::fromUtf8("streamed \xC5\x9C"))),
                   emoji});
        const QJsonObject& e = need(l, emoji);
        EXPECT_EQ(e["name"].toString(), QStringLiteral("a"));
        // The stream is rewritten under its old number, so whatever else refers to it would see
        // the new text.
        EXPECT_EQ(e["script_ref"].toString(), QStringLiteral("25 0"));
        EXPECT_EQ(countOf(l, QString::fromUtf8("streamed \xC5\x9C")), 0);
    }
    {
        SCOPED_TRACE("scripts of several lines keep their tabs and line ends");
        const QString file = fresh(dir, fixture);
        // A line feed, a tab, a CR LF pair and a lone CR. Unescaped in a PDF string, the last two
        // would read back as line feeds.
        const QString lines = QStringLiteral("if (a)\n{\n\tb();\r\n}\r");
        const Listing l = writeAndJudge(
            file, {QStringLiteral("edit"), file, QString::number(idOf(list(file), QStringLiteral("open3"))), lines});
        need(l, lines);
        // Only characters outside any single-byte code page tell these two
        // apart: the edit is seen and written.
        const QString small = QString::fromUtf8("pageClose \xE5\xB0\x8F");
        const QString big = QString::fromUtf8("pageClose \xE5\xA4\xA7");
        // Uses the listing the first edit returned. Turned into a single-byte encoding, both
        // characters would become the same substitute, and a comparison of such texts would find
        // no change.
        const Listing m = writeAndJudge(file, {QStringLiteral("edit"), file, QString::number(idOf(l, small)), big});
        EXPECT_EQ(countOf(m, small), 0);
        EXPECT_EQ(countOf(m, big), 1);
    }
    {
        SCOPED_TRACE("a shared script edited for every page");
        const QString file = fresh(dir, fixture);
        // The index picks the event on page 1, though without unsharing the choice makes no
        // difference to the result.
        const Listing l = writeAndJudge(
            file, {QStringLiteral("edit"), file, QString::number(idOf(list(file), QStringLiteral("pageOpen0"), 1)),
                   QStringLiteral("both()")});
        // One edit, two events: both pages still lead to the same action.
        EXPECT_EQ(countOf(l, QStringLiteral("both()")), 2);
        EXPECT_EQ(countOf(l, QStringLiteral("pageOpen0")), 0);
        EXPECT_EQ(countOf(l, QStringLiteral("pageOpen1")), 2);
    }
    {
        SCOPED_TRACE("a shared script unshared and edited for one page");
        const QString file = fresh(dir, fixture);
        const Listing l = writeAndJudge(file, {QStringLiteral("edit"), file,
                                               QString::number(idOf(list(file), QStringLiteral("pageOpen0"), 1)),
                                               QStringLiteral("first()"), QStringLiteral("--unshare")});
        const QJsonObject& first = need(l, QStringLiteral("first()"));
        // Page 1 has its own action now, no longer counted as shared.
        EXPECT_EQ(first["index"].toInt(), 1);
        EXPECT_EQ(first["shared"].toInt(), 1);
        // Page 2 keeps the original text, and its event is the one left with it.
        EXPECT_EQ(need(l, QStringLiteral("pageOpen0"))["index"].toInt(), 2);
        // Each page keeps the chain's second script.
        EXPECT_EQ(countOf(l, QStringLiteral("pageOpen1")), 2);
    }
    {
        SCOPED_TRACE("the head of a chain deleted");
        const QString file = fresh(dir, fixture);
        const Listing l =
            writeAndJudge(file, {QStringLiteral("delete"), file, QString::number(idOf(list(file), QStringLiteral("open0")))});
        EXPECT_EQ(countOf(l, QStringLiteral("open0")), 0);
        // The chain was script, GoTo, script, script at positions 0 to 3. Without its head the two
        // remaining scripts move from 2 and 3 to 1 and 2.
        EXPECT_EQ(need(l, QStringLiteral("open2"))["position"].toInt(), 1);
        EXPECT_EQ(need(l, QStringLiteral("open3"))["position"].toInt(), 2);
        // The GoTo that stood second now holds the key.
        const QpdfView view(file, {});
        EXPECT_EQ(view.resolve(view.root["/OpenAction"]).toObject()["/S"].toString(), QStringLiteral("/GoTo"));
    }
    {
        SCOPED_TRACE("scripts inside chains deleted, one of them direct");
        const QString file = fresh(dir, fixture);
        const Listing before = list(file);
        // All three go in one write, so their ids can come from one listing. They cover a member
        // of a cycle, a direct action behind a GoTo, and a direct action that was the value of its
        // /AA key.
        const Listing l = writeAndJudge(file, {QStringLiteral("delete"), file,
                                               QString::number(idOf(before, QStringLiteral("cycle"))),
                                               QString::number(idOf(before, QStringLiteral("open2"))),
                                               QString::number(idOf(before, QStringLiteral("willPrint()")))});
        for (const char* gone : {"cycle", "open2", "willPrint()"})
            EXPECT_EQ(countOf(l, QString::fromLatin1(gone)), 0) << gone;
        // The neighbours on both sides of each gap remain, so the chains were joined again and not
        // cut off.
        for (const char* kept : {"willClose", "open0", "open3"})
            EXPECT_EQ(countOf(l, QString::fromLatin1(kept)), 1) << kept;
    }
    // The two sides of the limit: a script of 254 characters stays a string in the action, one of
    // 255 goes into a stream.
    for (const int length : {254, 255}) {
        SCOPED_TRACE(length);
        const QString file = fresh(dir, fixture);
        const Listing l = writeAndJudge(
            file, {QStringLiteral("edit"), file, QString::number(idOf(list(file), QStringLiteral("open3"))), repeatTo(length)});
        const QJsonObject& e = need(l, repeatTo(length));
        // The action keeps its number either way; only the place of its script differs.
        EXPECT_EQ(e["action"].toString(), QStringLiteral("32 0"));
        const QpdfView view(file, {});
        const QJsonValue jsValue = view.resolve(QStringLiteral("32 0 R")).toObject()["/JS"];
        EXPECT_EQ(QpdfView::isRef(jsValue), length == 255);
        // For a stream, resolve gives the whole entry, so the member tells it from other objects.
        if (length == 255)
            EXPECT_TRUE(view.resolve(jsValue).toObject().contains("stream"));
    }
    {
        SCOPED_TRACE("a document-level script renamed and a direct one edited");
        const QString file = fresh(dir, fixture);
        const Listing before = list(file);
        // The script is passed unchanged along with a new name, so the name is what makes this
        // event changed.
        const Listing renamed = writeAndJudge(
            file, {QStringLiteral("edit"), file, QString::number(idOf(before, QStringLiteral("little endian"))),
                   QStringLiteral("little endian"), QStringLiteral("--name"), QString::fromUtf8("\xE5\xB0\x8F")});
        // The tree written anew holds no direct action: the one kept took
        // an object of its own.
        EXPECT_TRUE(need(before, QStringLiteral("direct b"))["action"].isNull());
        EXPECT_FALSE(need(renamed, QStringLiteral("direct b"))["action"].isNull());
        // A new listing is read for the id, as the rename has rewritten the file in between.
        const Listing l = writeAndJudge(file, {QStringLiteral("edit"), file,
                                               QString::number(idOf(list(file), QStringLiteral("direct b"))), emoji});
        EXPECT_EQ(need(l, QStringLiteral("little endian"))["name"].toString(), QString::fromUtf8("\xE5\xB0\x8F"));
        EXPECT_EQ(need(l, emoji)["name"].toString(), QStringLiteral("b"));
        // The direct action became an object of its own.
        EXPECT_FALSE(need(l, emoji)["action"].isNull());
        // Renaming and editing neither add nor lose an event; the fixture began with 20.
        EXPECT_EQ(l.events.size(), 20u);
    }
    {
        SCOPED_TRACE("generation 1 objects rewritten under their generation");
        const QString file = fresh(dir, fixture);
        const Listing l = writeAndJudge(file, {QStringLiteral("edit"), file,
                                               QString::number(idOf(list(file), QStringLiteral("linkShared"))), emoji});
        // The rewritten object must keep generation 1, because the two links still refer to 62 1
        // R.
        EXPECT_EQ(need(l, emoji)["action"].toString(), QStringLiteral("62 1"));
        const Listing added = writeAndJudge(file, {QStringLiteral("add"), file, QStringLiteral("page:2"),
                                                   QStringLiteral("C"), QStringLiteral("closing()")});
        // Page 2 is object 4 with generation 1. The holder is reported by its number alone.
        EXPECT_EQ(need(added, QStringLiteral("closing()"))["holder"].toInt(), 4);
    }
}

// A new script on every kind of holder, behind what is there.
TEST(JavaScriptProbe, AdditionsToEveryHolder)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString dir = folder(QStringLiteral("adds"));
    struct Case {
        const char* target;
        const char* key;
        const char* category;
        const char* name;
    };
    // For a document-level script the second field is the name it gets, and the listing shows JS
    // as its key. For the other targets it is the trigger.
    const Case cases[] = {
        {"doc", "Neu \xC3\xA9", "doclevel", "Neu \xC3\xA9"},
        {"catalog", "WS", "document", ""},
        {"catalog", "OpenAction", "document", ""}, // behind a chain
        {"page:1", "O", "page", ""},               // behind the shared chain
        {"page:2", "C", "page", ""},               // a new entry of an /AA
        {"field:parent.child", "K", "field", "parent.child (Tip)"}, // a field without /AA
        {"field:parent.other", "Bl", "field", "parent.other"},
        {"annot:60", "A", "annotation", ""},       // behind the shared link action
        {"annot:61", "U", "annotation", ""},
    };
    // One file takes all the additions, so each case is also a write on top of the updates before
    // it.
    const QString file = fresh(dir, readingFixture());
    size_t count = list(file).events.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + std::string(" ") + c.key);
        // Target and key are part of the text, which makes each script unique and lets need() find
        // exactly this one.
        const QString script = QStringLiteral("added('%1 %2')").arg(QLatin1String(c.target), QString::fromUtf8(c.key));
        const Listing l =
            writeAndJudge(file, {QStringLiteral("add"), file, QLatin1String(c.target), QString::fromUtf8(c.key), script});
        ++count;
        // A script added behind a shared action reaches every holder of it.
        const bool shared = QLatin1String(c.target) == QLatin1String("page:1");
        EXPECT_EQ(l.events.size(), count + (shared ? 1 : 0));
        // Taken from the listing itself, so that one wrong count does not make the later cases
        // fail too.
        count = l.events.size();
        const QJsonObject& e = need(l, script);
        EXPECT_EQ(e["category"].toString(), QLatin1String(c.category));
        EXPECT_EQ(e["key"].toString(), QLatin1String(c.key == std::string("Neu \xC3\xA9") ? "JS" : c.key));
        EXPECT_EQ(e["name"].toString(), QString::fromUtf8(c.name));
    }
    // Every script of the fixture is still there.
    const Listing l = list(file);
    // At least once, since the opening scripts stand on both pages.
    for (const char* s : {"open0", "open2", "open3", "willClose", "cycle", "pageOpen0", "pageOpen1", "linkShared",
                          "key\nstroke\n\r\n", "childAction", "focus \xE2\x9C\x93", "sig\xE2\x80\xA2" "Blur", "orphanPress", "direct b",
                          "little endian"})
        EXPECT_GE(countOf(l, QString::fromUtf8(s)), 1) << s;
}

// A destination under /OpenAction stays the first thing done; the only
// document-level script deleted leaves an empty tree beside /Dests.
TEST(JavaScriptProbe, DestinationsAndEmptyTrees)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString dir = folder(QStringLiteral("dest"));
    // The two forms a destination can have: an array with the page and a name to look up.
    for (const char* open : {"/OpenAction[3 0 R/Fit]", "/OpenAction(here)"}) {
        SCOPED_TRACE(open);
        const QString file = fresh(dir, oneScriptFixture(open));
        const Listing l = writeAndJudge(file, {QStringLiteral("add"), file, QStringLiteral("catalog"),
                                               QStringLiteral("OpenAction"), QStringLiteral("opened()")});
        EXPECT_EQ(need(l, QStringLiteral("opened()"))["key"].toString(), QStringLiteral("OpenAction"));
        const QpdfView view(file, {});
        const QJsonObject action = view.resolve(view.root["/OpenAction"]).toObject();
        EXPECT_EQ(action["/S"].toString(), QStringLiteral("/JavaScript"));
        // A bare destination has no /Next to hang a script on. It is turned into a GoTo action
        // that follows the script in its chain.
        const QJsonObject go = view.resolve(action["/Next"]).toObject();
        EXPECT_EQ(go["/S"].toString(), QStringLiteral("/GoTo"));
        // The destination itself has to survive, whether it was an array or a name.
        EXPECT_FALSE(go["/D"].isNull() || go["/D"].isUndefined());
    }
    const QString file = fresh(dir, oneScriptFixture({}));
    const Listing l =
        writeAndJudge(file, {QStringLiteral("delete"), file, QString::number(idOf(list(file), QStringLiteral("only()")))});
    EXPECT_TRUE(l.events.empty());
    const QpdfView view(file, {});
    const QJsonObject names = view.resolve(view.root["/Names"]).toObject();
    // A missing /Names would also read as empty, so the next check makes sure that the tree is
    // still there.
    EXPECT_TRUE(view.resolve(view.resolve(names["/JavaScript"]).toObject()["/Names"]).toArray().isEmpty());
    EXPECT_TRUE(QpdfView::isRef(names["/JavaScript"]));
    // Rewriting /Names for the scripts must not lose the destinations beside them.
    EXPECT_FALSE(view.resolve(names["/Dests"]).toObject().isEmpty());
}

// Scripts added, edited and deleted in encrypted files (each string and
// stream encrypted once for its object, as qpdf and pdfinfo read them), in
// files whose catalog and pages stand in object streams, and in a signed
// file, whose signature still covers its signed revision.
TEST(JavaScriptProbe, EncryptedStreamedAndSignedFiles)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    struct Case {
        const char* file;
        const char* password;
    };
    // Empty passwords are not passed on, so those files open without one. The cases cover several
    // kinds of encryption as well as the ways a cross-reference can be stored.
    const Case cases[] = {{"enc-R2,V1.pdf", ""},        {"V4-aes.pdf", ""}, {"enc-XI-R6,V5,U=view,O=master.pdf", "view"},
                          {"compress-objstm-xref.pdf", ""}, {"hybrid-xref.pdf", ""}, {"digitally-signed.pdf", ""}};
    const QString dir = folder(QStringLiteral("enc"));
    // Longer than the inline limit, so this script is written as an encrypted stream, while the
    // short ones are encrypted strings.
    const QString longScript = QString::fromUtf8("/* \xE5\xB0\x8F */ ") + repeatTo(400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString password = QString::fromUtf8(c.password);
        const QString file = fresh(dir, readFileBytes(qpdfCorpusDir() + QLatin1Char('/') + QString::fromUtf8(c.file)));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        // The name has a letter outside ASCII, so it too must be decoded rightly after decryption.
        writeAndJudge(file, {QStringLiteral("add"), file, QStringLiteral("doc"), QString::fromUtf8("Start \xC3\xA9"),
                             QString::fromUtf8("start('\xC3\xA9')")},
                      password);
        writeAndJudge(file, {QStringLiteral("add"), file, QStringLiteral("catalog"), QStringLiteral("WC"), longScript},
                      password);
        Listing l = writeAndJudge(
            file, {QStringLiteral("add"), file, QStringLiteral("page:1"), QStringLiteral("O"), QStringLiteral("p()")},
            password);
        // The source has no scripts of its own, so the three added ones are all there is. The ids
        // used below rest on this listing.
        ASSERT_EQ(l.events.size(), 3u);
        l = writeAndJudge(file, {QStringLiteral("edit"), file, QString::number(idOf(l, QStringLiteral("p()"))),
                                 QStringLiteral("q()")},
                          password);
        // The stream script goes and two short ones remain, each checked again after decryption.
        l = writeAndJudge(file, {QStringLiteral("delete"), file, QString::number(idOf(l, longScript))}, password);
        EXPECT_EQ(l.events.size(), 2u);
        EXPECT_EQ(need(l, QString::fromUtf8("start('\xC3\xA9')"))["name"].toString(), QString::fromUtf8("Start \xC3\xA9"));
        need(l, QStringLiteral("q()"));
        // pdfsig is optional: without it, the file still goes through the other checks.
        if (QLatin1String(c.file) == QLatin1String("digitally-signed.pdf") && haveTool(QStringLiteral("pdfsig"))) {
            const QString sig = QString::fromUtf8(runProcess(QStringLiteral("pdfsig"), {file}).out);
            EXPECT_TRUE(sig.contains(QLatin1String("Signature is Valid"))) << sig.toStdString();
            // The signature stays valid for the range it covers, but that range no longer reaches
            // the end of the file. pdfsig must therefore not report the whole document as signed.
            EXPECT_FALSE(sig.contains(QLatin1String("Total document signed")));
        }
    }
}

// A template keeps the document-level, document and page scripts; applied
// to another document it places what fits and names what does not.
TEST(JavaScriptProbe, TemplatesSavedShownAndApplied)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString dir = folder(QStringLiteral("templates"));
    const QString source = fresh(dir, readingFixture());
    const QString templ = dir + QStringLiteral("/set.jst");
    ProcessResult r = js({QStringLiteral("template-save"), source, templ});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = js({QStringLiteral("template-show"), templ});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // A multiset again, because the opening scripts are saved once for each of the two pages.
    std::multiset<QString> shown;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            shown.insert(QJsonDocument::fromJson(line).object()["category"].toString() + QLatin1Char(':') +
                         QJsonDocument::fromJson(line).object()["script"].toString());
    const Listing sourceList = list(source);
    // Built from the listing of the source by the rule for templates: annotation and field events
    // are left out. Of the fixture's 20 events 14 remain.
    std::multiset<QString> expected;
    for (const QJsonObject& o : sourceList.events)
        if (o["category"].toString() == QLatin1String("doclevel") || o["category"].toString() == QLatin1String("document") ||
            o["category"].toString() == QLatin1String("page"))
            expected.insert(o["category"].toString() + QLatin1Char(':') + o["script"].toString());
    EXPECT_EQ(shown, expected);

    // One page: the events of page 2 have no place.
    const QString target = fresh(dir, oneScriptFixture({}));
    const QByteArray before = readFileBytes(target);
    r = js({QStringLiteral("template-apply"), target, templ});
    // Exit code 1 reports that something was skipped. What fits is written all the same, as the
    // checks below show.
    EXPECT_EQ(r.exitCode, 1);
    int skipped = 0;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty()) {
            ++skipped;
            EXPECT_TRUE(QJsonDocument::fromJson(line).object()["reason"].toString().contains(QLatin1String("page 2")));
        }
    // pageOpen0 and pageOpen1 of page 2, each named with its reason.
    EXPECT_EQ(skipped, 2);
    EXPECT_TRUE(readFileBytes(target).startsWith(before));
    EXPECT_EQ(qpdfWarnings(target, {}).join(QLatin1Char('\n')).toStdString(), "");
    const Listing applied = judge(target);
    // The script already there, plus 14 from the template, less the 2 that belong to page 2: 13.
    EXPECT_EQ(applied.events.size(), 1 + expected.size() - 2);
    EXPECT_EQ(need(applied, QStringLiteral("only()"))["name"].toString(), QStringLiteral("only"));
    EXPECT_EQ(need(applied, QStringLiteral("direct b"))["name"].toString(), QStringLiteral("b"));

    // Applied again, the document-level scripts find their names taken and
    // are named, not written over.
    r = js({QStringLiteral("template-apply"), target, templ});
    EXPECT_EQ(r.exitCode, 1);
    int taken = 0;
    for (const QByteArray& line : r.out.split('\n'))
        if (QJsonDocument::fromJson(line).object()["reason"].toString().contains(QLatin1String("there already")))
            ++taken;
    // The three document-level scripts of the template, whose names now exist. The two events for
    // page 2 are skipped again too, but with another reason.
    EXPECT_EQ(taken, 3);
    const Listing again = judge(target);
    EXPECT_EQ(countOf(again, QStringLiteral("direct b")), 1);
    // Scripts under a trigger have no name that could be taken, so a second application adds them
    // behind the first ones.
    EXPECT_EQ(countOf(again, QStringLiteral("open0")), 2);

    // A damaged template is refused before the document is touched.
    QByteArray damaged = readFileBytes(templ);
    // Takes the end off the compressed data while the signature in front stays whole, so the
    // damage shows only on unpacking.
    damaged.chop(5);
    writeFileBytes(templ, damaged);
    const QByteArray untouched = readFileBytes(target);
    r = js({QStringLiteral("template-apply"), target, templ});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.isEmpty());
    // Compared in full and not as a prefix, since nothing at all may have been appended.
    EXPECT_EQ(readFileBytes(target), untouched);
}

// A chain longer than the reader follows ends the read early: the list says
// it is not complete, and nothing is written from it.
TEST(JavaScriptProbe, ReadsThatEndEarlySaySo)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/OpenAction 10 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    // Long enough to pass the reader's limit. Each action has its own number, so this is no cycle,
    // and only the length can end the read.
    const int chain = 5000;
    for (int i = 0; i < chain; ++i)
        b.obj(10 + i, "<</S/JavaScript/JS(s" + QByteArray::number(i) + ")/Next " + QByteArray::number(11 + i) + " 0 R>>");
    b.classic(b.allInUse(10 + chain), "/Size " + QByteArray::number(10 + chain) + "/Root 1 0 R");
    const QString file = writeFixture(folder(QStringLiteral("early")), QStringLiteral("long.pdf"), b.bytes());
    const ProcessResult r = js({QStringLiteral("list"), file});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    // The default of true makes a missing "complete" member fail as well: the listing has to say
    // false itself.
    EXPECT_FALSE(last["complete"].toBool(true));
    EXPECT_FALSE(last["reason"].toString().isEmpty());
    // The limit itself is not fixed here, only that a good part was read and that the end was not
    // reached. The count includes the status line.
    EXPECT_GT(lines.size(), 100);
    EXPECT_LT(lines.size(), chain);

    const QByteArray before = readFileBytes(file);
    // An addition elsewhere in the document is refused as well, because a write starts from a full
    // read.
    const ProcessResult w = js({QStringLiteral("add"), file, QStringLiteral("doc"), QStringLiteral("n"), QStringLiteral("x()")});
    EXPECT_EQ(w.exitCode, 1);
    EXPECT_TRUE(w.err.contains("could not all be read")) << w.err.constData();
    EXPECT_EQ(readFileBytes(file), before);
}

// Every corpus file's scripts, by place and trigger, as qpdf's view shows
// them (stream data left out of that view: the places are compared).
TEST(JavaScriptProbe, CorpusListsAsQpdf)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    QStringList unopened, incomplete;
    int compared = 0;
    for (const QString& name : corpusSweepFiles()) {
        SCOPED_TRACE(name.toStdString());
        const QString path = qpdfCorpusDir() + QLatin1Char('/') + name;
        const QString password = corpusPassword(name);
        QStringList args{QStringLiteral("js"), QStringLiteral("list"), path};
        if (!password.isEmpty())
            args << QStringLiteral("--password") << password;
        const ProcessResult r = runProbeServed(args);
        // Checked before the exit code, which says nothing about a process that crashed or ran out
        // of time.
        ASSERT_FALSE(r.crashed || r.timedOut) << r.err.constData();
        // Exit code 2 means the file could not be opened. It is noted and printed at the end, not
        // counted as a failure.
        if (r.exitCode == 2) {
            unopened << name;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // Category and key without the script, matching what the oracle can tell without stream
        // data.
        std::multiset<std::pair<QString, QString>> listed;
        bool complete = false;
        for (const QByteArray& line : r.out.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains("complete"))
                complete = o["complete"].toBool();
            else
                listed.insert({o["category"].toString(), o["key"].toString()});
        }
        // Part of a list cannot equal a full walk, so the file is set aside as long as the probe
        // says so itself.
        if (!complete) {
            incomplete << name;
            continue;
        }
        QStringList qargs{QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf")};
        if (!password.isEmpty())
            qargs << QStringLiteral("--password=") + password;
        const ProcessResult q = oracleAnswer(QStringLiteral("qpdf"), qargs << path, path);
        const QJsonArray top = QJsonDocument::fromJson(q.out).object()["qpdf"].toArray();
        // Without the second entry there are no objects to walk.
        if (top.size() < 2)
            continue; // qpdf cannot read it either
        const QpdfView view(QJsonDocument(top.at(1).toObject()));
        std::multiset<std::pair<QString, QString>> oracle;
        for (const Event& e : view.events)
            oracle.insert({std::get<0>(e), std::get<1>(e)});
        EXPECT_EQ(listed, oracle);
        ++compared;
    }
    // Keeps the test from passing when every file was set aside or the sweep was empty.
    EXPECT_GT(compared, 0);
    if (!unopened.isEmpty())
        std::cout << "not opened by the probe: " << unopened.join(QStringLiteral(", ")).toStdString() << "\n";
    if (!incomplete.isEmpty())
        std::cout << "read incompletely (said so): " << incomplete.join(QStringLiteral(", ")).toStdString() << "\n";
}

// A script added to copies of the corpus files, on the document and on its
// first page: each write adds no qpdf warning, keeps the source's bytes,
// and lists beside qpdf's view; a file refused says why.
TEST(JavaScriptProbe, CorpusCopiesTakeNewScripts)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = folder(QStringLiteral("corpus-add"));
    QStringList refused, unchecked;
    int written = 0;
    for (const QString& name : corpusSweepFiles()) {
        SCOPED_TRACE(name.toStdString());
        const QString password = corpusPassword(name);
        const QString file = dir + QStringLiteral("/c.pdf");
        // The same name serves for each file in turn, and QFile::copy does not overwrite. Because
        // the path is used again, the warnings are taken afresh here instead of through
        // writeAndJudge.
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(qpdfCorpusDir() + QLatin1Char('/') + name, file));
        // A copy takes over the permissions of its source, which may be read-only.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        auto run = [&](QStringList args) {
            args.prepend(QStringLiteral("js"));
            if (!password.isEmpty())
                args << QStringLiteral("--password") << password;
            return runProbeServed(args);
        };
        const ProcessResult listed = run({QStringLiteral("list"), file});
        if (listed.exitCode != 0 || !listed.out.contains("\"complete\":true"))
            continue; // not opened or not read whole: nothing may be written (both tested above)
        const QStringList warningsBefore = qpdfWarnings(file, password);
        // Taken once before both writes, so the prefix check further down covers the two updates
        // together.
        const QByteArray before = readFileBytes(file);
        ProcessResult r = run({QStringLiteral("add"), file, QStringLiteral("doc"), QStringLiteral("Added"),
                               QStringLiteral("added()")});
        if (r.exitCode != 0) {
            refused << name + QStringLiteral(": ") + QString::fromUtf8(r.err.trimmed());
            // A refusal must not have written anything, not even an update that was begun.
            EXPECT_EQ(readFileBytes(file), before);
            continue;
        }
        // A document whose page list is empty takes no page script, and
        // says so.
        const bool pages = runProbeServed({QStringLiteral("npages"), file}).out.trimmed() != "0";
        // The page script goes into the file that already has the first update, so the writer has
        // to read its own output.
        r = run({QStringLiteral("add"), file, QStringLiteral("page:1"), QStringLiteral("O"), QStringLiteral("opened()")});
        if (!pages) {
            EXPECT_EQ(r.exitCode, 1);
            // The reason is looked for in the standard output, where skipped events are reported.
            EXPECT_TRUE(r.out.contains("no page 1")) << r.out.constData();
        } else {
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        }
        ++written;
        // Holds for files without pages as well, since the document-level script was written to
        // them.
        EXPECT_TRUE(readFileBytes(file).startsWith(before));
        // A sound file stays without warning; of a file qpdf cannot check
        // before, only the prefix and the probe's own reading are judged.
        const QStringList warningsAfter = qpdfWarnings(file, password);
        if (warningsBefore.isEmpty())
            EXPECT_EQ(warningsAfter.join(QLatin1Char('\n')).toStdString(), "");
        const Listing l = list(file, password);
        EXPECT_TRUE(l.complete);
        EXPECT_EQ(need(l, QStringLiteral("added()"))["name"].toString(), QStringLiteral("Added"));
        // Index 1 is the first page, as asked for with page:1.
        if (pages)
            EXPECT_EQ(need(l, QStringLiteral("opened()"))["index"].toInt(), 1);
        // qpdf could not check the source in the first place, so its view is no measure for the
        // result.
        if (warningsBefore.contains(QStringLiteral("qpdf --check failed"))) {
            unchecked << name;
            continue;
        }
        // The source could be checked, so the written file must be checkable too, even if it has
        // warnings.
        EXPECT_FALSE(warningsAfter.contains(QStringLiteral("qpdf --check failed")));
        const QpdfView oracle(file, password);
        EXPECT_EQ(describe(l.Set()).toStdString(), describe(oracle.events).toStdString());
    }
    // As in the listing test, at least one file must have got this far.
    EXPECT_GT(written, 0);
    if (!refused.isEmpty())
        std::cout << "refused:\n" << refused.join(QLatin1Char('\n')).toStdString() << "\n";
    if (!unchecked.isEmpty())
        std::cout << "qpdf cannot check the source: " << unchecked.join(QStringLiteral(", ")).toStdString() << "\n";
}

// Two pages share one /AA: a template that gives each page its own close
// script leaves each page with its own, and both with the shared open one.
TEST(JavaScriptProbe, SharedHoldersKeepEveryChange)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString dir = folder(QStringLiteral("sharedaa"));
    // The first two arguments are put directly behind /AA, so each can be a dictionary or a
    // reference with a space in front. The third becomes object 7 when it is given.
    auto twoPages = [](const QByteArray& aa1, const QByteArray& aa2, const QByteArray& extra) {
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>");
        b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/AA" + aa1 + ">>");
        b.obj(4, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/AA" + aa2 + ">>");
        if (!extra.isEmpty())
            b.obj(7, extra);
        b.obj(8, "<</S/JavaScript/JS(o\\(\\))>>");
        b.classic(b.allInUse(9), "/Size 9/Root 1 0 R");
        return b.bytes();
    };
    // In the source each page has a direct /AA of its own, so the template gets c1() for page 1
    // and c2() for page 2.
    const QString source = fresh(dir, twoPages("<</C<</S/JavaScript/JS(c1\\(\\))>>>>",
                                               "<</C<</S/JavaScript/JS(c2\\(\\))>>>>", {}));
    const QString templ = dir + QStringLiteral("/closing.jst");
    ASSERT_EQ(js({QStringLiteral("template-save"), source, templ}).exitCode, 0);
    // In the target both pages refer to object 7. Changing it for one page would change the other
    // too, and the second change could replace the first.
    const QString target = fresh(dir, twoPages(" 7 0 R", " 7 0 R", "<</O 8 0 R>>"));
    // One action in the file, but an event for each page that opens with it.
    EXPECT_EQ(list(target).events.size(), 2u);
    const Listing l = writeAndJudge(target, {QStringLiteral("template-apply"), target, templ});
    EXPECT_EQ(need(l, QStringLiteral("c1()"))["index"].toInt(), 1);
    EXPECT_EQ(need(l, QStringLiteral("c2()"))["index"].toInt(), 2);
    // Once each: a script written into an /AA still shared would be listed for both pages.
    EXPECT_EQ(countOf(l, QStringLiteral("c1()")), 1);
    EXPECT_EQ(countOf(l, QStringLiteral("c2()")), 1);
    // Each page still has the opening script after the two were given separate closing ones.
    EXPECT_EQ(countOf(l, QStringLiteral("o()")), 2);
}
