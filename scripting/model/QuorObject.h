#pragma once
// The scripts' root object ("quor" and "WScript") and its small companions:
// the arguments collection, the host's progress bar, the clipboard, the file
// dialogs and the event sinks that connect an object's events to script
// functions. Each is a dispatch class over the member table of its interface
// in the "MyScripts" type library (names, identifiers, parameters, help
// strings). Free of widgets: what needs the desktop goes through
// TQuorUiServices, which the run hands to the window's thread.

#include "core/params/ToolConfigs.h"
#include "platform/com/ComPtr.h"
#include "scripting/dispatch/DispatchObject.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tessivo::scripting {

class TvrtActiveScriptSite;

// ---- The "MyScripts" type library

namespace mytypes {
using platform::guidLiteral;
inline constexpr GUID LIBID_MyScripts = guidLiteral("{09F49633-15EB-4189-A666-E8FF680D0713}");
inline constexpr IID IID_IFileMetadata = guidLiteral("{04ABA969-7618-4677-9889-0C8DB8AE752E}");
inline constexpr IID IID_IArguments = guidLiteral("{C88516F5-05BF-423C-BEC9-BED12576667A}");
inline constexpr IID IID_IMetadataFieldInfo = guidLiteral("{4C2C78FB-E313-472D-B81F-E6572892A509}");
inline constexpr IID IID_IFloatRect = guidLiteral("{B880A194-6946-4673-94C8-989EDE9C3B58}");
inline constexpr IID IID_IProgressBar = guidLiteral("{E0EBCD6A-B6A2-416E-9EAA-951A58D76B78}");
inline constexpr IID IID_IMetadataFieldsInfo = guidLiteral("{B52C70AE-3C98-4BCB-B8C3-D972E7F8C594}");
inline constexpr IID IID_IPDFPage = guidLiteral("{1CDE443A-BEE2-42D2-94B1-98BC138DDFEC}");
inline constexpr IID IID_IPDFPages = guidLiteral("{7B1614E3-25A0-4930-9B30-37BE471E5111}");
inline constexpr IID IID_IFileObject = guidLiteral("{E7CFB107-38D4-4357-9A7C-11C15E2A9338}");
inline constexpr IID IID_ISelectedFiles = guidLiteral("{D5D48D5C-2EBD-431A-BC87-E869BE08A547}");
inline constexpr IID IID_Quor = guidLiteral("{AB1DD7F2-2ADF-4D31-ADD1-5874BEFA6A20}");
inline constexpr IID IID_IDocumentMerger = guidLiteral("{1C1F0185-47C5-4965-94B0-9A18D074D4FB}");
inline constexpr IID IID_IBookmark = guidLiteral("{69335F86-7A45-4AFC-B3FD-BA6E4843307A}");
inline constexpr IID IID_IBookmarks = guidLiteral("{5E6C280B-3757-4BFB-BF6E-7C3783E1023B}");
inline constexpr IID IID_IAttachments = guidLiteral("{EFBC375B-595F-4B58-B00D-A57E29C355BF}");
inline constexpr IID IID_IAttachment = guidLiteral("{43AC1928-5442-4F72-9DA2-67E3FA31BA22}");
inline constexpr GUID TYPE_AttachmentType = guidLiteral("{D872EC64-8E7C-4051-92FA-345999FB14BE}");
inline constexpr CLSID CLSID_QuorObject = guidLiteral("{88DA40FC-2C8B-4840-B4D6-3545D1ED1A70}");
inline constexpr IID IID_IAnnotation = guidLiteral("{BD10DD04-722E-4EF3-834D-2E8C1474370E}");
inline constexpr IID IID_IAnnotations = guidLiteral("{B38940C4-C197-4906-A67A-79AAE0D5C044}");
inline constexpr IID IID_IClipboard = guidLiteral("{A5CEACD4-F0AF-45B0-A6D9-DE0F0BEE336F}");
inline constexpr const char* QuorObjectProgId = "MyScripts.QuorObject";
inline constexpr const char* QuorObjectDescription = "MyScripts Quor Object";
} // namespace mytypes

enum class TMemberKind { Method, Get, GetPut };

// One member of an interface as the type library describes it.
struct TTypeMember {
    const char* name;
    TMemberKind kind;
    DISPID dispId;
    const char* parameters; // "name (type[, default/optional])", "; " between parameters
    const char* result;     // "" for none
    const char* help;       // "" for none
};

struct TTypeInterface {
    const char* name;
    IID iid;
    const char* help;
    std::vector<TTypeMember> members; // in slot order
};

const TTypeInterface& QuorInterface();
const TTypeInterface& ArgumentsInterface();
const TTypeInterface& ProgressBarInterface();
const TTypeInterface& ClipboardInterface();
const TTypeMember* FindTypeMember(const TTypeInterface& type, const QString& name);

