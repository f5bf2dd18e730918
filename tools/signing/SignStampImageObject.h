#pragma once
// The picture of a signature's appearance: a picture stamp that remembers
// the file it was given, so that a signing run may place another one (its
// picture made transparent) for the time of the run.
//
// One tolerance rule serves the preview and the output: a pixel whose
// distance sqrt(dr^2 + dg^2 + db^2) from the transparent colour is at most
// the tolerance becomes transparent, so the signed file shows what the
// window showed.

#include "stamps/objects/StampImageObject.h"

#include "core/streaming/ObjectStreaming.h"

#include <QImage>
#include <QString>
#include <cstdint>

namespace tessivo::signing {

bool ApplyTransparentColor(pdf::engine::TStampObject& object, TColor color, int tolerance, bool preview,
                           QString* error);

class TSignStampImageObject : public stamps::TStampImageObject {
public:
    TSignStampImageObject(pdf::engine::TStampObjectList* owner, int32_t version);
    // Deletes the temporary PNG.
    ~TSignStampImageObject() override;

    // Forgets the preview's backup, deletes the temporary PNG, then the
    // inherited setter; remembers the name, so that the file a signing run
    // switches to for the moment can be set back.
    void SetImageFileName(const QString& name) override;
    // Back to the file last set through SetImageFileName (the temporary PNG
    // deleted) after a run.
    void RestoreOriginalImageFile();

    QString FOriginalImageFile;
    // The picture with its transparency, made for a run in the private
    // temporary folder (mode 0600, an unpredictable name).
    QString FTempPNGFile;
    // The preview as drawn before any transparency was applied to it.
    QImage FPreviewBackup;

private:
    friend bool ApplyTransparentColor(pdf::engine::TStampObject&, TColor, int, bool, QString*);
    bool switching_ = false;
};

// A TColor (red in the low byte) as an opaque RGB value.
QRgb ColorToRgb(TColor color);
TColor RgbToColor(QRgb rgb);

// Clears (alpha 0) every pixel of image whose distance from color is at
// most tolerance; image becomes ARGB32 (not premultiplied) first. Pixels
// already transparent stay so. Returns the number of pixels cleared.
int64_t ClearColorPixels(QImage& image, QRgb color, int tolerance);

// The preview (preview true): the object's preview bitmap with the colour's
// pixels cleared, from the copy kept before the first change. The output
// (preview false): the object's frame written as an RGBA PNG with the
// colour cleared and every other pixel opaque, into FTempPNGFile, which the
// object then reads. False, error saying why, when the object is no picture
// of a signature, its picture cannot be read or the PNG cannot be written.
bool ApplyTransparentColor(pdf::engine::TStampObject& object, TColor color, int tolerance, bool preview,
                           QString* error = nullptr);
// Puts the preview's backup back; false when there is none.
bool RestorePreviewBitmap(pdf::engine::TStampObject& object);

} // namespace tessivo::signing
