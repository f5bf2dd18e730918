/*
 * Runs one metadata write, then reads the file back by other means. writeInfo turns a WriteRequest
 * into the dictionary the writer takes and returns it with the outcome; the tool wrappers and
 * newestSection then open the same path, so they belong after the write. A password goes to a tool
 * just when it is not empty, under that tool's own option. The wrappers that return text do not
 * look at the exit code, so a failed run shows up as missing text, while qpdfClean judges the code
 * and the warnings.
 */
#pragma once
// Helpers of the metadata-writer tests: one write through TPDFInfo, the
// judges (qpdf --check, pdfinfo, exiftool) and what the file's newest
// cross-reference section says.

#include "DocInfoFixtures.h"

#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/text/PdfDates.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace docinfo_test {

// Entries count from 1, so entry 1 lands in Data[0]; an entry of 0 would index out of range. An
// entry missing from the map is not marked present, which is different from one set to "".
struct WriteRequest {
    std::map<int, QString> values; // entry -> value (dates as PDF dates); "" removes
    // Borrowed, so it must outlive the call; null means the standard list.
    const tessivo::TPDFMetadataFieldsList* fields = nullptr;
    QString password;
    bool append = false;
    QString separator = QStringLiteral("; ");
    bool keepTimes = false;
};

struct WriteResult {
    bool ok = false;
    int lastError = 0;
    QString why;
    tessivo::TInfoDic info;
};

inline WriteResult writeInfo(const QString& path, const WriteRequest& r)
{
    static const auto standard = fieldList();
    const tessivo::TPDFMetadataFieldsList& fields = r.fields ? *r.fields : *standard;
    WriteResult out;
    for (const auto& [entry, value] : r.values) {
        // The standard dates 7 and 8 are taken as ready PDF date strings and copied byte for byte.
        // Other entries, custom dates among them, are encoded as PDF text strings.
        out.info.Data[size_t(entry - 1)] = tessivo::PdfTextBytes(
            (entry == 7 || entry == 8) ? value.toLatin1() : tessivo::WideToPDFTextString(value, true));
        // Set for an empty value too: present with no bytes is how a removal is told from an entry
        // left alone.
        out.info.Present[size_t(entry - 1)] = 1;
    }
    tessivo::TPDFInfo writer;
    writer.Password = r.password;
    writer.KeepFileTime = r.keepTimes;
    // The custom field count is passed as it is, for example 2 for two custom fields, and -1 when
    // the list has none.
    out.ok = writer.SetInfoEx(path, out.info, fields, fields.CustomFieldCount() > 0 ? fields.CustomFieldCount() : -1,
                              false, r.append, r.separator);
    out.lastError = writer.LastError;
    out.why = writer.LastErrorText;
    return out;
}

// Each incremental update ends with its own mark, so an appended write raises the count. The
// search is over raw bytes and would also count a mark inside a stream.
inline int eofCount(const QByteArray& bytes) { return int(bytes.count("%%EOF")); }

// A qpdf --check answer that passes without a warning.
inline bool checkedWithoutWarning(const tessivo::test::ProcessResult& r)
{
    return r.exitCode == 0 && !r.out.contains("WARNING") && !r.err.contains("WARNING");
}

// qpdf --check passes without a warning.
inline ::testing::AssertionResult qpdfClean(const QString& path, const QString& password = {})
{
    QStringList args = {"--check"};
    if (!password.isEmpty())
        args << "--password=" + password;
    args << path;
    const auto r = tessivo::test::runProcess("qpdf", args);
    if (!checkedWithoutWarning(r))
        return ::testing::AssertionFailure() << "qpdf --check " << path.toStdString() << ": " << r.exitCode << "\n"
                                             << r.out.toStdString() << r.err.toStdString();
    return ::testing::AssertionSuccess();
}

// The values pdfinfo shows: "Title" -> text.
inline std::map<QString, QString> pdfinfoValues(const QString& path, const QString& password = {})
{
    QStringList args = {"-isodates", "-custom"};
    if (!password.isEmpty())
        args << "-upw" << password;
    args << path;
    const auto r = tessivo::test::runProcess("pdfinfo", args);
    std::map<QString, QString> out;
    for (const QString& line : QString::fromUtf8(r.out).split('\n')) {
        // Splits at the first colon, so a value such as 12:30:00 stays whole. Lines without a
        // colon are skipped, and a repeated label keeps its last value.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            out[line.left(colon)] = line.mid(colon + 1).trimmed();
    }
    return out;
}

inline QString pdfinfoMeta(const QString& path, const QString& password = {})
{
    QStringList args = {"-meta"};
    if (!password.isEmpty())
        args << "-upw" << password;
    args << path;
    return QString::fromUtf8(tessivo::test::runProcess("pdfinfo", args).out);
}

// exiftool -a -G1 -PDF:all -XMP:all: "[Group] Tag" -> value.
inline QString exiftoolText(const QString& path, const QString& password = {})
{
    // -a keeps repeated tags and -G1 puts the group before each, so a value held in both Info and
    // XMP appears once for each place.
    QStringList args = {"-a", "-G1", "-s", "-PDF:all", "-XMP:all"};
    if (!password.isEmpty())
        args << "-password" << password;
    args << path;
    return QString::fromUtf8(tessivo::test::runProcess("exiftool", args).out);
}

// The Info dictionary as qpdf shows it (strings decrypted), blanks
// simplified.
inline QByteArray qpdfInfoObject(const QString& path, const QString& password = {})
{
    QStringList pw;
    if (!password.isEmpty())
        pw << "--password=" + password;
    const QByteArray trailer = tessivo::test::runProcess("qpdf", QStringList(pw) << "--show-object=trailer" << path).out;
    // From "/Info 5 0 R" the six characters of "/Info " are skipped and the text up to the next
    // blank, "5", is the object number to show. A trailer without /Info gives an empty result.
    const qsizetype at = trailer.indexOf("/Info ");
    if (at < 0)
        return {};
    const QByteArray number = trailer.mid(at + 6).split(' ').value(0);
    return tessivo::test::runProcess("qpdf", QStringList(pw) << "--show-object=" + QString::fromLatin1(number) << path)
        .out.simplified();
}

struct Newest {
    int64_t startxref = 0;
    tessivo::pdf::TTrailer trailer;
    QByteArray text;
};

// The newest section's trailer (the stream dictionary of a stream file).
inline Newest newestSection(const QString& path)
{
    Newest n;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return n;
    // The structure points at the local file without owning it, so it must not outlive this
    // function. If the header or startxref is not found, the result keeps its defaults with
    // startxref 0.
    tessivo::pdf::TPDFStruct doc;
    doc.Stream = &f;
    if (!tessivo::pdf::ReadPDFHeader(doc) || !tessivo::pdf::FindStartXref(doc))
        return n;
    n.startxref = doc.StartXref;
    tessivo::pdf::GetTrailerText(doc, n.text);
    // The keyword is put in front so that the dictionary of a cross-reference stream passes
    // through the same parser as the trailer of a table.
    tessivo::pdf::ParseTrailer("trailer" + n.text, n.trailer);
    return n;
}

} // namespace docinfo_test
