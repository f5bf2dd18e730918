// Every script of a document listed through the probe, beside what an
// independent walk of qpdf's JSON view finds (name tree, /OpenAction, /AA,
// /A, /Next, fields) and what pdfinfo -js prints; edits, additions and
// deletions written as updates and judged the same way after every write,
// with qpdf --check adding no warning and the source's bytes a prefix of
// the result; templates saved and applied.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <map>
#include <set>
#include <zlib.h>

using namespace tessivo::test;

namespace {

QString folder(const QString& name)
{
    const QString dir = testTempDir() + QLatin1Char('/') + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

ProcessResult js(QStringList args, const QString& password = {})
{
    args.prepend(QStringLiteral("js"));
    if (!password.isEmpty())
        args << QStringLiteral("--password") << password;
    return runProcess(probePath(), args);
}

// (category, key, name, script) as one comparable line.
using Event = std::tuple<QString, QString, QString>;

struct Listing {
    std::vector<QJsonObject> events;
    bool complete = false;
    std::multiset<Event> Set() const
    {
        std::multiset<Event> s;
        for (const QJsonObject& o : events)
            s.insert({o["category"].toString(), o["key"].toString(), o["script"].toString()});
        return s;
    }
    const QJsonObject* find(const QString& script) const
    {
        for (const QJsonObject& o : events)
            if (o["script"].toString() == script)
                return &o;
        return nullptr;
    }
};

Listing list(const QString& file, const QString& password = {})
{
    const ProcessResult r = js({QStringLiteral("list"), file}, password);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    Listing l;
    for (const QByteArray& line : r.out.split('\n')) {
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
    if (bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE")) {
        const bool be = bytes[0] == '\xFE';
        QString s;
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
            const uchar a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
            s += QChar(char16_t(be ? (a << 8 | b) : (b << 8 | a)));
        }
        return s;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromLatin1(bytes);
}

class QpdfView {
public:
    QpdfView(const QString& file, const QString& password)
    {
        QStringList args{QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"),
                         QStringLiteral("--json-stream-data=inline"), QStringLiteral("--decode-level=all")};
        if (!password.isEmpty())
            args << QStringLiteral("--password=") + password;
        const ProcessResult r = runProcess(QStringLiteral("qpdf"), args << file);
        objects_ = QJsonDocument::fromJson(r.out).object()["qpdf"].toArray().at(1).toObject();
        const QJsonObject root = resolve(objects_["trailer"].toObject()["value"].toObject()["/Root"]).toObject();
        walkTree(resolve(resolve(root["/Names"]).toObject()["/JavaScript"]), 0);
        const QJsonArray fields = resolve(resolve(root["/AcroForm"]).toObject()["/Fields"]).toArray();
        for (const QJsonValue& f : fields)
            walkField(f, 0);
        chain(root["/OpenAction"], "document", "OpenAction");
        const QJsonObject aa = resolve(root["/AA"]).toObject();
        for (const char* k : {"WC", "WS", "DS", "WP", "DP"})
            chain(aa[QLatin1Char('/') + QLatin1String(k)], "document", k);
        walkPages(root["/Pages"], 0);
    }
    std::multiset<Event> events;

private:
    static bool isRef(const QJsonValue& v)
    {
        static const QRegularExpression re(QStringLiteral("^\\d+ \\d+ R$"));
        return v.isString() && re.match(v.toString()).hasMatch();
    }
    QJsonValue resolve(const QJsonValue& v) const
    {
        if (!isRef(v))
            return v;
        const QJsonObject o = objects_[QStringLiteral("obj:") + v.toString()].toObject();
        return o.contains("stream") ? QJsonValue(o) : o["value"];
    }
    QString script(const QJsonValue& js) const
    {
        const QJsonValue v = resolve(js);
        if (v.isString()) {
            const QString s = v.toString();
            if (s.startsWith(QLatin1String("u:")))
                return s.mid(2);
            return decodeText(QByteArray::fromHex(s.mid(2).toLatin1()));
        }
        const QJsonObject stream = v.toObject()["stream"].toObject();
        return decodeText(QByteArray::fromBase64(stream["data"].toString().toLatin1()));
    }
    void chain(const QJsonValue& value, const char* category, const char* key)
    {
        std::set<QString> seen;
        node(value, category, key, seen, 0);
    }
    void node(const QJsonValue& value, const char* category, const char* key, std::set<QString>& seen, int depth)
    {
        if (depth > 100 || value.isNull() || value.isUndefined())
            return;
        if (isRef(value) && !seen.insert(value.toString()).second)
            return;
        const QJsonValue v = resolve(value);
        if (v.isArray()) {
            for (const QJsonValue& item : v.toArray())
                node(item, category, key, seen, depth + 1);
            return;
        }
        const QJsonObject a = v.toObject();
        if (a["/S"].toString() == QLatin1String("/JavaScript") && a.contains("/JS")) {
            // An annotation's action met before is not listed again.
            const bool repeated = isRef(value) && !listed_.insert(value.toString()).second;
            if (!(repeated && QLatin1String(category) == QLatin1String("annotation")))
                events.insert({QString::fromLatin1(category), QString::fromLatin1(key), script(a["/JS"])});
        }
        node(a["/Next"], category, key, seen, depth + 1);
    }
    void walkTree(const QJsonValue& n, int depth)
    {
        const QJsonObject o = n.toObject();
        if (depth > 32 || o.isEmpty())
            return;
        const QJsonArray names = resolve(o["/Names"]).toArray();
        for (qsizetype i = 0; i + 1 < names.size(); i += 2)
            chain(names[i + 1], "doclevel", "JS");
        for (const QJsonValue& k : resolve(o["/Kids"]).toArray())
            walkTree(resolve(k), depth + 1);
    }
    void walkField(const QJsonValue& ref, int depth)
    {
        if (depth > 32 || (isRef(ref) && !fields_.insert(ref.toString()).second))
            return;
        const QJsonObject f = resolve(ref).toObject();
        chain(f["/A"], "field", "A");
        const QJsonObject aa = resolve(f["/AA"]).toObject();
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
        if (n.contains("/Kids")) {
            for (const QJsonValue& kid : resolve(n["/Kids"]).toArray())
                walkPages(kid, depth + 1);
            return;
        }
        const QJsonObject aa = resolve(n["/AA"]).toObject();
        chain(aa["/O"], "page", "O");
        chain(aa["/C"], "page", "C");
        for (const QJsonValue& annot : resolve(n["/Annots"]).toArray()) {
            if (isRef(annot) && fields_.count(annot.toString()))
                continue;
            const QJsonObject a = resolve(annot).toObject();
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
    std::set<QString> fields_;
    std::set<QString> listed_;
};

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
    return QString::fromUtf8(runProcess(QStringLiteral("pdfinfo"), args << file).out);
}

QStringList qpdfWarnings(const QString& file, const QString& password)
{
    QStringList args{QStringLiteral("--check")};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    const ProcessResult r = runProcess(QStringLiteral("qpdf"), args << file);
    QStringList warnings;
    for (const QByteArray& line : (r.out + r.err).split('\n'))
        if (line.contains("WARNING") || line.contains("ERROR") || line.contains("error"))
            warnings << QString::fromUtf8(line).replace(file, QStringLiteral("F"));
    if (r.exitCode != 0 && r.exitCode != 3)
        warnings << QStringLiteral("qpdf --check failed");
    return warnings;
}

// The probe's list equals the oracle's walk, and the read was complete.
Listing judge(const QString& file, const QString& password = {})
{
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
    for (const QString& block : info.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const qsizetype eol = block.indexOf(QLatin1Char('\n'));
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
    auto asPrinted = [&](const QString& script) { return QStringList{script.trimmed(), ascii(script)}; };
    for (QString& p : printed)
        if (p.contains(QChar(0xEF)) || p.contains(QChar(0xC3)))
            p = ascii(p);
    std::set<QString> listed;
    for (const QJsonObject& o : l.events) {
        const QString category = o["category"].toString(), key = o["key"].toString();
        for (const QString& form : asPrinted(o["script"].toString()))
            listed.insert(form);
        const bool covered = o["position"].toInt() == 0 &&
                             (category == QLatin1String("doclevel") || category == QLatin1String("page") ||
                              (category == QLatin1String("document") && key != QLatin1String("OpenAction")) ||
                              ((category == QLatin1String("annotation") || category == QLatin1String("field")) &&
                               key == QLatin1String("A") && o["holder"].toInt() > 0));
        if (!covered)
            continue;
        const QStringList forms = asPrinted(o["script"].toString());
        EXPECT_TRUE(printed.contains(forms[0]) || printed.contains(forms[1]))
            << o["script"].toString().toStdString() << " not printed by pdfinfo";
    }
    for (const QString& p : printed)
        EXPECT_TRUE(listed.count(p)) << p.toStdString() << " printed by pdfinfo, not listed";
    return l;
}

QByteArray zlibDeflate(const QByteArray& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), Z_DEFAULT_COMPRESSION);
    out.resize(qsizetype(size));
    return out;
}

QByteArray utf16(const QString& s, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : s) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

QByteArray hex(const QByteArray& b) { return "<" + b.toHex() + ">"; }

// A document with a script of every kind of place and form: a document-level
// tree with /Kids and a direct action, an /OpenAction chain through a
// non-script action, a /Next cycle, catalog and page /AA, two links sharing
// one action, fields with /Kids, /TU and no /T, a widget field reached only
// from its page, and generation 1 objects.
QByteArray readingFixture()
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</JavaScript 20 0 R>>/OpenAction 30 0 R"
             "/AA<</WC 33 0 R/WP<</S/JavaScript/JS(willPrint\\(\\))>>>>/AcroForm<</Fields[40 0 R 43 0 R]>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 1 R]/Count 2>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/AA<</O 50 0 R/C<</S/JavaScript/JS" +
                 hex(utf16(QString::fromUtf8("pageClose \xE5\xB0\x8F"), true)) + ">>>>/Annots[60 0 R 61 0 R 41 0 R]>>");
    b.obj(4, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[44 0 R]/AA<</O 50 0 R>>>>", 1);
    b.obj(20, "<</Kids[21 0 R 22 0 R]>>");
    b.obj(21, "<</Limits[(a)(b)]/Names[(a)23 0 R(b)<</S/JavaScript/JS(direct b)>>]>>");
    b.obj(22, "<</Limits[<FEFF00E9><FEFF00E9>]/Names[<FEFF00E9>24 0 R]>>");
    b.obj(23, "<</S/JavaScript/JS 25 0 R>>");
    b.stream(25, "/Filter/FlateDecode", zlibDeflate("\xEF\xBB\xBF" + QString::fromUtf8("streamed \xC5\x9C").toUtf8()));
    b.obj(24, "<</S/JavaScript/JS" + hex(utf16(QStringLiteral("little endian"), false)) + ">>");
    b.obj(30, "<</S/JavaScript/JS(open0)/Next[31 0 R 32 0 R]>>");
    b.obj(31, "<</S/GoTo/D[3 0 R/Fit]/Next<</S/JavaScript/JS(open2)>>>>");
    b.obj(32, "<</S/JavaScript/JS(open3)>>");
    b.obj(33, "<</S/JavaScript/JS(willClose)/Next 34 0 R>>");
    b.obj(34, "<</S/JavaScript/JS(cycle)/Next 33 0 R>>");
    b.obj(50, "<</S/JavaScript/JS(pageOpen0)/Next 51 0 R>>");
    b.obj(51, "<</S/JavaScript/JS(pageOpen1)>>");
    b.obj(60, "<</Type/Annot/Subtype/Link/Rect[0 0 10 10]/A 62 1 R>>");
    b.obj(61, "<</Type/Annot/Subtype/Link/Rect[20 0 30 10]/A 62 1 R>>");
    b.obj(62, "<</S/JavaScript/JS(linkShared)>>", 1);
    b.obj(40, "<</T(parent)/FT/Tx/Kids[41 0 R 42 0 R]/AA<</K<</S/JavaScript/JS(keystroke)>>>>>>");
    b.obj(41, "<</Type/Annot/Subtype/Widget/Rect[0 20 50 40]/P 3 0 R/Parent 40 0 R/T(child)/TU(Tip)"
              "/A<</S/JavaScript/JS(childAction)>>>>");
    b.obj(42, "<</Parent 40 0 R/T(other)/AA<</Fo<</S/JavaScript/JS(focus)>>>>>>");
    b.obj(43, "<</FT/Sig/AA<</Bl<</S/JavaScript/JS(sigBlur)>>>>>>");
    b.obj(44, "<</Type/Annot/Subtype/Widget/FT/Btn/T(orphan)/Rect[0 0 20 20]/A<</S/JavaScript/JS(orphanPress)>>>>");
    auto entries = b.allInUse(63);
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
    const Expect expected[] = {
        {"open0", "document", "OpenAction", "", -1, 0, 1},
        {"open2", "document", "OpenAction", "", -1, 2, 1}, // behind a GoTo at position 1
        {"open3", "document", "OpenAction", "", -1, 3, 1},
        {"willClose", "document", "WC", "", -1, 0, 1},
        {"cycle", "document", "WC", "", -1, 1, 1},
        {"pageOpen0", "page", "O", "", 1, 0, 2}, // the same chain opens both pages
        {"pageOpen1", "page", "O", "", 1, 1, 2},
        {"linkShared", "annotation", "A", "", 1, 0, 1},
        {"keystroke", "field", "K", "parent", -1, 0, 1},
        {"childAction", "field", "A", "parent.child (Tip)", -1, 0, 1},
        {"focus", "field", "Fo", "parent.other", -1, 0, 1},
        {"sigBlur", "field", "Bl", "Signature", -1, 0, 1},
        {"orphanPress", "field", "A", "orphan", -1, 0, 1},
        {"direct b", "doclevel", "JS", "b", 0, 0, 1},
        {"little endian", "doclevel", "JS", "\xC3\xA9", 0, 0, 1},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.script);
        const QJsonObject& o = need(l, QString::fromUtf8(e.script));
        EXPECT_EQ(o["category"].toString(), QLatin1String(e.category));
        EXPECT_EQ(o["key"].toString(), QLatin1String(e.key));
        EXPECT_EQ(o["name"].toString(), QString::fromUtf8(e.name));
        if (QLatin1String(e.category) != QLatin1String("page"))
            EXPECT_EQ(o["index"].toInt(), e.index);
        EXPECT_EQ(o["position"].toInt(), e.position);
        EXPECT_EQ(o["shared"].toInt(), e.shared);
    }
    const QJsonObject& streamed = need(l, QString::fromUtf8("streamed \xC5\x9C"));
    EXPECT_EQ(streamed["name"].toString(), QStringLiteral("a"));
    EXPECT_EQ(streamed["script_ref"].toString(), QStringLiteral("25 0"));
    EXPECT_EQ(need(l, QStringLiteral("linkShared"))["action"].toString(), QStringLiteral("62 1"));
    EXPECT_TRUE(need(l, QStringLiteral("direct b"))["action"].isNull());
    need(l, QString::fromUtf8("pageClose \xE5\xB0\x8F"));
}
