// The document-information reader on files written here: each case is read
// as the classic file and, where qpdf can make one, as its copy with
// cross-reference and object streams, and must give the same values.

#include "DocInfoFixtures.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace docinfo_test;

namespace {

struct Expect {
    int entry;
    bool present;
    QString text;
};

struct Case {
    const char* name;
    Fixture fixture;
    std::vector<Expect> fields;
    QByteArrayList definitions = {};
    bool customDatesAsDisplay = false;
    FILETIME creation = 0;
    FILETIME mod = 0;
    int pageCount = 1;
    bool result = true;
};

QString u(const char16_t* s) { return QString::fromUtf16(s); }

Fixture withInfo(const QByteArray& info, const QByteArray& packet = {})
{
    Fixture f;
    f.info = info;
    f.packet = packet;
    return f;
}

void checkReading(const Case& c, const QString& path)
{
    SCOPED_TRACE(path.toStdString());
    const auto fields = fieldList(c.definitions);
    ReadOptions o;
    o.fields = fields.get();
    o.customDatesAsDisplay = c.customDatesAsDisplay;
    const Reading r = readInfo(path, o);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.info.PageCount, c.pageCount);
    EXPECT_EQ(r.info.EncryptLevel, elNotEncrypted);
    EXPECT_EQ(r.info.CreationDate, c.creation);
    EXPECT_EQ(r.info.ModDate, c.mod);
    for (int entry = 1; entry <= 9 + fields->CustomFieldCount(); ++entry) {
        const Expect* e = nullptr;
        for (const Expect& x : c.fields)
            if (x.entry == entry)
                e = &x;
        EXPECT_EQ(r.present(entry), e && e->present) << "entry " << entry;
        EXPECT_EQ(r.text(entry), e ? e->text : QString()) << "entry " << entry;
    }
}

void runCases(const std::vector<Case>& cases)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString classic = writeFixture(QStringLiteral("case%1.pdf").arg(++n), c.fixture.bytes());
        checkReading(c, classic);
        const QString streams = xrefStreamCopy(classic);
        ASSERT_FALSE(streams.isEmpty());
        checkReading(c, streams);
    }
}

} // namespace

TEST(DocInfo, InfoValuesLiteralHexAndReferenced)
{
    Fixture f = withInfo("/Title (Lit \\(paren\\) \\\\ back) /Subject <FEFF00480065006C006C006F>"
                         " /Author 10 0 R /Creator 12 0 R /Producer /SomeName /Keywords (a\\nb)");
    f.extra[10] = "(Referenced author)";
    f.extra[12] = "12 0 R"; // damaged: no value but a reference to itself; ends, empty
    runCases({{"values", f,
               {{1, true, "Lit (paren) \\ back"},
                {2, true, "Hello"},
                {3, true, "Referenced author"},
                {4, true, "ab"}, // line ends leave single-byte text
                {5, true, ""},
                {6, true, ""}}}});
}

TEST(DocInfo, UnicodeInfoTextKeepsItsCharactersAndLineEnds)
{
    // UTF-16 keeps its line ends; text that fits single bytes is narrowed.
    runCases({{"unicode",
               withInfo("/Title <FEFF5C0F0020015C> /Subject <FEFF0061000A0062> /Author <FEFF001B656E001B0041>"),
               {{1, true, u(u"\u5C0F \u015C")}, {2, true, "a\nb"}, {3, true, "A"}}}});
}

TEST(DocInfo, DatesOfTheInfoDictionary)
{
    runCases({
        {"good dates",
         withInfo("/CreationDate (D:20210513143000+02'00') /ModDate (D:20210513123000Z)"),
         {{7, true, "13-05-2021 12:30:00"}, {8, true, "13-05-2021 12:30:00"}},
         {}, false, utcFileTime(2021, 5, 13, 12, 30, 0), utcFileTime(2021, 5, 13, 12, 30, 0)},
        // A date that does not parse is no date and shows nothing.
        {"bad date", withInfo("/CreationDate (yesterday) /ModDate (D:2021)"),
         {{7, true, ""}, {8, true, "01-01-2021 00:00:00"}},
         {}, false, 0, utcFileTime(2021, 1, 1, 0, 0, 0)},
    });
}

