/*
 * Turns one property's description into label and value lines, then lays those lines out as rows
 * of fixed-width text. PropertyDetailsLines finds the description by name, queries it attribute by
 * attribute and converts the numeric answers to names through the tables and helpers of the
 * unnamed namespace. Enumeration and search lines come from a second lookup, in the catalogue,
 * keyed by the canonical name the description returned. The layout takes two steps in order:
 * DetailsLabelColumn measures the labels, and RenderDetails needs that width to pad them and to
 * wrap long values. Nothing is kept between calls apart from constant tables.
 */
#include "manager/pickers/PropertyDetails.h"

#include "platform/com/ComPtr.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropertyCatalogue.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace tessivo::manager {

namespace {

using platform::com::ComPtr;
namespace ps = platform::propsys;

// Takes the place of an empty value, so a failed query and an attribute without text read the same
// in the list.
const QString kNotSpecified = QStringLiteral("<not specified>");

// One row of the type table: the numeric VARTYPE, a readable description and the constant's name.
struct VtName {
    unsigned short vt;
    const char* text;
    const char* name;
};

// Searched by exact number, so the order of rows is free. A type that is not listed, including a
// listed one combined with a modifier bit such as VT_VECTOR, finds no row and ends up without a
// name.
constexpr VtName kVariantTypes[] = {
    {2, "16-bit signed integer", "VT_I2"},
    {3, "32-bit signed integer", "VT_I4"},
    {5, "Double", "VT_R8"},
    {11, "Boolean", "VT_BOOL"},
    {13, "Object that implements IUnknown", "VT_UNKNOWN"},
    {17, "Byte", "VT_UI1"},
    {18, "16-bit unsigned integer", "VT_UI2"},
    {19, "32-bit unsigned integer", "VT_UI4"},
    {20, "64-bit signed integer", "VT_I8"},
    {21, "64-bit unsigned integer", "VT_UI8"},
    {31, "String", "VT_LPWSTR"},
    {64, "FILETIME structure", "VT_FILETIME"},
    {65, "Unspecified binary data", "VT_BLOB"},
    {66, "Object that implements IStream", "VT_STREAM"},
    {72, "GUID", "VT_CLSID"},
};

// The result points into the constant table: it stays valid for the whole run and must not be
// freed. Callers have to handle nullptr for an unlisted type.
const VtName* variantType(unsigned short vt)
{
    for (const VtName& v : kVariantTypes)
        if (v.vt == vt)
            return &v;
    return nullptr;
}

// An enumeration's value as its constant's name without the prefix; empty
// for a value the table lacks.
QString valueName(DWORD value, std::initializer_list<const char*> names)
{
    // The value is used directly as an index, so a list must start at the constant 0 and follow
    // the enumeration without gaps. With {"STRING", "NUMBER", "BOOLEAN"}, 2 gives "BOOLEAN" and 3
    // gives an empty string. Inserting or reordering a name shifts the meaning of those after it.
    return value < names.size() ? QString::fromLatin1(names.begin()[value]) : QString();
}

// The names of the set flags in ascending bit order, or "DEFAULT".
QString flagNames(DWORD value, std::initializer_list<std::pair<DWORD, const char*>> flags)
{
    // The output follows the order of the list passed in, so ascending order depends on the
    // caller. Bits without an entry are dropped silently; a value made only of such bits therefore
    // also reads "DEFAULT".
    QStringList set;
    for (const auto& [bit, name] : flags)
        if (value & bit)
            set << QString::fromLatin1(name);
    return set.isEmpty() ? QStringLiteral("DEFAULT") : set.join(QStringLiteral(" | "));
}

// Kept apart from flagNames because the low two bits are read together as well as singly, and
// because the display mask needs all its bits. For example, 0x13 gives "TYPE_STR | TYPE_INT |
// TYPE_DATE | ONBYDEFAULT".
QString columnStateNames(DWORD value)
{
    QStringList set;
    if (value & 0x1)
        set << QStringLiteral("TYPE_STR");
    if (value & 0x2)
        set << QStringLiteral("TYPE_INT");
    // Compared with the full mask, since a plain test for a non-zero result would also accept 1 or
    // 2 alone.
    if ((value & 0x3) == 0x3)
        set << QStringLiteral("TYPE_DATE");
    const std::pair<DWORD, const char*> rest[] = {
        {SHCOLSTATE_ONBYDEFAULT, "ONBYDEFAULT"},   {SHCOLSTATE_SLOW, "SLOW"},
        {SHCOLSTATE_EXTENDED, "EXTENDED"},         {SHCOLSTATE_SECONDARYUI, "SECONDARYUI"},
        {SHCOLSTATE_HIDDEN, "HIDDEN"},             {SHCOLSTATE_PREFER_VARCMP, "PREFER_VARCMP"},
        {SHCOLSTATE_PREFER_FMTCMP, "PREFER_FMTCMP"}, {SHCOLSTATE_NOSORTBYFOLDERNESS, "NOSORTBYFOLDERNESS"},
        {SHCOLSTATE_VIEWONLY, "VIEWONLY"},         {SHCOLSTATE_BATCHREAD, "BATCHREAD"},
        {SHCOLSTATE_FIXED_WIDTH, "FIXED_WIDTH"},   {SHCOLSTATE_NODPISCALE, "NODPISCALE"},
        {SHCOLSTATE_FIXED_RATIO, "FIXED_RATIO"},
    };
    for (const auto& [bit, name] : rest)
        if (value & bit)
            set << QString::fromLatin1(name);
    // Added only when the whole mask is set; a single display bit is covered by its own name in
    // the table above.
    if ((value & SHCOLSTATE_DISPLAYMASK) == SHCOLSTATE_DISPLAYMASK)
        set << QStringLiteral("DISPLAYMASK");
    return set.isEmpty() ? QStringLiteral("DEFAULT") : set.join(QStringLiteral(" | "));
}

// A text the description gives in task memory; empty when it has none.
template <class Getter>
QString takeText(Getter get)
{
    // Starts as null so that a getter which fails without writing the pointer leaves nothing to
    // convert and nothing to release.
    LPWSTR text = nullptr;
    QString out;
    if (SUCCEEDED(get(&text)) && text)
        out = platform::fromWide(text);
    // Runs on success and failure alike, after the text has been converted. CoTaskMemFree accepts
    // null, so no test is needed.
    CoTaskMemFree(text);
    return out;
}

// Copies the UTF-16 units into a string of its own, so the caller can pass c_str() for as long as
// that string lives.
std::u16string wide(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())); }

