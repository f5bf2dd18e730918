// Fuzz entry of the stamp model stream: the input is read as a model with a
// kind of no fields of its own for each of the kinds 0 to 4, or, built with
// TESSIVO_FUZZ_STAMP_KINDS, with the kinds of this build (text, picture,
// shape, PDF page, multimedia; names in the input are then opened read-only
// as the program would open them). A model that loads is saved, loaded again and
// saved again: the two saves must agree.

#include "pdf/engine/stamp/StampObject.h"
#ifdef TESSIVO_FUZZ_STAMP_KINDS
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/text/StampTextObject.h"
#endif

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tessivo::pdf::engine;

class TFuzzStampKind : public TStampObject {
public:
    TFuzzStampKind(TStampObjectList* owner, int32_t version, uint8_t kind) : TStampObject(owner, version)
    {
        Kind = kind;
    }
};

bool registered = [] {
#ifdef TESSIVO_FUZZ_STAMP_KINDS
    tessivo::stamps::RegisterTextStampKind();
    tessivo::stamps::RegisterStampObjectKinds();
    tessivo::stamps::RegisterStampMultimediaKind();
#else
    for (uint8_t k = 0; k < kStampObjectKindCount; ++k)
        RegisterStampObjectKind(k, [k](TStampObjectList* owner, int32_t version) {
            return std::make_unique<TFuzzStampKind>(owner, version, k);
        });
#endif
    return true;
}();

// A model that should carry a file it cannot read is refused by name;
// any other failed save is a fault.
bool save(TStampObjectList& model, QByteArray& out)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    if (!model.SaveToStream(b)) {
        if (!model.ExtraOptions.EmbedExternalResources || !model.LastError.contains("cannot be read"))
            std::abort();
        return false;
    }
    out = b.data();
    return true;
}

bool load(TStampObjectList& model, const QByteArray& bytes)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    return model.LoadFromStream(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)registered;
    TStampObjectList model;
    if (!load(model, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) {
        if (model.Count() != 0 || model.LastError.isEmpty())
            std::abort();
        return 0;
    }
    for (int i = 0; i < model.Count(); ++i) {
        model.GetItem(i)->GetDisplayName();
        model.GetItem(i)->VariesPerPage();
    }
    model.AssignResourceNames();
    model.ResetOutputState();
    QByteArray first, second;
    if (!save(model, first))
        return 0;
    TStampObjectList again;
    if (!load(again, first) || again.Count() != model.Count())
        std::abort();
    // Embedded files were extracted anew, so only the structure is compared
    // when the model carries them.
    if (!save(again, second) && !model.ExtraOptions.EmbedExternalResources)
        std::abort();
    if (!model.ExtraOptions.EmbedExternalResources && second != first)
        std::abort();
    return 0;
}
