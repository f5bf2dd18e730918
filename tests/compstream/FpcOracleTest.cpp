// The codec against Free Pascal's own component streaming (fixtures written
// by a program this test compiles, and our writes read back by it) and
// against the independent decoder in tests/tools.

#include "core/streaming/ObjectStreaming.h"
#include "core/streaming/ZStreams.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QObject>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <cmath>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// The Free Pascal program, compiled once per test process.
QString fpcProgram()
{
    // The static runs the lambda at the first call and keeps its result, a failure included: after
    // a failed compile the path stays empty and later tests stop in REQUIRE_FPC instead of
    // compiling again.
    static QString built = [] {
        const QString dir = testTempDir() + "/fpc";
        QDir().mkpath(dir);
        // -FE and -FU send the program and its unit files to the temporary directory, so the
        // source tree stays untouched.
        const ProcessResult r = runProcess(
            "fpc", {"-O1", "-FE" + dir, "-FU" + dir, QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/fpc/fpcstream.pas"});
        if (r.exitCode != 0) {
            ADD_FAILURE() << "fpc failed: " << r.out.toStdString() << r.err.toStdString();
            return QString();
        }
        return dir + "/fpcstream";
    }();
    return built;
}

// Runs the Free Pascal program's "write" command once and returns the directory it filled, which
// the tests then share. It needs the compiled program, so tests call it after REQUIRE_FPC.
QString fixtureDir()
{
    static QString dir = [] {
        const QString d = testTempDir() + "/fixtures";
        QDir().mkpath(d);
        const ProcessResult r = runProcess(fpcProgram(), {"write", d});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return d;
    }();
    return dir;
}

// A macro and not a function, because a failing ASSERT returns from the function it stands in, and
// that has to be the test body. The tool is checked first, before fpcProgram() tries to run it.
// The do/while makes the macro one statement.
#define REQUIRE_FPC()                                                                  \
    do {                                                                               \
        TESSIVO_REQUIRE_TOOL("fpc");                                                   \
        ASSERT_FALSE(fpcProgram().isEmpty());                                          \
    } while (0)

// Returns the first property of that name, as a pointer into props that holds while the vector is
// unchanged. For a missing name it records a failure that says which one and returns null.
const TStreamProperty* find(const std::vector<TStreamProperty>& props, const char* name)
{
    for (const TStreamProperty& p : props)
        if (p.Name == name)
            return &p;
    ADD_FAILURE() << "no property " << name;
    return nullptr;
}

// What a reader of ours makes of Free Pascal's fixture.
class Fixture : public QObject, public TStreamable {
    Q_OBJECT
    Q_PROPERTY(QByteArray Text MEMBER text)
    Q_PROPERTY(QByteArray Long MEMBER longText)
    Q_PROPERTY(QByteArray Latin MEMBER latin)
    Q_PROPERTY(QString Title MEMBER title)
    Q_PROPERTY(int Count MEMBER count)
    Q_PROPERTY(qint64 Big MEMBER big)
    Q_PROPERTY(bool Flag MEMBER flag)
    Q_PROPERTY(TUnits Units MEMBER units)
    Q_PROPERTY(TFontStylesX Style READ getStyle WRITE setStyle)
    Q_PROPERTY(double Scale MEMBER scale)
public:
    // The stream carries the enumerator's name, which Q_ENUM makes available to the property
    // system. Free Pascal prints the ordinal, so the order counts: uCM is 1.
    enum TUnits { uMM, uCM, uInch };
    Q_ENUM(TUnits)
    enum TFontStyleX { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
    // Each style is one bit, and together they travel as a set of names. Free Pascal prints such a
    // set as a number, which makes fsItalic alone 2.
    Q_DECLARE_FLAGS(TFontStylesX, TFontStyleX)
    Q_FLAG(TFontStylesX)

    QByteArray text, longText, latin;
    // A QString property holds wide text, while the QByteArray ones above hold 8-bit text; the two
    // take different string types in the stream.
    QString title;
    int count = 0;
    qint64 big = 0;
    bool flag = false;
    TUnits units = uMM;
    TFontStylesX style;
    double scale = 0;
    // singleVal and blob have no Q_PROPERTY; they are filled through DefineProperties.
    float singleVal = 0;
    QByteArray blob;
    // Switches the extra "NewerThing" property on for writing.
    bool newer = false;

    TFontStylesX getStyle() const { return style; }
    void setStyle(TFontStylesX v) { style = v; }

    // Names the values that are not Q_PROPERTYs, with a callback for each direction. The last
    // argument says whether there is data to write: it is false for SingleVal and Blob, which are
    // thus read here but not written, and follows newer for NewerThing, which has no read
    // callback.
    void DefineProperties(TPropertyFiler& filer) override
    {
        // The callback has to take exactly one value from the reader, since the next property name
        // follows directly after it.
        filer.DefineProperty(
            "SingleVal", [this](TValueReader& r) { singleVal = float(r.ReadValue().Real); },
            [this](TValueWriter& w) { w.WriteSingle(singleVal); }, false);
        filer.DefineBinaryProperty(
            "Blob", [this](const QByteArray& b) { blob = b; }, [this] { return blob; }, false);
        // Something a newer version writes and Free Pascal's class lacks.
        filer.DefineProperty(
            "NewerThing", nullptr, [](TValueWriter& w) { w.WriteAnsiString("skip me"); }, newer);
    }
};

// Returns a zlib file's whole content. Damage is checked after readAll, when the stream has been
// inflated to its end.
QByteArray inflate(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    TZDecompressionStream z(f);
    QByteArray all = z.readAll();
    EXPECT_FALSE(z.damaged());
    return all;
}

} // namespace

TEST(FpcFixtures, ComponentReadsAsFreePascalWroteIt)
{
    REQUIRE_FPC();
    QFile f(fixtureDir() + "/fixture.tpl");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TZDecompressionStream z(f);
    TValueReader r(z);
    const TStreamComponent c = r.ReadRootComponent();
    EXPECT_EQ(z.readAll(), "AFTER"); // what followed the component is left to the caller
    EXPECT_EQ(c.ClassName, "TFixture");
    EXPECT_EQ(c.Name, "Fixture1");
    struct Expect {
        const char* name;
        TValueType type;
    };
    // The rows follow the order in the stream. Several types come from the size of the value:
    // "Long" has 300 characters, too many for a one-byte length, and the count of -70000 does not
    // fit 16 bits.
    const Expect types[] = {
        {"Text", TValueType::vaString}, {"Long", TValueType::vaLString}, {"Latin", TValueType::vaString},
        {"Count", TValueType::vaInt32}, {"Big", TValueType::vaInt64}, {"Flag", TValueType::vaTrue},
        {"Units", TValueType::vaIdent}, {"Style", TValueType::vaSet}, {"Scale", TValueType::vaExtended},
        {"Items", TValueType::vaCollection}, {"SingleVal", TValueType::vaSingle},
        {"CurrVal", TValueType::vaCurrency}, {"DateVal", TValueType::vaDate},
        {"WideVal", TValueType::vaWString}, {"ListVal", TValueType::vaList}, {"Blob", TValueType::vaBinary},
    };
    // Stops the test on a different count, so the loop below stays within both arrays.
    ASSERT_EQ(c.Props.size(), std::size(types));
    for (size_t i = 0; i < std::size(types); ++i) {
        EXPECT_EQ(c.Props[i].Name, types[i].name);
        EXPECT_EQ(c.Props[i].Value.Type, types[i].type) << types[i].name;
    }
    EXPECT_EQ(ExtendedToDouble(find(c.Props, "Scale")->Value.Ext), 0.1);
    // Stricter than the line above: it compares all ten bytes. The fixture holds the double 0.1
    // widened to 80 bits, not the closer 80-bit approximation of 0.1, which would also round back
    // to the same double.
    EXPECT_EQ(find(c.Props, "Scale")->Value.Ext, DoubleToExtended(0.1));
    // Currency is kept as a whole number of ten-thousandths, so this is 12.3456.
    EXPECT_EQ(find(c.Props, "CurrVal")->Value.Int, 123456);
    // Dates are days with the time as a fraction; .25 is six in the morning.
    EXPECT_EQ(find(c.Props, "DateVal")->Value.Real, 45000.25);
    EXPECT_EQ(find(c.Props, "SingleVal")->Value.Real, 2.5);
    EXPECT_EQ(find(c.Props, "WideVal")->Value.Wide, std::u16string(u"\u4e00x"));
    const TStreamValue& items = find(c.Props, "Items")->Value;
    ASSERT_EQ(items.Collection.size(), 2u);
    EXPECT_EQ(items.Collection[0].Props[1].Value.Int, 300);
    ASSERT_EQ(c.Children.size(), 1u);
    EXPECT_EQ(c.Children[0].ClassName, "TChildFixture");

    // The bare stream is the same record.
    QFile raw(fixtureDir() + "/fixture.raw");
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The raw file holds the component without the trailing text, so "AFTER" is added before it is
    // compared with the inflated one.
    EXPECT_EQ(raw.readAll() + "AFTER", inflate(fixtureDir() + "/fixture.tpl"));

    // Into an object: known properties set, the rest skipped.
    QFile again(fixtureDir() + "/fixture.tpl");
    // The first reader has used up its file and stream, so the object is read from a newly opened
    // one.
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    TZDecompressionStream z2(again);
    TValueReader r2(z2);
    Fixture o;
    // The class name comes back from the stream: it is "TFixture" although the object's own class
    // is called Fixture, so the names need not match for the properties to be set.
    EXPECT_EQ(ReadComponentObject(o, r2), "TFixture");
    EXPECT_EQ(o.text, "plain");
    EXPECT_EQ(o.longText, QByteArray(300, 'L'));
    EXPECT_EQ(o.latin, QByteArray("caf\xe9"));
    EXPECT_EQ(o.count, -70000);
    EXPECT_EQ(o.big, 1LL << 40);
    EXPECT_TRUE(o.flag);
    EXPECT_EQ(o.units, Fixture::uInch);
    EXPECT_EQ(o.style, Fixture::TFontStylesX(Fixture::fsBold | Fixture::fsUnderline));
    EXPECT_EQ(o.scale, 0.1);
    EXPECT_EQ(o.singleVal, 2.5f);
    EXPECT_EQ(o.blob, QByteArray("\x00\x01\x02\xff", 4));
    // Skipped properties and the child are still read past: the stream stands exactly behind the
    // component.
    EXPECT_EQ(z2.readAll(), "AFTER");
}

TEST(FpcFixtures, PropertyListOfEveryWriterCall)
{
    REQUIRE_FPC();
    QFile f(fixtureDir() + "/props.raw");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TValueReader r(f);
    // The file begins with a list marker, which is taken here because ReadPropertyList starts at
    // the first name.
    ASSERT_EQ(r.ReadByte(), 1);
    const std::vector<TStreamProperty> props = r.ReadPropertyList();
    // The list's end marker is the last byte, so nothing may be left over.
    EXPECT_TRUE(f.atEnd());
    struct Expect {
        const char* name;
        TValueType type;
    };
    const Expect types[] = {
        {"I8", TValueType::vaInt8}, {"I16", TValueType::vaInt16}, {"I32", TValueType::vaInt32},
        {"I64", TValueType::vaInt64}, {"Ext", TValueType::vaExtended}, {"Sgl", TValueType::vaSingle},
        {"Cur", TValueType::vaCurrency}, {"Dat", TValueType::vaDate}, {"Str", TValueType::vaString},
        {"LStr", TValueType::vaLString}, {"WStr", TValueType::vaWString}, {"Id", TValueType::vaIdent},
        {"F", TValueType::vaFalse}, {"T", TValueType::vaTrue}, {"Nil", TValueType::vaNil},
    };
    ASSERT_EQ(props.size(), std::size(types));
    for (size_t i = 0; i < std::size(types); ++i) {
        EXPECT_EQ(props[i].Name, types[i].name);
        EXPECT_EQ(props[i].Value.Type, types[i].type) << types[i].name;
    }
    EXPECT_EQ(props[0].Value.Int, -5);
    EXPECT_EQ(props[3].Value.Int, -(1LL << 40));
    EXPECT_EQ(ExtendedToDouble(props[4].Value.Ext), -1.5);
    EXPECT_EQ(props[5].Value.Real, 0.25);
    // The smallest negative currency step, -0.0001.
    EXPECT_EQ(props[6].Value.Int, -1);
    EXPECT_EQ(props[7].Value.Real, 1.5);
    // One character more than a one-byte length allows, which is why this is the long string type.
    EXPECT_EQ(props[9].Value.Bytes, QByteArray(256, 'z'));
    EXPECT_EQ(props[10].Value.Wide, std::u16string(u"\u00e9\u4e8c"));
    EXPECT_EQ(props[11].Value.Bytes, "recPCenter");

    // Our writer's choices agree with Free Pascal's for what both write alike.
    QBuffer ours;
    ours.open(QIODevice::WriteOnly);
    TValueWriter w(ours);
    // Writes the marker that was read by hand above; without it the two files would differ from
    // the first byte.
    w.WriteListBegin();
    // Same names, order and values as in the fixture, since the result is compared byte by byte.
    // "WStr" is passed as a ready value of type vaWString, so its type is fixed here and does not
    // depend on how WriteWideString chooses.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"I8", [&] { w.WriteInteger(-5); }}, {"I16", [&] { w.WriteInteger(1000); }},
        {"I32", [&] { w.WriteInteger(-100000); }}, {"I64", [&] { w.WriteInteger(-(1LL << 40)); }},
        {"Ext", [&] { w.WriteFloat(-1.5); }}, {"Sgl", [&] { w.WriteSingle(0.25f); }},
        {"Cur", [&] { w.WriteCurrency(-1); }}, {"Dat", [&] { w.WriteDate(1.5); }},
        {"Str", [&] { w.WriteAnsiString("abc"); }}, {"LStr", [&] { w.WriteAnsiString(QByteArray(256, 'z')); }},
        {"WStr", [&] { w.WriteValue([] { TStreamValue v; v.Type = TValueType::vaWString; v.Wide = u"\u00e9\u4e8c"; return v; }()); }},
        {"Id", [&] { w.WriteIdent("recPCenter"); }}, {"F", [&] { w.WriteBoolean(false); }},
        {"T", [&] { w.WriteBoolean(true); }}, {"Nil", [&] { w.WriteIdent("nil"); }},
    };
    for (const auto& [name, call] : calls) {
        // A property is its name as a short string with the value directly behind it.
        w.WriteShortString(name);
        call();
    }
    w.WriteListEnd();
    // Reading the list left the file at its end, so it goes back to the start to be read whole.
    f.seek(0);
    EXPECT_EQ(ours.data().toHex(), f.readAll().toHex());
}

TEST(FpcFixtures, FreePascalReadsWhatWeWrite)
{
    REQUIRE_FPC();
    Fixture o;
    // The object name becomes the component's name, printed as "Name=Ours" below.
    o.setObjectName("Ours");
    o.text = "plain";
    o.longText = QByteArray(300, 'L');
    o.latin = "caf\xe9";
    o.title = QString::fromUtf16(u"\u4e00\u4e8c");
    o.count = -70000;
    o.big = -(1LL << 40);
    o.flag = true;
    o.units = Fixture::uCM;
    o.style = Fixture::fsItalic;
    o.scale = 0.1;
    // Adds a property the Free Pascal class does not know; its reader has to skip it and still get
    // the others right.
    o.newer = true;
    const QString path = testTempDir() + "/ours.tpl";
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        TZCompressionStream z(out);
        TValueWriter w(z);
        WriteComponentObject(o, w);
        // finish() completes the zlib stream; the writer is asked afterwards whether any of its
        // writes failed.
        ASSERT_TRUE(z.finish());
        ASSERT_FALSE(w.Failed());
    }
    const ProcessResult r = runProcess(fpcProgram(), {"read", path});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // Drops the empty piece behind the last line break, so the list can be compared as a whole.
    QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // Texts that may be long or not ASCII are printed in hex: "Long" from its 8-bit bytes and
    // "Title" from its UTF-8 form. The big number is -(2^40), and the scale is printed with 17
    // digits, enough to tell one double from its neighbours.
    const QStringList want = {
        "Name=Ours",
        "Text=plain",
        "Long=" + QString(QByteArray(300, 'L').toHex()),
        // Written as UTF-8 (type 20), read back into the 8-bit string as "café".
        "Latin=636166e9",
        "Title=" + QString(QString::fromUtf16(u"\u4e00\u4e8c").toUtf8().toHex()),
        "Count=-70000",
        "Big=-1099511627776",
        "Flag=TRUE",
        "Units=1",
        "Style=2",
        "Scale=0.10000000000000001",
    };
    EXPECT_EQ(lines, want);
}