// Formats a value with its type: VT_UI4 and "3" give "VT_UI4/[3]". VT_EMPTY is shown as VT_LPWSTR,
// and an unlisted type leaves the part before the slash empty. The result is never empty. Both
// arguments go into one arg call, so a "%1" inside the value is not replaced.
QString enumValue(VARTYPE type, const QString& value)
{
    const VtName* v = variantType(type == VT_EMPTY ? VARTYPE(VT_LPWSTR) : type);
    return QStringLiteral("%1/[%2]").arg(v ? QString::fromLatin1(v->name) : QString(), value);
}

} // namespace

// Gives other code access to the same table; an unlisted type yields an empty string rather than
// an error.
QString VariantTypeName(unsigned short vt)
{
    const VtName* v = variantType(vt);
    return v ? QString::fromLatin1(v->name) : QString();
}

// Lines are appended in display order. An empty vector means that the property was not found or
// has no canonical name; once the first line is added, later failures only affect their own value.
std::vector<TPropertyDetailLine> PropertyDetailsLines(const QString& canonicalName)
{
    std::vector<TPropertyDetailLine> lines;
    ComPtr<IPropertyDescription> d;
    const std::u16string name = wide(canonicalName);
    if (FAILED(PSGetPropertyDescriptionByName(name.c_str(), IPropertyDescription::iid, d.putVoid())) || !d)
        return lines;
    // Read back from the description because it is both the first line shown and the key for the
    // catalogue lookup further down; without it there is nothing to list.
    const QString canonical = takeText([&](LPWSTR* t) { return d->GetCanonicalName(t); });
    if (canonical.isEmpty())
        return lines;
    // Callers pass an empty string for a failed query, and the replacement happens here alone.
    // That keeps a line in the list for each attribute asked for, whether or not it has an answer.
    const auto add = [&](const char* label, const QString& value) {
        lines.push_back({QString::fromLatin1(label), value.isEmpty() ? kNotSpecified : value});
    };

    add("Canonical Name", canonical);
    // Filled only if both the key query and its conversion to text succeed.
    QString keyText;
    if (PROPERTYKEY key{}; SUCCEEDED(d->GetPropertyKey(&key))) {
        WCHAR buffer[PKEYSTR_MAX];
        if (SUCCEEDED(PSStringFromPropertyKey(key, buffer, PKEYSTR_MAX)))
            keyText = platform::fromWide(buffer);
    }
    add("Property Key", keyText);
    // Stays empty both when the query fails and when the type is not in kVariantTypes, so an
    // unlisted type shows as not specified, without its number.
    QString typeText;
    if (VARTYPE vt = VT_EMPTY; SUCCEEDED(d->GetPropertyType(&vt)))
        if (const VtName* v = variantType(vt))
            typeText = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(v->text), QString::fromLatin1(v->name));
    add("Property type", typeText);
    add("Display Name", takeText([&](LPWSTR* t) { return d->GetDisplayName(t); }));
    add("Edit Invitation", takeText([&](LPWSTR* t) { return d->GetEditInvitation(t); }));

    // PDTF_MASK_ALL asks for the full set of flags. Success with no flag set prints "DEFAULT",
    // whereas a failed call prints the not-specified text; the same distinction holds for the view
    // flags and the column state.
    PROPDESC_TYPE_FLAGS typeFlags = PDTF_DEFAULT;
    add("Type Flags", SUCCEEDED(d->GetTypeFlags(PDTF_MASK_ALL, &typeFlags))
                          ? flagNames(typeFlags, {{PDTF_MULTIPLEVALUES, "MULTIPLEVALUES"},
                                                  {PDTF_ISINNATE, "ISINNATE"},
                                                  {PDTF_ISGROUP, "ISGROUP"},
                                                  {PDTF_CANGROUPBY, "CANGROUPBY"},
                                                  {PDTF_CANSTACKBY, "CANSTACKBY"},
                                                  {PDTF_ISTREEPROPERTY, "ISTREEPROPERTY"},
                                                  {PDTF_INCLUDEINFULLTEXTQUERY, "INCLUDEINFULLTEXTQUERY"},
                                                  {PDTF_ISVIEWABLE, "ISVIEWABLE"},
                                                  {PDTF_ISQUERYABLE, "ISQUERYABLE"},
                                                  {PDTF_CANBEPURGED, "CANBEPURGED"},
                                                  {PDTF_SEARCHRAWVALUE, "SEARCHRAWVALUE"},
                                                  {PDTF_ISSYSTEMPROPERTY, "ISSYSTEMPROPERTY"}})
                          : QString());
    PROPDESC_VIEW_FLAGS viewFlags = PDVF_DEFAULT;
    add("View Flags", SUCCEEDED(d->GetViewFlags(&viewFlags))
                          ? flagNames(viewFlags, {{PDVF_CENTERALIGN, "CENTERALIGN"},
                                                  {PDVF_RIGHTALIGN, "RIGHTALIGN"},
                                                  {PDVF_BEGINNEWGROUP, "BEGINNEWGROUP"},
                                                  {PDVF_FILLAREA, "FILLAREA"},
                                                  {PDVF_SORTDESCENDING, "SORTDESCENDING"},
                                                  {PDVF_SHOWONLYIFPRESENT, "SHOWONLYIFPRESENT"},
                                                  {PDVF_SHOWBYDEFAULT, "SHOWBYDEFAULT"},
                                                  {PDVF_SHOWINPRIMARYLIST, "SHOWINPRIMARYLIST"},
                                                  {PDVF_SHOWINSECONDARYLIST, "SHOWINSECONDARYLIST"},
                                                  {PDVF_HIDELABEL, "HIDELABEL"},
                                                  {PDVF_HIDDEN, "HIDDEN"},
                                                  {PDVF_CANWRAP, "CANWRAP"}})
                          : QString());
    // A successful answer of 0 is printed as "0"; only a failed call leaves the line unspecified.
    UINT width = 0;
    add("Default Column Width", SUCCEEDED(d->GetDefaultColumnWidth(&width)) ? QString::number(width) : QString());
    // From here on, the name lists given to valueName are positional and must match the constants'
    // numbering: display type 3 reads "DATETIME".
    PROPDESC_DISPLAYTYPE display = PDDT_STRING;
    add("Display type", SUCCEEDED(d->GetDisplayType(&display))
                            ? valueName(display, {"STRING", "NUMBER", "BOOLEAN", "DATETIME", "ENUMERATED"})
                            : QString());
    SHCOLSTATEF state = 0;
    add("Column State", SUCCEEDED(d->GetColumnState(&state)) ? columnStateNames(state) : QString());
    PROPDESC_GROUPING_RANGE grouping = PDGR_DISCRETE;
    add("Grouping Range",
        SUCCEEDED(d->GetGroupingRange(&grouping))
            ? valueName(grouping, {"DISCRETE", "ALPHANUMERIC", "SIZE", "DYNAMIC", "DATE", "PERCENT", "ENUMERATED"})
            : QString());
    PROPDESC_RELATIVEDESCRIPTION_TYPE relative = PDRDT_GENERAL;
    add("Relative Desc. Type", SUCCEEDED(d->GetRelativeDescriptionType(&relative))
                                   ? valueName(relative, {"GENERAL", "DATE", "SIZE", "COUNT", "REVISION", "LENGTH",
                                                          "DURATION", "SPEED", "RATE", "RATING", "PRIORITY"})
                                   : QString());
    PROPDESC_SORTDESCRIPTION sort = PDSD_GENERAL;
    add("Sort Description",
        SUCCEEDED(d->GetSortDescription(&sort))
            ? valueName(sort, {"GENERAL", "A_Z", "LOWEST_HIGHEST", "SMALLEST_BIGGEST", "OLDEST_NEWEST"})
            : QString());
    // FALSE asks for the ascending label and TRUE for the descending one.
    const QString ascending = takeText([&](LPWSTR* t) { return d->GetSortDescriptionLabel(FALSE, t); });
    const QString descending = takeText([&](LPWSTR* t) { return d->GetSortDescriptionLabel(TRUE, t); });
    // The slash is kept when just one label exists, so the side it stands on still tells which
    // direction has the text.
    add("Sort Desc.Labels",
        ascending.isEmpty() && descending.isEmpty() ? QString() : QStringLiteral("%1 / %2").arg(ascending, descending));
    PROPDESC_AGGREGATION_TYPE aggregation = PDAT_DEFAULT;
    add("Aggregation Type",
        SUCCEEDED(d->GetAggregationType(&aggregation))
            ? valueName(aggregation, {"DEFAULT", "FIRST", "SUM", "AVERAGE", "DATERANGE", "UNION", "MAX", "MIN"})
            : QString());
    PROPDESC_CONDITION_TYPE condition = PDCOT_NONE;
    CONDITION_OPERATION operation = COP_IMPLICIT;
    // One call delivers both the condition type and the operation, so its result is kept and
    // decides both lines.
    const bool haveCondition = SUCCEEDED(d->GetConditionType(&condition, &operation));
    add("Condition Type", haveCondition ? valueName(condition, {"NONE", "STRING", "SIZE", "DATETIME", "BOOLEAN", "NUMBER"})
                                        : QString());
    add("Condition Operation",
        haveCondition ? valueName(operation, {"IMPLICIT", "EQUAL", "NOTEQUAL", "LESSTHAN", "GREATERTHAN",
                                              "LESSTHANOREQUAL", "GREATERTHANOREQUAL", "VALUE_STARTSWITH",
                                              "VALUE_ENDSWITH", "VALUE_CONTAINS", "VALUE_NOTCONTAINS", "DOSWILDCARDS",
                                              "WORD_EQUAL", "WORD_STARTSWITH", "APPLICATION_SPECIFIC"})
                      : QString());

    // The enumeration list and the search information are what a schema
    // declared; the catalogue holds them with the description. Alias
    // information is not held, so its lines are left out.
    const std::optional<ps::PropertyInfo> info = ps::findByName(canonical);
    // A declared list without entries still gets its count line, showing 0; without a declared
    // list the section is left out altogether.
    if (info && info->hasEnumList) {
        add("Enumerated Types", QString::number(info->enumList.size()));
        int index = 0;
        for (const ps::PropertyEnumEntry& e : info->enumList) {
            const QString kind = valueName(e.kind, {"DISCRETEVALUE", "RANGEDVALUE", "DEFAULTVALUE", "ENDRANGE"});
            QString value;
            // A kind outside these cases leaves value empty, and the line then shows the
            // not-specified text.
            switch (e.kind) {
            case ps::PET_DISCRETEVALUE:
                // The strings go through UTF-8 because QString::asprintf reads %s as UTF-8. Text
                // "Low" with value "1" of type VT_UI4 gives "Low" padded to 15 characters, a space
                // and "VT_UI4/[1]"; longer text is not cut.
                value = QString::asprintf("%-15s %s", e.text.toUtf8().constData(),
                                          enumValue(info->type, e.value).toUtf8().constData());
                break;
            case ps::PET_RANGEDVALUE:
                // Shows the lower bound of the range and the value to set for it; the first is
                // padded to 18 characters so that "set" lines up between entries.
                value = QString::asprintf("%-15s min = %-18s set = %s", e.text.toUtf8().constData(),
                                          enumValue(info->type, e.value).toUtf8().constData(),
                                          enumValue(info->type, e.setValue).toUtf8().constData());
                break;
            case ps::PET_DEFAULTVALUE:
                value = e.text;
                break;
            // Closes the preceding ranges, so only its bound is shown and its text is not used.
            case ps::PET_ENDRANGE:
                value = enumValue(info->type, e.value);
                break;
            }
            // The number is right-aligned in three places, so indexes below 100 begin with a
            // space, as in "  0 DISCRETEVALUE". RenderDetails tests for that leading space to tell
            // these entries from the main labels. The line bypasses add because its label is built
            // at run time, so the empty-value replacement is repeated here.
            lines.push_back({QString::asprintf("%3d %s", index++, kind.toLatin1().constData()),
                             value.isEmpty() ? kNotSpecified : value});
        }
    }
    // Shown only for a property that declared search information. A maximum size of 0 appears as
    // "0", while an empty projection appears as not specified.
    if (info && info->hasSearchInfo) {
        add("Search Info Flags", flagNames(info->searchInfoFlags, {{ps::PDSIF_ININVERTEDINDEX, "ININVERTEDINDEX"},
                                                                   {ps::PDSIF_ISCOLUMN, "ISCOLUMN"},
                                                                   {ps::PDSIF_ISCOLUMNSPARSE, "ISCOLUMNSPARSE"},
                                                                   {ps::PDSIF_ALWAYSINCLUDE, "ALWAYSINCLUDE"},
                                                                   {ps::PDSIF_USEFORTYPEAHEAD, "USEFORTYPEAHEAD"}}));
        add("Column Index type", valueName(info->columnIndexType,
                                           {"NONE", "ONDISK", "INMEMORY", "ONDEMAND", "ONDISKALL", "ONDISKVECTOR"}));
        add("Projection String", info->projection);
        add("Max Size", QString::asprintf("%u", info->maxSize));
    }
    return lines;
}