TEST(DocInfo, PacketAloneGivesTitleProducerAndCreationDate)
{
    const QByteArray packet = xmpPacket("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">XMP Title</rdf:li>"
                                        "</rdf:Alt></dc:title><pdf:Producer>XMP Producer</pdf:Producer>"
                                        "<xmp:CreateDate>2021-05-13T14:30:00+02:00</xmp:CreateDate>");
    Fixture noInfo = withInfo({}, packet);
    noInfo.hasInfo = false;
    const std::vector<Expect> expected = {
        {1, true, "XMP Title"}, {6, true, "XMP Producer"}, {7, true, "13-05-2021 12:30:00"}};
    runCases({
        {"empty Info", withInfo({}, packet), expected, {}, false, utcFileTime(2021, 5, 13, 12, 30, 0)},
        {"no Info", noInfo, expected, {}, false, utcFileTime(2021, 5, 13, 12, 30, 0)},
    });
}

TEST(DocInfo, PacketWithInfoCountsOnlyWhenDated)
{
    const QByteArray props = "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">XMP Title</rdf:li></rdf:Alt>"
                             "</dc:title><pdf:Keywords>a, b</pdf:Keywords>"
                             "<dc:subject><rdf:Bag><rdf:li>b</rdf:li><rdf:li>c</rdf:li></rdf:Bag></dc:subject>"
                             "<dc:creator><rdf:Seq><rdf:li>XMP Author</rdf:li></rdf:Seq></dc:creator>";
    const QByteArray info = "/Title (Info Title) /Keywords (info keywords)";
    runCases({
        {"undated", withInfo(info, xmpPacket(props)), {{1, true, "Info Title"}, {4, true, "info keywords"}}},
        {"dated", withInfo(info, xmpPacket(props + "<xmp:MetadataDate>2021-01-01T00:00:00Z</xmp:MetadataDate>")),
         {{1, true, "Info Title"}, {3, true, "XMP Author"}, {4, true, "a; b; c"}}},
    });
}

TEST(DocInfo, KeywordsOfPdfKeywordsAndSubject)
{
    struct K {
        const char* keywords; // pdf:Keywords, nullptr: absent
        const char* subject;  // dc:subject items separated by '|', nullptr: absent
        const char* result;   // Keywords, nullptr: not present
    };
    const std::vector<K> table = {
        {"a, b", "b|c", "a; b; c"},
        {"a;b", "a|b", "a;b"},           // the same keywords: pdf:Keywords as written
        {nullptr, "x|y", "x; y"},        // only dc:subject: as the packet lists it
        {"p, q", nullptr, "p, q"},       // only pdf:Keywords
        {"a, a, b", "b|a", "a; b"},      // repeats dropped, first order kept
        {" ; , ", nullptr, " ; , "},     // nothing but separators stays as written
        {nullptr, nullptr, nullptr},
    };
    std::vector<Case> cases;
    for (const K& k : table) {
        QByteArray props;
        if (k.keywords)
            props += "<pdf:Keywords>" + QByteArray(k.keywords) + "</pdf:Keywords>";
        if (k.subject) {
            props += "<dc:subject><rdf:Bag>";
            for (const QByteArray& item : QByteArray(k.subject).split('|'))
                props += "<rdf:li>" + item + "</rdf:li>";
            props += "</rdf:Bag></dc:subject>";
        }
        props += "<dc:format>application/pdf</dc:format>";
        Case c{"keywords", withInfo({}, xmpPacket(props)), {}};
        if (k.result)
            c.fields.push_back({4, true, k.result});
        c.result = true; // the page count alone makes the reading succeed
        cases.push_back(c);
    }
    runCases(cases);
}

