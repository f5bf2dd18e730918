#pragma once
// The search index tests' world: a settings root and data folder of the
// test's own, PDF files made here (metadata, text on chosen pages, owner and
// user passwords by qpdf, damaged and empty ones) in folders whose names
// SQL and LIKE would misread, a link loop and a name that is not UTF-8.

#include "TestSupport.h"
#include "core/config/ProgramPaths.h"
#include "platform/settings/SettingsStore.h"
#include "shellsvc/searchindex/SearchCatalogManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace tessivo::test {

// A fresh settings root (and so data folder) for this test; child processes
// inherit it.
inline QString useOwnIndexRoot()
{
    static int n = 0;
    const QString root = testTempDir() + QStringLiteral("/index-root-%1").arg(++n);
    QDir().mkpath(root);
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(root));
    platform::resetSettingsStoreConnections();
    ResetUserDataFolderCache();
    return root;
}

// A PDF string of text: literal when it is ASCII, else UTF-16BE in hex.
inline QByteArray pdfTextString(const QString& s)
{
    bool ascii = true;
    for (const QChar c : s)
        ascii = ascii && c.unicode() < 128;
    if (ascii) {
        QByteArray out = s.toLatin1();
        out.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        return '(' + out + ')';
    }
    QByteArray hex = "<FEFF";
    for (const QChar c : s)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + '>';
}

