// On-click actions: the list in the model stream against Free Pascal's own
// writer, the action objects and chains written into an output, the
// annotations that carry them, and sound samples against sox.

#include "StampTestUtil.h"

#include "engine/EngineTestUtil.h"
#include "core/files/TempFiles.h"
#include "pdf/engine/stamp/WavFile.h"
#include "pdf/reader/text/PdfDates.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <map>
#include <set>
#include <zlib.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::stamp;
using TAction = TStampObjectOnClickCustomAction;
using tessivo::pdf::dkString;

namespace {

// A PCM WAV of 16-bit samples.
QByteArray pcm16Wav(int rate, int channels, const std::vector<int16_t>& samples)
{
    // Samples are stored low byte first: -100 is FF9C as 16 bits and is written as 9C FF.
    QByteArray data;
    for (int16_t s : samples) {
        data += char(s & 0xFF);
        data += char((s >> 8) & 0xFF);
    }
    // These are the 16 bytes of the format chunk: format 1, channels, rate, bytes per second,
    // bytes per frame and 16 bits per sample. At 8000 Hz mono this gives 16000 and 2. The lengths
    // are passed because the literals contain a zero byte, at which a plain conversion would stop.
    QByteArray fmt = QByteArray("\x01\x00", 2) + char(channels) + '\0' + le32(rate) + le32(rate * channels * 2) +
                     char(channels * 2) + '\0' + QByteArray("\x10\x00", 2);
    // The RIFF size counts what follows it: 36 bytes of headers plus the data, so 52 for eight
    // mono samples. Data of 16-bit samples has an even length and needs no padding byte.
    const QByteArray body = "WAVEfmt " + le32(16) + fmt + "data" + le32(int32_t(data.size())) + data;
    return "RIFF" + le32(int32_t(body.size())) + body;
}

// The program is compiled once per process, with its products kept in the temporary folder and out
// of the source tree. After a failed build the empty path is remembered as well, so callers check
// for it before they run anything.
QString fpcProgram()
{
    static const QString built = [] {
        const QString dir = testTempDir() + "/fpc";
        QDir().mkpath(dir);
        const ProcessResult r =
            runProcess("fpc", {"-O1", "-FE" + dir, "-FU" + dir,
                               QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/fpc/stampactions.pas"});
        if (r.exitCode != 0) {
            ADD_FAILURE() << "fpc failed: " << r.out.toStdString() << r.err.toStdString();
            return QString();
        }
        return dir + "/stampactions";
    }();
    return built;
}

// Free Pascal's lists and the WAV file the sound one names.
struct FpcLists {
    QString dir;
    QString wav;
};

// The lists are written once and shared by the tests, which must treat the folder as read-only.
// The path of the WAV file goes into the lists as text, so a byte comparison only works with
// exactly this path.
FpcLists fpcLists()
{
    static const FpcLists lists = [] {
        FpcLists l;
        l.dir = testTempDir() + "/fpclists";
        QDir().mkpath(l.dir);
        l.wav = l.dir + "/chime.wav";
        // The samples include both ends of the 16-bit range and negative values.
        writeFileBytes(l.wav, pcm16Wav(8000, 1, {0, 100, -100, 2000, -2000, 32767, -32768, 7}));
        const ProcessResult r = runProcess(fpcProgram(), {"write", l.dir, l.wav});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return l;
    }();
    return lists;
}

// One character fits into Latin-1 and the other does not, so a conversion to 8 bits anywhere on
// the way would show up.
const QString kUri = QString::fromUtf16(u"https://example.com/caf\u00e9?q=\u4e00");
const QString kScript = QString::fromUtf16(u"app.alert(\"\u00fcber\");");

std::unique_ptr<TStampObjectURIOnClickAction> uriAction(const QString& uri, TAction::TPDFActionTriggerType t)
{
    auto a = std::make_unique<TStampObjectURIOnClickAction>();
    a->URI = uri;
    a->ActionTriggerType = t;
    return a;
}

std::unique_ptr<TStampObjectJavaScriptOnClickAction> jsAction(const QString& script,
                                                              TAction::TPDFActionTriggerType t = TAction::ttMouseUp)
{
    auto a = std::make_unique<TStampObjectJavaScriptOnClickAction>();
    a->Script = script;
    a->ActionTriggerType = t;
    return a;
}

// The list has no reader after it here, so the end of the file must be reached exactly. In a model
// stream, leftover or overread bytes would shift what comes next.
void readList(TStampObjectOnClickActionList& list, const QString& file, TStampObject* object)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    LoadOnClickActions(list, f, object);
    EXPECT_TRUE(f.atEnd()) << "the list stops at " << f.pos() << " of " << f.size();
}

// embed decides whether a sound's file goes into the stream with its samples or is only named
// there.
QByteArray saveList(const TStampObjectOnClickActionList& list, bool embed)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    SaveOnClickActions(list, b, embed, nullptr);
    return b.data();
}

// The registered kinds are shared between tests, so they are taken back after each one.
class StampActions : public ::testing::Test {
protected:
    void SetUp() override { registerTestKinds(); }
    void TearDown() override { unregisterKinds(); }
};

} // namespace

