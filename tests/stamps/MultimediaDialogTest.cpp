// The multimedia dialog driven as a person uses it, through the window
// driver's steps and answered questions: what each kind of media sets up,
// what switching kinds keeps, the lists, the events with the JavaScript
// editor, the poster, and objects that come back unchanged through the
// dialog (judged by the probe's dump of the saved model).

#include "../imagesources/SourcesTestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/files/TempFiles.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/stamp/StampObject.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/ui/GrabVideoFrameForm.h"
#include "stamps/ui/InsertMultimediaForm.h"
#include "stamps/ui/VideoFrameGrab.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::stamps;
using tessivo::test::sources::psnr;
using MM = TStampMultimediaObject;
using tessivo::pdf::engine::TStampObjectList;
using tessivo::pdf::engine::skMultimedia;
using tessivo::pdf::engine::kStampModelVersion;

namespace {

// U+2028, the line separator. Events are kept as one "name=script" line each, so a line break
// inside a script is stored as this character and turned back into a normal break for editing.
const QString LS = QString(QChar(0x2028));

// The helpers go through TWindowDriver::RunStep(), so a control that is hidden or disabled is
// refused here as it would be out of reach for a person. Answers to questions are queued as steps
// too and must be given before the click that asks.
class MultimediaDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        RegisterStampObjectKinds();
        // Both registrations come before a test calls AddNewObject(skMultimedia), whose result is
        // cast to MM without a check.
        RegisterStampMultimediaKind();
        // The counter gives each test in this process a folder of its own. Removing the folder
        // first clears what an earlier run may have left under the same name.
        dir = testTempDir() + QStringLiteral("/mmd%1/").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        // Questions nobody answered must not carry over from a test before.
        while (TWindowDriver::TakeAnswer()) {
        }
    }

    // Creates missing subfolders too, so "tree/sub/c.flv" works. The one-byte default is enough
    // where the dialog goes by the name and does not read the media.
    QString file(const QString& leaf, const QByteArray& bytes = "x")
    {
        const QString path = dir + leaf;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }
    QString picture(const QString& leaf, const QColor& colour, QSize size = {40, 30})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir + leaf;
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // The form is shown before the first step because steps on hidden controls are refused. The
    // media goes in through the driver like any other value, so the dialog reacts as it does to a
    // person's entry.
    std::unique_ptr<TInsertMultimediaForm> open(const QString& media = {})
    {
        auto f = std::make_unique<TInsertMultimediaForm>();
        f->show();
        QCoreApplication::processEvents();
        if (!media.isEmpty())
            set(*f, "FilePathOrURL", media);
        return f;
    }
    // Returns whether the step was carried out and keeps the reason in lastError. Several tests
    // expect false, to show that a control is out of reach. Events are processed afterwards so
    // that the next step finds the dialog settled.
    bool run(QWidget& w, const QJsonObject& s)
    {
        QString error;
        const bool ok = TWindowDriver::RunStep(&w, s, error);
        lastError = error;
        QCoreApplication::processEvents();
        return ok;
    }
    void set(QWidget& w, const QString& name, const QJsonValue& value)
    {
        EXPECT_TRUE(run(w, {{"set", QJsonObject{{name, value}}}})) << lastError.toStdString();
    }
    void click(QWidget& w, const QString& name) { EXPECT_TRUE(run(w, {{"click", name}})) << lastError.toStdString(); }
    // Controls on a page that is not in front cannot be reached, so tests switch pages before they
    // set or click something there.
    void tab(TInsertMultimediaForm& f, QWidget* page)
    {
        set(f, "OptionsPageControl", f.OptionsPageControl->indexOf(page));
    }
    void answerFiles(QWidget& w, const QStringList& files)
    {
        EXPECT_TRUE(run(w, {{"files", QJsonArray::fromStringList(files)}}));
    }
    void answerText(QWidget& w, const QString& text) { EXPECT_TRUE(run(w, {{"text", text}})); }
    void answer(QWidget& w, const char* button) { EXPECT_TRUE(run(w, {{"answer", button}})); }
    void select(QWidget& w, const QString& list, const QJsonArray& rows)
    {
        EXPECT_TRUE(run(w, {{"select", QJsonObject{{"list", list}, {"rows", rows}}}})) << lastError.toStdString();
    }
    // Gives the object names in tab order. Pages that a kind does not use are hidden, not removed,
    // so the indexes stay the same for every kind.
    static QStringList visibleTabs(const TInsertMultimediaForm& f)
    {
        QStringList out;
        for (int i = 0; i < f.OptionsPageControl->count(); ++i)
            if (f.OptionsPageControl->isTabVisible(i))
                out << f.OptionsPageControl->widget(i)->objectName();
        return out;
    }
    // Adds an event through the add panel; the editor that opens keeps the
    // script as it is.
    void addEvent(TInsertMultimediaForm& f, const QString& name)
    {
        tab(f, f.EventsTabSheet);
        click(f, "NewEventBtn");
        set(f, "EventNameCB", name);
        click(f, "AddEventBtn");
    }

    QString dir;
    QString lastError;
    static inline int counter = 0;
};

// An editor that answers at once, recording what it was given.
struct TEditorStub {
    QStringList seen;
    TInsertMultimediaForm::TEditedScript reply{true, {}, {}};
    // The hook keeps a pointer to this stub, which therefore has to stay alive as long as the form
    // may open the editor.
    void install(TInsertMultimediaForm& f)
    {
        f.EditScriptHook = [this](QWidget*, const QString& script, const QString& name) {
            seen << name + QLatin1Char('=') + script;
            auto r = reply;
            // A null script in the reply means "hand back what came in"; an empty string that is
            // not null would clear the script instead.
            if (r.Script.isNull())
                r.Script = script;
            return r;
        };
    }
};