TEST(DocInfo, SubjectAndCreatorTextIsNeverUnescaped)
{
    // U+5C0F and U+015C hold the byte 5C in their UTF-16 form; "C:\new"
    // holds a backslash and an n.
    const QByteArray props = "<dc:subject><rdf:Bag><rdf:li>\xE5\xB0\x8F</rdf:li><rdf:li>C:\\new</rdf:li></rdf:Bag>"
                             "</dc:subject><dc:creator><rdf:Seq><rdf:li>\xC5\x9C</rdf:li><rdf:li>C:\\new</rdf:li>"
                             "</rdf:Seq></dc:creator>";
    const QString keywords = u(u"\u5C0F; C:\\new");
    const QString author = u(u"\u015C; C:\\new");
    runCases({
        {"no Info", withInfo({}, xmpPacket(props)), {{3, true, author}, {4, true, keywords}}},
        {"dated packet",
         withInfo("/Author (Info) /Keywords (info)",
                  xmpPacket(props + "<xmp:MetadataDate>2021-01-01T00:00:00Z</xmp:MetadataDate>")),
         {{3, true, author}, {4, true, keywords}}},
    });
    // The bytes themselves: UTF-16BE with its mark, 5C 0F and 01 5C intact.
    const QString path = writeFixture("unescape.pdf", withInfo({}, xmpPacket(props)).bytes());
    const Reading r = readInfo(path);
    EXPECT_EQ(r.bytes(4).toHex(), QByteArray("feff5c0f003b00200043003a005c006e00650077"));
    EXPECT_EQ(r.bytes(3).toHex(), QByteArray("feff015c003b00200043003a005c006e00650077"));
}

// Info keys are compared once their #xx escapes are decoded, whichever way
// the field's name was defined: with the escape, with a blank (as a plain
// definition or the tagged name gives it), with other escaped characters.
TEST(DocInfo, ProgramMarkIsNotReadAndCustomKeysAreFoundEscaped)
{
    runCases({
        {"mark", withInfo("/VeskMark (mark) /Title (t)"), {{1, true, "t"}}},
        {"escaped blank", withInfo("/My#20Key (spaced) /Other (o)"), {{10, true, "spaced"}},
         {"My Key=<pn>My#20Key</pn>"}},
        {"escaped blank, plain definition", withInfo("/My#20Key (spaced) /Plain (p)"),
         {{10, true, "spaced"}, {11, true, "p"}}, {"My Key", "Plain"}},
        {"escaped blank, named with a blank", withInfo("/Project#20Code (PX-7)"), {{10, true, "PX-7"}},
         {"Project Code=<pn>Project Code</pn>"}},
        {"escaped delimiters and hex of either case", withInfo("/A#28b#29 (paren) /Sl#2fash (slash)"),
         {{10, true, "paren"}, {11, true, "slash"}}, {"Paren=A(b)", "Slash=Sl/ash"}},
        // Earlier writers wrote the blank of such a name as "_".
        {"blank written as underscore", withInfo("/Old_Key (old)"), {{10, true, "old"}}, {"Old Key"}},
        {"other names", withInfo("/MyKey (a) /My#20Keys (b) /My (c)"), {}, {"My Key"}},
    });
    // A field made from its caption with blanks escaped finds the same key.
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    list.Add(TPDFMetadataField::CreateFromDefinition("My Key", mvtText, true));
    list.PrepareXMPMappings();
    const QString path = writeFixture("escaped.pdf", withInfo("/My#20Key (spaced)").bytes());
    ReadOptions o;
    o.fields = &list;
    EXPECT_EQ(readInfo(path, o).text(10), "spaced");
}

TEST(DocInfo, CustomFieldsFromInfoAndPacket)
{
    const QByteArrayList defs = {"Due=<pn>Due</pn><dt>2</dt>", "Project=<pn>Project</pn><nsp>my</nsp>"
                                                               "<ns>http://example.com/my/</ns>",
                                 "Until=<pn>Until</pn><dt>2</dt>"};
    const QByteArray packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:my=\"http://example.com/my/\" xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><my:Project>Apollo</my:Project>"
        "<pdfx:Until>2020-01-01T12:00:00+01:00</pdfx:Until>%1</rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>";
    const QByteArray undated = QByteArray(packet).replace("%1", "");
    const QByteArray dated =
        QByteArray(packet).replace("%1", "<xmp:MetadataDate>2021-01-01T00:00:00Z</xmp:MetadataDate>");
    runCases({
        // Without Info values the packet gives the custom fields.
        {"packet, PDF dates", withInfo({}, undated), {{11, true, "Apollo"}, {12, true, "D:20200101110000Z"}}, defs},
        {"packet, display dates", withInfo({}, undated),
         {{11, true, "Apollo"}, {12, true, "01-01-2020 11:00:00"}}, defs, true},
        // An Info value keeps its place unless the packet is dated; Info
        // keys are read only for fields of the pdfx namespace.
        {"Info, undated packet", withInfo("/Due (D:20200101120000Z) /Project (Info project)", undated),
         {{10, true, "D:20200101120000Z"}}, defs},
        {"Info, dated packet", withInfo("/Due (D:20200101120000Z) /Project (Info project)", dated),
         {{10, true, "01-01-2020 12:00:00"}, {11, true, "Apollo"}, {12, true, "01-01-2020 11:00:00"}}, defs, true},
    });
}

