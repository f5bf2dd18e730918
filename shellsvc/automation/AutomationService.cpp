/*
 * Serves script objects to other processes over D-Bus. The factory's CreateInstance reaches
 * createInstance, which makes a root object and publishes a bus object for it; calls on that bus
 * object look the real object up by path and owner, convert the arguments, call it and convert the
 * result back. Objects found in a result are published below the same root, so releasing the root,
 * or losing the client, drops them too. The map from path to entry is the shared state. The last
 * part writes and removes the class's registration keys.
 */
#include "shellsvc/automation/AutomationService.h"

#include "platform/com/Guid.h"
#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "scripting/model/QuorObject.h"
#include "shellsvc/automation/AutomationBus.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace tessivo::shellsvc {

using platform::com::ComPtr;
using scripting::SafeArray;
using scripting::Variant;
using scripting::VarType;

QVariant AutomationScalarToBus(const scripting::Variant& v)
{
    switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
        // A null QString still makes a valid QVariant, so toBus sends it as text and does not go
        // on to its object branch.
        return QString();
    case VarType::Bool:
        return v.boolValue();
    case VarType::I1:
    case VarType::I2:
    case VarType::I4:
    case VarType::UI1:
    case VarType::UI2:
    case VarType::Int:
    case VarType::Error:
        return static_cast<int>(v.intValue());
    case VarType::UI4:
    case VarType::UInt:
        return static_cast<uint>(v.intValue());
    case VarType::I8:
    case VarType::UI8:
        return static_cast<qlonglong>(v.intValue());
    case VarType::R4:
    case VarType::R8:
    case VarType::Date:
    case VarType::Currency:
        return v.doubleValue();
    case VarType::String:
        return v.stringValue();
    default:
        return QVariant();
    }
}

namespace {

template <class F>
int boundary(const char* method, F&& body)
{
    return BusBoundary("Automation service", method, std::forward<F>(body));
}

constexpr int kMaxArguments = 64;
// Depth starts at 0 for an argument or result, so arrays may nest 16 deep. One level more refuses
// an incoming argument, while an outgoing array at that level is sent empty.
constexpr int kMaxArrayDepth = 16;

} // namespace

// One published object. A root's entry has its own path as root and a child's has the path of the
// root it came from; release and releasePeerInstances tell the two apart by this.
struct QuorAutomationService::Entry {
    std::unique_ptr<AutomationDispatchObject> busObject;
    ComPtr<IDispatch> object;
    QString owner;
    QString root;
};

// The bus side of one published object. It keeps the path and not the dispatch object, and asks
// objectAt before using it, so a call after the entry is gone gets E_UNEXPECTED and no stale
// pointer. The slots' non-const reference parameters are out arguments of the reply.
class AutomationDispatchObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pdftessivo.Dispatch")
public:
    AutomationDispatchObject(QuorAutomationService* service, QString path, QString owner)
        : m_service(service), m_path(std::move(path)), m_owner(std::move(owner))
    {
    }

public slots:
    int GetIDsOfNames(const QString& name, int& dispid)
    {
        dispid = DISPID_UNKNOWN;
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("GetIDsOfNames", [&] {
            IDispatch* object = m_service->objectAt(m_path, m_owner);
            if (!object)
                return E_UNEXPECTED;
            // Starts as unknown, so that a failing lookup that leaves it untouched still reports
            // DISPID_UNKNOWN.
            DISPID id = DISPID_UNKNOWN;
            const HRESULT hr = object->GetIDsOfNames(&name, 1, LOCALE_SYSTEM_DEFAULT, &id);
            dispid = id;
            return hr;
        });
    }

    int Invoke(int dispid, uint flags, const QVariantList& args, int& vt, QDBusVariant& value, QString& description)
    {
        // The out arguments are set before the first return because they travel with failing
        // replies too, and a QDBusVariant around an invalid QVariant cannot be sent.
        vt = 0;
        value = QDBusVariant(QString());
        description.clear();
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("Invoke", [&] {
            IDispatch* object = m_service->objectAt(m_path, m_owner);
            if (!object)
                return E_UNEXPECTED;
            if (args.size() > kMaxArguments)
                return DISP_E_BADPARAMCOUNT;
            // All arguments are converted before the object is called, so one that does not fit
            // ends the call before the object sees any of them.
            std::vector<Variant> in;
            for (const QVariant& a : args) {
                Variant v;
                if (!fromBus(a, &v, 0))
                    return DISP_E_TYPEMISMATCH;
                in.push_back(std::move(v));
            }
            Variant result;
            QString error;
            const HRESULT hr = invokeDispatch(object, dispid, static_cast<WORD>(flags), in, &result, &error);
            if (FAILED(hr)) {
                description = error;
                return hr;
            }
            // The type goes out beside the value because the conversion loses it: a Date and a
            // Double both leave as a double. Both are read from the dereferenced result so that
            // they describe the same value.
            vt = result.deref().vt();
            value = QDBusVariant(toBus(result.deref(), 0));
            return hr;
        });
    }

    int Release()
    {
        if (!allowed())
            return E_ACCESSDENIED;
        // On a root this drops its children as well. This object is itself taken off the bus here,
        // but dropObject puts off its deletion, so m_path, passed by reference, stays readable
        // until the slot returns.
        m_service->release(m_path);
        return S_OK;
    }

