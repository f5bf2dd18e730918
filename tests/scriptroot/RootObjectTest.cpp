// The scripts' root object and its companions: member tables, VarToStr,
// the arguments collection and its enumerator, the progress bar, the
// clipboard, the server-mode object, event sinks and the root object seen
// as "quor" and "WScript" by a script.

#include "scripting/host/ActiveScriptSite.h"
#include "scripting/model/QuorObject.h"

#include "TestSupport.h"
#include "scriptroot/DispatchCalls.h"

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::scripting;
using tessivo::platform::com::ComPtr;
using tessivo::scripting::test::call;
using tessivo::scripting::test::get;

// Texts in failure messages as text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Wraps the items as one array value. The vector comes in by value and is moved on, so the tests
// can write braced lists and nest calls to build arrays of arrays.
Variant arrayOf(std::vector<Variant> items) { return Variant::fromArray(SafeArray::fromValues(std::move(items))); }

} // namespace

// ---- Helpers of the members

TEST(VarToStr, Table)
{
    // One array level stands before the loop and each pass adds another, so the result is one
    // level deeper than VarToStrMaxNesting. The text "x" at the bottom must not show up in the
    // output.
    Variant nested = arrayOf({Variant::fromString("x")});
    for (int i = 0; i < VarToStrMaxNesting; ++i)
        nested = arrayOf({nested});
    // Elements are joined by semicolons without brackets, so an array of (1, 2) and 3 flattens to
    // "1;2;3". A null takes the default at any level, as in "1;-;b", while an empty value becomes
    // an empty text and ignores the default.
    const struct {
        const char* name;
        Variant value;
        const char* fallback;
        const char* expected;
    } cases[] = {
        {"null gives the default", Variant::null(), "dflt", "dflt"},
        {"empty is an empty text", Variant(), "dflt", ""},
        {"number", Variant::fromInt(42), "-", "42"},
        {"fraction in the C locale", Variant::fromDouble(2.5), "-", "2.5"},
        {"text", Variant::fromString("abc"), "-", "abc"},
        {"array with a null", arrayOf({Variant::fromInt(1), Variant::null(), Variant::fromString("b")}), "-", "1;-;b"},
        {"empty array", arrayOf({}), "-", ""},
        {"nested arrays", arrayOf({arrayOf({Variant::fromInt(1), Variant::fromInt(2)}), Variant::fromInt(3)}), "-",
         "1;2;3"},
        // Seventeen levels: the innermost array gives the default.
        {"nesting bound", nested, "deep", "deep"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::fromUtf8(c.expected), VarToStr(c.value, QString::fromUtf8(c.fallback))) << c.name;
}

TEST(VarToStr, NumbersIgnoreTheUsersLocale)
{
    // This has to come before the conversions: under a locale with a decimal point the check below
    // would pass whichever locale VarToStr used.
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    EXPECT_EQ("2.5;-1.25", VarToStr(arrayOf({Variant::fromDouble(2.5), Variant::fromDouble(-1.25)}), QString()));
}

TEST(VarToStr, ThroughTheRootObject)
{
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject({}));
    // The arguments stand in the order a script writes them, first the value and then the default.
    // Swapped, the text "-" would be the value and the array the default.
    const Variant v = call(root.get(), "VarToStr", DISPATCH_METHOD,
                           {arrayOf({Variant::fromInt(1), Variant::null(), Variant::fromString("b")}),
                            Variant::fromString("-")});
    EXPECT_EQ("1;-;b", v.toText());
    // The default may be left out; a null then gives an empty text.
    EXPECT_EQ("", call(root.get(), "VarToStr", DISPATCH_METHOD, {Variant::null()}).toText());
}

