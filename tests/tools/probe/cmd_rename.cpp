// tessivo-probe rename-parse EXPR [--named N=V]...
// Parses a rename expression with the metadata field list of the settings
// and the function-script lists, as the renamer does, and prints
//   {"needsMetadata", "elements": [{"kind", "index", "sourcePos", "sourceLen",
//    "argCount", "text1", "text2", "flag1", "flag2", "num1", "num2", "num3",
//    "representation", "caseMode", "firstN", "lastN", "fromPos", "toPos",
//    "custom"}, ...]}
// ("custom": the custom field's own number, -1 for other elements).
//
// tessivo-probe rename-eval EXPR FILE... [--counter-index N] [--named N=V]...
//                           [--field-value T] [--batch-time ISO] [--target]
// Evaluates the expression for each file of one batch, in order, and prints
//   {"needsMetadata", "results": [...], "targets": [...]}
// with null for an evaluation that failed (its reason on standard error).
// The counter index defaults to -1 (counters run on from file to file, as in
// the batch run); the field value defaults to the file's name; the batch time
// (local unless the text gives a zone) to now. --target makes the values
// file-name safe and adds "targets": MakeValidTargetFileName(FILE, result).

#include "Probe.h"

#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "scripting/lists/FunctionScripts.h"
#include "tools/rename/ReplaceWithMetadata.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

QJsonObject elementJson(const TRenameExpElement& e)
{
    return QJsonObject{{"kind", e.Kind},
                       {"index", e.Index},
                       {"sourcePos", e.SourcePos},
                       {"sourceLen", e.SourceLen},
                       {"argCount", e.ArgCount},
                       {"text1", e.Text1},
                       {"text2", e.Text2},
                       {"flag1", e.Flag1},
                       {"flag2", e.Flag2},
                       {"num1", qint64(e.Num1)},
                       {"num2", qint64(e.Num2)},
                       {"num3", e.Num3},
                       {"representation", e.Representation},
                       {"caseMode", e.CaseMode},
                       {"firstN", e.FirstN},
                       {"lastN", e.LastN},
                       {"fromPos", e.FromPos},
                       {"toPos", e.ToPos},
                       {"custom", e.CustomField}};
}

struct Parsed {
    std::unique_ptr<TActiveScriptsListsEx> scripts;
    QStringList named;
    TRenameExpElements elements;
    bool needsMetadata = false;
};

void parse(const Args& args, Parsed& p)
{
    LoadMetadataFieldsFromSettings();
    p.scripts = LoadFunctionScriptsLists(QString());
    p.named = args.values("named");
    ParseRenameExpression(args.positional[0], p.scripts.get(), p.elements, p.needsMetadata, MetadataFields(),
                          &p.named);
}

int runParse(const Args& args)
{
    Parsed p;
    parse(args, p);
    QJsonArray list;
    for (const auto& e : p.elements)
        list.append(elementJson(*e));
    const QJsonObject out{{"needsMetadata", p.needsMetadata}, {"elements", list}};
    printJson(out);
    return Ok;
}

int runEval(const Args& args)
{
    Parsed p;
    parse(args, p);
    int64_t counterIndex = -1;
    if (auto v = args.value("counter-index")) {
        bool ok = false;
        counterIndex = v->toLongLong(&ok);
        if (!ok)
            return fail("--counter-index needs a number");
    }
    TBatchFileArray batch;
    FileListToBatchFiles(args.positional.mid(1), false, batch);
    TReplaceWithMetadata processor(&batch, p.scripts.get());
    processor.NamedValues = &p.named;
    processor.FileNameValues = args.has("target");
    if (auto v = args.value("batch-time")) {
        const QDateTime dt = QDateTime::fromString(*v, Qt::ISODate);
        if (!dt.isValid() || !SystemTimeToDateTime(SystemTimeFromQDateTime(dt.toLocalTime()), processor.BatchTime))
            return fail("--batch-time needs an ISO 8601 date and time");
    }
    QJsonArray results, targets;
    for (int i = 0; i < int(batch.size()); ++i) {
        const QString file = batch[size_t(i)].FileName;
        QString result;
        if (processor.EvaluateExpression(i, p.elements, result, QString(), args.value("field-value").value_or(file),
                                         counterIndex)) {
            results.append(result);
            targets.append(MakeValidTargetFileName(file, result, false, args.positional[0]));
        } else {
            fail(file + ": " + processor.LastError);
            results.append(QJsonValue::Null);
            targets.append(QJsonValue::Null);
        }
    }
    FreeBatchFiles(batch);
    QJsonObject out{{"needsMetadata", p.needsMetadata}, {"results", results}};
    if (args.has("target"))
        out["targets"] = targets;
    printJson(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"rename-parse", "rename-parse EXPR [--named N=V]...", runParse, 1, 1, {"named"}});
TESSIVO_PROBE_COMMAND({"rename-eval",
                       "rename-eval EXPR FILE... [--counter-index N] [--named N=V]... [--field-value T] "
                       "[--batch-time ISO] [--target]",
                       runEval, 2, -1, {"named", "counter-index", "field-value", "batch-time"}});