TEST_F(StampActions, FreePascalListsReadAsWritten)
{
    TESSIVO_REQUIRE_TOOL("fpc");
    ASSERT_FALSE(fpcProgram().isEmpty());
    const FpcLists l = fpcLists();
    TStampObjectList model;
    TStampObject* object = model.AddNewObject(skShape, 8);

    TStampObjectOnClickActionList list;
    readList(list, l.dir + "/all.bin", object);
    ASSERT_EQ(list.Count(), 3);
    // The casts check that the reader created the right class for each entry and kept the order.
    auto* uri = dynamic_cast<TStampObjectURIOnClickAction*>(list[0]);
    auto* js = dynamic_cast<TStampObjectJavaScriptOnClickAction*>(list[1]);
    auto* sound = dynamic_cast<TStampObjectPlaySoundOnClickAction*>(list[2]);
    ASSERT_TRUE(uri && js && sound);
    EXPECT_EQ(uri->URI, kUri);
    EXPECT_EQ(uri->ActionTriggerType, TAction::ttMouseDown);
    EXPECT_EQ(js->Script, kScript);
    EXPECT_EQ(js->Title, "Greeting");
    EXPECT_EQ(js->GetTitle(), "Greeting");
    EXPECT_EQ(js->ActionTriggerType, TAction::ttMouseEnter);
    EXPECT_EQ(sound->SoundFilename, l.wav);
    EXPECT_EQ(sound->ActionTriggerType, TAction::ttOnBlur);
    // A sound has no title of its own here, so the file name without its folder is shown, unlike
    // the script above with its stored title.
    EXPECT_EQ(sound->GetTitle(), "chime.wav");

    // With its embedded file the sound comes out of the stream.
    readList(list, l.dir + "/sound.bin", object);
    // The same list object held three actions before, so a count of 1 shows that loading replaces
    // the content instead of adding to it.
    ASSERT_EQ(list.Count(), 1);
    sound = dynamic_cast<TStampObjectPlaySoundOnClickAction*>(list[0]);
    ASSERT_NE(sound, nullptr);
    // The extracted copy gets a new name in the temporary folder, made from the original's base
    // name. The differing path proves that the bytes compared below came from the stream and not
    // from the original file.
    EXPECT_NE(sound->SoundFilename, l.wav);
    EXPECT_TRUE(sound->SoundFilename.startsWith(GetTempFolder() + "chime_"));
    EXPECT_EQ(readFileBytes(sound->SoundFilename), readFileBytes(l.wav));

    // A later program's property is passed over.
    readList(list, l.dir + "/unknown.bin", object);
    // Both actions arrive with their values, so skipping the unknown property left the reader at
    // the right position for the rest.
    ASSERT_EQ(list.Count(), 2);
    uri = dynamic_cast<TStampObjectURIOnClickAction*>(list[0]);
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(uri->URI, "https://example.org/");
    EXPECT_EQ(uri->ActionTriggerType, TAction::ttMouseUp);
    EXPECT_NE(dynamic_cast<TStampObjectJavaScriptOnClickAction*>(list[1]), nullptr);
}

