// The JavaScript event model: sharing and unsharing of actions and scripts,
// deletion with and without discard, what counts as changed, and the
// template file, whose bytes the test reads back with zlib itself; hostile
// templates are refused whole.

#include "TestSupport.h"
#include "ZlibBytes.h"
#include "pdf/engine/javascript/PdfJSActions.h"

#include <QBuffer>
#include <QtEndian>
#include <zlib.h>

using namespace tessivo::pdf::engine;
using tessivo::pdf::TPDFObjectRef;
using tessivo::test::zlibDeflate;

namespace {

// An object reference with generation 0, which is enough for the model tests.
TPDFObjectRef ref(int32_t n) { return {n, 0}; }

// Gives the whole template as written, the signature included.
QByteArray templateBytes(const TPDFJSEventActionsList& list)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(list.SaveToDevice(buffer));
    return buffer.data();
}

QByteArray inflate(const QByteArray& z)
{
    // One MiB is the most this helper can unpack. uncompress reports an error when the room is too
    // small, and the result is then empty, just as for damaged data.
    QByteArray out(1 << 20, '\0');
    // Goes in as the room available and comes back as the number of bytes written, which the
    // resize below relies on.
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.constData()),
                   uLong(z.size())) != Z_OK)
        return {};
    out.resize(qsizetype(size));
    return out;
}


// Lays the number out the same way on any machine: 3 becomes 03 00 00 00.
QByteArray le32(int32_t v)
{
    char b[4];
    qToLittleEndian<int32_t>(v, b);
    return QByteArray(b, 4);
}

// One record of the template: a byte each for category and kind, the index, then name and script,
// each behind its length. The fixed part is 1 + 1 + 4 + 4 + 4 = 14 bytes, so a record with the
// texts "a" and "b" takes 16. Lengths count bytes, not characters.
QByteArray storedEvent(uint8_t category, uint8_t kind, int32_t index, const QByteArray& name, const QByteArray& script)
{
    return QByteArray(1, char(category)) + QByteArray(1, char(kind)) + le32(index) + le32(int32_t(name.size())) +
           name + le32(int32_t(script.size())) + script;
}

} // namespace

