#include "SignStampImageObject.h"

namespace tessivo::signing {

TSignStampImageObject::TSignStampImageObject(pdf::engine::TStampObjectList* owner, int32_t version)
    : TStampImageObject(owner, version)
{
}

void TSignStampImageObject::SetImageFileName(const QString& name)
{
    TStampImageObject::SetImageFileName(name);
    FOriginalImageFile = name;
}

} // namespace tessivo::signing