namespace {

// The probe's dump and the independent decoder's, parsed.
void expectSameDump(const QString& file, const QStringList& flags)
{
    const ProcessResult ours = runProbe(QStringList{"template", "dump", file} + flags);
    const ProcessResult theirs = runProcess(
        "python3", QStringList{QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/compstream_decode.py", file} + flags);
    // Both must accept the file or fail with the same code; if they fail there is no dump to
    // compare, and the function ends below.
    ASSERT_EQ(ours.exitCode, theirs.exitCode) << file.toStdString() << ours.err.toStdString() << theirs.err.toStdString();
    if (ours.exitCode != 0)
        return;
    const QJsonDocument a = QJsonDocument::fromJson(ours.out);
    const QJsonDocument b = QJsonDocument::fromJson(theirs.out);
    // Two texts that do not parse would give equal empty documents, so ours must be an object
    // before the comparison means anything.
    ASSERT_TRUE(a.isObject()) << ours.out.toStdString();
    // Parsed documents are compared, so spacing and the order of keys do not matter.
    EXPECT_EQ(a, b) << ours.out.toStdString() << "\n" << theirs.out.toStdString();
    // And a dump written back gives the same bytes.
    const QString json = file + ".json";
    ASSERT_TRUE(writeFileBytes(json, ours.out));
    const QString back = file + ".back";
    const ProcessResult w = runProbe(QStringList{"template", "write", json, back} + flags);
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    // A raw file must come back byte for byte. For a zlib file the inflated content is compared,
    // since the same data can be compressed in more than one way.
    if (flags.contains("--raw"))
        EXPECT_EQ(readFileBytes(back).toHex(), readFileBytes(file).toHex());
    else
        EXPECT_EQ(inflate(back).toHex(), inflate(file).toHex());
}

} // namespace

TEST(IndependentDecoder, AgreesWithTheProbeOnEveryKind)
{
    TESSIVO_REQUIRE_TOOL("python3");
    // Every kind, written by the probe from its JSON form, then dumped by both.
    const QString dir = testTempDir();
    const QByteArray json = R"({"class":"TSignTemplate","name":"n","props":[
        ["A",["int64",9223372036854775807]],["B",["number",-129]],["C",["float",0.1]],
        ["D",["wtext","\u4e00x"]],["E",["text","caf\u00e9"]],["F",["double","0000000000000080"]],
        ["F2",["double",1e300]],["F3",["single","0000807f"]],["F4",["date",-2.5]],
        ["X1",["extended","0100000000000000ff7f"]],["X2",["extended","00000000000000800100"]],
        ["X3",["extended","0000000000000040ff3f"]],["X4",["extended",5e-324]],
        ["G",["collection",[{"index":["int32",70000],"props":[["X",["bool",true]]]},{"props":[]}]]],
        ["H",["set",["a","b"]]],["I",["list",[["nil",null],["utf8","\u00e9"],["list",[]]]]],
        ["J",["currency",-5]],["K",["utf8",{"hex":"ff00"}]],["L",["wstring","\ud800x"]],
        ["M",["binary",""]],["N",["lstring","\u00ff"]],["O",["ident","clNone"]],["P",["null",null]]],
      "children":[{"class":"TC","name":"c","flags":3,"pos":["int16",300],"props":[],"children":[
        {"class":"TD","name":"","flags":1,"props":[["Q",["int8",1]]],"children":[]}]}],
      "after":"abcd"})";
    ASSERT_TRUE(writeFileBytes(dir + "/kinds.json", json));
    // The same JSON is written once compressed and once raw, so both containers carry each kind.
    for (const bool raw : {false, true}) {
        const QString out = dir + (raw ? "/kinds.raw" : "/kinds.tpl");
        const QStringList flags = raw ? QStringList{"--raw"} : QStringList{};
        const ProcessResult w = runProbe(QStringList{"template", "write", dir + "/kinds.json", out} + flags);
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
        expectSameDump(out, flags);
    }
    // A property list with and without its list marker.
    ASSERT_TRUE(writeFileBytes(dir + "/list.raw", QByteArray("\x01\x01" "A\x02\x05\x00", 6)));
    expectSameDump(dir + "/list.raw", {"--raw", "--props"});
    // Without a marker the first byte is the length of the name "AB"; being 02, it cannot be taken
    // for the marker 01. The value is true, 00 ends the list, and "zz" is left over behind it.
    ASSERT_TRUE(writeFileBytes(dir + "/nolist.raw", QByteArray("\x02" "AB\x09\x00" "zz", 7)));
    expectSameDump(dir + "/nolist.raw", {"--raw", "--props"});
}

