/*
 * Turns a stamp's bracketed text into a flat element list, then into the string for one page. The
 * parser cuts the bytes into literal runs and bracketed candidates, and classify settles what a
 * candidate is by the caller's name lists. A script's argument is parsed by recursion into the
 * same list, right after its call, and ArgCount tells the evaluator how many elements belong to
 * it. Indexes are fixed while parsing, so evaluation needs the lists in the same order. A failure
 * goes into the context's Error, which ends evaluation at every depth.
 */
#include "DynText.h"

#include "core/files/FileUtils.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "core/time/DateTimeUtils.h"

namespace tessivo::stamps {

namespace {

// Delphi's StrToIntDef on the text between two positions.
int32_t toIntDef(const QByteArray& text, int32_t def, bool* ok = nullptr)
{
    bool good = false;
    const int v = text.toInt(&good, 10);
    if (ok)
        *ok = good;
    return good ? v : def;
}

void classify(const QByteArray& c, TDynTextElement& e, const TDynTextLists& lists)
{
    // The position plus one is the TDynTextKind, so the order must follow the enum: "[D]" at 0
    // gives dtDate (1), "[F]" at 7 gives dtFilePath (8). Case matters, since "[p]" is the page
    // number and "[P]" the page count.
    static const char* const kFixed[] = {"[D]", "[T]", "[B]", "[p]", "[P]", "[U]", "[f]", "[F]"};
    for (int k = 0; k < 8; ++k) {
        if (c == kFixed[k]) {
            e.Kind = uint8_t(k + 1);
            return;
        }
    }
    const int n = int(c.size());
    // The first name that matches, whatever its case, wins. "[<Sum>]" has 7 bytes, so mid(2, 3)
    // takes "Sum"; an unknown name falls through and ends as literal text.
    if (lists.FunctionScripts && n >= 4 && c.startsWith("[<") && c.at(n - 2) == '>') {
        const QString name = CodePageToWideStr(c.mid(2, n - 4), kAnsiCodePage);
        for (int i = 0; i < lists.FunctionScripts->size(); ++i) {
            if (lists.FunctionScripts->at(i).compare(name, Qt::CaseInsensitive) == 0) {
                e.Kind = dtScript;
                e.Index = i;
                return;
            }
        }
    }
    if (n >= 5 && c.startsWith("[p:")) {
        e.Kind = dtPageNumber;
        e.Offset = toIntDef(c.mid(3, n - 4), 0);
        return;
    }
    // Numbers count from 1 in the text and from 0 in the element: with two entries "[X2]" gives
    // index 1, while "[X3]" stays literal text.
    if (lists.ExternalApps && n >= 4 && c.startsWith("[X")) {
        bool ok = false;
        const int32_t v = toIntDef(c.mid(2, n - 3), 0, &ok);
        if (ok && v >= 1 && v <= lists.ExternalApps->size()) {
            e.Kind = dtExternalApp;
            e.Index = v - 1;
            return;
        }
    }
    // The parser has no list of custom texts to check against. "[C1]" gives index 0, and a text
    // that is no number gives -2, which the evaluator passes over as out of range.
    if (n >= 4 && c.startsWith("[C")) {
        e.Kind = dtCustomText;
        e.Index = toIntDef(c.mid(2, n - 3), -1) - 1;
        return;
    }
    e.Kind = dtLiteral;
    e.Literal = c;
}

} // namespace

int ParseDynTextElements(const QByteArray& text, int32_t basePos, TDynTextElements& list, const TDynTextLists& lists)
{
    const size_t before = list.size();
    const int n = int(text.size());
    int run = 0;        // start of the pending literal run
    int candidate = -1; // the "[" of an open candidate
    auto literal = [&](int from, int to) {
        if (to <= from)
            return;
        TDynTextElement e;
        e.Literal = text.mid(from, to - from);
        e.SourcePos = basePos + from;
        e.SourceLen = to - from;
        list.push_back(std::move(e));
    };
    int i = 0;
    while (i < n) {
        const char ch = text.at(i);
        if (ch == '[') {
            // A new "[" ends the run before it and becomes the candidate, so brackets do not nest:
            // "[a[D]" yields the literal "[a" and then the date.
            literal(run, i);
            run = candidate = i;
            ++i;
            continue;
        }
        if (ch != ']' || candidate < 0) {
            ++i;
            continue;
        }
        TDynTextElement e;
        e.SourcePos = basePos + candidate;
        e.SourceLen = i + 1 - candidate;
        classify(text.mid(candidate, i + 1 - candidate), e, lists);
        // An index is kept and not a reference, because parsing the argument appends to the same
        // vector and may move its elements.
        const size_t at = list.size();
        list.push_back(std::move(e));
        candidate = -1;
        run = ++i;
        if (list[at].Kind != dtScript || i >= n || text.at(i) != '(')
            continue;
        // The argument runs to the matching parenthesis; escaped ones do not
        // count and keep their backslash.
        int depth = 0;
        int close = -1;
        for (int j = i; j < n; ++j) {
            const char c = text.at(j);
            if ((c == '(' || c == ')') && j > 0 && text.at(j - 1) == '\\')
                continue;
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0) {
                close = j;
                break;
            }
        }
        if (close < 0)
            return int(list.size() - before); // unbalanced: the rest is dropped
        // The base moves with the cut, so argument elements keep positions in the whole text. In
        // "[<f>](a[D])x" the call is followed by "a" at 6 and the date at 7, ArgCount becomes 2
        // and scanning resumes at "x". Elements of nested calls are in the count too.
        const int added = ParseDynTextElements(text.mid(i + 1, close - i - 1), basePos + i + 1, list, lists);
        list[at].ArgCount = added;
        run = i = close + 1;
    }
    literal(run, n);
    return int(list.size() - before);
}

