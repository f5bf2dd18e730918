/*
 * Runs named batch operations on PDF attachments and metadata from a parsed command line and
 * answers 1 for success, 0 otherwise. RunLibraryExport finds the name in kLibraryExports, wraps
 * the arguments in a TLibraryCall and calls the operation, then saves the password store. The
 * operations open documents without prompting, since nobody may be there to answer. Result lines
 * go through TExportOutput to standard output or a file, and refusals go to standard error, so a
 * caller can redirect the two apart.
 */
#include "shellext32/LibraryExports.h"

#include "core/base/SplitLists.h"
#include "core/base/SystemRoutines.h"
#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "core/params/InfoEditHandOff.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/text/Encodings.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/engine/attachments/PdfAttachments.h"
#include "pdf/reader/passwords/PasswordStore.h"
#include "pdf/reader/text/PdfDates.h"
#include "shellext32/ShellHandlers.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cstdio>
#include <functional>
#include <map>

namespace tessivo {

namespace {

using pdf::engine::TAttachmentsTree;
using pdf::engine::TDocOpenParams;
using pdf::engine::TExtractResult;
using pdf::engine::TPDFAttachment;
using pdf::engine::TPDFAttachments;
using pdf::engine::TPortfolioSettings;

void errorLine(const QString& text)
{
    // Flushed at once, so that messages keep their place among the result lines when both streams
    // go to the same console.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Only writes the reason; the caller still has to return 0 or go on with the next item.
void refuse(const QString& exportName, const QString& why)
{
    errorLine(QStringLiteral("PDFTessivo ") + exportName + QStringLiteral(": ") + why);
}

// Where the lines of one call go: standard output at once, or collected
// for "OutFilename" and written there at the end.
class TExportOutput {
public:
    // The utf8 choice affects the collected file alone: lines to standard output are always UTF-8.
    TExportOutput(const QString& outFileName, bool utf8) : fileName_(outFileName), utf8_(utf8) {}

    void line(const QString& text)
    {
        if (!fileName_.isEmpty()) {
            lines_ << text;
            return;
        }
        std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    // False (after "Error creating output file" on standard error) when the
    // collected lines could not be written.
    bool finish()
    {
        // Without lines no file is created and an existing one is left alone. Listing a single
        // document that has no attachments therefore succeeds without touching "OutFilename".
        if (fileName_.isEmpty() || lines_.isEmpty())
            return true;
        QByteArray data;
        // The file gets CR LF line ends, while standard output gets a plain line feed from line().
        for (const QString& l : lines_)
            data += (utf8_ ? l.toUtf8() : WideToAnsiStr(l)) + "\r\n";
        if (WriteFileSafely(fileName_, data))
            return true;
        errorLine(QStringLiteral("Error creating output file"));
        return false;
    }

private:
    QString fileName_;
    bool utf8_;
    QStringList lines_;
};

// One call's name and arguments. It refers to the parser without owning it, so it must not outlive
// the RunLibraryExport call that made it.
struct TLibraryCall {
    QString name;
    const TCommandLineParser& items;

    QString value(const char* key) const { return items.ValueOf(QLatin1String(key)); }
    bool has(const char* sw) const { return items.HasSwitch(QLatin1String(sw)); }
    QStringList pdfFiles() const
    {
        QStringList files;
        // The files are taken from the last argument of the command line, whatever named values
        // stand before it, and are expanded with the PDF filter.
        ExpandFileArguments(DecodeFileListArgument(items.last()), files, QLatin1String(PDFFilter), false);
        return files;
    }
    // Read anew each call; a switched-off feature is said on standard error.
    bool feature(int bit) const
    {
        QString message;
        if (TShellExtDataModule::CheckFeature(bit, true, false, &message))
            return true;
        errorLine(message.isEmpty() ? QString::fromLatin1(FeatureRefusedText) : message);
        return false;
    }
};

// Opened with no window and no prompt: remembered passwords only.
TDocOpenParams silentOpen()
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    return params;
}

// The document and its attachments; false when it cannot be opened (not a
// PDF, or no remembered password opens it).
bool readAttachments(TPDFAttachments& reader, const QString& file, TAttachmentsTree& tree, bool keepOpen)
{
    // ReadPortfolio needs somewhere to put the portfolio settings; no caller here uses them.
    // Callers that go on to extract or delete pass keepOpen as true, while listing is done with
    // the document once the tree is filled.
    TPortfolioSettings settings;
    if (!reader.OpenDocument(file))
        return false;
    reader.ReadPortfolio(nullptr, tree, settings, keepOpen);
    return true;
}

// Makes one cell for the export: inner quotes are doubled, so a"b becomes "a""b" and a separator
// inside the text cannot split the cell.
QString quoted(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// ---- ListAttachments ---------------------------------------------------------------

int listAttachments(const TLibraryCall& c)
{
    if (!c.feature(ftAttachments))
        return 0;
    const QStringList files = c.pdfFiles();
    TExportOutput out(c.value("OutFilename"), true);
    int read = 0;
    for (const QString& file : files) {
        TPDFAttachments reader(silentOpen());
        TAttachmentsTree tree;
        // An unreadable file is passed over without a line of its own. The call still answers 1 if
        // at least one other file was read.
        if (!readAttachments(reader, file, tree, false))
            continue;
        ++read;
        // The heading depends on how many files were named, not on how many could be read, so the
        // form of the output follows from the arguments.
        if (files.size() > 1)
            out.line(PrintableDocumentText(file));
        for (const TPDFAttachment* e : tree.FlatFiles) {
            if (e->Kind != pdf::engine::akStored)
                continue;
            QString line = PrintableDocumentText(pdf::engine::GetAttachmentTreeName(*e));
            if (!e->Description.isEmpty())
                line += QLatin1Char(':') + PrintableDocumentText(e->Description);
            out.line(line);
        }
    }
    // finish() is called before the answer is worked out, because a failed write has to turn a
    // successful listing into 0.
    const bool saved = out.finish();
    if (read == 0)
        refuse(c.name, files.isEmpty() ? QStringLiteral("no file to work on") : QStringLiteral("no file could be read"));
    return saved && read > 0 ? 1 : 0;
}

// ---- ExtractAttachment -------------------------------------------------------------

int extractAttachment(const TLibraryCall& c)
{
    if (!c.feature(ftAttachments))
        return 0;
    const QString from = c.value("From");
    const QString name = c.value("Name");
    const QString to = c.value("To");
    if (name.isEmpty() || !QFileInfo(from).isFile()) {
        refuse(c.name, QStringLiteral("\"From\" names no file, or \"Name\" is empty"));
        return 0;
    }
    TPDFAttachments reader(silentOpen());
    TAttachmentsTree tree;
    if (!readAttachments(reader, from, tree, true)) {
        refuse(c.name, QStringLiteral("the file cannot be read"));
        return 0;
    }
    const TPDFAttachment* entry = nullptr;
    // The name must equal the stored name exactly, letter case included. If several stored
    // attachments share it, the first in tree order is taken.
    for (const TPDFAttachment* e : tree.FlatFiles)
        if (e->Kind == pdf::engine::akStored && e->Name == name) {
            entry = e;
            break;
        }
    if (!entry) {
        refuse(c.name, QStringLiteral("the file has no attachment of that name"));
        return 0;
    }
    // A folder gets the stored name as a plain leaf name, so the file stays
    // inside it; a file named by "To" is the caller's own choice.
    const bool intoFolder = to.isEmpty() || to.endsWith(QLatin1Char('/')) || QFileInfo(to).isDir();
    QString target = to;
    if (intoFolder) {
        QString folder = to.isEmpty() ? GetCurrentDirW() : to;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        target = folder + pdf::engine::ExtractedLeafName(entry->Name);
    }
    // Into a folder the name comes from the document, so an existing file is kept and the result
    // is Exists. A file named by "To" is replaced.
    reader.OnOverwrite = [intoFolder](const QString&) { return !intoFolder; };
    QString written;
    switch (reader.ExtractFile(*entry, target, written)) {
    case TExtractResult::Written: return 1;
    case TExtractResult::Exists:
        refuse(c.name, PrintableDocumentText(target) + QStringLiteral(" exists and was not replaced"));
        return 0;
    default: refuse(c.name, PrintableDocumentText(reader.LastError)); return 0;
    }
}

// ---- DeleteAttachments -------------------------------------------------------------

int deleteAttachments(const TLibraryCall& c)
{
    QString patternText = c.value("Delete");
    // Names may be separated by ";" or by line breaks, and empty ones are dropped: "a.txt;;b*"
    // gives the two patterns "a.txt" and "b*".
    patternText.replace(QLatin1Char(';'), QLatin1Char('\n'));
    QStringList patterns = patternText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList files = c.pdfFiles();
    if (files.isEmpty() || patterns.isEmpty()) {
        refuse(c.name, files.isEmpty() ? QStringLiteral("no file to work on") : QStringLiteral("no name to delete"));
        return 0;
    }
    if (!c.feature(ftAttachments))
        return 0;
    // An empty file name sends each line to standard output at once, so progress shows while later
    // files are still being worked on.
    TExportOutput out(QString(), true);
    bool failed = false;
    int deletedIn = 0;
    for (const QString& file : files) {
        // A file that throws is failed; the next one is still done.
        try {
            if (files.size() > 1)
                out.line(QStringLiteral("Deleting from ") + PrintableDocumentText(file));
            TPDFAttachments doc(silentOpen());
            TAttachmentsTree tree;
            const bool opened = readAttachments(doc, file, tree, true);
            if (!opened || tree.FlatFiles.empty()) {
                out.line(QStringLiteral("no attachments found"));
                // A document that opens but holds no attachments is not a failure, though it does
                // not count as a deletion either.
                failed = failed || !opened;
                continue;
            }
            if (files.size() == 1)
                out.line(QStringLiteral("Deleting"));
            // These point at entries of tree, so tree has to live until DeleteAttachments has
            // returned.
            std::vector<TPDFAttachment*> doomed;
            for (TPDFAttachment* e : tree.FlatFiles) {
                if (e->Kind != pdf::engine::akStored)
                    continue;
                const QString treeName = pdf::engine::GetAttachmentTreeName(*e);
                for (const QString& p : patterns)
                    if (MatchWildcard(p, treeName, false)) {
                        doomed.push_back(e);
                        out.line(QStringLiteral("     ") + PrintableDocumentText(treeName));
                        // One matching pattern is enough; going on could put the same entry in the
                        // list twice.
                        break;
                    }
            }
            if (doomed.empty()) {
                out.line(QStringLiteral("no attachments with that/these name(s) found"));
                continue;
            }
            // Nobody can be asked here: a signed file keeps its signed revision
            // and gets the removal appended.
            bool signedFile = false;
            doc.ConfirmSignedRewrite = [&signedFile] {
                signedFile = true;
                return false;
            };
            if (doc.DeleteAttachments(doomed, c.has("-CreateBackup"), QString())) {
                ++deletedIn;
                out.line(signedFile ? QStringLiteral("done (the file is signed: the removal was appended)")
                                    : QStringLiteral("done"));
            } else {
                failed = true;
                out.line(QStringLiteral("failed: ") + PrintableDocumentText(doc.LastError));
            }
        } catch (const std::exception& ex) {
            failed = true;
            out.line(QStringLiteral("failed: ") + PrintableDocumentText(QString::fromUtf8(ex.what())));
        }
    }
    // Needs at least one document changed and none failed. With two files, one changed and one
    // without a match gives 1; no match in either gives 0, and so does one failure beside a
    // success.
    return !failed && deletedIn > 0 ? 1 : 0;
}

// ---- SetMetadata -------------------------------------------------------------------

// Split at "," only; an item that begins with "'" runs to its closing
// quote ("''" inside is one quote) and may hold commas. Blanks are kept.
QStringList splitMetadataItems(const QString& text)
{
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Each round takes one item and steps over the comma behind it. For 'Title=a, b',Author=c the
    // first round reads the quoted part, stops at the comma after the closing quote and yields
    // Title=a, b; the second yields Author=c. A trailing comma leads to one more round with an
    // empty item, which is dropped.
    while (i <= n) {
        QString item;
        if (i < n && text[i] == QLatin1Char('\'')) {
            ++i;
            // A quote that is never closed runs to the end of the text.
            while (i < n) {
                if (text[i] == QLatin1Char('\'')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('\'')) {
                        item += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        }
        // Reads an unquoted item, and also adds what follows a closing quote up to the comma: 'a'b
        // gives ab.
        while (i < n && text[i] != QLatin1Char(','))
            item += text[i++];
        if (!item.isEmpty())
            items << item;
        ++i;
    }
    return items;
}

// An ISO 8601 date ("2024-03-05", with "T10:20[:30]" and a zone or not) as
// a PDF date; empty when the text is not one. A time without a zone is
// local time.
QByteArray isoDateToPDFDate(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch m = iso.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    // Parts missing from the text are empty captures, which toInt turns into 0, so "10:20" means
    // 10:20:00.
    const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
    // The pattern checks only the digits; QDate rejects days that do not exist, such as
    // 2024-02-30.
    if (!QDate(y, mo, d).isValid() || h > 23 || mi > 59 || s > 59)
        return {};
    const QString zone = m.captured(7);
    const QByteArray utc = PackedDateToPDFDate(true, EncodePackedDate(y, mo, d, h, mi, s));
    if (m.captured(4).isEmpty())
        return utc.left(10); // "D:YYYYMMDD"
    if (zone.isEmpty())
        return PackedDateToPDFDate(false, EncodePackedDate(y, mo, d, h, mi, s));
    if (zone == QLatin1String("Z"))
        return utc;
    // Brings the zone forms to one shape. "+05:30" becomes "+0530", from which "+05" and "30" give
    // +05'30'; "+05" alone has no minutes and gives +05'00'. The "Z" at the end of utc is cut off
    // first to make room for it.
    const QString digits = QString(zone).remove(QLatin1Char(':'));
    return utc.chopped(1) + digits.left(3).toLatin1() + '\'' +
           (digits.size() >= 5 ? digits.mid(3, 2).toLatin1() : QByteArray("00")) + '\'';
}

// The metadata batch update of the program (InfoEdit, mode 1) with the
// prepared values; true when the program wrote every file. The program
// names each file on the console itself.
bool handMetadataToProgram(const QStringList& files, const TInfoEditCfg& prepared)
{
    // Field numbers start at 1 and serve directly as indexes. Only changed fields go into the map,
    // so one set to an empty text is still passed on, while an untouched one is absent.
    std::map<int, QString> values;
    for (int f = 1; f <= TInfoEditCfg::MaxFieldNumber; ++f)
        if (prepared.Changed[size_t(f)])
            values[f] = prepared.Values[size_t(f)];
    QString failures;
    return RequestInfoEditBatchUpdate(GetMainProgramPath(), 0, files, true, values, failures);
}

int setMetadata(const TLibraryCall& c)
{
    if (!c.feature(ftEditMetadata))
        return 0;
    const QStringList files = c.pdfFiles();
    const QStringList items = splitMetadataItems(c.value("Metadata"));
    TExportOutput out(QString(), true);
    if (files.isEmpty()) {
        out.line(QStringLiteral("error - No files to process"));
        return 0;
    }
    const bool utf8 = c.has("-UTF8Encoded") || c.has("-UTF8Encode");
    // The values are gathered twice: job holds the user's text for the program, indexed by slot,
    // and info holds PDF string bytes for writing here, indexed by slot - 1. Which of them is used
    // is known only after all items are read.
    TInfoEditCfg job;
    job.Mode = 1;
    job.ConsoleRun = 1;
    TInfoDic info;
    bool expression = false;
    bool any = false;
    const TDateFormatSettings dateFormat = DateFormatSettingsFromLocale();
    for (const QString& item : items) {
        // The first "=" divides name and value, so Title=a=b sets the title to "a=b". Items
        // without "=" or with a name that is not a standard key are skipped.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        int slot = 0;
        if (!FindStandardInfoKey(item.left(eq).toLatin1(), slot))
            continue;
        const QString value = item.mid(eq + 1);
        QByteArray bytes;
        // The program takes the user's text and makes the PDF strings itself.
        QString jobValue = value;
        // A "[" in one value marks the whole job as an expression, and all values then go to the
        // program. This test comes before the date branch because such a text cannot be read as a
        // date yet.
        if (value.contains(QLatin1Char('['))) {
            expression = true;
            bytes = utf8 ? value.toUtf8() : WideToAnsiStr(value);
        } else if (slot == 7 || slot == 8) {
            // Slots 7 and 8 take dates. A blank value skips the parsing and stays empty, but is
            // still marked as a change.
            if (!value.trimmed().isEmpty()) {
                // The ISO form is tried before the user's own date format, so 2024-03-05 means 5
                // March under every locale.
                bytes = isoDateToPDFDate(value);
                if (bytes.isEmpty())
                    bytes = DateTextToPDFDateFmt(value.trimmed(), dateFormat);
                if (bytes.isEmpty()) {
                    refuse(c.name, QStringLiteral("the date of \"%1\" cannot be read; it is not written").arg(item));
                    continue;
                }
            }
            jobValue = QString::fromLatin1(bytes);
        } else {
            bytes = utf8 ? WideToPDFTextString(value, true) : AnsiToPDFTextStringMarked(WideToAnsiStr(value));
        }
        // A key given twice lands in the same slot, so the later item wins.
        info.Data[size_t(slot - 1)] = PdfTextBytes(bytes);
        info.Present[size_t(slot - 1)] = 1;
        job.Values[size_t(slot)] = jobValue;
        job.Changed[size_t(slot)] = true;
        any = true;
    }
    if (!any) {
        out.line(QStringLiteral("error - No metadata changes specified"));
        return 0;
    }
    if (expression) {
        // The program processes all files in one go, so this path has a single result and prints
        // no line per file.
        if (handMetadataToProgram(files, job))
            return 1;
        refuse(c.name, QStringLiteral("the program's metadata batch update did not succeed"));
        return 0;
    }
    TPDFMetadataFieldsList fields;
    fields.AddStandardFields();
    out.line(QString());
    bool all = true;
    for (const QString& file : files) {
        // Each file starts from a fresh copy, so nothing that WriteInfo may change in it carries
        // over to the next file.
        TInfoDic copy = info;
        TPDFInfo writer;
        writer.promptForPassword = false;
        QString why;
        bool ok = writer.OpenFile(file, true);
        if (!ok) {
            why = SystemErrorText(writer.LastError);
        } else {
            // The standard fields only; a signed file gets an appended update.
            ok = writer.WriteInfo(file, copy, fields, StandardInfoKeyCount, false, false, QString());
            // The error text is taken before CloseFile, so closing cannot disturb it.
            why = writer.LastErrorText;
            writer.CloseFile();
        }
        if (ok) {
            out.line(PrintableDocumentText(file) + QStringLiteral(" - ok"));
        } else {
            all = false;
            if (why.isEmpty())
                why = QStringLiteral("the file cannot be read");
            out.line(PrintableDocumentText(file) + QStringLiteral(" - failed: ") + PrintableDocumentText(why));
        }
    }
    // One failed file makes the answer 0, although the files reported as ok have been written.
    return all ? 1 : 0;
}

// ---- ExportMetadata ----------------------------------------------------------------

// A comma text: names separated by commas or blanks, double quotes holding
// either; empty names are left out.
QStringList commaText(const QString& text)
{
    QStringList out;
    for (const QByteArray& item : SplitDelimitedText(text.toUtf8(), ',', '"'))
        if (!item.isEmpty())
            out << QString::fromUtf8(item);
    return out;
}

// The user's list separator: ";" where numbers are written with a decimal
// comma, "," elsewhere.
QString listSeparator(const QLocale& locale)
{
    return locale.decimalPoint() == QLatin1String(",") ? QStringLiteral(";") : QStringLiteral(",");
}

// The locale's short date with a four-digit year, and its time with seconds.
QString fileDateText(const QDateTime& when, const QLocale& locale)
{
    QString date = locale.dateFormat(QLocale::ShortFormat);
    static const QRegularExpression years(QStringLiteral("y+"));
    // A run of "y" is replaced as a whole, so both "d/M/yy" and "d/M/yyyy" end as "d/M/yyyy".
    date.replace(years, QStringLiteral("yyyy"));
    QString time = locale.timeFormat(QLocale::ShortFormat);
    if (!time.contains(QLatin1Char('s'))) {
        // Seconds go right behind the minutes and not at the end, because an AM/PM mark may
        // follow: "h:mm AP" becomes "h:mm:ss AP". A format without "mm" stays as it is.
        const qsizetype m = time.lastIndexOf(QStringLiteral("mm"));
        if (m >= 0)
            time.insert(m + 2, QStringLiteral(":ss"));
    }
    return locale.toString(when, date + QLatin1Char(' ') + time);
}

int exportMetadata(const TLibraryCall& c)
{
    static const char* const kFileColumns[] = {"FileDate", "FileSize", "PDFVersion", "PDFSecurity", "PDFNPages"};
    QStringList columns;
    const QString given = c.value("ExportFields");
    if (!given.isEmpty()) {
        columns = commaText(given);
        // A text made of separators alone, such as ",", is refused here; an empty or missing value
        // selects the default columns instead.
        if (columns.isEmpty()) {
            refuse(c.name, QStringLiteral("\"ExportFields\" names no column"));
            return 0;
        }
    } else {
        columns = {QStringLiteral("Title"), QStringLiteral("Subject"), QStringLiteral("Author"),
                   QStringLiteral("Keywords"), QStringLiteral("Creator"), QStringLiteral("Producer"),
                   QStringLiteral("CreationDate"), QStringLiteral("ModDate")};
        for (const char* f : kFileColumns)
            columns << QLatin1String(f);
    }
    const QStringList files = c.pdfFiles();
    const QLocale locale = QLocale::system();
    const QString sep = listSeparator(locale);
    const bool utf8 = c.has("-UTF8Encode") || c.has("-UTF8Encoded");
    TExportOutput out(c.value("OutFilename"), utf8);
    // The heading is queued before any document is read, so an output file gets it even when no
    // document can be opened.
    out.line(QStringLiteral("Filename") + sep + columns.join(sep));
    TPDFMetadataFieldsList fields;
    fields.AddStandardFields();
    int read = 0;
    for (const QString& file : files) {
        TInfoDic info;
        TPDFInfo reader;
        reader.promptForPassword = false;
        if (!reader.OpenFile(file, false))
            continue;
        const bool ok = reader.ReadInfo(file, info, fields, StandardInfoKeyCount, false, false);
        reader.CloseFile();
        // A document whose password is missing gets no row, since its information could not be
        // read in full.
        if (!ok || reader.PasswordMissing)
            continue;
        ++read;
        const QFileInfo fi(file);
        QStringList cells {quoted(PrintableDocumentText(file))};
        for (const QString& column : columns) {
            QString v;
            // slot may be used only after FindStandardInfoKey has found the name, so that test
            // stands first in its condition: slot - 1 with slot 0 would index outside the arrays.
            // An unknown column or absent value leaves v empty, and the empty cell keeps the row
            // in line with the heading.
            int slot = 0;
            if (column == QLatin1String("FileDate"))
                v = fileDateText(fi.lastModified(), locale);
            else if (column == QLatin1String("FileSize"))
                v = QString::number(fi.size());
            else if (column == QLatin1String("PDFVersion"))
                v = QString::number(info.PDFVersion);
            else if (column == QLatin1String("PDFSecurity"))
                v = QString::number(info.EncryptLevel);
            else if (column == QLatin1String("PDFNPages"))
                v = QString::number(info.PageCount);
            else if (FindStandardInfoKey(column.toLatin1(), slot) && info.Present[size_t(slot - 1)])
                v = PrintableDocumentText(PDFTextStringToWide(info.Data[size_t(slot - 1)].bytes));
            cells << quoted(v);
        }
        out.line(cells.join(sep));
    }
    if (files.isEmpty() || read == 0)
        refuse(c.name, files.isEmpty() ? QStringLiteral("no file to work on") : QStringLiteral("no file could be read"));
    // finish() stands first so that the file is written even when no document was read; the other
    // order would skip it.
    return out.finish() && read > 0 ? 1 : 0;
}

struct TLibraryExport {
    const char* name;
    int (*run)(const TLibraryCall&);
};
// Both the list of known names and the dispatch read this table, so a new operation needs only its
// function and a row here.
constexpr TLibraryExport kLibraryExports[] = {
    {"ListAttachments", listAttachments},
    {"ExtractAttachment", extractAttachment},
    {"DeleteAttachments", deleteAttachments},
    {"SetMetadata", setMetadata},
    {"ExportMetadata", exportMetadata},
};

} // namespace

const QStringList& LibraryExportNames()
{
    // Built on the first call and kept, so the returned reference stays valid; C++ makes this
    // first initialisation happen once even with several threads.
    static const QStringList names = [] {
        QStringList list;
        for (const TLibraryExport& e : kLibraryExports)
            list << QLatin1String(e.name);
        return list;
    }();
    return names;
}

bool IsLibraryExport(const QString& name) { return LibraryExportNames().contains(name); }

int RunLibraryExport(const QString& name, const TCommandLineParser& items)
{
    // The sink of an in-process caller would be read from the instance
    // argument, which a command line cannot supply.
    if (items.HasSwitch(QStringLiteral("-cmd"))) {
        errorLine(QStringLiteral("-cmd is not supported on a command line"));
        return 0;
    }
    // Stays 0 when the name is not in the table or the operation throws.
    int answer = 0;
    for (const TLibraryExport& e : kLibraryExports)
        if (name == QLatin1String(e.name)) {
            try {
                answer = e.run(TLibraryCall {name, items});
            } catch (const std::exception& ex) {
                refuse(name, QString::fromUtf8(ex.what()));
            }
        }
    // A remembered password that opened another file is now kept for it
    // too: saved here, while the settings it lives beside are still there.
    pdf::FlushPasswordStore();
    return answer;
}

// The pattern has to cover the whole text: "a" does not match "ab", and an empty pattern matches
// only an empty text. "?" stands for one UTF-16 unit.
bool MatchWildcard(const QString& pattern, const QString& text, bool caseSensitive)
{
    // The pattern as tokens: a character, any one character, or a run of
    // stars.
    enum Kind { Char, One, Star };
    struct Token {
        Kind kind;
        QChar ch;
    };
    const QString p = caseSensitive ? pattern : pattern.toLower();
    const QString t = caseSensitive ? text : text.toLower();
    std::vector<Token> tokens;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar ch = p[i];
        // A backslash escapes only "*", "?" and itself, so "a\*b" asks for a real star. Before
        // another character, or at the end, it is an ordinary character.
        if (ch == QLatin1Char('\\') && i + 1 < p.size() &&
            (p[i + 1] == QLatin1Char('*') || p[i + 1] == QLatin1Char('?') || p[i + 1] == QLatin1Char('\\'))) {
            tokens.push_back({Char, p[++i]});
        } else if (ch == QLatin1Char('*')) {
            // Neighbouring stars mean the same as one and are merged.
            if (tokens.empty() || tokens.back().kind != Star)
                tokens.push_back({Star, ch});
        } else {
            tokens.push_back({ch == QLatin1Char('?') ? One : Char, ch});
        }
    }
    // Greedy with one back-track point: the latest star.
    size_t ti = 0;
    qsizetype si = 0;
    size_t starToken = size_t(-1);
    qsizetype starText = 0;
    while (si < t.size()) {
        // The star is tested before the plain comparison, because its token carries the character
        // "*" and would otherwise be used up by a real "*" in the text.
        if (ti < tokens.size() && tokens[ti].kind == Star) {
            starToken = ti++;
            starText = si;
        } else if (ti < tokens.size() && (tokens[ti].kind == One || tokens[ti].ch == t[si])) {
            ++ti;
            ++si;
        } else if (starToken != size_t(-1)) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. With "*.txt" and "a.txt.txt" the first ".txt" uses up the tokens at position 5
            // with text left over; the star then grows until the second ".txt" fits the end.
            ti = starToken + 1;
            si = ++starText;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a"; another token left over means the text
    // was too short.
    while (ti < tokens.size() && tokens[ti].kind == Star)
        ++ti;
    return ti == tokens.size();
}

QString PrintableDocumentText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // Control characters become "\x" and two hex digits, so a line feed prints as \x0A. Names
        // and values from a document thus stay on one line and cannot send control sequences to a
        // terminal. A backslash in the text is not doubled, so the output cannot be turned back
        // without doubt.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            out += QStringLiteral("\\x") + QString::number(int(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

} // namespace tessivo