private:
    // On the bus any peer can name any object path: only the creator may use it.
    bool allowed()
    {
        // A direct C++ call has no message to read a sender from and passes. For a bus call the
        // sender's name must equal the owner stored at creation.
        if (!calledFromDBus() || message().service() == m_owner)
            return true;
        sendErrorReply(QString::fromLatin1(automationbus::kAccessDenied),
                       QStringLiteral("This object belongs to another client"));
        return false;
    }

    // Converts one bus value, calling itself for array elements with depth + 1. False means the
    // value has no counterpart here, and it makes the whole argument fail, however deep it was
    // found.
    bool fromBus(QVariant a, Variant* out, int depth)
    {
        if (a.userType() == qMetaTypeId<QDBusVariant>())
            a = qvariant_cast<QDBusVariant>(a).variant();
        if (a.userType() == qMetaTypeId<QDBusArgument>()) {
            // An array inside a variant arrives unread: av only.
            const QDBusArgument arg = qvariant_cast<QDBusArgument>(a);
            // The signature is checked before anything is read, since the extraction below expects
            // elements that are variants; a typed array such as ai is refused.
            if (depth >= kMaxArrayDepth || arg.currentType() != QDBusArgument::ArrayType
                || arg.currentSignature() != QLatin1String("av"))
                return false;
            QVariantList items;
            arg >> items;
            // Now a plain list, it goes through the QVariantList case below like one that arrived
            // already read.
            a = items;
        }
        switch (a.userType()) {
        case QMetaType::Bool:
            *out = Variant::fromBool(a.toBool());
            return true;
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
            *out = Variant::fromInt(a.toInt());
            return true;
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: {
            // The value takes the smallest of two types: 5 becomes a 32-bit integer, 3000000000 is
            // above INT32_MAX and becomes a 64-bit one. An unsigned value above INT64_MAX is
            // refused, as it would turn negative.
            bool ok = false;
            const qlonglong v = a.toLongLong(&ok);
            if (!ok || (a.userType() == QMetaType::ULongLong && a.toULongLong() > quint64(INT64_MAX)))
                return false;
            *out = v >= INT32_MIN && v <= INT32_MAX ? Variant::fromInt(static_cast<std::int32_t>(v))
                                                    : Variant::fromInt64(v);
            return true;
        }
        case QMetaType::Double:
            *out = Variant::fromDouble(a.toDouble());
            return true;
        case QMetaType::QString:
            *out = Variant::fromString(a.toString());
            return true;
        case QMetaType::QVariantList: {
            if (depth >= kMaxArrayDepth)
                return false;
            std::vector<Variant> items;
            for (const QVariant& item : a.toList()) {
                Variant v;
                if (!fromBus(item, &v, depth + 1))
                    return false;
                items.push_back(std::move(v));
            }
            *out = Variant::fromArray(SafeArray::fromValues(std::move(items)));
            return true;
        }
        default:
            if (a.userType() == qMetaTypeId<QDBusObjectPath>()) {
                const QString path = qvariant_cast<QDBusObjectPath>(a).path();
                // The path "/" stands for a null object here, as it does in toBus.
                if (path == QLatin1String("/")) {
                    *out = Variant::fromDispatch(nullptr);
                    return true;
                }
                // Only the caller's own objects can be handed back.
                IDispatch* object = m_service->objectAt(path, m_owner);
                if (!object)
                    return false;
                *out = Variant::fromDispatch(object);
                return true;
            }
            return false;
        }
    }

    // The way back from fromBus. Arrays are handled first, because AutomationScalarToBus gives an
    // invalid value for them and they would end up as the path "/". Elements are each wrapped in a
    // QDBusVariant, which makes the list an av, the one array form fromBus takes.
    QVariant toBus(const Variant& v, int depth)
    {
        if (v.isArray()) {
            QVariantList items;
            if (depth < kMaxArrayDepth)
                for (const Variant& item : v.arrayValue()->elements())
                    items.append(QVariant::fromValue(QDBusVariant(toBus(item.deref(), depth + 1))));
            return items;
        }
        if (const QVariant value = AutomationScalarToBus(v); value.isValid())
            return value;
        switch (v.type()) {
        case VarType::Dispatch: {
            IDispatch* object = v.dispatchValue();
            // The client gets a path to call instead of the object itself. If publishing fails the
            // path is empty, which is no legal object path, so "/" is sent.
            const QString path = object ? m_service->publishChild(m_path, m_owner, object) : QString();
            return QVariant::fromValue(QDBusObjectPath(path.isEmpty() ? QStringLiteral("/") : path));
        }
        default:
            // Objects that are not dispatch objects (enumerators) stay here.
            return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
        }
    }

    QuorAutomationService* m_service;
    QString m_path;
    QString m_owner;
};