TEST_F(StampActions, ListsAreWrittenAsFreePascalWritesThem)
{
    TESSIVO_REQUIRE_TOOL("fpc");
    ASSERT_FALSE(fpcProgram().isEmpty());
    const FpcLists l = fpcLists();
    TStampObjectOnClickActionList list;
    list.Add(uriAction(kUri, TAction::ttMouseDown));
    // The comparison is byte for byte, so the order of the properties and the way strings are
    // stored count too, not just the values.
    EXPECT_EQ(saveList(list, false), readFileBytes(l.dir + "/uri.bin"));

    list.Clear();
    auto js = jsAction(kScript, TAction::ttMouseEnter);
    js->SetTitle("Greeting");
    list.Add(std::move(js));
    EXPECT_EQ(saveList(list, false), readFileBytes(l.dir + "/js.bin"));

    auto sound = std::make_unique<TStampObjectPlaySoundOnClickAction>();
    sound->SoundFilename = l.wav;
    sound->ActionTriggerType = TAction::ttOnBlur;
    TStampObjectOnClickActionList all;
    all.Add(uriAction(kUri, TAction::ttMouseDown));
    // Two of the entries are clones, so this comparison also covers Clone: a property it forgot,
    // such as the title or the trigger, would change the bytes. The sound is cloned first because
    // the original is moved into the next list.
    all.Add(list[0]->Clone());
    all.Add(sound->Clone());
    EXPECT_EQ(saveList(all, false), readFileBytes(l.dir + "/all.bin"));

    TStampObjectOnClickActionList embedded;
    embedded.Add(std::move(sound));
    EXPECT_EQ(saveList(embedded, true), readFileBytes(l.dir + "/sound.bin"));
}

// ---- Output ---------------------------------------------------------------------------

namespace {

// The objects an output holds, by number; fails on a number written twice.
std::map<int, QByteArray> objectsOf(const QByteArray& output)
{
    std::map<int, QByteArray> objects;
    static const QRegularExpression head("(\\d+) 0 obj\r?\n");
    // Latin-1 maps each byte to one character, so the match positions can be used as offsets into
    // the byte array. Decoding as UTF-8 would shift them after the first byte beyond ASCII.
    auto it = head.globalMatch(QString::fromLatin1(output));
    while (it.hasNext()) {
        const auto m = it.next();
        const int n = m.captured(1).toInt();
        const qsizetype start = m.capturedEnd();
        // The text is cut in front of "endobj", so it keeps the line break before it. That is why
        // the expected objects end in a newline.
        const qsizetype end = output.indexOf("endobj", start);
        EXPECT_EQ(objects.count(n), 0u) << "object " << n << " written twice";
        objects[n] = output.mid(start, end - start);
    }
    return objects;
}

// Collects what the writers share: the file so far, the offsets, and the next free object number.
// The counter starts at 10, so the first object written in a test is object 10.
struct Output {
    QBuffer buffer;
    TPDFXrefObj xref;
    int32_t counter = 10;
    Output() { buffer.open(QIODevice::ReadWrite); }
};

// Kind 0 leads to a link annotation and kind 1 to a widget, which decides how the actions are
// arranged. The order in the vector is the order of the chain.
TStampObject* linkObject(TStampObjectList& model, std::vector<std::unique_ptr<TAction>> actions, uint8_t kind = 0)
{
    TStampObject* o = model.AddNewObject(skShape, 8);
    o->AnnotationKind = kind;
    for (auto& a : actions)
        o->OnClickActions.Add(std::move(a));
    return o;
}

// A braced list would have to copy its elements, which unique pointers do not allow. The fold
// moves them in one by one from left to right, converting each to the base class; without
// arguments it yields an empty vector.
template <typename... A>
std::vector<std::unique_ptr<TAction>> actions(A... a)
{
    std::vector<std::unique_ptr<TAction>> v;
    (v.push_back(std::move(a)), ...);
    return v;
}

} // namespace

