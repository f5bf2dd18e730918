// tessivo-probe rule TEXT COUNT [--invert] [--file F]: parses a page-selection
// rule text, resolves it against COUNT pages and writes per rule one line
// "KIND REPEAT AMOUNT PAGES": the kind (list step odd even size bookmarks
// portrait landscape), the repeat mode, the amount (step or bytes) and the
// zero-based pages joined by commas ("-" when none), inverted with --invert.
// F is the document that orientation and bookmark rules open. An invalid
// text: "error POS" with the zero-based offset where parsing stopped, exit 3.

#include "Probe.h"

#include "pdf/engine/rules/SplitRules.h"
#include "pdf/reader/parser/PdfTypes.h"

using namespace tessivo::pdf::engine;

namespace {

const char* kindName(TSplitRuleKind kind)
{
    switch (kind) {
    case srList: return "list";
    case srStep: return "step";
    case srOdd: return "odd";
    case srEven: return "even";
    case srSize: return "size";
    case srBookmarks: return "bookmarks";
    case srPortrait: return "portrait";
    case srLandscape: return "landscape";
    case srNone: break;
    }
    return "none";
}

int runRule(const tessivo::probe::Args& args)
{
    bool ok = false;
    const qlonglong count = args.positional[1].toLongLong(&ok);
    if (!ok || count < 0 || count > tessivo::pdf::DefaultPDFLimits().MaxPages)
        return tessivo::probe::fail(QStringLiteral("not a page count: %1").arg(args.positional[1]));
    TSplitRuleParser parser;
    if (!parser.Parse(args.positional[0].toUtf8())) {
        tessivo::probe::writeOut("error " + QByteArray::number(parser.ErrorPos) + '\n');
        return 3;
    }
    parser.ResolveRules(int32_t(count));
    const QString file = args.value("file").value_or(QString());
    QByteArray out;
    for (int32_t i = 0; i < parser.RuleCount(); ++i) {
        std::vector<int32_t> pages;
        parser.GetRulePages(i, int32_t(count), args.has("invert"), pages, file);
        TSplitRule rule;
        parser.GetRule(i, rule);
        QByteArray list;
        for (size_t k = 0; k < pages.size(); ++k)
            list += (k ? "," : "") + QByteArray::number(pages[k]);
        out += QByteArray(kindName(rule.Kind)) + ' ' + QByteArray::number(rule.RepeatMode) + ' ' +
               QByteArray::number(qlonglong(rule.Amount)) + ' ' + (list.isEmpty() ? QByteArray("-") : list) + '\n';
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"rule", "rule TEXT COUNT [--invert] [--file F]", runRule, 2, 2, {"file"}});