TEST(DocInfo, PageCountOfTheTreeRoot)
{
    Fixture negative = withInfo("/Title (t)");
    negative.count = "-3";
    Fixture indirect = withInfo("/Title (t)");
    indirect.count = "10 0 R";
    indirect.extra[10] = "7";
    runCases({
        {"negative", negative, {{1, true, "t"}}, {}, false, 0, 0, 0},
        {"indirect", indirect, {{1, true, "t"}}, {}, false, 0, 0, 7},
    });
}

TEST(DocInfo, NothingFoundGivesFalse)
{
    Fixture empty = withInfo({});
    empty.count = "0";
    runCases({{"empty", empty, {}, {}, false, 0, 0, 0, false}});
}

namespace {

// A base file with Info 5 (Title A, Author A) and updates appended by the
// given steps; each step adds objects and a classic section with /Prev.
struct Updated {
    PdfBuilder b{"%PDF-1.6\n%\xE2\xE3\xCF\xD3\n"};
    int lastXref = 0;
    Updated()
    {
        Fixture base = withInfo("/Title (A) /Author (A)");
        base.build(b, lastXref);
    }
    void update(const std::map<int, QByteArray>& objects, const QByteArray& trailerExtra, bool selfPrev = false)
    {
        std::vector<PdfBuilder::Entry> entries{{0, 0, 65535, 'f'}};
        for (const auto& [n, body] : objects)
            entries.push_back({n, b.obj(n, body), 0, 'n'});
        const QByteArray prev = selfPrev ? QByteArray::number(b.size()) : QByteArray::number(lastXref);
        lastXref = b.classic(entries, "/Size 7 /Root 1 0 R " + trailerExtra + " /Prev " + prev);
    }
};

} // namespace

TEST(DocInfo, AppendedUpdates)
{
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    Updated two;
    two.update({{5, "<< /Title (B) >>"}}, "/Info 5 0 R");
    two.update({{1, catalog}}, "/Info 5 0 R");
    Updated throughPrev;
    throughPrev.update({{1, catalog}}, "/Info 5 0 R");
    const std::vector<std::pair<Case, QByteArray>> cases = {
        {{"two updates", {}, {{1, true, "B"}}}, two.b.bytes()},
        {{"Info only through /Prev", {}, {{1, true, "A"}, {3, true, "A"}}}, throughPrev.b.bytes()},
    };
    TESSIVO_REQUIRE_TOOL("qpdf");
    for (const auto& [c, bytes] : cases) {
        SCOPED_TRACE(c.name);
        const QString classic = writeFixture(QString::fromLatin1(c.name).replace(QRegularExpression("[^A-Za-z0-9]"), "_") + ".pdf", bytes);
        checkReading(c, classic);
        const QString streams = xrefStreamCopy(classic);
        ASSERT_FALSE(streams.isEmpty());
        checkReading(c, streams);
    }
}

TEST(DocInfo, PrevLoopIsReadByTheObjectsInTheFile)
{
    // The update's /Prev names the update itself: the base section with
    // the page tree is never reached by the chain, which ends; what the
    // update lists stands, and the rest is found in the file, as peers read
    // it.
    Updated loop;
    loop.update({{1, "<< /Type /Catalog /Pages 2 0 R >>"}}, "/Info 5 0 R", true);
    const QString path = writeFixture("loop.pdf", loop.b.bytes());
    const Reading r = readInfo(path);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.info.PageCount, 1);
    EXPECT_EQ(r.text(1), "A");
}