// Sharing follows object numbers; unsharing gives the event a private script
// (and action) and leaves the others as they were.
TEST(JavaScriptModel, SharingUnsharingAndDeletion)
{
    struct Case {
        const char* what;
        bool unshare;
        bool discardNew; // delete a new event with discard
    };
    const Case cases[] = {{"edit through the shared script", false, false},
                          {"edit after unsharing", true, false},
                          {"new event deleted with discard", false, true}};
    // Each case builds its own list, as the edits would otherwise carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPDFJSEventActionsList list;
        int changes = 0;
        list.OnChange = [&] { ++changes; };
        // Two page events whose action is one object; a third action with
        // its own number that names the same script stream.
        const int a = list.AddEvent({}, QStringLiteral("app.alert(1)"), false, 10, 0, jekPageOpen, jecPage, ref(30),
                                    {}, ref(20), 1);
        const int b = list.AddEvent({}, QStringLiteral("app.alert(1)"), false, 11, 0, jekPageOpen, jecPage, ref(30),
                                    {}, ref(20), 2);
        const int d = list.AddEvent({}, QStringLiteral("app.alert(1)"), false, 12, 0, jekPageClose, jecPage, ref(30),
                                    {}, ref(21), 3);
        // Action 20 is in the list already and the third argument is true: the event is refused
        // with -1, no change is reported and the count stays at 3.
        EXPECT_EQ(list.AddEvent({}, QStringLiteral("x"), true, 13, 0, jekAction, jecAnnotation, {}, {}, ref(20), 1),
                  -1);
        ASSERT_EQ(list.Count(), 3);
        EXPECT_EQ(changes, 3);
        TJSActionEvent* ea = list.GetEvent(a);
        TJSActionEvent* eb = list.GetEvent(b);
        TJSActionEvent* ed = list.GetEvent(d);
        // One action object for both events, so an edit through either is seen by both.
        EXPECT_EQ(ea->Action, eb->Action);
        EXPECT_EQ(ea->Action->RefCount, 2);
        EXPECT_EQ(ea->Action->JSObject, ed->Action->JSObject);
        // The script counts the actions that hold it, not the events: two actions, 20 and 21,
        // although three events show the text.
        EXPECT_EQ(ea->Action->JSObject->RefCount, 2);
        EXPECT_FALSE(list.IsModified());

        if (c.discardNew) {
            list.AddEvent(QStringLiteral("n"), QStringLiteral("s"), false, -1, -1, jekDocLevel, jecDocLevel, {}, {},
                          {}, 0);
            // The three events above have the indexes 0 to 2, so the new one is number 3.
            TJSActionEvent* fresh = list.GetEvent(3);
            fresh->IsNew = true;
            EXPECT_TRUE(list.IsModified());
            // A new event has nothing in the document to remove, so with discard it leaves no
            // trace and the list counts as unmodified again.
            list.DeleteEvent(fresh, true);
            EXPECT_EQ(list.Count(), 3);
            EXPECT_TRUE(list.Deleted.Items.empty());
            EXPECT_FALSE(list.IsModified());
            // An event read from the document is kept as deleted.
            list.DeleteEvent(ed, true);
            EXPECT_EQ(list.Count(), 2);
            ASSERT_EQ(list.Deleted.Items.size(), 1u);
            // The event stays reachable through the pointer after the deletion, because the list
            // keeps it to know what to remove when it writes.
            EXPECT_TRUE(ed->Deleted);
            EXPECT_EQ(list.Categories[jecPage].DeletedEvents.size(), 1u);
            EXPECT_EQ(list.Categories[jecPage].Items.size(), 2u);
            // Deleted and changed are separate marks. The list is modified here because it has a
            // deleted event, not because an event was edited.
            EXPECT_FALSE(ed->IsChanged());
            EXPECT_TRUE(list.IsModified());
            continue;
        }
        if (c.unshare)
            list.UnshareScript(ea);
        // Characters outside any single-byte code page are a change.
        ea->SetScript(QString::fromUtf8("app.alert('\xC5\x9C\xE5\xB0\x8F\xF0\x9F\x98\x80')"));
        // The new text holds characters of two, three and four bytes in UTF-8, the last of them a
        // surrogate pair in UTF-16.
        EXPECT_TRUE(ea->IsChanged());
        if (c.unshare) {
            EXPECT_TRUE(ea->ActionUnshared);
            EXPECT_NE(ea->Action, eb->Action);
            // ea has left the shared action, so eb is now its one user.
            EXPECT_EQ(eb->Action->RefCount, 1);
            // Number 0 marks an action that has no object in the document yet.
            EXPECT_EQ(ea->Action->Ref.Number, 0);
            EXPECT_EQ(eb->GetScript(), QStringLiteral("app.alert(1)"));
            EXPECT_EQ(ed->GetScript(), QStringLiteral("app.alert(1)"));
            EXPECT_FALSE(eb->IsChanged());
            // Still two: action 20 is kept alive by eb and action 21 by ed. Only ea went to a
            // script of its own.
            EXPECT_EQ(eb->Action->JSObject->RefCount, 2);
        } else {
            // Without unsharing there is one stored text, so all three events show it, ed through
            // its different action as well.
            EXPECT_EQ(eb->GetScript(), ea->GetScript());
            EXPECT_EQ(ed->GetScript(), ea->GetScript());
            EXPECT_TRUE(eb->IsChanged());
        }
        // Setting the loaded text back is no change.
        if (!c.unshare) {
            // Changed means different from the loaded text, not touched at some time, so writing
            // the old text back clears it.
            ea->SetScript(QStringLiteral("app.alert(1)"));
            EXPECT_FALSE(list.IsModified());
        }
        // A renamed event is changed even when its script is not.
        ed->Name = QString::fromUtf8("\xE5\xB0\x8F");
        EXPECT_TRUE(ed->IsChanged());
    }
}

