#pragma once
// What a stamp does when it is clicked in a viewer: open a URI, run a
// JavaScript script, play a sound. The actions are kept in the stamp model
// stream as a property list of the class library's streaming, as Free
// Pascal's writer gives it, and written into an output as action
// dictionaries chained with /Next, grouped by trigger for a widget.

#include "pdf/engine/objects/PdfObject.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

class TStampObject;

class TStampObjectOnClickCustomAction : public QObject {
    Q_OBJECT
    Q_PROPERTY(TPDFActionTriggerType ActionTriggerType MEMBER ActionTriggerType)
public:
    enum TPDFActionTriggerType : uint8_t { ttMouseUp, ttMouseDown, ttMouseEnter, ttMouseExit, ttOnFocus, ttOnBlur };
    Q_ENUM(TPDFActionTriggerType)

    // 0 URI, 1 JavaScript, 2 sound.
    uint8_t Kind = 0;
    TPDFActionTriggerType ActionTriggerType = ttMouseUp;

    // Kind and trigger; the kinds add their own fields when the source is
    // of their class.
    virtual void Assign(const TStampObjectOnClickCustomAction& source);
    virtual QByteArray GetTitle() const { return {}; }
    virtual void SetTitle(const QByteArray&) {}
    // The text between "<<" and the optional /Next of the action object
    // number, its strings encrypted for that number; objects it needs are
    // written first with numbers from counter. False when the output could
    // not be written.
    virtual bool WriteAction(int32_t number, int32_t& counter, TPDFXrefObj* xref, QByteArray& actionText,
                             QIODevice* output, TPasswordPDFSecurity* handler) = 0;
    // Files the action carries inside the model stream.
    virtual void SaveEmbeddedData(QIODevice& stream, TStampObject* object);
    virtual void LoadEmbeddedData(QIODevice& stream, TStampObject* object);
    // The same action written once serves every stamp of an output: the
    // kind and the whole of what the action does.
    virtual QByteArray GetKey() const { return {}; }
    // A new action of the same class (the virtual constructor).
    virtual std::unique_ptr<TStampObjectOnClickCustomAction> NewInstance() const = 0;
    std::unique_ptr<TStampObjectOnClickCustomAction> Clone() const;
};

class TStampObjectURIOnClickAction : public TStampObjectOnClickCustomAction {
    Q_OBJECT
    Q_PROPERTY(QString URI MEMBER URI)
public:
    TStampObjectURIOnClickAction() { Kind = 0; }
    QString URI;
    void Assign(const TStampObjectOnClickCustomAction& source) override;
    QByteArray GetTitle() const override;
    bool WriteAction(int32_t number, int32_t& counter, TPDFXrefObj* xref, QByteArray& actionText, QIODevice* output,
                     TPasswordPDFSecurity* handler) override;
    QByteArray GetKey() const override;
    std::unique_ptr<TStampObjectOnClickCustomAction> NewInstance() const override;
};

class TStampObjectJavaScriptOnClickAction : public TStampObjectOnClickCustomAction {
    Q_OBJECT
    Q_PROPERTY(QString Script MEMBER Script)
    Q_PROPERTY(QByteArray Title READ GetTitle WRITE SetTitle)
public:
    TStampObjectJavaScriptOnClickAction() { Kind = 1; }
    QString Script;
    QByteArray Title;
    void Assign(const TStampObjectOnClickCustomAction& source) override;
    QByteArray GetTitle() const override { return Title; }
    void SetTitle(const QByteArray& text) override { Title = text; }
    bool WriteAction(int32_t number, int32_t& counter, TPDFXrefObj* xref, QByteArray& actionText, QIODevice* output,
                     TPasswordPDFSecurity* handler) override;
    QByteArray GetKey() const override;
    std::unique_ptr<TStampObjectOnClickCustomAction> NewInstance() const override;
};

