/*
 * Draws one frame of a picture file on stamped pages, first writing it to the output as an image
 * XObject and then placing that object in the page content. WriteResources has to run before
 * WriteContent, because it supplies the object number and the pixel size that PlacedSize scales
 * from. Objects in one owner list share an image through a key made of file identity and frame.
 * Two names are kept: StoredFileName for display and for embedded saving, ImageFileName for
 * reading the bytes. They part when LoadFromStream unpacks an embedded picture.
 */
#include "StampImageObject.h"

#include "StampFileRecord.h"

#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/images/ImageDocument.h"
#include "pdf/engine/images/ImageXObject.h"
#include "pdf/engine/stamp/StampStream.h"

namespace tessivo::stamps {

using namespace tessivo::pdf::engine;

TStampImageObject::TStampImageObject(TStampObjectList* owner, int32_t version) : TStampObject(owner, version)
{
    Kind = skImage;
    Anchor = recPTopLeft;
    Changed = 1;
}

void TStampImageObject::Assign(const TStampObject& source)
{
    TStampObject::Assign(source);
    const auto* s = dynamic_cast<const TStampImageObject*>(&source);
    // A source of another kind still gives its base fields; the picture fields then stay as they
    // were.
    if (!s)
        return;
    ImageFileName = s->ImageFileName;
    StoredFileName = s->StoredFileName;
    WidthPercent = s->WidthPercent;
    HeightPercent = s->HeightPercent;
    KeepAspectRatio = s->KeepAspectRatio;
    ImagePixelWidth = s->ImagePixelWidth;
    ImagePixelHeight = s->ImagePixelHeight;
    FrameIndex = s->FrameIndex;
    FrameCount = s->FrameCount;
    PreviewUsable = 0;
}

void TStampImageObject::SetImageFileName(const QString& name)
{
    StoredFileName = name;
    ImageFileName = name;
    Picture.reset();
    Changed = 1;
}

QString TStampImageObject::GetDisplayName() const
{
    QString name = StoredNameLeaf(StoredFileName);
    // Frames count from 0 in the model and from 1 on show: FrameIndex 2 in a file of 5 frames adds
    // " [3]".
    if (FrameCount > 1)
        name += QStringLiteral(" [%1]").arg(qlonglong(FrameIndex) + 1);
    return name;
}

QString TStampImageObject::shownName() const
{
    return IsEmbeddedName(StoredFileName) ? StoredNameLeaf(StoredFileName) : ImageFileName;
}

// Opens the file afresh and returns empty text when FrameIndex lies within its frames. It also
// refreshes FrameCount, so GetDisplayName may show a frame number from then on.
QString TStampImageObject::OutputProblem()
{
    TImageDocument picture;
    if (ImageFileName.isEmpty() || !picture.Open(ImageFileName, nullptr) || picture.FrameCount <= 0)
        return shownName() + QStringLiteral(": the picture cannot be read");
    FrameCount = picture.FrameCount;
    if (FrameIndex < 0 || FrameIndex >= picture.FrameCount)
        return shownName() + QStringLiteral(": there is no frame %1 (the picture has %2)")
                                 .arg(qlonglong(FrameIndex) + 1)
                                 .arg(picture.FrameCount);
    return {};
}

void TStampImageObject::ResetForDocument()
{
    // An object number holds for one output only; a number left over would let WriteContent refer
    // to an object of the previous output.
    ResourceObject = 0;
    resourceKey_.clear();
}

void TStampImageObject::WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output,
                                       TPasswordPDFSecurity* handler)
{
    ResourceObject = 0;
    // Cleared first, so that a return without an image leaves values that make WriteContent draw
    // nothing.
    ImagePixelWidth = ImagePixelHeight = 0;
    if (!output)
        return;
    // The file itself, not the text of its name, says whether two objects
    // show the same picture.
    const QByteArray identity = FileIdentity(ImageFileName);
    if (identity.isEmpty())
        return;
    resourceKey_ = "image:" + identity + '[' + QByteArray::number(FrameIndex) + ']';
    int32_t number = 0;
    if (Owner && Owner->FindResource(resourceKey_, number)) {
        // The resource table gives the number but not the pixel size, so the size is taken from
        // another object in the list with the same key and number.
        for (int i = 0; i < Owner->Count(); ++i) {
            const auto* other = dynamic_cast<const TStampImageObject*>(Owner->GetItem(i));
            if (other && other != this && other->resourceKey_ == resourceKey_ && other->ResourceObject == number) {
                ImagePixelWidth = other->ImagePixelWidth;
                ImagePixelHeight = other->ImagePixelHeight;
                ResourceObject = number;
                return;
            }
        }
        return;
    }
    // A copy of counter is advanced, so a failure leaves counter as it was. If the call moves next
    // from 12 to 14, the image is object 13 and 14 is the next free number.
    int32_t next = counter, height = 0, width = 0;
    if (!WriteImageFileXObject(ImageFileName, next, xref, output, handler, FrameIndex, height, width))
        return;
    counter = next;
    ResourceObject = next - 1;
    ImagePixelWidth = width;
    ImagePixelHeight = height;
    if (Owner)
        Owner->AddResource(resourceKey_, ResourceObject);
}

