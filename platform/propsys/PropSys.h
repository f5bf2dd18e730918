#pragma once
// The property system the program, its extension libraries and its services
// call: property descriptions from our own catalogue (the System.* properties
// the program uses, with their published keys; the five PDFTessivo.PDF.*
// ones; those of the property-schema files registered in the settings store),
// names turned into keys and back, and PROPVARIANT conversion and text.
//
// Each function keeps the Windows function's name, arguments and results, so
// that callers written against them read unchanged. What the catalogue cannot
// answer gives a failure (TYPE_E_ELEMENTNOTFOUND for an unknown name or key,
// E_NOTIMPL for sort labels, aggregation and the enumeration list of a
// property that declares none), never S_OK with an empty value. Enumeration
// lists are answered for descriptions that declare one and for booleans
// (No, Yes).

#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"

enum PROPDESC_TYPE_FLAGS : DWORD {
    PDTF_DEFAULT = 0x0,
    PDTF_MULTIPLEVALUES = 0x1,
    PDTF_ISINNATE = 0x2,
    PDTF_ISGROUP = 0x4,
    PDTF_CANGROUPBY = 0x8,
    PDTF_CANSTACKBY = 0x10,
    PDTF_ISTREEPROPERTY = 0x20,
    PDTF_INCLUDEINFULLTEXTQUERY = 0x40,
    PDTF_ISVIEWABLE = 0x80,
    PDTF_ISQUERYABLE = 0x100,
    PDTF_CANBEPURGED = 0x200,
    PDTF_SEARCHRAWVALUE = 0x400,
    PDTF_ISSYSTEMPROPERTY = 0x80000000,
    PDTF_MASK_ALL = 0x800007FF,
};

enum PROPDESC_VIEW_FLAGS : DWORD {
    PDVF_DEFAULT = 0x0,
    PDVF_CENTERALIGN = 0x1,
    PDVF_RIGHTALIGN = 0x2,
    PDVF_BEGINNEWGROUP = 0x4,
    PDVF_FILLAREA = 0x8,
    PDVF_SORTDESCENDING = 0x10,
    PDVF_SHOWONLYIFPRESENT = 0x20,
    PDVF_SHOWBYDEFAULT = 0x40,
    PDVF_SHOWINPRIMARYLIST = 0x80,
    PDVF_SHOWINSECONDARYLIST = 0x100,
    PDVF_HIDELABEL = 0x200,
    PDVF_HIDDEN = 0x800,
    PDVF_CANWRAP = 0x1000,
    PDVF_MASK_ALL = 0x1BFF,
};

enum PROPDESC_DISPLAYTYPE : DWORD {
    PDDT_STRING = 0,
    PDDT_NUMBER = 1,
    PDDT_BOOLEAN = 2,
    PDDT_DATETIME = 3,
    PDDT_ENUMERATED = 4,
};

enum PROPDESC_GROUPING_RANGE : DWORD {
    PDGR_DISCRETE = 0,
    PDGR_ALPHANUMERIC = 1,
    PDGR_SIZE = 2,
    PDGR_DYNAMIC = 3,
    PDGR_DATE = 4,
    PDGR_PERCENT = 5,
    PDGR_ENUMERATED = 6,
};

enum PROPDESC_FORMAT_FLAGS : DWORD {
    PDFF_DEFAULT = 0x0,
    PDFF_PREFIXNAME = 0x1,
    PDFF_FILENAME = 0x2,
    PDFF_ALWAYSKB = 0x4,
    PDFF_RESERVED_RIGHTTOLEFT = 0x8,
    PDFF_SHORTTIME = 0x10,
    PDFF_LONGTIME = 0x20,
    PDFF_HIDETIME = 0x40,
    PDFF_SHORTDATE = 0x80,
    PDFF_LONGDATE = 0x100,
    PDFF_HIDEDATE = 0x200,
    PDFF_RELATIVEDATE = 0x400,
    PDFF_USEEDITINVITATION = 0x800,
    PDFF_READONLY = 0x1000,
    PDFF_NOAUTOREADINGORDER = 0x2000,
};

