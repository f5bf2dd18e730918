// The infotip of both shell libraries as the file manager meets it: each
// registered in its own view and asked by tessivo-host for the tip of the
// same files under the same settings. The two texts are one text, and it is
// the text BuildInfoTip gives in this process for those settings.

#include "PropsTestSupport.h"
#include "shellext32/OleWriter.h"
#include "shellext64/ShellExt64TestSupport.h"

#include "shell/props/InfoTip.h"
#include "core/ui/Translator.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace props_test;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The tip one library gives for path; a null string when the host failed.
// The host unloads the library before it ends, so the leak checker's scan
// at its exit also judges what the library left behind.
QString hostTip(const char* view, const QString& path)
{
    const ProcessResult r = runProcess(hostToolPath(), {"--json", "--view", view, "--infotip", path}, 120000);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. A null and an empty QString compare equal, so for an expected empty tip
    // only this line tells a failed host from a file without a tip.
    EXPECT_EQ(r.exitCode, 0) << view << ' ' << r.out.toStdString() << r.err.toStdString();
    // No check is needed between the steps: at(0) of an empty array is an undefined value,
    // toObject() turns that into an empty object, and the chain ends in something that is not a
    // string.
    const QJsonValue v = firstJson(r.out).value("handlers").toArray().at(0).toObject().value("result");
    return v.isString() ? v.toString() : QString();
}

// Builds options in which just the listed indexes of Fields are on, so {0, 9} switches on entries
// 0 and 9. The single custom flag stands for the whole custom field list.
TInfoTipOpt settingsOf(std::initializer_list<int> flags, bool custom, bool upper)
{
    TInfoTipOpt o;
    // Cleared first, so whatever the default options switch on cannot leak into a setting.
    o.Fields.fill(false);
    for (int f : flags)
        o.Fields[size_t(f)] = true;
    // One entry, because the tests here define one custom field; the list has to grow with the
    // definitions saved below.
    o.CustomFields.assign(1, custom);
    o.ShowUpperCased = upper;
    return o;
}

// An OLE2 compound file under a ".pdf" name: the extension leads to the registered handler while
// the content is no PDF. In the summary property set, id 2 is the title and id 4 the author.
QString oleFile()
{
    OleSection summary;
    summary.fmtid = fmtidBytes("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}");
    summary.codePage = 1252;
    summary.values = {OleValue::lpstr(2, "Ole title"), OleValue::lpstr(4, "Olga Writer")};
    CompoundFileWriter w;
    // The leading character 5 belongs to the stream's standard name. The hex escape ends before
    // the S, which is no hex digit.
    w.addStream(QStringLiteral("\x05SummaryInformation"), propertySetStream({summary}));
    return writeDoc("sheet.pdf", w.build());
}

} // namespace

