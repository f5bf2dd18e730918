// tessivo-probe duplicates FILE|FOLDER... [--criteria TEXT] [--crc] [--csv OUT]
// Groups the files as the duplicate finder does (a folder searched for its
// PDF files as the finder's window does, each file once): the criteria text (default
// "5,15,13") read against the metadata field list of the settings and the
// function-script lists, every file's document information read, then the
// groups; --crc refines every group by CRC-32 and content. Prints
//   {"criteria": [ids], "criteriaText", "groups": [{"files": [names],
//    "texts": [[the shown text of each criterion] per file]}]}
// Script criteria call their functions (the file as "BatchFile", the
// element's values as "CurrentField"). --csv writes the groups as the
// finder's export does, with the columns Filename and the criteria, in the
// list separator of the locale; the output then also names "csv".

#include "Probe.h"

#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "scripting/lists/FunctionScripts.h"
#include "core/files/SafeOutput.h"
#include "tools/duplicates/DuplicateCriteria.h"
#include "tools/duplicates/DuplicatesCSV.h"
#include "tools/duplicates/FolderScan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runDuplicates(const Args& args)
{
    LoadMetadataFieldsFromSettings();
    const auto scripts = LoadFunctionScriptsLists(QString());
    const std::vector<TCriteriaEntry> criteria =
        CriteriaFromText(args.value("criteria").value_or(QLatin1String(DefaultCriteriaText)), scripts.get());
    QJsonArray ids;
    for (const TCriteriaEntry& c : criteria)
        ids.append(c.Id);
    QStringList names;
    std::set<TFileIdentity> seen;
    for (const QString& name : args.positional) {
        TFileIdentity id;
        if (IsFolderName(name))
            ScanFolderFiles(name, seen, names);
        else if (!RegularFileIdentity(name, id) || seen.insert(id).second)
            names << name; // a name that is no file: the grouping leaves it out
    }
    TBatchFileArray batch;
    FileListToBatchFiles(names, true, batch);
    std::vector<std::unique_ptr<TFileItem>> owned;
    std::vector<TFileItem*> items;
    for (const TBatchFile& entry : batch) {
        owned.push_back(std::make_unique<TFileItem>(entry));
        items.push_back(owned.back().get());
    }
    TScriptCriterionCaller scriptCaller(scripts.get());
    std::vector<TFileGroup> groups = FindDuplicateGroups(items, criteria, scriptCaller.Callback());
    if (args.has("crc"))
        RefineGroupsByCRC(groups, {});
    QJsonArray groupList;
    for (const TFileGroup& g : groups) {
        QJsonArray files, texts;
        for (TFileItem* item : g) {
            files.append(item->Entry.FileName);
            QJsonArray row;
            for (size_t i = 0; i < criteria.size(); ++i)
                row.append(GetCriterionText(*item, criteria[i].Id, int(i)));
            texts.append(row);
        }
        groupList.append(QJsonObject{{"files", files}, {"texts", texts}});
    }
    QJsonObject out{{"criteria", ids}, {"criteriaText", CriteriaToText(criteria)}, {"groups", groupList}};
    if (const auto csv = args.value("csv")) {
        QStringList header{QStringLiteral("Duplicates group"), GetCriterionCaption(ciFilename)};
        std::vector<std::pair<int32_t, int>> columns{{ciFilename, -1}};
        for (size_t i = 0; i < criteria.size(); ++i)
            if (criteria[i].Id != ciFilename && criteria[i].Id != ciDiskLabel && criteria[i].Id != ciDiskSerial) {
                columns.push_back({criteria[i].Id, int(i)});
                header << (criteria[i].Id < 0 ? criteria[i].Element : GetCriterionCaption(criteria[i].Id));
            }
        std::vector<QStringList> rows;
        for (size_t g = 0; g < groups.size(); ++g)
            for (TFileItem* item : groups[g]) {
                QStringList row{QStringLiteral("Group %1").arg(g)};
                for (const auto& [id, index] : columns)
                    row << GetCriterionText(*item, id, index);
                rows.push_back(row);
            }
        int error = 0;
        if (!WriteFileSafely(*csv, DuplicatesCSVBytes(header, rows, CSVListSeparator()), {}, &error))
            return fail(QStringLiteral("cannot write %1: %2").arg(*csv, SystemErrorText(error)));
        out.insert("csv", *csv);
    }
    printJson(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"duplicates", "duplicates FILE|FOLDER... [--criteria TEXT] [--crc] [--csv OUT]",
                       runDuplicates, 1, -1, {"criteria", "csv"}});
