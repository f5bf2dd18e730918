// The stamp model stream against an independent writer (Python's struct, in
// tests/tools/stampmodel_write.py): every version's fields as written, the
// version 8 form on saving, every cut of every stream refused cleanly, and
// the refusals the format's readers must make.

#include "StampTestUtil.h"

#include "core/files/TempFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtEndian>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::stamp;

namespace {

// Exercises reading and writing of the stamp model stream, both in this process through
// TStampObjectList and in a separate probe program. Golden streams are loaded, dumped, saved
// again, cut short or patched at fixed offsets, and the outcome is compared with golden files or
// with the exact text in LastError. The byte builders below put together small streams by hand for
// the action list cases. Stamp kinds are registered process-wide and TMPDIR belongs to the whole
// process, so the fixture sets both before a test body runs and puts them back afterwards; models
// that hold extracted files live within the body.
class StampModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("python3");
        // A temporary folder of this test's own: the check that a failed load
        // leaves no extracted file must not see other tests' files come and go.
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", testTempDir().toUtf8());
        registerTestKinds();
    }
    void TearDown() override
    {
        unregisterKinds();
        // A null array means TMPDIR was not set at all, which is different from set but empty, so
        // the variable is removed again instead of being given an empty value.
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    QByteArray oldTmp;
};

// The name carries its extension, because one golden has several files: v8 has v8.stp for the
// input, v8.json for the expected dump and v8.v8.stp for the expected saved form.
QByteArray golden(const QString& name) { return readFileBytes(goldenDir() + "/" + name); }

// A version 8 golden as this build saves it: the same records under the
// current version's header (version 9 renumbered only the barcode block).
QByteArray asSaved(QByteArray v8)
{
    // Byte 8, straight after the eight signature bytes, holds the version as one character counted
    // up from '0'. The size check keeps an unreadable, empty golden from being written past its
    // end, so the test fails on the comparison instead.
    if (v8.size() > 8)
        v8[8] = char('0' + kStampModelVersion);
    return v8;
}

// A version 8 model of one object of kind 2 whose action list is given.
QByteArray modelWithActions(const QByteArray& list)
{
    // The offsets expected in the refusal cases rest on this layout. Signature, version and count
    // take 9 + 4 bytes, so the object's kind is at 13; two single bytes, seven int32 values and
    // the six bytes on the line before the tail follow, which puts the action list at 13 + 2 + 28
    // + 6 = 49. Adding a field here shifts those expected offsets.
    QByteArray m = "Quor15st8" + le32(1);
    m += QByteArray("\x02\x04", 2) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
    m += '\x01' + le32(100) + '\x00' + list;
    // The explicit lengths are needed because these bytes contain zeros, and a QByteArray built
    // from a bare literal would stop at the first one.
    m += QByteArray(16, '\0') + QByteArray("\x00\x00\x00\x00\x01\x01\x00", 7) + le32(0);
    return m;
}

// The length prefix is a single byte, so this holds for strings of up to 255 bytes.
QByteArray shortString(const QByteArray& s) { return char(s.size()) + s; }

// One action: kind, then the properties, then the list ends.
QByteArray action(int kind, const QByteArray& props)
{
    // The closing zero ends this action's properties, not the list of actions. Callers put 0x01
    // before the first action and a further zero after the last one, so a list with one action
    // ends in two zeros.
    return QByteArray("\x02", 1) + char(kind) + '\x01' + props + '\x00';
}

// The value is an identifier, marked 0x07 and stored by name instead of by number.
// trigger("ttMouseUp") takes 18 bytes for the property name, 1 for the marker and 10 for the
// identifier.
QByteArray trigger(const QByteArray& ident) { return shortString("ActionTriggerType") + '\x07' + shortString(ident); }