enum PROPDESC_SORTDESCRIPTION : DWORD {
    PDSD_GENERAL = 0,
    PDSD_A_Z = 1,
    PDSD_LOWEST_HIGHEST = 2,
    PDSD_SMALLEST_BIGGEST = 3,
    PDSD_OLDEST_NEWEST = 4,
};

enum PROPDESC_RELATIVEDESCRIPTION_TYPE : DWORD {
    PDRDT_GENERAL = 0,
    PDRDT_DATE = 1,
    PDRDT_SIZE = 2,
    PDRDT_COUNT = 3,
    PDRDT_REVISION = 4,
    PDRDT_LENGTH = 5,
    PDRDT_DURATION = 6,
    PDRDT_SPEED = 7,
    PDRDT_RATE = 8,
    PDRDT_RATING = 9,
    PDRDT_PRIORITY = 10,
};

enum PROPDESC_AGGREGATION_TYPE : DWORD {
    PDAT_DEFAULT = 0,
    PDAT_FIRST = 1,
    PDAT_SUM = 2,
    PDAT_AVERAGE = 3,
    PDAT_DATERANGE = 4,
    PDAT_UNION = 5,
    PDAT_MAX = 6,
    PDAT_MIN = 7,
};

enum PROPDESC_CONDITION_TYPE : DWORD {
    PDCOT_NONE = 0,
    PDCOT_STRING = 1,
    PDCOT_SIZE = 2,
    PDCOT_DATETIME = 3,
    PDCOT_BOOLEAN = 4,
    PDCOT_NUMBER = 5,
};

enum CONDITION_OPERATION : DWORD {
    COP_IMPLICIT = 0,
    COP_EQUAL = 1,
};

enum PROPDESC_ENUMFILTER : DWORD {
    PDEF_ALL = 0,
    PDEF_SYSTEM = 1,
    PDEF_NONSYSTEM = 2,
    PDEF_VIEWABLE = 3,
    PDEF_QUERYABLE = 4,
    PDEF_INFULLTEXTQUERY = 5,
    PDEF_COLUMN = 6,
};

// Flag sets combine as in Windows code.
#define TESSIVO_PROPSYS_FLAG_OPERATORS(E)                                                      \
    constexpr E operator|(E a, E b) { return static_cast<E>(DWORD(a) | DWORD(b)); }           \
    constexpr E operator&(E a, E b) { return static_cast<E>(DWORD(a) & DWORD(b)); }
TESSIVO_PROPSYS_FLAG_OPERATORS(PROPDESC_TYPE_FLAGS)
TESSIVO_PROPSYS_FLAG_OPERATORS(PROPDESC_VIEW_FLAGS)
TESSIVO_PROPSYS_FLAG_OPERATORS(PROPDESC_FORMAT_FLAGS)
#undef TESSIVO_PROPSYS_FLAG_OPERATORS

// Column state of a property shown as a file-manager column.
using SHCOLSTATEF = DWORD;
enum SHCOLSTATE : DWORD {
    SHCOLSTATE_DEFAULT = 0x0,
    SHCOLSTATE_TYPE_STR = 0x1,
    SHCOLSTATE_TYPE_INT = 0x2,
    SHCOLSTATE_TYPE_DATE = 0x3,
    SHCOLSTATE_TYPEMASK = 0xF,
    SHCOLSTATE_ONBYDEFAULT = 0x10,
    SHCOLSTATE_SLOW = 0x20,
    SHCOLSTATE_EXTENDED = 0x40,
    SHCOLSTATE_SECONDARYUI = 0x80,
    SHCOLSTATE_HIDDEN = 0x100,
    SHCOLSTATE_PREFER_VARCMP = 0x200,
    SHCOLSTATE_PREFER_FMTCMP = 0x400,
    SHCOLSTATE_NOSORTBYFOLDERNESS = 0x800,
    SHCOLSTATE_VIEWONLY = 0x10000,
    SHCOLSTATE_BATCHREAD = 0x20000,
    SHCOLSTATE_NO_GROUPBY = 0x40000,
    SHCOLSTATE_FIXED_WIDTH = 0x1000,
    SHCOLSTATE_NODPISCALE = 0x2000,
    SHCOLSTATE_FIXED_RATIO = 0x4000,
    SHCOLSTATE_DISPLAYMASK = 0xF000,
};

