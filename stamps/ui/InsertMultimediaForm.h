#pragma once
// The multimedia dialog: the media file or URL, which tells the kind of
// media and so the player and its FlashVars; the extra assets or the
// playlist; the JavaScript event handlers; the poster picture; activation,
// window and border settings. The stamp tool window opens it for a
// multimedia stamp (EditMultimediaObject).
//
// Every file, folder, URL and text question goes through the prompter, so
// hidden runs and the window driver answer them.

#include "core/ui/FormBase.h"
#include "core/ui/Prompter.h"
#include "stamps/multimedia/StampMultimediaObject.h"

#include <QImage>
#include <QJsonObject>
#include <QStringList>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace tessivo::stamps {

// The Flash player of the second clip site; the clip travels as its
// "clip_id" parameter.
inline constexpr const char* kVimeoPlayerAddress = "https://vimeo.com/moogaloop.swf";
// The built-in players' names (the players themselves are not part of this
// build, and the stamp refuses an object that names one).
inline constexpr const char* kAudioPlayerName = "aplayer.swf";
inline constexpr const char* kVideoPlayerName = "vplayer.swf";

// A FlashVars value: "%", "&" and "=" escaped as %25, %26 and %3D, so that a
// media name holding them stays one value; characters beyond ASCII as the
// %XX of their UTF-8 bytes, so that the ANSI parameters keep them.
QString EscapeFlashVarsValue(const QString& value);

// A line of the resources or the playlist: name, "=", path or URL. "=" ends
// the name, so each "=" inside it is written %3D (a URL's query often holds
// one).
QString MediaLine(const QString& name, const QString& value);

// An event script as one line of the events text: each line break becomes
// U+2028, which JavaScript reads as a line break too; and back.
QString EventScriptToLine(const QString& script);
QString EventLineToScript(const QString& line);

// The files under folder as playlist or resource lines: relative name
// (starting with the folder's own name, "/" between parts), "=", full path.
// A folder's files come before its subfolders, each in name order;
// subfolders whose names begin with "." are passed over and links to
// folders are not followed. With kind 2 or 3 only files of that kind are
// taken. keepGoing is asked before each entry; at most maxEntries entries
// are looked at.
struct TFolderWalk {
    QStringList Lines;
    bool Cancelled = false;
    bool LimitReached = false;
};
inline constexpr int kMaxFolderEntries = 100000;
TFolderWalk WalkMediaFolder(const QString& folder, int kind, const std::function<bool()>& keepGoing,
                            int maxEntries = kMaxFolderEntries);

class TInsertMultimediaForm : public TForm {
public:
    explicit TInsertMultimediaForm(QWidget* owner = nullptr);
    ~TInsertMultimediaForm() override;

    // The object's settings into the controls (the loading part of
    // EditMultimediaObject).
    void LoadObject(const TStampMultimediaObject& object);
    // The controls' settings into the object, poster included.
    void ApplyToObject(TStampMultimediaObject& object);
    void SetEventsText(const QString& text);
    // Sets the kind's tabs, player, FlashVars, lists and event names for the
    // media named in FilePathOrURL. final: the object is about to be written
    // (media references become names inside the PDF); playlistFile: a
    // playlist of two or more tracks is referred to as its XSPF file.
    void UpdateForMediaKind(bool final, bool playlistFile);

    int MediaKind() const { return kind_; }
    QStringList ResourceLines() const { return resources_; }
    QStringList PlaylistLines() const { return playlist_; }
    QStringList EventLines() const { return events_; }
    QString PlayerName() const { return playerName_; }
    TStampMultimediaObject::TMMPlayerType PlayerType() const { return playerType_; }
    const QImage& PosterPicture() const { return poster_; }
    QString PosterFile() const { return posterFile_; }
    // The last notice the dialog gave (a grab it could not make, a folder cut
    // short), else the player notice while it shows.
    QString Notice() const;
    // One line of state for the probe and the window driver.
    QJsonObject StateJson() const;

    // Runs the event editor; by default the JavaScript editor, modal.
    struct TEditedScript {
        bool Accepted = false;
        QString Name;
        QString Script;
    };
    std::function<TEditedScript(QWidget* owner, const QString& script, const QString& name)> EditScriptHook;

    TPrompter Prompter;