TEST(RootHelpers, ScriptNameAndEchoOption)
{
    // The name is what follows the last slash, backslash or colon, whichever comes latest.
    // "/home/u/.config/Folder\Script" mixes both separators and gives "Script"; a trailing
    // separator leaves an empty name.
    const struct {
        const char* full;
        const char* name;
    } names[] = {{"/home/u/.config/Folder\\Script", "Script"}, {"C:\\a\\b.js", "b.js"}, {"plain", "plain"},
                 {"drive:name", "name"}, {"/ends/with/", ""}, {"", ""}};
    for (const auto& n : names)
        EXPECT_EQ(QString::fromUtf8(n.name), ScriptNameOf(QString::fromUtf8(n.full))) << n.full;

    // The results fit two steps. Sixteen low one bits, the pattern of VARIANT_TRUE, count as
    // option 1, so 65535 and 0x1FFFF both give 1. Otherwise the low byte decides and must be 0 to
    // 3: 259 is 0x103 and gives 3, 256 gives 0, and 4 and 255 are out of range and give 0.
    const struct {
        std::uint32_t option;
        int expected;
    } options[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {255, 0}, {256, 0}, {259, 3}, {65535, 1}, {0x1FFFF, 1}};
    for (const auto& o : options)
        EXPECT_EQ(o.expected, EchoOption(o.option)) << o.option;
}

// ---- Member tables

TEST(RootObject, IdentifiersComeFromTheTypeLibrary)
{
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject({}));
    // The count is fixed, so a member added to or dropped from the interface fails here until the
    // number is changed with it. The loop alone would not notice a missing entry.
    ASSERT_EQ(25u, QuorInterface().members.size());
    // Scripts find members by name and other callers by number, so the name lookup must give the
    // very number in the interface table.
    for (const TTypeMember& m : QuorInterface().members)
        EXPECT_EQ(m.dispId, dispIdOf(root.get(), QString::fromLatin1(m.name))) << m.name;
    auto args = ComPtr<TCmdLineArguments>::adopt(new TCmdLineArguments({}));
    for (const TTypeMember& m : ArgumentsInterface().members)
        EXPECT_EQ(m.dispId, dispIdOf(args.get(), QString::fromLatin1(m.name))) << m.name;
    EXPECT_EQ(DISPID_UNKNOWN, dispIdOf(root.get(), "NoSuchMember"));
}

TEST(RootObject, MembersWithoutAWindowOrRun)
{
    // No Site, Handlers or Ui is set on this object, so what follows shows what each member gives
    // when nobody is there to answer.
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject({TBatchFile{"/a/x.pdf", nullptr}}));
    EXPECT_TRUE(get(root.get(), "Interactive").boolValue());
    // No handlers: message box 0, dialog box empty, nothing else happens.
    EXPECT_EQ(0, call(root.get(), "MessageBox", DISPATCH_METHOD,
                      {Variant::fromString("t"), Variant::fromString("c"), Variant::fromInt(4)})
                     .intValue());
    EXPECT_EQ("", call(root.get(), "DialogBox", DISPATCH_METHOD, {Variant::fromString("{}")}).toText());
    EXPECT_EQ(TQuorObject::ProgramPath(), get(root.get(), "FullName").toText());
    EXPECT_TRUE(get(root.get(), "Host").dispatchValue() == nullptr);
    // Only the full name is set. ScriptName is derived from it by cutting at the last separator,
    // here the backslash, while ScriptFullName returns the text unchanged.
    root->ScriptFullName = "/home/u/lists/Folder\\Name";
    EXPECT_EQ("Name", get(root.get(), "ScriptName").toText());
    EXPECT_EQ("/home/u/lists/Folder\\Name", get(root.get(), "ScriptFullName").toText());

    // The batch's files, the field definitions, file objects and a new merger on each call.
    IDispatch* files = get(root.get(), "SelectedFiles").dispatchValue();
    // An assertion that ends the test, because the pointer is used for the calls below.
    ASSERT_TRUE(files);
    EXPECT_EQ(1, get(files, "Count").intValue());
    // Items count from 0, so Item(0) is the batch's only file.
    EXPECT_EQ("/a/x.pdf", get(get(files, "Item", {Variant::fromInt(0)}).dispatchValue(), "Filename").toText());
    // The root object hands out the same collection again. The raw pointer above came from a
    // temporary Variant and relies on the root object keeping that collection.
    EXPECT_EQ(files, get(root.get(), "SelectedFiles").dispatchValue());
    // Only a lower bound, so field definitions can be added without touching this test.
    EXPECT_LE(10, get(get(root.get(), "MetadataFieldsInfo").dispatchValue(), "Count").intValue());
    EXPECT_EQ(nullptr, call(root.get(), "CreateFileObject", DISPATCH_METHOD, {Variant::fromString("/a.pdf")})
                           .dispatchValue());
    HRESULT hr = S_OK;
    QString error;
    // The Variant is kept in a variable so that the first merger still exists when the second is
    // made. Otherwise the second could land at the freed address and the inequality below would
    // fail by chance.
    const Variant one = call(root.get(), "CreateDocumentMerger", DISPATCH_METHOD, {}, &hr, &error);
    EXPECT_EQ(S_OK, hr) << error.toStdString();
    ASSERT_TRUE(one.dispatchValue());
    EXPECT_NE(one.dispatchValue(), call(root.get(), "CreateDocumentMerger", DISPATCH_METHOD, {}).dispatchValue());
    EXPECT_EQ("", get(one.dispatchValue(), "LastError").toText());
}