TEST(HostInfoTip, BothLibrariesGiveTheOneTextForEachFileAndSetting)
{
    for (const char* view : {"32", "64"}) {
        const ProcessResult r = runProcess(
            hostToolPath(), {"--view", view, "--register", QString(view) == "32" ? library32Path() : library64Path()});
        // Fatal, since each later tip needs both registrations.
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    }
    // One custom field, defined as the user defines it.
    const auto fields = docinfo_test::fieldList({"Project=<pn>Project</pn>"});
    // Saved for the host processes, which share no memory with this one; the same list goes
    // straight into BuildInfoTip below, so both sides work from one definition.
    SaveCustomFieldsDef(*fields, false);

    const QString every = writeDoc("every.pdf", document(kEveryField + " /Project (Apollo)"));
    const QString plain = writeDoc("plain.pdf", document("/Title (Only a title)"));
    std::vector<Attached> seven;
    for (int i = 1; i <= 7; ++i)
        seven.push_back({QStringLiteral("part%1.txt").arg(i), QStringLiteral("part number %1").arg(i)});
    struct Fixture {
        const char* what;
        QString path;
    };
    // The order counts: the last checks of this test pick entries 8 (seven attachments) and 9 (the
    // name with CR LF) by index, so a new fixture belongs at the end.
    const std::vector<Fixture> fixtures = {
        {"plain", plain},
        {"every field and a custom one", every},
        {"R2", docinfo_test::encryptedCopy(every, ".r2.pdf", {"", "owner", "40", "--print=n"})},
        {"R3", docinfo_test::encryptedCopy(every, ".r3.pdf", {"", "owner", "128", "--use-aes=n", "--extract=n"})},
        {"R4", docinfo_test::encryptedCopy(every, ".r4.pdf", {"", "owner", "128", "--use-aes=y", "--modify=none"})},
        {"R6", docinfo_test::encryptedCopy(every, ".r6.pdf", {"", "owner", "256", "--annotate=n"})},
        {"a user password", docinfo_test::encryptedCopy(every, ".user.pdf", {"user", "owner", "256"})},
        {"three attachments", attachedCopy(every, ".3.pdf", {seven.begin(), seven.begin() + 3})},
        {"seven attachments", attachedCopy(every, ".7.pdf", seven)},
        {"a name with CR LF", attachedCopy(plain, ".crlf.pdf", {{"a\r\nTitle: forged", "x"}})},
        {"an OLE2 file", oleFile()},
    };
    // Done once the list is complete, because the copies are made from every.pdf and plain.pdf,
    // and before the first tip, so that all the texts describe the files in one state.
    for (const Fixture& f : fixtures)
        ageFile(f.path);

    struct Setting {
        const char* what;
        TInfoTipOpt options;
    };
    TInfoTipOpt allOn = settingsOf({}, true, false);
    // Filled as a whole instead of listing indexes, so a field added to the options is covered
    // too.
    allOn.Fields.fill(true);
    // A copy of allOn that differs in the one flag, so a mismatch under this setting alone points
    // at the upper-casing.
    TInfoTipOpt upper = allOn;
    upper.ShowUpperCased = true;
    const std::vector<Setting> settings = {
        {"all on", allOn},
        {"all off", settingsOf({}, false, false)},
        {"upper-cased", upper},
        {"the property-set flags", settingsOf({12, 13, 14, 15, 16, 17, 18, 19}, false, false)},
    };
    const TTranslator english{QString{}};
    for (const Setting& s : settings) {
        // Must come before the hostTip calls: the hosts get the settings from the store, while
        // BuildInfoTip is handed the same options directly.
        SaveInfoTipSettings(s.options);

        for (const Fixture& f : fixtures) {
            const QString expected = BuildInfoTip(f.path, s.options, english, *fields);
            // Asked once and compared twice, which ties all three texts together. Four settings
            // and eleven fixtures make 88 host runs, so each new entry costs noticeable time.
            const QString tip32 = hostTip("32", f.path);
            EXPECT_EQ(tip32, hostTip("64", f.path)) << s.what << " / " << f.what;
            EXPECT_EQ(tip32, expected) << s.what << " / " << f.what;
            // Agreement alone would also hold if all three wrote the same unwanted text; with
            // everything off the tip has to be empty.
            if (QString(s.what) == "all off") {
                EXPECT_EQ(tip32, QString()) << f.what;
            }
        }
    }

    // Two whole texts as the user reads them.
    SaveInfoTipSettings(settingsOf({0, 9}, true, true));
    // CR and LF in the attachment's name each become a space, hence the two spaces after "a", and
    // the name cannot start a line of its own. The custom field is on but adds no line, as
    // plain.pdf has no Project.
    EXPECT_EQ(hostTip("32", fixtures[9].path),
              "TITLE: Only a title\r\n-----<<ATTACHMENTS LIST>>-----\r\n -a  Title: forged : x");
    // Of the seven attachments five are listed and " - ..." stands for the rest. Upper-casing
    // touches the labels only, not values, names or descriptions.
    EXPECT_EQ(hostTip("32", fixtures[8].path),
              "TITLE: Quarterly report\r\nPROJECT: Apollo\r\n-----<<ATTACHMENTS LIST>>-----\r\n"
              " -part1.txt : part number 1\r\n -part2.txt : part number 2\r\n -part3.txt : part number 3\r\n"
              " -part4.txt : part number 4\r\n -part5.txt : part number 5\r\n - ...");
}