class TStampObjectPlaySoundOnClickAction : public TStampObjectOnClickCustomAction {
    Q_OBJECT
    Q_PROPERTY(QString SoundFilename MEMBER SoundFilename)
public:
    TStampObjectPlaySoundOnClickAction() { Kind = 2; }
    QString SoundFilename;
    void Assign(const TStampObjectOnClickCustomAction& source) override;
    QByteArray GetTitle() const override;
    bool WriteAction(int32_t number, int32_t& counter, TPDFXrefObj* xref, QByteArray& actionText, QIODevice* output,
                     TPasswordPDFSecurity* handler) override;
    void SaveEmbeddedData(QIODevice& stream, TStampObject* object) override;
    void LoadEmbeddedData(QIODevice& stream, TStampObject* object) override;
    QByteArray GetKey() const override;
    std::unique_ptr<TStampObjectOnClickCustomAction> NewInstance() const override;
};

// A new action of a kind (0 URI, 1 JavaScript, 2 sound); null for others.
std::unique_ptr<TStampObjectOnClickCustomAction> NewOnClickAction(uint8_t kind);

// The owning list of an object's actions; OnChange follows every insertion
// and removal.
class TStampObjectOnClickActionList {
public:
    int Count() const { return int(items_.size()); }
    TStampObjectOnClickCustomAction* operator[](int index) const { return items_.at(size_t(index)).get(); }
    void Add(std::unique_ptr<TStampObjectOnClickCustomAction> action);
    void Insert(int index, std::unique_ptr<TStampObjectOnClickCustomAction> action);
    void Delete(int index);
    void Clear();
    // Clones of the other list's actions, each made by its own class.
    void Assign(const TStampObjectOnClickActionList& other);

    std::function<void()> OnChange;

private:
    void changed()
    {
        if (OnChange)
            OnChange();
    }
    std::vector<std::unique_ptr<TStampObjectOnClickCustomAction>> items_;
};

TStampObjectOnClickCustomAction* GetOnClickAction(const TStampObjectOnClickActionList& list, int index);

// The list in the model stream: with embed the value true, then a list of
// (kind, property list) and, with embed, each action's embedded data.
// Strings are written as Free Pascal's writer writes them. Throws
// EStampStreamError when the stream cannot be written.
void SaveOnClickActions(const TStampObjectOnClickActionList& list, QIODevice& stream, bool embed, TStampObject* object);
// Reads such a list into list (emptied first). Unknown properties are
// skipped; an unknown action kind, a property value that does not fit and
// any damage throw EStampStreamError naming the kind or property, and the
// list is left empty.
void LoadOnClickActions(TStampObjectOnClickActionList& list, QIODevice& stream, TStampObject* object);

// ---- Output ---------------------------------------------------------------------

struct TStampActionContext {
    int32_t* Counter = nullptr;
    TPDFXrefObj* Xref = nullptr;
    TStampObject* Object = nullptr;
    QIODevice* Output = nullptr;
    TPasswordPDFSecurity* Handler = nullptr;
};

// Takes number n from counter, lets the action write what it needs, and
// writes "n 0 obj\r\n<<" + action text [+ "/Next" + next] + ">>\nendobj\r\n"
// with its xref entry. False when the output could not be written.
bool WriteActionObject(TStampObjectOnClickCustomAction& action, int32_t& counter, TPDFXrefObj* xref,
                       const QByteArray& next, QIODevice* output, TPasswordPDFSecurity* handler);
// Writes the actions as one chain through the owner's resource table: an
// action already written to this output is referred to, not written again;
// the first action is keyed together with its followers. first is the
// chain's first object. False for no actions or a failed write.
bool WriteActionChain(const std::vector<TStampObjectOnClickCustomAction*>& actions, int32_t& first,
                      const TStampActionContext& context);
// The object's actions for one output: a link's whole list as one chain, a
// widget's chains per trigger in an additional-actions dictionary; sets the
// object's ActionObjectNumber (0 when nothing). False when nothing was
// written or the output failed.
bool WriteStampActions(TStampObject& object, int32_t& counter, TPDFXrefObj* xref, QIODevice* output,
                       TPasswordPDFSecurity* handler);

} // namespace tessivo::pdf::engine
