// Signature templates: byte for byte what Free Pascal's streaming writes of
// the same class (fixtures written by "fpcstream writesig"), the embedded
// digital ID and appearance, the time-stamp password kept out, and damage.

#include "tools/signing/SignTemplate.h"

#include "core/files/TempFiles.h"
#include "core/streaming/ZStreams.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/objects/StampPDFPageObject.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMetaProperty>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::signing;
using namespace tessivo::test;
using tessivo::pdf::TCertificate;

namespace {

// Ends in a slash, so a file name is appended directly.
const QString kFixtures = QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/sigtemplates/fixtures/";
const QString kPassword = QStringLiteral("pfx-pass");

// Each test's private temporary folder lies in its own folder.
void privateTempRoot()
{
    // The folder has to exist before TMPDIR points at it. Tests call this before they load
    // anything, so unpacked files land where they can be listed and their path checked.
    const QString root = testTempDir() + "/tmp";
    QDir().mkpath(root);
    qputenv("TMPDIR", QFile::encodeName(root));
}

QByteArray inflateSig(const QByteArray& file)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value; a wrong header is recorded and inflating goes on.
    EXPECT_TRUE(file.startsWith("SIG-1.0"));
    QBuffer b;
    // Skips the 7 bytes of SIG-1.0; the rest is one zlib stream.
    b.setData(file.mid(7));
    b.open(QIODevice::ReadOnly);
    TZDecompressionStream z(b);
    const QByteArray plain = z.readAll();
    // Asked after readAll, so that the answer covers the stream to its end and not just its first
    // bytes.
    EXPECT_FALSE(z.damaged());
    return plain;
}

// Gives the complete file image, header and compressed body, as SaveToStream writes it. Tests pass
// it to inflateSig to look inside or to load to read it back.
QByteArray saved(TSignTemplate& t)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    t.SaveToStream(b);
    return b.data();
}

void load(TSignTemplate& t, const QByteArray& bytes)
{
    QBuffer b;
    // QBuffer ignores setData while it is open, so the data go in first.
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    // Exceptions are let through on purpose: the damage tests catch them and look at the message.
    t.LoadFromStream(b);
}

// "SIG-1.0" and the zlib stream of plain.
QByteArray sigOf(const QByteArray& plain)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    b.write("SIG-1.0");
    TZCompressionStream z(b);
    z.write(plain);
    // Must come before b.data() is read: the end of the zlib stream is written here, and without
    // it the result would count as damaged.
    EXPECT_TRUE(z.finish());
    return b.data();
}

// A component stream of TSignTemplate with the given properties.
QByteArray component(const std::function<void(TValueWriter&)>& props)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    TValueWriter w(b);
    // The order is fixed by the component format: signature, class name, component name (empty
    // here), then the properties as pairs of name and value, which the callback writes.
    w.WriteSignature();
    w.WriteShortString("TSignTemplate");
    w.WriteShortString("");
    props(w);
    // Two list ends are needed: the first closes the properties, the second the list of child
    // components.
    w.WriteListEnd();
    w.WriteListEnd();
    return b.data();
}

// "SelectedCert" naming issuer "I", subject "S", serial number "01".
void writeSelectedCert(TValueWriter& w)
{
    // The property name is followed by three strings in the order issuer, subject, serial number.
    // A reader takes them by position, so the order must not change.
    w.WriteShortString("SelectedCert");
    w.WriteAnsiString("I");
    w.WriteAnsiString("S");
    w.WriteAnsiString("01");
}

std::map<QByteArray, QVariant> values(const TSignTemplate& t)
{
    std::map<QByteArray, QVariant> v;
    const QMetaObject* mo = t.metaObject();
    // Starting at propertyOffset leaves out what QObject itself declares, such as objectName. A
    // property added to the template class joins the comparisons without a change here.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        v[mo->property(i).name()] = mo->property(i).read(&t);
    return v;
}

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

