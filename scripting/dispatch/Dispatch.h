#pragma once
// The automation interfaces through which scripts reach our objects and we
// reach scripts: IDispatch (names to identifiers, then Invoke as method,
// property get, put or put-by-reference), an enumerator of Variants behind
// DISPID_NEWENUM, and a listing of member names that lets an engine offer an
// object's members as globals. The numbers are the Windows ones so that
// results read the same in logs and in the probe's output.

#include "platform/com/Unknown.h"
#include "scripting/dispatch/Variant.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

using DISPID = LONG;
using LCID = DWORD;

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// The system default locale, as script hosts pass it.
constexpr LCID LOCALE_SYSTEM_DEFAULT = 2048;

constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresultFromBits(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hresultFromBits(0x80020004u);
constexpr HRESULT DISP_E_NONAMEDARGS = hresultFromBits(0x80020007u);
constexpr HRESULT DISP_E_EXCEPTION = hresultFromBits(0x80020009u);
constexpr HRESULT DISP_E_BADINDEX = hresultFromBits(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresultFromBits(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hresultFromBits(0x8002000Fu);

// Arguments of Invoke, last argument first as COM passes them; a put passes
// its value as the one named argument DISPID_PROPERTYPUT.
struct DISPPARAMS {
    tessivo::scripting::Variant* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

// What a member raised: Invoke then answers DISP_E_EXCEPTION.
struct EXCEPINFO {
    WORD wCode = 0;
    QString bstrSource;
    QString bstrDescription;
    HRESULT scode = S_OK;
};

struct IDispatch : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00020400-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    // Identifiers of names, case as the object defines it; an unknown name
    // gives DISPID_UNKNOWN in its slot and DISP_E_UNKNOWNNAME.
    virtual HRESULT GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           tessivo::scripting::Variant* result, EXCEPINFO* excep, UINT* argErr) = 0;

protected:
    ~IDispatch() = default;
};

struct IEnumVARIANT : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00020404-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    // S_FALSE when fewer than count were left.
    virtual HRESULT Next(ULONG count, tessivo::scripting::Variant* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

protected:
    ~IEnumVARIANT() = default;
};

// The names an object answers, for engines that offer an object's members as
// globals ("global members" of a named item).
struct IDispatchMembers : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{6C1F3E52-2B1D-4C61-9E0A-5B7D9A3C2E01}");
    using Base = IUnknown;

    virtual HRESULT GetMemberNames(QStringList* names) = 0;

protected:
    ~IDispatchMembers() = default;
};

// What a class's type information says about its default source interface
// (the events it raises): the interface's identifier and each event's
// identifier with its name.
struct TEventInterfaceInfo {
    IID iid{};
    std::vector<std::pair<DISPID, QString>> events;
};

// An object that raises events: its default source interface and the
// connection of a sink to it (in place of class information and connection
// points). Connections last as long as the object.
struct IScriptEventSource : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{3E0B7D24-8C51-4A6F-9B2E-71D4C5A0F813}");
    using Base = IUnknown;

    virtual HRESULT GetDefaultSourceInterface(TEventInterfaceInfo* info) = 0;
    // The sink answers the source interface's identifier with its IDispatch.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;

protected:
    ~IScriptEventSource() = default;
};