bool DynTextVariesPerPage(const TDynTextElements& list, const QStringList* externalApps)
{
    for (const TDynTextElement& e : list) {
        switch (e.Kind) {
        case dtBates:
        case dtPageNumber:
        case dtScript:
            return true;
        case dtExternalApp:
            if (externalApps && e.Index >= 0 && e.Index < externalApps->size() &&
                GetTagValue(WideToAnsiStr(externalApps->at(e.Index)), "params", false).contains("$PageNum"))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

bool FormatBatesNumber(const TDynamicTextStampObjectsCfg& cfg, int64_t start, int64_t counter, QString& number)
{
    const int64_t value = start + counter;
    const QString pattern = CodePageToWideStr(cfg.BatesExpression, kAnsiCodePage);
    // A minus sign is not counted as a digit. With 3 digits and start 1, counter 998 gives 999 and
    // passes, while counter 999 gives 1000 and fails. Zero digits means no limit.
    if (cfg.BatesNumDigits > 0 && QString::number(value < 0 ? -value : value).size() > cfg.BatesNumDigits) {
        number.clear();
        return false;
    }
    number = FormatPaddedNumber(pattern, cfg.BatesNumDigits, value);
    return true;
}

namespace {

QString sourceOf(const TDynTextElement& e, const TDynTextEvalContext& context)
{
    // SourcePos and SourceLen count bytes, so the slice is taken before the conversion to wide
    // text. Without a SourceText the result is empty.
    if (!context.SourceText)
        return {};
    return CodePageToWideStr(context.SourceText->mid(e.SourcePos, e.SourceLen), kAnsiCodePage);
}

} // namespace

QString EvaluateDynTextElements(const TDynTextElements& list, int first, int count, const TDynamicStampVars& vars,
                                TDynamicTextStampObjectsCfg& cfg, TDynTextEvalContext& context)
{
    QString out;
    const int end = std::min<int64_t>(int64_t(first) + count, int64_t(list.size()));
    // ArgCount + 1 steps over the argument's elements, which would otherwise be printed a second
    // time after the call's result. Once Error is set the loop ends and the text so far is
    // returned, so a caller must look at Error.
    for (int i = std::max(first, 0); i < end && context.Error.isEmpty(); i += list[size_t(i)].ArgCount + 1) {
        const TDynTextElement& e = list[size_t(i)];
        switch (e.Kind) {
        case dtLiteral: out += CodePageToWideStr(e.Literal, kAnsiCodePage); break;
        case dtDate: out += FormatLocaleDate(CodePageToWideStr(cfg.DateFormat, kAnsiCodePage), vars.StartTime); break;
        case dtTime: out += FormatLocaleTime(CodePageToWideStr(cfg.TimeFormat, kAnsiCodePage), vars.StartTime); break;
        case dtBates: {
            const int64_t start = EffectiveBatesStart(cfg, context.BatesStartText);
            QString number;
            if (!FormatBatesNumber(cfg, start, vars.BatesCounter, number)) {
                context.Error = QStringLiteral("the Bates number %1 has more than %2 digits")
                                    .arg(start + vars.BatesCounter)
                                    .arg(cfg.BatesNumDigits);
                break;
            }
            out += number;
            // Reached only after the number was formatted, so a number that is too long leaves the
            // last counter produced in place.
            cfg.BatesCounter = vars.BatesCounter;
            break;
        }
        case dtPageNumber: out += QString::number(int64_t(vars.PageNumber) + e.Offset); break;
        case dtPageCount: out += QString::number(vars.PageCount); break;
        case dtUserName: out += vars.UserName; break;
        case dtFileName: out += ExtractFileNameW(vars.FileName); break;
        case dtFilePath: out += vars.FileName; break;
        case dtCustomText:
            if (context.CustomTexts && e.Index >= 0 && e.Index < context.CustomTexts->size())
                out += context.CustomTexts->at(e.Index);
            break;
        case dtExternalApp: {
            if (!context.ExternalApps || e.Index < 0 || e.Index >= context.ExternalApps->size())
                break;
            if (!context.RunApp) {
                out += sourceOf(e, context);
                break;
            }
            QString output, error;
            // A program that fails stops the whole output, unlike a script call returning false,
            // which merely adds nothing.
            if (!context.RunApp(context.ExternalApps->at(e.Index), vars, output, error)) {
                context.Error = error;
                break;
            }
            out += output;
            break;
        }
        case dtScript: {
            if (!context.CallScript) {
                out += sourceOf(e, context);
                break;
            }
            QString result;
            bool called;
            if (e.ArgCount > 0) {
                // The argument is evaluated first and with the same context, so nested calls run
                // from the inside out, and an error among them cancels this call.
                const QString argument = EvaluateDynTextElements(list, i + 1, e.ArgCount, vars, cfg, context);
                if (!context.Error.isEmpty())
                    break;
                called = context.CallScript(e.Index, &argument, vars, result);
            } else {
                called = context.CallScript(e.Index, nullptr, vars, result);
            }
            if (called)
                out += result;
            break;
        }
        default: break;
        }
    }
    return out;
}

QString EvaluateDynTextElements(const TDynTextElements& list, int first, int count, const TDynamicStampVars& vars,
                                TDynamicTextStampObjectsCfg& cfg, const QStringList* customTexts)
{
    TDynTextEvalContext context;
    context.CustomTexts = customTexts;
    return EvaluateDynTextElements(list, first, count, vars, cfg, context);
}

} // namespace tessivo::stamps