QByteArray fpcUString(const QString& s)
{
    // The count is in UTF-16 units, not bytes, and each unit follows low byte first: "a.wav" gives
    // 0x15, the int32 5 and then ten bytes.
    QByteArray out = '\x15' + le32(int32_t(s.size()));
    for (QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

} // namespace

TEST_F(StampModel, ProbeDumpsTheFieldsAsWritten)
{
    for (const QString& name : goldenNames()) {
        SCOPED_TRACE(name.toStdString());
        // The goldens were written without the fields particular to each kind, so the probe needs
        // --bare-kinds here; without it v8-embed is refused, as the next test shows.
        const ProcessResult r = runProbe({"stampmodel", "dump", goldenDir() + "/" + name + ".stp", "--bare-kinds"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QJsonObject got = QJsonDocument::fromJson(r.out).object();
        const QJsonObject want = QJsonDocument::fromJson(golden(name + ".json")).object();
        // Text that does not parse as JSON yields an empty object, so without this check two
        // failed parses would compare as equal.
        ASSERT_FALSE(got.isEmpty());
        if (name == "v8-embed") {
            // The sound travels in the model: it is read into a file of the
            // user's temporary folder named after the stored leaf.
            QJsonObject object = got["objects"].toArray()[0].toObject();
            QJsonArray actions = object["actions"].toArray();
            QJsonObject sound = actions[0].toObject();
            // The extracted file's name differs from run to run, so the path is checked by its
            // parts: folder, stored stem and extension. The prefix also requires the probe, a
            // process of its own, to use the same temporary folder as this one.
            const QString path = sound["sound"].toString();
            EXPECT_TRUE(path.startsWith(GetTempFolder() + "_ding_")) << path.toStdString();
            EXPECT_TRUE(path.endsWith(".wav")) << path.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path)) << "the extracted file outlives the model";
            const QJsonObject wantSound =
                want["objects"].toArray()[0].toObject()["actions"].toArray()[0].toObject();
            // The two fields that depend on the extracted name take the expected values, so the
            // full comparison below still covers the rest. Qt's JSON containers are values: each
            // toObject and toArray gives a copy, and the change reaches got only by storing every
            // level back in turn, from action to object.
            sound["sound"] = wantSound["sound"];
            sound["title"] = wantSound["title"];
            actions[0] = sound;
            object["actions"] = actions;
            QJsonArray objects = got["objects"].toArray();
            objects[0] = object;
            got["objects"] = objects;
        }
        EXPECT_EQ(got, want) << r.out.toStdString();
    }
}

TEST_F(StampModel, WithoutItsKindAModelDoesNotLoad)
{
    // Undoes the registration from SetUp. TearDown calls this once more, so unregistering has to
    // work with nothing registered.
    unregisterKinds();
    TStampObjectList model;
    EXPECT_FALSE(loadBytes(model, golden("v8.stp")));
    EXPECT_EQ(model.Count(), 0);
    // Offset 13 is the first byte after the nine bytes of signature and version and the four of
    // the object count, where the first object's kind stands.
    EXPECT_EQ(model.LastError, "offset 13: unknown stamp kind 0");
    // A model without objects needs no kind.
    EXPECT_TRUE(loadBytes(model, golden("empty.stp"))) << model.LastError.toStdString();

    // The probe registers every kind this build has: the multimedia object
    // of this model, written without its kind's fields, is refused there.
    const ProcessResult r = runProbe({"stampmodel", "dump", goldenDir() + "/v8-embed.stp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("multimedia settings")) << r.err.toStdString();
}

TEST_F(StampModel, SavingGivesTheVersion8FormByteForByte)
{
    for (const QString& name : goldenNames()) {
        if (name == "v8-embed")
            continue; // the sound's stored name becomes the extracted file's; below
        SCOPED_TRACE(name.toStdString());
        TStampObjectList model;
        ASSERT_TRUE(loadBytes(model, golden(name + ".stp"))) << model.LastError.toStdString();
        // The expected bytes come from the independent writer, not from an earlier save, so a
        // mistake made alike in loading and saving does not cancel itself out.
        EXPECT_EQ(saveBytes(model), asSaved(golden(name + ".v8.stp")));
        // Through the probe too, into a file.
        const QString out = testTempDir() + "/" + name + ".resaved";
        const ProcessResult r =
            runProbe({"stampmodel", "resave", goldenDir() + "/" + name + ".stp", out, "--bare-kinds"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFileBytes(out), asSaved(golden(name + ".v8.stp")));
    }
}

TEST_F(StampModel, EmbeddedSoundTravelsWithTheModel)
{
    TStampObjectList model;
    ASSERT_TRUE(loadBytes(model, golden("v8-embed.stp"))) << model.LastError.toStdString();
    auto* sound = dynamic_cast<TStampObjectPlaySoundOnClickAction*>(model.GetItem(0)->OnClickActions[0]);
    ASSERT_NE(sound, nullptr);
    const QString extracted = sound->SoundFilename;
    ASSERT_TRUE(QFileInfo::exists(extracted));
    EXPECT_EQ(QFileInfo(extracted).absolutePath() + "/", GetTempFolder());
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(GetTempFolder()).constData(), &st), 0);
    // The folder must be open to its owner alone, since sounds taken out of a user's document are
    // placed in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The stored bytes: the WAV ends the stream before the margins.
    const QByteArray stream = golden("v8-embed.stp");
    const QByteArray wav = readFileBytes(extracted);
    // For an empty file the search below would look for nothing but le32(0), which a stream can
    // easily contain elsewhere.
    ASSERT_GT(wav.size(), 44);
    EXPECT_TRUE(stream.contains(le32(int32_t(wav.size())) + wav));

    // Saved again with the embed option, the same bytes follow the list.
    const QByteArray again = saveBytes(model);
    EXPECT_TRUE(again.contains(le32(int32_t(wav.size())) + wav));
    TStampObjectList second;
    ASSERT_TRUE(loadBytes(second, again)) << second.LastError.toStdString();
    auto* sound2 = dynamic_cast<TStampObjectPlaySoundOnClickAction*>(second.GetItem(0)->OnClickActions[0]);
    ASSERT_NE(sound2, nullptr);
    // The first model still holds its file, so the second load has to pick a new name. Sharing one
    // file would let either model delete it while the other still refers to it.
    EXPECT_NE(sound2->SoundFilename, extracted);
    EXPECT_EQ(readFileBytes(sound2->SoundFilename), wav);

    // The extracted files go with their objects.
    model.Clear();
    EXPECT_FALSE(QFileInfo::exists(extracted));
}

TEST_F(StampModel, EveryCutOfEveryStreamFailsCleanly)
{
    // Taken before any load, so that the list compared at the end shows just what these loads left
    // behind.
    const QStringList before = QDir(GetTempFolder()).entryList(QDir::Files);
    for (const QString& name : goldenNames()) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray whole = golden(name + ".stp");
        // One model serves all the cuts of a stream, so each refused load must leave it empty and
        // at its defaults for the next. The full load at the end shows that the same model is
        // still usable after that long run of failures.
        TStampObjectList model;
        for (qsizetype n = 0; n < whole.size(); ++n) {
            ASSERT_FALSE(loadBytes(model, whole.left(n))) << "cut at " << n;
            ASSERT_EQ(model.Count(), 0) << "cut at " << n;
            ASSERT_FALSE(model.LastError.isEmpty());
            ASSERT_EQ(model.MarginMode, 0);
            ASSERT_EQ(model.ExtraOptions.StampPagesRange, QByteArray());
        }
        EXPECT_TRUE(loadBytes(model, whole)) << model.LastError.toStdString();
    }
    // Files extracted before a cut went away with the model.
    EXPECT_EQ(QDir(GetTempFolder()).entryList(QDir::Files), before);
}

TEST_F(StampModel, RefusalsNameWhatAndWhere)
{
    const QByteArray v8 = golden("v8.stp");
    QByteArray newer = v8;
    // '0' + 10 is the character ':', which the reader must take as version 10 instead of rejecting
    // it as no digit.
    newer[8] = char('0' + 10);
    QByteArray otherSignature = v8;
    otherSignature[4] = '6';
    QByteArray unknownKind = v8;
    unknownKind[13] = '\x05';
    QByteArray highBitUnknown = v8;
    // 0x85 must be reported as 133: the kind is read as an unsigned byte, and its high bit is
    // neither dropped, which would give 5, nor taken as a sign.
    highBitUnknown[13] = char(0x85);
    QByteArray hugeCount = v8;
    // Bytes 9 to 12 hold the object count. Both bad counts must be refused at offset 9, before
    // objects are read.
    hugeCount.replace(9, 4, le32(0x7FFFFFFF));
    QByteArray negativeCount = v8;
    negativeCount.replace(9, 4, le32(-1));
    QByteArray v3 = golden("v3.stp");
    // The first object's URI length (after 13 + 35 bytes of common fields).
    v3.replace(48, 4, le32(-5));
    QByteArray v3Long = golden("v3.stp");
    v3Long.replace(48, 4, le32(0x7FFFFFF0));

    // This list deliberately lacks its own closing zero: one case passes it as it is, and another
    // takes only its opening byte through left(1).
    const QByteArray list = [] {
        QByteArray l = "\x01" + action(0, trigger("ttMouseUp") + shortString("URI") + fpcUString("https://a/"));
        return l;
    }();
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    // For a value that does not fit its property, the offset is the position just past the value.
    // In the ttMouseWheel case the list starts at 49, the property name at 53 and the 0x07 marker
    // at 71; the identifier with its length byte fills 72 to 84, hence 85. The integer given as a
    // trigger ends at 72, hence 73, and the one given as a URI ends at 58, hence 59.
    const Case cases[] = {
        {"newer version", newer, "offset 8: stamp model of version 10, newer than this program reads"},
        {"other signature", otherSignature, "offset 0: not a stamp model (signature)"},
        {"unknown kind", unknownKind, "offset 13: unknown stamp kind 5"},
        {"unknown kind with the high bit", highBitUnknown, "offset 13: unknown stamp kind 133"},
        {"huge count", hugeCount, "offset 9: object count 2147483647 beyond the end of the stream"},
        {"negative count", negativeCount, "offset 9: object count -1 beyond the end of the stream"},
        {"negative URI length", v3, "offset 52: negative length of URI"},
        {"URI beyond the end", v3Long, "offset 52: length 2147483632 of URI beyond the end of the stream"},
        {"unknown action kind", modelWithActions(list.left(1) + action(3, trigger("ttMouseUp")) + '\0'),
         "offset 50: action list: unknown action kind 3"},
        {"trigger that is no trigger", modelWithActions("\x01" + action(0, trigger("ttMouseWheel")) + '\0'),
         "offset 85: action list: value that does not fit the property (property ActionTriggerType)"},
        {"trigger out of range", modelWithActions("\x01" + action(0, shortString("ActionTriggerType") +
                                                                   QByteArray("\x02\x06", 2)) + '\0'),
         "offset 73: action list: value that does not fit the property (property ActionTriggerType)"},
        {"URI of a number", modelWithActions("\x01" + action(0, shortString("URI") + QByteArray("\x02\x06", 2)) + '\0'),
         "offset 59: action list: value that does not fit the property (property URI)"},
        // Without its end the list takes the margins' first zero as its end, and
        // the stream then ends early.
        {"list without its end", modelWithActions(list), "stream ends while reading StampPagesRange"},
        {"no list at all", modelWithActions("\x02\x00"), "offset 50: action list: no action list"},
        {"embedded file beyond the end",
         modelWithActions("\x09\x01" + action(2, trigger("ttMouseUp") + shortString("SoundFilename") +
                                                     fpcUString("a.wav")) +
                          '\0' + le32(1000)),
         "embedded file of 1000 bytes beyond the end of the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStampObjectList model;
        EXPECT_FALSE(loadBytes(model, c.bytes));
        EXPECT_EQ(model.Count(), 0);
        // Only a part of the message is required, so a case may leave out the offset, as the last
        // one and the one without a list end do.
        EXPECT_TRUE(model.LastError.contains(QString::fromUtf8(c.error))) << model.LastError.toStdString();
    }

    // Properties the program does not know are passed over, whatever their
    // values hold.
    const QByteArray unknownProps = "\x01" +
                                    action(0, shortString("Later") + QByteArray("\x01\x02\x05", 3) + fpcUString("x") +
                                                  QByteArray("\x00", 1) + trigger("ttOnBlur") + shortString("Wide") +
                                                  QByteArray("\x16", 1) + QByteArray(8, '\x7f') +
                                                  shortString("URI") + fpcUString("https://b/")) +
                                    '\0';
    TStampObjectList model;
    // To pass over a value the reader must know its exact size. Later holds a nested list of an
    // integer and a string with its own end, and Wide an eight-byte value; a wrong step over
    // either would lose the trigger or the URI that follows, which the checks below would show.
    ASSERT_TRUE(loadBytes(model, modelWithActions(unknownProps))) << model.LastError.toStdString();
    ASSERT_EQ(model.GetItem(0)->OnClickActions.Count(), 1);
    auto* uri = dynamic_cast<TStampObjectURIOnClickAction*>(model.GetItem(0)->OnClickActions[0]);
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(uri->URI, "https://b/");
    EXPECT_EQ(uri->ActionTriggerType, TStampObjectOnClickCustomAction::ttOnBlur);
}

TEST_F(StampModel, EmbeddedFilesKeepToTheTemporaryFolder)
{
    TStampObjectList model;
    TStampObject* object = model.AddNewObject(skImage, 8);
    ASSERT_NE(object, nullptr);
    struct Case {
        QByteArray stored;
        QString prefix;
        QString extension;
    };
    // The stored name comes from the stream and supplies only a stem and an extension, never a
    // folder. Both slash and backslash end a folder part, a leading dash becomes an underscore,
    // and a name that starts with a dot or is empty has no stem, leaving the generated part to
    // begin the file name.
    const Case cases[] = {
        {"../../etc/passwd", "passwd_Vesk", ""},
        {"C:\\Users\\x\\logo.png", "logo_Vesk", ".png"},
        {"dir/sub/.hidden", "Vesk", ".hidden"},
        {"-rf.wav", "_rf_Vesk", ".wav"},
        {"", "Vesk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QBuffer b;
        // The length says 3, so reading must stop after "abc". The four bytes behind it stand for
        // the rest of the model and must still be there to read.
        b.setData(le32(3) + "abc" + "rest");
        b.open(QIODevice::ReadOnly);
        QByteArray name = c.stored;
        // The name is passed in as stored and comes back as the full path of the extracted file,
        // hence the copy of c.stored above.
        ASSERT_TRUE(ReadEmbeddedFileData(object, name, b, true));
        EXPECT_EQ(b.read(4), "rest");
        const QFileInfo info(QString::fromUtf8(name));
        EXPECT_EQ(info.absolutePath() + "/", GetTempFolder());
        EXPECT_TRUE(info.fileName().startsWith(c.prefix)) << info.fileName().toStdString();
        EXPECT_TRUE(info.fileName().endsWith(c.extension + (c.extension.isEmpty() ? "" : ""))) ;
        if (!c.extension.isEmpty())
            EXPECT_EQ("." + info.suffix(), c.extension);
        EXPECT_EQ(readFileBytes(info.filePath()), "abc");
    }
    const int kept = object->TempFileList().Count();
    EXPECT_EQ(kept, int(std::size(cases)));
    // Copied out before Clear, as object and its list belong to the model and must not be used
    // afterwards.
    const QString first = object->TempFileList()[0];
    model.Clear();
    EXPECT_FALSE(QFileInfo::exists(first));

    // Nothing is written for a file that is missing or of 2 GiB or more.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_FALSE(WriteEmbeddedFileData(nullptr, testTempDir() + "/missing.wav", out));
    const QString big = testTempDir() + "/big.bin";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2^31 bytes is one more than the largest int32, 2147483647, so the size no longer fits
        // the length field in front of the data. The shift needs qint64, because the value does
        // not fit an int either.
        ASSERT_TRUE(f.resize(qint64(1) << 31)); // sparse
    }
    EXPECT_FALSE(WriteEmbeddedFileData(nullptr, big, out));
    QFile::remove(big);
    // A refused file must not leave even a length behind. The same buffer then takes the small
    // file, so stray bytes would also spoil the exact comparison that follows.
    EXPECT_EQ(out.data().size(), 0);
    writeFileBytes(testTempDir() + "/small.bin", "xyz");
    EXPECT_TRUE(WriteEmbeddedFileData(nullptr, testTempDir() + "/small.bin", out));
    EXPECT_EQ(out.data(), le32(3) + "xyz");
}

TEST_F(StampModel, SoundWhoseFileIsMissingStillRoundTrips)
{
    TStampObjectList model;
    // With embedding on, saving tries to store the sound's bytes, but the file named below does
    // not exist. The save has to go on without them and still give a stream that loads.
    model.ExtraOptions.EmbedExternalResources = 1;
    TStampObject* a = model.AddNewObject(skShape, 8);
    auto sound = std::make_unique<TStampObjectPlaySoundOnClickAction>();
    sound->SoundFilename = testTempDir() + "/gone.wav";
    a->OnClickActions.Add(std::move(sound));
    auto uri = std::make_unique<TStampObjectURIOnClickAction>();
    uri->URI = "https://after/";
    a->OnClickActions.Add(std::move(uri));
    // The URI action and this second object come after the sound. If the missing file left the
    // stream out of step, the load would fail or the 77 would not come back.
    model.AddNewObject(skText, 8)->OffsetX = 77;
    const QByteArray bytes = saveBytes(model);
    TStampObjectList again;
    ASSERT_TRUE(loadBytes(again, bytes)) << again.LastError.toStdString();
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.GetItem(1)->OffsetX, 77);
    auto* s = dynamic_cast<TStampObjectPlaySoundOnClickAction*>(again.GetItem(0)->OnClickActions[0]);
    ASSERT_NE(s, nullptr);
    // With no data to extract, the stored path stays as it was instead of being replaced by one in
    // the temporary folder.
    EXPECT_EQ(s->SoundFilename, testTempDir() + "/gone.wav");
}

TEST_F(StampModel, ListOperationsAndDefaults)
{
    TStampObjectList model;
    EXPECT_EQ(model.DynamicText.TimeFormat, "hh:nn:ss");
    EXPECT_EQ(model.DynamicText.DateFormat, "dd-mm-yyyy");
    EXPECT_EQ(model.DynamicText.BatesExpression, "Prefix-%1-Suffix");
    EXPECT_EQ(model.DynamicText.BatesStartNum, 1);
    EXPECT_EQ(model.DynamicText.BatesNumDigits, 6);
    EXPECT_EQ(model.ExtraOptions.FitToPage, 1);
    EXPECT_EQ(model.ExtraOptions.MaintainAspectRatio, 1);
    // An unknown kind gives null and adds nothing, so the six objects added next start at index 0,
    // as the names below require.
    EXPECT_EQ(model.AddNewObject(7, 8), nullptr);
    for (uint8_t k : {skText, skImage, skShape, skPDFPage, skMultimedia, skImage})
        ASSERT_NE(model.AddNewObject(k, 8), nullptr);
    model.AssignResourceNames();
    // The number is the object's place in the list, not a count within its kind. The multimedia
    // object gets no resource name but still uses up index 4, so the second image is PDFTVIMG5.
    // The graphics state names go to all six objects.
    const char* names[] = {"PDFTVF0", "PDFTVIMG1", "PDFTVSHP2", "PDFTVPDFP3", "", "PDFTVIMG5"};
    for (int i = 0; i < model.Count(); ++i) {
        EXPECT_EQ(model.GetItem(i)->ResourceName, names[i]);
        EXPECT_EQ(model.GetItem(i)->GStateName, "PDFTVGS" + QByteArray::number(i));
        EXPECT_EQ(model.GetItem(i)->Owner, &model);
    }
    TStampObject* last = model.GetItem(5);
    model.Move(5, 0);
    EXPECT_EQ(model.GetItem(0), last);
    // The object moved to the front is the one removed, so the remaining five are back in their
    // first order. The pointer must not be used after this.
    model.Remove(last);
    EXPECT_EQ(model.Count(), 5);

    int32_t n = 12;
    // The first call finds no entry, returns false and records 12 under the key. The second comes
    // from another object yet finds that entry, so the table is shared through the model; n must
    // come back as 12, not as the 40 offered.
    EXPECT_FALSE(model.GetItem(0)->FindOrAddResource("key", 12, n));
    EXPECT_TRUE(model.GetItem(1)->FindOrAddResource("key", 40, n));
    EXPECT_EQ(n, 12);
    model.ResetOutputState();
    EXPECT_TRUE(model.Resources.empty());
    ASSERT_NE(model.CatalogNames, nullptr);

    // CopyDynamicTextCfg keeps the folder, append flag and counter.
    TDynamicTextStampObjectsCfg a, b;
    a.TimeFormat = "hh";
    a.BatesExpression = "X%1";
    a.BatesLogToFile = 1;
    a.BatesLogToFileFolder = "/a";
    a.BatesCounter = 9;
    a.ExtApps = std::make_unique<QStringList>(QStringList{"one", "two"});
    b.BatesLogToFileFolder = "/b";
    b.BatesCounter = 3;
    CopyDynamicTextCfg(a, b);
    EXPECT_EQ(b.TimeFormat, "hh");
    EXPECT_EQ(b.BatesExpression, "X%1");
    // The first argument is the source. The log switch is copied, but b keeps its own "/b" and 3,
    // since the log's folder and the running counter belong to the target.
    EXPECT_EQ(b.BatesLogToFile, 1);
    EXPECT_EQ(b.BatesLogToFileFolder, "/b");
    EXPECT_EQ(b.BatesCounter, 3);
    ASSERT_NE(b.ExtApps, nullptr);
    // Each configuration owns its list through a unique_ptr, so the copy has to be a list of its
    // own with the same contents. A source without a list must also clear the target's, as the
    // second copy shows.
    EXPECT_EQ(*b.ExtApps, QStringList({"one", "two"}));
    a.ExtApps.reset();
    CopyDynamicTextCfg(a, b);
    EXPECT_EQ(b.ExtApps, nullptr);
}

// The fuzz seeds are second copies of the golden streams kept in the source tree. When the
// writer's output changes they have to be replaced too, or this comparison fails.
TEST_F(StampModel, FuzzSeedsAreTheWritersStreams)
{
    const QString seeds = QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/enginestamp/fuzz-seeds/stampmodel";
    for (const QString& name : goldenNames()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(readFileBytes(seeds + "/" + name + ".stp"), golden(name + ".stp"));
    }
}
