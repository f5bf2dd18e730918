#pragma once
// The picture of a signature's appearance: a picture stamp that remembers
// the file it was given, so that a signing run may place another one (its
// picture made transparent) for the time of the run.

#include "stamps/objects/StampImageObject.h"

#include <QString>
#include <cstdint>

namespace tessivo::signing {

class TSignStampImageObject : public stamps::TStampImageObject {
public:
    TSignStampImageObject(pdf::engine::TStampObjectList* owner, int32_t version);

    // The inherited setter, then remembers the name, so that the file a
    // signing run switches to for the moment can be set back.
    void SetImageFileName(const QString& name) override;

    QString FOriginalImageFile;
};

} // namespace tessivo::signing