TEST_F(StampActions, ChainsAreWrittenOnceAndHeadsKeepTheirChains)
{
    TStampObjectList model;
    model.ResetOutputState();
    TStampObject* same1 = linkObject(model, actions(uriAction("https://same/", TAction::ttMouseUp)));
    // The two objects differ only in the trigger. A link does not write its trigger, so both can
    // use the same action object.
    TStampObject* same2 = linkObject(model, actions(uriAction("https://same/", TAction::ttMouseDown)));
    // The order of these objects matters for the numbers below: the chain A, B, C comes first and
    // leaves B and C behind for the shorter chains to share.
    TStampObject* abc = linkObject(model, actions(jsAction("A();"), jsAction("B();"), jsAction("C();")));
    TStampObject* ab = linkObject(model, actions(jsAction("A();"), jsAction("B();")));
    TStampObject* ac = linkObject(model, actions(jsAction("A();"), jsAction("C();")));
    TStampObject* a = linkObject(model, actions(jsAction("A();")));
    TStampObject* ab2 = linkObject(model, actions(jsAction("A();"), jsAction("B();")));
    // Scripts an 8-bit key would join.
    TStampObject* u1 = linkObject(model, actions(jsAction(QString::fromUtf16(u"x('\u4e00');"))));
    TStampObject* u2 = linkObject(model, actions(jsAction(QString::fromUtf16(u"x('\u4e8c');"))));
    // A sound and a URI of the same text.
    auto sound = std::make_unique<TStampObjectPlaySoundOnClickAction>();
    sound->SoundFilename = "https://same/";
    TStampObject* s = linkObject(model, actions(std::move(sound)));

    Output out;
    for (int i = 0; i < model.Count(); ++i)
        ASSERT_TRUE(WriteStampActions(*model.GetItem(i), out.counter, &out.xref, &out.buffer, nullptr)) << i;
    const auto objects = objectsOf(out.buffer.data());

    EXPECT_EQ(same1->ActionObjectNumber, 10);
    EXPECT_EQ(same2->ActionObjectNumber, 10);
    EXPECT_EQ(objects.at(10), "<</S/URI/URI(https://same/)>>\n");
    // B and C first, without /Next; then A naming them.
    EXPECT_EQ(objects.at(11), "<</S/JavaScript/JS(B\\(\\);)>>\n");
    EXPECT_EQ(objects.at(12), "<</S/JavaScript/JS(C\\(\\);)>>\n");
    // The followers have to be written before the head, because the head names their numbers in
    // /Next. Hence B is 11, C is 12 and A comes last with 13.
    EXPECT_EQ(abc->ActionObjectNumber, 13);
    EXPECT_EQ(objects.at(13), "<</S/JavaScript/JS(A\\(\\);)/Next[11 0 R 12 0 R]>>\n");
    // Two actions: "/Next" and " b 0 R".
    EXPECT_EQ(ab->ActionObjectNumber, 14);
    EXPECT_EQ(objects.at(14), "<</S/JavaScript/JS(A\\(\\);)/Next 11 0 R>>\n");
    EXPECT_EQ(ac->ActionObjectNumber, 15);
    EXPECT_EQ(objects.at(15), "<</S/JavaScript/JS(A\\(\\);)/Next 12 0 R>>\n");
    // A alone cannot reuse any earlier A, since those would also run their followers. A head is
    // therefore shared only together with its whole chain, as ab2 does below with object 14.
    EXPECT_EQ(a->ActionObjectNumber, 16);
    EXPECT_EQ(objects.at(16), "<</S/JavaScript/JS(A\\(\\);)>>\n");
    EXPECT_EQ(ab2->ActionObjectNumber, 14);
    EXPECT_NE(u1->ActionObjectNumber, u2->ActionObjectNumber);
    // The shared text is not enough for reuse; the type of the action counts as well. The sound's
    // file cannot be read, so it is written with null in place of samples.
    EXPECT_NE(s->ActionObjectNumber, same1->ActionObjectNumber);
    EXPECT_EQ(objects.at(s->ActionObjectNumber), "<</S/Sound/Sound null>>\n");
    // No number is drawn without an object being written for it, and reused actions draw none.
    EXPECT_EQ(int(objects.size()), out.counter - 10);
    // Every object has its entry at its position.
    for (const auto& [n, text] : objects)
        EXPECT_EQ(out.buffer.data().mid(out.xref.FindOffset(n), QByteArray::number(n).size() + 6),
                  QByteArray::number(n) + " 0 obj");
}

