#pragma once
// The multimedia stamp: a video, an audio file or playlist, a Flash movie or
// a web clip placed on the stamped pages as a RichMedia annotation, played by
// a Flash player asset (a player file, a player at a URL, or the movie
// itself). It writes no page content: each output gets one set of RichMedia
// objects and every stamped page an annotation that refers to them. Stamp
// kind 4.
//
// The settings are stored as the published properties below, in their
// declaration order, in a zlib block of the component property stream,
// followed by the files the model carries.

#include "pdf/engine/stamp/StampObject.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tessivo::stamps {

using pdf::engine::TPasswordPDFSecurity;
using pdf::engine::TPDFMatrixRec;
using pdf::engine::TPDFObject;
using pdf::engine::TPDFRectRec;
using pdf::engine::TPDFXrefObj;
using pdf::engine::TStampObject;
using pdf::engine::TStampObjectList;

class TStampMultimediaObject : public TStampObject {
    Q_GADGET
public:
    enum TMMPlayerType { ptFile, ptURL, ptResource };
    Q_ENUM(TMMPlayerType)
    enum TMMPlayerExOption { poAutoStart = 1, poRepeat = 2, poChromeless = 4 };
    Q_DECLARE_FLAGS(TMMPlayerExOptions, TMMPlayerExOption)
    Q_FLAG(TMMPlayerExOptions)
    enum TMMActivateType { mmActivateOnClick, mmActivateOnPageOpen, mmActivateOnPageVisible };
    Q_ENUM(TMMActivateType)
    enum TMMDeactivateType { mmDisableFromContextMenu, mmDisableOnPageClose, mmDisableOnPageInvisible };
    Q_ENUM(TMMDeactivateType)
    enum TMMPlaybackStyle { psEmbeded, psFloating, psHidden };
    Q_ENUM(TMMPlaybackStyle)
    enum TMMFloatingWindowAlign { alNear, alCenter, alFar };
    Q_ENUM(TMMFloatingWindowAlign)
    enum TScreenAnnotBorderType { btNone, btThin, btMedium, btThick };
    Q_ENUM(TScreenAnnotBorderType)

    // The stored properties, in the order the record holds them.
    Q_PROPERTY(float Width MEMBER Width)
    Q_PROPERTY(float Height MEMBER Height)
    Q_PROPERTY(bool MaintainAspectRatio MEMBER MaintainAspectRatio)
    Q_PROPERTY(QString PlayerName MEMBER PlayerName)
    Q_PROPERTY(TMMPlayerType PlayerType MEMBER PlayerType)
    Q_PROPERTY(QString MediaFilename MEMBER MediaFilename)
    Q_PROPERTY(QByteArray FlashVars MEMBER FlashVars)
    Q_PROPERTY(QString Resources MEMBER Resources)
    Q_PROPERTY(QString PlayListFiles MEMBER PlayListFiles)
    Q_PROPERTY(QString Events MEMBER Events)
    Q_PROPERTY(TMMPlaybackStyle PlaybackStyle MEMBER PlaybackStyle)
    Q_PROPERTY(TMMActivateType ActivateType MEMBER ActivateType)
    Q_PROPERTY(TMMDeactivateType DeactivateType MEMBER DeactivateType)
    Q_PROPERTY(TScreenAnnotBorderType Border MEMBER Border)
    Q_PROPERTY(bool TransparentBackground MEMBER TransparentBackground)
    Q_PROPERTY(bool SWFPassContextMenuClick MEMBER SWFPassContextMenuClick)
    Q_PROPERTY(QByteArray InstanceName MEMBER InstanceName)
    Q_PROPERTY(int FloatingWindowWidth MEMBER FloatingWindowWidth)
    Q_PROPERTY(int FloatingWindowHeight MEMBER FloatingWindowHeight)
    Q_PROPERTY(TMMFloatingWindowAlign FloatingWindowHAlign MEMBER FloatingWindowHAlign)
    Q_PROPERTY(TMMFloatingWindowAlign FloatingWindowVAlign MEMBER FloatingWindowVAlign)
    Q_PROPERTY(int FloatingWindowHOffset MEMBER FloatingWindowHOffset)
    Q_PROPERTY(int FloatingWindowVOffset MEMBER FloatingWindowVOffset)
    Q_PROPERTY(TMMPlayerExOptions PlayerExOptions READ playerExOptions WRITE setPlayerExOptions)

public:
    TStampMultimediaObject(TStampObjectList* owner, int32_t version);

