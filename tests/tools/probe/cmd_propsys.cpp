// propsys key NAME: the property key of a canonical name, "{FMTID} PID".
// propsys convert VT_X VALUE VT_Y: VALUE (text) made a VT_X value, that
// changed to VT_Y, printed as text.
// propsys register FILE / propsys unregister FILE: records or drops a
// property-schema file for every process.
// propsys describe NAME: the lines the property selector shows for the
// property, {"lines":[{"label","value"}]} (none when it is not described).
// A failed call prints its HRESULT ("0x8002802B") and exits 3.

#include "Probe.h"
#include <QJsonArray>
#include "manager/pickers/PropertyDetails.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariantConvert.h"

using namespace tessivo::probe;
using namespace tessivo::platform;
using namespace tessivo::platform::propsys;

namespace {

constexpr int kCallFailed = 3;

int failed(HRESULT hr)
{
    writeOut(hresultText(hr) + u'\n');
    return kCallFailed;
}

std::u16string wide(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

int key(const Args& a)
{
    PROPERTYKEY k{};
    const std::u16string name = wide(a.positional[1]);
    HRESULT hr = PSGetPropertyKeyFromName(name.c_str(), &k);
    if (FAILED(hr))
        return failed(hr);
    WCHAR text[PKEYSTR_MAX];
    hr = PSStringFromPropertyKey(k, text, PKEYSTR_MAX);
    if (FAILED(hr))
        return failed(hr);
    writeOut(fromWide(text) + u'\n');
    return Ok;
}

int convert(const Args& a)
{
    const auto from = varTypeFromName(a.positional[1]);
    const auto to = varTypeFromName(a.positional[3]);
    if (!from || !to)
        return fail(QStringLiteral("unknown variant type: %1").arg(!from ? a.positional[1] : a.positional[3]));
    const std::u16string value = wide(a.positional[2]);
    PROPVARIANT text{}, source{}, result{};
    HRESULT hr = InitPropVariantFromString(value.c_str(), &text);
    if (SUCCEEDED(hr))
        hr = PropVariantChangeType(&source, text, PVCHF_DEFAULT, *from);
    if (SUCCEEDED(hr))
        hr = PropVariantChangeType(&result, source, PVCHF_DEFAULT, *to);
    LPWSTR shown = nullptr;
    if (SUCCEEDED(hr))
        hr = PropVariantToStringAlloc(result, &shown);
    PropVariantClear(&text);
    PropVariantClear(&source);
    PropVariantClear(&result);
    if (FAILED(hr))
        return failed(hr);
    writeOut(fromWide(shown) + u'\n');
    CoTaskMemFree(shown);
    return Ok;
}

int schema(const Args& a, bool install)
{
    const std::u16string path = wide(a.positional[1]);
    const HRESULT hr = install ? PSRegisterPropertySchema(path.c_str()) : PSUnregisterPropertySchema(path.c_str());
    return FAILED(hr) ? failed(hr) : Ok;
}

int describe(const Args& a)
{
    QJsonArray lines;
    for (const auto& l : tessivo::manager::PropertyDetailsLines(a.positional[1]))
        lines.append(QJsonObject{{"label", l.Label}, {"value", l.Value}});
    printJson({{"lines", lines}});
    return Ok;
}

int runPropsys(const Args& a)
{
    const QString verb = a.positional[0];
    const qsizetype n = a.positional.size();
    if (verb == u"key" && n == 2)
        return key(a);
    if (verb == u"convert" && n == 4)
        return convert(a);
    if (verb == u"describe" && n == 2)
        return describe(a);
    if ((verb == u"register" || verb == u"unregister") && n == 2)
        return schema(a, verb == u"register");
    return fail(QStringLiteral("usage: propsys key NAME | convert VT_X VALUE VT_Y | register FILE | unregister FILE | describe NAME"));
}

} // namespace

TESSIVO_PROBE_COMMAND({"propsys", "propsys key NAME | convert VT_X VALUE VT_Y | register FILE | unregister FILE | describe NAME", runPropsys,
                       2, 4});