QuorAutomationService::QuorAutomationService(QDBusConnection connection, QObject* parent)
    : BusClassService(std::move(connection), QLatin1String(automationbus::kServiceName),
                      QLatin1String(automationbus::kFactoryPath), QStringLiteral("Automation service"), parent)
{
    qRegisterMetaType<QDBusVariant>();
}

QuorAutomationService::~QuorAutomationService()
{
    // The paths leave the bus before the clear deletes the objects behind them.
    for (auto& [path, entry] : m_objects)
        connection().unregisterObject(path);
    m_objects.clear();
}

int QuorAutomationService::createInstance(const QString& peer, QString* path)
{
    // Roots and children draw from one counter: the first root is /QuorObject/1, its first child
    // /QuorObject/1/2, and the next root /QuorObject/3. A number is used up even when registering
    // fails.
    const QString p = QStringLiteral("%1/%2").arg(factoryPath()).arg(m_nextId++);
    auto entry = std::make_unique<Entry>();
    auto* object = new scripting::TQuorAutoObject;
    // The object takes the desktop set at this moment, so setUiServices has to be called before
    // clients create objects.
    object->Inner()->Ui = m_ui;
    entry->object = ComPtr<IDispatch>::adopt(static_cast<IDispatch*>(object));
    entry->owner = peer;
    entry->root = p;
    entry->busObject = std::make_unique<AutomationDispatchObject>(this, p, peer);
    // Registered before it enters the map: on failure the entry is freed on return and no trace of
    // it stays.
    if (!connection().registerObject(p, entry->busObject.get(), QDBusConnection::ExportAllSlots))
        return E_FAIL;
    m_objects.emplace(p, std::move(entry));
    instanceMade(peer);
    *path = p;
    return S_OK;
}

// An empty string means that nothing is published at path; publishChild and release stop on it.
QString QuorAutomationService::rootOf(const QString& path) const
{
    auto it = m_objects.find(path);
    return it == m_objects.end() ? QString() : it->second->root;
}

QString QuorAutomationService::publishChild(const QString& parentPath, const QString& peer, IDispatch* object)
{
    const QString root = rootOf(parentPath);
    if (root.isEmpty())
        return {};
    // Looks for the same pointer under the same root first, so a script that reads one property in
    // a loop gets one path and not a new entry each time.
    for (const auto& [path, entry] : m_objects)
        if (entry->root == root && entry->object.get() == object)
            return path;
    // A child hangs directly below the root, not below its parent: an object handed out by
    // /QuorObject/1/2 becomes /QuorObject/1/3. The peer needs no new watch, as creating the root
    // began one.
    const QString p = QStringLiteral("%1/%2").arg(root).arg(m_nextId++);
    auto entry = std::make_unique<Entry>();
    entry->object = ComPtr<IDispatch>(object);
    entry->owner = peer;
    entry->root = root;
    entry->busObject = std::make_unique<AutomationDispatchObject>(this, p, peer);
    if (!connection().registerObject(p, entry->busObject.get(), QDBusConnection::ExportAllSlots))
        return {};
    m_objects.emplace(p, std::move(entry));
    return p;
}