TEST(RootObject, HandlersSeeInteractiveAndTheEchoRules)
{
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject({}));
    // All handlers write into one list, so the final comparison checks their order and that no
    // further call came, besides the values.
    QStringList seen;
    root->Handlers.echo = [&](const QString& t, std::uint32_t color, int option) {
        seen << QStringLiteral("echo %1 %2 %3").arg(t).arg(color).arg(option);
    };
    root->Handlers.messageBox = [&](const QString& t, const QString& c, std::uint32_t f) {
        seen << QStringLiteral("box %1 %2 %3").arg(t, c).arg(f);
        return 7;
    };
    // The added "!" shows both directions at once: the command the handler received and that its
    // answer comes back as the member's result.
    root->Handlers.dialogBox = [&](const QString& command) { return command + "!"; };
    // The third argument is a Boolean here, and true must reach the handler as option 1. The next
    // call leaves out colour and option, and both arrive as 0.
    call(root.get(), "Echo", DISPATCH_METHOD, {Variant::fromString("blue"), Variant::fromInt(255), Variant::fromBool(true)});
    call(root.get(), "Echo", DISPATCH_METHOD, {Variant::fromString("plain")});
    // The flags are handed on as an unsigned 32-bit number, so -1 is logged as 4294967295. The 7
    // is the handler's own return value.
    EXPECT_EQ(7, call(root.get(), "MessageBox", DISPATCH_METHOD,
                      {Variant::fromString("t"), Variant::fromString("c"), Variant::fromInt(-1)})
                     .intValue());
    // The script passes only the parameters; the root object puts them into the
    // {Command:DialogBox,params:...} text before asking the handler.
    EXPECT_EQ("{Command:DialogBox,params:{\"a\":1}}!",
              call(root.get(), "DialogBox", DISPATCH_METHOD, {Variant::fromString("{\"a\":1}")}).toText());
    // From here on the handlers are still set but must not be asked: the message box gives 0
    // instead of 7, the dialog box an empty text instead of one ending in "!", and "hidden" stays
    // out of the list.
    invokeDispatch(root.get(), dispIdOf(root.get(), "Interactive"), DISPATCH_PROPERTYPUT, {Variant::fromBool(false)},
                   nullptr);
    call(root.get(), "Echo", DISPATCH_METHOD, {Variant::fromString("hidden")});
    EXPECT_EQ(0, call(root.get(), "MessageBox", DISPATCH_METHOD,
                      {Variant::fromString("t"), Variant::fromString("c"), Variant::fromInt(0)})
                     .intValue());
    EXPECT_EQ("", call(root.get(), "DialogBox", DISPATCH_METHOD, {Variant::fromString("{}")}).toText());
    EXPECT_EQ(QStringList({"echo blue 255 1", "echo plain 0 0", "box t c 4294967295"}), seen);
}

// ---- Arguments and the enumerator rules

