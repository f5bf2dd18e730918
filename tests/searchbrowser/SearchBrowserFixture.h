#pragma once
// The browser tests' index: folders whose names SQL and LIKE would misread
// ("'", "%", "_", non-ASCII), PDFs with Author "O'Brien", CJK titles, none
// without an Info dictionary, pictures and text files, modification dates
// a day apart; crawled once per test program into a settings root of its own.

#include "SearchIndexFixture.h"
#include "shellsvc/searchindex/SearchCatalogManager.h"

#include <QDateTime>
#include <QImage>
#include <QTimeZone>
#include <utime.h>

namespace tessivo::test {

struct BrowserTree {
    QString root, quoteDir, percentDir, unicodeDir;
    QString obrien1, obrien2, cjk, noInfo, smith, picture, text;
    QStringList pdfs; // every PDF
};

inline void setModified(const QString& path, const QDateTime& t)
{
    struct utimbuf times;
    times.actime = times.modtime = time_t(t.toSecsSinceEpoch());
    ::utime(QFile::encodeName(path).constData(), &times);
}

inline BrowserTree makeBrowserTree(const QString& root)
{
    BrowserTree t;
    t.root = root;
    t.quoteDir = root + QStringLiteral("/O'Neil's");
    t.percentDir = root + QStringLiteral("/100% done_x");
    t.unicodeDir = root + QString::fromUtf8("/Ünïcode 文書");
    t.obrien1 = t.quoteDir + QStringLiteral("/report b.pdf");
    writePdf(t.obrien1, textPdf({QStringLiteral("first")}, {{"Title", QStringLiteral("Report B")},
                                                            {"Author", QStringLiteral("O'Brien")}}));
    t.obrien2 = t.percentDir + QStringLiteral("/report 10.pdf");
    writePdf(t.obrien2, textPdf({QStringLiteral("second")}, {{"Title", QStringLiteral("Report 10")},
                                                             {"Author", QStringLiteral("O'Brien")}}));
    t.cjk = t.unicodeDir + QStringLiteral("/report 9.pdf");
    writePdf(t.cjk, textPdf({QStringLiteral("third")}, {{"Title", QString::fromUtf8("東京の報告")},
                                                        {"Author", QString::fromUtf8("山田太郎")}}));
    t.smith = root + QStringLiteral("/a smith.pdf");
    writePdf(t.smith, textPdf({QStringLiteral("fourth")}, {{"Title", QStringLiteral("Smith's")},
                                                           {"Author", QStringLiteral("Smith")}}));
    // No Info dictionary at all.
    t.noInfo = t.quoteDir + QStringLiteral("/bare.pdf");
    QByteArray bare = textPdf({QStringLiteral("bare")});
    bare.replace(" /Info 4 0 R", "");
    writePdf(t.noInfo, bare);
    t.picture = t.unicodeDir + QStringLiteral("/picture.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(t.picture, "PNG");
    t.text = t.percentDir + QStringLiteral("/notes.txt");
    writeFileBytes(t.text, "plain text\n");
    t.pdfs = {t.obrien1, t.obrien2, t.cjk, t.smith, t.noInfo};
    // A day apart, in an order that is neither the names' nor the folders'.
    const QDateTime base(QDate(2024, 3, 10), QTime(8, 0), Qt::UTC);
    const QStringList byTime = {t.cjk, t.smith, t.obrien2, t.noInfo, t.obrien1, t.picture, t.text};
    for (int i = 0; i < byTime.size(); ++i)
        setModified(byTime[i], base.addDays(i));
    return t;
}

// The settings root and its crawled index, once per test program.
inline const BrowserTree& browserIndex()
{
    static BrowserTree tree;
    static bool made = false;
    if (!made) {
        made = true;
        useOwnIndexRoot();
        tree = makeBrowserTree(testTempDir() + QStringLiteral("/browser-tree"));
        EXPECT_TRUE(searchindex::SetIndexedFolders({tree.root}));
        searchindex::TSearchCatalogManager manager;
        EXPECT_TRUE(manager.ResetCatalog()) << manager.LastError().toStdString();
    }
    return tree;
}

} // namespace tessivo::test
