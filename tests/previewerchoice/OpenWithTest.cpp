// "Open with" over desktop-entry fixtures: two applications for PDF files
// whose command writes the path it received to a file, one whose command
// cannot start, and the cache the desktop keeps of them. The lists are
// judged against gio's own answer under the same folders.

#include "core/base/Messages.h"
#include "core/shell/openwith/ShellOpenWith.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QToolBar>
#include <QToolButton>

using namespace tessivo;
using namespace tessivo::shellsvc;
using namespace tessivo::test;
using tessivo::platform::com::ComPtr;

namespace {

// Polls cond while running this thread's Qt events, so timers and posted work go on during the
// wait. The condition is tested before the clock, so one that already holds returns without
// handling an event. A timeout only gives false; the caller has to assert the result.
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class OpenWith : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv for as long as it lives, so these must be
        // static and not locals of SetUp. SetUp runs again for each test, while the process can
        // hold one application, hence the check for an instance.
        static int argc = 1;
        static char name[] = "tessivo-openwith-tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        root = testTempDir();
        // Only our applications: the system's folders hold just the MIME
        // database that guessing a type needs.
        const QString sys = root + "/sys";
        QDir().mkpath(sys);
        QFile::link(QStringLiteral("/usr/share/mime"), sys + "/mime");
        QDir().mkpath(root + "/cfg");
        QDir().mkpath(root + "/cfgsys");
        // These variables are set before gio and update-desktop-database are started, because
        // child processes inherit them. The two configuration folders are empty, so no stored
        // association of the user or the system can change a default or an order.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(sys));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/cfg"));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + "/cfgsys"));
        // XDG_DATA_HOME is read here and not set, so it must be in the environment before SetUp
        // runs. With it unset the path would become /applications at the root of the file system.
        apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
        QDir().mkpath(apps);
        QDir().mkpath(root + "/bin");
        // printf '%s' adds no newline, so the output file holds exactly the bytes of the first
        // argument. The shell creates the file empty before printf writes to it, which is why the
        // tests wait for a size above 0 and not for the file to exist.
        recorder("record-a", "#!/bin/sh\nprintf '%s' \"$1\" > '" + root.toUtf8() + "/a.out'\n");
        recorder("record-b", "#!/bin/sh\nprintf '%s' \"$1\" > '" + root.toUtf8() + "/b.out'\n");
        // The file exists and may be executed, but its interpreter does not exist. The system
        // therefore fails to start it, which is a different case from a program that starts and
        // returns an error.
        recorder("broken", "#!/nonexistent/interpreter\n");
        entry("viewer-a.desktop", "Alpha Viewer", root + "/bin/record-a %f", "application/pdf;", "document-viewer");
        entry("viewer-b.desktop", "Beta Viewer", root + "/bin/record-b %f", "application/pdf;", QString());
        // Declared for PostScript alone, so this entry stays out of the PDF lists and is reached
        // only through a .ps file.
        entry("broken.desktop", "Broken Viewer", root + "/bin/broken %f", "application/postscript;", QString());
        QProcess update;
        // Has to come after the entries are written, since mimeinfo.cache is built from the
        // desktop files in the folder at that moment.
        update.start(QStringLiteral("update-desktop-database"), {apps});
        // waitForFinished also gives false when the tool could not be started. A fatal failure in
        // SetUp keeps gtest from running the test body.
        ASSERT_TRUE(update.waitForFinished(30000));
        ASSERT_TRUE(QFileInfo::exists(apps + "/mimeinfo.cache"));
    }

    // Returns void because the ASSERT macros need that. A failed one leaves only this helper, not
    // the SetUp that called it; the same holds for entry().
    void recorder(const char* name, const QByteArray& text)
    {
        const QString path = root + "/bin/" + name;
        ASSERT_TRUE(writeFileBytes(path, text));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // exec and types go in as they stand: the command must hold no character that the Exec key
    // reserves, such as a space in its path, and the type list brings its own closing semicolon.
    void entry(const char* file, const char* name, const QString& exec, const char* types, const QString& icon)
    {
        QByteArray text = "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nExec=" + exec.toUtf8()
                          + "\nMimeType=" + types + "\n";
        if (!icon.isEmpty())
            text += "Icon=" + icon.toUtf8() + "\n";
        ASSERT_TRUE(writeFileBytes(apps + "/" + file, text));
    }

    // gio's recommended applications of a type, in its order.
    QStringList gioRecommended(const QString& type)
    {
        // Reads the list from the text gio prints. The heading is matched in English, so gio must
        // run under a locale that leaves its output untranslated.
        QProcess gio;
        gio.start(QStringLiteral("gio"), {QStringLiteral("mime"), type});
        EXPECT_TRUE(gio.waitForFinished(30000));
        QStringList ids;
        bool inList = false;
        for (const QString& line : QString::fromUtf8(gio.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(QLatin1String("Recommended applications:"))) {
                inList = true;
                continue;
            }
            // Indented lines before the heading are passed over, because inList is still false
            // there. After it, each tabbed line is one desktop id, and the first line without a
            // tab ends the list, even the empty piece behind the last newline.
            if (inList && line.startsWith(u'\t'))
                ids << line.trimmed();
            else if (inList)
                break;
        }
        return ids;
    }

    QString pdf(const QString& name)
    {
        const QString path = root + "/" + name;
        // A single page without contents is enough, since these tests need the file's type and
        // path and never look at the page. A folder inside name must exist already.
        EXPECT_TRUE(writeFileBytes(path, BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"})));
        return path;
    }

    QString root;
    QString apps;
};

// A toolbar with the button and a menu with the item, bound to a handler
// that answers the file of the moment.
struct Bound {
    Bound()
    {
        bar = new QToolBar(&window);
        button = new QToolButton(bar);
        bar->addWidget(button);
        item = menu.addAction(QStringLiteral("Open with"));
        handler = new TShellOpenWithHandler(&window);
        handler->AttachToMenuItem(item);
        handler->AttachToToolButton(button);
        // Reads file anew at each call, so a test changes the answer by assigning the member. The
        // lambda holds this, so a Bound must not be copied or moved.
        handler->OnGetFileName = [this](QObject*, QString& name, bool) { name = file; };
    }
    bool buttonShown() const
    {
        // The toolbar shows an added widget through an action. That action's own flag is read
        // because window is never shown here, and button->isVisible() would be false whatever the
        // handler decided.
        for (QAction* a : bar->actions())
            if (bar->widgetForAction(a) == button)
                return a->isVisible();
        return false;
    }
    QStringList entries(QMenu* m)
    {
        // The menu is filled by hand, as nothing opens it in a test. Separators come out as "-",
        // so one list comparison covers both the names and the grouping.
        handler->FillMenu(m);
        QStringList names;
        for (QAction* a : m->actions())
            names << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return names;
    }
    QWidget window;
    QToolBar* bar;
    QToolButton* button;
    QMenu menu;
    QAction* item;
    TShellOpenWithHandler* handler;
    QString file;
};

} // namespace

TEST_F(OpenWith, ThePanesListTheProbesAndGioAgree)
{
    // Compared as a set, because which of the two comes first is gio's decision. The checks below
    // take that order from gio and do not assume one.
    const QStringList gio = gioRecommended(QStringLiteral("application/pdf"));
    ASSERT_EQ(QSet<QString>(gio.begin(), gio.end()),
              (QSet<QString>{QStringLiteral("viewer-a.desktop"), QStringLiteral("viewer-b.desktop")}));

    // The pane after a preview: its button names gio's first application.
    const QString file = pdf(QStringLiteral("doc.pdf"));
    auto* form = new TPreviewPaneForm;
    ComPtr<IPreviewHandlerContainer> pane(static_cast<IPreviewHandlerContainer*>(form));
    ASSERT_EQ(pane->InitializeWithFile(reinterpret_cast<LPCWSTR>(file.utf16()), STGM_READ), S_OK);
    ASSERT_EQ(pane->DoPreview(), S_OK);
    ASSERT_TRUE(form->OpenWithHandler());
    const QString firstName = gio.first() == QLatin1String("viewer-a.desktop") ? QStringLiteral("Alpha Viewer")
                                                                                : QStringLiteral("Beta Viewer");
    EXPECT_EQ(form->OpenExternalToolButton->toolTip(), QStringLiteral("Open with ") + firstName);
    EXPECT_TRUE(form->OpenWithMnuItem->isEnabled());
    // Its menu: the applications by name, then "Choose another application…".
    QMenu* menu = form->OpenWithHandler()->DropDownMenu();
    form->OpenWithHandler()->FillMenu(menu);
    QStringList ids, names;
    // Only the application entries are TOpenWithMenuItem objects, so the cast tells them from the
    // separator and the chooser. GetName gives the desktop id, such as viewer-a.desktop, and
    // text() the shown name, such as Alpha Viewer.
    for (QAction* a : menu->actions())
        if (auto* entry = qobject_cast<TOpenWithMenuItem*>(a)) {
            ids << entry->Handler->GetName();
            names << a->text();
        } else {
            names << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()), QSet<QString>(gio.begin(), gio.end()));
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha Viewer"), QStringLiteral("Beta Viewer"), QStringLiteral("-"),
                                  QStringLiteral("Choose another application…")}));
    pane->Unload();

    // The probe: the same list in gio's order, its first as the default.
    const ProcessResult run = runProbe({QStringLiteral("openwith"), file});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Only the last line of the output is parsed, so lines printed before it do no harm. Without
    // trimmed() the final newline would make the last piece empty.
    const QJsonObject out = QJsonDocument::fromJson(run.out.trimmed().split('\n').last()).object();
    EXPECT_EQ(out.value("type").toString(), QStringLiteral("application/pdf"));
    QStringList probeIds;
    for (const QJsonValue& app : out.value("apps").toArray())
        probeIds << app.toObject().value("id").toString();
    EXPECT_EQ(probeIds, gio);
    EXPECT_EQ(out.value("default").toString(), gio.first());
}

