#pragma once
// The thumbnail provider served on the session bus. /ThumbnailProvider is
// the class factory; each provider lives at /ThumbnailProvider/N (N never
// reused in a run) and answers only the peer that created it:
//   InitializeWithFile(s path, u mode) -> i
//   InitializeWithStream(h fd, s name, u mode) -> i
//   GetThumbnail(u cx) -> (i hr, u width, u height, u alpha, ay pixels)
//     pixels top-down, 4 bytes each: blue, green, red, alpha
//   Release() -> i
// Calls run one at a time on the thread of the service (the main thread).

#include "platform/com/ComPtr.h"
#include "shellsvc/bus/BusClassService.h"

#include <memory>

namespace tessivo::shellsvc {

class ThumbnailProviderService : public BusInstanceService {
    Q_OBJECT
public:
    explicit ThumbnailProviderService(QDBusConnection connection, QObject* parent = nullptr);

protected:
    // A provider made by the class's factory.
    std::unique_ptr<BusInstanceObject> makeInstance(const QString& peer, quint64 id, HRESULT* hr) override;

private:
    platform::com::ComPtr<IClassFactory> m_classFactory;
};

} // namespace tessivo::shellsvc
