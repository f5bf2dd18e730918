// tessivo-probe vbs parse FILE [--expression]: the VBScript syntax tree of
// FILE (UTF-8) as {"ok":true,"tree":NODE}, each node {"kind","line","column",
// "text","flags","children"} ("text" and "flags" where set), exit 0; or
// {"error":{"number","line","column","description","source"}} (line and
// column zero-based, source the line's text), exit 3.
// With --text the tree is one line of nested lists, as the parse corpus
// holds it.
// tessivo-probe vbs tokens FILE: one {"kind","text","line","column"} line a
// token, or the error as above.
// tessivo-probe vbs eval EXPR: the value of an expression (the language's
// library included; undefined names are 500) in the process's locale as {"value","type","vartype"} (value as CStr gives it, null for
// Null and objects), exit 0; or {"error":{"number","description","column"}},
// exit 3. With EXPR "-": one expression a line of standard input (empty
// lines skipped), one answer a line, exit 0.

#include "Probe.h"

#include "scripting/vbscript/VbsLexer.h"
#include "scripting/dispatch/DispatchObject.h"
#include "scripting/vbscript/VbsInterpreter.h"
#include "scripting/vbscript/VbsParser.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

namespace tessivo::probe {

int runVbsCorpus(const Args& args);
int runVbsCorpusBatch(const Args& args);

namespace {

using namespace tessivo::scripting::vbs;
using tessivo::scripting::Variant;
using tessivo::scripting::VarType;

QJsonObject nodeJson(const VbsNode& n)
{
    QJsonArray children;
    for (const auto& c : n.children)
        children.append(nodeJson(*c));
    QJsonObject o{{"kind", QLatin1String(VbsNodeKindName(n.kind))},
                  {"line", n.line},
                  {"column", n.column},
                  {"children", children}};
    if (!n.text.isEmpty())
        o["text"] = n.text;
    if (n.flags)
        o["flags"] = qint64(n.flags);
    return o;
}

int printError(const VbsSyntaxError& e, const QString& text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    printJson({{"error", QJsonObject{{"number", e.number},
                                     {"line", e.line},
                                     {"column", e.column},
                                     {"description", e.description},
                                     {"source", lines.value(e.line)}}}});
    return 3;
}

int evaluate(const QString& expression, const VbsLocale& locale)
{
    // A fresh interpreter a line: the library's state (Rnd, SetLocale) never
    // leaks from one expression into the next.
    VbsInterpreter::Host host;
    host.locale = &locale;
    host.explicitNames = true;
    host.createObject = [](const QString& progId) {
        tessivo::platform::com::ComPtr<IDispatch> object;
        tessivo::scripting::createScriptObject(progId, &object, nullptr);
        return object;
    };
    VbsInterpreter interpreter(std::move(host));
    VbsParseOptions options;
    options.expression = true;
    VbsSyntaxError syntax;
    const std::unique_ptr<VbsNode> tree = VbsParse(expression, options, syntax);
    Variant value;
    VbsError error;
    int column = 0;
    QJsonValue text = QJsonValue::Null;
    VbsRunFailure failure;
    if (!tree) {
        error = VbsError{syntax.number, syntax.description};
        column = syntax.column;
    } else if (interpreter.evaluate(*tree, 0, &value, &failure)) {
        const VarType type = value.deref().type();
        if (type != VarType::Null && type != VarType::Dispatch && type != VarType::Unknown &&
            !value.deref().isArray()) {
            QString s;
            error = VbsToString(value, locale, &s);
            text = s;
        }
    } else {
        error = failure.error;
        column = failure.column;
    }
    interpreter.close();
    if (error) {
        printJson({{"error", QJsonObject{{"number", error.number},
                                         {"description", error.description},
                                         {"column", column}}}});
        return 3;
    }
    printJson({{"value", text}, {"type", VbsTypeName(value)}, {"vartype", VbsVarType(value)}});
    return Ok;
}

int runVbs(const Args& args)
{
    if (args.positional[0] == QLatin1String("corpus"))
        return runVbsCorpus(args);
    if (args.positional[0] == QLatin1String("corpus-batch"))
        return runVbsCorpusBatch(args);
    if (args.positional[0] == QLatin1String("eval")) {
        const VbsLocale locale = VbsLocale::fromEnvironment();
        if (args.positional[1] != QLatin1String("-"))
            return evaluate(args.positional[1], locale);
        // One expression a line of standard input, one answer a line.
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read standard input"));
        while (!in.atEnd()) {
            QByteArray line = in.readLine();
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                evaluate(QString::fromUtf8(line), locale);
        }
        return Ok;
    }
    QFile f(args.positional[1]);
    if (!f.open(QIODevice::ReadOnly))
        return cannotOpen(args.positional[1]);
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    const QString& verb = args.positional[0];
    if (verb == QLatin1String("tokens")) {
        VbsTokenList tokens;
        VbsSyntaxError error;
        if (!VbsTokenize(text, tokens, error))
            return printError(error, text);
        static const char* const kinds[] = {"Identifier", "BracketIdentifier", "Keyword", "Integer", "Float",
                                            "String", "Date", "Operator", "EndOfStatement", "EndOfText"};
        for (const VbsToken& t : tokens.tokens)
            printJson({{"kind", QLatin1String(kinds[int(t.kind)])},
                       {"text", t.text()},
                       {"line", t.line},
                       {"column", t.column}});
        return Ok;
    }
    if (verb == QLatin1String("parse")) {
        VbsParseOptions options;
        options.expression = args.has("expression");
        VbsSyntaxError error;
        const std::unique_ptr<VbsNode> tree = VbsParse(text, options, error);
        if (!tree)
            return printError(error, text);
        if (args.has("text")) {
            writeOut(VbsTreeText(*tree) + "\n");
            return Ok;
        }
        printJson({{"ok", true}, {"tree", nodeJson(*tree)}});
        return Ok;
    }
    return fail(QStringLiteral("unknown vbs command: ") + verb);
}

} // namespace

TESSIVO_PROBE_COMMAND({"vbs",
                       "vbs parse FILE [--expression] [--text] | tokens FILE | eval EXPR|- | corpus DIR [--filter RE] "
                       "[--jobs N] [--timeout MS] [--locale L] [--tz Z] [--deviations FILE]",
                       runVbs, 2, 2, {"filter", "jobs", "timeout", "locale", "tz", "deviations"}});

} // namespace tessivo::probe