int fileMode(const QString& path)
{
    struct stat st {};
    // The mask keeps the permission bits and drops the file type: 0100600 becomes 0600. A missing
    // file gives -1, which can't equal an expected mode.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray certData300()
{
    // Not a real PKCS#12 file, just bytes to carry. 300 is more than a one-byte length can hold,
    // and since 7 is odd the pattern passes through all 256 byte values, zero included (i = 256).
    // The fixture certdata.sig holds the same bytes, so the formula and the fixture belong
    // together.
    QByteArray d;
    for (int i = 1; i <= 300; ++i)
        d += char((i * 7) & 0xFF);
    return d;
}

// The templates the fixtures hold, built here.
void fullTemplate(TSignTemplate& t)
{
    t.SignersName = "Jane Doe";
    t.SignersReason = "I approve";
    t.SignersLocation = "Berlin";
    t.SignersContactInfo = "jane@example.org";
    t.AppearanceType = 1;
    t.AppearanceGraphicFilename = "/home/jane/sign.png";
    // The numbers are picked by size: 300 doesn't fit in a byte, 40000 below exceeds the signed
    // 16-bit maximum of 32767, and -2 is negative, so integers of different widths and signs are
    // compared with the fixture.
    t.GraphicPageIndex = 300;
    t.PatternedCanvas = true;
    t.TransparentColor = TColor{0xFFFFFF};
    t.TransparentColorTolerance = 40000;
    t.SignPosPageIndex = -2;
    t.SignPosPagesList = "1-3";
    t.SignatureFieldName = "Sig1.Inner";
    t.SignPositionType = 0;
    t.SignatureX = "10.5";
    t.SignatureY = "20";
    t.SignatureWidth = "80";
    t.SignatureHeight = "30";
    t.SignatureXOffset = "-5";
    t.SignatureYOffset = "7";
    t.RelativeMainPosition = TSignTemplate::recPBottomRight;
    t.RelativeToKeywordPosition = true;
    t.RelativeKeyword = "Signature:";
    t.Units = TSignTemplate::uInches;
    t.FileSaveModeType = 0;
    t.AddTimeStamp = true;
    t.TSAUrl = "http://tsa.example.org/";
    t.TSAUserName = "tsauser";
    t.TSAHashAlgIndex = 2;
    t.SignHashAlgIndex = 3;
}

void stringsTemplate(TSignTemplate& t)
{
    // 255 is the longest text whose length fits in one byte, and 256 the first that needs a longer
    // length field; the two lines test both sides of that limit.
    t.SignersName = QByteArray(255, 'a');
    t.SignersReason = QByteArray(256, 'b');
    // The byte FC alone is not valid UTF-8, so this text must pass through as raw bytes, with no
    // conversion on the way.
    t.SignersLocation = "M\xFCnchen";
    t.SignersContactInfo = QByteArray(200, '\xE9');
    t.AppearanceGraphicFilename = QString::fromUtf8("/tmp/caf\u00e9.png");
    t.SignatureFieldName = QByteArray(256, 'f');
    // The one value here that doesn't survive a round trip: an empty text is not written, so
    // loading gives the default 100 back. The load check allows for that.
    t.SignatureWidth = "";
    t.TransparentColor = TColor{0x00123456};
    t.Units = TSignTemplate::uPoints;
    t.RelativeMainPosition = TSignTemplate::recPTopLeft;
    auto* c = new TCertificate;
    c->IssuerName = "CN=Test CA, O=Example";
    c->SubjectName = QString::fromUtf8("J\u00f6rg Example");
    c->SerialNumber = "01A2B3C4D5E6F708";
    // With true the template owns the certificate and frees it. No PKCS#12 file is named, so there
    // are no data to embed and the serial number stays after loading.
    t.SetCertificate(c, true);
}

void certDataTemplate(TSignTemplate& t, const QString& pfxFile)
{
    // These characters lie outside Latin-1, so the name can't be stored with one byte per
    // character.
    t.AppearanceGraphicFilename = QString::fromUtf16(u"\u7f72\u540d\u7f72\u540d.PDF");
    t.TransparentColor = TColor{0x0000FF};
    // Makes saving put the contents of the PKCS#12 file into the stream; pfxFile must therefore
    // exist before the template is saved. No appearance object is set, so none comes back although
    // the graphic has a name.
    t.EmbedResources = true;
    auto* c = new TCertificate;
    c->IssuerName = "Issuer";
    c->SubjectName = "Subject";
    c->SerialNumber = "0A";
    c->PFXFileName = pfxFile;
    t.SetCertificate(c, true);
}

// Pairs a fixture with the function that sets the same values on a fresh template. The function
// runs twice per fixture, once for the template to save and once for the expected values, so it
// must give the same result both times.
struct Golden {
    const char* file;
    std::function<void(TSignTemplate&)> build;
};

// The path is captured by value, so the returned functions don't depend on the caller's string.
// certdata.sig alone needs it.
std::vector<Golden> goldens(const QString& pfxFile)
{
    return {
        {"default.sig", [](TSignTemplate&) {}},
        {"full.sig", fullTemplate},
        {"strings.sig", stringsTemplate},
        {"certdata.sig", [pfxFile](TSignTemplate& t) { certDataTemplate(t, pfxFile); }},
    };
}

// A small picture and a one-page PDF to carry as appearances.
QString pictureFile(const QString& dir)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 30));
    // Tests also spell this path out as dir + "/sign.png", so the name can't be changed here
    // alone.
    const QString file = dir + "/sign.png";
    EXPECT_TRUE(image.save(file, "PNG"));
    return file;
}

