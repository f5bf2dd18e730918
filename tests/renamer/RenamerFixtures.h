#pragma once
// Files of the renamer's tests, made by the tests: PDFs with known titles,
// a damaged PDF, a JPEG; and the oracles that judge a run: ls for the names
// in a folder, stat for a file's inode.

#include "TestSupport.h"
#include "docinfo/DocInfoFixtures.h"

#include <QDir>
#include <QStringList>
#include <ostream>

// Texts as text in the test's messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace renamer_test {

// "<FEFF...>" of a title.
inline QByteArray titleString(const QString& title)
{
    QByteArray hex = "<FEFF";
    for (const QChar c : title)
        hex += QByteArray::number(c.unicode() | 0x10000, 16).mid(1).toUpper();
    return hex + ">";
}

inline QByteArray titledPdf(const QString& title)
{
    docinfo_test::Fixture f;
    f.info = "/Title " + titleString(title);
    return f.bytes();
}

// No cross-reference table, no trailer, no objects: nothing to read.
inline QByteArray damagedPdf() { return "%PDF-1.4\n1 0 obj\n<< /Type /Catal"; }

// A JPEG's first bytes are enough for a file of that type.
inline QByteArray jpegBytes() { return QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000FFD9"); }

// The names in a folder as ls lists them, one per line (-A: hidden ones too).
inline QStringList lsNames(const QString& folder)
{
    const tessivo::test::ProcessResult r =
        tessivo::test::runProcess(QStringLiteral("ls"), {QStringLiteral("-1A"), folder});
    QStringList names = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

inline QString inodeOf(const QString& path)
{
    const tessivo::test::ProcessResult r =
        tessivo::test::runProcess(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%i"), path});
    return r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed() : QString();
}

} // namespace renamer_test
