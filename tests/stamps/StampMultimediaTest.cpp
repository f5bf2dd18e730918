// The multimedia stamp: its model record (read back byte for byte, damage
// refused with the setting named, carried files), and the RichMedia objects
// it writes, judged by qpdf's JSON and check, xmllint and the bytes of the
// carried media.

#include "StampingTestUtil.h"

#include "core/files/TempFiles.h"
#include "core/streaming/ComponentValues.h"
#include "pdf/engine/stamp/StampStream.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMetaProperty>
#include <QPainter>
#include <clocale>

using namespace tessivo::test;
using namespace tessivo::test::stamps;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;
using MM = TStampMultimediaObject;

namespace {

// Follows the multimedia stamp from its stored settings to the RichMedia annotation in a finished
// PDF. Record tests call PropertyRecord and ReadPropertyRecord directly or pass a model through
// save and load; output tests fill a model through add, run stampTo and walk the references in
// qpdf's JSON from the page's annotations to the embedded data. SetUp registers the kinds before
// any object is made, writes a two-page input and moves TMPDIR into the test's folder, where
// leftover temporary files can be spotted; TearDown restores the variable.
class StampMultimedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStampObjectKinds();
        RegisterStampMultimediaKind();
        dir = testTempDir() + "/";
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", dir.toUtf8());
        in = dir + "in.pdf";
        ASSERT_TRUE(writeFileBytes(in, simplePdf(2, "[0 0 595 842]")));
    }
    void TearDown() override
    {
        RegisterStampObjectKind(skMultimedia, {});
        // A null array from qgetenv means the variable was not set, which is a different state
        // from set but empty.
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir + name;
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns one. The path comes back even when writing failed.
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }
    MM* add(TStampObjectList& model)
    {
        auto* m = static_cast<MM*>(model.AddNewObject(skMultimedia, kStampModelVersion));
        // Size and anchor stay at their defaults, which the output tests see as a 100 x 100 box at
        // the top left of the page.
        m->Rotation = 0;
        return m;
    }
    QByteArray save(TStampObjectList& model, bool embed)
    {
        // The option is set on the model itself and stays there after the call, so each save
        // states it anew.
        model.ExtraOptions.EmbedExternalResources = embed;
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        EXPECT_TRUE(model.SaveToStream(b)) << model.LastError.toStdString();
        return b.data();
    }
    bool load(TStampObjectList& model, const QByteArray& bytes)
    {
        QBuffer b;
        // The data has to be set before the buffer is opened: QBuffer ignores setData while it is
        // open.
        b.setData(bytes);
        b.open(QIODevice::ReadOnly);
        // The result is returned and not checked here, because several tests load damaged models
        // and expect a refusal.
        return model.LoadFromStream(b);
    }
    QString stampTo(TStampObjectList& model, const QString& name, const QString& source = {},
                    const QString& password = {})
    {
        // The document lives for this one job, so jobs share nothing but the model. An empty
        // source stands for the fixture's input.
        TStampPDFDocument doc(model, {});
        if (!password.isEmpty())
            doc.Password = password;
        const QString out = dir + name;
        EXPECT_TRUE(doc.StampFile(source.isEmpty() ? in : source, out, "1-_1", false, false, false))
            << doc.LastError.toStdString();
        return out;
    }
    QByteArray oldTmp;
    QString dir, in;
};

// Every stored setting away from its default, texts of each stored form.
void setAll(MM& m)
{
    m.Width = 150.5f;
    // A height of 0 is a meaningful setting and not a missing one, so the record must carry it.
    m.Height = 0;
    m.MaintainAspectRatio = true;
    m.PlayerName = "http://example.org/player.swf";
    m.PlayerType = MM::ptURL;
    // This text takes 21 bytes in UTF-8 and 38 in UTF-16, the playlist text further down 13 and
    // 10. The record is expected to use the shorter form for each.
    m.MediaFilename = QString::fromUtf8("/media/clip \xc3\xa9t\xc3\xa9.mp4"); // UTF-8 form
    // 256 is the first length that no longer fits a single length byte, while the 255 bytes of the
    // next text are the last that do. The pair pins both sides of that limit.
    m.FlashVars = QByteArray(256, 'v');                                        // long ASCII
    m.Resources = "a=" + QString(253, 'r');                                     // 255 bytes
    m.PlayListFiles = QString::fromUtf8("\xe6\x98\xa0\xe5\x83\x8f=\xe6\x98\xa0\xe5\x83\x8f"); // UTF-16 form
    m.Events = "onActivate=go();\r\nonPlay=x(1);";
    m.PlaybackStyle = MM::psFloating;
    m.ActivateType = MM::mmActivateOnPageVisible;
    m.DeactivateType = MM::mmDisableOnPageClose;
    m.Border = MM::btThick;
    m.TransparentBackground = true;
    m.SWFPassContextMenuClick = true;
    m.InstanceName = "Inst\xe9"; // ANSI text with a character beyond ASCII
    // The numbers are picked by storage width: 70000 needs 32 bits, 200 is past a signed byte and
    // takes 16, and -5 fits one byte.
    m.FloatingWindowWidth = 70000;
    m.FloatingWindowHeight = 200;
    m.FloatingWindowHAlign = MM::alFar;
    m.FloatingWindowVAlign = MM::alCenter;
    m.FloatingWindowHOffset = -5;
    m.FloatingWindowVOffset = 300;
    m.PlayerExOptions = MM::poAutoStart | MM::poChromeless;
}

// One length byte and then the text, so it holds for texts of up to 255 bytes.
QByteArray shortString(const QByteArray& s) { return char(s.size()) + s; }

} // namespace

