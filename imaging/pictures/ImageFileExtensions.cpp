#include "imaging/pictures/ImageFileExtensions.h"

#include "imaging/pictures/WICImage.h"

namespace tessivo::imaging {

QString GetImageFileExtensions()
{
    static const QString list = QString::fromLatin1(GetWICDecoderExtensions()) +
                                QStringLiteral(".bmp.gif.jpg.jpeg.png.tif.tiff.cbr.cbz.cb7.cbt.jp2.jpf.jpc.j2k.jpx.");
    return list;
}

} // namespace tessivo::imaging