TEST_F(StampActions, WidgetsGroupTheirChainsByTrigger)
{
    TStampObjectList model;
    model.ResetOutputState();
    // The two mouse-up actions are separated by a mouse-enter action in the list, so grouping must
    // collect them by trigger and not by neighbourhood.
    TStampObject* w = linkObject(model,
                                 actions(uriAction("https://up/", TAction::ttMouseUp),
                                         uriAction("https://enter/", TAction::ttMouseEnter),
                                         jsAction("up2();", TAction::ttMouseUp)),
                                 1);
    TStampObject* none = linkObject(model, actions(), 1);
    Output out;
    ASSERT_TRUE(WriteStampActions(*w, out.counter, &out.xref, &out.buffer, nullptr));
    // An object without actions is no error but yields false, takes no object number and keeps 0
    // as its mark for having none.
    EXPECT_FALSE(WriteStampActions(*none, out.counter, &out.xref, &out.buffer, nullptr));
    EXPECT_EQ(none->ActionObjectNumber, 0);
    const auto objects = objectsOf(out.buffer.data());
    // Mouse-up: up2 (10), then its head (11); mouse-enter (12); the
    // dictionary (13).
    EXPECT_EQ(objects.at(11), "<</S/URI/URI(https://up/)/Next 10 0 R>>\n");
    EXPECT_EQ(w->ActionObjectNumber, 13);
    // The dictionary has keys only for triggers in use, each pointing to the head of its own
    // chain.
    EXPECT_EQ(objects.at(13), "<</U 11 0 R/E 12 0 R>>\n");

    // Its annotation: a push button named after its own number.
    w->PlacedBox = PDFRect(100, 100, 200, 150);
    TPDFMatrixRec rotate;
    RotateMatrix(rotate, 90);
    // The counter is the next free number, so it is remembered before the call to know which
    // number the annotation gets, here 14.
    const int32_t annotation = out.counter;
    ASSERT_TRUE(w->WriteAnnotation(nullptr, rotate, out.counter, &out.xref, nullptr, &out.buffer));
    EXPECT_EQ(out.counter, annotation + 1);
    const auto all = objectsOf(out.buffer.data());
    // Turning by 90 degrees maps x, y to -y, x. The corners 100, 100 and 200, 150 become -100, 100
    // and -150, 200, and the rectangle is then written with its lower values first. The field flag
    // 65536 is bit 17, which makes the button a push button.
    EXPECT_EQ(all.at(annotation), "<</Type/Annot/Subtype/Widget/Rect[-150 100 -100 200]/Border[0 0 0]/T(Buttom" +
                                      QByteArray::number(annotation) + ")/F 4/FT/Btn/Ff 65536/AA 13 0 R>>\n");
    // A given instance name takes the place of the numbered default, and its parentheses are
    // escaped in the string. The default matrix leaves the box unturned.
    w->InstanceName = "Play (me)";
    ASSERT_TRUE(w->WriteAnnotation(nullptr, TPDFMatrixRec(), out.counter, &out.xref, nullptr, &out.buffer));
    EXPECT_TRUE(objectsOf(out.buffer.data()).at(annotation + 1).contains("/Rect[100 100 200 150]/Border[0 0 0]/T(Play \\(me\\))"));
    // Without an action object nothing is written.
    EXPECT_FALSE(none->WriteAnnotation(nullptr, TPDFMatrixRec(), out.counter, &out.xref, nullptr, &out.buffer));
    // Two annotations were written, and the refused one has not used up a number.
    EXPECT_EQ(out.counter, annotation + 2);

    // The trigger is one a plain link cannot express; the action still goes under /A, as for any
    // other trigger.
    TStampObject* link = linkObject(model, actions(uriAction("https://link/", TAction::ttOnFocus)));
    ASSERT_TRUE(WriteStampActions(*link, out.counter, &out.xref, &out.buffer, nullptr));
    const int32_t n = out.counter;
    link->PlacedBox = PDFRect(10.25, 20, 30, 40.5);
    ASSERT_TRUE(link->WriteAnnotation(nullptr, TPDFMatrixRec(), out.counter, &out.xref, nullptr, &out.buffer));
    EXPECT_EQ(objectsOf(out.buffer.data()).at(n),
              "<</Type/Annot/Subtype/Link/Rect[10.25 20 30 40.5]/Border[0 0 0]/A " +
                  QByteArray::number(link->ActionObjectNumber) + " 0 R>>\n");
}