TEST_F(MultimediaDialog, TheMediaTellsTheKindTabsPlayerAndFlashVars)
{
    // The kind follows from the address: the case of the extension does not matter, and a query
    // after it is passed over, as in "movie.SWF?x=1". In FlashVars "&", "=" and "%" would be read
    // as syntax, so "a&b=c%d.mp3" becomes "a%26b%3Dc%25d.mp3". The Vimeo case keeps just the
    // clip's number for the player's address.
    const struct {
        QString media;
        int kind;
        QStringList tabs;
        QString player;
        const char* type;
        QString flashVars;
    } cases[] = {
        {"notes.txt", 0, {}, "", "", ""},
        {"/m/movie.swf", 1, {"GeneralOptionsTabSheet", "SWFOptionsTabSheet", "ResourcesTabSheet", "EventsTabSheet"},
         "/m/movie.swf", "ptFile", ""},
        {"https://h.org/movie.SWF?x=1", 1,
         {"GeneralOptionsTabSheet", "SWFOptionsTabSheet", "ResourcesTabSheet", "EventsTabSheet"},
         "https://h.org/movie.SWF?x=1", "ptURL", ""},
        {"/m/a&b=c%d.mp3", 2, {"GeneralOptionsTabSheet", "EventsTabSheet", "PlayerTabSheet"}, "aplayer.swf",
         "ptResource", "file=/m/a%26b%3Dc%25d.mp3&as=true&rep=false&rmname="},
        {"/m/clip.MOV", 3, {"GeneralOptionsTabSheet", "EventsTabSheet", "PlayerTabSheet"}, "vplayer.swf",
         "ptResource", "movie=/m/clip.MOV&autostart=true&rep=false&rmname="},
        {"https://youtu.be/abc", 4, {"GeneralOptionsTabSheet", "EventsTabSheet", "PlayerTabSheet"}, "vplayer.swf",
         "ptResource", "movie=https://youtu.be/abc&autostart=true&rep=false&rmname="},
        {"https://vimeo.com/76979871?autoplay=0", 5, {"GeneralOptionsTabSheet", "EventsTabSheet"},
         QString(kVimeoPlayerAddress) + "?clip_id=76979871", "ptURL", "autoplay=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media.toStdString());
        auto f = open(c.media);
        const QJsonObject state = f->StateJson();
        EXPECT_EQ(state["kind"].toInt(), c.kind);
        EXPECT_EQ(state["okEnabled"].toBool(), c.kind != 0);
        EXPECT_EQ(f->OptionsPageControl->isVisible(), c.kind != 0);
        // Media of no known kind leaves the options hidden and OK disabled, so there is nothing
        // more to compare.
        if (c.kind == 0) {
            EXPECT_FALSE(run(*f, {{"click", "OKBtn"}})) << "OK must be out of reach";
            continue;
        }
        EXPECT_EQ(visibleTabs(*f), c.tabs);
        EXPECT_EQ(state["playerName"].toString(), c.player);
        EXPECT_EQ(state["playerType"].toString(), c.type);
        EXPECT_EQ(state["flashVars"].toString(), c.flashVars);
        // The built-in players are named, not carried: the dialog says so.
        EXPECT_EQ(state["notice"].toString().contains("built-in players are not part of this build"),
                  QString(c.type) == "ptResource");
    }
}

TEST_F(MultimediaDialog, OptionsSkinAndInstanceNameGoIntoTheFlashVarsEscaped)
{
    auto f = open("/m/clip.mp4");
    tab(*f, f->PlayerTabSheet);
    set(*f, "PlayerRepeat", true);
    set(*f, "VPlayerSkin", "/skins/my=skin.swf");
    tab(*f, f->GeneralOptionsTabSheet);
    set(*f, "InstanceName", "a&b=c%");
    // The instance name "a&b=c%" turns into "a%26b%3Dc%25", and the "=" in the skin's path into
    // "%3D". Left alone, they would start new variables or cut a value short.
    EXPECT_EQ(f->StateJson()["flashVars"].toString(),
              "movie=/m/clip.mp4&autostart=true&rep=true&rmname=a%26b%3Dc%25&skin=/skins/my%3Dskin.swf");
    // A resource line is "name=value" and splits at the first "=", so the name has its own "="
    // written as %3D while the value keeps the path as it is.
    EXPECT_EQ(f->ResourceLines(), QStringList{"/skins/my%3Dskin.swf=/skins/my=skin.swf"});
    // The final references are names inside the PDF.
    f->UpdateForMediaKind(true, true);
    EXPECT_EQ(f->StateJson()["flashVars"].toString(),
              "movie=clip.mp4&autostart=true&rep=true&rmname=a%26b%3Dc%25&skin=my%3Dskin.swf");

    // Until a player is chosen the object names the built-in one, which the
    // stamp refuses; a chosen player file is taken.
    TStampObjectList model;
    // The cast relies on the registration done in SetUp(); the list made the object and the
    // reference is good while the list lives.
    auto& object = *static_cast<MM*>(model.AddNewObject(skMultimedia, kStampModelVersion));
    f->ApplyToObject(object);
    EXPECT_EQ(object.PlayerName, "vplayer.swf");
    EXPECT_EQ(object.PlayerType, MM::ptResource);
    EXPECT_TRUE(object.UnavailableReason().contains("built-in players")) << object.UnavailableReason().toStdString();
    // The general page was put in front to set the instance name, so the player page has to come
    // back before its button can be clicked.
    tab(*f, f->PlayerTabSheet);
    const QString player = file("player.swf");
    answerFiles(*f, {player});
    click(*f, "PlayerFileBtn");
    EXPECT_EQ(f->PlayerNameEdit->text(), player);
    EXPECT_FALSE(f->PlayerNotice->isVisible());
    // Applied a second time to the same object, the form must replace the built-in name and type
    // from the first time. With a real file chosen, neither check has anything left to object to.
    f->ApplyToObject(object);
    EXPECT_EQ(object.PlayerName, player);
    EXPECT_EQ(object.PlayerType, MM::ptFile);
    EXPECT_EQ(object.UnavailableReason(), QString());
    EXPECT_EQ(object.OutputProblem(), QString());

    // A name beyond the code page keeps its characters, as UTF-8.
    auto named = open(QStringLiteral("/m/Пример é.mp4"));
    named->UpdateForMediaKind(true, true);
    // Each Cyrillic letter takes two bytes in UTF-8, so "П" is written %D0%9F and "é" %C3%A9. The
    // blank stays a blank.
    EXPECT_EQ(named->StateJson()["flashVars"].toString(),
              "movie=%D0%9F%D1%80%D0%B8%D0%BC%D0%B5%D1%80 %C3%A9.mp4&autostart=true&rep=false&rmname=");
    named->ApplyToObject(object);
    EXPECT_EQ(object.FlashVars,
              QByteArray("movie=%D0%9F%D1%80%D0%B8%D0%BC%D0%B5%D1%80 %C3%A9.mp4&autostart=true&rep=false&rmname="));

    auto clip = open("https://www.youtube.com/watch?v=x&t=1");
    tab(*clip, clip->PlayerTabSheet);
    set(*clip, "YoutubeChromeless", true);
    EXPECT_EQ(clip->StateJson()["flashVars"].toString(),
              "movie=https://www.youtube.com/watch?v%3Dx%26t%3D1&autostart=true&rep=false&rmname=&chromeless=1");
    // The URL's "=" would end the line's name: written %3D there.
    EXPECT_EQ(clip->ResourceLines(),
              QStringList{"https://www.youtube.com/watch?v%3Dx&t%3D1=https://www.youtube.com/watch?v=x&t=1"});
    TStampObjectList clipModel;
    auto& clipObject = *static_cast<MM*>(clipModel.AddNewObject(skMultimedia, kStampModelVersion));
    clip->ApplyToObject(clipObject);
    // Splitting must undo the escaping of the name and leave the value alone: the address comes
    // back with both of its "=" signs, as one resource and not two.
    const std::vector<TMMLine> assets = SplitMMLines(clipObject.Resources);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].Value, "https://www.youtube.com/watch?v=x&t=1");
}