    // Controls, under the names the window driver and the translations use.
    QLineEdit* FilePathOrURL = nullptr;
    QPushButton* Button1 = nullptr;
    QTabWidget* OptionsPageControl = nullptr;
    QWidget* GeneralOptionsTabSheet = nullptr;
    QWidget* SWFOptionsTabSheet = nullptr;
    QWidget* ResourcesTabSheet = nullptr;
    QWidget* EventsTabSheet = nullptr;
    QWidget* PlayerTabSheet = nullptr;
    QPlainTextEdit* FlashVarsMemo = nullptr;
    QWidget* PlayerCommomOptPanel = nullptr;
    QCheckBox* PlayerAutoStart = nullptr;
    QCheckBox* PlayerRepeat = nullptr;
    QCheckBox* YoutubeChromeless = nullptr;
    QStackedWidget* PlayerSpecificOptNotebook = nullptr;
    QLineEdit* VPlayerSkin = nullptr;
    QPushButton* SelectVPlayerSkinBtn = nullptr;
    QLabel* PlayerNotice = nullptr;
    QLineEdit* PlayerNameEdit = nullptr;
    QPushButton* PlayerFileBtn = nullptr;
    QPushButton* PlayerURLBtn = nullptr;
    QWidget* PosterImage = nullptr;
    // Draws the poster stretched, framed by the border width.
    QWidget* PosterImagePaintBox = nullptr;
    QPushButton* SelectPosterImagetBtn = nullptr;
    QPushButton* ClearPosterImageBtn = nullptr;
    QPushButton* TakeSnapshotBtn = nullptr;
    QComboBox* PlaybackStyle = nullptr;
    QComboBox* EnableWhen = nullptr;
    QComboBox* DisableWhen = nullptr;
    QComboBox* BorderWidth = nullptr;
    QGroupBox* FloatingWindow = nullptr;
    QLineEdit* FloatingWindowWidth = nullptr;
    QLineEdit* FloatingWindowHeight = nullptr;
    QLineEdit* FloatingWindowHOffset = nullptr;
    QLineEdit* FloatingWindowVOffset = nullptr;
    QComboBox* FloatingWindowHAlign = nullptr;
    QComboBox* FloatingWindowVAlign = nullptr;
    QCheckBox* TransparentBackground = nullptr;
    QCheckBox* SWFPassContextMenuClick = nullptr;
    QLineEdit* InstanceName = nullptr;
    QGroupBox* ResourcesGroupbox = nullptr;
    QTreeWidget* ResourcesListView = nullptr;
    QPushButton* AddFilesBtn = nullptr;
    QPushButton* AddFolderBtn = nullptr;
    QPushButton* AddURLBtn = nullptr;
    QPushButton* DeleteFiles = nullptr;
    QListWidget* EventsListBox = nullptr;
    QPlainTextEdit* EventScripPreviewMemo = nullptr;
    QToolButton* NewEventBtn = nullptr;
    QToolButton* EditEventBtn = nullptr;
    QToolButton* DeleteEventBtn = nullptr;
    QWidget* AddEventPanel = nullptr;
    QComboBox* EventNameCB = nullptr;
    QPushButton* AddEventBtn = nullptr;
    QPushButton* CancelAddNewEventBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // The handlers a person reaches through the controls.
    void AddFilesBtnClick();
    void AddFolderBtnClick();
    void AddURLBtnClick();
    void DeleteFilesClick();
    void SelectPosterImagetBtnClick();
    void ClearPosterImageBtnClick();
    void TakeSnapshotBtnClick();
    void NewEventBtnClick();
    void AddEventBtnClick();
    void EditEventBtnClick();
    void DeleteEventBtnClick();
    void PlayerFileBtnClick();
    void PlayerURLBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int r) override;
    void RescaleForm(double factor) override;

private:
    void buildGeneralTab();
    void buildPlayerTab();
    void buildResourcesGroup();
    void buildEventsTab();
    void setTabShown(QWidget* tab, bool shown);
    QStringList& shownList() { return showsPlaylist_ ? playlist_ : resources_; }
    void fillResources();
    void resourcesSelectionChanged();
    void fillEvents(int select);
    void eventsListClick();
    void previewMemoChanged();
    void setOfferedNames(const QStringList& names, bool unusedOnly);
    void playbackStyleChange();
    void setPoster(const QImage& picture, const QString& file);
    bool loadPosterFile(const QString& file);
    QString mediaFilter() const;
    bool takesFile(const QString& file) const;
    void addLines(const QStringList& lines);
    void tell(const QString& text);
    bool resourceNameEditing() const;
    QString mediaReference(bool final, bool playlistFile) const;

    int kind_ = 0;
    QString playerName_;
    TStampMultimediaObject::TMMPlayerType playerType_ = TStampMultimediaObject::ptFile;
    // A player file or URL the user chose for the video and audio kinds.
    QString customPlayer_;
    TStampMultimediaObject::TMMPlayerType customPlayerType_ = TStampMultimediaObject::ptFile;
    QString posterFile_;
    QImage poster_;
    QStringList resources_;
    QStringList playlist_;
    QStringList events_;
    bool showsPlaylist_ = false;
    bool freeEventNames_ = true;
    QStringList offeredNames_;
    QString lastNotice_;
    bool filling_ = false;
    QString sizeOnEntry_;
};

// Opens the dialog for the object, owned by the stamp window; on OK the
// object takes the settings and true is returned.
bool EditMultimediaObject(QWidget* stampWindow, TStampMultimediaObject& object);

} // namespace tessivo::stamps