TEST_F(StampMultimedia, TheRecordHoldsEverySettingInItsStoredFormAndReadsBackByteForByte)
{
    TStampObjectList model;
    MM* m = add(model);
    setAll(*m);
    const QByteArray record = m->PropertyRecord();
    // The forms the class library's reader expects.
    const QByteArray expected[] = {
        shortString("Width") + '\x0f',
        shortString("MaintainAspectRatio") + '\x09',
        shortString("PlayerType") + '\x07' + shortString("ptURL"),
        shortString("MediaFilename") + '\x14',
        shortString("FlashVars") + '\x0c' + QByteArray("\x00\x01\x00\x00", 4),
        shortString("Resources") + '\x06' + '\xff',
        shortString("PlayListFiles") + '\x12',
        shortString("InstanceName") + '\x14',
        shortString("FloatingWindowWidth") + '\x04',
        shortString("FloatingWindowHeight") + '\x03',
        shortString("FloatingWindowHOffset") + '\x02' + '\xfb',
        shortString("PlaybackStyle") + '\x07' + shortString("psFloating"),
        shortString("PlayerExOptions") + '\x0b' + shortString("poAutoStart") + shortString("poChromeless") + '\x00',
    };
    // The pieces are searched for one by one, so a failure prints the setting that is wrong and
    // not two long records.
    for (const QByteArray& e : expected)
        EXPECT_TRUE(record.contains(e)) << e.toHex().toStdString();
    // A size of 0 (the page box's) is stored, so that it does not come back
    // as the default; empty texts are not stored.
    EXPECT_TRUE(record.contains(shortString("Height") + '\x0f' + QByteArray(4, '\0')));
    EXPECT_FALSE(record.contains(shortString("Events") + '\x06' + '\0'));
    // The record opens with the list mark and closes with a zero byte, the same frame that
    // WriteListBegin and WriteListEnd make in a later test.
    EXPECT_TRUE(record.startsWith('\x01'));
    EXPECT_TRUE(record.endsWith('\x00'));
    // Declaration order.
    EXPECT_LT(record.indexOf("PlayerName"), record.indexOf("PlayerType"));
    EXPECT_LT(record.indexOf("SWFPassContextMenuClick"), record.indexOf("InstanceName"));
    EXPECT_LT(record.indexOf("FloatingWindowVOffset"), record.indexOf("PlayerExOptions"));

    // No such file is written. With embedding off the model stores the name alone, so saving does
    // not have to read it.
    m->SetPosterFile(dir + "poster.png", false);
    const QByteArray saved = save(model, false);
    TStampObjectList back;
    ASSERT_TRUE(load(back, saved)) << back.LastError.toStdString();
    auto* r = dynamic_cast<MM*>(back.GetItem(0));
    ASSERT_NE(r, nullptr);
    // Saving the loaded model again checks reader and writer together: a value that was read
    // wrongly or dropped would change the bytes.
    EXPECT_EQ(save(back, false), saved);
    const QMetaObject& meta = MM::staticMetaObject;
    // Starting at propertyOffset leaves out inherited properties. A property added to the class is
    // covered without touching this loop, but needs a value in setAll, or the loop compares no
    // more than two defaults.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        EXPECT_EQ(meta.property(i).readOnGadget(r), meta.property(i).readOnGadget(m)) << meta.property(i).name();
    // The poster's name is checked separately, because it was set after the record above was taken
    // and setAll does not touch it.
    EXPECT_EQ(r->PosterFilename, dir + "poster.png");
}

TEST_F(StampMultimedia, ACopyKeepsEverySetting)
{
    TStampObjectList model;
    MM* m = add(model);
    setAll(*m);
    m->Opacity = 30;
    // The picture is made on the spot at 8 x 4, an uneven size, so that swapped sides would show
    // in the copy.
    m->SetPosterFile(file("poster.png", [] {
        QImage img(8, 4, QImage::Format_RGB32);
        img.fill(Qt::green);
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return b.data();
    }()), true);
    MM* copy = add(model);
    copy->Assign(*m);
    // Comparing the records covers the settings they hold in one step. Opacity and the poster are
    // compared on their own below.
    EXPECT_EQ(copy->PropertyRecord(), m->PropertyRecord());
    EXPECT_EQ(copy->Opacity, 30);
    EXPECT_EQ(copy->PosterGraphic, m->PosterGraphic);
    EXPECT_EQ(copy->PosterGraphic.size(), QSize(8, 4));
    EXPECT_TRUE(copy->PosterEmbedded);
}

TEST_F(StampMultimedia, UnknownSettingsArePassedOverAndDamageNamesTheSetting)
{
    // The object stands without a model, which is enough for reading and writing its record.
    MM m(nullptr, kStampModelVersion);
    // A setting of a later build between two this build knows.
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    tessivo::TValueWriter w(b);
    w.WriteListBegin();
    w.WriteProperty({"FloatingWindowWidth", tessivo::IntegerValue(99)});
    // The reader does not know this name but must still step over its value by the form mark. If
    // it stopped at the wrong byte, the PlayerType that follows would not be read.
    w.WriteProperty({"LaterSetting", tessivo::WideStringValue("x")});
    tessivo::TStreamValue ident;
    // Enumerated settings are stored as the identifier's text and not as a number, so the value is
    // built by hand with that form.
    ident.Type = tessivo::TValueType::vaIdent;
    ident.Bytes = "ptURL";
    w.WriteProperty({"PlayerType", ident});
    w.WriteListEnd();
    QBuffer r(&b.buffer());
    r.open(QIODevice::ReadOnly);
    m.ReadPropertyRecord(r);
    EXPECT_EQ(m.FloatingWindowWidth, 99);
    EXPECT_EQ(m.PlayerType, MM::ptURL);

    // A text that claims more than the record holds.
    const QByteArray damaged = "\x01" + shortString("FlashVars") + "\x0c\xff\xff\x00\x00" + "abc";
    QBuffer d;
    d.setData(damaged);
    d.open(QIODevice::ReadOnly);
    try {
        m.ReadPropertyRecord(d);
        // Reached when no exception came. An exception of another type is not caught below and
        // fails the test as well.
        FAIL() << "a damaged record loaded";
    } catch (const EStampStreamError& e) {
        // The quoted name in the message tells the user which setting is damaged.
        EXPECT_NE(std::string(e.what()).find("\"FlashVars\""), std::string::npos) << e.what();
    }
}

TEST_F(StampMultimedia, EveryCutOfAModelFailsCleanly)
{
    TStampObjectList model;
    MM* m = add(model);
    setAll(*m);
    // The files named here are really written, because the save below carries their contents and
    // refuses one it cannot read.
    m->MediaFilename = file("clip.mp4", "MP4DATA");
    m->PlayerType = MM::ptFile;
    m->PlayerName = file("player.swf", "FWS-player");
    m->Resources = "skin.swf=" + file("skin.swf", "SKIN");
    // The playlist text from setAll names a file that does not exist, which would make the
    // embedding save fail.
    m->PlayListFiles.clear();
    const QByteArray saved = save(model, true);
    // Cuts run from the empty stream to one byte short of the whole. Each must be refused and
    // leave the list empty, so that no half-read object remains. The carried files are a few bytes
    // long to keep the number of loads small.
    for (qsizetype cut = 0; cut < saved.size(); ++cut) {
        TStampObjectList back;
        EXPECT_FALSE(load(back, saved.left(cut))) << cut;
        EXPECT_EQ(back.Count(), 0) << cut;
    }
    // A block length past the stream is refused before it is read.
    const qsizetype at = saved.indexOf(QByteArray("\x78\x9c")) - 4;
    // If the mark were not found, indexOf would give -1 and the position -5, which this check
    // stops before the bytes are replaced.
    ASSERT_GT(at, 0);
    QByteArray huge = saved;
    // Lowest byte first this is 2147483647, the largest signed 32-bit number, so a check against
    // negative lengths alone would not catch it.
    huge.replace(at, 4, QByteArray("\xff\xff\xff\x7f", 4));
    TStampObjectList back;
    EXPECT_FALSE(load(back, huge));
    EXPECT_TRUE(back.LastError.contains("multimedia settings")) << back.LastError.toStdString();
}

