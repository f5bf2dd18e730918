/*
 * Runs an open-file dialog with a picture panel added at its side. Whenever the current file
 * changes, a handler decodes it, first through Qt and then through the installed loader, and keeps
 * the result in an image that the Preview button shares. Preview opens that image in a modal
 * window of its own. The chosen names reach the caller's setup only when the dialog is accepted
 * with at least one file.
 */
#include "core/graphics/PngChunks.h"
#include "core/ui/Dialogs.h"

#include "core/ui/FormBase.h"
#include "core/ui/Translator.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace tessivo {

// Averages the width over the 52 letters of both cases, in whole pixels rounded down: a total
// advance of 390 gives 7. The height is that of the font, not of the letters.
QSize GetAverageCharSize(const QFont& font)
{
    const QFontMetrics m(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return QSize(m.horizontalAdvance(letters) / 52, m.height());
}

namespace {
TPicturePreviewLoader& previewLoader()
{
    static TPicturePreviewLoader loader;
    return loader;
}

// The picture in a window of its own, at most three quarters of its screen.
void showPreview(QWidget* owner, const QImage& image)
{
    QDialog form(owner, Qt::Tool);
    form.setObjectName("PreviewForm");
    form.setWindowTitle(TranslateText(QStringLiteral("Preview")));
    auto* panel = new QLabel(&form);
    panel->setObjectName("Panel");
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameShape(QFrame::Box);
    panel->setMargin(5);
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    // The 20 pixels leave room for the frame and margin and come off again before scaling. On a
    // screen with 1920 x 1040 available, a 4000 x 3000 picture gets a 1440 x 780 window and is
    // drawn at 1013 x 760; a 100 x 50 picture keeps its size in a 120 x 70 window.
    QSize size = image.size() + QSize(20, 20);
    if (QScreen* s = form.screen())
        size = size.boundedTo(s->availableGeometry().size() * 3 / 4);
    form.resize(size);
    panel->setPixmap(QPixmap::fromImage(image.scaled(size - QSize(20, 20), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    new QShortcut(QKeySequence(Qt::Key_Escape), &form, [&form] { form.reject(); });
    SetFormPosition(&form, poScreenCenter);
    PlaceFormOnMonitor(&form, poScreenCenter, form.screen());
    form.exec();
}
} // namespace

void SetPicturePreviewLoader(TPicturePreviewLoader loader)
{
    previewLoader() = std::move(loader);
}

bool ExecuteOpenPictureDialog(TFileDialogSetup& setup)
{
    QFileDialog* d = CreateFileDialog(setup, false);
    auto* side = new QWidget(d);
    side->setObjectName("PicturePanel");
    auto* pictureLabel = new QLabel(TranslateText(QStringLiteral("Picture:")), side);
    pictureLabel->setObjectName("PictureLabel");
    auto* paint = new QLabel(TranslateText(QStringLiteral("(None)")), side);
    paint->setObjectName("PaintPanel");
    paint->setAlignment(Qt::AlignCenter);
    paint->setMinimumSize(160, 160);
    paint->setFrameShape(QFrame::StyledPanel);
    auto* preview = new QPushButton(TranslateText(QStringLiteral("Preview")), side);
    preview->setObjectName("PreviewButton");
    preview->setEnabled(false);
    auto* column = new QVBoxLayout(side);
    column->addWidget(pictureLabel);
    column->addWidget(paint, 1);
    column->addWidget(preview);
    // Columns count from 0, so columnCount() is the first free one; the panel spans all rows
    // there.
    if (auto* grid = qobject_cast<QGridLayout*>(d->layout()))
        grid->addWidget(side, 0, grid->columnCount(), grid->rowCount(), 1);
    // Both handlers hold a copy of this pointer, so they work on one image, which lives as long as
    // either connection.
    auto image = std::make_shared<QImage>();
    QObject::connect(d, &QFileDialog::currentChanged, side, [=](const QString& path) {
        *image = QImage();
        QFile file(path);
        // Qt's reader gets the file only after PngChunkLengthsFit has accepted it.
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) && PngChunkLengthsFit(file))
            *image = QImageReader(&file).read();
        // The loader is tried for a regular file that gave no image above, and only if one is
        // installed.
        if (image->isNull() && QFileInfo(path).isFile() && previewLoader())
            *image = previewLoader()(path);
        preview->setEnabled(!image->isNull());
        if (image->isNull()) {
            pictureLabel->setText(TranslateText(QStringLiteral("Picture:")));
            paint->setPixmap(QPixmap());
            paint->setText(TranslateText(QStringLiteral("(None)")));
            return;
        }
        pictureLabel->setText(QStringLiteral("%1 (%2 x %3)").arg(TranslateText(QStringLiteral("Picture:")))
                                  .arg(image->width()).arg(image->height()));
        // Scaled to slightly less than the label to stay inside its frame: at 160 x 160, an 800 x
        // 600 picture is drawn at 156 x 117. The caption gives the original size.
        paint->setPixmap(QPixmap::fromImage(image->scaled(paint->size() - QSize(4, 4), Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation)));
    });
    QObject::connect(preview, &QPushButton::clicked, d, [d, image] {
        if (!image->isNull())
            showPreview(d, *image);
    });
    // Nobody could close the dialog here, so it is freed without being run and the call counts as
    // a cancel.
    if (IsNonInteractive()) {
        delete d;
        std::fprintf(stderr, "%s\n", TranslateText(QStringLiteral("A file dialog was cancelled: nobody can answer it")).toUtf8().constData());
        return false;
    }
    const bool ok = d->exec() == QDialog::Accepted && !d->selectedFiles().isEmpty();
    if (ok) {
        setup.Files = d->selectedFiles();
        setup.FileName = setup.Files.front();
    }
    delete d;
    return ok;
}

} // namespace tessivo