// Damaged cross-reference data, read as peers read it: an entry that misses
// its object (the catalog, the page tree's root, the Info dictionary, the
// packet) is found where the file holds it; a table that cannot be read
// (none, cut, a cross-reference stream that does not parse) is rebuilt from
// the objects in the file.
TEST(DocInfo, DamagedTablesAreReadByTheObjectsInTheFile)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    Fixture fixture = withInfo("/Title (Info title)", xmpPacket("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">"
                                                                "Packet title</rdf:li></rdf:Alt></dc:title>"));
    fixture.count = "1";
    PdfBuilder b(fixture.header);
    int xrefAt = 0;
    const QByteArray sound = fixture.build(b, xrefAt);
    // The file with the entry of number 5 bytes off.
    const auto entryOff = [&](int number) {
        QByteArray bytes = sound;
        const QByteArray line = QByteArray::number(b.offset(number)).rightJustified(10, '0') + " 00000 n";
        EXPECT_EQ(bytes.count(line), 1);
        bytes.replace(line, QByteArray::number(b.offset(number) + 5).rightJustified(10, '0') + " 00000 n");
        return bytes;
    };
    QByteArray streams = tessivo::test::readFileBytes(xrefStreamCopy(writeFixture("damaged-sound.pdf", sound)));
    ASSERT_EQ(streams.count("/Type /XRef"), 1);
    streams.replace("/Type /XRef", "/Type /XRfx");
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"catalog entry off", entryOff(1)},
        {"page tree entry off", entryOff(2)},
        {"Info entry off", entryOff(5)},
        {"packet entry off", entryOff(4)},
        {"no startxref", sound.left(sound.lastIndexOf("startxref"))},
        {"cross-reference stream that does not parse", streams},
        // No trailer is left to name the Info dictionary: the packet gives
        // the title.
        {"table cut", sound.left(xrefAt + 40)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const Reading r = readInfo(writeFixture("damaged.pdf", bytes));
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.info.PageCount, 1);
        EXPECT_EQ(r.text(1), QLatin1String(name) == QLatin1String("table cut") ? "Packet title" : "Info title");
    }
    // The packet, where only the packet gives the title.
    fixture.hasInfo = false;
    PdfBuilder p(fixture.header);
    const QByteArray packetOnly = fixture.build(p, xrefAt);
    QByteArray off = packetOnly;
    const QByteArray line = QByteArray::number(p.offset(4)).rightJustified(10, '0') + " 00000 n";
    off.replace(line, QByteArray::number(p.offset(4) + 5).rightJustified(10, '0') + " 00000 n");
    const Reading r = readInfo(writeFixture("packet-off.pdf", off));
    EXPECT_EQ(r.text(1), "Packet title");
}

TEST(DocInfo, PacketLongerThanTheLimitIsNotRead)
{
    const QString path = writeFixture(
        "limit.pdf", withInfo({}, xmpPacket("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li>"
                                            "</rdf:Alt></dc:title>"))
                         .bytes());
    for (const int64_t cap : {int64_t(100), int64_t(1) << 20}) {
        TPDFInfo reader;
        reader.Limits.MaxDecodedLength = cap;
        TInfoDic info;
        ASSERT_TRUE(reader.GetInfoEx(path, info, *fieldList(), -1, false, false));
        EXPECT_EQ(info.Present[0] != 0, cap > 100) << cap;
    }
}

TEST(DocInfo, FileDataAndVersion)
{
    Fixture f = withInfo("/Title (t)");
    f.header = "%PDF-1.3\n";
    const QByteArray bytes = f.bytes();
    const QString path = writeFixture("filedata.pdf", bytes);
    const Reading r = readInfo(path);
    EXPECT_EQ(r.info.PDFVersion, 13);
    EXPECT_EQ(r.info.FileSize, bytes.size());
    EXPECT_NE(r.info.FileDate, -1);
    EXPECT_EQ(r.lastError, 0);
    // A file that cannot be opened: false with the system's error.
    const Reading missing = readInfo(path + ".missing");
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.lastError, ENOENT);
}