void TStampImageObject::PlacedSize(const TPDFRectRec& box, double& w, double& h) const
{
    // The pixel size must not be zero here, which WriteContent checks before calling. At 100
    // percent one pixel takes one unit of the box. With both percentages 0 and the ratio kept, 800
    // x 600 pixels in a 400 x 200 box first give 400 x 300; that is too high, so h becomes 200 and
    // w 266.67.
    const double W = PDFRectWidth(box), H = PDFRectHeight(box);
    const double pw = ImagePixelWidth, ph = ImagePixelHeight;
    w = WidthPercent != 0 ? pw * WidthPercent / 100 : W;
    if (HeightPercent != 0) {
        h = ph * HeightPercent / 100;
    } else if (KeepAspectRatio) {
        h = ph * w / pw;
        if (h > H) {
            h = H;
            if (WidthPercent == 0)
                w = pw * h / ph;
        }
    } else {
        h = H;
    }
}

void TStampImageObject::WriteContent(const TDynamicStampVars*, const TPDFRectRec& box, QIODevice* content)
{
    if (ImagePixelWidth <= 0 || ImagePixelHeight <= 0 || ResourceObject <= 0)
        return;
    double w = 0, h = 0;
    PlacedSize(box, w, h);
    // PDF paints an image XObject into a unit square, so the placed size serves as the scale too.
    const bool placed = WritePlacement(box, content, w, h, w, h);
    if (!content)
        return;
    const QByteArray text = "/" + ResourceName + " Do Q ";
    if (!placed || content->write(text) != text.size())
        Failed = true;
}

void TStampImageObject::SaveToStream(QIODevice& stream, bool embed)
{
    TStampObject::SaveToStream(stream, embed);
    const QString name = embed ? QLatin1String(kEmbeddedPrefix) + StoredNameLeaf(StoredFileName) : ImageFileName;
    WriteStampFileName(stream, name);
    StampWriteInt32(stream, WidthPercent);
    StampWriteInt32(stream, HeightPercent);
    StampWriteByte(stream, KeepAspectRatio);
    StampWriteInt32(stream, FrameIndex);
    // The prefix in the name tells LoadFromStream that file data follows, so name and data have to
    // be written under matching conditions.
    if (embed || IsEmbeddedName(name))
        WriteStampFileData(*this, stream, ImageFileName);
}

void TStampImageObject::LoadFromStream(QIODevice& stream)
{
    TStampObject::LoadFromStream(stream);
    const QString name = ReadStampFileName(stream, ModelVersion);
    SetImageFileName(name);
    WidthPercent = StampReadInt32(stream, "WidthPercent");
    if (ModelVersion >= 1) {
        HeightPercent = StampReadInt32(stream, "HeightPercent");
        KeepAspectRatio = StampReadByte(stream, "KeepAspectRatio");
        FrameIndex = StampReadInt32(stream, "FrameIndex");
    } else {
        // Records before version 1 hold a single percentage, which serves both sides.
        HeightPercent = WidthPercent;
    }
    // Only the working name moves to the unpacked file; StoredFileName keeps its prefix, by which
    // shownName knows an embedded picture.
    if (IsEmbeddedName(name) && ModelVersion >= 3) {
        const QString file = ReadStampFileData(*this, stream, name);
        if (!file.isEmpty())
            ImageFileName = file;
    }
}

} // namespace tessivo::stamps