TEST_F(StampMultimedia, CarriedFilesComeBackByteForByteAndAnUnreadableOneRefusesTheSave)
{
    TStampObjectList model;
    MM* m = add(model);
    // The media holds a zero byte and ff, so treating it as text would cut or change it. The
    // length 8 is given because the literal would otherwise end at its first byte.
    const QByteArray media("\x00\x01video\xff", 8), track("track-2"), skin("skin"), player("FWS player"), poster = [] {
        QImage img(20, 10, QImage::Format_RGB32);
        img.fill(Qt::red);
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return b.data();
    }();
    m->MediaFilename = file("clip.mp4", media);
    m->PlayerName = file("player.swf", player);
    // The second line is a web address. It has no file to carry and must come back unchanged.
    m->Resources = "skin.swf=" + file("skin.swf", skin) + "\r\nweb=http://example.org/x.swf";
    // The first track is the same file as the main media, which lets the test see below that both
    // names lead to one unpacked file.
    m->PlayListFiles = "clip.mp4=" + m->MediaFilename + "\r\nt2.mp4=" + file("t2.mp4", track);
    m->SetPosterFile(file("poster.png", poster), false);
    const QByteArray saved = save(model, true);
    // With the originals gone, whatever the loaded model reads must come from the model stream
    // itself.
    for (const char* name : {"clip.mp4", "player.swf", "skin.swf", "t2.mp4", "poster.png"})
        ASSERT_TRUE(QFile::remove(dir + name));

    TStampObjectList back;
    ASSERT_TRUE(load(back, saved)) << back.LastError.toStdString();
    auto* r = static_cast<MM*>(back.GetItem(0));
    EXPECT_EQ(readFileBytes(r->MediaFilename), media);
    EXPECT_EQ(readFileBytes(r->PlayerName), player);
    const auto res = SplitMMLines(r->Resources);
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(readFileBytes(res[0].Value), skin);
    EXPECT_EQ(res[1].Value, "http://example.org/x.swf");
    const auto list = SplitMMLines(r->PlayListFiles);
    ASSERT_EQ(list.size(), 2u);
    // The shared file is unpacked once: the playlist entry and the media setting hold the same
    // path.
    EXPECT_EQ(list[0].Value, r->MediaFilename);
    EXPECT_EQ(readFileBytes(list[1].Value), track);
    EXPECT_EQ(readFileBytes(r->PosterFilename), poster);
    // The poster was set as not embedded, but after a save that carries files it counts as
    // embedded and its picture is there at once.
    EXPECT_TRUE(r->PosterEmbedded);
    EXPECT_EQ(r->PosterGraphic.size(), QSize(20, 10));
    // A model of what was loaded saves again the same way.
    TStampObjectList again;
    // The second save reads the unpacked files, so the paths that loading set must be usable as
    // sources in turn.
    ASSERT_TRUE(load(again, save(back, true))) << again.LastError.toStdString();

    // A file that cannot be read refuses the save and names the file.
    r->Resources = "gone.swf=" + dir + "gone.swf";
    back.ExtraOptions.EmbedExternalResources = 1;
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    // The save helper expects success, so the failing save is done by hand.
    EXPECT_FALSE(back.SaveToStream(b));
    EXPECT_TRUE(back.LastError.contains("gone.swf")) << back.LastError.toStdString();
}

TEST_F(StampMultimedia, MediaKindsAndTypes)
{
    const struct {
        const char* name;
        // The cases give 1 for Flash files, 2 for sound and playlists, 3 for video, 4 and 5 for
        // the two clip sites, and 0 for names that are none of these.
        int kind;
        const char* mime;
    } cases[] = {
        {"movie.SWF", 1, "application/x-shockwave-flash"},
        {"http://h.org/p/movie.swf?x=1", 1, ""},
        {"song.MP3", 2, "audio/mpeg"},
        {"list.xspf", 2, ""},
        {"clip.m4v", 3, ""},
        {"clip.flv", 3, "video/x-flv"},
        {"clip.mp4", 3, "video/mp4"},
        {"https://www.youtube.com/watch?v=abc", 4, ""},
        {"https://youtu.be/abc", 4, ""},
        {"https://vimeo.com/123", 5, ""},
        {"notes.txt", 0, ""},
        {"tune.mid", 0, "audio/midi"},
        // Every video extension, in either case; a URL is judged by its last
        // segment without the query.
        {"a.F4V", 3, ""},
        {"a.mov", 3, ""},
        {"a.MP4", 3, "video/mp4"},
        {"a.3gp", 3, ""},
        {"a.3G2", 3, ""},
        // (The type, which names carried files, goes by the whole text.)
        {"https://h.org/media/Song.MP3?token=a.swf", 2, "application/x-shockwave-flash"},
        {"https://h.org/v/clip.m4v?x=1#t", 3, ""},
        {"https://h.org/play?file=a.mp3", 0, "audio/mpeg"},
        {"C:\\media\\movie.swf", 1, "application/x-shockwave-flash"},
        // The clip sites by their host: any subdomain of the first site's main
        // host, its short host, the second site's host; never a look-alike.
        {"HTTPS://M.YouTube.com/watch?v=abc", 4, ""},
        {"https://music.youtube.com/watch?v=abc", 4, ""},
        {"https://user@youtube.com:443/watch?v=abc", 4, ""},
        {"http://youtu.be/abc?t=3", 4, ""},
        {"https://www.vimeo.com/76979871", 5, ""},
        {"https://youtube.com.example.org/watch?v=abc", 0, ""},
        {"https://notyoutube.com/watch", 0, ""},
        {"https://example.org/?u=https://youtube.com/x", 0, ""},
        {"https://example.org/vimeo.com/1", 0, ""},
        {"youtube.com/watch?v=abc", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetMediaKind(c.name), c.kind) << c.name;
        // Kind and type are found independently. A .mid file has a type but kind 0, and a .m4v
        // file has kind 3 but no type. For a web address the kind looks past the query while the
        // type goes by the end of the text, so movie.swf?x=1 has kind 1 and no type.
        EXPECT_EQ(GetMediaMimeType(c.name), QByteArray(c.mime)) << c.name;
    }
    EXPECT_EQ(RemoveSemicolons("a;b;;c"), "abc");
}

