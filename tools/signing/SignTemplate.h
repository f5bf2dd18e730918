#pragma once
// Signature templates: every setting of the add-signature tool as a ".sig"
// file ("SIG-1.0", then one zlib stream of the component stream and, when
// resources are embedded, the appearance object's data after it). The same
// bytes without embedding are the tool's remembered settings ("LastUsed").
//
// The time-stamp password is never written: one read from an older template
// lives in TSAPassword for the session only. An embedded PKCS#12 file is
// unpacked into the private temporary folder (mode 0700) as a file of mode
// 0600 under an unpredictable name, and deleted with its certificate.

#include "core/streaming/CfgTemplatesUtils.h"
#include "pdf/reader/certs/Certificates.h"
#include "tools/signing/SignStampImageObject.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::signing {

inline constexpr char kSignTemplateSignature[] = "SIG-1.0";

class TSignTemplate : public TCfgCustomTemplate {
    Q_OBJECT
    // A time-stamp password is read from older templates but never written.
    Q_CLASSINFO("secret:TSAPassword", "")
    Q_PROPERTY(QByteArray SignersName MEMBER SignersName)
    Q_PROPERTY(QByteArray SignersReason MEMBER SignersReason)
    Q_PROPERTY(QByteArray SignersLocation MEMBER SignersLocation)
    Q_PROPERTY(QByteArray SignersContactInfo MEMBER SignersContactInfo)
    Q_PROPERTY(int AppearanceType MEMBER AppearanceType)
    Q_PROPERTY(QString AppearanceGraphicFilename MEMBER AppearanceGraphicFilename)
    Q_PROPERTY(int GraphicPageIndex MEMBER GraphicPageIndex)
    Q_PROPERTY(bool PatternedCanvas MEMBER PatternedCanvas)
    Q_PROPERTY(tessivo::TColor TransparentColor MEMBER TransparentColor)
    Q_PROPERTY(int TransparentColorTolerance MEMBER TransparentColorTolerance)
    Q_PROPERTY(int SignPosPageIndex MEMBER SignPosPageIndex)
    Q_PROPERTY(QByteArray SignPosPagesList MEMBER SignPosPagesList)
    Q_PROPERTY(QByteArray SignatureFieldName MEMBER SignatureFieldName)
    Q_PROPERTY(int SignPositionType MEMBER SignPositionType)
    Q_PROPERTY(QByteArray SignatureX MEMBER SignatureX)
    Q_PROPERTY(QByteArray SignatureY MEMBER SignatureY)
    Q_PROPERTY(QByteArray SignatureWidth MEMBER SignatureWidth)
    Q_PROPERTY(QByteArray SignatureHeight MEMBER SignatureHeight)
    Q_PROPERTY(QByteArray SignatureXOffset MEMBER SignatureXOffset)
    Q_PROPERTY(QByteArray SignatureYOffset MEMBER SignatureYOffset)
    Q_PROPERTY(TRectPosition RelativeMainPosition MEMBER RelativeMainPosition)
    Q_PROPERTY(bool RelativeToKeywordPosition MEMBER RelativeToKeywordPosition)
    Q_PROPERTY(QByteArray RelativeKeyword MEMBER RelativeKeyword)
    Q_PROPERTY(Tunits Units MEMBER Units)
    Q_PROPERTY(int FileSaveModeType MEMBER FileSaveModeType)
    Q_PROPERTY(bool EmbedResources MEMBER EmbedResources)
    Q_PROPERTY(bool AddTimeStamp MEMBER AddTimeStamp)
    Q_PROPERTY(QByteArray TSAUrl MEMBER TSAUrl)
    Q_PROPERTY(QByteArray TSAUserName MEMBER TSAUserName)
    Q_PROPERTY(QByteArray TSAPassword MEMBER TSAPassword)
    Q_PROPERTY(int TSAHashAlgIndex MEMBER TSAHashAlgIndex)
    Q_PROPERTY(int SignHashAlgIndex MEMBER SignHashAlgIndex)

public:
    // The geometry's anchors and the length units, streamed by identifier.
    enum TRectPosition {
        recPTopLeft, recPTopCenter, recPTopRight, recPCenterLeft, recPCenter, recPCenterRight,
        recPBottomLeft, recPBottomCenter, recPBottomRight
    };
    Q_ENUM(TRectPosition)
    enum Tunits { uInches, uCM, uMM, uPicas, uPoints };
    Q_ENUM(Tunits)

