#pragma once
// The JavaScript of a document as the document-JavaScript editor sees it:
// events (one place where an action runs), the actions they run and the
// script texts, shared by object number as the document shares them, so
// that an edit of a shared script reaches every event that uses it unless
// the event first gets a private copy. Sets of events are stored in the
// template file ("PDFJST01" and a zlib stream).

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo::pdf::engine {

// The trigger of an event; its key is JSEventKey(kind).
enum TJSEventKind : uint8_t {
    jekDocLevel = 0,
    jekOpenAction = 1,
    jekWillClose = 2,
    jekWillSave = 3,
    jekDidSave = 4,
    jekWillPrint = 5,
    jekDidPrint = 6,
    jekPageOpen = 7,
    jekPageClose = 8,
    jekKeystroke = 9,
    jekFormat = 10,
    jekValidate = 11,
    jekCalculate = 12,
    jekAction = 13,
    jekMouseUp = 14,
    jekMouseDown = 15,
    jekEnter = 16,
    jekExit = 17,
    jekFocus = 18,
    jekBlur = 19,
    jekPageOpenAnnot = 20,
    jekPageCloseAnnot = 21,
    jekPageVisible = 22,
    jekPageInvisible = 23,
};
inline constexpr int kJSEventKindCount = 24;

enum TJSEventCategory : uint8_t {
    jecDocLevel = 0,
    jecDocument = 1,
    jecPage = 2,
    jecAnnotation = 3,
    jecField = 4,
};
inline constexpr int kJSCategoryCount = 5;

// The trigger key without its slash ("OpenAction", "WC", "O", ...); "JS"
// for a document-level script; empty outside 0..23.
QByteArray JSEventKey(int kind);
// Whether an event of kind can stand in category (a page's O is no
// catalog's; annotations have no K, F, V or C).
bool JSEventKindFits(int category, int kind);

// One script text.
class TPDFJSObject {
public:
    TPDFJSObject(const QString& script, TPDFObjectRef ref) : Ref(ref), Script(script), LoadedScript(script) {}
    // The object holding the script (an indirect string or stream); number 0
    // when direct or new.
    TPDFObjectRef Ref;
    QString Script;
    // The text as loaded; none for a private copy, which counts as changed.
    std::optional<QString> LoadedScript;
    int32_t RefCount = 1;
};

// One JavaScript action dictionary.
class TPDFJSAction {
public:
    TPDFJSAction(TPDFJSObject* script, TPDFObjectRef holder, TPDFObjectRef ref)
        : Ref(ref), HolderRef(holder), JSObject(script)
    {
    }
    TPDFObjectRef Ref;       // number 0: direct or new
    TPDFObjectRef HolderRef; // the previous action of a /Next chain, or none
    int32_t RefCount = 1;
    TPDFJSObject* JSObject = nullptr; // owned by the list's script map
};

// One place where an action runs.
class TJSActionEvent {
public:
    TPDFJSAction* Action = nullptr; // owned by the list's action map
    // Page number (from 1) for page and annotation events; -1 for document
    // events read from a file; the stored value for template events.
    int32_t Index = -1;
    uint8_t Kind = 0;
    uint8_t Category = 0;
    QString Name;
    QString LoadedName;
    // The name-tree key's stored bytes (clear) of a document-level script
    // read from a document: what a rewrite of the tree drops when the
    // script is renamed or deleted.
    QByteArray TreeKey;
    bool IsNew = false;
    bool Deleted = false;
    bool ActionUnshared = false;
    int32_t ChainPosition = 0; // -1 for template events
    int32_t HolderObject = -1; // -1 for document-level scripts and template events
    // A stable number for people and the probe, given when the event is added.
    int32_t Id = 0;

    QString GetScript() const;
    void SetScript(const QString& script);
    // The name or the script differs from what was loaded (as Unicode text);
    // a deleted event's script does not count.
    bool IsChanged() const;
};

class TPDFJSActionsList {
public:
    virtual ~TPDFJSActionsList() = default;
    int Count() const { return int(Items.size()); }
    TJSActionEvent* GetEvent(int n) const { return n >= 0 && n < Count() ? Items[size_t(n)] : nullptr; }
    // Deleted events of the list, or an event changed or new.
    bool HasChanges() const;
    void MarkNew();

    std::vector<TJSActionEvent*> Items;
    std::vector<TJSActionEvent*> DeletedEvents;
};

// Why a template could not be loaded or saved.
struct TJSTemplateError {
    QString Message;
};

class TPDFJSEventActionsList : public TPDFJSActionsList {
public:
    TPDFJSEventActionsList();
    ~TPDFJSEventActionsList() override;
    TPDFJSEventActionsList(const TPDFJSEventActionsList&) = delete;
    TPDFJSEventActionsList& operator=(const TPDFJSEventActionsList&) = delete;

    // Adds an event (see the model's rules on sharing): the index in the
    // list, or -1 when refuseShared is set and the action is listed already.
    int AddEvent(const QString& name, const QString& script, bool refuseShared, int32_t holderObject,
                 int32_t chainPosition, uint8_t kind, uint8_t category, TPDFObjectRef scriptRef,
                 TPDFObjectRef holderRef, TPDFObjectRef actionRef, int32_t index);
    // Gives the event a private script (and a private action when the action
    // is shared), so that an edit leaves the other events as they are.
    void UnshareScript(TJSActionEvent* event);
    // A new event with discard is freed; any other is kept as deleted.
    void DeleteEvent(TJSActionEvent* event, bool discard);
    bool IsModified() const;
    // Every event, maps and counters dropped.
    void Clear();

    // The event with that Id, among the listed ones; null when none.
    TJSActionEvent* FindEvent(int32_t id) const;
    // The number of listed events whose action is action.
    int SharedCount(const TPDFJSAction* action) const;

    // The template file: events of categories 0 to 2 in list order. False
    // when the file cannot be written (error says why).
    bool SaveToFile(const QString& fileName, TJSTemplateError* error = nullptr) const;
    bool SaveToDevice(QIODevice& device, TJSTemplateError* error = nullptr) const;
    // Loads a template: the list is emptied first; a file that is missing,
    // of another kind or damaged loads nothing and error says why. Every
    // event loaded is new.
    bool LoadFromFile(const QString& fileName, TJSTemplateError* error = nullptr);
    bool LoadFromBytes(const QByteArray& bytes, TJSTemplateError* error = nullptr);

    std::map<int32_t, std::unique_ptr<TPDFJSObject>> ScriptMap;
    int32_t NextScriptID = 0;
    std::map<int32_t, std::unique_ptr<TPDFJSAction>> ActionMap;
    int32_t NextActionID = 0;
    std::array<TPDFJSActionsList, kJSCategoryCount> Categories;
    TPDFJSActionsList Deleted;
    std::function<void()> OnChange;
    QString FileName;
    // False when the last read of a document ended early (damage, cancel,
    // a bound met): the list then lacks events the document has.
    bool Complete = true;
    // What ended the read early; empty when it was complete.
    QString Incomplete;

private:
    void changed() const
    {
        if (OnChange)
            OnChange();
    }
    TPDFJSObject* newScript(const QString& script, TPDFObjectRef ref);
    std::vector<std::unique_ptr<TJSActionEvent>> owned_;
    int32_t nextId_ = 0;
};

// The template's signature.
inline constexpr char kJSTemplateMagic[] = "PDFJST01";
// A template inflates to this many bytes at most.
inline constexpr int64_t kJSTemplateMaxBytes = 64LL << 20;

} // namespace tessivo::pdf::engine