TEST(IndependentDecoder, AgreesOnFreePascalFixtures)
{
    TESSIVO_REQUIRE_TOOL("python3");
    REQUIRE_FPC();
    expectSameDump(fixtureDir() + "/fixture.tpl", {});
    expectSameDump(fixtureDir() + "/fixture.raw", {"--raw"});
    // This file is a bare property list without a component around it, hence --props.
    expectSameDump(fixtureDir() + "/props.raw", {"--raw", "--props"});
}

TEST(ProbeTemplate, DamageGivesItsExitCodes)
{
    const QString dir = testTempDir();
    // Exit code 2 covers a file that cannot be opened and, below, one that is not a whole zlib
    // stream; a damaged component inside a readable container gives 3.
    EXPECT_EQ(runProbe({"template", "dump", dir + "/missing"}).exitCode, 2);
    ASSERT_TRUE(writeFileBytes(dir + "/notzlib", "not a zlib stream"));
    EXPECT_EQ(runProbe({"template", "dump", dir + "/notzlib"}).exitCode, 2);
    // A zlib stream cut short.
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    {
        TZCompressionStream z(b);
        // The first nine bytes are a complete component, so what the cut damages lies in the data
        // behind it.
        z.write(QByteArray("TPF0\x01" "C\x00\x00\x00", 9) + QByteArray(5000, 'x'));
    }
    // Takes off zlib's four checksum bytes and two more.
    ASSERT_TRUE(writeFileBytes(dir + "/cut", b.data().left(b.data().size() - 6)));
    EXPECT_EQ(runProbe({"template", "dump", dir + "/cut"}).exitCode, 2);
    // A damaged component stream: one line naming offset, reason and property.
    ASSERT_TRUE(writeFileBytes(dir + "/long.raw", QByteArray("TPF0\x01" "C\x00\x04Name\x0c\xff\xff\xff\x7f" "ab", 19)));
    // The type of "Name" is at offset 12 and its length, 0x7fffffff, at 13 to 16; the error is
    // reported at 17, where the data would begin, with two bytes left.
    const ProcessResult r = runProbe({"template", "dump", dir + "/long.raw", "--raw"});
    EXPECT_EQ(r.exitCode, 3);
    // Nothing may reach standard output on failure, not even the part before the damage.
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err, "offset 17: length 2147483647 beyond the end of the stream (property Name)\n");
    for (const char* name : {"/long.raw"}) {
        const ProcessResult py = runProcess(
            "python3", {QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/compstream_decode.py", dir + name, "--raw"});
        // The decoder's code counts only where python3 is installed; this test has no requirement
        // for it at its start.
        if (haveTool("python3"))
            EXPECT_EQ(py.exitCode, 3);
    }
}

// template write refuses what it cannot write as given: a whole number
// outside the 64-bit range (once 2^63 became -2^63) and an empty set member
// (once written as the set's end). Nothing is written then.
TEST(ProbeTemplate, WriteRefusesValuesItCannotHold)
{
    const QString dir = testTempDir();
    // As doubles these numbers are 2048 apart just beyond 2^63: -9223372036854777856 is the
    // nearest one below -2^63, while -2^63 - 1 would round to -2^63 and be in range. The first row
    // is 2^63 itself, one above the largest 64-bit integer.
    const struct {
        const char* value;
        const char* error;
    } cases[] = {
        {"[\"number\", 9223372036854775808]", "integer outside the 64-bit range\n"},
        {"[\"number\", -9223372036854777856]", "integer outside the 64-bit range\n"},
        {"[\"number\", 1e300]", "integer outside the 64-bit range\n"},
        {"[\"set\", [\"fsBold\", \"\"]]", "empty set member\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QString json = dir + "/refused.json";
        // Puts the value into an otherwise valid component, so the value alone can cause the
        // refusal.
        ASSERT_TRUE(writeFileBytes(json, QByteArray("{\"class\":\"T\",\"name\":\"\",\"props\":[[\"A\",") + c.value + "]]}"));
        const ProcessResult r = runProbe({"template", "write", json, dir + "/refused.tpl"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.error);
        // A refused value must not leave an output file behind, not even an empty one.
        EXPECT_FALSE(QFile::exists(dir + "/refused.tpl"));
    }
    // -2^63 is the smallest integer and is written as itself.
    const QString json = dir + "/smallest.json";
    ASSERT_TRUE(writeFileBytes(json, "{\"class\":\"T\",\"name\":\"\",\"props\":[[\"A\",[\"number\",-9223372036854775808]]]}"));
    ASSERT_EQ(runProbe({"template", "write", json, dir + "/smallest.tpl"}).exitCode, 0);
    const ProcessResult d = runProbe({"template", "dump", dir + "/smallest.tpl"});
    // Compared as text, so the number must be printed with all its digits. It went in as "number"
    // and comes back as "int64", the type the writer chose for it.
    EXPECT_EQ(d.out, "{\"class\":\"T\",\"name\":\"\",\"props\":[[\"A\",[\"int64\",-9223372036854775808]]],"
                     "\"children\":[],\"after\":\"\"}\n");
}

#include "FpcOracleTest.moc"