TEST_F(MultimediaDialog, AFinalPlaylistIsReferredToAsItsFileAndASingleTrackByItsName)
{
    const QString a = file("a&b.mp3"), b = file("two.mp3"), c = file("three.mp3");
    auto f = open(a);
    tab(*f, f->PlayerTabSheet);
    // The player page is in front here, so the step has to fail. This is the driver's rule that
    // the tab() calls in these tests serve.
    EXPECT_FALSE(run(*f, {{"set", QJsonObject{{"InstanceName", "x"}}}})) << "the general tab is not shown";
    tab(*f, f->GeneralOptionsTabSheet);
    set(*f, "InstanceName", "Inst");
    f->UpdateForMediaKind(true, true);
    EXPECT_EQ(f->StateJson()["flashVars"].toString(), "file=a%26b.mp3&as=true&rep=false&rmname=Inst");

    tab(*f, f->PlayerTabSheet);
    answerFiles(*f, {b, c});
    click(*f, "AddFilesBtn");
    // The first line is the media itself, followed by the added files in the order of the answer.
    // With more than one line the FlashVars name the playlist file in place of the track.
    ASSERT_EQ(f->PlaylistLines(), QStringList({"a&b.mp3=" + a, "two.mp3=" + b, "three.mp3=" + c}));
    // Before the object is written the playlist file is a temporary one.
    f->UpdateForMediaKind(false, true);
    EXPECT_EQ(f->StateJson()["flashVars"].toString(),
              "file=" + GetTempFolder() + "Playlist.xspf&as=true&rep=false&rmname=Inst");
    f->UpdateForMediaKind(true, true);
    EXPECT_EQ(f->StateJson()["flashVars"].toString(), "file=Playlist.xspf&as=true&rep=false&rmname=Inst");
}

TEST_F(MultimediaDialog, SwitchingKindsClearsOrKeepsEventsAndPlaylist)
{
    const QString v1 = file("v1.mp4"), v2 = file("v2.flv"), extra = file("more.m4v"), song = file("s.mp3");
    auto f = open(v1);
    TEditorStub editor;
    editor.install(*f);
    addEvent(*f, "onPlay");
    tab(*f, f->PlayerTabSheet);
    answerFiles(*f, {extra});
    click(*f, "AddFilesBtn");
    // onActivate is there from the start and comes first, before anything a person adds.
    ASSERT_EQ(f->EventLines(), QStringList({"onActivate=", "onPlay="}));

    // Another video: the events and the added track stay, line 0 follows.
    set(*f, "FilePathOrURL", v2);
    EXPECT_EQ(f->EventLines(), QStringList({"onActivate=", "onPlay="}));
    EXPECT_EQ(f->PlaylistLines(), QStringList({"v2.flv=" + v2, "more.m4v=" + extra}));
    // The offered names are the ones not used yet.
    tab(*f, f->EventsTabSheet);
    click(*f, "NewEventBtn");
    QStringList offered;
    for (int i = 0; i < f->EventNameCB->count(); ++i)
        offered << f->EventNameCB->itemText(i);
    EXPECT_FALSE(offered.contains("onPlay"));
    EXPECT_TRUE(offered.contains("onVideoOver"));
    // Closes the add panel again, so that the change of media below starts from an ordinary state
    // of the dialog.
    click(*f, "CancelAddNewEventBtn");

    // A sound: events and playlist start again.
    set(*f, "FilePathOrURL", song);
    EXPECT_EQ(f->EventLines(), QStringList({"onActivate="}));
    EXPECT_EQ(f->PlaylistLines(), QStringList({"s.mp3=" + song}));
    // A Flash movie: no playlist, no resources, the user's own FlashVars.
    set(*f, "FilePathOrURL", "/m/x.swf");
    EXPECT_EQ(f->PlaylistLines(), QStringList());
    EXPECT_EQ(f->StateJson()["flashVars"].toString(), "");
    tab(*f, f->SWFOptionsTabSheet);
    set(*f, "FlashVarsMemo", "a=1");
    set(*f, "FilePathOrURL", "/m/y.swf");
    EXPECT_EQ(f->StateJson()["flashVars"].toString(), "a=1") << "the same kind keeps the user's text";
}

