// Fuzz entry of the shape, picture and PDF-page records: the bytes are read
// as a stamp model with every kind of this build registered. A model that
// loads is saved, loaded again and saved again: the two saves must agree
// (models that carry files only in their structure, as the files are
// extracted anew). Names in the input are opened read-only as the program
// would open them.

#include "stamps/objects/StampObjectKinds.h"
#include "stamps/text/StampTextObject.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

bool registered = [] {
    RegisterTextStampKind();
    RegisterStampObjectKinds();
    return true;
}();

QByteArray save(TStampObjectList& model)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    if (!model.SaveToStream(b))
        std::abort();
    return b.data();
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
    const QByteArray first = save(model);
    TStampObjectList again;
    if (!load(again, first) || again.Count() != model.Count())
        std::abort();
    if (!model.ExtraOptions.EmbedExternalResources && save(again) != first)
        std::abort();
    return 0;
}
