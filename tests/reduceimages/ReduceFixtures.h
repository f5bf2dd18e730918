#pragma once
// Fixtures of the image re-encoding tests: one page per image, written by
// hand so that every image kind the rewrite tells apart is there, and the
// copies qpdf makes of it (encrypted, object streams, linearized).

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace tessivo::test::reduce {

// What page i (from 1) shows, in this order.
enum TFixtureImage {
    fiDctRgb = 0,
    fiDctGray,
    fiFlateRgbSMask,
    fiIndexed,
    fiOneBit,
    fiStencil,
    fiDecodeInverted,
    fiColorKey,
    fiOptionalContent,
    fiTiny,
    fiCount
};

// Smooth pictures (sinusoids and gradients) that survive a resample.
QImage FixturePicture(int width, int height, bool gray);

// The fixture PDF; signed adds an /AcroForm with /SigFlags 3.
QByteArray ImagesFixturePdf(bool signed_ = false);
// Object numbers of each page's image (the soft mask of fiFlateRgbSMask is
// SMaskObject).
int ImageObject(int image);
inline constexpr int SMaskObject = 60;

// PSNR in dB of two pictures of the same size (RGB), 99 when equal.
double Psnr(const QImage& a, const QImage& b);

} // namespace tessivo::test::reduce