TEST_F(StampMultimedia, ThePlaylistIsWellFormedAndInOrder)
{
    // The names hold the characters XML must escape and one beyond ASCII. The second members are
    // paths, and the expected output shows that the locations carry the names instead.
    const std::vector<TMMLine> lines = {{"b & c.mp3", "/x/1"}, {"a<1>.mp3", "/x/2"}, {"\xc3\xa9.mp3", "/x/3"}};
    const QString path = dir + "list.xspf";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(WriteXSPFPlaylist(lines, true, f));
    // The file is closed first so that buffered text is on disk before xmllint opens it.
    f.close();
    const ProcessResult lint = runProcess("xmllint", {"--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
    const ProcessResult loc =
        runProcess("xmllint", {"--xpath", "//*[local-name()='location']/text()", path});
    // xmllint prints the text nodes one to a line and still escaped, which is why the expected
    // names contain entities. Asking for the local name keeps the query independent of the
    // playlist's namespace.
    EXPECT_EQ(QString::fromUtf8(loc.out).split('\n', Qt::SkipEmptyParts),
              (QStringList{"b &amp; c.mp3", "a&lt;1&gt;.mp3", "\xc3\xa9.mp3"}));
}

namespace {

// The file's annotations of each page, resolved.
std::vector<QJsonObject> pageAnnots(const QJsonObject& json, int page)
{
    std::vector<QJsonObject> out;
    const QJsonObject p = value(json, pageRef(json, page));
    QJsonArray annots = p["/Annots"].toArray();
    // qpdf writes an indirect reference as a string such as "12 0 R", so a string here means that
    // the array is an object of its own.
    if (p["/Annots"].isString())
        annots = object(json, p["/Annots"].toString())["value"].toArray();
    for (const QJsonValue& a : annots)
        out.push_back(value(json, a.toString()));
    return out;
}

// A name tree's leaf array as name -> reference.
std::map<QString, QString> names(const QJsonObject& json, const QString& ref)
{
    // Keys keep the "u:" that qpdf puts before text strings. The map sorts them, so the order in
    // the file is not checked, and a tree split into /Kids would come back empty.
    std::map<QString, QString> out;
    const QJsonArray a = value(json, ref)["/Names"].toArray();
    for (qsizetype i = 0; i + 1 < a.size(); i += 2)
        out[a[i].toString()] = a[i + 1].toString();
    return out;
}

QByteArray png(int w, int h, Qt::GlobalColor color = Qt::blue)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return b.data();
}

} // namespace

TEST_F(StampMultimedia, TheRichMediaObjectsCarryTheMediaAndEverySetting)
{
    TESSIVO_REQUIRE_TOOL("ffmpeg");
    TESSIVO_REQUIRE_TOOL("sox");
    // A real video, so the asset is carried as the players will get it.
    ASSERT_EQ(runProcess("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                    "testsrc=duration=0.5:size=160x120:rate=10", "-c:v", "mpeg4", "-f", "mp4",
                                    dir + "testsrc.mp4"})
                  .exitCode,
              0);
    const QByteArray video = readFileBytes(dir + "testsrc.mp4");
    ASSERT_GT(video.size(), 1000);
    // An MP4 file starts with a four-byte box size followed by the box type, so this and the size
    // check prove that a real file was made.
    ASSERT_EQ(video.mid(4, 4), QByteArray("ftyp"));
    ASSERT_EQ(runProcess("sox", {"-n", "-r", "8000", "-c", "1", dir + "sound.wav", "synth", "0.2", "sine", "440"})
                  .exitCode,
              0);
    const QByteArray sound = readFileBytes(dir + "sound.wav");
    ASSERT_GT(sound.size(), 1000);
    // Both stamps name this one file, so that sharing of the player can be checked later.
    const QString player = file("vp.swf", "FWS\x09player-bytes");
    TStampObjectList model;
    MM* a = add(model);
    a->MediaFilename = file("clip.mp4", video);
    a->PlayerName = player;
    a->FlashVars = "src=clip.mp4&a=(1)";
    a->PlayListFiles = "clip.mp4=" + a->MediaFilename + "\r\nb & c.mp4=" + file("b.mp4", "second");
    // The last resource names a file that does not exist. It is to be left out of the assets
    // without failing the job, unlike a missing player file.
    a->Resources = "sound.wav=" + dir + "sound.wav\r\nsong.mp3=" + file("song.mp3", "ID3song") +
                   "\r\nmissing.flv=" + dir + "nothere.flv";
    // The stored script gets a line break of two characters, so 98 letters make exactly 100, the
    // longest that stays inline. The second stamp's 99 letters make 101.
    a->Events = "onActivate=start();\r\nonPlay=" + QString(100 - 2, 'p');
    a->InstanceName = "First";
    a->Width = 100;
    a->Height = 100;
    a->Opacity = 50;
    a->Border = MM::btThin;
    a->PlaybackStyle = MM::psHidden;
    a->ActivateType = MM::mmActivateOnPageOpen;
    a->SetPosterFile(file("poster.png", png(200, 100)), false);
    MM* b = add(model);
    b->MediaFilename = file("other.mp4", "other");
    b->PlayerName = player;
    // The activation script is present but empty, which must not create an asset.
    b->Events = "onActivate=\r\nonPlay=" + QString(101 - 2, 'q');
    b->InstanceName = "Second";
    b->PlaybackStyle = MM::psFloating;
    b->FloatingWindowWidth = 400;
    b->FloatingWindowHAlign = MM::alCenter;
    b->FloatingWindowVOffset = -7;
    b->Anchor = recPBottomRight;

    const QString out = stampTo(model, "out.pdf");
    expectQpdfCheck(out);
    const QJsonObject json = qpdfJson(out);
    // The trailer gives the reference to the catalog; the second element of qpdf's array is the
    // map of objects.
    const QJsonObject catalog = value(
        json, json["qpdf"].toArray()[1].toObject()["trailer"].toObject()["value"].toObject()["/Root"].toString());
    // RichMedia annotations came to PDF 1.7 with Adobe's extension level 3, so the catalog has to
    // declare that level for viewers.
    EXPECT_EQ(catalog["/Extensions"].toObject()["/ADBE"].toObject()["/ExtensionLevel"].toInt(), 3);
    EXPECT_EQ(catalog["/Extensions"].toObject()["/ADBE"].toObject()["/BaseVersion"].toString(), "/1.7");
    EXPECT_EQ(catalog["/Version"].toString(), "/1.7");

    // Each page has both annotations; the pages share one set of objects.
    std::vector<QJsonObject> first = pageAnnots(json, 0), second = pageAnnots(json, 1);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(first[i]["/Subtype"].toString(), "/RichMedia");
        // The annotation is a separate object on each page because /P must name its own page. The
        // heavy parts, content and appearance, are the same references on both.
        EXPECT_EQ(first[i]["/RichMediaContent"], second[i]["/RichMediaContent"]);
        EXPECT_EQ(first[i]["/AP"], second[i]["/AP"]);
        EXPECT_EQ(first[i]["/P"].toString(), pageRef(json, 0));
    }
    EXPECT_NE(first[0]["/RichMediaContent"], first[1]["/RichMediaContent"]);
    EXPECT_EQ(first[0]["/NM"].toString(), "u:First");
    auto rect = [](const QJsonObject& annot) {
        std::vector<double> r;
        for (const QJsonValue& v : annot["/Rect"].toArray())
            r.push_back(v.toDouble());
        return r;
    };
    // The page is 595 x 842. A box of 100 x 100 at the top left spans y from 742 to 842, and one
    // at the bottom right spans x from 495 to 595.
    EXPECT_EQ(rect(first[0]), (std::vector<double>{0, 742, 100, 842}));
    EXPECT_EQ(rect(first[1]), (std::vector<double>{495, 0, 595, 100}));
    EXPECT_EQ(first[0]["/BS"].toObject()["/W"].toInt(), 1);

    // Settings of the hidden and the floating player.
    const QJsonObject settingsA = value(json, first[0]["/RichMediaSettings"].toString());
    const QJsonObject actA = settingsA["/Activation"].toObject();
    EXPECT_EQ(actA["/Condition"].toString(), "/PO");
    const QJsonObject winA = actA["/Presentation"].toObject()["/Window"].toObject();
    EXPECT_EQ(actA["/Presentation"].toObject()["/Style"].toString(), "/Windowed");
    // A hidden player has no presentation style of its own. It is written as a floating window of
    // width 1, aligned to the far edge with an offset of -100.
    EXPECT_EQ(winA["/Width"].toObject()["/Default"].toInt(), 1);
    EXPECT_EQ(winA["/Position"].toObject()["/VAlign"].toString(), "/Far");
    EXPECT_EQ(winA["/Position"].toObject()["/VOffset"].toInt(), -100);
    const QJsonObject actB = value(json, first[1]["/RichMediaSettings"].toString())["/Activation"].toObject();
    const QJsonObject winB = actB["/Presentation"].toObject()["/Window"].toObject();
    EXPECT_EQ(winB["/Width"].toObject()["/Default"].toInt(), 400);
    EXPECT_EQ(winB["/Position"].toObject()["/HAlign"].toString(), "/Center");
    EXPECT_EQ(winB["/Position"].toObject()["/VOffset"].toInt(), -7);

    // Assets: byte-equal to their files, typed, the missing one left out,
    // the player shared by both objects.
    const QJsonObject contentA = value(json, first[0]["/RichMediaContent"].toString());
    const auto assetsA = names(json, contentA["/Assets"].toString());
    // Goes from a filespec through /EF and /F to the embedded stream and returns its data with its
    // type. The type is an empty string when the stream has none.
    auto embedded = [&](const QString& filespec) {
        const QString ef = value(json, filespec)["/EF"].toObject()["/F"].toString();
        return std::make_pair(streamData(json, ef), value(json, ef)["/Subtype"].toString());
    };
    std::vector<QString> keys;
    for (const auto& [k, v] : assetsA)
        keys.push_back(k);
    // clip.mp4 is both the media and the first track, yet appears once, and missing.flv is absent.
    // Capitals come first because the map sorts by character code.
    EXPECT_EQ(keys, (std::vector<QString>{"u:First_onActivate.js", "u:Playlist.xspf", "u:b & c.mp4", "u:clip.mp4",
                                          "u:song.mp3", "u:sound.wav", "u:vp.swf"}));
    // The playlist names the tracks in order, escaped; its temporary file
    // is gone.
    const QByteArray xspf = embedded(assetsA.at("u:Playlist.xspf")).first;
    EXPECT_TRUE(xspf.contains("<location>clip.mp4</location></track>\r\n<track><location>b &amp; c.mp4</location>"))
        << xspf.toStdString();
    EXPECT_EQ(QDir(tessivo::GetTempFolder()).entryList({"*.tmp"}, QDir::Files), QStringList());
    EXPECT_EQ(embedded(assetsA.at("u:clip.mp4")), std::make_pair(video, QString("/video/mp4")));
    // A type without a name of its own gets no /Subtype.
    EXPECT_EQ(embedded(assetsA.at("u:sound.wav")), std::make_pair(sound, QString()));
    EXPECT_EQ(embedded(assetsA.at("u:song.mp3")), std::make_pair(QByteArray("ID3song"), QString("/audio/mpeg")));
    EXPECT_EQ(embedded(assetsA.at("u:First_onActivate.js")).first, QByteArray("start();"));
    EXPECT_EQ(embedded(assetsA.at("u:vp.swf")),
              std::make_pair(QByteArray("FWS\x09player-bytes"), QString("/application/x-shockwave-flash")));
    const auto assetsB =
        names(json, value(json, first[1]["/RichMediaContent"].toString())["/Assets"].toString());
    // Equal references mean that the player's bytes are in the file once, however many stamps use
    // them.
    EXPECT_EQ(assetsB.at("u:vp.swf"), assetsA.at("u:vp.swf"));
    EXPECT_EQ(assetsB.count("u:Second_onActivate.js"), 0u); // an empty activation script
    const QJsonObject config = value(json, contentA["/Configurations"].toArray()[0].toString());
    const QJsonObject instance = value(json, config["/Instances"].toArray()[0].toString());
    // The configuration leads to the instance and the instance to its asset. That must be the same
    // filespec as in the asset tree and not a second copy.
    EXPECT_EQ(instance["/Asset"].toString(), assetsA.at("u:vp.swf"));
    EXPECT_EQ(value(json, instance["/Params"].toString())["/FlashVars"].toString(), "u:src=clip.mp4&a=(1)");
    // The activation settings point to the script's filespec in the assets. The document's script
    // tree checked below holds the event handlers instead.
    EXPECT_EQ(actA["/Scripts"].toArray(), (QJsonArray{assetsA.at("u:First_onActivate.js")}));

    // Event scripts of 100 characters inline, of 101 in a stream; both in
    // the document's script tree.
    const QJsonObject tree = value(json, catalog["/Names"].isString() ? catalog["/Names"].toString() : QString());
    // The catalog may hold /Names directly or by reference. An empty result from the lookup means
    // the direct form.
    const QJsonObject namesDict = tree.isEmpty() ? catalog["/Names"].toObject() : tree;
    const auto js = names(json, namesDict["/JavaScript"].toString());
    ASSERT_EQ(js.size(), 2u);
    const QJsonObject shortAction = value(json, js.at("u:First_Events"));
    EXPECT_EQ(shortAction["/S"].toString(), "/JavaScript");
    EXPECT_EQ(shortAction["/JS"].toString(), "u:" + QString(98, 'p') + "\r\n");
    const QJsonObject longAction = value(json, js.at("u:Second_Events"));
    EXPECT_EQ(longAction["/S"].toString(), "/JavaScript");
    // The stream holds the 99 letters alone, while the inline script above keeps its line break.
    EXPECT_EQ(streamData(json, longAction["/JS"].toString()), QByteArray(99, 'q'));

    // The appearance: the 200 x 100 poster in 100 x 100 at (0, 25), half
    // opaque, with its border.
    const QString ap = first[0]["/AP"].toObject()["/N"].toString();
    // The factor is 100/200 = 0.5, so the picture becomes 100 x 50, and the remaining 50 points
    // are split into 25 above and 25 below. The border is drawn after Q, outside the picture's
    // matrix, at a width of 1.
    EXPECT_EQ(streamData(json, ap), QByteArray("/a0 gs q 100 0 0 50 0 25 cm /img0 Do Q 1 w 0 0 100 100 re S"));
    const QJsonObject res = value(json, ap)["/Resources"].toObject();
    EXPECT_EQ(value(json, res["/ExtGState"].toObject()["/a0"].toString())["/CA"].toDouble(), 0.5);
    EXPECT_EQ(value(json, res["/XObject"].toObject()["/img0"].toString())["/Width"].toInt(), 200);
}