TEST_F(MultimediaDialog, EventsOfferedAndFreeTheActivationScriptStaysAndThePreviewWritesBack)
{
    auto f = open("/m/clip.mp4");
    TEditorStub editor;
    editor.install(*f);
    tab(*f, f->EventsTabSheet);
    select(*f, "EventsListBox", {0});
    // Row 0 is onActivate. The button is disabled and the driver refuses the click, so the line
    // cannot go either way.
    EXPECT_FALSE(f->DeleteEventBtn->isEnabled());
    EXPECT_FALSE(run(*f, {{"click", "DeleteEventBtn"}})) << "onActivate cannot be deleted";

    // An offered name: chosen from the list, added empty, editor opened.
    addEvent(*f, "onPause");
    EXPECT_EQ(f->EventLines(), QStringList({"onActivate=", "onPause="}));
    // The stub saw the name with nothing after the "=", so an offered event starts with an empty
    // script. Free names on a Flash movie start with a function body instead, as the end of this
    // test shows.
    EXPECT_EQ(editor.seen, QStringList{"onPause="});
    EXPECT_FALSE(f->AddEventPanel->isVisible());
    // The preview memo writes what is typed into the selected line.
    set(*f, "EventScripPreviewMemo", "a();\nb();");
    EXPECT_EQ(f->EventLines().at(1), "onPause=a();" + LS + "b();");
    // Selecting another row and coming back proves that the memo is filled from the stored line
    // and not just left with the typed text. It also shows the separator turned back into a line
    // break.
    select(*f, "EventsListBox", {0});
    EXPECT_EQ(f->EventScripPreviewMemo->toPlainText(), "");
    select(*f, "EventsListBox", {1});
    EXPECT_EQ(f->EventScripPreviewMemo->toPlainText(), "a();\nb();");
    // Deleted, the name is offered again.
    click(*f, "DeleteEventBtn");
    EXPECT_EQ(f->EventLines(), QStringList({"onActivate="}));
    click(*f, "NewEventBtn");
    // findText() gives -1 for a name that is not in the list.
    EXPECT_GE(f->EventNameCB->findText("onPause"), 0);
    EXPECT_TRUE(f->AddEventPanel->isVisible());
    // Focus going elsewhere in the dialog closes the panel.
    f->activateWindow();
    f->EventsListBox->setFocus();
    QCoreApplication::processEvents();
    // Asserted before the panel is judged: if the focus had not moved, the check after it would
    // say nothing about closing on lost focus.
    ASSERT_EQ(QApplication::focusWidget(), f->EventsListBox);
    EXPECT_FALSE(f->AddEventPanel->isVisible());

    // Free names on a Flash movie: typed, spaces discarded, a function body.
    set(*f, "FilePathOrURL", "/m/movie.swf");
    tab(*f, f->EventsTabSheet);
    click(*f, "NewEventBtn");
    EXPECT_TRUE(f->EventNameCB->isEditable());
    EXPECT_FALSE(f->AddEventBtn->isEnabled());
    // Typed key by key, so that the edit can discard the blank on its own: "my Event" arrives as
    // "myEvent". Return then does the work of the add button.
    QTest::keyClicks(f->EventNameCB->lineEdit(), "my Event");
    EXPECT_EQ(f->EventNameCB->currentText(), "myEvent");
    QTest::keyClick(f->EventNameCB->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(f->EventLines().last(), "myEvent=function myEvent(){" + LS + LS + "}");
}

TEST_F(MultimediaDialog, TheJavaScriptEditorEditsAnEventsScriptAndName)
{
    // The variable is kept and put back at the end, since allowDialogs() changes how this process
    // treats dialogs and later tests must not inherit that.
    const QByteArray noninteractive = qgetenv("TESSIVO_NONINTERACTIVE");
    allowDialogs();
    auto f = open("/m/movie.swf");
    tab(*f, f->EventsTabSheet);
    // The first row is carried out by hand below and lends just its expected line. Cancel must
    // leave the line from that step unchanged, and for onActivate the new script is taken but the
    // new name is not.
    const struct {
        int row;
        QString newName;
        const char* button;
        QString expected;
    } cases[] = {
        {1, "renamed", "Button1", "renamed=x();" + LS + "y();"},
        {1, "ignored", "CancelBtn", "renamed=x();" + LS + "y();"},
        // The activation script keeps its name.
        {0, "other", "Button1", "onActivate=x();" + LS + "y();"},
    };
    bool editorSeen = false;
    // Set up before the click, because the click does not return until the editor has closed. The
    // handler works the editor from inside that call.
    whenModalShows([&](QWidget* w) {
        const auto* editor = dynamic_cast<const tessivo::TDrivenText*>(w->findChild<QWidget*>("Editor"));
        ASSERT_NE(editor, nullptr);
        // The new function body is stored with line separators, and the editor shows them as
        // normal line breaks.
        EXPECT_EQ(editor->DrivenText(), "function e(){\n\n}");
        editorSeen = true;
        run(*w, {{"set", QJsonObject{{"Editor", "x();\ny();"}, {"ScriptName", "renamed"}}}});
        run(*w, {{"click", "Button1"}});
    });
    click(*f, "NewEventBtn");
    set(*f, "EventNameCB", "e");
    click(*f, "AddEventBtn");
    // Without this a dialog that did not open would go unnoticed, as the checks in the handler
    // would not have run.
    EXPECT_TRUE(editorSeen);
    EXPECT_EQ(f->EventLines().at(1), cases[0].expected);
    for (const auto& c : {cases[1], cases[2]}) {
        SCOPED_TRACE(c.button);
        select(*f, "EventsListBox", {c.row});
        whenModalShows([&](QWidget* w) {
            run(*w, {{"set", QJsonObject{{"Editor", "x();\ny();"}, {"ScriptName", c.newName}}}});
            run(*w, {{"click", c.button}});
        });
        click(*f, "EditEventBtn");
        EXPECT_EQ(f->EventLines().at(c.row), c.expected);
    }
    qputenv("TESSIVO_NONINTERACTIVE", noninteractive);
}

TEST_F(MultimediaDialog, FilesFoldersAndURLsComeFromAnsweredQuestions)
{
    const QString media = file("media/clip.mp4");
    auto f = open(media);
    tab(*f, f->PlayerTabSheet);
    // Only videos join a video's playlist.
    const QString other = file("media/other.mp4"), sound = file("media/s.mp3");
    // Two files are answered but one is a sound, which is passed over without holding up the
    // other.
    answerFiles(*f, {other, sound});
    click(*f, "AddFilesBtn");
    EXPECT_EQ(f->PlaylistLines(), QStringList({"clip.mp4=" + media, "other.mp4=" + other}));

    // A folder: its files before its subfolders, dot folders and links to
    // folders passed over (one of them a loop), a link to a file taken.
    const QString root = dir + "tree";
    file("tree/b.mp4");
    file("tree/a.mp4");
    file("tree/notes.txt");
    file("tree/.hidden/h.mp4");
    file("tree/sub/c.flv");
    // The link points back to the folder that holds it, so a walk that followed it would go round
    // without end.
    ASSERT_EQ(QFile::link(root + "/sub", root + "/sub/loop"), true);
    ASSERT_EQ(QFile::link(root + "/a.mp4", root + "/sub/link.mp4"), true);
    EXPECT_TRUE(run(*f, {{"folder", root}}));
    click(*f, "AddFolderBtn");
    // Skips the two lines from before. A name is the path from the chosen folder on, that folder
    // included. The files come sorted, a.mp4 before b.mp4 though it was made later, and notes.txt
    // is left out.
    EXPECT_EQ(f->PlaylistLines().mid(2), QStringList({"tree/a.mp4=" + root + "/a.mp4", "tree/b.mp4=" + root + "/b.mp4",
                                                      "tree/sub/c.flv=" + root + "/sub/c.flv",
                                                      "tree/sub/link.mp4=" + root + "/sub/link.mp4"}));
    EXPECT_TRUE(f->isEnabled());
    // A URL, and text that is none.
    answerText(*f, "https://h.org/x.mp4");
    click(*f, "AddURLBtn");
    answerText(*f, "not a url");
    click(*f, "AddURLBtn");
    EXPECT_EQ(f->PlaylistLines().last(), "https://h.org/x.mp4=https://h.org/x.mp4");
    // Two lines from the start, four from the folder and one address: "not a url" has added
    // nothing.
    EXPECT_EQ(f->PlaylistLines().size(), 7);

    // Renaming keeps the path; the path itself cannot be typed over.
    EXPECT_TRUE(run(*f, {{"edit", QJsonObject{{"list", "ResourcesListView"}, {"row", 1}, {"column", "Name"},
                                              {"text", "Intro=1"}}}}))
        << lastError.toStdString();
    // The typed "=" is stored as %3D, or the line would split after "Intro" and the path would be
    // wrong.
    EXPECT_EQ(f->PlaylistLines().at(1), "Intro%3D1=" + other);
    EXPECT_FALSE(run(*f, {{"edit", QJsonObject{{"list", "ResourcesListView"}, {"row", 1}, {"column", "Path"},
                                               {"text", "/etc/passwd"}}}}));
    // While a name is being typed the dialog stays open.
    f->ResourcesListView->editItem(f->ResourcesListView->topLevelItem(1), 0);
    EXPECT_FALSE(f->close());
    f->accept();
    EXPECT_TRUE(f->isVisible());
    // The key goes to the cell's edit if that has the focus, else to the list. Escape gives up the
    // edit, so the name must be as it was.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f->ResourcesListView, Qt::Key_Escape);
    f->ResourcesListView->closePersistentEditor(f->ResourcesListView->topLevelItem(1), 0);
    EXPECT_EQ(f->PlaylistLines().at(1), "Intro%3D1=" + other);
    // Line 0 is the media itself: never deleted.
    select(*f, "ResourcesListView", {0});
    EXPECT_FALSE(f->DeleteFiles->isEnabled());
    // Row 0 is selected together with two others and is simply kept: of the seven lines, 1 and 6
    // go and five remain. The former row 2 moves up to row 1.
    select(*f, "ResourcesListView", {0, 1, 6});
    click(*f, "DeleteFiles");
    EXPECT_EQ(f->PlaylistLines().size(), 5);
    EXPECT_EQ(f->PlaylistLines().at(0), "clip.mp4=" + media);
    EXPECT_EQ(f->PlaylistLines().at(1), "tree/a.mp4=" + root + "/a.mp4");
    EXPECT_EQ(f->ResourcesListView->currentIndex().row(), 1) << "the nearest remaining row is selected";

    // A Flash movie's resources take every kind of file.
    set(*f, "FilePathOrURL", "/m/x.swf");
    tab(*f, f->ResourcesTabSheet);
    EXPECT_FALSE(f->AddURLBtn->isEnabled());
    // The same sound that a video's playlist passed over is taken here, in the order of the
    // answer.
    answerFiles(*f, {sound, media});
    click(*f, "AddFilesBtn");
    EXPECT_EQ(f->ResourceLines(), QStringList({"s.mp3=" + sound, "clip.mp4=" + media}));
}

TEST(MultimediaFolderWalk, StopsAtItsBoundAndWhenCancelled)
{
    const QString root = testTempDir() + "/walk";
    ASSERT_TRUE(QDir().mkpath(root));
    // Six files, f0 to f5: more than the bound of 4 used below, and enough for the walk to ask its
    // callback several times.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(writeFileBytes(root + QStringLiteral("/f%1.mp4").arg(i), "x"));
    const TFolderWalk all = WalkMediaFolder(root, 3, [] { return true; });
    EXPECT_EQ(all.Lines.size(), 6);
    EXPECT_TRUE(all.Lines.front().startsWith("walk/f0.mp4="));
    // Reaching the bound and being cancelled are reported apart, so a caller can tell a cut list
    // from one the user gave up.
    const TFolderWalk bounded = WalkMediaFolder(root, 3, [] { return true; }, 4);
    EXPECT_TRUE(bounded.LimitReached);
    EXPECT_FALSE(bounded.Cancelled);
    int asked = 0;
    // The callback answers true twice and false the third time. A cancelled walk hands back no
    // lines at all, not the part it had found.
    const TFolderWalk cancelled = WalkMediaFolder(root, 3, [&] { return ++asked < 3; });
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_TRUE(cancelled.Lines.isEmpty());
}

TEST_F(MultimediaDialog, ThePosterFromAFileClearedGrabbedAndItsBorder)
{
    auto f = open("/m/movie.swf");
    const QString red = picture("red.png", Qt::red);
    answerFiles(*f, {red});
    click(*f, "SelectPosterImagetBtn");
    // The state gives the poster as width and height, here the default size of picture().
    EXPECT_EQ(f->StateJson()["poster"].toArray(), QJsonArray({40, 30}));
    EXPECT_EQ(f->PosterFile(), red);
    // Not a picture: passed over, the poster as it was.
    answerFiles(*f, {file("not.png", "text")});
    click(*f, "SelectPosterImagetBtn");
    EXPECT_EQ(f->PosterFile(), red);

    // The border preview: a frame of the border's width over the picture.
    f->PosterImagePaintBox->resize(80, 60);
    for (const auto& [border, width] : {std::pair{"None", 0}, {"Thin", 1}, {"Medium", 3}, {"Thick", 5}}) {
        SCOPED_TRACE(border);
        set(*f, "BorderWidth", border);
        const QImage shot = f->PosterImagePaintBox->grab().toImage();
        // Reads eight pixels inwards from the left edge at half height. For "Medium" the border is
        // 3 wide: x 0 to 2 are black, 3 to 7 red.
        for (int x = 0; x < 8; ++x) {
            const QColor c = shot.pixelColor(x, 30);
            EXPECT_EQ(c, x < width ? QColor(Qt::black) : QColor(Qt::red)) << x;
        }
    }

    TStampObjectList model;
    auto& object = *static_cast<MM*>(model.AddNewObject(skMultimedia, kStampModelVersion));
    f->ApplyToObject(object);
    EXPECT_EQ(object.PosterFilename, red);
    // A picture chosen from a file is kept by its path. A grabbed frame, which has no file of the
    // user's, is embedded instead.
    EXPECT_FALSE(object.PosterEmbedded);
    EXPECT_EQ(object.PosterGraphic.size(), QSize(40, 30));
    // The value left by the last round of the loop above.
    EXPECT_EQ(object.Border, MM::btThick);

    click(*f, "ClearPosterImageBtn");
    EXPECT_TRUE(f->StateJson()["poster"].isNull());
    // Applied to the same object again, to show that clearing also removes what the first time had
    // stored.
    f->ApplyToObject(object);
    EXPECT_EQ(object.PosterFilename, QString());
    EXPECT_TRUE(object.PosterGraphic.isNull());
}

TEST_F(MultimediaDialog, EditingAnObjectChangesItOnlyOnOK)
{
    const QByteArray noninteractive = qgetenv("TESSIVO_NONINTERACTIVE");
    allowDialogs();
    TStampObjectList model;
    auto& object = *static_cast<MM*>(model.AddNewObject(skMultimedia, kStampModelVersion));
    object.MediaFilename = "https://vimeo.com/42";
    object.Border = MM::btThin;
    // Both rounds use one object, so the order counts: Cancel comes first and has to leave the
    // original values for the OK round to find.
    for (const auto& [button, accepted] : {std::pair{"CancelBtn", false}, {"OKBtn", true}}) {
        SCOPED_TRACE(button);
        bool shown = false;
        // The name is captured anew because a structured binding cannot be captured by a lambda in
        // C++17.
        whenModalShows([&, button = button](QWidget* w) {
            auto* f = dynamic_cast<TInsertMultimediaForm*>(w);
            ASSERT_NE(f, nullptr);
            // The dialog must open with the object's values before anything is changed. In the
            // second round this also shows that Cancel changed nothing.
            EXPECT_EQ(f->FilePathOrURL->text(), "https://vimeo.com/42");
            EXPECT_EQ(f->BorderWidth->currentText(), "Thin");
            set(*w, "FilePathOrURL", "/m/movie.swf");
            set(*w, "BorderWidth", "Thick");
            click(*w, button);
            shown = true;
        });
        EXPECT_EQ(EditMultimediaObject(nullptr, object), accepted);
        EXPECT_TRUE(shown);
        EXPECT_EQ(object.MediaFilename, accepted ? "/m/movie.swf" : "https://vimeo.com/42");
        EXPECT_EQ(object.Border, accepted ? MM::btThick : MM::btThin);
    }
    EXPECT_EQ(object.PlayerName, "/m/movie.swf");
    EXPECT_EQ(object.PlayerType, MM::ptFile);
    qputenv("TESSIVO_NONINTERACTIVE", noninteractive);
}

TEST_F(MultimediaDialog, TheWindowDriverSeesTheDialogAndItsQuestions)
{
    const QString report = dir + "report.jsonl";
    // Set before the form opens, since the "shown" line is written at that moment.
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    {
        auto f = open(file("song.mp3"));
        // Queued for the question that the snapshot button asks about a sound. "no" declines the
        // offer to choose a picture.
        answer(*f, "no");
        click(*f, "TakeSnapshotBtn");
        tab(*f, f->PlayerTabSheet);
        const QString two = file("two.mp3");
        answerFiles(*f, {two});
        click(*f, "AddFilesBtn");
    }
    qunsetenv("TESSIVO_UI_REPORT");
    QFile in(report);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QList<QJsonObject> events;
    // One JSON object per line. Splitting leaves an empty piece after the last line break, which
    // is skipped.
    for (const QByteArray& line : in.readAll().split('\n'))
        if (!line.isEmpty())
            events << QJsonDocument::fromJson(line).object();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0]["event"].toString(), "shown");
    EXPECT_EQ(events[0]["window"].toString(), "InsertMultimedia");
    // The line records the dialog as it was when shown, before open() entered the media, so OK is
    // still disabled although a song follows.
    EXPECT_FALSE(events[0]["okEnabled"].toBool()) << "no media yet";
    EXPECT_TRUE(events[0]["controls"].toObject().contains("TakeSnapshotBtn"));
    EXPECT_EQ(events[1]["event"].toString(), "message");
    EXPECT_EQ(events[1]["kind"].toString(), "confirm");
    EXPECT_TRUE(events[1]["text"].toString().contains("no picture to grab"));
    EXPECT_EQ(events[1]["answer"].toString(), "no");
    EXPECT_EQ(events[2]["kind"].toString(), "open");
    EXPECT_EQ(events[2]["text"].toString(), dir + "two.mp3");
    EXPECT_EQ(events[2]["answer"].toString(), "ok");
}

