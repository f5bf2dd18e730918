/*
 * Registers one factory each for picture, shape and PDF-page stamps, through which the stamp model
 * can create objects by kind.
 */
#include "StampObjectKinds.h"

#include "StampImageObject.h"
#include "StampPDFPageObject.h"
#include "StampShapeObject.h"

namespace tessivo::stamps {

using namespace tessivo::pdf::engine;

void RegisterStampObjectKinds()
{
    // The caller owns the object a factory returns; owner is merely passed on to the constructor.
    RegisterStampObjectKind(skImage, [](TStampObjectList* owner, int32_t version) {
        return std::make_unique<TStampImageObject>(owner, version);
    });
    RegisterStampObjectKind(skShape, [](TStampObjectList* owner, int32_t version) {
        return std::make_unique<TStampShapeObject>(owner, version);
    });
    RegisterStampObjectKind(skPDFPage, [](TStampObjectList* owner, int32_t version) {
        return std::make_unique<TStampPDFPageObject>(owner, version);
    });
}

} // namespace tessivo::stamps
