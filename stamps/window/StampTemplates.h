#pragma once
// Stamp templates (".stp" files holding the stamp model stream): reading
// and writing them without losing what was there, their save options
// dialog, and the picture class that draws a template's thumbnail for the
// open dialog.

#include "core/ui/FormBase.h"
#include "imaging/pictures/Graphic.h"
#include "pdf/engine/stamp/StampObject.h"

#include <QImage>
#include <QString>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tessivo::stamps {

using pdf::engine::TStampJobExtraOptions;
using pdf::engine::TStampObjectList;

// The stamp kinds the window makes (text and barcode, image, shape, PDF
// page, multimedia), registered once.
void RegisterStampWindowKinds();

// Reads the template into model. The file is read and checked whole first:
// a template that cannot be opened or read leaves model as it was and error
// names the file and the reason.
bool LoadStampTemplate(const QString& file, TStampObjectList& model, QString& error);
// Writes the model as a template through the safe output: a save that fails
// keeps the old file and error says why.
bool SaveStampTemplate(const QString& file, TStampObjectList& model, QString& error);

// The thumbnail of a template in the open dialog.
inline constexpr int kStampThumbnailWidth = 232;
inline constexpr int kStampThumbnailHeight = 326;
// The model drawn on a white page of the thumbnail's size: objects under
// the page, then above it, none highlighted, PDF pages as placeholder
// sheets, text showing "Filename" for the file's name (programs and scripts
// as written, never started); dashed margin guides and a black frame.
QImage DrawTemplateThumbnail(TStampObjectList& model);

// The picture class of ".stp" files while the stamp window lives.
class TStampPaintbox : public imaging::TGraphic {
public:
    static const imaging::TGraphicClass Class;
    static std::unique_ptr<imaging::TGraphic> Create();
    TStampPaintbox() = default;
    ~TStampPaintbox() override;

    const imaging::TGraphicClass& GraphicClass() const override { return Class; }
    bool LoadFromFile(const QString& fileName) override;
    bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) override;
    // Empty until drawn once.
    bool GetEmpty() override { return needsDrawing_; }
    int GetWidth() override { return kStampThumbnailWidth; }
    int GetHeight() override { return kStampThumbnailHeight; }
    void Draw(QPainter& canvas, const QRect& rect) override;
    QImage CurrentImage() override;
    // Null empties it; another paintbox's file is loaded; anything else is
    // refused.
    void Assign(const imaging::TGraphic* source) override;
    int PageCount() override { return 1; }
    int ImageIndex() const override { return 0; }
    void SetImageIndex(int index) override;

    QString FileName;
    QString LastError;

private:
    void render();
    std::unique_ptr<TStampObjectList> model_;
    QImage bitmap_;
    bool needsDrawing_ = false;
};

// Registers TStampPaintbox for "stp" (the open dialog previews templates
// through it) for as long as the scope lives.
class TStampPaintboxRegistration {
public:
    TStampPaintboxRegistration();
    ~TStampPaintboxRegistration();
    TStampPaintboxRegistration(const TStampPaintboxRegistration&) = delete;
    TStampPaintboxRegistration& operator=(const TStampPaintboxRegistration&) = delete;

private:
    bool registered_ = false;
};

// The save options of a template.
class TStampTemplateSaveOptionsForm : public TForm {
public:
    explicit TStampTemplateSaveOptionsForm(QWidget* owner = nullptr);

    QCheckBox* EmbedExternalResources;
    QRadioButton* StampModeDefault;
    QRadioButton* StampModeOverride;
    QCheckBox* FitToPage;
    QCheckBox* MaintainAspectRatio;
    QLabel* Label7;
    QComboBox* FileSaveMode;
    QRadioButton* StampPagesRangeDefault;
    QRadioButton* StampPagesRangeOverride;
    QLineEdit* StampPagesRangePages;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    void SetTemplateSaveOptions(const TStampJobExtraOptions& options);
    void GetTemplateSaveOptions(TStampJobExtraOptions& options) const;
    // The enabling rules.
    void StampModeDefaultClick();
    void FitToPageClick();
    void StampPagesRangeDefaultClick();
    // Leaving a non-empty range of the shown dialog checks it: a malformed
    // one is reported with the caret at its first error.
    bool StampPagesRangePagesExit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tessivo::stamps
