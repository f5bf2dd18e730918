/*
 * Loads and saves the user's proxy choice and applies it to an HTTP client. Mode, address, port
 * and user name are registry values, while the password sits in the password store under a name
 * built from user, address and port, so changing one of these selects a different entry.
 * ConfigureProxy works from the settings struct alone and reads neither store.
 */
#include "manager/updates/ProxySettings.h"

#include "core/net/HttpClient.h"
#include "manager/updates/UpdateIndex.h"
#include "pdf/reader/passwords/PasswordStore.h"
#include "platform/settings/SettingsStore.h"

#include <QUrl>

namespace tessivo::manager {

using platform::RegKey;
using platform::RootKey;

// The three texts go into one arg() call, so a "%2" inside a user name is not taken for a
// placeholder.
QString ProxyPasswordStoreName(const TProxySettings& settings)
{
    return QStringLiteral("proxy://%1@%2:%3").arg(settings.ProxyUserName, settings.ProxyAddr, settings.ProxyPort);
}

TProxySettings LoadProxySettings()
{
    TProxySettings s;
    const auto key = RegKey::open(RootKey::CurrentUser, UpdatesKeyPath, false, false);
    if (!key)
        return s;
    // A missing mode or one above 2, such as 3, leaves the default of no proxy.
    if (const auto mode = key->readDWord(QStringLiteral("UseProxy")); mode && *mode <= pmSystem)
        s.UseProxy = int(*mode);
    s.ProxyAddr = key->readString(QStringLiteral("ProxyAddr")).value_or(QString());
    s.ProxyPort = key->readString(QStringLiteral("ProxyPort")).value_or(QString());
    s.ProxyUserName = key->readString(QStringLiteral("ProxyUserName")).value_or(QString());
    if (!s.ProxyUserName.isEmpty()) {
        // The address, port and user name must be read before this, since they form the entry's
        // name. Whether to remember is not stored anywhere; a non-empty password implies it.
        s.ProxyPassword = pdf::PasswordManager().GetPassword(ProxyPasswordStoreName(s));
        s.RememberPassword = !s.ProxyPassword.isEmpty();
    }
    return s;
}

bool SaveProxySettings(const TProxySettings& settings, QString* error)
{
    const auto failed = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    auto key = RegKey::open(RootKey::CurrentUser, UpdatesKeyPath, true, true);
    if (!key)
        return failed(QStringLiteral("the proxy settings (HKCU%1) cannot be written").arg(QLatin1String(UpdatesKeyPath)));
    bool ok = key->writeDWord(QStringLiteral("UseProxy"), quint32(settings.UseProxy));
    const std::pair<const char*, const QString*> texts[] = {{"ProxyAddr", &settings.ProxyAddr},
                                                            {"ProxyPort", &settings.ProxyPort},
                                                            {"ProxyUserName", &settings.ProxyUserName}};
    for (const auto& [name, text] : texts) {
        const QString valueName = QLatin1String(name);
        // The write stands before "&& ok", so the remaining values are still attempted after one
        // fails.
        if (!text->isEmpty())
            ok = key->writeString(valueName, *text) && ok;
        else if (key->valueExists(valueName))
            ok = key->deleteValue(valueName) && ok;
    }
    // Older versions kept the password here, readable by anyone who reads
    // the settings.
    if (key->valueExists(QStringLiteral("ProxyPassword")))
        ok = key->deleteValue(QStringLiteral("ProxyPassword")) && ok;
    if (!ok)
        return failed(QStringLiteral("the proxy settings (HKCU%1) cannot be written").arg(QLatin1String(UpdatesKeyPath)));

    pdf::TPDFPasswordManager& store = pdf::PasswordManager();
    const QString name = ProxyPasswordStoreName(settings);
    const bool remember = settings.RememberPassword && !settings.ProxyUserName.isEmpty();
    const QString wanted = remember ? settings.ProxyPassword : QString();
    // An empty wanted text means forget. Comparing first avoids a store write and flush when
    // nothing changed.
    if (store.GetPassword(name) != wanted) {
        store.SetPassword(name, wanted);
        if (!pdf::FlushPasswordStore())
            return failed(QStringLiteral("the proxy password could not be remembered"));
    }
    return true;
}

QNetworkProxy DetectSystemProxy(net::TMyHTTPCli& client)
{
    // Drops a proxy set by an earlier ConfigureProxy call. The client's URL must already be set,
    // as the returned proxy depends on it.
    client.Proxy.reset();
    return net::THttpClient::ProxyFor(QUrl(client.URL));
}

void ConfigureProxy(net::TMyHTTPCli& client, const TProxySettings& settings)
{
    switch (settings.UseProxy) {
    case pmManual: {
        if (settings.ProxyAddr.trimmed().isEmpty()) {
            client.Proxy = QNetworkProxy(QNetworkProxy::NoProxy);
            break;
        }
        bool ok = false;
        // A port that is not a number or exceeds 65535 becomes 80: "8080" is kept, while "" and
        // "70000" both give 80.
        const uint port = settings.ProxyPort.trimmed().toUInt(&ok);
        client.Proxy = QNetworkProxy(QNetworkProxy::HttpProxy, settings.ProxyAddr.trimmed(),
                                     quint16(ok && port <= 65535 ? port : 80), settings.ProxyUserName,
                                     settings.ProxyPassword);
        break;
    }
    case pmSystem:
        DetectSystemProxy(client);
        break;
    default:
        client.Proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        break;
    }
}

} // namespace tessivo::manager
