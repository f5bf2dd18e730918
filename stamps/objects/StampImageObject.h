#pragma once
// The picture stamp: one frame of a picture file (a GIF frame, a TIFF page,
// a comic-book page, or a single picture) placed as an image XObject, sized
// from its pixels by percentages or stretched over the page. Stamp kind 1.
// One image XObject serves every object and page of an output that shows the
// same frame of the same file.

#include "pdf/engine/stamp/StampObject.h"

#include "imaging/pictures/Graphic.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::stamps {

using pdf::engine::TPasswordPDFSecurity;
using pdf::engine::TPDFRectRec;
using pdf::engine::TPDFXrefObj;
using pdf::engine::TStampObject;
using pdf::engine::TStampObjectList;

class TStampImageObject : public TStampObject {
public:
    TStampImageObject(TStampObjectList* owner, int32_t version);

    void Assign(const TStampObject& source) override;
    void WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output, TPasswordPDFSecurity* handler) override;
    void WriteContent(const pdf::engine::TDynamicStampVars* page, const TPDFRectRec& box, QIODevice* content) override;
    void ResetForDocument() override;
    void SaveToStream(QIODevice& stream, bool embed) override;
    void LoadFromStream(QIODevice& stream) override;
    QString GetDisplayName() const override;
    QString OutputProblem() override;

    // Names the picture (stored and working name alike) and drops the
    // cached picture.
    virtual void SetImageFileName(const QString& name);

    // The placed width and height in box for the frame's pixels.
    void PlacedSize(const TPDFRectRec& box, double& w, double& h) const;

    QString ImageFileName;  // the file read (a temporary file for a carried one)
    QString StoredFileName; // the name the model holds
    int32_t WidthPercent = 100;  // 0: the box's width
    int32_t HeightPercent = 100; // 0: from the aspect ratio or the box
    uint8_t KeepAspectRatio = 1;
    int32_t ImagePixelWidth = 0;
    int32_t ImagePixelHeight = 0;
    int32_t FrameIndex = 0;
    int32_t FrameCount = 0;
    uint8_t PreviewUsable = 0;
    std::unique_ptr<imaging::TGraphic> Picture;

private:
    // The name a message gives the picture: the stored leaf of a carried one.
    QString shownName() const;
    QByteArray resourceKey_;
};

} // namespace tessivo::stamps