TEST(Arguments, ItemsAndTheirBounds)
{
    auto root = ComPtr<TQuorObject>::adopt(
        new TQuorObject({TBatchFile{"/one.pdf", nullptr}, TBatchFile{"/two.pdf", nullptr}}));
    // The Variant stays in a variable because it holds the collection that the plain pointer below
    // refers to.
    const Variant a = get(root.get(), "Arguments");
    IDispatch* args = a.dispatchValue();
    ASSERT_TRUE(args);
    // Created once per root object.
    EXPECT_EQ(args, get(root.get(), "Arguments").dispatchValue());
    EXPECT_EQ(2, get(args, "Length").intValue());
    // The number of items can be read as the property Length and also by calling Count as a
    // method.
    EXPECT_EQ(2, call(args, "Count", DISPATCH_METHOD).intValue());
    EXPECT_EQ("/two.pdf", get(args, "Item", {Variant::fromInt(1)}).toText());
    // Outside the collection: an empty text, not an error.
    for (int i : {2, -1, 1000}) {
        const Variant v = get(args, "Item", {Variant::fromInt(i)});
        // The type is checked as well as the text, so that an empty Variant does not pass for an
        // empty text.
        EXPECT_EQ(VarType::String, v.type());
        EXPECT_EQ("", v.toText()) << i;
    }
}

TEST(Arguments, TheCollectionIsItsOwnEnumerator)
{
    auto args = ComPtr<TCmdLineArguments>::adopt(new TCmdLineArguments({"a", "b", "c"}));
    ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(S_OK, args->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(e.put())));
    Variant items[4];
    // Starts at a number that no call here can give, so a Next that leaves the count unwritten is
    // noticed.
    ULONG fetched = 99;
    // Moves the position past "a" and "b", which matters below: without a reset the next item
    // would be "c".
    EXPECT_EQ(S_OK, e->Next(2, items, &fetched));
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ("b", items[1].toText());

    // _NewEnum hands out the collection itself, moved to the first item.
    const Variant ne = get(args.get(), "_NewEnum");
    // The value is typed as an unknown, not as a dispatch object, so the enumerator interface has
    // to be queried from it.
    ASSERT_EQ(VarType::Unknown, ne.type());
    ComPtr<IEnumVARIANT> fromNewEnum;
    ASSERT_EQ(S_OK, ne.unknownValue()->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(fromNewEnum.put())));
    EXPECT_EQ(e.get(), fromNewEnum.get());
    // Reading through the older pointer gives "a" again, since _NewEnum moved the one position
    // they share. A second enumeration of the same collection therefore also moves the first.
    EXPECT_EQ(S_OK, e->Next(1, items, &fetched));
    EXPECT_EQ("a", items[0].toText());

    // Asking for more than is left: what is left, S_FALSE.
    EXPECT_EQ(S_FALSE, e->Next(4, items, &fetched));
    // After "a" two items are left of the four asked for: "b" goes to items[0] and "c" to
    // items[1].
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ("c", items[1].toText());

    // Skip past the end rests on the last item.
    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_OK, e->Skip(1));
    // From "b" five steps would pass the end. The position stops at "c" and not behind it, so the
    // Next that follows still delivers an item with S_OK.
    EXPECT_EQ(S_FALSE, e->Skip(5));
    EXPECT_EQ(S_OK, e->Next(1, items, &fetched));
    EXPECT_EQ("c", items[0].toText());

    // Clone is the collection itself, at the same position.
    e->Reset();
    e->Skip(1);
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(S_OK, e->Clone(clone.put()));
    // A COM clone usually has a position of its own. Here both pointers are one object, so reading
    // through the clone moves the original too.
    EXPECT_EQ(e.get(), clone.get());
    EXPECT_EQ(S_OK, clone->Next(1, items, &fetched));
    EXPECT_EQ("b", items[0].toText());

    // An empty collection: Skip rests on the first item.
    auto none = ComPtr<TCmdLineArguments>::adopt(new TCmdLineArguments({}));
    // With no items a step forward cannot be made, so Skip(1) reports S_FALSE, and Next does too
    // and writes a count of 0. Skip(0) asks for nothing and succeeds.
    EXPECT_EQ(S_FALSE, none->Skip(1));
    EXPECT_EQ(S_FALSE, none->Next(1, items, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, none->Skip(0));
}

