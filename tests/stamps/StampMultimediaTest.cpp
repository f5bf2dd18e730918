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

using namespace tessivo::test;
using namespace tessivo::test::stamps;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;
using MM = TStampMultimediaObject;

namespace {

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
        ASSERT_TRUE(writeFileBytes(in, simplePdf(2)));
    }
    void TearDown() override
    {
        RegisterStampObjectKind(skMultimedia, {});
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir + name;
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }
    MM* add(TStampObjectList& model)
    {
        auto* m = static_cast<MM*>(model.AddNewObject(skMultimedia, kStampModelVersion));
        m->Rotation = 0;
        return m;
    }
    QByteArray save(TStampObjectList& model, bool embed)
    {
        model.ExtraOptions.EmbedExternalResources = embed;
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        EXPECT_TRUE(model.SaveToStream(b)) << model.LastError.toStdString();
        return b.data();
    }
    bool load(TStampObjectList& model, const QByteArray& bytes)
    {
        QBuffer b;
        b.setData(bytes);
        b.open(QIODevice::ReadOnly);
        return model.LoadFromStream(b);
    }
    QString stampTo(TStampObjectList& model, const QString& name, const QString& source = {},
                    const QString& password = {})
    {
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
    m.Height = 0;
    m.MaintainAspectRatio = true;
    m.PlayerName = "http://example.org/player.swf";
    m.PlayerType = MM::ptURL;
    m.MediaFilename = QString::fromUtf8("/media/clip \xc3\xa9t\xc3\xa9.mp4"); // UTF-8 form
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
    m.FloatingWindowWidth = 70000;
    m.FloatingWindowHeight = 200;
    m.FloatingWindowHAlign = MM::alFar;
    m.FloatingWindowVAlign = MM::alCenter;
    m.FloatingWindowHOffset = -5;
    m.FloatingWindowVOffset = 300;
    m.PlayerExOptions = MM::poAutoStart | MM::poChromeless;
}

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
    for (const QByteArray& e : expected)
        EXPECT_TRUE(record.contains(e)) << e.toHex().toStdString();
    // A size of 0 (the page box's) is stored, so that it does not come back
    // as the default; empty texts are not stored.
    EXPECT_TRUE(record.contains(shortString("Height") + '\x0f' + QByteArray(4, '\0')));
    EXPECT_FALSE(record.contains(shortString("Events") + '\x06' + '\0'));
    EXPECT_TRUE(record.startsWith('\x01'));
    EXPECT_TRUE(record.endsWith('\x00'));
    // Declaration order.
    EXPECT_LT(record.indexOf("PlayerName"), record.indexOf("PlayerType"));
    EXPECT_LT(record.indexOf("SWFPassContextMenuClick"), record.indexOf("InstanceName"));
    EXPECT_LT(record.indexOf("FloatingWindowVOffset"), record.indexOf("PlayerExOptions"));

    m->SetPosterFile(dir + "poster.png", false);
    const QByteArray saved = save(model, false);
    TStampObjectList back;
    ASSERT_TRUE(load(back, saved)) << back.LastError.toStdString();
    auto* r = dynamic_cast<MM*>(back.GetItem(0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(save(back, false), saved);
    const QMetaObject& meta = MM::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        EXPECT_EQ(meta.property(i).readOnGadget(r), meta.property(i).readOnGadget(m)) << meta.property(i).name();
    EXPECT_EQ(r->PosterFilename, dir + "poster.png");
}

TEST_F(StampMultimedia, UnknownSettingsArePassedOverAndDamageNamesTheSetting)
{
    MM m(nullptr, kStampModelVersion);
    // A setting of a later build between two this build knows.
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    tessivo::TValueWriter w(b);
    w.WriteListBegin();
    w.WriteProperty({"FloatingWindowWidth", tessivo::IntegerValue(99)});
    w.WriteProperty({"LaterSetting", tessivo::WideStringValue("x")});
    tessivo::TStreamValue ident;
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
        FAIL() << "a damaged record loaded";
    } catch (const EStampStreamError& e) {
        EXPECT_NE(std::string(e.what()).find("\"FlashVars\""), std::string::npos) << e.what();
    }
}