TEST_F(OpenWith, AnEntryGetsTheExactPath)
{
    QDir().mkpath(root + "/dir with space");
    // Spaces, both kinds of quote and letters outside ASCII would each come out changed if the
    // path passed through a shell unquoted or in another encoding.
    const QString file = pdf(QStringLiteral("dir with space/a b 'c\" é €.pdf"));
    Bound bound;
    bound.file = file;
    bound.handler->UpdateDefaultAppButton();
    ASSERT_TRUE(bound.buttonShown());
    bound.entries(bound.handler->DropDownMenu());
    QAction* beta = nullptr;
    for (QAction* a : bound.handler->DropDownMenu()->actions())
        if (a->text() == QLatin1String("Beta Viewer"))
            beta = a;
    ASSERT_TRUE(beta);
    beta->trigger();
    // The application runs as a process of its own and may write after trigger() has returned. A
    // missing file also has size 0 for QFileInfo, so this covers both the absent and the still
    // empty file.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(root + "/b.out").size() > 0; }));
    QFile b(root + "/b.out");
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QFile::encodeName(file));
    EXPECT_TRUE(bound.handler->LastError().isEmpty());

    // The button: its application with the same path.
    const QString shown = bound.handler->DefaultHandler()->GetName();
    const QString out = root + (shown == QLatin1String("viewer-a.desktop") ? "/a.out" : "/b.out");
    // If Beta is the default, b.out still holds the path from the menu launch, and the wait below
    // would end at once on old output.
    QFile::remove(out);
    bound.button->click();
    ASSERT_TRUE(waitFor([&] { return QFileInfo(out).size() > 0; }));
    QFile o(out);
    ASSERT_TRUE(o.open(QIODevice::ReadOnly));
    EXPECT_EQ(o.readAll(), QFile::encodeName(file));

    // The probe launches by id, with the same path.
    QFile::remove(root + "/a.out");
    const ProcessResult run = runProbe({QStringLiteral("openwith"), file, QStringLiteral("--launch"),
                                        QStringLiteral("viewer-a.desktop")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    // Matched as raw text, so the probe must print its JSON without a space after the colon.
    EXPECT_TRUE(run.out.contains("\"launched\":true")) << run.out.toStdString();
    ASSERT_TRUE(waitFor([&] { return QFileInfo(root + "/a.out").size() > 0; }));
    QFile a(root + "/a.out");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QFile::encodeName(file));
}