// Gives null both for an unknown path and for another client's object. The pointer is borrowed:
// the entry keeps the object, and release of that path ends the entry's hold.
IDispatch* QuorAutomationService::objectAt(const QString& path, const QString& peer) const
{
    auto it = m_objects.find(path);
    if (it == m_objects.end() || it->second->owner != peer)
        return nullptr;
    return it->second->object.get();
}

void QuorAutomationService::release(const QString& path)
{
    const QString root = rootOf(path);
    if (root.isEmpty())
        return;
    // The paths are collected first, since erasing from the map inside the loop over it would
    // break the iteration. A child's path selects just that child, a root's path the whole group.
    std::vector<QString> gone;
    for (const auto& [p, entry] : m_objects)
        if (p == path || (path == root && entry->root == root))
            gone.push_back(p);
    // Children before their root object.
    std::sort(gone.begin(), gone.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& p : gone) {
        auto it = m_objects.find(p);
        // The bus object is taken out of the entry before the erase, which would otherwise delete
        // it at once, possibly in the middle of its own Release slot.
        std::unique_ptr<QObject> busObject(it->second->busObject.release());
        m_objects.erase(it);
        dropObject(p, std::move(busObject));
    }
    checkFinished();
}

void QuorAutomationService::releasePeerInstances(const QString& peer)
{
    // Only roots are listed, because release takes their children along. They are copied, as
    // release changes the map.
    std::vector<QString> roots;
    for (const auto& [path, entry] : m_objects)
        if (entry->owner == peer && entry->root == path)
            roots.push_back(path);
    for (const QString& r : roots)
        release(r);
}

// ---- Registration

namespace {
QString typeLibraryKey()
{
    return QStringLiteral("TypeLib\\") + platform::guidToString(scripting::mytypes::LIBID_MyScripts);
}
} // namespace

// Each step runs only if the one before succeeded. The keys lead both ways: from the class id to
// the program id, and from the program id to its description and class id.
bool RegisterAutomationClass(const QString& program, QString* error)
{
    using namespace platform;
    const CLSID clsid = scripting::mytypes::CLSID_QuorObject;
    const QString description = QLatin1String(scripting::mytypes::QuorObjectDescription);
    const QString progId = QLatin1String(scripting::mytypes::QuorObjectProgId);
    bool ok = SUCCEEDED(com::registerLocalServer(clsid, description, program,
                                                 QLatin1String(automationbus::kServiceName)));
    if (ok) {
        auto k = RegKey::open(RootKey::ClassesRoot, com::clsidKey(clsid) + QStringLiteral("\\ProgID"), true);
        ok = k && k->writeString(QString(), progId);
    }
    if (ok) {
        auto k = RegKey::open(RootKey::ClassesRoot, progId, true);
        ok = k && k->writeString(QString(), description);
    }
    if (ok) {
        auto k = RegKey::open(RootKey::ClassesRoot, progId + QStringLiteral("\\CLSID"), true);
        ok = k && k->writeString(QString(), guidToString(clsid));
    }
    // The type library's key: what the manager reads the registration by.
    if (ok) {
        auto k = RegKey::open(RootKey::ClassesRoot, typeLibraryKey(), true);
        ok = k && k->writeString(QString(), QStringLiteral("MyScripts"));
    }
    if (!ok && error)
        *error = QStringLiteral("Cannot register the class %1 in the settings store").arg(progId);
    return ok;
}

bool UnregisterAutomationClass(QString* error)
{
    using namespace platform;
    const QString progId = QLatin1String(scripting::mytypes::QuorObjectProgId);
    // A key that is already absent counts as removed, so only a key that exists and resists
    // removal fails here. The chain stops at the first failure and leaves the later keys as they
    // are.
    const bool ok = SUCCEEDED(com::unregisterClass(scripting::mytypes::CLSID_QuorObject))
                    && (!RegKey::exists(RootKey::ClassesRoot, progId) || RegKey::remove(RootKey::ClassesRoot, progId))
                    && (!RegKey::exists(RootKey::ClassesRoot, typeLibraryKey())
                        || RegKey::remove(RootKey::ClassesRoot, typeLibraryKey()));
    if (!ok && error)
        *error = QStringLiteral("Cannot remove the class %1 from the settings store").arg(progId);
    return ok;
}

} // namespace tessivo::shellsvc

#include "AutomationService.moc"
