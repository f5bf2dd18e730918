#pragma once
// The preview handler served on the session bus. /PreviewHandler is the class
// factory; each instance lives at /PreviewHandler/N (N never reused in a run)
// and answers only the peer that created it. A peer that leaves the bus loses
// its instances and locks; the service stops once nothing is left, or after
// an idle start when nothing was ever made.

#include "shellsvc/preview/PreviewHandler.h"

#include "shellsvc/bus/BusClassService.h"

#include <memory>

namespace tessivo::shellsvc {

class PreviewHandlerService : public BusInstanceService {
    Q_OBJECT
public:
    explicit PreviewHandlerService(QDBusConnection connection, QObject* parent = nullptr);

protected:
    std::unique_ptr<BusInstanceObject> makeInstance(const QString& peer, quint64 id, HRESULT* hr) override;
};

} // namespace tessivo::shellsvc