// ---- Progress bar and clipboard

TEST(ProgressBar, CachesWithoutHandlerAndTakesTheHandlersValues)
{
    auto bar = ComPtr<TBTProgressBar>::adopt(new TBTProgressBar);
    // Without a handler nothing limits the value, so even -5 is kept and read back as it is.
    invokeDispatch(bar.get(), dispIdOf(bar.get(), "Position"), DISPATCH_PROPERTYPUT, {Variant::fromInt(-5)}, nullptr);
    EXPECT_EQ(-5, get(bar.get(), "Position").intValue());

    // Declared before the bar whose handler refers to it, so it is destroyed after the bar.
    std::vector<TProgressValues> asked;
    // The handler gets the values by reference and its changes become the bar's values. It stores
    // a copy before changing them, so the list shows what the bar asked for and not what it was
    // given.
    auto handled = ComPtr<TBTProgressBar>::adopt(new TBTProgressBar([&](TProgressValues& v) {
        asked.push_back(v);
        v.Min = 1;
        v.Max = 9;
        v.Position = std::clamp(v.Position, v.Min, v.Max);
    }));
    // A handler present at construction is asked once, without applying.
    ASSERT_EQ(1u, asked.size());
    EXPECT_FALSE(asked[0].Apply);
    // The 1 was written by the handler during construction: the bar takes over the answer of that
    // first question even though nothing was to be applied.
    EXPECT_EQ(1, get(handled.get(), "Min").intValue());
    invokeDispatch(handled.get(), dispIdOf(handled.get(), "Position"), DISPATCH_PROPERTYPUT, {Variant::fromInt(50)},
                   nullptr);
    ASSERT_EQ(2u, asked.size());
    EXPECT_TRUE(asked[1].Apply);
    // The request carries 50 as the script set it. The handler limits it to its range of 1 to 9,
    // and the bar then reports 9.
    EXPECT_EQ(50, asked[1].Position);
    EXPECT_EQ(9, get(handled.get(), "Position").intValue());
}

namespace {
// Plays the desktop for the clipboard and dialog tests. It counts the writes to the clipboard, and
// its file dialog always reports success, so a cancelled dialog in a test cannot come from here.
class FakeDesktop final : public TQuorUiServices {
public:
    QString clip = "old";
    // A write of the same text would not show in clip, but it does show in this count.
    int sets = 0;
    QString ClipboardText() override { return clip; }
    void SetClipboardText(const QString& text) override
    {
        clip = text;
        ++sets;
    }
    bool ExecuteFileDialog(TFileDialogSettings&, bool) override { return true; }
    void BringWindowToFront(std::uint32_t, bool) override {}
};
} // namespace

TEST(Clipboard, EmptyTextLeavesTheClipboard)
{
    // Declared before the root object, which gets only a plain pointer to it, so the desktop is
    // still there when the root object is released.
    FakeDesktop desktop;
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject({}));
    root->Ui = &desktop;
    const Variant c1 = get(root.get(), "Clipboard");
    const Variant c2 = get(root.get(), "Clipboard");
    EXPECT_NE(c1.dispatchValue(), c2.dispatchValue()); // a new object each time
    IDispatch* clip = c1.dispatchValue();
    EXPECT_EQ("old", get(clip, "AsText").toText());
    // Putting an empty text must not reach the desktop at all, so the count stays 0 and the
    // clipboard keeps "old".
    invokeDispatch(clip, dispIdOf(clip, "AsText"), DISPATCH_PROPERTYPUT, {Variant::fromString("")}, nullptr);
    EXPECT_EQ(0, desktop.sets);
    invokeDispatch(clip, dispIdOf(clip, "AsText"), DISPATCH_PROPERTYPUT, {Variant::fromString("new")}, nullptr);
    EXPECT_EQ(1, desktop.sets);
    // This object was made before the text was put through the other one. It still reads "new", so
    // clipboard objects keep no copy and ask the desktop each time.
    EXPECT_EQ("new", get(c2.dispatchValue(), "AsText").toText());
}