TEST_F(StampMultimedia, StringsSurviveInPlainAndEncryptedOutputs)
{
    const QString locked = dir + "locked.pdf";
    // The locked copy opens with the password "user", which both the stamping and the later qpdf
    // calls have to pass.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", in, locked}).exitCode, 0);
    // An unmatched parenthesis and a backslash would end or alter a PDF literal string if written
    // unescaped, and the last two characters do not fit a one-byte encoding.
    const QString hard = QString::fromUtf8("a)b\\c(\xd0\x96\xe6\x98\xa0");
    // qpdf returns strings unescaped and decrypted, so the expectations are the same for both
    // outputs. A string encrypted wrongly or not at all would come back as other text.
    for (const QString& source : {in, locked}) {
        const bool enc = source == locked;
        TStampObjectList model;
        MM* m = add(model);
        m->MediaFilename = file(QString::fromUtf8("\xd0\x96 clip).mp4"), "v");
        // The track has the same name and path as the media, so one asset with this name is
        // expected.
        m->PlayListFiles = QString::fromUtf8("\xd0\x96 clip).mp4=") + m->MediaFilename;
        m->PlayerName = file("p.swf", "FWS");
        m->FlashVars = "x=)(\\";
        m->Events = "onActivate=go(')');\r\nonPlay=say('" + hard + "');";
        m->InstanceName = "N)(\\";
        const QString out = stampTo(model, enc ? "enc.pdf" : "plain.pdf", source, enc ? "user" : QString());
        expectQpdfCheck(out, enc ? "user" : QString());
        const QJsonObject json = qpdfJson(out, enc ? "user" : QString());
        const std::vector<QJsonObject> annots = pageAnnots(json, 0);
        ASSERT_EQ(annots.size(), 1u);
        EXPECT_EQ(annots[0]["/NM"].toString(), "u:N)(\\") << enc;
        const QJsonObject content = value(json, annots[0]["/RichMediaContent"].toString());
        const auto assets = names(json, content["/Assets"].toString());
        ASSERT_EQ(assets.count(QString::fromUtf8("u:\xd0\x96 clip).mp4")), 1u) << enc;
        const QJsonObject filespec = value(json, assets.at(QString::fromUtf8("u:\xd0\x96 clip).mp4")));
        EXPECT_EQ(filespec["/UF"].toString(), QString::fromUtf8("u:\xd0\x96 clip).mp4")) << enc;
        EXPECT_EQ(streamData(json, filespec["/EF"].toObject()["/F"].toString()), "v") << enc;
        // The filespec is a plain dictionary, so asking for its stream gives nothing. The script
        // itself is reached through /EF a few lines below.
        EXPECT_EQ(streamData(json, assets.at("u:N)(\\_onActivate.js")), QByteArray()) << "a filespec has no data";
        const QJsonObject config = value(json, content["/Configurations"].toArray()[0].toString());
        const QJsonObject instance = value(json, config["/Instances"].toArray()[0].toString());
        EXPECT_EQ(value(json, instance["/Params"].toString())["/FlashVars"].toString(), "u:x=)(\\") << enc;
        // Despite its name this variable holds the filespec, and its /EF entry leads to the
        // stream.
        const QJsonObject ef = value(json, assets.at("u:N)(\\_onActivate.js"));
        EXPECT_EQ(streamData(json, ef["/EF"].toObject()["/F"].toString()), "go(')');") << enc;
        // The handler script, with its characters, in the document's scripts.
        const QJsonObject catalog = value(
            json, json["qpdf"].toArray()[1].toObject()["trailer"].toObject()["value"].toObject()["/Root"].toString());
        const QJsonObject namesDict = catalog["/Names"].isString() ? value(json, catalog["/Names"].toString())
                                                                   : catalog["/Names"].toObject();
        const auto js = names(json, namesDict["/JavaScript"].toString());
        ASSERT_EQ(js.count("u:N)(\\_Events"), 1u) << enc;
        // The script is short enough to stay inline, so it passes through string escaping and, in
        // the locked file, string encryption, and ends with the added line break.
        EXPECT_EQ(value(json, js.at("u:N)(\\_Events"))["/JS"].toString(), "u:say('" + hard + "');\r\n") << enc;
    }
}

