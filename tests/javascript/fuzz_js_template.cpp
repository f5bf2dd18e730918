// Fuzz entry of the script template reader: the input is a template file's
// bytes. A template either loads whole or loads nothing; what loads saves
// and loads back to the same events.

#include "core/streaming/ZStreams.h"
#include "pdf/engine/javascript/PdfJSActions.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    // Inputs that begin with '#' are the inflated body: the harness puts the
    // signature and the compression around them, so that the fuzzer reaches
    // the body's reader and not only zlib's.
    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (input.startsWith('#')) {
        QBuffer wrapped;
        wrapped.open(QIODevice::WriteOnly);
        wrapped.write(kJSTemplateMagic, 8);
        {
            tessivo::TZCompressionStream z(wrapped);
            z.write(input.mid(1));
            z.finish();
        }
        input = wrapped.data();
    }
    TPDFJSEventActionsList list;
    TJSTemplateError error;
    const bool loaded = list.LoadFromBytes(input, &error);
    if (!loaded) {
        if (list.Count() != 0 || error.Message.isEmpty())
            __builtin_trap();
        return 0;
    }
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!list.SaveToDevice(buffer))
            __builtin_trap();
    }
    TPDFJSEventActionsList back;
    // Annotation and field events are not kept by a template.
    std::vector<const TJSActionEvent*> kept;
    for (const TJSActionEvent* e : list.Items)
        if (e->Category <= jecPage)
            kept.push_back(e);
    if (!back.LoadFromBytes(bytes) || back.Count() != int(kept.size()))
        __builtin_trap();
    for (size_t i = 0; i < kept.size(); ++i)
        if (back.GetEvent(int(i))->GetScript() != kept[i]->GetScript() || back.GetEvent(int(i))->Name != kept[i]->Name ||
            back.GetEvent(int(i))->Kind != kept[i]->Kind || back.GetEvent(int(i))->Index != kept[i]->Index)
            __builtin_trap();
    return 0;
}