    void Assign(const TStampObject& source) override;
    void WriteContent(const pdf::engine::TDynamicStampVars* page, const TPDFRectRec& box, QIODevice* content) override;
    void WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output, TPasswordPDFSecurity* handler) override;
    // The RichMedia annotation at counter's number; the objects it refers
    // to follow it, written once per output. False (Failed set) when the
    // output could not be written or a player file could not be read.
    bool WriteAnnotation(const TPDFObject* page, const TPDFMatrixRec& pageMatrix, int32_t& counter, TPDFXrefObj* xref,
                         TPasswordPDFSecurity* handler, QIODevice* output) override;
    void ResetForDocument() override;
    // Throws EStampStreamError naming a file the model should carry but
    // that cannot be read.
    void SaveToStream(QIODevice& stream, bool embed) override;
    void LoadFromStream(QIODevice& stream) override;
    QString GetDisplayName() const override;
    QString UnavailableReason() override;
    QString OutputProblem() override;

    // The settings block alone (the property list, uncompressed).
    QByteArray PropertyRecord() const;
    // Reads a property list; throws EStampStreamError naming the property
    // that is damaged.
    void ReadPropertyRecord(QIODevice& device);

    TMMPlayerExOptions playerExOptions() const { return PlayerExOptions; }
    void setPlayerExOptions(TMMPlayerExOptions options) { PlayerExOptions = options; }

    // The poster file (empty: none) and whether the model carries it.
    void SetPosterFile(const QString& file, bool embedded);

    float Width = 100;
    float Height = 100;
    bool MaintainAspectRatio = false; // the dialog's; the writer does not read it
    QString MediaFilename;
    QString PlayerName;
    TMMPlayerType PlayerType = ptFile;
    QByteArray FlashVars; // ANSI
    QString Resources;    // lines of name "=" path
    TMMPlayerExOptions PlayerExOptions;
    QString PlayListFiles; // line 0 is the media file
    QString Events;        // lines of event name "=" script; line 0 "onActivate"
    TMMActivateType ActivateType = mmActivateOnClick;
    TMMDeactivateType DeactivateType = mmDisableFromContextMenu;
    QString PosterFilename; // empty: no poster
    bool PosterEmbedded = false;
    TScreenAnnotBorderType Border = btNone;
    bool TransparentBackground = false;
    bool SWFPassContextMenuClick = false;
    int FloatingWindowWidth = 320;
    int FloatingWindowHeight = 240;
    int FloatingWindowHOffset = 0;
    int FloatingWindowVOffset = 0;
    TMMFloatingWindowAlign FloatingWindowHAlign = alNear;
    TMMFloatingWindowAlign FloatingWindowVAlign = alNear;
    // The annotation dictionary's tail for the current output (without
    // /NM, which each annotation encodes with its own number).
    QByteArray RichMediaText;
    TMMPlaybackStyle PlaybackStyle = psEmbeded;
    QImage PosterGraphic;

private:
    bool writeRichMedia(const TPDFRectRec& rect, QIODevice* output, TPasswordPDFSecurity* handler, TPDFXrefObj* xref,
                        int32_t& c);
    QString playerProblem() const;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TStampMultimediaObject::TMMPlayerExOptions)

// The file-name lines of a multi-line text as (name, value) pairs.
struct TMMLine {
    QString Name;
    QString Value;
};
std::vector<TMMLine> SplitMMLines(const QString& text);

// 0 unsupported, 1 Flash movie, 2 audio or playlist, 3 video, 4 and 5 web
// clips of the two video sites.
int GetMediaKind(const QString& fileOrURL);
// The lower-cased host of a URL ("scheme://[user@]host[:port]/..."), empty
// when the text has no "://".
QString URLHost(const QString& text);
// By the lower-cased extension; empty for a type the writer does not name.
QByteArray GetMediaMimeType(const QString& file);
QString RemoveSemicolons(const QString& name);
// A well-formed XSPF playlist of the lines' names (useNames) or paths, in
// order; false when the stream could not be written.
bool WriteXSPFPlaylist(const std::vector<TMMLine>& list, bool useNames, QIODevice& stream);

// Makes the stamp model able to read and make multimedia stamps.
void RegisterStampMultimediaKind();

} // namespace tessivo::stamps