namespace {

// "key" -> value (null: no data) of one --columns run of the 32-bit library.
std::map<QString, QJsonValue> hostColumns(const QString& path)
{
    const ProcessResult r = runProcess(hostToolPath(), {"--json", "--view", "32", "--columns", path}, 120000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    std::map<QString, QJsonValue> out;
    // The loop may run over this chain of temporaries: the last toArray() returns an array by
    // value, which the range-for keeps alive until it ends.
    for (const QJsonValue& c : firstJson(r.out).value("handlers").toArray().at(0).toObject().value("result").toArray())
        out[c.toObject().value("key").toString()] = c.toObject().value("value");
    return out;
}

// A column's date ("2024/01/02:02:04:05.000", UTC) as a point in time.
QDateTime columnDate(const QJsonValue& v)
{
    QDateTime t = QDateTime::fromString(v.toString(), QStringLiteral("yyyy/MM/dd:HH:mm:ss.zzz"));
    // Replaces the zone and keeps the clock reading: 02:04:05 was parsed as local time and becomes
    // 02:04:05 UTC. A conversion such as toUTC() alone would shift it by the local offset.
    t.setTimeZone(QTimeZone(QByteArrayLiteral("UTC")));
    return t.toUTC();
}

} // namespace

TEST(HostColumns, EveryColumnAgreesWithPdfinfo)
{
    ASSERT_EQ(runProcess(hostToolPath(), {"--view", "32", "--register", library32Path()}).exitCode, 0);
    const auto fields = docinfo_test::fieldList({"Project=<pn>Project</pn>"});
    SaveCustomFieldsDef(*fields, false);
    const QString every = writeDoc("columns.pdf", document(kEveryField + " /Project (Apollo)"));
    // The trailing space is part of the key, which reads as format id, space, property id.
    const QString si = QStringLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9} ");
    const QString own = QStringLiteral("{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F} ");
    const std::vector<std::pair<QString, QString>> texts = {
        {si + "2", "Title"},    {si + "3", "Subject"},   {si + "4", "Author"},
        {si + "5", "Keywords"}, {si + "18", "Creator"}, {own + "21", "Producer"},
        {si + "14", "Pages"},   {"{0CEF7D53-FA64-11D1-A203-0000F81FEDEE} 4", "PDF version"},
    };
    for (const QString& path : {every, writeDoc("columns-plain.pdf", document("/Title (Only a title)")),
                                docinfo_test::encryptedCopy(every, ".r4.pdf", {"", "owner", "128", "--use-aes=y"})}) {
        const auto columns = hostColumns(path);
        const auto facts = pdfinfoFacts(path);
        // Eight texts, two dates, the security column (20) and the custom field (100) make twelve.
        // The map counts distinct keys, so a column reported twice would not fill the place of a
        // missing one.
        ASSERT_EQ(columns.size(), 12u) << path.toStdString();
        for (const auto& [key, name] : texts) {
            const auto it = columns.find(key);
            ASSERT_NE(it, columns.end()) << key.toStdString();
            const auto fact = facts.find(name);
            // A fact that pdfinfo does not list has to come back as an empty column, not as a
            // placeholder.
            EXPECT_EQ(it->second.toString(), fact == facts.end() ? QString() : fact->second)
                << path.toStdString() << ' ' << name.toStdString();
        }
        for (const auto& [key, name] : {std::pair{own + "22", QStringLiteral("CreationDate")},
                                        std::pair{own + "23", QStringLiteral("ModDate")}}) {
            const auto fact = facts.find(name);
            // A missing date must be null, not some default date. Present dates are compared as
            // points in time, so the zone in which either side writes them does not matter.
            if (fact == facts.end())
                EXPECT_TRUE(columns.at(key).isNull()) << path.toStdString();
            else
                EXPECT_EQ(columnDate(columns.at(key)), isoDate(fact->second)) << path.toStdString();
        }
        // Only zero or not zero is compared here, because pdfinfo's answer starts with a plain yes
        // or no.
        EXPECT_EQ(columns.at(own + "20").toString() != "0", facts.at("Encrypted").startsWith("yes"));
        EXPECT_EQ(columns.at(own + "100").toString(), path.contains("plain") ? QString() : QStringLiteral("Apollo"));
    }
}

TEST(ProbeDateText, OneLinePerTextInTheLocaleOfTheProcess)
{
    const ProcessResult r = runProcess(probePath(), {"datetext", "13.05.2021", "13/05/2021 xyz", "31.02.2021"}, 60000,
                                       {}, {"LC_ALL=de_DE.UTF-8"});
    // Looked at before the exit code, so that a machine without the locale skips the test instead
    // of failing it.
    if (r.err.contains("locale"))
        GTEST_SKIP() << "de_DE is not installed (locales-all); test skipped";
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first text has no time, so the PDF date stops at the day. Text after the date and a day
    // that does not exist, 31 February, both give null, and the input is echoed in each line.
    EXPECT_EQ(r.out, "{\"pdf\":\"D:20210513\",\"text\":\"13.05.2021\"}\n"
                     "{\"pdf\":null,\"text\":\"13/05/2021 xyz\"}\n"
                     "{\"pdf\":null,\"text\":\"31.02.2021\"}\n");
    EXPECT_EQ(runProcess(probePath(), {"datetext", "--fmt", "other", "1.1.2021"}).exitCode, 1);
}

