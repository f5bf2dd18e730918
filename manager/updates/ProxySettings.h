#pragma once
// The proxy of the update and module downloads, as the user chose it in the
// update window: values of HKCU "\Software\PDFTessivo\Updates". The password
// is never a setting: it lives in the remembered-password store, and only
// when the user asks for it to be remembered.

#include <QNetworkProxy>
#include <QString>

namespace tessivo::net {
class TMyHTTPCli;
}

namespace tessivo::manager {

enum TProxyMode { pmNoProxy = 0, pmManual = 1, pmSystem = 2 };

struct TProxySettings {
    int UseProxy = pmNoProxy;
    QString ProxyAddr, ProxyPort, ProxyUserName;
    QString ProxyPassword;         // from the store when remembered, else what the user typed
    bool RememberPassword = false; // keep ProxyPassword in the store
};

// The store's name of a proxy's password: one per user, address and port.
QString ProxyPasswordStoreName(const TProxySettings& settings);

TProxySettings LoadProxySettings();
// Writes the settings (an empty text deletes its value), removes a
// "ProxyPassword" value older versions left, and remembers the password
// (or forgets it) in the store. False, with the reason, when a value or the
// store could not be written.
bool SaveProxySettings(const TProxySettings& settings, QString* error = nullptr);

// Sets the client's proxy from the choice, before every request: no proxy
// (direct, whatever the environment says), the manual one with its
// credentials, or the system's (DetectSystemProxy).
void ConfigureProxy(net::TMyHTTPCli& client, const TProxySettings& settings);

// The system's proxy settings are the environment's (http_proxy,
// https_proxy, no_proxy), which the HTTP client reads for each request's own
// address: the client is left to them. Returns the proxy a request to the
// client's current address would take.
QNetworkProxy DetectSystemProxy(net::TMyHTTPCli& client);

} // namespace tessivo::manager
