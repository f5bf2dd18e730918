/*
 * Answers property-system queries by turning catalogue entries into COM-style description objects,
 * and renders or converts PROPVARIANT values for callers. The PS functions look a property up by
 * key, name, list string or filter, then wrap a copy of its PropertyInfo in a PropertyDescription
 * or a PropertyDescriptionList. A description in turn hands out its enumeration entries as a list
 * object, which creates one object per entry on request. Conversion and text go through
 * convertValue and valueToText, so display, matching and the PropVariant functions share the same
 * rules. Objects keep their own copies of the catalogue data they were built from, and returned
 * strings belong to the caller.
 */
#include "platform/propsys/PropSys.h"

#include "platform/propsys/PropVariantConvert.h"
#include "platform/propsys/PropertyCatalogue.h"

#include <QLocale>
#include <QStringList>
#include <cstring>
#include <optional>
#include <vector>

using namespace tessivo::platform;
using namespace tessivo::platform::propsys;

namespace {

// Hands a text to the caller as task memory. An empty text still yields an allocated, terminated
// string, so a null result from coTaskStrDup can only mean that the allocation failed.
HRESULT giveText(const QString& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = coTaskStrDup(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Shared ending for the getters that return a plain value: the null check on the output pointer
// lives here, so those getters need none of their own.
template <class T>
HRESULT giveValue(T value, T* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Builds the text FormatForDisplay returns. The outcome travels through hr, since an empty string
// is also a valid result, for instance for a date with both parts hidden.
QString displayText(const PropertyInfo& info, const PROPVARIANT& v, PROPDESC_FORMAT_FLAGS flags, HRESULT& hr)
{
    hr = S_OK;
    switch (v.vt) {
    case VT_BOOL:
        // Booleans show as the schema's default format, "YesNo".
        return v.boolVal ? QStringLiteral("Yes") : QStringLiteral("No");
    case VT_FILETIME: {
        // The conversion yields nothing for a time it cannot express as a date, and that is
        // reported as an overflow instead of showing an empty text.
        const auto dt = fileTimeToDateTime(v.filetime);
        if (!dt) {
            hr = DISP_E_OVERFLOW;
            return {};
        }
        // Shown in the user's zone and language, as the user reads and types them.
        const QDateTime local = dt->toLocalTime();
        const QLocale locale;
        // Only the long flags are tested; without them the short format applies. With
        // PDFF_LONGDATE alone, the result is the long date, a space, then the short time.
        const auto dateFormat = (flags & PDFF_LONGDATE) ? QLocale::LongFormat : QLocale::ShortFormat;
        const auto timeFormat = (flags & PDFF_LONGTIME) ? QLocale::LongFormat : QLocale::ShortFormat;
        // Collecting the parts first means the joining space appears only when both date and time
        // are shown.
        QStringList parts;
        if (!(flags & PDFF_HIDEDATE))
            parts << locale.toString(local.date(), dateFormat);
        if (!(flags & PDFF_HIDETIME))
            parts << locale.toString(local.time(), timeFormat);
        return parts.join(u' ');
    }
    // Other types start from their plain text. That text is also what the enumeration entries are
    // compared with, so an entry matches only if its stored value is spelled exactly as
    // valueToText writes it.
    default: {
        QString text;
        hr = valueToText(v, text);
        // A value the description's list names shows as the list's text.
        if (SUCCEEDED(hr) && info.hasEnumList && v.vt != VT_EMPTY)
            for (const PropertyEnumEntry& e : info.enumList)
                if (e.kind == PET_DISCRETEVALUE && !e.text.isEmpty() && e.value == text)
                    return e.text;
        if ((flags & PDFF_PREFIXNAME) && SUCCEEDED(hr) && !info.displayName.isEmpty())
            text = info.displayName + QStringLiteral(": ") + text;
        return text;
    }
    }
}

// The value of an enumeration entry's text in the property's type; an entry
// whose text does not convert has no value.
HRESULT enumValue(VARTYPE type, const QString& text, PROPVARIANT* out)
{
    if (!out)
        return E_POINTER;
    // Emptying the output first means a failure in making the temporary string leaves the caller
    // with an empty variant instead of uninitialised memory.
    PropVariantInit(out);
    PROPVARIANT s{};
    // Entries store their values as text, so the text is first wrapped as a VT_LPWSTR variant, the
    // form convertValue can read from.
    HRESULT hr = InitPropVariantFromString(reinterpret_cast<LPCWSTR>(text.utf16()), &s);
    if (FAILED(hr))
        return hr;
    // A text property, or one with no declared type, takes the string as it is. Ownership moves to
    // out with the plain assignment, so s must not be cleared on this path or the caller would
    // hold freed memory.
    if (type == VT_EMPTY || type == VT_LPWSTR) {
        *out = s;
        return S_OK;
    }
    // Here s is only a temporary, so it is released whether or not the conversion worked. For a
    // VT_UI4 property the entry text "3" becomes the number 3.
    hr = convertValue(s, type, *out);
    PropVariantClear(&s);
    return hr;
}

// The entries a description offers: its own list, or No and Yes for a
// boolean that declares none.
std::optional<std::vector<PropertyEnumEntry>> enumEntries(const PropertyInfo& info)
{
    // A declared list wins even for a boolean, so a schema can replace the No and Yes entries. A
    // declared but empty list is returned as an empty list, which differs from having none.
    if (info.hasEnumList)
        return info.enumList;
    // The order puts false at index 0 and true at index 1. The value texts must stay readable as
    // VT_BOOL, because enumValue converts them later; only the last text of an entry is for
    // display.
    if (info.type == VT_BOOL)
        return std::vector<PropertyEnumEntry>{{PET_DISCRETEVALUE, QStringLiteral("false"), {}, QStringLiteral("No")},
                                              {PET_DISCRETEVALUE, QStringLiteral("true"), {}, QStringLiteral("Yes")}};
    return std::nullopt;
}

// One entry of an enumeration list, holding the property's type beside the entry because the
// stored texts are converted to that type only when a value is asked for. It has its own copy of
// the entry and does not refer back to the list.
class PropertyEnumType final : public com::ComObject<IPropertyEnumType> {
public:
    PropertyEnumType(VARTYPE type, PropertyEnumEntry entry) : m_type(type), m_entry(std::move(entry)) {}

    HRESULT GetEnumType(DWORD* type) override { return giveValue(DWORD(m_entry.kind), type); }
    HRESULT GetValue(PROPVARIANT* value) override
    {
        // A default entry has no value to convert, so an empty variant with S_OK is its proper
        // answer, not a failure.
        if (m_entry.kind == PET_DEFAULTVALUE) {
            if (!value)
                return E_POINTER;
            PropVariantInit(value);
            return S_OK;
        }
        // Discrete and range entries are the kinds that carry a value. Another kind, such as an
        // end of range, gives an empty variant and E_INVALIDARG.
        if (m_entry.kind != PET_DISCRETEVALUE && m_entry.kind != PET_RANGEDVALUE) {
            PropVariantInit(value);
            return E_INVALIDARG;
        }
        return enumValue(m_type, m_entry.value, value);
    }
    HRESULT GetRangeMinValue(PROPVARIANT* value) override
    {
        // The stored value of a range entry is its lower bound, so GetValue and this method agree
        // for ranges; other kinds have no minimum to give.
        if (m_entry.kind != PET_RANGEDVALUE) {
            PropVariantInit(value);
            return E_INVALIDARG;
        }
        return enumValue(m_type, m_entry.value, value);
    }
    HRESULT GetRangeSetValue(PROPVARIANT* value) override
    {
        if (m_entry.kind != PET_RANGEDVALUE) {
            PropVariantInit(value);
            return E_INVALIDARG;
        }
        // The set value is the one to store when the range is picked. Without one the minimum
        // stands in: a range from 1 with set value 50 gives 50, and with no set value gives 1.
        return enumValue(m_type, m_entry.setValue.isEmpty() ? m_entry.value : m_entry.setValue, value);
    }
    HRESULT GetDisplayText(LPWSTR* text) override
    {
        // The pointer is nulled before the E_NOTIMPL path, so a caller that frees it regardless of
        // the result passes null to CoTaskMemFree, which is harmless.
        if (text)
            *text = nullptr;
        return m_entry.text.isEmpty() ? E_NOTIMPL : giveText(m_entry.text, text);
    }

private:
    VARTYPE m_type;
    PropertyEnumEntry m_entry;
};

// The enumeration list of one property. It keeps the property's type because both the entry
// objects and the matching need it to convert the stored texts.
class PropertyEnumTypeList final : public com::ComObject<IPropertyEnumTypeList> {
public:
    PropertyEnumTypeList(VARTYPE type, std::vector<PropertyEnumEntry> entries)
        : m_type(type), m_entries(std::move(entries))
    {
    }

    HRESULT GetCount(UINT* count) override { return giveValue(UINT(m_entries.size()), count); }
    HRESULT GetAt(UINT index, REFIID riid, void** entry) override
    {
        if (!entry)
            return E_POINTER;
        *entry = nullptr;
        if (index >= m_entries.size())
            return E_INVALIDARG;
        // A new object is made on every call, with its own copy of the entry, so asking twice for
        // the same index does not give the same object.
        return com::createInstance<PropertyEnumType>(riid, entry, m_type, m_entries[index]);
    }
    // Compares values by their text, which lets variants of different types meet: a VT_I4 holding
    // 2 can match the entry "2" of a VT_UI4 property. The first matching entry wins when several
    // have equal values.
    HRESULT FindMatchingIndex(REFPROPVARIANT value, UINT* index) override
    {
        if (!index)
            return E_POINTER;
        *index = 0;
        QString wanted;
        // A value with no text form cannot equal an entry, so this counts as not found and the
        // conversion error is not passed on.
        if (FAILED(valueToText(value, wanted)))
            return TYPE_E_ELEMENTNOTFOUND;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            // Ranges and default entries are skipped, yet i still counts them: with a default
            // entry at 0 and a match right after it, the result is 1, an index GetAt accepts.
            if (m_entries[i].kind != PET_DISCRETEVALUE)
                continue;
            PROPVARIANT v{};
            // An entry whose text does not convert is passed over, so one bad entry does not stop
            // the search through the rest.
            if (FAILED(enumValue(m_type, m_entries[i].value, &v)))
                continue;
            // The entry goes through its typed value and back to text, so both sides have the
            // spelling valueToText gives. The typed value is released before the result is used,
            // on the matching and the non-matching path alike.
            QString text;
            const bool same = SUCCEEDED(valueToText(v, text)) && text == wanted;
            PropVariantClear(&v);
            if (same) {
                *index = UINT(i);
                return S_OK;
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    VARTYPE m_type;
    std::vector<PropertyEnumEntry> m_entries;
};

// Answers from a private copy of one catalogue record taken at creation, which no method here
// changes. A description already handed out therefore does not follow later changes to the
// catalogue.
class PropertyDescription final : public com::ComObject<IPropertyDescription> {
public:
    explicit PropertyDescription(PropertyInfo info) : m_info(std::move(info)) {}

    HRESULT GetPropertyKey(PROPERTYKEY* key) override { return giveValue(m_info.key, key); }
    HRESULT GetCanonicalName(LPWSTR* name) override { return giveText(m_info.name, name); }
    HRESULT GetPropertyType(VARTYPE* type) override { return giveValue(m_info.type, type); }
    HRESULT GetDisplayName(LPWSTR* name) override
    {
        // Nulling first gives the caller a defined pointer even when the property has no display
        // name and the answer is E_NOTIMPL.
        if (name)
            *name = nullptr;
        // Lists, flags and other hidden properties have no name to show.
        return m_info.displayName.isEmpty() ? E_NOTIMPL : giveText(m_info.displayName, name);
    }
    HRESULT GetEditInvitation(LPWSTR* invitation) override
    {
        if (invitation)
            *invitation = nullptr;
        return m_info.editInvitation.isEmpty() ? E_NOTIMPL : giveText(m_info.editInvitation, invitation);
    }
    HRESULT GetTypeFlags(PROPDESC_TYPE_FLAGS mask, PROPDESC_TYPE_FLAGS* flags) override
    {
        // Only the flags the caller asked about come back. With a mask of PDTF_ISVIEWABLE (0x80),
        // flags of 0x180 are reported as 0x80.
        return giveValue(PROPDESC_TYPE_FLAGS(m_info.typeFlags & mask), flags);
    }
    HRESULT GetViewFlags(PROPDESC_VIEW_FLAGS* flags) override
    {
        return giveValue(PROPDESC_VIEW_FLAGS(m_info.viewFlags), flags);
    }
    HRESULT GetDefaultColumnWidth(UINT* chars) override { return giveValue(m_info.columnWidth, chars); }
    HRESULT GetDisplayType(PROPDESC_DISPLAYTYPE* type) override { return giveValue(m_info.displayType, type); }
    HRESULT GetColumnState(SHCOLSTATEF* flags) override
    {
        // Text is the starting choice, so enumerated properties sort as strings too. The type
        // codes are values, not separate bits, and are therefore assigned; only the hidden flag is
        // added with or. A text property that is no column gives 0x1 | 0x100 = 0x101.
        SHCOLSTATEF state = SHCOLSTATE_TYPE_STR;
        if (m_info.displayType == PDDT_DATETIME)
            state = SHCOLSTATE_TYPE_DATE;
        else if (m_info.displayType == PDDT_NUMBER || m_info.displayType == PDDT_BOOLEAN)
            state = SHCOLSTATE_TYPE_INT;
        if (!m_info.isColumn)
            state |= SHCOLSTATE_HIDDEN;
        return giveValue(state, flags);
    }
    HRESULT GetGroupingRange(PROPDESC_GROUPING_RANGE* range) override
    {
        return giveValue(m_info.groupingRange, range);
    }
    HRESULT GetRelativeDescriptionType(PROPDESC_RELATIVEDESCRIPTION_TYPE* type) override
    {
        return giveValue(m_info.relativeType, type);
    }
    HRESULT GetRelativeDescription(REFPROPVARIANT, REFPROPVARIANT, LPWSTR* text1, LPWSTR* text2) override
    {
        // There is no comparison text to give; both outputs are still nulled, each only if
        // supplied, so the caller is not left with stale pointers.
        if (text1)
            *text1 = nullptr;
        if (text2)
            *text2 = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetSortDescription(PROPDESC_SORTDESCRIPTION* sort) override { return giveValue(PDSD_GENERAL, sort); }
    HRESULT GetSortDescriptionLabel(BOOL, LPWSTR* label) override
    {
        if (label)
            *label = nullptr;
        return E_NOTIMPL;
    }
    // The catalogue holds no aggregation: saying "default" would pretend.
    HRESULT GetAggregationType(PROPDESC_AGGREGATION_TYPE* type) override
    {
        if (!type)
            return E_POINTER;
        *type = PDAT_DEFAULT;
        return E_NOTIMPL;
    }
    HRESULT GetConditionType(PROPDESC_CONDITION_TYPE* type, CONDITION_OPERATION* defaultOperation) override
    {
        if (!type || !defaultOperation)
            return E_POINTER;
        // The display type picks the condition, not the storage type, except that a string
        // property of type VT_NULL holds no value to test and gets PDCOT_NONE. Numbers and
        // enumerations share the default branch, where a size grouping turns PDCOT_NUMBER into
        // PDCOT_SIZE. The operation depends on the type just chosen, so it must be set last:
        // strings get COP_IMPLICIT, the rest COP_EQUAL.
        switch (m_info.displayType) {
        case PDDT_STRING:
            *type = (m_info.type == VT_NULL) ? PDCOT_NONE : PDCOT_STRING;
            break;
        case PDDT_BOOLEAN:
            *type = PDCOT_BOOLEAN;
            break;
        case PDDT_DATETIME:
            *type = PDCOT_DATETIME;
            break;
        default:
            *type = m_info.groupingRange == PDGR_SIZE ? PDCOT_SIZE : PDCOT_NUMBER;
        }
        *defaultOperation = *type == PDCOT_STRING ? COP_IMPLICIT : COP_EQUAL;
        return S_OK;
    }
    HRESULT GetEnumTypeList(REFIID riid, void** list) override
    {
        if (!list)
            return E_POINTER;
        *list = nullptr;
        // The entries are a fresh copy, which is why they can be moved into the list without
        // touching the description's own record.
        auto entries = enumEntries(m_info);
        if (!entries)
            return E_NOTIMPL;
        return com::createInstance<PropertyEnumTypeList>(riid, list, m_info.type, std::move(*entries));
    }
    // Rewrites the caller's value in place to the property's type. On success the value is either
    // empty, already of that type, or newly converted; a property with no declared type accepts a
    // non-empty value as it is.
    HRESULT CoerceToCanonicalValue(PROPVARIANT* value) override
    {
        if (!value)
            return E_INVALIDARG;
        // An empty text is no value.
        if ((value->vt == VT_LPWSTR && (!value->pwszVal || !value->pwszVal[0]))
            || (value->vt == VT_BSTR && SysStringLen(value->bstrVal) == 0)) {
            PropVariantClear(value);
            return S_OK;
        }
        if (value->vt == VT_EMPTY || m_info.type == VT_EMPTY || value->vt == m_info.type)
            return S_OK;
        // The result is built apart because the conversion still reads the old value. The old
        // value is then cleared on both outcomes, so a failed conversion does not hand the
        // original back to the caller.
        PROPVARIANT converted{};
        const HRESULT hr = convertValue(*value, m_info.type, converted);
        PropVariantClear(value);
        if (FAILED(hr))
            return hr;
        *value = converted;
        return S_OK;
    }
    HRESULT FormatForDisplay(REFPROPVARIANT value, PROPDESC_FORMAT_FLAGS flags, LPWSTR* text) override
    {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        HRESULT hr = S_OK;
        const QString s = displayText(m_info, value, flags, hr);
        if (FAILED(hr))
            return hr;
        return giveText(s, text);
    }
    // Tests without changing anything. The negative answer is S_FALSE, which SUCCEEDED also
    // accepts, so callers have to compare with S_OK.
    HRESULT IsValueCanonical(REFPROPVARIANT value) override
    {
        if (value.vt == VT_EMPTY || m_info.type == VT_EMPTY)
            return S_OK;
        if (value.vt != m_info.type)
            return S_FALSE;
        // An empty text has the right type but is still not canonical, because
        // CoerceToCanonicalValue would turn it into an empty value.
        if (value.vt == VT_LPWSTR && (!value.pwszVal || !value.pwszVal[0]))
            return S_FALSE;
        return S_OK;
    }

private:
    PropertyInfo m_info;
};

// A fixed snapshot of records in the order they were collected. Descriptions are created only when
// GetAt is called, each with its own copy of the record.
class PropertyDescriptionList final : public com::ComObject<IPropertyDescriptionList> {
public:
    explicit PropertyDescriptionList(std::vector<PropertyInfo> items) : m_items(std::move(items)) {}

    HRESULT GetCount(UINT* count) override { return giveValue(UINT(m_items.size()), count); }
    HRESULT GetAt(UINT index, REFIID riid, void** description) override
    {
        if (!description)
            return E_POINTER;
        *description = nullptr;
        if (index >= m_items.size())
            return E_INVALIDARG;
        return com::createInstance<PropertyDescription>(riid, description, m_items[index]);
    }

private:
    std::vector<PropertyInfo> m_items;
};

// Decides whether one record belongs in an enumeration. The flag tests yield a nonzero number that
// converts to true; column membership is a separate field, not a type flag.
bool passes(const PropertyInfo& p, PROPDESC_ENUMFILTER filter)
{
    switch (filter) {
    case PDEF_ALL:
        return true;
    case PDEF_SYSTEM:
        return p.typeFlags & PDTF_ISSYSTEMPROPERTY;
    case PDEF_NONSYSTEM:
        return !(p.typeFlags & PDTF_ISSYSTEMPROPERTY);
    case PDEF_VIEWABLE:
        return p.typeFlags & PDTF_ISVIEWABLE;
    case PDEF_QUERYABLE:
        return p.typeFlags & PDTF_ISQUERYABLE;
    case PDEF_INFULLTEXTQUERY:
        return p.typeFlags & PDTF_INCLUDEINFULLTEXTQUERY;
    case PDEF_COLUMN:
        return p.isColumn;
    }
    // Reached only for a number that is no enumerator; such a filter matches nothing.
    return false;
}

} // namespace

HRESULT PSGetPropertyDescription(REFPROPERTYKEY key, REFIID riid, void** description)
{
    if (!description)
        return E_POINTER;
    *description = nullptr;
    // The lookup returns an optional record. The output was nulled beforehand, so an unknown key
    // leaves null together with the error.
    const auto info = findByKey(key);
    if (!info)
        return TYPE_E_ELEMENTNOTFOUND;
    return com::createInstance<PropertyDescription>(riid, description, *info);
}

HRESULT PSGetPropertyDescriptionByName(LPCWSTR canonicalName, REFIID riid, void** description)
{
    if (!description)
        return E_POINTER;
    *description = nullptr;
    if (!canonicalName)
        return E_INVALIDARG;
    const auto info = findByName(fromWide(canonicalName));
    if (!info)
        return TYPE_E_ELEMENTNOTFOUND;
    return com::createInstance<PropertyDescription>(riid, description, *info);
}

HRESULT PSGetPropertyKeyFromName(LPCWSTR canonicalName, PROPERTYKEY* key)
{
    if (!key)
        return E_POINTER;
    *key = PROPERTYKEY{};
    if (!canonicalName)
        return E_INVALIDARG;
    // Only the key is needed, so no description object is created. On failure the caller finds the
    // zeroed key set above, not an old one.
    const auto info = findByName(fromWide(canonicalName));
    if (!info)
        return TYPE_E_ELEMENTNOTFOUND;
    *key = info->key;
    return S_OK;
}

HRESULT PSGetPropertyDescriptionListFromString(LPCWSTR propertyList, REFIID riid, void** list)
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    if (!propertyList)
        return E_INVALIDARG;
    // The prefix is optional and is matched after trimming, so " PROP:System.Title" and
    // "System.Title" read the same. The 5 is the length of "prop:".
    QString text = fromWide(propertyList).trimmed();
    if (text.startsWith(u"prop:", Qt::CaseInsensitive))
        text = text.mid(5);
    // The catalogue is fetched once and held through the loop, so all names are looked up in the
    // same state of it and the pointers from byName refer to an object still in use.
    const auto catalogue = currentCatalogue();
    std::vector<PropertyInfo> items;
    for (const QString& raw : text.split(u';')) {
        QString name = raw.trimmed();
        // Leading characters that are no part of a name mark how a list shows
        // the property ('*', '~', '!', '#'...); names start with a letter.
        while (!name.isEmpty() && !name[0].isLetter())
            name.remove(0, 1);
        // Empty pieces come from doubled or trailing separators, or from a piece made only of
        // marks. For "prop:*System.Title;;~" only System.Title is looked up. A name listed twice
        // appears twice in the result.
        if (name.isEmpty())
            continue;
        if (const PropertyInfo* p = catalogue->byName(name))
            items.push_back(*p);
    }
    return com::createInstance<PropertyDescriptionList>(riid, list, std::move(items));
}

HRESULT PSEnumeratePropertyDescriptions(PROPDESC_ENUMFILTER filter, REFIID riid, void** list)
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    // PDEF_COLUMN is the highest filter, so a larger number is refused instead of giving an empty
    // list. A new filter needs this bound moved as well as a case in passes.
    if (filter > PDEF_COLUMN)
        return E_INVALIDARG;
    std::vector<PropertyInfo> items;
    for (const auto& p : allProperties())
        if (passes(p, filter))
            items.push_back(p);
    return com::createInstance<PropertyDescriptionList>(riid, list, std::move(items));
}

HRESULT PSStringFromPropertyKey(REFPROPERTYKEY key, LPWSTR text, UINT size)
{
    if (!text || size == 0)
        return E_INVALIDARG;
    const QString s = guidToString(key.fmtid) + u' ' + QString::number(key.pid);
    // Using >= keeps one place for the terminator. A braced GUID has 38 characters, so with a
    // space and the pid 2 the text has 40 and needs a size of 41. A short buffer gets an empty
    // string, not a cut key, since a cut key could read as another one.
    if (UINT(s.size()) >= size) {
        text[0] = 0;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(text, s.utf16(), sizeof(WCHAR) * std::size_t(s.size()));
    text[s.size()] = 0;
    return S_OK;
}

HRESULT PropVariantToString(REFPROPVARIANT value, LPWSTR text, UINT size)
{
    if (!text || size == 0)
        return E_INVALIDARG;
    // The buffer is made an empty string first, so it is terminated even when the value has no
    // text form.
    text[0] = 0;
    QString s;
    const HRESULT hr = valueToText(value, s);
    if (FAILED(hr))
        return hr;
    // One unit is kept for the terminator. "Hello" into a buffer of 4 copies 3 units, giving "Hel"
    // and the error that tells the caller the text was cut.
    const std::size_t n = std::min<std::size_t>(std::size_t(s.size()), size - 1);
    std::memcpy(text, s.utf16(), sizeof(WCHAR) * n);
    text[n] = 0;
    return n < std::size_t(s.size()) ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT PropVariantToStringAlloc(REFPROPVARIANT value, LPWSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    QString s;
    const HRESULT hr = valueToText(value, s);
    if (FAILED(hr))
        return hr;
    return giveText(s, text);
}

// Returns a pointer into the value itself, not a copy: the caller must not free it and may use it
// only while the value lives unchanged. Numbers and other types are not converted but give the
// default.
LPCWSTR PropVariantToStringWithDefault(REFPROPVARIANT value, LPCWSTR defaultText)
{
    if (value.vt == VT_LPWSTR && value.pwszVal)
        return value.pwszVal;
    if (value.vt == VT_BSTR && value.bstrVal)
        return value.bstrVal;
    return defaultText;
}

HRESULT PropVariantChangeType(PROPVARIANT* dest, REFPROPVARIANT source, PROPVAR_CHANGE_FLAGS, VARTYPE type)
{
    if (!dest)
        return E_INVALIDARG;
    PROPVARIANT converted{};
    const HRESULT hr = convertValue(source, type, converted);
    if (FAILED(hr))
        return hr;
    // dest may be the source itself: clear it only once the result is made.
    PropVariantClear(dest);
    *dest = converted;
    return S_OK;
}

HRESULT PSRegisterPropertySchema(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    return registerSchemaFile(fromWide(path));
}

HRESULT PSUnregisterPropertySchema(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    return unregisterSchemaFile(fromWide(path));
}