// Events of categories 0 to 2 are kept in list order with their texts in
// UTF-8; annotation and field events are left out and not counted.
TEST(JavaScriptModel, TemplateRoundTripAndLayout)
{
    TPDFJSEventActionsList list;
    // The text mixes characters of one to four UTF-8 bytes with a CR LF pair; both must come back
    // exactly.
    const QString script = QString::fromUtf8("var s = '\xC5\x9C \xE5\xB0\x8F \xF0\x9F\x98\x80';\r\napp.alert(s);");
    list.AddEvent(QString::fromUtf8("Init \xC3\xA9"), script, false, -1, 0, jekDocLevel, jecDocLevel, {}, {}, {}, 0);
    // A field event and, further down, an annotation event stand between the others to show that
    // leaving them out keeps the order of the rest.
    list.AddEvent({}, QStringLiteral("field"), false, 40, 0, jekKeystroke, jecField, {}, {}, {}, -1);
    list.AddEvent({}, QStringLiteral("open"), false, 1, 0, jekOpenAction, jecDocument, {}, {}, {}, -1);
    list.AddEvent({}, QStringLiteral("link"), false, 60, 0, jekAction, jecAnnotation, {}, {}, {}, 1);
    list.AddEvent({}, QString(), false, 3, 1, jekPageClose, jecPage, {}, {}, {}, 7);

    const QByteArray bytes = templateBytes(list);
    ASSERT_TRUE(bytes.startsWith("PDFJST01"));
    // The first 8 bytes are the signature; what follows is one zlib stream.
    const QByteArray body = inflate(bytes.mid(8));
    const QByteArray nameUtf8 = QString::fromUtf8("Init \xC3\xA9").toUtf8();
    // The count is 3 although five events were added. The last record has category 2, kind 8,
    // index 7 and two empty texts. Holder object and chain position are not part of a record.
    const QByteArray expected = le32(3) + storedEvent(0, 0, 0, nameUtf8, script.toUtf8()) +
                                storedEvent(1, 1, -1, {}, "open") + storedEvent(2, 8, 7, {}, {});
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(body.toHex(), expected.toHex());

    TPDFJSEventActionsList back;
    TJSTemplateError error;
    ASSERT_TRUE(back.LoadFromBytes(bytes, &error)) << error.Message.toStdString();
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.GetEvent(0)->Name, QString::fromUtf8("Init \xC3\xA9"));
    EXPECT_EQ(back.GetEvent(0)->GetScript(), script);
    EXPECT_EQ(back.GetEvent(2)->Index, 7);
    EXPECT_EQ(back.GetEvent(2)->Kind, jekPageClose);
    for (int i = 0; i < back.Count(); ++i) {
        // An event from a template belongs to no document: it is new, and its place in a chain and
        // its holder are both unknown, shown as -1.
        EXPECT_TRUE(back.GetEvent(i)->IsNew);
        EXPECT_EQ(back.GetEvent(i)->ChainPosition, -1);
        EXPECT_EQ(back.GetEvent(i)->HolderObject, -1);
    }
    EXPECT_EQ(back.Categories[jecDocument].Count(), 1);
    // The loaded events are all new, so the list has something to write.
    EXPECT_TRUE(back.IsModified());

    // A file on disk goes the same way.
    const QString path = tessivo::test::testTempDir() + QStringLiteral("/t.jstpl");
    ASSERT_TRUE(list.SaveToFile(path));
    TPDFJSEventActionsList fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(path));
    EXPECT_EQ(fromFile.Count(), 3);
    // The earlier contents do not turn a failed load into a success.
    EXPECT_FALSE(fromFile.LoadFromFile(path + QStringLiteral(".missing"), &error));
}