TEST_F(StampActions, LongScriptsGoIntoStreamsAndStringsAreEncrypted)
{
    TStampObjectList model;
    model.ResetOutputState();
    // The limit lies between these two lengths: 254 characters stay in the action as a string, 255
    // move to a stream of their own.
    TStampObject* inl = linkObject(model, actions(jsAction(QString(254, 'x'))));
    TStampObject* str = linkObject(model, actions(jsAction(QString(255, 'y'))));
    Output out;
    ASSERT_TRUE(WriteStampActions(*inl, out.counter, &out.xref, &out.buffer, nullptr));
    ASSERT_TRUE(WriteStampActions(*str, out.counter, &out.xref, &out.buffer, nullptr));
    auto objects = objectsOf(out.buffer.data());
    EXPECT_EQ(objects.at(10), "<</S/JavaScript/JS(" + QByteArray(254, 'x') + ")>>\n");
    // The action takes its number before the stream it needs.
    EXPECT_EQ(str->ActionObjectNumber, 11);
    EXPECT_EQ(objects.at(11), "<</S/JavaScript/JS 12 0 R>>\n");
    EXPECT_TRUE(objects.at(12).startsWith("<</Length ")) << objects.at(12).toStdString();
    EXPECT_TRUE(objects.at(12).contains("/Filter/FlateDecode>>stream\n"));
    // The closing keyword was cut off by objectsOf and is added again, as the helper gets a
    // complete object here.
    const QByteArray packed = engine::writtenData(objects.at(12) + "endobj");
    QByteArray plain(1000, '\0');
    // uncompress reads the room available from this variable and puts the real length into it, so
    // only that many bytes are compared afterwards.
    uLongf size = uLongf(plain.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                         reinterpret_cast<const Bytef*>(packed.constData()), uLong(packed.size())),
              Z_OK);
    EXPECT_EQ(plain.left(int(size)), QByteArray(255, 'y'));

    // For an encrypting output each string is encrypted for its object.
    const engine::R6Handler r6 = engine::makeR6("u", "o");
    TStampObjectList secret;
    secret.ResetOutputState();
    TStampObject* e = linkObject(secret, actions(uriAction(kUri, TAction::ttMouseUp)), 1);
    e->InstanceName = "Field";
    Output enc;
    ASSERT_TRUE(WriteStampActions(*e, enc.counter, &enc.xref, &enc.buffer, r6.handler.get()));
    ASSERT_TRUE(e->WriteAnnotation(nullptr, TPDFMatrixRec(), enc.counter, &enc.xref, r6.handler.get(), &enc.buffer));
    objects = objectsOf(enc.buffer.data());
    // Reads the string as it stands in the file, still encrypted. The object is parsed from its
    // text because encrypted bytes may include escaped parentheses, which a plain search would
    // trip over.
    auto stringIn = [](const QByteArray& text, const QByteArray& key) {
        const qsizetype at = text.indexOf(key + "(");
        auto object = TPDFObject::CreateFromText(text.trimmed());
        QByteArray s;
        EXPECT_GE(at, 0);
        EXPECT_TRUE(object->TryGetString(key, s, false));
        return s;
    };
    // As a widget the object takes three numbers: 10 for the action, 11 for the trigger dictionary
    // and 12 for the annotation. Each string is decrypted with the number of the object that holds
    // it.
    const QByteArray uri = stringIn(objects.at(10), "/URI");
    // Checked first, since the decryption alone would not tell clearly that the stored bytes were
    // really changed.
    EXPECT_NE(uri, WideToPDFTextString(kUri, true));
    EXPECT_EQ(r6.handler->DecryptString(uri, dkString, 10, 0, false), WideToPDFTextString(kUri, true));
    const QByteArray name = stringIn(objects.at(12), "/T");
    EXPECT_EQ(r6.handler->DecryptString(name, dkString, 12, 0, false), "Field");
}

TEST_F(StampActions, NumbersIgnoreTheLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    TStampObjectList model;
    model.ResetOutputState();
    TStampObject* link = linkObject(model, actions(uriAction("https://x/", TAction::ttMouseUp)));
    Output out;
    ASSERT_TRUE(WriteStampActions(*link, out.counter, &out.xref, &out.buffer, nullptr));
    // The values are sums of halves, quarters, eighths and sixteenths, exact in binary, so no
    // rounding can blur the expected text. With the locale's comma, 0.5 would become "0,5" and
    // break the array into other numbers.
    link->PlacedBox = PDFRect(0.5, 1.25, 2.125, 3.0625);
    ASSERT_TRUE(link->WriteAnnotation(nullptr, TPDFMatrixRec(), out.counter, &out.xref, nullptr, &out.buffer));
    EXPECT_TRUE(out.buffer.data().contains("/Rect[0.5 1.25 2.125 3.0625]")) << out.buffer.data().toStdString();
    QBuffer content;
    content.open(QIODevice::WriteOnly);
    link->Rotation = 0;
    link->OffsetX = 3;
    link->Opacity = 50;
    link->GStateName = "PDFTVGS0";
    ASSERT_TRUE(link->WritePlacement(PDFRect(0, 0, 100.5, 200), &content, 10.5, 20));
    // The content is 20 high in a box of 200 and sits at the top, so y is 200 - 20 = 180, and x is
    // the box's left edge plus the offset of 3. The opacity of 50 is applied through the named
    // graphics state. The opening q has no matching Q yet.
    EXPECT_EQ(content.data(), "q 1 0 0 1 3 180 cm /PDFTVGS0 gs ");
}