TEST_F(StampMultimedia, WhatCannotBeStampedIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char* why;
        std::function<void(MM&)> set;
        const char* message;
    } cases[] = {
        {"built-in player", [](MM& m) { m.PlayerType = MM::ptResource; m.PlayerName = "vplayer.swf"; },
         "the built-in players are not part of this build; choose a player file or a player URL"},
        {"player file", [this](MM& m) { m.PlayerName = dir + "absent.swf"; }, "absent.swf"},
    };
    for (const auto& c : cases) {
        TStampObjectList model;
        MM* m = add(model);
        // The media is a web address with no file to read, so a refusal can come from nothing but
        // the player.
        m->MediaFilename = "https://www.youtube.com/watch?v=x";
        c.set(*m);
        TStampPDFDocument doc(model, {});
        QStringList errors;
        doc.OnError = [&](uint8_t, const QString& text, bool, uint8_t& action, QString&) {
            errors << text;
            action = 2;
        };
        EXPECT_FALSE(doc.StampFile(in, dir + "refused.pdf", "1-_1", false, false, false)) << c.why;
        // The text may arrive through the event or in LastError, so the two are joined before the
        // search.
        EXPECT_TRUE((errors.join(' ') + doc.LastError).contains(c.message))
            << c.why << ": " << (errors.join(' ') + doc.LastError).toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir + "refused.pdf")) << c.why;
    }
    // A player at a URL is a filespec without data.
    TStampObjectList model;
    MM* m = add(model);
    m->MediaFilename = "https://vimeo.com/1";
    m->PlayerType = MM::ptURL;
    m->PlayerName = "https://example.org/p.swf";
    const QJsonObject json = qpdfJson(stampTo(model, "url.pdf"));
    const auto annots = pageAnnots(json, 0);
    ASSERT_EQ(annots.size(), 1u);
    const auto assets = names(json, value(json, annots[0]["/RichMediaContent"].toString())["/Assets"].toString());
    // The clip's own address adds no asset, so the player's filespec is the single entry.
    ASSERT_EQ(assets.size(), 1u);
    const QJsonObject filespec = value(json, assets.begin()->second);
    EXPECT_EQ(filespec["/FS"].toString(), "/URL");
    EXPECT_EQ(filespec["/UF"].toString(), "u:https://example.org/p.swf");
    EXPECT_FALSE(filespec.contains("/EF"));
}