TEST_F(MultimediaDialog, WindowSizesKeepANumberAndAreEditableOnlyForAFloatingWindow)
{
    auto f = open("/m/movie.swf");
    EXPECT_FALSE(f->FloatingWindow->isEnabled());
    // The edit is on the page in front but disabled, so the driver has to refuse it until the
    // playback style asks for a floating window.
    EXPECT_FALSE(run(*f, {{"set", QJsonObject{{"FloatingWindowWidth", "400"}}}}));
    set(*f, "PlaybackStyle", "Floating window");
    EXPECT_TRUE(f->FloatingWindow->isEnabled());
    // Left with text that is no number, an edit takes back its value.
    QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
    // The focus events are sent by hand. On the way in the edit notes its value, 320, and on the
    // way out it puts that back if the text is no number. A negative offset is a number and stays.
    QCoreApplication::sendEvent(f->FloatingWindowWidth, &in);
    set(*f, "FloatingWindowWidth", "4x0");
    QCoreApplication::sendEvent(f->FloatingWindowWidth, &out);
    EXPECT_EQ(f->FloatingWindowWidth->text(), "320");
    QCoreApplication::sendEvent(f->FloatingWindowHOffset, &in);
    set(*f, "FloatingWindowHOffset", "-15");
    QCoreApplication::sendEvent(f->FloatingWindowHOffset, &out);
    EXPECT_EQ(f->FloatingWindowHOffset->text(), "-15");
    // Text that never left its edit: the defaults.
    set(*f, "FloatingWindowHeight", "tall");
    set(*f, "FloatingWindowVOffset", "");
    TStampObjectList model;
    auto& object = *static_cast<MM*>(model.AddNewObject(skMultimedia, kStampModelVersion));
    // The last two edits got no focus events, so their bad text is still there when the form is
    // applied. The object then gets 240 and 0, not the text and not an error.
    f->ApplyToObject(object);
    EXPECT_EQ(object.PlaybackStyle, MM::psFloating);
    EXPECT_EQ(object.FloatingWindowWidth, 320);
    EXPECT_EQ(object.FloatingWindowHeight, 240);
    EXPECT_EQ(object.FloatingWindowHOffset, -15);
    EXPECT_EQ(object.FloatingWindowVOffset, 0);
}

