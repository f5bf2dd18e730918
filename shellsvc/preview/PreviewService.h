#pragma once
// The preview handler served on the session bus. /PreviewHandler is the class
// factory; each instance lives at /PreviewHandler/N (N never reused in a run)
// and answers only the peer that created it. A peer that leaves the bus loses
// its instances and locks; the service stops once nothing is left, or after
// an idle start when nothing was ever made.

#include "shellsvc/preview/PreviewHandler.h"

#include "shellsvc/bus/BusClassService.h"

#include <map>
#include <memory>

namespace tessivo::shellsvc {

class PreviewInstanceObject;

class PreviewHandlerService : public BusClassService {
    Q_OBJECT
public:
    explicit PreviewHandlerService(QDBusConnection connection, QObject* parent = nullptr);
    ~PreviewHandlerService() override;

    int instanceCount() const { return int(m_instances.size()); }

    // Called by the bus objects.
    int createInstance(const QString& peer, QString* path) override;
    void releaseInstance(quint64 id);

protected:
    bool hasInstances() const override { return !m_instances.empty(); }
    void releasePeerInstances(const QString& peer) override;

private:
    std::map<quint64, std::unique_ptr<PreviewInstanceObject>> m_instances;
    quint64 m_nextId = 1;
};

} // namespace tessivo::shellsvc