TEST(FileDialogs, SettingsPersistAndNobodyAnswers)
{
    FakeDesktop desktop;
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject({}));
    root->Ui = &desktop;
    const Variant firstValue = get(root.get(), "OpenDialog");
    IDispatch* first = firstValue.dispatchValue();
    // The settings are put on one dialog object and read from another made later, so they have to
    // live beyond the single dialog object.
    invokeDispatch(first, dispIdOf(first, "Title"), DISPATCH_PROPERTYPUT, {Variant::fromString("Pick")}, nullptr);
    invokeDispatch(first, dispIdOf(first, "FilterIndex"), DISPATCH_PROPERTYPUT, {Variant::fromInt(3)}, nullptr);
    const Variant second = get(root.get(), "OpenDialog");
    EXPECT_NE(first, second.dispatchValue());
    EXPECT_EQ("Pick", get(second.dispatchValue(), "Title").toText());
    EXPECT_EQ(3, get(second.dispatchValue(), "FilterIndex").intValue());
    // The save dialog has settings of its own; the title given to the open dialog does not appear
    // there.
    EXPECT_EQ("", get(get(root.get(), "SaveDialog").dispatchValue(), "Title").toText());
    // The tests run with TESSIVO_NONINTERACTIVE=1: cancelled, whatever the desktop would say.
    testing::internal::CaptureStderr();
    const Variant ok = call(second.dispatchValue(), "Execute", DISPATCH_METHOD);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(VarType::Bool, ok.type());
    // The fake desktop would have answered true, so false shows that its answer was not used. The
    // script gets a Boolean and not an error.
    EXPECT_FALSE(ok.boolValue());
    // The cancelled dialog leaves one line on the error output with its kind and title, here the
    // title inherited from the first object.
    EXPECT_EQ("Open dialog: Pick\n", err);
}

// ---- The server-mode object

TEST(QuorAutoObject, TheServerModeTable)
{
    auto object = ComPtr<TQuorAutoObject>::adopt(new TQuorAutoObject);
    // The server-mode object must answer to the same names with the same numbers as the scripts'
    // root object, since both are measured against one table.
    for (const TTypeMember& m : QuorInterface().members)
        EXPECT_EQ(m.dispId, dispIdOf(object.get(), QString::fromLatin1(m.name))) << m.name;
    EXPECT_FALSE(get(object.get(), "Interactive").boolValue());
    // The put is accepted with S_OK, yet Interactive still reads false afterwards, so a caller
    // that sets it gets no error and no effect.
    EXPECT_EQ(S_OK, invokeDispatch(object.get(), 216, DISPATCH_PROPERTYPUT, {Variant::fromBool(true)}, nullptr));
    EXPECT_FALSE(get(object.get(), "Interactive").boolValue());
    EXPECT_EQ("", call(object.get(), "DialogBox", DISPATCH_METHOD, {Variant::fromString("{}")}).toText());
    EXPECT_TRUE(get(object.get(), "ProgressBar").dispatchValue() == nullptr);
    EXPECT_TRUE(get(object.get(), "Host").dispatchValue() == nullptr);
    // Unlike ProgressBar and Host, which are null here, Arguments is a real collection without
    // items, so its Length can be asked.
    EXPECT_EQ(0, get(get(object.get(), "Arguments").dispatchValue(), "Length").intValue());
    EXPECT_EQ("", get(object.get(), "ScriptName").toText());
    EXPECT_EQ(0, call(object.get(), "MessageBox", DISPATCH_METHOD,
                      {Variant::fromString("t"), Variant::fromString("c"), Variant::fromInt(0)})
                     .intValue());
    EXPECT_EQ(TQuorObject::ProgramVersion(), get(object.get(), "Version").toText());
    EXPECT_EQ("a;b", call(object.get(), "VarToStr", DISPATCH_METHOD,
                          {arrayOf({Variant::fromString("a"), Variant::fromString("b")})})
                         .toText());
    HRESULT hr = S_OK;
    QString error;
    // The internal root object has an empty batch.
    EXPECT_EQ(0, get(get(object.get(), "SelectedFiles").dispatchValue(), "Count").intValue());
    EXPECT_TRUE(call(object.get(), "CreateDocumentMerger", DISPATCH_METHOD, {}, &hr, &error).dispatchValue());
    EXPECT_EQ(S_OK, hr) << error.toStdString();
    // Each of these takes the call and reports S_OK, even with a single number as argument, which
    // is not what ConnectObject gets from a script further down.
    for (const char* name : {"Sleep", "Echo", "Quit", "ConnectObject", "Alert"}) {
        call(object.get(), name, DISPATCH_METHOD, {Variant::fromInt(1)}, &hr);
        EXPECT_EQ(S_OK, hr) << name;
    }
}