// ---- Helpers the members share

// The text after the last '/', '\' or ':' of a script's full name.
QString ScriptNameOf(const QString& fullName);
// Arrays give their elements' texts, each followed by ';' (the last one
// dropped); a null value gives fallback; nesting deeper than
// VarToStrMaxNesting gives fallback for the deeper array.
inline constexpr int VarToStrMaxNesting = 16;
QString VarToStr(const Variant& value, const QString& fallback);
// The Echo option as the window reads it: a script's true (65535) is 1,
// else the low byte; values 4 to 255 have no meaning and become 0.
int EchoOption(std::uint32_t option);

// The progress values handed to and written back by the progress handler.
struct TProgressValues {
    bool Apply = false;
    std::int32_t Min = 0;
    std::int32_t Max = 0;
    std::int32_t Position = 0;
};

// Set by the run: each reaches the window that started the run.
struct TQuorHandlers {
    std::function<void(const QString& text, std::uint32_t color, int option)> echo;
    std::function<void(const QString& text)> alert;
    std::function<int(const QString& text, const QString& caption, std::uint32_t flags)> messageBox;
    std::function<void(TProgressValues& values)> progress;
    std::function<void()> sleepEnded;
    std::function<QString(const QString& command)> dialogBox;
};

// The published properties of a file dialog component.
struct TFileDialogSettings {
    QString FileName;
    QString Filter;
    std::int32_t FilterIndex = 1;
    QString InitialDir;
    QString DefaultExt;
    QString Title;
    std::int32_t Options = 0;
    std::int32_t OptionsEx = 0;
    QString Name;
    std::int32_t Tag = 0;
    std::int32_t HelpContext = 0;
    bool Ctl3D = true;
};

// What the root object asks of the desktop. Every call is made on the
// window's thread (the run forwards them there).
class TQuorUiServices {
public:
    virtual ~TQuorUiServices() = default;
    virtual QString ClipboardText() = 0;
    virtual void SetClipboardText(const QString& text) = 0;
    // True when the user confirmed; settings receive the choice.
    virtual bool ExecuteFileDialog(TFileDialogSettings& settings, bool save) = 0;
    virtual void BringWindowToFront(std::uint32_t window, bool keepAlwaysOnTop) = 0;
    // True when the dialogs are answered from prepared answers rather than
    // by a person, so they answer also in runs that nobody watches.
    virtual bool AnswersWithoutAPerson() { return false; }
};

// ---- Objects