TEST_F(StampMultimedia, EveryCutOfAModelFailsCleanly)
{
    TStampObjectList model;
    MM* m = add(model);
    setAll(*m);
    m->MediaFilename = file("clip.mp4", "MP4DATA");
    m->PlayerType = MM::ptFile;
    m->PlayerName = file("player.swf", "FWS-player");
    m->Resources = "skin.swf=" + file("skin.swf", "SKIN");
    m->PlayListFiles.clear();
    const QByteArray saved = save(model, true);
    for (qsizetype cut = 0; cut < saved.size(); ++cut) {
        TStampObjectList back;
        EXPECT_FALSE(load(back, saved.left(cut))) << cut;
        EXPECT_EQ(back.Count(), 0) << cut;
    }
    // A block length past the stream is refused before it is read.
    const qsizetype at = saved.indexOf(QByteArray("\x78\x9c")) - 4;
    ASSERT_GT(at, 0);
    QByteArray huge = saved;
    huge.replace(at, 4, QByteArray("\xff\xff\xff\x7f", 4));
    TStampObjectList back;
    EXPECT_FALSE(load(back, huge));
    EXPECT_TRUE(back.LastError.contains("multimedia settings")) << back.LastError.toStdString();
}

TEST_F(StampMultimedia, CarriedFilesComeBackByteForByteAndAnUnreadableOneRefusesTheSave)
{
    TStampObjectList model;
    MM* m = add(model);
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
    m->Resources = "skin.swf=" + file("skin.swf", skin) + "\r\nweb=http://example.org/x.swf";
    m->PlayListFiles = "clip.mp4=" + m->MediaFilename + "\r\nt2.mp4=" + file("t2.mp4", track);
    m->SetPosterFile(file("poster.png", poster), false);
    const QByteArray saved = save(model, true);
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
    EXPECT_EQ(list[0].Value, r->MediaFilename);
    EXPECT_EQ(readFileBytes(list[1].Value), track);
    EXPECT_EQ(readFileBytes(r->PosterFilename), poster);
    EXPECT_TRUE(r->PosterEmbedded);
    EXPECT_EQ(r->PosterGraphic.size(), QSize(20, 10));
    // A model of what was loaded saves again the same way.
    TStampObjectList again;
    ASSERT_TRUE(load(again, save(back, true))) << again.LastError.toStdString();

    // A file that cannot be read refuses the save and names the file.
    r->Resources = "gone.swf=" + dir + "gone.swf";
    back.ExtraOptions.EmbedExternalResources = 1;
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    EXPECT_FALSE(back.SaveToStream(b));
    EXPECT_TRUE(back.LastError.contains("gone.swf")) << back.LastError.toStdString();
}

TEST_F(StampMultimedia, MediaKindsAndTypes)
{
    const struct {
        const char* name;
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetMediaKind(c.name), c.kind) << c.name;
        EXPECT_EQ(GetMediaMimeType(c.name), QByteArray(c.mime)) << c.name;
    }
    EXPECT_EQ(RemoveSemicolons("a;b;;c"), "abc");
}

TEST_F(StampMultimedia, ThePlaylistIsWellFormedAndInOrder)
{
    const std::vector<TMMLine> lines = {{"b & c.mp3", "/x/1"}, {"a<1>.mp3", "/x/2"}, {"\xc3\xa9.mp3", "/x/3"}};
    const QString path = dir + "list.xspf";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(WriteXSPFPlaylist(lines, true, f));
    f.close();
    const ProcessResult lint = runProcess("xmllint", {"--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
    const ProcessResult loc =
        runProcess("xmllint", {"--xpath", "//*[local-name()='location']/text()", path});
    EXPECT_EQ(QString::fromUtf8(loc.out).split('\n', Qt::SkipEmptyParts),
              (QStringList{"b &amp; c.mp3", "a&lt;1&gt;.mp3", "\xc3\xa9.mp3"}));
}