// A PDF with one page per text (Helvetica, ASCII words) and an Info
// dictionary of the given entries (name -> text; "D:..." values as dates).
inline QByteArray textPdf(const QStringList& pages, const std::vector<std::pair<QByteArray, QString>>& info = {})
{
    const int n = int(pages.size());
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < n; ++i)
        kids += QByteArray::number(5 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(n) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    QByteArray infoDict = "<< ";
    for (const auto& [key, value] : info)
        infoDict += '/' + key + ' ' + pdfTextString(value) + ' ';
    objects.push_back(infoDict + ">>");
    for (int i = 0; i < n; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + QByteArray::number(6 + 2 * i) + " 0 R >>");
        QByteArray content = "BT /F1 12 Tf 72 720 Td ";
        for (const QString& line : pages[i].split('\n'))
            content += pdfTextString(line) + " Tj 0 -16 Td ";
        content += "ET";
        objects.push_back("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); ++i) {
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    return pdf + xref + "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
           + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + QByteArray::number(pdf.size()) + "\n%%EOF\n";
}

inline void writePdf(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(writeFileBytes(path, bytes)) << path.toStdString();
}

// qpdf --encrypt with a user and an owner password (AES-256).
inline void encryptPdf(const QString& in, const QString& out, const QString& user)
{
    const ProcessResult r = runProcess("qpdf", {"--encrypt", user, "owner-secret", "256", "--", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// The fixture tree. Folders: "folder 'quote'", "100% done_[x]", "Ünïcode
// dir", "sub/deep", "loop" (its "back" links to the root: a loop), plus a
// link to a file; files of every state.
struct IndexTree {
    QString root;
    QString obrien, page2, quoted, percent, unicode, deep, locked, openLocked, truncated, zero, notes, badName;
    QByteArray badNameBytes; // the raw bytes of the name that is not UTF-8
    // Removes that file when the last copy of the tree goes: the temporary
    // folder's own clean-up cannot name it.
    std::shared_ptr<void> badNameRemover;
    QString page2Word = QStringLiteral("zanzibarite");
};

inline IndexTree makeIndexTree(const QString& root)
{
    IndexTree t;
    t.root = root;
    QDir().mkpath(root);
    t.obrien = root + QStringLiteral("/O'Brien's Report.pdf");
    writePdf(t.obrien, textPdf({QStringLiteral("quarterly figures are rising"), QStringLiteral("appendix of tables")},
                               {{"Title", QStringLiteral("O'Brien's Report")},
                                {"Author", QString::fromUtf8("山田太郎")},
                                {"Subject", QStringLiteral("Quarterly")},
                                {"Keywords", QStringLiteral("alpha, beta")},
                                {"Creator", QStringLiteral("Maker 1")},
                                {"Producer", QStringLiteral("Producer 2")},
                                {"CreationDate", QStringLiteral("D:20240131080000Z")},
                                {"ModDate", QStringLiteral("D:20240201093000Z")}}));
    t.page2 = root + QStringLiteral("/two pages.pdf");
    writePdf(t.page2, textPdf({QStringLiteral("the first page says little"), QStringLiteral("only here: ") + t.page2Word},
                              {{"Title", QStringLiteral("Second page word")}, {"Author", QStringLiteral("Smith")}}));
    t.quoted = root + QStringLiteral("/folder 'quote'/it's here.pdf");
    writePdf(t.quoted, textPdf({QStringLiteral("plainword inside quotes")}, {{"Author", QStringLiteral("Jones")}}));
    t.percent = root + QStringLiteral("/100% done_[x]/pct_[1].pdf");
    writePdf(t.percent, textPdf({QStringLiteral("percentword")}, {{"Author", QStringLiteral("smith")}}));
    t.unicode = root + QString::fromUtf8("/Ünïcode dir/Café Müller.pdf");
    writePdf(t.unicode, textPdf({QStringLiteral("resume of the cafe")}, {{"Title", QString::fromUtf8("Café Müller")}}));
    t.deep = root + QStringLiteral("/sub/deep/deep.pdf");
    writePdf(t.deep, textPdf({QStringLiteral("deepword")}, {{"Title", QStringLiteral("Deep")}}));

    const QString plain = root + QStringLiteral("/../plain-source.pdf");
    writePdf(plain, textPdf({QStringLiteral("secretword behind a password")}, {{"Title", QStringLiteral("Hidden Title")}}));
    t.locked = root + QStringLiteral("/locked-user.pdf");
    encryptPdf(plain, t.locked, QStringLiteral("user-secret"));
    const QString openPlain = root + QStringLiteral("/../open-source.pdf");
    writePdf(openPlain, textPdf({QStringLiteral("openword")}, {{"Title", QStringLiteral("Open Secret")}}));
    t.openLocked = root + QStringLiteral("/locked-empty.pdf");
    encryptPdf(openPlain, t.openLocked, QString());

    const QByteArray whole = textPdf({QStringLiteral("cut short")});
    t.truncated = root + QStringLiteral("/truncated.pdf");
    writePdf(t.truncated, whole.left(whole.size() / 3));
    t.zero = root + QStringLiteral("/zero.pdf");
    writePdf(t.zero, QByteArray());
    t.notes = root + QStringLiteral("/notes.txt");
    writeFileBytes(t.notes, "plain text, not a PDF\n");

    QDir().mkpath(root + QStringLiteral("/loop"));
    QFile::link(root, root + QStringLiteral("/loop/back"));
    QFile::link(t.deep, root + QStringLiteral("/link.pdf"));
    t.badNameBytes = QFile::encodeName(root) + "/bad\xff" "name.pdf";
    const int fd = ::open(t.badNameBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        const QByteArray bytes = textPdf({QStringLiteral("badnameword")});
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        const QByteArray name = t.badNameBytes;
        t.badNameRemover = std::shared_ptr<void>(nullptr, [name](void*) { ::unlink(name.constData()); });
    }
    return t;
}

// The probe's index command with the test's environment.
inline ProcessResult indexProbe(const QStringList& args, const QStringList& env = {}, int timeoutMs = 120000)
{
    return runProcess(probePath(), QStringList{"index"} + args, timeoutMs, {}, env);
}

// The paths of a query's rows (its System.ItemPathDisplay column) and its
// closing line.
struct QueryRows {
    int exitCode = -1;
    QStringList paths;
    QJsonObject end;
    QByteArray err;
};

inline QueryRows queryPaths(const QStringList& args)
{
    QueryRows q;
    const ProcessResult r = indexProbe(QStringList{"query", "--columns", "System.ItemPathDisplay"} + args);
    q.exitCode = r.exitCode;
    q.err = r.err;
    for (const QJsonObject& line : probeJsonLines(r.out)) {
        if (line.contains("result"))
            q.end = line;
        else
            q.paths << line.value("System.ItemPathDisplay").toString();
    }
    return q;
}

// A query of the current root's index run in this process: the first
// value of each row (a group's value for grouped queries, "<null>" for
// none), or the error of a failed query in error ("" for no rows).
inline QStringList firstValuesOf(const searchindex::TIndexQuery& q, QString* error = nullptr)
{
    searchindex::TSearchCatalogManager manager(GetUserDataFolder() + QStringLiteral("SearchIndex.sqlite"));
    std::unique_ptr<searchindex::TIndexRecordset> rows;
    QStringList out;
    if (manager.ExecuteUserQuery(q, rows)) {
        for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext()) {
            const QVariant v = rows->Fields(0);
            out << (v.isNull() ? QStringLiteral("<null>") : v.toString());
        }
    }
    if (error)
        *error = manager.LastError();
    return out;
}

// The paths a user query finds, in path order.
inline QStringList pathsFound(const QString& userQuery, QString* error = nullptr)
{
    searchindex::TIndexQuery q;
    q.Columns = QStringList{"System.ItemPathDisplay"};
    q.UserQuery = userQuery;
    q.Sort = {{"System.ItemPathDisplay", false}};
    return firstValuesOf(q, error);
}

// The index database of the current root, through the sqlite3 program.
inline QString indexDatabase() { return GetUserDataFolder() + QStringLiteral("SearchIndex.sqlite"); }

inline QStringList sqliteColumn(const QString& sql)
{
    const ProcessResult r = runProcess("sqlite3", {"-readonly", indexDatabase(), sql});
    EXPECT_EQ(r.exitCode, 0) << sql.toStdString() << r.err.toStdString();
    QStringList out = QString::fromUtf8(r.out).split('\n');
    if (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

} // namespace tessivo::test
