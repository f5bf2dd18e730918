#include "imaging/pictures/ImageFileExtensions.h"

#include "imaging/pictures/WICImage.h"

namespace tessivo::imaging {

QString GetImageFileExtensions()
{
    // Books open like pictures, so ".mobi" is one of them.
    static const QString list = QString::fromLatin1(GetWICDecoderExtensions()) +
                                QStringLiteral(".bmp.gif.jpg.jpeg.png.tif.tiff.cbr.cbz.cb7.cbt.jp2.jpf.jpc.j2k.jpx.mobi.");
    return list;
}

} // namespace tessivo::imaging
