/*
 * Keeps a document's scripts as a graph: an event points at the action it runs, and the action
 * points at its script text. AddEvent builds the graph and reuses an action or script whose object
 * number is already known, UnshareScript splits one event off again, and DeleteEvent frees an
 * event or moves it to the deleted lists. Events are owned by one private vector, actions and
 * scripts by two maps, and the other pointers only borrow from these. The template functions store
 * events as a compressed list and, when loading, parse all of it before adding anything.
 */
#include "pdf/engine/javascript/PdfJSActions.h"

#include "core/streaming/ZStreams.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>

namespace tessivo::pdf::engine {

namespace {

// Indexed by TJSEventKind, so the order must follow the enum. "C" stands at 8 (page close) and at
// 12 (calculate): a key gives its kind only together with the category.
const char* const kKeys[kJSEventKindCount] = {
    "JS", "OpenAction", "WC", "WS", "DS", "WP", "DP", "O", "C", "K", "F", "V",
    "C",  "A",          "U",  "D",  "E",  "X",  "Fo", "Bl", "PO", "PC", "PV", "PI",
};

// Takes the pointer out and keeps the order of the rest; the event itself is not freed.
template <typename List> void eraseFrom(List& list, TJSActionEvent* event)
{
    list.erase(std::remove(list.begin(), list.end(), event), list.end());
}

// Smallest stored event: two bytes, the index and two empty lengths.
constexpr int64_t kMinEventBytes = 1 + 1 + 4 + 4 + 4;

// Little-endian on every host, as TBodyReader::Int reads it: 1 is stored as 01 00 00 00.
void putInt(QByteArray& out, int32_t v)
{
    char b[4];
    qToLittleEndian<int32_t>(v, b);
    out.append(b, 4);
}

// The length counts UTF-8 bytes, not characters: a single "é" is stored with length 2.
void putText(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    putInt(out, int32_t(utf8.size()));
    out += utf8;
}

// Callers may pass no error object, which is the default in the header.
void setError(TJSTemplateError* error, const QString& message)
{
    if (error)
        error->Message = message;
}

// Reads the inflated body of a template: every length is checked against
// the bytes left before anything is taken.
class TBodyReader {
public:
    // Keeps a reference, so the byte array must outlive the reader.
    explicit TBodyReader(const QByteArray& bytes) : bytes_(bytes) {}
    int64_t Left() const { return bytes_.size() - pos_; }
    bool Int(int32_t& v)
    {
        if (Left() < 4)
            return false;
        v = qFromLittleEndian<int32_t>(bytes_.constData() + pos_);
        pos_ += 4;
        return true;
    }
    bool Byte(uint8_t& v)
    {
        if (Left() < 1)
            return false;
        v = uint8_t(bytes_[pos_++]);
        return true;
    }
    bool Text(QString& text)
    {
        int32_t length = 0;
        // Int has already moved past the length, so Left() is what remains for the text itself.
        // The length is signed, hence the test for a negative one; 0 gives an empty text.
        if (!Int(length) || length < 0 || length > Left())
            return false;
        text = QString::fromUtf8(bytes_.constData() + pos_, length);
        pos_ += length;
        return true;
    }

private:
    const QByteArray& bytes_;
    qsizetype pos_ = 0;
};

} // namespace

QByteArray JSEventKey(int kind) { return kind >= 0 && kind < kJSEventKindCount ? QByteArray(kKeys[kind]) : QByteArray(); }

// Works on ranges of enum values, so the numbering of TJSEventKind matters. Fields take 9 to 23,
// annotations 13 to 23: the difference is the four field triggers K, F, V and C.
bool JSEventKindFits(int category, int kind)
{
    switch (category) {
    case jecDocLevel: return kind == jekDocLevel;
    case jecDocument: return kind >= jekOpenAction && kind <= jekDidPrint;
    case jecPage: return kind == jekPageOpen || kind == jekPageClose;
    case jecAnnotation: return kind >= jekAction && kind <= jekPageInvisible;
    case jecField: return kind >= jekKeystroke && kind <= jekPageInvisible;
    default: return false;
    }
}

// ---- Events ---------------------------------------------------------------------

QString TJSActionEvent::GetScript() const
{
    return Action && Action->JSObject ? Action->JSObject->Script : QString();
}

// Writes into the script object, which other actions and events may share; they then show the new
// text too. UnshareScript must come first when just this event is to change.
void TJSActionEvent::SetScript(const QString& script)
{
    if (Action && Action->JSObject)
        Action->JSObject->Script = script;
}

bool TJSActionEvent::IsChanged() const
{
    if (Name != LoadedName)
        return true;
    if (Deleted || !Action || !Action->JSObject)
        return false;
    // An edit of a shared script makes every event that reaches it report a change, and setting
    // the loaded text again takes the change back.
    const TPDFJSObject& s = *Action->JSObject;
    return !s.LoadedScript || *s.LoadedScript != s.Script;
}

bool TPDFJSActionsList::HasChanges() const
{
    if (!DeletedEvents.empty())
        return true;
    return std::any_of(Items.begin(), Items.end(), [](const TJSActionEvent* e) { return e->IsNew || e->IsChanged(); });
}

void TPDFJSActionsList::MarkNew()
{
    for (TJSActionEvent* e : Items)
        e->IsNew = true;
}

// ---- The event list -----------------------------------------------------------

TPDFJSEventActionsList::TPDFJSEventActionsList() = default;
TPDFJSEventActionsList::~TPDFJSEventActionsList() = default;

TPDFJSObject* TPDFJSEventActionsList::newScript(const QString& script, TPDFObjectRef ref)
{
    // Scripts with an object number are filed under it; direct and new ones count down from -1, so
    // the two kinds of key cannot meet. A slot already in use would be replaced, which is why
    // AddEvent looks the number up first.
    const int32_t key = ref.Number > 0 ? ref.Number : --NextScriptID;
    auto& slot = ScriptMap[key];
    slot = std::make_unique<TPDFJSObject>(script, ref);
    return slot.get();
}

// Two events with action 12 share one TPDFJSAction with RefCount 2. Actions 12 and 15 that both
// name script 20 stay separate but share one TPDFJSObject with RefCount 2. For a known number the
// script text passed in is ignored.
int TPDFJSEventActionsList::AddEvent(const QString& name, const QString& script, bool refuseShared,
                                     int32_t holderObject, int32_t chainPosition, uint8_t kind, uint8_t category,
                                     TPDFObjectRef scriptRef, TPDFObjectRef holderRef, TPDFObjectRef actionRef,
                                     int32_t index)
{
    // Tested before anything is touched, because category indexes Categories below.
    if (category >= kJSCategoryCount || kind >= kJSEventKindCount)
        return -1;
    TPDFJSAction* action = nullptr;
    if (actionRef.Number > 0) {
        if (auto it = ActionMap.find(actionRef.Number); it != ActionMap.end()) {
            if (refuseShared)
                return -1;
            action = it->second.get();
            ++action->RefCount;
        }
    }
    // A script's RefCount counts the actions that use it, not the events: it rises here, for a new
    // action, and not when an event joins a known one.
    if (!action) {
        TPDFJSObject* js = nullptr;
        if (scriptRef.Number > 0) {
            if (auto it = ScriptMap.find(scriptRef.Number); it != ScriptMap.end()) {
                js = it->second.get();
                ++js->RefCount;
            }
        }
        if (!js)
            js = newScript(script, scriptRef);
        const int32_t key = actionRef.Number > 0 ? actionRef.Number : --NextActionID;
        auto& slot = ActionMap[key];
        slot = std::make_unique<TPDFJSAction>(js, holderRef, actionRef);
        action = slot.get();
    }
    auto event = std::make_unique<TJSActionEvent>();
    event->Action = action;
    event->Name = name;
    event->LoadedName = name;
    event->Kind = kind;
    event->Category = category;
    event->Index = index;
    event->HolderObject = holderObject;
    event->ChainPosition = chainPosition;
    // Clear does not reset this counter, so an Id is not given twice by the same list.
    event->Id = ++nextId_;
    TJSActionEvent* e = event.get();
    owned_.push_back(std::move(event));
    Items.push_back(e);
    Categories[category].Items.push_back(e);
    changed();
    return Count() - 1;
}

// With an action used by two events, its count drops to 1 and this event gets a new action with
// the copied script. With a private action, just its script is replaced. The replaced script stays
// in ScriptMap until Clear.
void TPDFJSEventActionsList::UnshareScript(TJSActionEvent* event)
{
    if (!event || !event->Action || !event->Action->JSObject)
        return;
    TPDFJSAction* action = event->Action;
    TPDFJSObject* old = action->JSObject;
    TPDFJSObject* script = newScript(old->Script, {});
    // Without a loaded text the copy counts as changed even before it is edited, so the writer
    // gives it a place of its own.
    script->LoadedScript.reset();
    // The old script loses a user only where its action takes the new one:
    // a shared action is left as it is, and the copy gets the new script.
    if (action->RefCount <= 1 && old->RefCount > 1)
        --old->RefCount;
    if (action->RefCount > 1) {
        --action->RefCount;
        auto& slot = ActionMap[--NextActionID];
        slot = std::make_unique<TPDFJSAction>(script, action->HolderRef, TPDFObjectRef{});
        action = slot.get();
        event->ActionUnshared = true;
    }
    action->JSObject = script;
    event->Action = action;
}

void TPDFJSEventActionsList::DeleteEvent(TJSActionEvent* event, bool discard)
{
    if (!event)
        return;
    eraseFrom(Items, event);
    if (event->Category < kJSCategoryCount)
        eraseFrom(Categories[event->Category].Items, event);
    // A new event is in no document yet, so nothing has to be removed when saving. Pointers to it
    // are invalid after this branch.
    if (discard && event->IsNew) {
        if (event->Action && event->Action->RefCount > 1)
            --event->Action->RefCount;
        owned_.erase(std::remove_if(owned_.begin(), owned_.end(),
                                    [event](const std::unique_ptr<TJSActionEvent>& p) { return p.get() == event; }),
                     owned_.end());
    } else {
        // Kept because the writer needs its holder and chain position to take the action out of
        // the document.
        event->Deleted = true;
        if (event->Category < kJSCategoryCount)
            Categories[event->Category].DeletedEvents.push_back(event);
        Deleted.Items.push_back(event);
    }
    changed();
}

// Tests Deleted.Items, since DeleteEvent records removals there and in the category lists, not in
// this list's own DeletedEvents.
bool TPDFJSEventActionsList::IsModified() const
{
    if (!Deleted.Items.empty())
        return true;
    return std::any_of(Items.begin(), Items.end(), [](const TJSActionEvent* e) { return e->IsNew || e->IsChanged(); });
}

// Events, actions and scripts are freed here, so pointers obtained earlier must not be used
// afterwards.
void TPDFJSEventActionsList::Clear()
{
    Items.clear();
    DeletedEvents.clear();
    for (TPDFJSActionsList& c : Categories) {
        c.Items.clear();
        c.DeletedEvents.clear();
    }
    Deleted.Items.clear();
    owned_.clear();
    ActionMap.clear();
    ScriptMap.clear();
    NextActionID = 0;
    NextScriptID = 0;
    Complete = true;
    Incomplete.clear();
    changed();
}

TJSActionEvent* TPDFJSEventActionsList::FindEvent(int32_t id) const
{
    for (TJSActionEvent* e : Items)
        if (e->Id == id)
            return e;
    return nullptr;
}

// Can be lower than the action's RefCount, which an event kept as deleted still holds.
int TPDFJSEventActionsList::SharedCount(const TPDFJSAction* action) const
{
    return int(std::count_if(Items.begin(), Items.end(), [action](const TJSActionEvent* e) { return e->Action == action; }));
}

// ---- Templates -------------------------------------------------------------------

bool TPDFJSEventActionsList::SaveToDevice(QIODevice& device, TJSTemplateError* error) const
{
    // Annotation and field events stand for objects of their document: a
    // template keeps the rest.
    QByteArray body;
    int32_t count = 0;
    for (const TJSActionEvent* e : Items) {
        if (e->Category > jecPage)
            continue;
        ++count;
        body += char(e->Category);
        body += char(e->Kind);
        putInt(body, e->Index);
        putText(body, e->Name);
        putText(body, e->GetScript());
    }
    // The count is known only after the loop, so it goes into a separate head written before the
    // body.
    QByteArray head;
    putInt(head, count);
    if (device.write(kJSTemplateMagic, 8) != 8) {
        setError(error, QStringLiteral("the template cannot be written"));
        return false;
    }
    TZCompressionStream z(device);
    if (z.write(head) != head.size() || z.write(body) != body.size() || !z.finish()) {
        setError(error, QStringLiteral("the template cannot be written"));
        return false;
    }
    return true;
}

bool TPDFJSEventActionsList::SaveToFile(const QString& fileName, TJSTemplateError* error) const
{
    // QSaveFile replaces the target only in commit, so an early return leaves an existing template
    // as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, fileName + QStringLiteral(": cannot be created"));
        return false;
    }
    if (!SaveToDevice(file, error))
        return false;
    if (!file.commit()) {
        setError(error, fileName + QStringLiteral(": cannot be written"));
        return false;
    }
    return true;
}