// A date as the program displays it (the locale's short date and long time,
// then the local zone's name) reads back; a zone that is not the local one,
// or a zone without a time, is refused.
TEST(ProbeDateText, DisplayedDatesReadBackWithTheLocalZoneName)
{
    struct Case {
        const char* locale;
        const char* zone;
        const char* text;
        const char* pdf; // null: refused
    };
    // The offset follows from the date, not from the zone name typed: "CET" in May still gives
    // +02'00', as Berlin has summer time that day. "PST" is no name of that zone and is refused.
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", "Europe/Berlin", "13.05.21 14:30:05 CEST", "D:20210513143005+02'00'"},
        {"de_DE.UTF-8", "Europe/Berlin", "13.01.21 14:30:05 CET", "D:20210113143005+01'00'"},
        // A displayed time carries the zone's name of the day it is shown.
        {"de_DE.UTF-8", "Europe/Berlin", "13.05.21 14:30:05 CET", "D:20210513143005+02'00'"},
        {"de_DE.UTF-8", "Europe/Berlin", "13.05.21 14:30:05 PST", nullptr},
        {"de_DE.UTF-8", "Europe/Berlin", "13.05.21 CEST", nullptr},
        {"de_DE.UTF-8", "Europe/Berlin", "13.05.21 14:30:05 CEST xyz", nullptr},
        {"de_DE.UTF-8", "Europe/Berlin", "13.05.2021", "D:20210513"},
        {"de_DE.UTF-8", "Europe/Berlin", "13.05.2021 xyz", nullptr},
        {"en_US.UTF-8", "Europe/Berlin", "5/13/21 2:30:05 PM CEST", "D:20210513143005+02'00'"},
        {"en_US.UTF-8", "Europe/Berlin", "5/13/21 12:00:00 AM CEST", "D:20210513000000+02'00'"},
        {"fr_FR.UTF-8", "Europe/Berlin", "13/05/2021 14:30:05 CEST", "D:20210513143005+02'00'"},
        {"en_US.UTF-8", "UTC", "5/13/21 2:30:05 PM UTC", "D:20210513143005Z"},
        {"en_US.UTF-8", "UTC", "5/13/21 2:30:05 PM CEST", nullptr},
    };
    // One probe per locale and zone, each text one line of its answer.
    std::map<std::pair<QString, QString>, std::vector<const Case*>> groups;
    // The groups hold pointers into cases, which is const and outlives them.
    for (const Case& c : cases)
        groups[{QString::fromLatin1(c.locale), QString::fromLatin1(c.zone)}].push_back(&c);
    int run = 0;
    for (const auto& [where, group] : groups) {
        QStringList args = {"datetext", "--fmt", "display"};
        for (const Case* c : group)
            args << QString::fromUtf8(c->text);
        const ProcessResult r = runProcess(probePath(), args, 60000, {},
                                           {"LC_ALL=" + where.first, "TZ=" + where.second});
        // A missing locale drops only its own group; run counts the groups that were judged, and
        // the test is skipped when that stays at zero.
        if (r.err.contains("locale"))
            continue;
        ++run;
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        // Fatal, because the loop below pairs line i with case i by index.
        ASSERT_EQ(lines.size(), qsizetype(group.size())) << r.out.toStdString();
        for (size_t i = 0; i < group.size(); ++i) {
            const Case& c = *group[i];
            QJsonObject want{{"text", QString::fromUtf8(c.text)}};
            // A default QJsonValue is JSON null, the probe's answer for a refused text. Comparing
            // objects instead of bytes leaves the order of the keys open.
            want["pdf"] = c.pdf ? QJsonValue(QString::fromLatin1(c.pdf)) : QJsonValue();
            EXPECT_EQ(QJsonDocument::fromJson(lines[qsizetype(i)]).object(), want) << c.locale << " " << c.text;
        }
    }
    if (run == 0)
        GTEST_SKIP() << "none of de_DE, fr_FR, en_US is installed (locales-all); test skipped";
}
