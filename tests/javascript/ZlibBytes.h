#pragma once
// A zlib stream of bytes, made with zlib itself (not the code under test).

#include <QByteArray>
#include <zlib.h>

namespace tessivo::test {

inline QByteArray zlibDeflate(const QByteArray& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), Z_DEFAULT_COMPRESSION);
    out.resize(qsizetype(size));
    return out;
}

} // namespace tessivo::test