// ---- A script sees the root object

namespace {

// A class with a default source interface whose one event has 20 arguments.
class EventTestObject final : public TModelObject<IScriptEventSource> {
public:
    // Builds the member table for this object. The method lambdas hold the plain this pointer, so
    // they are valid only as long as the object itself.
    EventTestObject()
    {
        static const TTypeInterface table{"IEventTest", {}, "", {}};
        DispatchMember fire;
        fire.name = "Fire";
        fire.method = [this](MemberCall& c) {
            // COM order: the last argument first; the first one is an object.
            std::vector<Variant> args(20);
            // Fills from the back: i = 0 writes 1 to args[19] and i = 18 writes 19 to args[1]. The
            // next two lines replace the first argument by the object and set the last to 20, so
            // the script sees the object, 2, 3 and so on up to 20.
            for (int i = 0; i < 19; ++i)
                args[static_cast<std::size_t>(19 - i)] = Variant::fromInt(i + 1);
            args[19] = Variant::fromDispatch(this);
            args[0] = Variant::fromInt(20);
            // Points into args and copies nothing, so the vector must live until the last sink has
            // been called.
            DISPPARAMS p;
            p.rgvarg = args.data();
            p.cArgs = 20;
            // Keeps the result of the last sink only, and stays S_OK when no sink is connected.
            HRESULT last = S_OK;
            for (auto& sink : m_sinks) {
                ComPtr<IDispatch> d;
                if (SUCCEEDED(sink->QueryInterface(kSourceIid, reinterpret_cast<void**>(d.put()))))
                    last = d->Invoke(1, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
            }
            *c.result = Variant::fromInt(last == S_OK ? 0 : 1);
            return S_OK;
        };
        DispatchMember quiet;
        quiet.name = "FireUnhandled";
        quiet.method = [this](MemberCall& c) {
            HRESULT last = S_OK;
            for (auto& sink : m_sinks) {
                ComPtr<IDispatch> d;
                // Event 2 is announced under the name "Nobody", for which the script has no
                // function. The sink is expected to answer S_FALSE, which this method reports to
                // the script as 1.
                if (SUCCEEDED(sink->QueryInterface(kSourceIid, reinterpret_cast<void**>(d.put()))))
                    last = d->Invoke(2, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr);
            }
            *c.result = Variant::fromInt(last == S_FALSE ? 1 : 0);
            return S_OK;
        };
        DispatchMember name;
        name.name = "Name";
        name.get = [](MemberCall& c) {
            *c.result = Variant::fromString("source");
            return S_OK;
        };
        SetMembers(table, {fire, quiet, name});
    }
    // Tells the connecting side which interface to serve and which number belongs to which event
    // name. The script's function is found by prefix and name, so "ev_" and "Ping" lead to
    // ev_Ping.
    HRESULT GetDefaultSourceInterface(TEventInterfaceInfo* info) override
    {
        info->iid = kSourceIid;
        info->events = {{1, "Ping"}, {2, "Nobody"}};
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        // The sink is kept for the later calls of Fire. The cookie is the number of sinks after
        // adding, so the first one gets 1 and none gets 0.
        m_sinks.emplace_back(sink);
        *cookie = static_cast<DWORD>(m_sinks.size());
        return S_OK;
    }
    // The same constant is announced as the source interface and asked of each sink, and the two
    // must agree or the events would find no receiver.
    static constexpr IID kSourceIid = platform::guidLiteral("{5D0C2B8E-1F4A-4E3B-9C77-2A61F0D3B9E4}");

private:
    std::vector<ComPtr<IUnknown>> m_sinks;
};

// One script site with a root object, wired together as a script run needs them. The site is
// declared first and so outlives this structure's reference to the root object.
struct ScriptRun {
    TvrtActiveScriptSite site;
    ComPtr<TQuorObject> root = ComPtr<TQuorObject>::adopt(new TQuorObject({}));
    QStringList errors;