    explicit TSignTemplate(QObject* owner = nullptr);
    ~TSignTemplate() override;

    // "Invalid template file" (ETemplateError) unless the stream begins with
    // "SIG-1.0". Any failure leaves the template as it was before and frees
    // (and so deletes the unpacked files of) what the stream had made.
    void LoadFromStream(QIODevice& stream) override;
    void SaveToStream(QIODevice& stream) override;
    void AfterLoad() override;
    void AfterSave() override;
    void DefineProperties(TPropertyFiler& filer) override;

    // The bytes of the remembered settings: the template saved without its
    // resources, whatever EmbedResources says.
    QByteArray LastUsedValue();

    pdf::TCertificate* Certificate() const { return FCertificate; }
    // Refers to certificate, freeing one it owned before (unless the same).
    void SetCertificate(pdf::TCertificate* certificate, bool owns);
    // Hands the certificate over to the caller (null when the template did
    // not own one); the template no longer refers to it.
    std::unique_ptr<pdf::TCertificate> TakeCertificate();
    bool OwnsCertificate() const { return FOwnsCertificate; }

    pdf::engine::TStampObject* AppearanceObject() const { return FAppearanceObject; }
    void SetAppearanceObject(pdf::engine::TStampObject* object, bool owns);
    std::unique_ptr<pdf::engine::TStampObject> TakeAppearanceObject();
    bool OwnsAppearanceObject() const { return FOwnsAppearanceObject; }

    // The appearance object "AppearanceGraphic" makes for the graphic's
    // file: a PDF page for a name ending in ".pdf" (any case), else a picture.
    static std::unique_ptr<pdf::engine::TStampObject> NewAppearanceObject(const QString& graphicFile, int32_t version);
    // That object with the graphic loaded: the picture, or page pageIndex
    // (from 1) of the PDF file. Null, with error saying why, when the PDF
    // file cannot be opened.
    static std::unique_ptr<pdf::engine::TStampObject> LoadAppearanceObject(const QString& graphicFile, int pageIndex,
                                                                           QString& error);

    QByteArray SignersName;
    QByteArray SignersReason;
    QByteArray SignersLocation;
    QByteArray SignersContactInfo;
    int AppearanceType = 0;
    QString AppearanceGraphicFilename;
    int GraphicPageIndex = 1;
    bool PatternedCanvas = false;
    TColor TransparentColor{clNone};
    int TransparentColorTolerance = 0;
    int SignPosPageIndex = 1;
    QByteArray SignPosPagesList;
    QByteArray SignatureFieldName;
    int SignPositionType = 1;
    QByteArray SignatureX = "0";
    QByteArray SignatureY = "0";
    QByteArray SignatureWidth = "100";
    QByteArray SignatureHeight = "100";
    QByteArray SignatureXOffset = "0";
    QByteArray SignatureYOffset = "0";
    TRectPosition RelativeMainPosition = recPCenter;
    bool RelativeToKeywordPosition = false;
    QByteArray RelativeKeyword;
    Tunits Units = uMM;
    int FileSaveModeType = 2;
    bool EmbedResources = false;
    bool AddTimeStamp = false;
    QByteArray TSAUrl;
    QByteArray TSAUserName;
    QByteArray TSAPassword;
    int TSAHashAlgIndex = 1;
    int SignHashAlgIndex = 1;

private:
    void readSelectedCert(TValueReader& reader);
    void readSelectedCertData(TValueReader& reader, const QByteArray& data);
    void readAppearanceGraphic(TValueReader& reader);

    pdf::TCertificate* FCertificate = nullptr;
    bool FOwnsCertificate = false;
    pdf::engine::TStampObject* FAppearanceObject = nullptr;
    bool FOwnsAppearanceObject = false;
    // What the load under way made; its data are read by AfterLoad.
    pdf::TCertificate* loadedCertificate_ = nullptr;
    pdf::engine::TStampObject* loadedAppearance_ = nullptr;
};

} // namespace tessivo::signing