bool TPDFJSEventActionsList::LoadFromFile(const QString& fileName, TJSTemplateError* error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, fileName + QStringLiteral(": cannot be opened"));
        return false;
    }
    // Only the compressed bytes are held; the inflated body is capped.
    if (file.size() > kJSTemplateMaxBytes) {
        // This return does not reach LoadFromBytes, which empties the list otherwise.
        Clear();
        setError(error, QStringLiteral("the template is too large"));
        return false;
    }
    return LoadFromBytes(file.readAll(), error);
}

bool TPDFJSEventActionsList::LoadFromBytes(const QByteArray& bytes, TJSTemplateError* error)
{
    Clear();
    if (bytes.size() < 8 || !bytes.startsWith(kJSTemplateMagic)) {
        setError(error, QStringLiteral("not a script template"));
        return false;
    }
    QBuffer source;
    source.setData(bytes.mid(8));
    source.open(QIODevice::ReadOnly);
    TZDecompressionStream z(source, kJSTemplateMaxBytes);
    z.open(QIODevice::ReadOnly);
    QByteArray body;
    // An empty chunk may mean the end, damage or the size limit; the two tests after the loop tell
    // them apart.
    while (true) {
        const QByteArray chunk = z.read(1 << 16);
        if (chunk.isEmpty())
            break;
        body += chunk;
    }
    if (z.tooLarge()) {
        setError(error, QStringLiteral("the template inflates past its limit"));
        return false;
    }
    if (z.damaged()) {
        setError(error, QStringLiteral("the template's compressed data is damaged"));
        return false;
    }

    // Everything is checked before the list takes anything: a damaged
    // template loads nothing rather than a part that looks whole.
    struct TStored {
        uint8_t category = 0, kind = 0;
        int32_t index = 0;
        QString name, script;
    };
    TBodyReader in(body);
    int32_t count = 0;
    // Checked before the vector is sized, so that a false count cannot ask for huge memory: with
    // 100 bytes left, at most 100 / 14 = 7 events are accepted.
    if (!in.Int(count) || count < 0 || count > in.Left() / kMinEventBytes) {
        setError(error, QStringLiteral("the template's event count does not fit its data"));
        return false;
    }
    std::vector<TStored> events;
    events.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        TStored& s = events[size_t(i)];
        if (!in.Byte(s.category) || !in.Byte(s.kind) || !in.Int(s.index) || !in.Text(s.name) || !in.Text(s.script)) {
            setError(error, QStringLiteral("the template ends inside event %1").arg(i + 1));
            return false;
        }
        if (!JSEventKindFits(s.category, s.kind)) {
            setError(error, QStringLiteral("event %1 of the template has trigger %2 in category %3")
                                .arg(i + 1)
                                .arg(s.kind)
                                .arg(s.category));
            return false;
        }
    }
    if (in.Left() != 0) {
        setError(error, QStringLiteral("the template holds more than its events"));
        return false;
    }
    // No references are passed, so each event gets an action and a script of its own; the two -1
    // values say that it has no holder and no chain position.
    for (const TStored& s : events)
        AddEvent(s.name, s.script, false, -1, -1, s.kind, s.category, {}, {}, {}, s.index);
    MarkNew();
    return true;
}

} // namespace tessivo::pdf::engine
