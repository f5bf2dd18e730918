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

#include <map>
#include <memory>

namespace tessivo::shellsvc {

class ThumbnailInstanceObject;

class ThumbnailProviderService : public BusClassService {
    Q_OBJECT
public:
    explicit ThumbnailProviderService(QDBusConnection connection, QObject* parent = nullptr);
    ~ThumbnailProviderService() override;

    int instanceCount() const { return int(m_instances.size()); }

    int createInstance(const QString& peer, QString* path) override;
    void releaseInstance(quint64 id);

protected:
    bool hasInstances() const override { return !m_instances.empty(); }
    void releasePeerInstances(const QString& peer) override;

private:
    platform::com::ComPtr<IClassFactory> m_classFactory;
    std::map<quint64, std::unique_ptr<ThumbnailInstanceObject>> m_instances;
    quint64 m_nextId = 1;
};

} // namespace tessivo::shellsvc
