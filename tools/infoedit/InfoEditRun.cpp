/*
 * Carries out one metadata-editing request: mode 0 has the user compose a value expression, mode 1
 * writes the changed fields into each listed file. Both hand their result back as an answer
 * written through the configuration, and return 0 for success. The batch first turns each changed
 * field into a job, either fixed bytes or a parsed expression, then builds a dictionary per file
 * from those jobs and gives it to the PDF writer. An unusable field refuses the whole run, whereas
 * a failure in one file is noted and the next file follows.
 */
#include "tools/infoedit/InfoEditRun.h"

#include "core/base/Messages.h"
#include "core/base/SystemRoutines.h"
#include "core/config/ConfigurationMan.h"
#include "core/files/SafeOutput.h"
#include "core/params/InfoEditHandOff.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/text/Encodings.h"
#include "core/ui/ProgressDialog.h"
#include "core/ui/Translator.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"
#include "scripting/lists/FunctionScripts.h"
#include "tools/rename/RenameExpression.h"
#include "tools/rename/ReplaceWithMetadata.h"
#include "tools/renamer/RenamerForm.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

#include <cstdio>
#include <memory>
#include <vector>

namespace tessivo::infoedit {

namespace {

// How one changed field is written: a fixed value (PDF string or date,
// empty clears the field) or an expression evaluated per file.
struct TFieldJob {
    // Counted from 1, as in cfg.Changed and cfg.Values; the field list and the dictionary slots
    // count from 0, hence the "- 1" where they are used.
    int Number = 0;
    bool IsDate = false;
    QString Caption;
    bool IsExpression = false;
    QByteArray Fixed;
    TRenameExpElements Elements;
};

QByteArray localToPDFDate(const QDate& date, const QTime& time)
{
    SYSTEMTIME st = SystemTimeFromQDateTime(QDateTime(date, time));
    TDateTime dt = 0;
    if (!SystemTimeToDateTime(st, dt))
        return {};
    return DateTimeToPDFDate(dt);
}

QByteArray nowAsPDFDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Rebuilt from hour, minute and second to drop the milliseconds: 12:30:45.678 becomes
    // 12:30:45.
    return localToPDFDate(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
}

void consoleWrite(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    // Flushed at once because the batch prints a file's name before working on it and completes
    // the line with the outcome afterwards.
    std::fflush(stdout);
}

// The value a field has in the file, as an expression's input.
QString currentValue(TPDFInfoObj& info, const TFieldJob& job)
{
    // Fields 7 and 8 are read as file times and shown as display text. Other numbers up to
    // StandardInfoKeyCount are standard fields; above that, custom fields count from 0 at number
    // 10, so 12 reads custom field 2.
    if (job.Number == 7)
        return FileTimeToDisplayString(info.GetCreationDate(), false, true);
    if (job.Number == 8)
        return FileTimeToDisplayString(info.GetModDate(), false, true);
    const QByteArray stored = job.Number <= StandardInfoKeyCount ? info.GetStandardField(job.Number)
                                                                  : info.GetCustomField(job.Number - 10);
    return job.IsDate ? QString::fromLatin1(stored) : PDFTextStringToWide(stored);
}

QString whyNotWritten(const TPDFInfo& writer)
{
    // The most specific reason comes first: the writer's own text, then a missing password, then
    // the system error, and a general sentence when none of them is set.
    if (!writer.LastErrorText.isEmpty())
        return writer.LastErrorText;
    if (writer.PasswordMissing)
        return QStringLiteral("the document needs a password");
    if (writer.LastError != 0)
        return SystemErrorText(writer.LastError);
    return QStringLiteral("the file cannot be read");
}

} // namespace

QByteArray InfoEditDateToPDFDate(const QString& text)
{
    const QString t = text.trimmed();
    // Text already in PDF form is passed on as it stands, provided that it parses to a nonzero
    // packed date.
    if (t.startsWith(QLatin1String("D:")))
        return PDFDateToPackedDate(t.toLatin1()) != 0 ? t.toLatin1() : QByteArray();
    static const QRegularExpression form(
        QStringLiteral("^(\\d{2})-(\\d{2})-(\\d{4})(?: (\\d{2}):(\\d{2}):(\\d{2}))?$"));
    const QRegularExpressionMatch m = form.match(t);
    if (!m.hasMatch())
        return {};
    // The order is day, month, year: "05-03-2024" is 5 March 2024, at midnight as no time is
    // given. The pattern checks digits only, so "31-02-2024" matches and is turned down by isValid
    // below.
    const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    const QTime time = m.captured(4).isEmpty()
                           ? QTime(0, 0)
                           : QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return localToPDFDate(date, time);
}

int RunInfoEdit(TInfoEditCfg& cfg)
{
    // Whatever happens now, an answer nobody wrote reads as no answer.
    ClearInfoEditAnswerArea(cfg);
    // Stays 1 for a mode other than 0 and 1, so such a request fails with the answer area cleared.
    int code = 1;
    if (cfg.Mode == 0)
        code = RunInfoEditValueEditor(cfg);
    else if (cfg.Mode == 1)
        code = RunInfoEditBatchUpdate(cfg);
    // Released only after the mode has run, since both modes use cfg.Files and write their answer
    // through cfg.
    cfg.Stream.reset();
    FreeBatchFiles(cfg.Files);
    return code;
}

int RunInfoEditValueEditor(TInfoEditCfg& cfg)
{
    const renamer::TComposeResult r = renamer::ComposeExpression(nullptr, 2, cfg.Text, cfg.Files, {}, true, true);
    QByteArray answer;
    if (r.Accepted) {
        const QString text = r.Expression.left(TInfoEditCfg::MaxValueChars);
        const QStringList order = BatchFileNames(cfg.Files);
        answer = InfoEditValueAnswer(true, text, r.OrderChanged ? &order : nullptr);
    } else {
        answer = InfoEditValueAnswer(false, QString(), nullptr);
    }
    // Gives 0 only when the answer was written and the user accepted; a cancelled dialog still
    // writes its answer but returns 1.
    return WriteInfoEditAnswer(cfg, answer) && r.Accepted ? 0 : 1;
}

int RunInfoEditBatchUpdate(TInfoEditCfg& cfg)
{
    LoadMetadataFieldsFromSettings();
    TPDFMetadataFieldsList& fields = MetadataFields();
    TInfoEditOpt options;
    LoadInfoEditSettings(options);
    // Used for parsing here and again by the evaluator, so it has to outlive the loop over the
    // files.
    const std::unique_ptr<TActiveScriptsListsEx> scripts = LoadFunctionScriptsLists(QString());
    const bool console = cfg.ConsoleRun != 0 && AttachParentConsole();
    const int count = int(cfg.Files.size());

    // The fields, prepared once; a value that can be no date refuses the
    // whole run before any file is touched.
    std::vector<TFieldJob> jobs;
    QString refused;
    bool anyExpression = false;
    for (int f = 1; f <= TInfoEditCfg::MaxFieldNumber; ++f) {
        if (!cfg.Changed[size_t(f)])
            continue;
        const TPDFMetadataField* field = f <= fields.Count() ? fields.GetField(f - 1) : nullptr;
        if (!field) {
            refused = QStringLiteral("there is no metadata field %1").arg(f);
            break;
        }
        TFieldJob job;
        job.Number = f;
        job.IsDate = field->ValueType == mvtDate;
        job.Caption = QString::fromUtf8(field->Caption);
        const QString value = cfg.Values[size_t(f)];
        // Tested before the general bracket case, which would otherwise take "[Now]" for an
        // expression. The time is fixed here once, so all files of the run get the same one.
        if (job.IsDate && value.trimmed() == QLatin1String("[Now]")) {
            job.Fixed = nowAsPDFDate();
        } else if (value.contains(QLatin1Char('['))) {
            bool needsMetadata = false;
            ParseRenameExpression(value, scripts.get(), job.Elements, needsMetadata, fields, nullptr);
            job.IsExpression = true;
            anyExpression = true;
        } else if (job.IsDate) {
            // Only an explicit empty value clears a date.
            if (!value.trimmed().isEmpty()) {
                job.Fixed = InfoEditDateToPDFDate(value);
                if (job.Fixed.isEmpty()) {
                    refused = QStringLiteral("\"%1\" is not a date (%2)").arg(value, job.Caption);
                    break;
                }
            }
        } else {
            job.Fixed = WideToPDFTextString(value, true);
        }
        jobs.push_back(std::move(job));
    }
    // No file has been touched yet; each is still listed as failed, with the same reason, so that
    // the answer accounts for the whole list.
    if (!refused.isEmpty()) {
        QString lines;
        for (const TBatchFile& file : cfg.Files) {
            lines += InfoEditFailureLine(file.FileName, refused);
            if (console)
                consoleWrite(file.FileName + QStringLiteral(" - failed: ") + refused + QLatin1Char('\n'));
        }
        WriteInfoEditAnswer(cfg, InfoEditBatchAnswer(false, lines));
        return 1;
    }

    std::unique_ptr<TReplaceWithMetadata> evaluator;
    // Exists only when some job is an expression, and the file loop uses it only for such jobs, so
    // it needs no null test there.
    if (anyExpression)
        evaluator = std::make_unique<TReplaceWithMetadata>(&cfg.Files, scripts.get());

    std::unique_ptr<TProgressDialog> progress;
    // Needs at least three files. A console run gets no dialog even when no console could be
    // attached.
    if (!console && cfg.ConsoleRun == 0 && count > 2) {
        progress = std::make_unique<TProgressDialog>();
        progress->SetTitle(TranslateStr(QStringLiteral("Updating files metadata"), QStringLiteral("InfoEdit")));
        progress->SetMax(count);
        progress->SetPosition(0);
        progress->Execute();
    }

    QString failures;
    bool cancelled = false;
    for (int i = 0; i < count; ++i) {
        TBatchFile& entry = cfg.Files[size_t(i)];
        if (progress) {
            // Asked between files, so a file already begun is finished. With five files and a
            // cancel seen at i = 3, the files at 3 and 4 are reported as not written.
            if (progress->HasUserCancelled()) {
                // The files not reached are named as not written.
                for (int k = i; k < count; ++k)
                    failures += InfoEditFailureLine(cfg.Files[size_t(k)].FileName,
                                                    QStringLiteral("not written, the run was cancelled"));
                cancelled = true;
                break;
            }
            progress->SetPosition(i);
            progress->SetTextLine2(QFileInfo(entry.FileName).fileName());
        }
        if (console)
            consoleWrite(entry.FileName);
        if (!entry.InfoObj)
            entry.InfoObj = std::make_shared<TPDFInfoObj>(entry.FileName, true);

        // Fresh for each file, so a field skipped for this one cannot carry over the value of the
        // file before.
        TInfoDic dic;
        QString why;
        for (TFieldJob& job : jobs) {
            QByteArray bytes = job.Fixed;
            if (job.IsExpression) {
                QString result;
                const QString input = currentValue(*entry.InfoObj, job);
                if (!evaluator->EvaluateExpression(i, job.Elements, result, job.Caption, input, i)) {
                    why = QStringLiteral("the expression of %1 cannot be evaluated").arg(job.Caption);
                    if (!evaluator->LastError.isEmpty())
                        why += QStringLiteral(": ") + evaluator->LastError;
                    // Skips this field only: its Present mark stays 0, the other fields are still
                    // written, and the reason in why makes the file count as failed.
                    continue;
                }
                if (job.IsDate) {
                    bytes = InfoEditDateToPDFDate(result);
                    // A result that is no date leaves the file's date as it was.
                    if (bytes.isEmpty()) {
                        why = QStringLiteral("\"%1\" is not a date (%2)").arg(result, job.Caption);
                        continue;
                    }
                } else {
                    bytes = WideToPDFTextString(result, true);
                }
            }
            dic.Data[size_t(job.Number - 1)] = PdfTextBytes(bytes);
            // Marks the field as one to write, which tells an empty value that clears it from a
            // field left alone.
            dic.Present[size_t(job.Number - 1)] = 1;
        }
        bool written = false;
        TPDFInfo writer;
        writer.KeepFileTime = options.KeepModifiedDate;
        // A password may be asked for only in an interactive run; a console run reports the
        // missing password as the failure.
        writer.promptForPassword = !console && cfg.ConsoleRun == 0;
        written = writer.SetInfoEx(entry.FileName, dic, fields, CustomMetadataFieldsCount(), writer.promptForPassword,
                                   false, QStringLiteral(" "));
        if (!written) {
            const QString reason = whyNotWritten(writer);
            // A field's failure is kept in front of the writer's reason, joined by "; ", so both
            // reach the answer.
            why = why.isEmpty() ? reason : why + QStringLiteral("; ") + reason;
        }
        // An empty why means that all fields were set and the write succeeded; a file written
        // without one of its fields is listed as failed.
        if (why.isEmpty()) {
            if (console)
                consoleWrite(QStringLiteral(" - ok\n"));
        } else {
            failures += InfoEditFailureLine(entry.FileName, why);
            if (console)
                consoleWrite(QStringLiteral(" - failed: ") + why + QLatin1Char('\n'));
        }
    }
    progress.reset();
    evaluator.reset();
    // An empty file list leaves no failures and so counts as success.
    const bool all = failures.isEmpty() && !cancelled;
    WriteInfoEditAnswer(cfg, InfoEditBatchAnswer(all, failures));
    return all ? 0 : 1;
}

} // namespace tessivo::infoedit