// The extra 2 leaves room for the ": " that RenderDetails appends. With "Default Column Width", 20
// characters, as the longest label the result is 22; an empty list gives 2.
int DetailsLabelColumn(const std::vector<TPropertyDetailLine>& lines)
{
    qsizetype longest = 0;
    for (const auto& l : lines)
        longest = std::max(longest, l.Label.size());
    return int(longest) + 2;
}

// Each line yields at least one row, even with an empty value. Widths are counted in characters,
// so columns line up only in a fixed-pitch font.
std::vector<TRenderedDetail> RenderDetails(const std::vector<TPropertyDetailLine>& lines, int labelColumn,
                                           int usableChars)
{
    std::vector<TRenderedDetail> out;
    // The width left for values, held to at least 1: a zero or negative step would keep the
    // wrapping loop below from ever reaching the end. With 80 usable characters and a label column
    // of 22 it is 58.
    const int piece = std::max(1, usableChars - labelColumn);
    for (const auto& l : lines) {
        TRenderedDetail first;
        first.Label = l.Label + QStringLiteral(": ");
        // A label wider than the column is neither cut nor padded, which can happen only if
        // labelColumn is smaller than DetailsLabelColumn returns for these lines.
        if (first.Label.size() < labelColumn)
            first.Label += QString(labelColumn - first.Label.size(), QLatin1Char(' '));
        // False for labels that start with a space, such as numbered enumeration entries below
        // 100.
        first.Blue = !l.Label.startsWith(QLatin1Char(' '));
        // The limit is inclusive: at column 22 and width 80, a value of 58 characters still fits
        // on one row and 59 are wrapped.
        if (labelColumn + l.Value.size() <= usableChars) {
            first.Text = l.Value;
            out.push_back(first);
            continue;
        }
        first.Text = l.Value.left(piece);
        out.push_back(first);
        // Continuation rows carry a blank label of the column's width, so their text stands under
        // the first piece. Cuts fall at fixed counts, not at word ends: 130 characters in pieces
        // of 58 become rows of 58, 58 and 14, and joining them gives back the value.
        for (qsizetype at = piece; at < l.Value.size(); at += piece)
            out.push_back({QString(labelColumn, QLatin1Char(' ')), false, l.Value.mid(at, piece)});
    }
    return out;
}

} // namespace tessivo::manager
