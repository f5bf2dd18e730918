#pragma once
// The duplicate finder's file items, criteria and grouping: files that agree
// on every chosen criterion (file properties, document information, custom
// fields, values of script functions) form a group, which their CRC-32 and
// then their bytes can split further.

#include "core/params/ToolConfigs.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo {

class TActiveScriptsListsEx;
class TPDFInfoObj;

namespace scripting {
class Variant;
class TScriptExecuteHelper;
class TCurrentFieldValues;
class TVeskAutomationFileSelectable;
} // namespace scripting

class TCustomFileItem {
public:
    virtual ~TCustomFileItem() = default;
    // One value per criterion of the last search; only script criteria fill theirs.
    QStringList ScriptValues;
    // 0 not looked up yet, else the image index of the file's type.
    int32_t IconIndex = 0;
};

class TFileItem : public TCustomFileItem {
public:
    explicit TFileItem(const TBatchFile& entry) : Entry(entry) {}

    TBatchFile Entry;
    // Linux has no volume label or serial per file: "" and 0, as the
    // finder's list leaves them.
    QString VolumeLabel;
    int32_t VolumeSerial = 0;

    // The entry's information object, made (and read) when it has none.
    TPDFInfoObj& Info();
};

enum TCriterionId : int32_t {
    ciFilename = 1,
    ciFilePath = 2,
    ciDiskLabel = 3,
    ciDiskSerial = 4,
    ciSize = 5,
    ciDate = 6,
    ciTitle = 7, // .. ciProducer = 12
    ciProducer = 12,
    ciCreationDate = 13,
    ciModificationDate = 14,
    ciPages = 15,
    ciVersion = 16,
    ciSecurity = 17,
    ciFirstCustom = 18, // custom field n has 18 + n
};

struct TCriteriaEntry {
    int32_t Id = 0;
    // A script criterion's text: the function's name, optionally ':' and
    // the values entered for its parameters.
    QString Element;
};

inline constexpr const char* DefaultCriteriaText = "5,15,13"; // Size, Pages, Creation Date

// Custom fields of the process's metadata field list (never below 0).
int CustomCriteriaCount();
// The id of the script function at combined index k, and back.
inline int32_t ScriptCriterionId(int k) { return -(k + 2); }
inline int ScriptIndexOfCriterion(int32_t id) { return -id - 2; }
bool IsValidFieldCriterion(int32_t id);

// Translated caption of a field criterion (a custom field's own caption);
// empty for a script criterion or an unknown id.
QString GetCriterionCaption(int32_t id);
// The text files are compared by for the criterion at criterionIndex.
QString GetCriterionKey(TFileItem& item, int criterionIndex, const TCriteriaEntry& entry);
// The text shown for it.
QString GetCriterionText(TFileItem& item, int32_t id, int criterionIndex);
// The element text before its first ':'.
QString ScriptNameOfCriterion(const QString& element);

// "5,15,'Name:values'": ids in decimal, script elements quoted with "'"
// (an "'" of the element doubled).
QString CriteriaToText(const std::vector<TCriteriaEntry>& criteria);
// The valid criteria of a text: ids 1 to 17 + the custom fields, and
// elements whose script name scriptLists knows (none when it is null).
std::vector<TCriteriaEntry> CriteriaFromText(const QString& text, const TActiveScriptsListsEx* scriptLists);

using TFileGroup = std::vector<TFileItem*>;
// Value of a script criterion for one file; empty when the call fails.
using TScriptCriterionValue = std::function<QString(TFileItem& item, int32_t id, const QString& element)>;

// A script criterion's value as comparison text: nothing or null is empty,
// an array its elements (low bound to high, each converted so) joined with
// ";", anything else its text; a value that converts to no text is empty.
QString VariantToCriterionText(const scripting::Variant& value);

// The finder's script caller: the criterion scripts' functions called on
// the calling thread (10000 ms each) with the file as "BatchFile" (a file
// object with Selected) and the element's values as "CurrentField".
class TScriptCriterionCaller {
public:
    // lists is the caller's and must outlive this.
    explicit TScriptCriterionCaller(const TActiveScriptsListsEx* lists);
    ~TScriptCriterionCaller();
    TScriptCriterionCaller(const TScriptCriterionCaller&) = delete;
    TScriptCriterionCaller& operator=(const TScriptCriterionCaller&) = delete;

    // The value of script criterion id for the file; empty when the call fails.
    QString Value(TFileItem& item, int32_t id, const QString& element);
    // Value as the grouping's callback.
    TScriptCriterionValue Callback();

private:
    const TActiveScriptsListsEx* m_lists;
    std::unique_ptr<scripting::TScriptExecuteHelper> m_helper;
    std::shared_ptr<scripting::TCurrentFieldValues> m_field;
    struct FileObject;
    std::unique_ptr<FileObject> m_file;
};

// Groups of two or more items that agree on every criterion (texts compared
// without regard to case, criterion by criterion), in the order of their
// texts; inside a group the items keep their order. Script criteria are
// asked of scriptValue (empty values without one) and kept in ScriptValues.
// A name that is a folder, FIFO, socket or device joins no group.
std::vector<TFileGroup> FindDuplicateGroups(const std::vector<TFileItem*>& items,
                                            const std::vector<TCriteriaEntry>& criteria,
                                            const TScriptCriterionValue& scriptValue);

// Splits every group into sub-groups of files with the same CRC-32 and the
// same bytes (two or more each, in CRC order). Files that are gone, cannot
// be read, or differ from their sub-group's first file leave their group.
// When cancel answers true the group being refined and all later ones stay
// as they were, and the result is false.
bool RefineGroupsByCRC(std::vector<TFileGroup>& groups, const std::function<bool()>& cancel);

} // namespace tessivo
