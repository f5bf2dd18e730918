// Fuzz entry of the text stamp's outside input: the bytes are read as a
// stamp model with the text kind registered (the text record), and as a
// dynamic text that is parsed and evaluated. A model that loads must save
// and load again to the same bytes; every parsed element must lie within
// the text and a script call's argument within the list.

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

void checkText(const QByteArray& text)
{
    static const QStringList scripts = {"Upper", "F"};
    static const QStringList apps = {"<Name>a</Name><params>$PageNum</params>", "<Name>b</Name>"};
    TDynTextElements list;
    const int added = ParseDynTextElements(text, 0, list, {&scripts, &apps});
    if (added != int(list.size()))
        std::abort();
    for (size_t i = 0; i < list.size(); ++i) {
        const TDynTextElement& e = list[i];
        if (e.SourcePos < 0 || e.SourceLen < 0 || int64_t(e.SourcePos) + e.SourceLen > text.size())
            std::abort();
        if (e.ArgCount < 0 || (e.ArgCount > 0 && i + size_t(e.ArgCount) >= list.size()))
            std::abort();
    }
    TDynamicTextStampObjectsCfg cfg;
    cfg.BatesExpression = "%1";
    TDynamicStampVars vars;
    vars.PageNumber = 2;
    vars.PageCount = 3;
    EvaluateDynTextElements(list, 0, int(list.size()), vars, cfg);
    DynTextVariesPerPage(list, &apps);
    DynTextUnavailablePlaceholder(list, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)registered;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkText(bytes.left(4096));
    TStampObjectList model;
    if (!load(model, bytes)) {
        if (model.Count() != 0 || model.LastError.isEmpty())
            std::abort();
        return 0;
    }
    const QByteArray first = save(model);
    TStampObjectList again;
    if (!load(again, first) || again.Count() != model.Count() || save(again) != first)
        std::abort();
    return 0;
}