class MultimediaDialogGrab : public MultimediaDialog {
protected:
    // The base set-up comes first because the video goes into the folder it makes. Without ffmpeg
    // the tests are skipped, not failed.
    void SetUp() override
    {
        MultimediaDialog::SetUp();
        if (FFmpegProgram().isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed (package ffmpeg)";
        video = dir + "v.mp4";
        // Four seconds of ffmpeg's own test pattern at ten frames a second: 40 frames, the last at
        // 3.9 s. The pattern changes over time, which lets the tests tell one frame from another.
        const ProcessResult r = runProcess(FFmpegProgram(),
                                           {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                            "testsrc=duration=4:size=160x120:rate=10", "-pix_fmt", "yuv420p", video});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    QString video;
};

TEST_F(MultimediaDialogGrab, AGrabbedFrameBecomesTheCarriedPosterAndAFailedOneLeavesIt)
{
    auto f = open(video);
    answerText(*f, "2.7");
    click(*f, "TakeSnapshotBtn");
    // The reference is grabbed straight from the file. The pictures are compared by their
    // signal-to-noise ratio, and above 40 dB they count as the same frame without having to match
    // bit for bit.
    const TVideoGrabResult direct = GrabVideoFrame(video, 2.7);
    ASSERT_FALSE(direct.Picture.isNull());
    EXPECT_GT(psnr(f->PosterPicture(), direct.Picture), 40.0);
    EXPECT_EQ(f->PosterFile(), QString());
    EXPECT_EQ(f->Notice().contains("built-in players"), true);

    // Past the end: the poster stays and the dialog says why.
    answerText(*f, "30");
    click(*f, "TakeSnapshotBtn");
    EXPECT_GT(psnr(f->PosterPicture(), direct.Picture), 40.0);
    EXPECT_TRUE(f->Notice().contains("no picture at 30.000 seconds")) << f->Notice().toStdString();

    // Applied: a file of the private temporary folder that the model carries.
    TStampObjectList model;
    auto& object = *static_cast<MM*>(model.AddNewObject(skMultimedia, kStampModelVersion));
    f->ApplyToObject(object);
    EXPECT_TRUE(object.PosterEmbedded);
    EXPECT_TRUE(object.PosterFilename.startsWith(GetTempFolder())) << object.PosterFilename.toStdString();
    // Read back from the file that the object names, so the check covers the written picture and
    // not just the one in memory.
    EXPECT_GT(psnr(QImage(object.PosterFilename), direct.Picture), 40.0);
    // Neither the group nor others may read the folder.
    EXPECT_EQ(QFileInfo(GetTempFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(MultimediaDialogGrab, WithoutFramesTheGrabberSaysWhyAndOffersAPicture)
{
    const QString blue = picture("blue.png", Qt::blue);
    const struct {
        QString media;
        const char* says;
    } cases[] = {
        {file("song.mp3"), "no picture to grab"},
        {file("movie.swf"), "Flash movies cannot be played"},
        {"https://h.org/clip.mp4", "not from a web address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media.toStdString());
        auto f = open(c.media);
        // The first answer declines, to show the reason with no poster set. In the second half two
        // answers are queued in the order they are used: "yes" to the offer and then the file.
        answer(*f, "no");
        click(*f, "TakeSnapshotBtn");
        EXPECT_TRUE(f->Notice().contains(c.says)) << f->Notice().toStdString();
        EXPECT_TRUE(f->PosterPicture().isNull());
        // Yes: the open dialog for a poster picture.
        answer(*f, "yes");
        answerFiles(*f, {blue});
        click(*f, "TakeSnapshotBtn");
        EXPECT_EQ(f->PosterFile(), blue);
    }

    auto f = open(video);
    // The video is already there from SetUp(), so an empty search path affects just the grab. The
    // path is put back right after the click, before the checks.
    const QByteArray path = qgetenv("PATH");
    QDir().mkpath(dir + "empty-bin");
    qputenv("PATH", QFile::encodeName(dir + "empty-bin"));
    answer(*f, "no");
    click(*f, "TakeSnapshotBtn");
    qputenv("PATH", path);
    EXPECT_EQ(f->Notice(), FFmpegMissingNotice());
    EXPECT_TRUE(f->PosterPicture().isNull());
}

TEST_F(MultimediaDialogGrab, TheGrabberPreviewsTheSlidersLastPositionAndGrabsIt)
{
    const QByteArray noninteractive = qgetenv("TESSIVO_NONINTERACTIVE");
    allowDialogs();
    {
        TGrabVideoFrameForm grabber(nullptr, video);
        grabber.show();
        // The first preview, at position 0, is made in the background. Waiting for both conditions
        // avoids taking an idle moment before it as the result.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grabber.Busy() && grabber.PreviewTenths() == 0; }, 20000));
        EXPECT_NEAR(grabber.Duration(), 4.0, 0.2);
        // The slider counts tenths of a second, so 39 is 3.9 s, the last frame of the four
        // seconds.
        EXPECT_EQ(grabber.FrameNum->maximum(), 39);
        EXPECT_EQ(grabber.FrameLabel->text(), "0.0 s of 4.0 s");
        // Quick moves: only the position the slider rests on is shown.
        for (int tenths : {5, 12, 27})
            grabber.FrameNum->setValue(tenths);
        EXPECT_EQ(grabber.FrameLabel->text(), "2.7 s of 4.0 s");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grabber.Busy() && grabber.PreviewTenths() == 27; }, 20000));
        const QImage expected = GrabVideoFrame(video, 2.7).Picture;
        EXPECT_GT(psnr(grabber.Preview(), expected), 40.0);
        // A low ratio to the frame at 0.5 s, the first of the quick moves, shows that the preview
        // is not a leftover from there.
        EXPECT_LT(psnr(grabber.Preview(), GrabVideoFrame(video, 0.5).Picture), 20.0);
        QTest::mouseClick(grabber.GrabBtn, Qt::LeftButton);
        EXPECT_EQ(grabber.result(), QDialog::Accepted);
        // Compared exactly, since the grabbed picture is the one on show and is not decoded again.
        EXPECT_EQ(grabber.Grabbed(), grabber.Preview());
    }
    // From the dialog: the frame a person grabs becomes the poster.
    auto f = open(video);
    bool grabbed = false;
    // The grabber is worked from inside the blocking click below. Its second wait matters:
    // clicking before the preview reaches 15 would risk taking the frame at 0.
    whenModalShows([&](QWidget* w) {
        auto* grabber = dynamic_cast<TGrabVideoFrameForm*>(w);
        ASSERT_NE(grabber, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grabber->Busy() && grabber->PreviewTenths() == 0; }, 20000));
        grabber->FrameNum->setValue(15);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grabber->Busy() && grabber->PreviewTenths() == 15; }, 20000));
        click(*w, "GrabBtn");
        grabbed = true;
    });
    click(*f, "TakeSnapshotBtn");
    EXPECT_TRUE(grabbed);
    EXPECT_GT(psnr(f->PosterPicture(), GrabVideoFrame(video, 1.5).Picture), 40.0);
    EXPECT_EQ(f->PosterFile(), QString());
    qputenv("TESSIVO_NONINTERACTIVE", noninteractive);
}

