/*
 * Evaluates a parsed rename expression for one file of a batch. ExecuteTask takes over the task's
 * time and calls EvaluateExpression, which points the value source at the file and walks the
 * element list; a tag that takes an argument gets the text of the elements behind it and turns it
 * into its own. Document values come from an information object created at first need and kept on
 * the batch entry. Script elements share the file and field objects that prepareScriptObjects
 * registers before the first call. A result beyond the length limit leaves by an exception, which
 * EvaluateExpression turns into LastError.
 */
#include "tools/rename/ReplaceWithMetadata.h"

#include "core/base/SplitLists.h"
#include "core/files/FileUtils.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/reader/text/PdfDates.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/model/ScriptFiles.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

namespace tessivo {

// ---- The batch entry as value source -------------------------------------------

void TBatchFileValueSource::SetBatchFile(TBatchFile* entry)
{
    // Close is called while entry_ still names the previous entry, and not at all when the same
    // entry is set again, so its information object stays in use.
    if (entry != entry_)
        Close();
    entry_ = entry;
}

TPDFInfoObj* TBatchFileValueSource::info()
{
    if (!entry_)
        return nullptr;
    // Created on first use, so an expression without document values never needs it. The entry
    // owns the object, and later reads for the same file share it.
    if (!entry_->InfoObj)
        entry_->InfoObj = std::make_shared<TPDFInfoObj>(entry_->FileName, true);
    return entry_->InfoObj.get();
}

QString TBatchFileValueSource::FileName() { return entry_ ? entry_->FileName : QString(); }

int32_t TBatchFileValueSource::NumPages()
{
    TPDFInfoObj* o = info();
    return o ? o->GetPageCount() : 0;
}

QString TBatchFileValueSource::StandardField(int index)
{
    // 1 to 6 are the rows from title to producer. Another index is turned down before info() runs,
    // so it does not cause the object to be created.
    TPDFInfoObj* o = index >= 1 && index <= 6 ? info() : nullptr;
    return o ? PDFTextStringToWide(o->GetStandardField(index)) : QString();
}

QString TBatchFileValueSource::CustomField(int index)
{
    // The index is 1-based here and 0-based in the information object.
    TPDFInfoObj* o = index >= 1 && index <= MaxCustomMetadataFields ? info() : nullptr;
    return o ? PDFTextStringToWide(o->GetCustomField(index - 1)) : QString();
}

namespace {

bool localDate(FILETIME ft, TDateTime& local)
{
    // 0 stands for a missing date, before and after the conversion.
    if (ft == 0)
        return false;
    local = FileTimeToLocalDateTime(ft);
    return local != 0;
}

} // namespace

bool TBatchFileValueSource::CreationDate(TDateTime& local)
{
    TPDFInfoObj* o = info();
    return o && localDate(o->GetCreationDate(), local);
}

bool TBatchFileValueSource::ModificationDate(TDateTime& local)
{
    TPDFInfoObj* o = info();
    return o && localDate(o->GetModDate(), local);
}

QString TBatchFileValueSource::Version()
{
    TPDFInfoObj* o = info();
    const int32_t v = o ? o->GetPDFVersion() : 0;
    // No version gives empty text instead of a formatted 0.
    return v > 0 ? FormatPDFVersion(v) : QString();
}

// ---- Script parameters ----------------------------------------------------------

namespace {

QString jsonString(const QString& value)
{
    QString out = QStringLiteral("\"");
    // Goes by UTF-16 unit, so a character outside the 16-bit range becomes two escapes in a row,
    // the form JSON prescribes.
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        switch (u) {
        case '\b': out += QLatin1String("\\b"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '/': out += QLatin1String("\\/"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default:
            if (u < 0x20 || u > 0x7E)
                out += QLatin1String("\\u") + QStringLiteral("%1").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

} // namespace

QString ScriptParamsWithValue(const QString& argumentText, const QString& value)
{
    if (argumentText.isEmpty())
        return value;
    if (value.isEmpty())
        return argumentText;
    // The last character is taken for the object's closing brace, set aside and put back at the
    // end: {"a":1} with the value x becomes {"a":1,"params":"x"}. Nothing checks that the text is
    // JSON.
    const QString head = argumentText.chopped(1);
    // An empty object takes the member without a comma before it.
    const QString comma = head.trimmed().endsWith(QLatin1Char('{')) ? QString() : QStringLiteral(",");
    return head + comma + QStringLiteral("\"params\":") + jsonString(value) + argumentText.right(1);
}

// ---- Evaluation --------------------------------------------------------------------

namespace {

// Deliberately small and not derived from std::exception, so it needs a catch clause of its own.
struct ResultTooLong {};

void checkLength(qsizetype length)
{
    // A result of exactly the maximum length still passes.
    if (length > MaxRenameResultLength)
        throw ResultTooLong{};
}

QString fileNameValue(QString value)
{
    // A separator inside a value, such as a title "A/B", would otherwise open a folder level in
    // the target name.
    for (QChar& c : value)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    // A value of dots alone, such as "..", could act as a folder reference and counts as empty.
    if (!value.isEmpty() && std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c == QLatin1Char('.'); }))
        return {};
    return value;
}

// Digits of the magnitude with the sign in front, zero-padded after the sign
// to the width.
QString signedDigits(int64_t value, int base, int width)
{
    // Negated as unsigned, because the smallest 64-bit value has no positive counterpart and a
    // signed negation would overflow.
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    QString digits = QString::number(qulonglong(magnitude), base).toUpper();
    const int sign = value < 0 ? 1 : 0;
    // The width includes the sign: -5 at width 4 gets two zeros and becomes "-005".
    if (digits.size() + sign < width)
        digits.prepend(QString(width - sign - digits.size(), QLatin1Char('0')));
    return sign ? QLatin1Char('-') + digits : digits;
}

QString counterText(int64_t value, int width, uint8_t representation)
{
    // Keeps the padding between 0 and 255, however large the number in the tag was. Roman numerals
    // are not padded.
    width = std::clamp(width, 0, 255);
    switch (representation) {
    case 1:
        // Beyond 3999 the numeral would be thousands of "M".
        return value >= 1 && value <= 3999 ? IntToRoman(value) : QString();
    case 2:
        return signedDigits(value, 16, width);
    case 3:
        return signedDigits(value, 2, width);
    default:
        return signedDigits(value, 10, width);
    }
}

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// "2021-05-13 14:30:00"; empty when the date cannot be converted.
QString isoLocal(TDateTime dt)
{
    SYSTEMTIME st;
    if (!DateTimeToSystemTime(dt, st))
        return {};
    return QStringLiteral("%1").arg(st.wYear, 4, 10, QLatin1Char('0')) + QLatin1Char('-') + two(st.wMonth) +
           QLatin1Char('-') + two(st.wDay) + QLatin1Char(' ') + two(st.wHour) + QLatin1Char(':') +
           two(st.wMinute) + QLatin1Char(':') + two(st.wSecond);
}

QStringList splitTrimmed(const QString& text, const QString& delimiter)
{
    IWideSplitListPtr parts;
    // Duplicates are kept so that part numbers stay true: "a,b,a" has a part 2.
    TWideSplitList::Split(text, delimiter, parts, true);
    QStringList out;
    for (int i = 0; i < parts->Count(); ++i)
        out << parts->Get(i);
    return out;
}

} // namespace

// One walk over the elements for one file. It refers to the caller's strings and list and is
// therefore used only within EvaluateExpression, after the value source was set to the file. The
// list is not const because counters run on and script elements cache their dispatch.
class TReplaceWithMetadata::Evaluation {
public:
    Evaluation(TReplaceWithMetadata& p, TRenameExpElements& elements, const QString& fieldName,
               const QString& fieldValue, int64_t counterIndex)
        : p_(p), elements_(elements), fieldName_(fieldName), fieldValue_(fieldValue), counterIndex_(counterIndex),
          source_(*p.FileObject)
    {
    }

    // The texts of the count elements from first on, each with its argument.
    QString range(int first, int count)
    {
        QString out;
        // A negative count is taken as 0, and the end never passes the list.
        const int end = std::min<int>(first + std::max(count, 0), int(elements_.size()));
        int k = first;
        while (k < end) {
            TRenameExpElement& e = *elements_[size_t(k)];
            // Held within the current range, so an ArgCount that is too large cannot reach into
            // the elements behind it.
            const int args = std::clamp(e.ArgCount, 0, end - k - 1);
            out += element(e, k, args);
            checkLength(out.size());
            // Steps over the argument, which the tag has already dealt with. For
            // "[SetCase:C]([Subject])_x" k goes from 0 to 2, and the subject is not written a
            // second time.
            k += 1 + args;
        }
        return out;
    }

private:
    QString argument(int k, int args) { return range(k + 1, args); }

    // Applied to data, not to literals: a '/' the user typed in the expression still separates
    // folders, one from a document value does not.
    QString value(const QString& v) { return p_.FileNameValues ? fileNameValue(v) : v; }

    QString element(TRenameExpElement& e, int k, int args)
    {
        switch (e.Kind) {
        case ekLiteral:
            return e.Text1;
        case ekNamedValue:
            return namedValue(e);
        case ekField:
            return field(e);
        case ekScript:
            return script(e, k, args);
        case ekCounter:
            return counter(e);
        case ekReplaceText:
            return replaceText(e, argument(k, args));
        case ekReplacePositions:
            return replacePositions(e, argument(k, args));
        case ekDate:
            // The argument is not evaluated here, so a counter inside it does not advance.
            return date(e);
        case ekSubstring:
            return substring(e, argument(k, args));
        case ekSetCase:
            return setCase(e, argument(k, args));
        case ekSplit:
            return split(e, argument(k, args));
        default:
            return {};
        }
    }

    QString namedValue(const TRenameExpElement& e)
    {
        const QStringList* named = p_.NamedValues;
        // The index was found at parse time, perhaps with another list, hence the bounds check.
        if (!named || e.Index < 0 || e.Index >= named->size())
            return {};
        const QString& line = (*named)[e.Index];
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first '=' separates: "a=b=c" has the value "b=c".
        return eq < 0 ? QString() : value(line.mid(eq + 1));
    }

    QString field(const TRenameExpElement& e)
    {
        // Has to come before the switch, since the Index of a custom field may equal a caption
        // row.
        if (e.CustomField >= 0)
            return value(source_.CustomField(e.CustomField + 1));
        switch (e.Index) {
        case frFile:
            // The folder is not passed through value(), which would turn its '/' into blanks.
            if (e.Flag1)
                return ExtractFilePathW(source_.FileName());
            if (e.Flag2)
                return QString::number(source_.NumPages());
            return value(ChangeFileExtW(ExtractFileNameW(source_.FileName()), QString()));
        case frTitle: case frSubject: case frAuthor: case frKeywords: case frCreator: case frProducer:
            return value(source_.StandardField(e.Index));
        case frCreationDate:
        case frModificationDate: {
            TDateTime dt = 0;
            const bool have = e.Index == frCreationDate ? source_.CreationDate(dt) : source_.ModificationDate(dt);
            return have ? isoLocal(dt) : QString();
        }
        case frPages:
            return QString::number(source_.NumPages());
        case frVersion:
            return source_.Version();
        default:
            // The attachments list and the security summary have no value here.
            return {};
        }
    }

    QString script(TRenameExpElement& e, int k, int args)
    {
        const TActiveScript* s = p_.ScriptLists ? p_.ScriptLists->GetScript(e.Index) : nullptr;
        const QString name = s ? s->name : QString();
        // Evaluated before anything else is set, because a script nested in the argument writes to
        // CurrentField too. An empty "()" has an ArgCount of 0 and so gets the field value like a
        // tag without an argument.
        p_.CurrentField.Value = args >= 1 ? argument(k, args) : fieldValue_;
        if (!e.Text1.isEmpty())
            p_.CurrentField.Value = ScriptParamsWithValue(e.Text1, p_.CurrentField.Value);
        // Set only now, after nested scripts have run.
        p_.CurrentField.Name = fieldName_;
        // Stands in for the result when the script is missing or its call fails, so one bad script
        // does not fail the whole expression.
        const QString failed = value(QLatin1Char(' ') + name + QStringLiteral(":failed "));
        if (!s)
            return failed;
        // Creates currentFieldValues_ on the first call and must therefore precede the two lines
        // that fill it.
        p_.prepareScriptObjects();
        p_.currentFieldValues_->SetValue(p_.CurrentField.Value);
        p_.currentFieldValues_->SetName(p_.CurrentField.Name);
        // Each element keeps the dispatch that served it.
        if (!e.ScriptDispatch)
            e.ScriptDispatch = std::make_shared<platform::com::ComPtr<IDispatch>>();
        auto& cache = *std::static_pointer_cast<platform::com::ComPtr<IDispatch>>(e.ScriptDispatch);
        // Catches an abort that came since the last call, so that the call below does not start
        // with a dispatch from the lost site.
        dropDispatchesAfterAbort();
        scripting::Variant result;
        const bool called = p_.CallScriptFunction(s, {}, cache, result);
        // Repeated for an abort during the call itself; the failed text is returned after the
        // clean-up.
        dropDispatchesAfterAbort();
        QString text;
        if (!called || !scripting::ScriptResultToText(result, text))
            return failed;
        return value(text);
    }

    // After an abort the site is gone: no element's dispatch serves any more.
    void dropDispatchesAfterAbort()
    {
        if (!p_.Aborted)
            return;
        // Clears every element of the list, not just the current one. The cast relies on script()
        // storing a ComPtr of IDispatch behind the untyped pointer.
        for (auto& other : elements_)
            if (other->ScriptDispatch)
                static_cast<platform::com::ComPtr<IDispatch>*>(other->ScriptDispatch.get())->reset();
        p_.Aborted = false;
    }

    QString counter(TRenameExpElement& e)
    {
        int64_t v = 0;
        // With an index the number is computed and the element left alone, so files can be
        // evaluated in any order: start 5, step 10 and index 2 give 25. An overflow gives empty
        // text.
        if (counterIndex_ >= 0) {
            if (__builtin_mul_overflow(counterIndex_, e.Num2, &v) || __builtin_add_overflow(v, e.Num1, &v))
                return {};
        } else {
            // Without an index the element is the counter's memory: each evaluation of the same
            // list, even for the same file, moves it one step on.
            v = e.Num1;
            // Runs on; a counter that passes the 64-bit range wraps.
            e.Num1 = int64_t(uint64_t(e.Num1) + uint64_t(e.Num2));
        }
        return counterText(v, e.Num3, e.Representation);
    }

    QString replaceText(const TRenameExpElement& e, const QString& arg)
    {
        // There is nothing to search for, so the argument goes through unchanged.
        if (e.Text1.isEmpty())
            return arg;
        const int flags = rfReplaceAll | (e.Flag1 ? 0 : rfIgnoreCase);
        const bool wholeWords = e.Flag2 != 0;
        // Counted with the same flags as the replacement, so the predicted length fits: 1000
        // characters with 100 matches of 3 characters, each replaced by 50, give 1000 + 100 * 47 =
        // 5700.
        const auto matches = WideReplaceMatches(arg, e.Text1, flags, wholeWords);
        // Sized before it is made: a replacement can multiply the text.
        checkLength(arg.size() + qsizetype(matches.size()) * (e.Text2.size() - e.Text1.size()));
        return wholeWords ? WideReplaceWholeWords(arg, e.Text1, e.Text2, flags)
                          : WideReplace(arg, e.Text1, e.Text2, flags);
    }

    static QString replacePositions(const TRenameExpElement& e, QString s)
    {
        // The three edits follow one another, each on the text the one before left. With FirstN 2,
        // LastN 1 and "X", "abcdef" becomes "Xcdef" and then "XcdeX". A count beyond the length
        // replaces the whole text.
        if (e.FirstN > 0)
            s = e.Text1 + s.mid(std::min<qsizetype>(e.FirstN, s.size()));
        if (e.LastN > 0)
            s = s.left(std::max<qsizetype>(s.size() - e.LastN, 0)) + e.Text1;
        // Positions are 1-based and inclusive: 2 to 3 turns "XcdeX" into "XXeX". A FromPos past
        // the end appends the insertion.
        if (e.FromPos > 0 && e.ToPos >= e.FromPos)
            s = s.left(std::min<qsizetype>(e.FromPos - 1, s.size())) + e.Text1 +
                s.mid(std::min<qsizetype>(e.ToPos, s.size()));
        return s;
    }

    QString date(const TRenameExpElement& e)
    {
        TDateTime dt = p_.BatchTime;
        // A file without the date gives empty text; the batch time is not used in its place.
        if (e.Index == frCreationDate && !source_.CreationDate(dt))
            return {};
        if (e.Index == frModificationDate && !source_.ModificationDate(dt))
            return {};
        QString out;
        QString separator;
        if (!e.Text1.isEmpty()) {
            out += FormatLocaleDate(e.Text1, dt);
            separator = QStringLiteral(" ");
        }
        if (!e.Text2.isEmpty()) {
            // The picture brings its own blank, so a second one is left out.
            if (e.Text2.startsWith(QLatin1Char(' ')))
                separator.clear();
            out += separator + FormatLocaleTime(e.Text2, dt);
        }
        // With FileNameValues a date such as 13/05/2021 becomes "13 05 2021" and adds no folder
        // levels.
        return value(out);
    }

    static QString substring(const TRenameExpElement& e, const QString& arg)
    {
        // Must be caught here, since QString::mid takes a negative length as "up to the end".
        if (e.Num3 <= 0)
            return {};
        // A start below 1 moves to 1 without shortening the length: 0 and 3 give "abc" from
        // "abcdef".
        const int64_t start = std::max<int64_t>(e.Num1, 1);
        if (start > arg.size())
            return {};
        return arg.mid(qsizetype(start - 1), e.Num3);
    }

    static QString setCase(const TRenameExpElement& e, const QString& arg)
    {
        switch (e.CaseMode) {
        case 1: return WideUpperCase(arg);
        case 2: return WideLowerCase(arg);
        case 3: return WideCapitalizeFirst(arg);
        case 4: return WideCapitalizeWords(arg);
        // Mode 0, an unknown letter in the tag, gives empty text and not the unchanged argument.
        default: return {};
        }
    }

    static QString split(const TRenameExpElement& e, const QString& arg)
    {
        const QStringList parts = splitTrimmed(arg, e.Text1);
        // Covers the -1 of a malformed tag as well as a part the text does not have.
        return e.Num1 >= 0 && e.Num1 < parts.size() ? parts[qsizetype(e.Num1)] : QString();
    }

    TReplaceWithMetadata& p_;
    TRenameExpElements& elements_;
    const QString& fieldName_;
    const QString& fieldValue_;
    // Negative means that counters run on from element to element state.
    int64_t counterIndex_;
    IRenameValueSource& source_;
};

// ---- The processor ----------------------------------------------------------------

TDateTime CurrentBatchTime()
{
    TDateTime dt = 0;
    SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::currentDateTime()), dt);
    return dt;
}

TReplaceWithMetadata::TReplaceWithMetadata(TBatchFileArray* batchFiles, const TActiveScriptsListsEx* scriptLists)
    : TCustomScriptProcessor(true, scripting::DefaultScriptCallTimeOut), BatchFiles(batchFiles),
      ScriptLists(scriptLists), BatchTime(CurrentBatchTime()),
      FileObject(std::make_unique<TBatchFileValueSource>())
{
    if (BatchFiles && !BatchFiles->empty()) {
        // Points into the caller's array, so entries must not move while the processor uses them.
        currentEntry_ = &BatchFiles->front();
        FileObject->SetBatchFile(currentEntry_);
    }
}

TReplaceWithMetadata::~TReplaceWithMetadata()
{
    if (scriptFile_)
        scriptFile_->Close();
}

void TReplaceWithMetadata::prepareScriptObjects()
{
    // A changed count means that a call was abandoned since the objects were made.
    const bool replace = scriptFile_ && AbandonedCount() != abandonedSeen_;
    if (scriptFile_ && !replace)
        return;
    abandonedSeen_ = AbandonedCount();
    // A call abandoned with the old file object may still hold it: the next
    // site gets a file object of its own.
    scriptFile_ = platform::com::ComPtr<scripting::TVeskAutomationFile>::adopt(
        new scripting::TVeskAutomationFile(currentEntry_ ? *currentEntry_ : TBatchFile{}, false));
    // Only the file object is exchanged. currentFieldValues_ stays, and the field object
    // registered with it goes on serving.
    if (replace) {
        ReplaceNamedObject(QStringLiteral("BatchFile"), scriptFile_.get());
        return;
    }
    currentFieldValues_ = std::make_shared<scripting::TCurrentFieldValues>();
    AddNamedObject(QStringLiteral("BatchFile"), scriptFile_.get());
    AddNamedObject(QStringLiteral("CurrentField"), scripting::CreateCurrentFieldAutomation(currentFieldValues_).get());
}

bool TReplaceWithMetadata::EvaluateExpression(int fileIndex, TRenameExpElements& elements, QString& result,
                                              const QString& fieldName, const QString& fieldValue,
                                              int64_t counterIndex)
{
    result.clear();
    LastError.clear();
    // Tested before any state changes, so a bad index leaves the current file in place.
    if (!BatchFiles || fileIndex < 0 || size_t(fileIndex) >= BatchFiles->size()) {
        LastError = QStringLiteral("no batch file %1").arg(fileIndex);
        return false;
    }
    currentEntry_ = &(*BatchFiles)[size_t(fileIndex)];
    FileObject->SetBatchFile(currentEntry_);
    // Moved only for another file name. If no script has run yet there is nothing to move:
    // prepareScriptObjects starts from currentEntry_, which is set above.
    if (scriptFile_ && scriptFile_->Entry().FileName != currentEntry_->FileName)
        scriptFile_->SetBatchFile(*currentEntry_);
    try {
        Evaluation evaluation(*this, elements, fieldName, fieldValue, counterIndex);
        result = evaluation.range(0, int(elements.size()));
        return true;
    } catch (const ResultTooLong&) {
        LastError = QStringLiteral("expression result too long");
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as an overlong result, the same message as for the
        // limit.
        LastError = QStringLiteral("expression result too long");
    } catch (const std::exception& e) {
        LastError = QString::fromLocal8Bit(e.what());
    }
    // The text is given up as a whole, but a running counter evaluated before the exception keeps
    // its step.
    result.clear();
    return false;
}

bool TReplaceWithMetadata::ExecuteTask(TReplaceWithMetadataTask& task)
{
    // Replaces the time taken in the constructor, so date tags show the time the task carries.
    BatchTime = task.BatchTime;
    // EvaluateExpression checks this too, but the call below already indexes the array for its
    // file name argument.
    if (!BatchFiles || task.FileIndex < 0 || size_t(task.FileIndex) >= BatchFiles->size())
        return false;
    QString result;
    // The file name is the field value, so a script tag without an argument receives it. Elements
    // is used again for each task and carries running counters and cached dispatches along.
    if (!EvaluateExpression(task.FileIndex, Elements, result, QString(),
                            (*BatchFiles)[size_t(task.FileIndex)].FileName, task.CounterIndex))
        return false;
    // Written on success only; a failed task keeps its earlier text.
    task.ResultText = result;
    return true;
}

bool TReplaceWithMetadata::ExecuteTask(scripting::TCustomScriptProcessorTask* task)
{
    // A null pointer or a task of another type gives null here and thus false.
    auto* t = dynamic_cast<TReplaceWithMetadataTask*>(task);
    return t && ExecuteTask(*t);
}

void TReplaceWithMetadata::Abort()
{
    // Set before the base class stops the call, so that script() finds the flag when the call
    // returns and drops the dispatches.
    Aborted = true;
    FileObject->Close();
    // The script file object may be in use by the call being stopped: it is
    // closed when it moves to the next file.
    TCustomScriptProcessor::Abort();
}

} // namespace tessivo