// Flags of PropVariantChangeType; the conversions here do not depend on them.
enum PROPVAR_CHANGE_FLAGS : DWORD {
    PVCHF_DEFAULT = 0x0,
    PVCHF_NOVALUEPROP = 0x1,
    PVCHF_ALPHABOOL = 0x2,
    PVCHF_NOUSEROVERRIDE = 0x4,
    PVCHF_LOCALBOOL = 0x8,
    PVCHF_NOHEXSTRING = 0x10,
};

// The length of a key's text "{FMTID} PID" with its terminator.
constexpr UINT PKEY_PIDSTR_MAX = 10;
constexpr UINT GUIDSTRING_MAX = 39;
constexpr UINT PKEYSTR_MAX = GUIDSTRING_MAX + 1 + PKEY_PIDSTR_MAX;

// One property as the catalogue describes it. Texts come back in
// CoTaskMemAlloc memory that the caller frees with CoTaskMemFree.
struct IPropertyDescription : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{6F79D558-3E96-4549-A1D1-7D75D2288814}");
    using Base = IUnknown;

    virtual HRESULT GetPropertyKey(PROPERTYKEY* key) = 0;
    virtual HRESULT GetCanonicalName(LPWSTR* name) = 0;
    virtual HRESULT GetPropertyType(VARTYPE* type) = 0;
    virtual HRESULT GetDisplayName(LPWSTR* name) = 0;
    virtual HRESULT GetEditInvitation(LPWSTR* invitation) = 0;
    virtual HRESULT GetTypeFlags(PROPDESC_TYPE_FLAGS mask, PROPDESC_TYPE_FLAGS* flags) = 0;
    virtual HRESULT GetViewFlags(PROPDESC_VIEW_FLAGS* flags) = 0;
    virtual HRESULT GetDefaultColumnWidth(UINT* chars) = 0;
    virtual HRESULT GetDisplayType(PROPDESC_DISPLAYTYPE* type) = 0;
    virtual HRESULT GetColumnState(SHCOLSTATEF* flags) = 0;
    virtual HRESULT GetGroupingRange(PROPDESC_GROUPING_RANGE* range) = 0;
    virtual HRESULT GetRelativeDescriptionType(PROPDESC_RELATIVEDESCRIPTION_TYPE* type) = 0;
    virtual HRESULT GetRelativeDescription(REFPROPVARIANT value1, REFPROPVARIANT value2, LPWSTR* text1,
                                           LPWSTR* text2) = 0;
    virtual HRESULT GetSortDescription(PROPDESC_SORTDESCRIPTION* sort) = 0;
    virtual HRESULT GetSortDescriptionLabel(BOOL descending, LPWSTR* label) = 0;
    virtual HRESULT GetAggregationType(PROPDESC_AGGREGATION_TYPE* type) = 0;
    virtual HRESULT GetConditionType(PROPDESC_CONDITION_TYPE* type, CONDITION_OPERATION* defaultOperation) = 0;
    virtual HRESULT GetEnumTypeList(REFIID riid, void** list) = 0;
    virtual HRESULT CoerceToCanonicalValue(PROPVARIANT* value) = 0;
    virtual HRESULT FormatForDisplay(REFPROPVARIANT value, PROPDESC_FORMAT_FLAGS flags, LPWSTR* text) = 0;
    virtual HRESULT IsValueCanonical(REFPROPVARIANT value) = 0;

protected:
    ~IPropertyDescription() = default;
};

struct IPropertyDescriptionList : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{1F9FC1D0-C39B-4B26-817F-011967D3440E}");
    using Base = IUnknown;

    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT GetAt(UINT index, REFIID riid, void** description) = 0;

protected:
    ~IPropertyDescriptionList() = default;
};

// One entry of an enumeration list (PROPENUMTYPE kinds: 0 discrete, 1 range,
// 2 default, 3 end of range).
struct IPropertyEnumType : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{11E1FBF9-2D56-4A6B-8DB3-7CD193A471F2}");
    using Base = IUnknown;

    virtual HRESULT GetEnumType(DWORD* type) = 0;
    // The entry's value (a range's minimum) in the property's type; an
    // empty value for a default entry.
    virtual HRESULT GetValue(PROPVARIANT* value) = 0;
    virtual HRESULT GetRangeMinValue(PROPVARIANT* value) = 0;
    virtual HRESULT GetRangeSetValue(PROPVARIANT* value) = 0;
    virtual HRESULT GetDisplayText(LPWSTR* text) = 0;