TEST_F(StampMultimedia, TheProbeBuildsAndDumpsTheSettingsByName)
{
    // Both MEDIA marks are replaced by the real path. Resources and Events are lists here, one
    // entry for each line of the object's text.
    const QString model = file("model.json", QByteArray(R"J({"objects":[{"kind":4,"MediaFilename":"MEDIA",
        "PlayerName":"https://example.org/p.swf","PlayerType":"ptURL","PlayerExOptions":["poAutoStart"],
        "Resources":["a=MEDIA"],"Events":["onActivate=go()","onPlay=x()"],"PlaybackStyle":"psFloating",
        "FloatingWindowHAlign":"alFar","FlashVars":"v=1","InstanceName":"I","Width":0,"Height":80}]})J")
                                                .replace("MEDIA", (dir + "clip.mp4").toUtf8()));
    file("clip.mp4", "clip");
    ProcessResult r = runProcess(probePath(), {"stampmodel", "build", model, dir + "m.stp"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runProcess(probePath(), {"stampmodel", "dump", dir + "m.stp"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object()["objects"].toArray()[0].toObject();
    EXPECT_EQ(o["kind"].toInt(), 4);
    EXPECT_EQ(o["PlayerType"].toString(), "ptURL");
    EXPECT_EQ(o["PlayerExOptions"].toArray(), QJsonArray{"poAutoStart"});
    // The dump splits the stored text into a list again, so the value matches the one in the
    // input.
    EXPECT_EQ(o["Resources"].toArray(), QJsonArray{"a=" + dir + "clip.mp4"});
    EXPECT_EQ(o["Events"].toArray(), (QJsonArray{"onActivate=go()", "onPlay=x()"}));
    EXPECT_EQ(o["PlaybackStyle"].toString(), "psFloating");
    EXPECT_EQ(o["FloatingWindowHAlign"].toString(), "alFar");
    EXPECT_EQ(o["FlashVars"].toString(), "v=1");
    // Zero is a stored size, so it must come back as 0 and not as the default.
    EXPECT_EQ(o["Width"].toDouble(), 0);
    EXPECT_EQ(o["Height"].toDouble(), 80);
    EXPECT_EQ(o["PosterFilename"].toString(), "");

    // A file that cannot be read fails the build naming it, and no model
    // is written.
    QFile::remove(dir + "clip.mp4");
    // Embedding makes the build read the media, which has just been removed.
    r = runProcess(probePath(), {"stampmodel", "build", model, dir + "e.stp", "--embed"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("clip.mp4")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "e.stp"));
    // An identifier the kind does not have is named.
    const QString wrong = file("wrong.json", R"({"objects":[{"kind":4,"Border":"btHuge"}]})");
    r = runProcess(probePath(), {"stampmodel", "build", wrong, dir + "w.stp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("\"Border\"")) << r.err.toStdString();
}

TEST_F(StampMultimedia, ThePosterIsShownFittedInTheAnnotation)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    TStampObjectList model;
    MM* m = add(model);
    m->MediaFilename = file("clip.mp4", "v");
    m->PlayerName = file("p.swf", "FWS");
    m->SetPosterFile(file("poster.png", png(200, 100, Qt::red)), false);
    const QString out = stampTo(model, "poster.pdf");
    // At 72 dots per inch one pixel is one point, so positions on the page can be used as pixel
    // positions, with y counted from the top.
    ASSERT_EQ(runProcess("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-singlefile", out, dir + "page"}).exitCode, 0);
    const QImage page(dir + "page.ppm");
    // Stops here when the picture is missing or has another size, since the positions below would
    // then mean nothing.
    ASSERT_EQ(page.size(), QSize(595, 842));
    // 200 x 100 pixels in the 100 x 100 annotation at the top left: a band
    // 100 wide from 25 to 75 points down, nothing around it.
    auto red = [&](int x, int y) { return page.pixelColor(x, y) == QColor(Qt::red); };
    // The points lie two or three pixels inside the band's edges and the ones expected to be empty
    // about as far outside, so blended edge pixels do not decide the result.
    for (int y : {27, 50, 72})
        for (int x : {2, 50, 97})
            EXPECT_TRUE(red(x, y)) << x << "," << y;
    for (auto [x, y] : {std::pair{50, 22}, {50, 78}, {103, 50}, {50, 120}, {300, 400}})
        EXPECT_FALSE(red(x, y)) << x << "," << y;
}

TEST_F(StampMultimedia, RecordsWrittenByFreePascalReadBackByteForByte)
{
    TESSIVO_REQUIRE_TOOL("fpc");
    const QString build = dir + "fpc";
    // Program and unit files go to this folder, so compiling leaves nothing beside the sources.
    QDir().mkpath(build);
    const ProcessResult compiled = runProcess(
        "fpc", {"-O1", "-FE" + build, "-FU" + build, TESSIVO_SOURCE_DIR "/tests/tools/fpc/fpcmultimedia.pas"});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.out.toStdString() << compiled.err.toStdString();
    ASSERT_EQ(runProcess(build + "/fpcmultimedia", {dir}).exitCode, 0);
    auto read = [&](const QString& name) {
        auto m = std::make_unique<MM>(nullptr, kStampModelVersion);
        QFile f(dir + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        m->ReadPropertyRecord(f);
        // The reader must stop exactly at the end of the record: a byte left over means that a
        // value was read too short.
        EXPECT_TRUE(f.atEnd()) << name.toStdString();
        return m;
    };
    // The records come from FreePascal's own streaming, so equal bytes show that the writer
    // chooses the same forms as that library does.
    for (const char* name : {"mm-all.raw", "mm-defaults.raw"})
        EXPECT_EQ(read(name)->PropertyRecord(), readFileBytes(dir + name)) << name;
    // A setting of a later build is passed over; the rest reads as without it.
    EXPECT_EQ(read("mm-unknown.raw")->PropertyRecord(), readFileBytes(dir + "mm-defaults.raw"));

    const auto all = read("mm-all.raw");
    // The values are checked one by one as well, because a setting misread and written back the
    // same way would still give equal bytes.
    EXPECT_EQ(all->MediaFilename, QString::fromUtf8("/media/clip \xc3\xa9t\xc3\xa9.mp4"));
    EXPECT_EQ(all->InstanceName, QByteArray("Inst\xe9"));
    EXPECT_EQ(all->Resources, QString::fromUtf8("\xe6\x98\xa0\xe5\x83\x8f=\xe6\x98\xa0\xe5\x83\x8f"));
    EXPECT_EQ(all->FlashVars, QByteArray(256, 'v'));
    // 255 characters are the longest text with a single length byte, and the 256 of FlashVars the
    // shortest that needs the long form.
    EXPECT_EQ(all->PlayerName, QString(255, 'r'));
    EXPECT_EQ(all->FloatingWindowWidth, 70000);
    EXPECT_EQ(all->PlayerExOptions, MM::poAutoStart | MM::poChromeless);
    EXPECT_EQ(all->Width, 150.5f);
    EXPECT_EQ(all->Height, 0.0f);
    EXPECT_TRUE(all->PosterEmbedded);
    const auto defaults = read("mm-defaults.raw");
    EXPECT_EQ(defaults->PlayerType, MM::ptResource);
    // A negative number that does not fit 16 bits, so its sign has to survive the 32-bit form.
    EXPECT_EQ(defaults->FloatingWindowVOffset, -40000);
    EXPECT_EQ(defaults->DeactivateType, MM::mmDisableOnPageInvisible);
    EXPECT_EQ(int(defaults->PlayerExOptions), 0);
}

TEST_F(StampMultimedia, ObjectsFollowInTheirOrderAndNumbersIgnoreTheLocale)
{
    struct Restore {
        // Done in a destructor because a failed ASSERT returns from the middle of the test, and
        // the locale holds for the whole process.
        ~Restore() { std::setlocale(LC_ALL, "C"); }
    } restore;
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    TStampObjectList model;
    MM* m = add(model);
    m->MediaFilename = file("clip.mp4", "v");
    m->PlayerName = file("p.swf", "FWS");
    // Both sizes have a fraction, so a decimal comma would show, and both are exact in binary, so
    // they can be compared for equality later.
    m->Width = 100.5f;
    m->Height = 40.25f;
    m->Opacity = 50;
    const QJsonObject json = qpdfJson(stampTo(model, "comma.pdf"));
    const auto annots = pageAnnots(json, 0);
    ASSERT_EQ(annots.size(), 1u);
    // Takes the object number from a reference such as "12 0 R".
    auto number = [](const QJsonValue& ref) { return ref.toString().section(' ', 0, 0).toInt(); };
    // Settings, content, assets, configuration, instance and parameters
    // follow one another; the player comes before them, the appearance
    // after.
    const int s = number(annots[0]["/RichMediaSettings"]);
    const QJsonObject content = value(json, annots[0]["/RichMediaContent"].toString());
    EXPECT_EQ(number(annots[0]["/RichMediaContent"]), s + 1);
    EXPECT_EQ(number(content["/Assets"]), s + 2);
    EXPECT_EQ(number(content["/Configurations"].toArray()[0]), s + 3);
    const QJsonObject config = value(json, content["/Configurations"].toArray()[0].toString());
    EXPECT_EQ(number(config["/Instances"].toArray()[0]), s + 4);
    const QJsonObject instance = value(json, config["/Instances"].toArray()[0].toString());
    EXPECT_EQ(number(instance["/Params"]), s + 5);
    EXPECT_LT(number(instance["/Asset"]), s);
    EXPECT_GT(number(annots[0]["/AP"].toObject()["/N"]), s + 5);
    // This is the style of a stamp whose playback style was never set.
    EXPECT_EQ(value(json, annots[0]["/RichMediaSettings"].toString())["/Activation"]
                  .toObject()["/Presentation"].toObject()["/Style"].toString(),
              "/Embedded");
    // Numbers are written with a point whatever the locale.
    const QString ap = annots[0]["/AP"].toObject()["/N"].toString();
    std::vector<double> box;
    for (const QJsonValue& v : value(json, ap)["/BBox"].toArray())
        box.push_back(v.toDouble());
    // Written with commas, 100,5 would not read back as one number, and the array would not match
    // these four values.
    EXPECT_EQ(box, (std::vector<double>{0, 0, 100.5, 40.25}));
    const QJsonObject res = value(json, ap)["/Resources"].toObject();
    // /ca is the opacity for fills and images, /CA the one for strokes; an opacity of 50 gives
    // 0.5.
    EXPECT_EQ(value(json, res["/ExtGState"].toObject()["/a0"].toString())["/ca"].toDouble(), 0.5);
    expectQpdfCheck(dir + "comma.pdf");
}
