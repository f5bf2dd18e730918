// The metadata page as the file manager shows it: tessivo-host opens the
// 32-bit library's property sheet for PDF files as a window, the window
// driver works the page (and, through the same drive file, the composer the
// real program shows), and pdfinfo judges the files.

#include "../shellext32/ProgramMenuHost.h"
#include "InfoEditFixtures.h"

#include "platform/settings/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

using namespace tessivo::test;

namespace {

class InfoEditSheetHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfinfo");
        ProgramMenuHost::SetUp();
        if (HasFatalFailure())
            return;
        a = docs + "/a.pdf";
        b = docs + "/b.pdf";
        ASSERT_TRUE(writeFileBytes(a, pdfWithInfo("/Title (Alpha)/Author (X)")));
        ASSERT_TRUE(writeFileBytes(b, pdfWithInfo("/Title (Beta)/Author (Y)")));
        QFile::remove(report);
    }

    // The sheet for files, driven by steps (all of them naming their window);
    // the verdicts of its applies.
    QJsonArray sheet(const QStringList& files, const QString& steps, ProcessResult* result = nullptr)
    {
        EXPECT_TRUE(writeFileBytes(drive, steps.toUtf8()));
        const ProcessResult r = host(QStringList{"--sheet"} + files + QStringList{"--window"});
        if (result)
            *result = r;
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        const QJsonObject h = jsonOf(r).value("handlers").toArray().at(0).toObject();
        EXPECT_EQ(h.value("result").toArray(), QJsonArray{"PDF Metadata"}) << r.out.toStdString();
        return h.value("applies").toArray();
    }

    QString a, b;
};

TEST_F(InfoEditSheetHost, ApplyHandsExpressionsToTheProgram)
{
    const QJsonArray applies = sheet({a, b}, R"json([
        {"window":"PropertySheet","set":{"chk1":true}},
        {"window":"PropertySheet","set":{"cb1":"[Title] (rev)"}},
        {"window":"PropertySheet","set":{"chk3":true}},
        {"window":"PropertySheet","set":{"cb3":"Ana"}},
        {"window":"PropertySheet","click":"ApplyBtn"},
        {"window":"PropertySheet","dump":true}])json");
    EXPECT_EQ(applies, QJsonArray{true});
    EXPECT_EQ(pdfinfoOf(a).at("Title"), "Alpha (rev)");
    EXPECT_EQ(pdfinfoOf(b).at("Title"), "Beta (rev)");
    EXPECT_EQ(pdfinfoOf(a).at("Author"), "Ana");
    EXPECT_EQ(pdfinfoOf(b).at("Author"), "Ana");
    EXPECT_EQ(waitForProgramEnd(), 0);
    // The sheet's Apply is off again once the page has nothing pending.
    const QList<QJsonObject> states = reportEvents(report, "state", "PropertySheet");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_FALSE(states[0].value("controls").toObject().value("ApplyBtn").toObject().value("enabled").toBool());
}

TEST_F(InfoEditSheetHost, TheDotButtonOpensTheComposerInTheProgram)
{
    // OK in the composer: its text becomes the field's, Apply writes it.
    QJsonArray applies = sheet({a}, R"json([
        {"window":"PropertySheet","click":"btn3"},
        {"window":"Composer","set":{"RenameFormula":"[Title] by Ana"}},
        {"window":"Composer","click":"Button1"},
        {"window":"PropertySheet","click":"ApplyBtn"}])json");
    EXPECT_EQ(applies, QJsonArray{true});
    const QList<QJsonObject> composers = reportEvents(report, "shown", "Composer");
    ASSERT_EQ(composers.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(composers[0].value("jobFiles").toArray(), QJsonArray{a});
    EXPECT_EQ(pdfinfoOf(a).at("Author"), "Alpha by Ana");

    // Cancel: the field keeps its text, nothing is pending, nothing written.
    QFile::remove(report);
    const QByteArray before = readFileBytes(a);
    applies = sheet({a}, R"json([
        {"window":"PropertySheet","click":"btn3"},
        {"window":"Composer","set":{"RenameFormula":"thrown away"}},
        {"window":"Composer","close":true},
        {"window":"PropertySheet","dump":true},
        {"window":"PropertySheet","click":"OKBtn"}])json");
    EXPECT_TRUE(applies.isEmpty());
    EXPECT_EQ(readFileBytes(a), before);
    const QList<QJsonObject> closed = reportEvents(report, "closed");
    ASSERT_GE(closed.size(), 1);
    EXPECT_EQ(closed[0].value("result").toString(), "cancel");
    const QList<QJsonObject> states = reportEvents(report, "state", "PropertySheet");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_FALSE(states[0].value("controls").toObject().value("ApplyBtn").toObject().value("enabled").toBool());
}

TEST_F(InfoEditSheetHost, AProgramThatDiesAnswersFailureAndThePageGoesOn)
{
    // A program that is killed before it answers.
    ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", "#!/bin/sh\nkill -KILL $$\n"));
    const QByteArray before = readFileBytes(a);
    ProcessResult r;
    const QJsonArray applies = sheet({a}, R"json([
        {"window":"PropertySheet","set":{"cb1":"[Title] (rev)"}},
        {"window":"PropertySheet","click":"ApplyBtn"},
        {"window":"PropertySheet","set":{"cb1":"Plain"}},
        {"window":"PropertySheet","click":"ApplyBtn"}])json",
                                      &r);
    EXPECT_EQ(applies, QJsonArray({false, true})) << r.err.toStdString();
    EXPECT_EQ(pdfinfoOf(a).at("Title"), "Plain");
    EXPECT_TRUE(readFileBytes(a).startsWith(before));
}

} // namespace

namespace {

using tessivo::platform::RegistryView;
using tessivo::platform::RegKey;
using tessivo::platform::RootKey;

TEST_F(InfoEditSheetHost, RegistrationNamesThePageForPdfFilesAndUnregisteringRemovesIt)
{
    const QString key = ".pdf\\ShellEx\\PropertySheetHandlers\\PDFTessivo";
    auto k = RegKey::open(RootKey::ClassesRoot, key, false, false, RegistryView::View32);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->readString(QString()).value_or(QString()).toUpper(), "{A4B0C30A-1A0B-4FBC-9A7D-92C20B1E5F1E}");
    k.reset();
    ASSERT_EQ(host({"--unregister", library}).exitCode, 0);
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, key, RegistryView::View32));
    // Nothing registered: the sheet finds no page.
    const ProcessResult r = host({"--sheet", a});
    EXPECT_NE(r.exitCode, 0);
}

} // namespace