// Through the probe, as the stamp tool will: an object made in the dialog,
// saved, loaded into the dialog again and applied, prints the same.
TEST_F(MultimediaDialog, AnObjectComesBackUnchangedThroughTheDialogForEveryKind)
{
    const QString song = file("s.mp3"), two = file("t.mp3"), clip = file("c.mp4"), skin = file("skin.swf");
    const QString movie = file("m.swf"), asset = file("asset.xml"), poster = picture("p.png", Qt::green);
    // Each step is one probe argument. The page indexes are 0 general, 1 Flash options, 2
    // resources, 3 events and 4 player, the same for every kind because unused pages still count.
    // An "answer" stands before the click that asks for it.
    const struct {
        const char* name;
        QStringList steps;
    } cases[] = {
        {"flash movie",
         {"set:FilePathOrURL=" + movie, "set:OptionsPageControl=1", "set:FlashVarsMemo=a=1&b=2",
          "set:SWFPassContextMenuClick=true", "set:OptionsPageControl=2", "answer:" + asset, "click:AddFilesBtn",
          "set:OptionsPageControl=0", "answer:" + poster, "click:SelectPosterImagetBtn", "set:BorderWidth=Medium",
          "set:PlaybackStyle=Floating window", "set:FloatingWindowWidth=400", "set:FloatingWindowVAlign=Far"}},
        {"sound playlist",
         {"set:FilePathOrURL=" + song, "set:OptionsPageControl=4", "answer:" + two, "click:AddFilesBtn",
          "set:PlayerRepeat=true", "answer:https://h.org/player.swf", "click:PlayerURLBtn",
          "set:OptionsPageControl=3", "click:NewEventBtn", "set:EventNameCB=onPlay", "answer:play();",
          "click:AddEventBtn", "set:OptionsPageControl=0", "set:InstanceName=Inst", "set:EnableWhen=Page opened"}},
        {"video with skin",
         {"set:FilePathOrURL=" + clip, "set:OptionsPageControl=4", "set:VPlayerSkin=" + skin,
          "answer:" + movie, "click:PlayerFileBtn", "set:OptionsPageControl=0", "set:DisableWhen=Page closed"}},
        {"clip site 1",
         {"set:FilePathOrURL=https://youtu.be/abc", "set:OptionsPageControl=4", "set:YoutubeChromeless=true"}},
        {"clip site 2", {"set:FilePathOrURL=https://vimeo.com/123", "set:PlaybackStyle=Hidden"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = dir + c.name + QStringLiteral(" 1.stp"), second = dir + c.name + QStringLiteral(" 2.stp");
        const ProcessResult made = runProbe(QStringList{"mmdialog", "--out", first} + c.steps + QStringList{"ok"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        // The second run has no step but "ok", so a difference in its output can come only from
        // loading the object into the dialog or applying it again.
        const ProcessResult again = runProbe({"mmdialog", "--model", first, "--out", second, "ok"});
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(again.out, made.out);
        const ProcessResult dumped = runProbe({"stampmodel", "dump", second});
        ASSERT_EQ(dumped.exitCode, 0) << dumped.err.toStdString();
        // The second file is dumped by another command, so the saved model is judged and not just
        // what the dialog printed.
        const QJsonObject saved = QJsonDocument::fromJson(dumped.out).object()["objects"].toArray()[0].toObject();
        EXPECT_EQ(saved, QJsonDocument::fromJson(made.out).object());
        // The flash movie is the one case that sets a poster; the others must not gain one on the
        // way.
        EXPECT_EQ(saved["PosterFilename"].toString(), QString(c.name) == QLatin1String("flash movie") ? poster : "");
    }
}

TEST_F(MultimediaDialog, TheProbeSaysWhatItCannotDo)
{
    // Each list stops at its last step, for a different reason. AddURLBtn does exist, but its page
    // is not in front, so the answer is "hidden" and not "unknown control".
    const struct {
        QStringList steps;
        const char* says;
    } cases[] = {
        {{"ok"}, "OK is disabled"},
        {{"set:FilePathOrURL=/m/a.swf", "click:NoSuchButton"}, "unknown control"},
        {{"set:FilePathOrURL=/m/a.swf", "click:AddURLBtn"}, "hidden"},
        {{"set:FilePathOrURL=/m/a.swf", "set:TransparentBackground=maybe"}, "true or false"},
        {{"jump"}, "unknown step"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = runProbe(QStringList{"mmdialog"} + c.steps);
        EXPECT_EQ(r.exitCode, 1) << c.says;
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
}

} // namespace
