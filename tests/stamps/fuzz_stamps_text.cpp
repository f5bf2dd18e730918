// Fuzz entry of the text stamp's outside input: the bytes are read as a
// stamp model with the text kind registered (the text record), and as a
// dynamic text that is parsed and evaluated. A model that loads must save
// and load again to the same bytes; every parsed element must lie within
// the text and a script call's argument within the list. The bytes are also
// read as an outside program's output (valid UTF-8 must decode as UTF-8,
// every other byte as one character) and as the comma text of the user's
// programs (which must write back to the same list).

#include "core/exec/ExternalPrograms.h"
#include "stamps/dyntext/DynTextProcessor.h"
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
    // Programs and scripts answered by stand-ins, arguments evaluated.
    TDynTextEvalContext context;
    context.ExternalApps = &apps;
    context.SourceText = &text;
    context.RunApp = [](const QString&, const TDynamicStampVars&, QString& out, QString&) {
        out = QStringLiteral("out");
        return true;
    };
    context.CallScript = [](int index, const QString* argument, const TDynamicStampVars&, QString& out) {
        if (index < 0 || index > 1)
            std::abort();
        out = argument ? *argument : QString();
        return true;
    };
    EvaluateDynTextElements(list, 0, int(list.size()), vars, cfg, context);
}

void checkOutput(const QByteArray& bytes)
{
    const QString text = tessivo::DecodeProgramOutput(bytes);
    if (QString::fromUtf8(bytes).toUtf8() == bytes && text != QString::fromUtf8(bytes))
        std::abort();
    const QStringList apps = ExternalAppsFromCommaText(text);
    if (ExternalAppsFromCommaText(ExternalAppsToCommaText(apps)) != apps)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)registered;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkText(bytes.left(4096));
    checkOutput(bytes.left(4096));
    TStampObjectList model;
    if (!load(model, bytes)) {
        if (model.Count() != 0 || model.LastError.isEmpty())
            std::abort();
        return 0;
    }
    ProposedExternalApps(model, {});
    const QByteArray first = save(model);
    TStampObjectList again;
    if (!load(again, first) || again.Count() != model.Count() || save(again) != first)
        std::abort();
    return 0;
}