    ScriptRun()
    {
        site.OnError = [this](TvrtActiveScriptSite*, int, int, const QString&, const QString& d, DWORD) {
            errors << d;
        };
        root->Site = &site;
        // Both names are given the same pointer, so a change made through one is visible through
        // the other.
        site.AddNamedObject("quor", root.get(), false);
        site.AddNamedObject("WScript", root.get(), false);
    }
    // Takes the plain pointer to the site away before either member is destroyed, so nothing
    // released during teardown can reach the site through the root object.
    ~ScriptRun() { root->Site = nullptr; }
    // Runs the code and then evaluates the expression in the same site, so the expression sees the
    // variables the code has set. The value may be a reference to a variable, hence the deref
    // before it is read as text.
    QString eval(const QString& code, const QString& expression)
    {
        site.Execute(code, 0);
        Variant v;
        site.EvaluateExpression(expression, 0, v);
        return v.deref().toText();
    }
};

} // namespace

TEST(RootInScript, QuorAndWScriptAreOneObject)
{
    ScriptRun run;
    // Set through one name, read through the other and as a global member.
    EXPECT_EQ("false|false",
              run.eval("WScript.Interactive = false;", "quor.Interactive + '|' + Interactive"));
    // The reverse direction, which also puts the flag back to true.
    EXPECT_EQ("true|true", run.eval("quor.Interactive = true;", "WScript.Interactive + '|' + Interactive"));
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join('\n').toStdString();
}

TEST(RootInScript, EventsReachTheScriptWithEveryArgument)
{
    // The class name is registered outside any single run, so it is removed again at the end of
    // the test. Each CreateObject call gets a new object from this function.
    registerScriptClass("Tessivo.EventTest", [] {
        return ComPtr<IDispatch>::adopt(static_cast<IDispatch*>(new EventTestObject));
    });
    ScriptRun run;
    const QString code =
        "var got = '', kinds = '';"
        "function ev_Ping() { var a = []; for (var i = 0; i < arguments.length; ++i) a.push(i == 0 ? arguments[0].Name : arguments[i]); got = a.join(','); }"
        "var o = CreateObject('Tessivo.EventTest', 'ev_');"
        "var fired = o.Fire(); var unhandled = o.FireUnhandled();"
        // ConnectObject adds a second sink for the same object.
        "function two_Ping(a) { kinds += a.Name; }"
        "ConnectObject(o, 'two_'); o.Fire();";
    // The parts are got, fired, unhandled and kinds. fired is 0 because ev_Ping was found,
    // unhandled is 1 because Nobody has no function, and kinds holds "source" once because
    // two_Ping was connected only before the second Fire.
    EXPECT_EQ("source,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20|0|1|source",
              run.eval(code, "got + '|' + fired + '|' + unhandled + '|' + kinds"));
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join('\n').toStdString();
    // Without a prefix nothing is connected; an object without events is not an error.
    EXPECT_EQ("ok", run.eval("var p = CreateObject('Tessivo.EventTest'); ConnectObject(quor, 'x_');", "'ok'"));
    unregisterScriptClass("Tessivo.EventTest");
}
