// tessivo-probe regapi LIB CALL [ARG]... [--without-e] [--manager-lock] [--size N]
//   Loads the shell library LIB, calls `e` (holding the manager's lock with
//   --manager-lock; not at all with --without-e), then one export of its
//   registration API with the binding's types, and prints
//   {"result": N, "out": ...}. A missing text argument is passed as null;
//   roots are written HKCU, HKLM or HKCR. Calls and their arguments:
//     a | b INDEX | c INDEX PATH [FILECLASS] | d INDEX [FILECLASS] | g |
//     h EXT NAME [VALUE] | i EXT | j EXT ROOT NAME [VALUE] |
//     k EXT ROOT NAME [VALUE] | l [FILECLASS] | DeleteRegKey PATH ROOT [FLAGS] |
//     ExistsKey PATH ROOT | InstallPropertySchema | UninstallPropertySchema |
//     InstallProSch | LoadMenuIcon GROUP SIZE [OUT.png]
//   Texts out go into a buffer of --size bytes (default 1024), which holds
//   "untouched" before the call; b's registered flag holds -7 before it.
// tessivo-probe config-signal [--machine]
//   Signals a settings change and prints {"result", "generation"}.

#include "Probe.h"
#include "ProbeLibrary.h"

#include "core/config/ConfigSignal.h"

#include <QImage>
#include <QJsonObject>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

std::optional<std::uintptr_t> rootValue(const QString& name)
{
    if (name == QLatin1String("HKCR"))
        return 0x80000000u;
    if (name == QLatin1String("HKCU"))
        return 0x80000001u;
    if (name == QLatin1String("HKLM"))
        return 0x80000002u;
    return std::nullopt;
}

// A text argument: null when it was not given.
struct Text {
    std::optional<QByteArray> utf8;
    std::optional<std::u16string> utf16;
    Text(const QStringList& p, int at)
    {
        if (at < p.size()) {
            utf8 = p[at].toUtf8();
            utf16 = p[at].toStdU16String();
        }
    }
    const char* c() const { return utf8 ? utf8->constData() : nullptr; }
    const char16_t* w() const { return utf16 ? utf16->c_str() : nullptr; }
};