TEST_F(OpenWith, ATypeWithoutApplicationsAndOneThatCannotStart)
{
    Bound bound;
    // No application: only the chooser, and no button.
    bound.file = root + "/data.zzqqx";
    ASSERT_TRUE(writeFileBytes(bound.file, "x"));
    bound.handler->UpdateDefaultAppButton();
    EXPECT_FALSE(bound.buttonShown());
    EXPECT_FALSE(bound.handler->DefaultHandler());
    // The separator is expected even with no application above it, so the menu is never empty.
    EXPECT_EQ(bound.entries(bound.item->menu()),
              (QStringList{QStringLiteral("-"), QStringLiteral("Choose another application…")}));

    // A command that cannot start says so, naming the application.
    // The message goes to a person: the handler of the windowed program.
    qunsetenv("TESSIVO_NONINTERACTIVE");
    QStringList messages;
    SetMessageHandler([&](const MessageRequest& r) {
        messages << r.text;
        return int(mrOk);
    });
    bound.file = root + "/page.ps";
    ASSERT_TRUE(writeFileBytes(bound.file, "%!PS\n"));
    bound.handler->UpdateDefaultAppButton();
    ASSERT_TRUE(bound.buttonShown());
    EXPECT_EQ(bound.button->toolTip(), QStringLiteral("Open with Broken Viewer"));
    bound.button->click();
    // The handler refers to the local list messages, so it must be gone before the test returns.
    // The variable is set again as well, because the environment belongs to the whole process.
    SetMessageHandler({});
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    EXPECT_FALSE(bound.handler->LastError().isEmpty());
    // Fatal because messages[0] is read next; it also shows that one click gives one message.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Broken Viewer"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(bound.handler->LastError())) << messages[0].toStdString();
}

TEST_F(OpenWith, FilesOfOneTypeDoNotRebuildTheButton)
{
    Bound bound;
    bound.file = pdf(QStringLiteral("one.pdf"));
    bound.handler->UpdateDefaultAppButton();
    bound.file = pdf(QStringLiteral("TWO.PDF"));
    bound.handler->UpdateDefaultAppButton();
    EXPECT_EQ(bound.handler->ButtonBuilds(), 1);
    // This test does not write page.ps, so the type has to come from the name. The count goes from
    // 1 to 2 because the type changed, while the second PDF, with its extension in capitals, left
    // it at 1.
    bound.file = root + "/page.ps";
    bound.handler->UpdateDefaultAppButton();
    EXPECT_EQ(bound.handler->ButtonBuilds(), 2);
    EXPECT_EQ(bound.button->toolTip(), QStringLiteral("Open with Broken Viewer"));
}