// A dispatch class over a member table; the members may refer to the
// object, which owns the table.
template <class... Extra>
class TModelObject : public platform::com::ComObject<IDispatch, IDispatchMembers, Extra...> {
public:
    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return m_table->GetIDsOfNames(names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override
    {
        // SelectedFiles(0): arguments after a property that takes none index
        // the value it gives, through that value's default member.
        if (params && params->cArgs > params->cNamedArgs && !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
            && m_table->isPlainProperty(id)) {
            Variant value;
            DISPPARAMS none{};
            if (const HRESULT hr = m_table->Invoke(id, lcid, DISPATCH_PROPERTYGET, &none, &value, excep, argErr);
                FAILED(hr))
                return hr;
            IDispatch* inner = value.deref().type() == VarType::Dispatch ? value.deref().dispatchValue() : nullptr;
            if (!inner)
                return DISP_E_BADPARAMCOUNT;
            Variant scratch;
            return inner->Invoke(DISPID_VALUE, lcid, flags, params, result ? result : &scratch, excep, argErr);
        }
        return m_table->Invoke(id, lcid, flags, params, result, excep, argErr);
    }
    HRESULT GetMemberNames(QStringList* names) override { return m_table->GetMemberNames(names); }

protected:
    void SetMembers(const TTypeInterface& type, std::vector<DispatchMember> members)
    {
        // Identifiers come from the type library's table.
        for (DispatchMember& m : members)
            if (const TTypeMember* t = FindTypeMember(type, m.name)) {
                m.dispId = t->dispId;
                m.isDefault = t->dispId == DISPID_VALUE;
                m.isNewEnum = t->dispId == DISPID_NEWENUM;
            }
        m_table = platform::com::ComPtr<DispatchObject>::adopt(
            new DispatchObject(QString::fromLatin1(type.name), std::move(members)));
    }

private:
    platform::com::ComPtr<DispatchObject> m_table;
};

// A collection that is its own enumerator: _NewEnum hands out the collection
// after moving to the first item, Clone the collection itself.
class TDispatchCollection : public TModelObject<IEnumVARIANT> {
public:
    HRESULT Next(ULONG count, Variant* items, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumVARIANT** copy) override;

protected:
    virtual int ItemCount() const = 0;
    // The item as Item returns it; indexes outside give nothing.
    virtual Variant ItemAt(int index) const = 0;
    // The _NewEnum member of the table.
    DispatchMember NewEnumMember();
    // Item (a 32-bit index; nothing outside the collection) and a getter
    // of the number of items under the given name.
    DispatchMember ItemMember();
    DispatchMember CountMember(const char* name);

private:
    int m_position = 0;
};

class TCmdLineArguments final : public TDispatchCollection {
public:
    explicit TCmdLineArguments(QStringList fileNames);

protected:
    int ItemCount() const override { return static_cast<int>(m_names.size()); }
    Variant ItemAt(int index) const override;

private:
    QStringList m_names;
};

class TBTProgressBar final : public TModelObject<> {
public:
    explicit TBTProgressBar(std::function<void(TProgressValues&)> handler = {});
    void SetHandler(std::function<void(TProgressValues&)> handler) { m_handler = std::move(handler); }
    TProgressValues Values() const { return m_values; }

private:
    void apply();
    TProgressValues m_values;
    std::function<void(TProgressValues&)> m_handler;
};

class TActiveClipboard final : public TModelObject<> {
public:
    explicit TActiveClipboard(TQuorUiServices* ui);

private:
    TQuorUiServices* m_ui;
};

// Wraps the root object's dialog component: properties by name and Execute.
class TAutomationOpenDialog : public TModelObject<> {
public:
    TAutomationOpenDialog(std::shared_ptr<TFileDialogSettings> settings, TQuorUiServices* ui, bool save = false);

private:
    std::shared_ptr<TFileDialogSettings> m_settings;
    TQuorUiServices* m_ui;
    bool m_save;
};

class TAutomationSaveDialog final : public TAutomationOpenDialog {
public:
    TAutomationSaveDialog(std::shared_ptr<TFileDialogSettings> settings, TQuorUiServices* ui)
        : TAutomationOpenDialog(std::move(settings), ui, true)
    {
    }
};

// An event sink: one per engine and connected object. An event calls the
// script function Prefix + event name with every argument of the event.
class TMyEventHandler final : public platform::com::ComObject<IDispatch> {
public:
    TMyEventHandler(platform::com::ComPtr<IDispatch> scriptDispatch, TEventInterfaceInfo source, QString prefix);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override;

    // Told the description of a handler that failed: its own script error,
    // not one of the code that raised the event.
    std::function<void(const QString&)> OnHandlerError;

private:
    platform::com::ComPtr<IDispatch> m_script;
    TEventInterfaceInfo m_source;
    QString m_prefix;
    std::map<QString, DISPID> m_cache; // DISPID_UNKNOWN: the script has no such function
};

// The root object of one run.
class TQuorObject final : public TModelObject<> {
public:
    explicit TQuorObject(TBatchFileArray batch);
    ~TQuorObject() override;

    bool Interactive = true;
    TvrtActiveScriptSite* Site = nullptr; // none in the server mode
    QString ScriptFullName;
    TQuorHandlers Handlers;
    // Where clipboard, dialogs and windows are reached; none: they do nothing.
    TQuorUiServices* Ui = nullptr;

    // Sets the progress handler (code 8 of the run).
    void SetProgressHandler(std::function<void(TProgressValues&)> handler);
    TBTProgressBar* ProgressBarObject() const { return m_progressBar.get(); }

    // Connects one sink per engine of the site to the object's default
    // source interface; nothing without a site or an event source.
    void ConnectEvents(IUnknown* object, const QString& prefix);

    // The program's version "%d.%d.%d.%d" and full path.
    static QString ProgramVersion();
    static QString ProgramPath();

private:
    HRESULT createObject(MemberCall& c);

    TBatchFileArray m_batch;
    platform::com::ComPtr<TCmdLineArguments> m_arguments;
    platform::com::ComPtr<class TBatchFilesList> m_selectedFiles;
    platform::com::ComPtr<class TMetadataFieldsInfo> m_fieldsInfo;
    platform::com::ComPtr<TBTProgressBar> m_progressBar;
    std::shared_ptr<TFileDialogSettings> m_openDialog, m_saveDialog;
};

// The root object served out of process: an internal root object over an
// empty batch, without site or handlers.
class TQuorAutoObject final : public TModelObject<> {
public:
    TQuorAutoObject();
    TQuorObject* Inner() const { return m_inner.get(); }

private:
    platform::com::ComPtr<TQuorObject> m_inner;
};

// The message of members that arrive with the file-object layer.
QString NotAvailableText(const QString& member);

} // namespace tessivo::scripting