int runRegApi(const Args& a)
{
    const QStringList& p = a.positional;
    TProbeLibrary library(p[0]);
    if (!library.loaded())
        return fail(QStringLiteral("cannot load %1: %2").arg(p[0], TProbeLibrary::error()));
    if (!a.has("without-e") && !library.initialize(a.has("manager-lock")))
        return fail(QStringLiteral("the library has no e"));
    const QString call = p[1];
    if (!library.symbol<void (*)()>(call.toUtf8().constData()))
        return fail(QStringLiteral("the library has no export %1").arg(call));
    const int size = a.value("size").value_or(QStringLiteral("1024")).toInt();
    std::vector<char> buffer(size_t(std::max(size, 16)));
    std::strcpy(buffer.data(), "untouched");
    auto need = [&](int n) { return p.size() >= 2 + n; };
    auto root = [&](int at) { return at < p.size() ? rootValue(p[at]) : std::nullopt; };
    auto outText = [&] { return QString::fromUtf8(buffer.data()); };
    const QByteArray name = call.toUtf8();
    QJsonObject result;
    auto usage = [] { return fail(QStringLiteral("usage: tessivo-probe regapi LIB CALL [ARG]...")); };

    if (call == "a") {
        result = {{"result", library.symbol<int (*)()>("a")()}};
    } else if (call == "b" && need(1)) {
        int registered = -7;
        const int r = library.symbol<int (*)(int, char*, int, int*)>("b")(p[2].toInt(), buffer.data(), size, &registered);
        result = {{"result", r}, {"out", QJsonObject{{"description", outText()}, {"registered", registered}}}};
    } else if (call == "c" && need(2)) {
        const Text path(p, 3), fileClass(p, 4);
        result = {{"result", library.symbol<int (*)(int, const char*, const char16_t*)>("c")(p[2].toInt(), path.c(),
                                                                                             fileClass.w())}};
    } else if (call == "d" && need(1)) {
        const Text fileClass(p, 3);
        result = {{"result", library.symbol<int (*)(int, const char16_t*)>("d")(p[2].toInt(), fileClass.w())}};
    } else if (call == "g") {
        const int r = library.symbol<int (*)(int, char*, int)>("g")(0, buffer.data(), size);
        result = {{"result", r}, {"out", outText()}};
    } else if (call == "h" && need(2)) {
        const Text ext(p, 2), valueName(p, 3), value(p, 4);
        result = {{"result", library.symbol<int (*)(const char*, const char*, const char*)>("h")(ext.c(), valueName.c(),
                                                                                                value.c())}};
    } else if (call == "i" && need(1)) {
        const Text ext(p, 2);
        const int r = library.symbol<int (*)(const char*, char*, int)>("i")(ext.c(), buffer.data(), size);
        result = {{"result", r}, {"out", outText()}};
    } else if ((call == "j" || call == "k") && need(3) && root(3)) {
        const Text ext(p, 2), valueName(p, 4), value(p, 5);
        using F = int (*)(const char*, std::uintptr_t, const char*, const char*);
        result = {{"result", library.symbol<F>(name.constData())(ext.c(), *root(3), valueName.c(), value.c())}};
    } else if (call == "l") {
        const Text fileClass(p, 2);
        result = {{"result", library.symbol<int (*)(const char16_t*)>("l")(fileClass.w())}};
    } else if (call == "DeleteRegKey" && need(2) && root(3)) {
        const Text path(p, 2);
        const int flags = p.size() > 4 ? p[4].toInt() : 0;
        result = {{"result", library.symbol<int (*)(const char*, std::uintptr_t, int)>("DeleteRegKey")(path.c(), *root(3),
                                                                                                    flags)}};
    } else if (call == "ExistsKey" && need(2) && root(3)) {
        const Text path(p, 2);
        result = {{"result", library.symbol<int (*)(const char*, std::uintptr_t)>("ExistsKey")(path.c(), *root(3))}};
    } else if (call == "InstallPropertySchema" || call == "UninstallPropertySchema") {
        result = {{"result", library.symbol<int (*)(void*, void*, const char*, int)>(name.constData())(nullptr, nullptr,
                                                                                                   "", 0)}};
    } else if (call == "LoadMenuIcon" && need(2)) {
        const int side = p[3].toInt();
        std::vector<std::uint32_t> pixels(size_t(std::max(side, 1)) * size_t(std::max(side, 1)), 0);
        int width = -7, height = -7;
        using F = int (*)(int, int, std::uint32_t*, int, int*, int*);
        const int r = library.symbol<F>("LoadMenuIcon")(p[2].toInt(), side, pixels.data(), int(pixels.size()), &width,
                                                        &height);
        if (r == 1 && p.size() > 4) {
            const QImage image(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4,
                               QImage::Format_ARGB32_Premultiplied);
            if (!image.save(p[4], "PNG"))
                return fail(QStringLiteral("cannot write %1").arg(p[4]));
        }
        result = {{"result", r}, {"out", QJsonObject{{"width", width}, {"height", height}}}};
    } else if (call == "InstallProSch") {
        result = {{"result", library.symbol<int (*)(void*, void*)>("InstallProSch")(nullptr, nullptr)}};
    } else {
        return usage();
    }
    printJson(result);
    return Ok;
}

int runConfigSignal(const Args& a)
{
    const bool ok = SignalConfigurationChanged(a.has("machine"));
    printJson({{"result", ok}, {"generation", QString::number(ConfigurationGeneration())}});
    return ok ? Ok : 1;
}

} // namespace

TESSIVO_PROBE_COMMAND({"regapi",
                       "regapi LIB CALL [ARG]... [--without-e] [--manager-lock] [--size N]",
                       runRegApi, 2, -1, {"size"}});
TESSIVO_PROBE_COMMAND({"config-signal", "config-signal [--machine]", runConfigSignal, 0, 0});