// A real digital ID in a PKCS#12 file.
QString makePfx(const QString& dir)
{
    QString error;
    TCertificate id(pdf::CreateSelfSignedCertificate("CN=Template Signer", 1, 1, 1, error));
    EXPECT_TRUE(id.Context) << error.toStdString();
    const QString file = dir + "/id.pfx";
    // LoadFromPFXFile in the tests uses the same kPassword; the two must agree or the ID won't
    // open.
    pdf::TCertStore::ExportToPFXFile(id, file, kPassword, true);
    return file;
}

QStringList filesIn(const QString& folder)
{
    // Hidden and system files are listed too, so that no leftover goes unseen. Sorting by name
    // lets two lists be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Ours equals Free Pascal's component stream byte for byte, and its files
// load back into the same values.
TEST(SignTemplates, StreamsEqualFreePascalsAndLoadBack)
{
    privateTempRoot();
    const QString pfx = testTempDir() + "/data.pfx";
    // Has to be written before the loop, because saving the certdata.sig template reads this file.
    ASSERT_TRUE(writeFileBytes(pfx, certData300()));
    for (const Golden& g : goldens(pfx)) {
        SCOPED_TRACE(g.file);
        const QByteArray fixture = readFileBytes(kFixtures + g.file);
        ASSERT_FALSE(fixture.isEmpty());
        TSignTemplate ours;
        g.build(ours);
        const QByteArray mine = saved(ours);
        // The inflated contents are compared, since two zlib encoders may compress the same data
        // to different bytes. Hex keeps a mismatch readable in the test output.
        EXPECT_EQ(inflateSig(mine).toHex(), inflateSig(fixture).toHex());

        TSignTemplate back;
        // The fixture is loaded, not our own output, so an error made alike in writing and reading
        // can't cancel itself out.
        load(back, fixture);
        TSignTemplate expected;
        g.build(expected);
        for (const auto& [name, value] : values(expected)) {
            QVariant want = value;
            if (name == "SignatureWidth" && value.toByteArray().isEmpty())
                want = QByteArray("100"); // an empty text is not written: the default comes back
            EXPECT_EQ(values(back)[name], want) << name.constData();
        }
        // Compares whether a certificate is there at all, and stops the test if not, so the
        // pointers below can be followed.
        ASSERT_EQ(back.Certificate() != nullptr, expected.Certificate() != nullptr);
        if (back.Certificate()) {
            EXPECT_EQ(back.Certificate()->IssuerName, expected.Certificate()->IssuerName);
            EXPECT_EQ(back.Certificate()->SubjectName, expected.Certificate()->SubjectName);
            EXPECT_TRUE(back.OwnsCertificate());
        }
    }
    // The ID's data came along: a temporary PKCS#12 file, its serial number
    // cleared (the file is what identifies the ID now).
    TSignTemplate withData;
    load(withData, readFileBytes(kFixtures + "certdata.sig"));
    ASSERT_NE(withData.Certificate(), nullptr);
    // The file is read while withData is alive; it is deleted together with the certificate.
    EXPECT_EQ(readFileBytes(withData.Certificate()->PFXFileName), certData300());
    EXPECT_TRUE(withData.Certificate()->DeletePFXFile);
    EXPECT_TRUE(withData.Certificate()->SerialNumber.isEmpty());
    EXPECT_EQ(withData.AppearanceObject(), nullptr); // no appearance data: none is made
    // strings.sig's serial number stays, there being no data.
    TSignTemplate strings;
    load(strings, readFileBytes(kFixtures + "strings.sig"));
    EXPECT_EQ(strings.Certificate()->SerialNumber, "01A2B3C4D5E6F708");
}

// The fixtures are what the Pascal program writes today.
TEST(SignTemplates, FixturesAreWhatFreePascalWrites)
{
    TESSIVO_REQUIRE_TOOL("fpc");
    const QString dir = testTempDir() + "/fpc";
    QDir().mkpath(dir + "/out");
    // -FE and -FU send the program and its units to the test folder, so compiling leaves nothing
    // in the source tree.
    const ProcessResult built = runProcess(
        "fpc", {"-O1", "-FE" + dir, "-FU" + dir, QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/fpc/fpcstream.pas"});
    ASSERT_EQ(built.exitCode, 0) << built.out.toStdString();
    ASSERT_EQ(runProcess(dir + "/fpcstream", {"writesig", dir + "/out"}).exitCode, 0);
    // older.sig is compared here but is not among the goldens: it holds a time-stamp password,
    // which our writer leaves out, so our output can't equal it.
    for (const char* name : {"default.sig", "full.sig", "strings.sig", "certdata.sig", "older.sig"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(inflateSig(readFileBytes(dir + "/out/" + name)), inflateSig(readFileBytes(kFixtures + name)));
    }
}

// The time-stamp password of an older template serves the session; it is
// never written again, in any form, neither to a template nor to the
// remembered settings.
TEST(SignTemplates, TheTimeStampPasswordIsNeverWritten)
{
    privateTempRoot();
    TSignTemplate older;
    load(older, readFileBytes(kFixtures + "older.sig"));
    // Reading still accepts the property, so a user of an old template isn't asked for the
    // password at once. The save below then has to drop it.
    EXPECT_EQ(older.TSAPassword, "Old-Pass-7");
    EXPECT_EQ(older.TSAUserName, "tsauser"); // so the tool knows to ask
    EXPECT_FALSE(inflateSig(saved(older)).contains("Old-Pass-7"));

    const QString dir = testTempDir();
    TSignTemplate t;
    fullTemplate(t);
    t.TSAPassword = "Zx9-Secret";
    t.EmbedResources = true;
    t.SetCertificate(new TCertificate, true);
    // Changes the certificate that the template already holds. Embedding reads the file named
    // here, so the saved template carries a real ID.
    t.Certificate()->PFXFileName = makePfx(dir);
    auto picture = TSignTemplate::NewAppearanceObject(pictureFile(dir), 8);
    // The cast is valid because a .png name makes NewAppearanceObject return a
    // TSignStampImageObject.
    static_cast<TSignStampImageObject*>(picture.get())->SetImageFileName(dir + "/sign.png");
    t.SetAppearanceObject(picture.release(), true);
    t.SaveToFile(dir + "/secret.sig");
    const QByteArray lastUsed = t.LastUsedValue();
    EXPECT_TRUE(t.EmbedResources); // the remembered value left the template as it was
    EXPECT_EQ(t.TSAPassword, "Zx9-Secret");

    const QString secret = QStringLiteral("Zx9-Secret");
    // The ten characters of the password as 20 bytes of UTF-16, so that a copy written as wide
    // text would be found as well.
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    for (const QByteArray& bytes : {readFileBytes(dir + "/secret.sig"), lastUsed}) {
        const QByteArray plain = inflateSig(bytes);
        // Guards the checks for absence below, which would pass on empty or nearly empty content.
        ASSERT_GT(plain.size(), 100);
        for (const QByteArray& form : {secret.toUtf8(), utf16}) {
            EXPECT_FALSE(bytes.contains(form));
            EXPECT_FALSE(plain.contains(form));
        }
        // Even the property's name must be gone, while the user name stays, which tells the tool
        // to ask for the password.
        EXPECT_FALSE(plain.contains("TSAPassword"));
        EXPECT_TRUE(plain.contains("TSAUserName"));
    }
    // The remembered value never carries the ID or the picture.
    const QByteArray lastPlain = inflateSig(lastUsed);
    EXPECT_FALSE(lastPlain.contains("SelectedCertData"));
    // The byte 02 after the name keeps this from matching AppearanceGraphicFilename, which begins
    // with the same letters.
    EXPECT_FALSE(lastPlain.contains("AppearanceGraphic\x02"));
    EXPECT_TRUE(lastPlain.contains("SelectedCert"));
}

// The embedded ID is unpacked into the private folder, readable by its
// owner only, the same bytes, and goes when the template is freed.
TEST(SignTemplates, AnEmbeddedIdIsUnpackedPrivatelyAndRemoved)
{
    privateTempRoot();
    const QString dir = testTempDir();
    const QString pfx = makePfx(dir);
    QByteArray file;
    {
        TSignTemplate t;
        auto* id = new TCertificate;
        ASSERT_TRUE(id->LoadFromPFXFile(pfx, kPassword));
        t.SetCertificate(id, true);
        t.EmbedResources = true;
        // The saved bytes outlive the template, so the loads below depend on nothing but the file
        // image.
        file = saved(t);
    }
    // Declared outside the block so that the path can still be checked after the template is gone.
    QString unpacked;
    {
        TSignTemplate back;
        load(back, file);
        ASSERT_NE(back.Certificate(), nullptr);
        unpacked = back.Certificate()->PFXFileName;
        EXPECT_TRUE(unpacked.startsWith(GetTempFolder()));
        EXPECT_TRUE(unpacked.endsWith(".tmp"));
        // The unpacked file gets a name of its own, so it can't be mistaken for the user's id.pfx.
        EXPECT_NE(QFileInfo(unpacked).fileName(), QFileInfo(pfx).fileName());
        EXPECT_EQ(sha256(readFileBytes(unpacked)), sha256(readFileBytes(pfx)));
        // The ID holds a private key, hence the exact modes: 0600 for the file and 0700 for its
        // folder.
        EXPECT_EQ(fileMode(unpacked), 0600);
        EXPECT_EQ(fileMode(QFileInfo(unpacked).absolutePath()), 0700);
        EXPECT_TRUE(QFileInfo(unpacked).absolutePath().startsWith(testTempDir() + "/tmp"));
        // The unpacked file is a working ID.
        TCertificate opened;
        EXPECT_TRUE(opened.LoadFromPFXFile(unpacked, kPassword));
        EXPECT_EQ(opened.SubjectName, "Template Signer");
    }
    EXPECT_FALSE(QFile::exists(unpacked));

    // Handed over, the certificate outlives the template and still deletes
    // the file when it goes.
    std::unique_ptr<TCertificate> taken;
    {
        TSignTemplate back;
        load(back, file);
        // Takes the certificate out of the template, so the end of this block frees the template
        // but not the certificate. The file must still exist afterwards and vanish with
        // taken.reset().
        taken = back.TakeCertificate();
    }
    ASSERT_TRUE(taken);
    unpacked = taken->PFXFileName;
    EXPECT_TRUE(QFile::exists(unpacked));
    taken.reset();
    EXPECT_FALSE(QFile::exists(unpacked));

    // A load that fails after the ID was unpacked leaves no file behind:
    // the picture's data after the component end early, or the zlib
    // stream's last bytes are missing.
    QByteArray withPicture;
    {
        TSignTemplate t;
        auto* id = new TCertificate;
        ASSERT_TRUE(id->LoadFromPFXFile(pfx, kPassword));
        t.SetCertificate(id, true);
        t.EmbedResources = true;
        auto picture = TSignTemplate::NewAppearanceObject(pictureFile(dir), 8);
        // Gives the object the file whose bytes are embedded. The ID comes before the picture in
        // the stream, so damage in the picture strikes after the ID was unpacked.
        static_cast<TSignStampImageObject*>(picture.get())->SetImageFileName(dir + "/sign.png");
        t.SetAppearanceObject(picture.release(), true);
        withPicture = saved(t);
    }
    const QByteArray plain = inflateSig(withPicture);
    const QString folder = GetTempFolder();
    // Listed after taken was reset, so the folder is in a settled state and a difference later can
    // come from the failed loads alone.
    const QStringList before = filesIn(folder);
    // The first case cuts 10 bytes from the inflated content and compresses it again: the zlib
    // stream is valid, the picture's data are short. The second drops 2 bytes of the file, which
    // fall in the 4-byte checksum that ends a zlib stream: the data are complete but the end is
    // not.
    for (const QByteArray& damaged : {sigOf(plain.left(plain.size() - 10)), withPicture.left(withPicture.size() - 2)}) {
        TSignTemplate broken;
        try {
            load(broken, damaged);
            ADD_FAILURE() << "a damaged template loaded";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.find("AppearanceGraphic") != std::string::npos ||
                        what.find("damaged zlib stream") != std::string::npos)
                << what;
        }
        // broken is still alive here, so the unpacked file must have been removed by the failing
        // load itself and not by the template's destructor.
        EXPECT_EQ(filesIn(folder), before);
        EXPECT_EQ(broken.Certificate(), nullptr);
        EXPECT_EQ(broken.AppearanceObject(), nullptr);
    }
}

// The edge cases of the format, one row each.
TEST(SignTemplates, EdgeCases)
{
    privateTempRoot();
    const QString dir = testTempDir();
    const QString picture = pictureFile(dir);
    const QString pdfFile = dir + "/graphic.PDF";
    ASSERT_TRUE(writeFileBytes(pdfFile, onePagePdf("0 0 1 rg 10 10 50 50 re f")));
    stamps::RegisterStampObjectKinds();

    // build fills a template, which the loop saves and loads; check gets the inflated bytes and
    // the loaded copy. An ASSERT inside either function leaves that function only, and the
    // remaining rows still run.
    struct Row {
        const char* name;
        std::function<void(TSignTemplate&)> build;
        std::function<void(const QByteArray& plain, TSignTemplate& back)> check;
    };
    const std::vector<Row> rows = {
        {"without embedding: no ID data, no appearance, nothing after the component",
         [&](TSignTemplate& t) {
             t.SetCertificate(new TCertificate, true);
             t.Certificate()->PFXFileName = dir + "/missing.pfx";
             t.SetAppearanceObject(TSignTemplate::NewAppearanceObject(picture, 8).release(), true);
         },
         [](const QByteArray& plain, TSignTemplate& back) {
             EXPECT_FALSE(plain.contains("SelectedCertData"));
             // This also rules out AppearanceGraphicFilename, which would match as a prefix: the
             // row sets no file name, and an empty text is not written.
             EXPECT_FALSE(plain.contains("AppearanceGraphic"));
             // The ID's three names, the end of the properties and of the
             // children: the last bytes.
             EXPECT_TRUE(plain.endsWith(QByteArray("\x0cSelectedCert\x06\x00\x06\x00\x06\x00\x00\x00", 21)));
             EXPECT_EQ(back.AppearanceObject(), nullptr);
             ASSERT_NE(back.Certificate(), nullptr);
             // The path is not stored, just the three names; the user's own copy of the ID has to
             // be found by them.
             EXPECT_TRUE(back.Certificate()->PFXFileName.isEmpty());
         }},
        {"an ID whose PKCS#12 file is gone: empty data, a 0-byte file",
         [&](TSignTemplate& t) {
             t.EmbedResources = true;
             t.SetCertificate(new TCertificate, true);
             t.Certificate()->PFXFileName = dir + "/missing.pfx";
         },
         [](const QByteArray& plain, TSignTemplate& back) {
             // 21 bytes: the 16 letters of the name, the type byte for binary data and a 4-byte
             // length of zero. The length is passed explicitly because the text contains zero
             // bytes.
             EXPECT_TRUE(plain.contains(QByteArray("SelectedCertData\x0a\x00\x00\x00\x00", 21)));
             ASSERT_NE(back.Certificate(), nullptr);
             const QString f = back.Certificate()->PFXFileName;
             EXPECT_TRUE(QFile::exists(f));
             EXPECT_EQ(QFileInfo(f).size(), 0);
             TCertificate opened;
             // Loading the template succeeds with the empty file; the fault shows when the ID is
             // opened, as no bytes are no PKCS#12 file.
             EXPECT_ANY_THROW(opened.LoadFromPFXFile(f, kPassword));
         }},
        {"an embedded picture whose data follow the component",
         [&](TSignTemplate& t) {
             t.EmbedResources = true;
             t.AppearanceGraphicFilename = picture;
             auto o = TSignTemplate::NewAppearanceObject(picture, 8);
             auto* image = static_cast<TSignStampImageObject*>(o.get());
             image->SetImageFileName(picture);
             image->FrameIndex = 0;
             // Zero is a value to keep, and must come back as 0 rather than being replaced by some
             // other width.
             image->WidthPercent = 0;
             t.SetAppearanceObject(o.release(), true);
         },
         [&](const QByteArray& plain, TSignTemplate& back) {
             QBuffer b;
             b.setData(plain);
             b.open(QIODevice::ReadOnly);
             TValueReader r(b);
             // Reads just the component and leaves the buffer at its end, so what readAll returns
             // next lies after the component. Finding the picture there shows that its data follow
             // the component and are not a property in it.
             r.ReadRootComponent();
             EXPECT_TRUE(b.readAll().contains(readFileBytes(picture)));
             auto* image = dynamic_cast<TSignStampImageObject*>(back.AppearanceObject());
             ASSERT_NE(image, nullptr);
             EXPECT_TRUE(back.OwnsAppearanceObject());
             EXPECT_EQ(image->WidthPercent, 0);
             EXPECT_EQ(image->FOriginalImageFile, image->StoredFileName);
             // The loaded object works on an unpacked copy: its path differs from the original,
             // its bytes are the same.
             EXPECT_NE(image->ImageFileName, picture);
             EXPECT_EQ(readFileBytes(image->ImageFileName), readFileBytes(picture));
         }},
        {"a graphic named \".PDF\" makes a PDF page",
         [&](TSignTemplate& t) {
             t.EmbedResources = true;
             t.AppearanceGraphicFilename = pdfFile;
             auto o = TSignTemplate::NewAppearanceObject(pdfFile, 8);
             auto* page = dynamic_cast<stamps::TStampPDFPageObject*>(o.get());
             // Checks the choice made from the upper-case .PDF extension, and protects the uses of
             // page below.
             ASSERT_TRUE(page);
             page->SourceFileName = pdfFile;
             EXPECT_TRUE(page->OpenSourceFile(pdfFile));
             // Pages count from 1, so this is the document's one page; the check expects both the
             // count and the number to be 1.
             page->SelectSourcePage(1);
             t.SetAppearanceObject(o.release(), true);
         },
         [&](const QByteArray&, TSignTemplate& back) {
             auto* page = dynamic_cast<stamps::TStampPDFPageObject*>(back.AppearanceObject());
             ASSERT_NE(page, nullptr);
             EXPECT_EQ(page->SourcePageCount, 1);
             EXPECT_EQ(page->SourcePage, 1);
             // The stored name is the emb: prefix with two backslashes and the bare file name; the
             // working file checked next is the unpacked copy.
             EXPECT_EQ(page->SourceFileName, "emb:\\\\graphic.PDF");
             EXPECT_EQ(readFileBytes(page->WorkingFileName()), readFileBytes(pdfFile));
         }},
        {"a default template: every default back, empty texts absent, ordinals present",
         [](TSignTemplate&) {},
         [](const QByteArray& plain, TSignTemplate& back) {
             // These texts are empty by default and there is no certificate, so not even their
             // names are written. Loading then relies on the defaults of a fresh template.
             for (const char* absent : {"SignersName", "AppearanceGraphicFilename", "SignPosPagesList", "TSAUrl",
                                        "RelativeKeyword", "SelectedCert"})
                 EXPECT_FALSE(plain.contains(absent)) << absent;
             // An enumeration value is stored as type byte 07, a length and its name: 3 for uMM,
             // 0a for the ten letters of recPCenter. The literal is split before clNone because c
             // is a hex digit and would otherwise be taken into the escape \x06.
             for (const char* present : {"AppearanceType", "GraphicPageIndex", "PatternedCanvas", "TransparentColor\x07\x06" "clNone",
                                         "Units\x07\x03uMM", "RelativeMainPosition\x07\x0arecPCenter", "SignHashAlgIndex"})
                 EXPECT_TRUE(plain.contains(present)) << present;
             TSignTemplate fresh;
             EXPECT_EQ(values(back), values(fresh));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TSignTemplate t;
        row.build(t);
        const QByteArray bytes = saved(t);
        TSignTemplate back;
        // Unlike a failed check inside a row's function, an exception here ends the whole test.
        ASSERT_NO_THROW(load(back, bytes));
        row.check(inflateSig(bytes), back);
    }
    // Upper-case and lower-case extensions alike.
    EXPECT_TRUE(dynamic_cast<stamps::TStampPDFPageObject*>(TSignTemplate::NewAppearanceObject("a.Pdf", 8).get()));
    // The last extension decides, so a.pdf.png is a picture. The name alone is enough; no such
    // file exists. The temporary pointer lives until the end of the statement, so the cast sees a
    // live object.
    EXPECT_TRUE(dynamic_cast<TSignStampImageObject*>(TSignTemplate::NewAppearanceObject("a.pdf.png", 8).get()));
}

// Damage fails whole, naming what failed, and applies nothing; what a
// reader does not know is skipped.
TEST(SignTemplates, DamageFailsWholeAndUnknownsAreSkipped)
{
    privateTempRoot();
    const QString folder = GetTempFolder();
    // A small component that loads without error. The first three kinds of damage are made from it
    // or replace it, so their failures come from the container and not from a property.
    const QByteArray good = component([](TValueWriter& w) {
        w.WriteShortString("SignersName");
        w.WriteAnsiString("Read");
        writeSelectedCert(w);
    });
    struct Row {
        const char* name;
        QByteArray file;
        // Part of the expected error text; for damage inside a property it is the property's name.
        const char* message; // empty: loads
    };
    // The rows derive from this: one swaps the 7-byte header for SIG-1.1 and keeps the body,
    // another cuts 8 bytes, more than the 4-byte checksum, so compressed data are lost too.
    const QByteArray goodSig = sigOf(good);
    const std::vector<Row> rows = {
        {"no signature", "SIG-1.1" + goodSig.mid(7), "Invalid template file"},
        {"nothing at all", QByteArray(), "Invalid template file"},
        {"truncated zlib", goodSig.left(goodSig.size() - 8), "damaged zlib stream"},
        {"a length past the end",
         sigOf(component([](TValueWriter& w) {
             w.WriteShortString("SignersReason");
             w.WriteByte(uint8_t(TValueType::vaLString));
             // The length is little-endian: ff ff 00 00 announces 65535 bytes, but only the 5 of
             // "short" and the two list ends follow.
             w.WriteRaw(QByteArray("\xff\xff\x00\x00", 4));
             w.WriteRaw("short");
         })),
         "SignersReason"},
        {"an ID's data that end early",
         sigOf(component([](TValueWriter& w) {
             // Needed for the row to reach its damage: without EmbedResources the ID's data are
             // skipped, as the last row shows.
             w.WriteShortString("EmbedResources");
             w.WriteBoolean(true);
             writeSelectedCert(w);
             w.WriteShortString("SelectedCertData");
             w.WriteByte(uint8_t(TValueType::vaBinary));
             // Little-endian 0x1000, so 4096 bytes are announced and just three, PFX, are supplied
             // before the list ends.
             w.WriteRaw(QByteArray("\x00\x10\x00\x00", 4));
             w.WriteRaw("PFX");
         })),
         "SelectedCertData"},
        {"a picture's data that end early",
         sigOf(component([](TValueWriter& w) {
             w.WriteShortString("EmbedResources");
             w.WriteBoolean(true);
             w.WriteShortString("AppearanceGraphic");
             // Announces picture data after the component. The two bytes added behind it are too
             // few for them, so the load fails although the component itself is whole.
             w.WriteInteger(8);
         }) + QByteArray("\x01\x00", 2)),
         "AppearanceGraphic"},
        {"an unknown property and ID data without EmbedResources",
         sigOf(component([](TValueWriter& w) {
             // The reader has to step over the unknown property's value as well as its name, or
             // SignersName after it would be misread.
             w.WriteShortString("FutureSetting");
             w.WriteAnsiString("x");
             w.WriteShortString("SignersName");
             w.WriteAnsiString("Read");
             writeSelectedCert(w);
             w.WriteShortString("SelectedCertData");
             // Must be skipped, not unpacked: the loaded certificate has no file name and the
             // folder stays unchanged.
             w.WriteBinary("not unpacked");
         })),
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList before = filesIn(folder);
        TSignTemplate t;
        t.SignersName = "Before";
        TCertificate mine;
        // With false the template doesn't own the certificate. That matters here, since mine is a
        // local object and must not be deleted by the template.
        t.SetCertificate(&mine, false);
        std::string message;
        try {
            load(t, row.file);
        } catch (const std::exception& e) {
            message = e.what();
        }
        // A first character other than zero means an expected error; the empty text marks the row
        // that must load.
        if (*row.message) {
            EXPECT_NE(message.find(row.message), std::string::npos) << message;
            // The template keeps its earlier name and certificate, so a failed load must not have
            // applied the properties it read before the damage.
            EXPECT_EQ(t.SignersName, "Before");
            EXPECT_EQ(t.Certificate(), &mine);
            EXPECT_FALSE(t.OwnsCertificate());
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(t.SignersName, "Read");
            ASSERT_NE(t.Certificate(), nullptr);
            // A successful load replaces the borrowed certificate with one of its own, built from
            // the stored names.
            EXPECT_NE(t.Certificate(), &mine);
            // The serial number stays because no ID data were unpacked to take its place.
            EXPECT_EQ(t.Certificate()->SerialNumber, "01");
            EXPECT_TRUE(t.Certificate()->PFXFileName.isEmpty());
        }
        // Checked while t is alive, so the last row too shows that nothing was unpacked, not that
        // it was cleaned up later.
        EXPECT_EQ(filesIn(folder), before);
    }
}

// The picture object keeps the name it was last given.
TEST(SignTemplates, TheSignaturePictureRemembersItsFile)
{
    TSignStampImageObject o(nullptr, 8);
    o.SetImageFileName("/a/first.png");
    // Stands for a temporary copy used during a run. Assigning the field directly bypasses
    // SetImageFileName, so the remembered name stays /a/first.png.
    o.ImageFileName = "/tmp/for-the-run.png";
    EXPECT_EQ(o.FOriginalImageFile, "/a/first.png");
    // The setter updates both: the remembered name and the current one become /b/second.png, and
    // the temporary path is gone.
    o.SetImageFileName("/b/second.png");
    EXPECT_EQ(o.FOriginalImageFile, "/b/second.png");
    EXPECT_EQ(o.ImageFileName, "/b/second.png");
}