protected:
    ~IPropertyEnumType() = default;
};

struct IPropertyEnumTypeList : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{A99400F4-3D84-4557-94BA-1242FB2CC9A6}");
    using Base = IUnknown;

    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT GetAt(UINT index, REFIID riid, void** entry) = 0;
    // The discrete entry whose value equals value; TYPE_E_ELEMENTNOTFOUND
    // when none does.
    virtual HRESULT FindMatchingIndex(REFPROPVARIANT value, UINT* index) = 0;

protected:
    ~IPropertyEnumTypeList() = default;
};

inline constexpr IID IID_IPropertyDescription = IPropertyDescription::iid;
inline constexpr IID IID_IPropertyDescriptionList = IPropertyDescriptionList::iid;

// The description of a key or a canonical name (names compare without regard
// to case); TYPE_E_ELEMENTNOTFOUND when the catalogue has none.
HRESULT PSGetPropertyDescription(REFPROPERTYKEY key, REFIID riid, void** description);
HRESULT PSGetPropertyDescriptionByName(LPCWSTR canonicalName, REFIID riid, void** description);
HRESULT PSGetPropertyKeyFromName(LPCWSTR canonicalName, PROPERTYKEY* key);
// A property list "prop:Name;Name;..." (modifier characters before a name are
// skipped, as are names the catalogue lacks) as a description list.
HRESULT PSGetPropertyDescriptionListFromString(LPCWSTR propertyList, REFIID riid, void** list);
// Every description the catalogue has that passes the filter.
HRESULT PSEnumeratePropertyDescriptions(PROPDESC_ENUMFILTER filter, REFIID riid, void** list);
// "{FMTID} PID" into a buffer of size characters (PKEYSTR_MAX is always enough);
// E_NOT_SUFFICIENT_BUFFER (the Win32 code as HRESULT) when it is too short.
HRESULT PSStringFromPropertyKey(REFPROPERTYKEY key, LPWSTR text, UINT size);

// A value as text (the table of PropVariantChangeType to VT_LPWSTR): into a
// buffer of size characters; a short buffer gets the cut text and
// STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT PropVariantToString(REFPROPVARIANT value, LPWSTR text, UINT size);
// The same text in CoTaskMemAlloc memory.
HRESULT PropVariantToStringAlloc(REFPROPVARIANT value, LPWSTR* text);
// The value's own string for VT_LPWSTR and VT_BSTR, else the default.
LPCWSTR PropVariantToStringWithDefault(REFPROPVARIANT value, LPCWSTR defaultText);
// Converts source to type into dest (dest may be source). Texts convert to
// VT_BOOL ("true"/"false" in any case, or an integer), the integer types, VT_R8
// (C locale; DISP_E_OVERFLOW out of range), VT_FILETIME (ISO 8601, no zone
// meaning UTC; also "yyyy/mm/dd:hh:mm:ss.fff"), VT_DATE and text vectors
// (split at ';'); numbers and booleans convert among themselves (true is 1;
// DISP_E_OVERFLOW out of range); VT_FILETIME and VT_DATE convert into each
// other; every value converts to text. Anything else, or text that does not read, gives DISP_E_TYPEMISMATCH
// and leaves dest as it was.
HRESULT PropVariantChangeType(PROPVARIANT* dest, REFPROPVARIANT source, PROPVAR_CHANGE_FLAGS flags, VARTYPE type);

// Records a property-schema file in the settings store so that every process
// finds its descriptions; the file must exist and read as a schema whose
// names and keys do not clash with the catalogue's (ERROR_FILE_NOT_FOUND,
// ERROR_INVALID_DATA, ERROR_ALREADY_EXISTS as HRESULTs otherwise).
HRESULT PSRegisterPropertySchema(LPCWSTR path);
// Drops a recorded file; TYPE_E_ELEMENTNOTFOUND when it was not recorded.
HRESULT PSUnregisterPropertySchema(LPCWSTR path);
