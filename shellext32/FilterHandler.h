#pragma once
// The filter extender of the 32-bit library ({F0F37A20-...}): the search
// index's filter for ".pdf". It stands in front of the filter that served
// ".pdf" before it (the inner filter), passes that filter's text on, and
// gives the document's information as value chunks of its own, the values
// of the property store that the property handler serves. Without an inner
// filter it gives the values alone.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <QString>

namespace tessivo {

// The persistent handler the extender makes the handler of ".pdf".
inline constexpr CLSID CLSID_PDFTessivoPersistentHandler = platform::guidLiteral("{C324C7F0-E6C2-4071-A7ED-28F69912C8E1}");
inline constexpr const char* PersistentHandlerName = "PDF-Tessivo Persistent Handler";
// Where the extender keeps what it found at registration (HKLM, the library's view).
inline constexpr const char* FilterHandlerOptionsKey = "Software\\PDFTessivo\\Options\\FilterHandler";

HRESULT CreateFilterHandler(REFIID riid, void** object);

// What registering the extender found and left, in the library's view.
struct TFilterExtenderState {
    QString PersistentHandler;    // ".pdf"'s persistent handler now
    QString OldPersistentHandler; // kept at registration
    QString ThirdPartyFilter32;   // the inner filter's class
    bool Registered = false;      // class key, persistent handler key, ".pdf" naming it
};

// The extender's registration. asPersistentHandler: as the registration API
// asks, the extender also becomes the persistent handler of ".pdf" after
// remembering the filter found there; else the class alone is registered.
HRESULT RegisterFilterExtender(const QString& libraryPath, bool asPersistentHandler);
// Removes the class and the persistent handler and gives ".pdf" back the
// persistent handler kept at registration.
HRESULT UnregisterFilterExtender(const QString& libraryPath);
TFilterExtenderState FilterExtenderState();
// Part of the class's unregistration: the persistent handler goes and ".pdf"
// gets back the one kept at registration.
HRESULT RemoveFilterPersistentHandler();

} // namespace tessivo