// A template that is not one, is cut short, claims more than it holds or
// inflates without end loads nothing and says why.
TEST(JavaScriptModel, HostileTemplatesLoadNothing)
{
    TPDFJSEventActionsList good;
    good.AddEvent(QStringLiteral("a"), QStringLiteral("x=1"), false, -1, 0, jekDocLevel, jecDocLevel, {}, {}, {}, 0);
    good.AddEvent({}, QStringLiteral("y=2"), false, 1, 0, jekWillSave, jecDocument, {}, {}, {}, -1);
    // A template that loads, from which the damaged ones are derived; the end of the test shows
    // that it is accepted.
    const QByteArray valid = templateBytes(good);

    QByteArray bomb = "PDFJST01";
    {
        // 200 MB of zeros after a valid count: the cap stops the inflation.
        z_stream z{};
        // Long runs of zeros shrink by about a thousand to one, so the 200 MiB become a template
        // of some 200 KB.
        deflateInit(&z, 9);
        QByteArray zeros(1 << 20, '\0');
        QByteArray out(1 << 16, '\0');
        // A count of 1 makes the start plausible, so the refusal has to come from the size.
        const QByteArray head = le32(1);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.constData()));
        z.avail_in = 4;
        // Round 0 feeds the four count bytes and rounds 1 to 200 feed one MiB of zeros each. The
        // last round finishes the stream.
        for (int i = 0; i <= 200; ++i) {
            const bool last = i == 200;
            if (i > 0) {
                z.next_in = reinterpret_cast<Bytef*>(zeros.data());
                z.avail_in = uInt(zeros.size());
            }
            // deflate may have more to give whenever it fills the output buffer completely, so it
            // is called again until some room is left over. In the last round that also means the
            // stream has ended.
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                bomb += out.left(out.size() - qsizetype(z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* why;
    };
    // Each case names a fragment the error must contain, so a template refused for the wrong
    // reason fails too. Cutting 6 bytes removes the 4-byte checksum and the last 2 bytes before
    // it. In "event cut short" the second record gets 13 bytes, one fewer than the 14 of the
    // smallest record.
    std::vector<Case> cases = {
        {"empty", QByteArray(), "not a script template"},
        {"truncated compressed data", valid.left(valid.size() - 6), "damaged"},
        {"huge count", "PDFJST01" + zlibDeflate(le32(0x7FFFFFFF) + storedEvent(0, 0, 0, "a", "b")), "count"},
        {"negative count", "PDFJST01" + zlibDeflate(le32(-1)), "count"},
        {"huge name length",
         "PDFJST01" + zlibDeflate(le32(1) + QByteArray("\0\0", 2) + le32(0) + le32(0x7FFFFFF0) + QByteArray(20, 'a')),
         "ends inside event 1"},
        {"event cut short", "PDFJST01" + zlibDeflate(le32(2) + storedEvent(0, 0, 0, "a", "b") + QByteArray(13, '\0')),
         "ends inside event 2"},
        {"kind outside its category", "PDFJST01" + zlibDeflate(le32(1) + storedEvent(1, 7, 0, "", "b")), "trigger 7"},
        {"category past the last", "PDFJST01" + zlibDeflate(le32(1) + storedEvent(9, 0, 0, "", "b")), "category 9"},
        {"bytes after the events", "PDFJST01" + zlibDeflate(le32(1) + storedEvent(0, 0, 0, "a", "b") + "junk"),
         "more than"},
        {"inflation bomb", bomb, "limit"},
    };
    // Any byte of the signature changed.
    for (int i = 0; i < 8; ++i) {
        // Flipping bit 0x20 always yields a different byte, for instance 'P' becomes 'p'. A
        // signature that differs by letter case alone must be refused as well.
        QByteArray wrong = valid;
        wrong[i] = char(wrong[i] ^ 0x20);
        cases.push_back({"signature byte", wrong, "not a script template"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPDFJSEventActionsList list;
        // The list starts with an event in it: a refused template must leave the list empty, not
        // keep the old contents or mix both.
        list.AddEvent(QStringLiteral("old"), QStringLiteral("old"), false, -1, 0, 0, 0, {}, {}, {}, 0);
        TJSTemplateError error;
        EXPECT_FALSE(list.LoadFromBytes(c.bytes, &error));
        EXPECT_EQ(list.Count(), 0);
        // The lookup of scripts must be emptied along with the events, or it would go on pointing
        // at scripts of the old list.
        EXPECT_TRUE(list.ScriptMap.empty());
        EXPECT_TRUE(error.Message.contains(QString::fromLatin1(c.why))) << error.Message.toStdString();
    }
    TPDFJSEventActionsList list;
    // The error argument may be left out.
    EXPECT_TRUE(list.LoadFromBytes(valid));
    EXPECT_EQ(list.Count(), 2);
}
