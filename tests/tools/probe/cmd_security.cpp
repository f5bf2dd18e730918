// Password security of whole files.
//
// tessivo-probe security read FILE
//   one JSON line {"method","scope","permissions","version","R","V","userPassword","ownerPassword"}: the two
//   password fields say whether the file has such a password.
// tessivo-probe security write IN OUT --method 0..4 [--scope 0..2] [--user U] [--owner O] [--permissions P]
//     [--version V] [--password SRC] [--confirm-signed] [--cancel-after K]
//   one JSON line {"warnings":[...]}. --cancel-after cancels once K objects were written.
// Passwords are never printed. Exit 0 done; 1 failure (one line on standard error); 2 not a readable PDF; 3 the
// password was refused, or the permissions password is needed.

#include "Probe.h"

#include "pdf/engine/encrypt/PdfEncrypt.h"

#include <QJsonArray>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::pdf::engine;

namespace {

constexpr int PasswordNeeded = 3;

int intOption(const Args& args, const QString& name, int fallback, bool& ok)
{
    const auto v = args.value(name);
    if (!v)
        return fallback;
    bool good = false;
    const int n = v->toInt(&good);
    ok = ok && good;
    return n;
}

int runRead(const QString& file)
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFSetResetEncryptByPassword e(params);
    if (!e.ReadEncryption(file))
        return cannotOpen(file, e.LastError);
    QJsonObject o;
    o["method"] = e.Method;
    o["scope"] = e.Scope;
    o["permissions"] = e.Permissions;
    o["version"] = e.Version;
    o["R"] = e.R;
    o["V"] = e.V;
    o["userPassword"] = e.UserPassword == PasswordMarker();
    o["ownerPassword"] = e.OwnerPassword == PasswordMarker();
    printJson(o);
    return Ok;
}

int runWrite(const Args& args)
{
    const QString in = args.positional.value(1), out = args.positional.value(2);
    if (out.isEmpty())
        return fail(QStringLiteral("security write needs IN and OUT"));
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFSetResetEncryptByPassword e(params);
    bool ok = args.has("method");
    e.Method = uint8_t(intOption(args, "method", 0, ok));
    e.Scope = uint8_t(intOption(args, "scope", 0, ok));
    e.Permissions = intOption(args, "permissions", -4, ok);
    int version = 0;
    if (const auto v = args.value("version"); v && !parseVersion(*v, version))
        ok = false;
    e.Version = version;
    const int cancelAfter = intOption(args, "cancel-after", -1, ok);
    if (!ok)
        return fail(QStringLiteral("security write: --method and numeric options must be numbers"));
    e.UserPassword = args.value("user").value_or(QString());
    e.OwnerPassword = args.value("owner").value_or(QString());
    e.Password = args.password().value_or(QString());
    const bool confirm = args.has("confirm-signed");
    e.ConfirmSignedRewrite = [confirm] { return confirm; };
    int written = 0;
    if (cancelAfter >= 0)
        e.OnProgress = [&](int32_t, int32_t, bool& cancel, const TUpdateProgressInfo&) {
            cancel = written++ >= cancelAfter;
        };
    if (!e.WriteFile(in, out)) {
        if (e.PasswordProblem)
            return fail(in + QStringLiteral(": ") + e.LastError, PasswordNeeded);
        TPDFSetResetEncryptByPassword reader(params);
        if (!reader.ReadEncryption(in))
            return cannotOpen(in, reader.LastError);
        return fail(in + QStringLiteral(": not written: ") + e.LastError);
    }
    QJsonArray warnings;
    for (const QString& w : e.Warnings)
        warnings.append(w);
    QJsonObject o;
    o["warnings"] = warnings;
    printJson(o);
    return Ok;
}

int runSecurity(const Args& args)
{
    const QString verb = args.positional.value(0);
    if (verb == QLatin1String("read"))
        return runRead(args.positional.value(1));
    if (verb == QLatin1String("write"))
        return runWrite(args);
    return fail(QStringLiteral("security: unknown verb ") + verb);
}

} // namespace

TESSIVO_PROBE_COMMAND({"security",
                       "security read FILE | write IN OUT --method 0..4 [--scope 0..2] [--user U] [--owner O] "
                       "[--permissions P] [--version V] [--password SRC] [--confirm-signed] [--cancel-after K]",
                       runSecurity, 2, 3,
                       {"method", "scope", "user", "owner", "permissions", "version", "cancel-after"}});
