// The list of the corpus's everyday part (tests/corpus-subset.txt): every
// listed file is in the corpus, and every corpus file a test names is listed,
// so that the sweeps of the everyday run still take each file a fault was
// seen on.

#include "CorpusSweep.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>

using namespace tessivo::test;

TEST(CorpusSubset, EveryListedFileIsInTheCorpus)
{
    const QStringList listed = corpusSubsetNames();
    ASSERT_FALSE(listed.isEmpty()) << "cannot read " << corpusSubsetListPath().toStdString();
    const std::set<QString> once(listed.begin(), listed.end());
    EXPECT_EQ(once.size(), size_t(listed.size())) << "a file is listed twice";
    TESSIVO_REQUIRE_CORPUS();
    QStringList missing;
    for (const QString& name : listed)
        if (!QFileInfo(qpdfCorpusDir() + "/" + name).isFile())
            missing << name;
    EXPECT_TRUE(missing.isEmpty()) << "listed but not in the corpus: " << missing.join(", ").toStdString();
    if (!fullCorpusRun())
        EXPECT_EQ(corpusSweepFiles().size(), listed.size());
}

TEST(CorpusSubset, HoldsEveryCorpusFileATestNames)
{
    TESSIVO_REQUIRE_CORPUS();
    const QStringList listed = corpusSubsetNames();
    const std::set<QString> inList(listed.begin(), listed.end());
    // A corpus file is named as a whole quoted string ("bad17.pdf").
    static const QRegularExpression quoted(R"re("([^"/\s]+\.pdf)")re");
    std::set<QString> named, notListed;
    int sources = 0;
    QDirIterator it(QStringLiteral(TESSIVO_SOURCE_DIR "/tests"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++sources;
        const QString text = QString::fromUtf8(readFileBytes(path));
        for (auto m = quoted.globalMatch(text); m.hasNext();) {
            const QString name = m.next().captured(1);
            if (!QFileInfo(qpdfCorpusDir() + "/" + name).isFile())
                continue; // a fixture or an output of the test's own
            named.insert(name);
            if (!inList.count(name))
                notListed.insert(name + " (" + QFileInfo(path).fileName() + ")");
        }
    }
    EXPECT_GT(sources, 100);
    EXPECT_GT(named.size(), 100u) << "the tests name corpus files in many places";
    EXPECT_TRUE(notListed.empty()) << "named by a test, missing from " << corpusSubsetListPath().toStdString() << ": "
                                   << QStringList(notListed.begin(), notListed.end()).join(", ").toStdString();
}
