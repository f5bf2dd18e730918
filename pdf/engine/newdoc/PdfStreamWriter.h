#pragma once
// Stream objects and strings written by the engine's writers: data from a
// device or a text, deflated when asked, encrypted for the output's handler,
// with a /Length that counts the bytes as written.

#include "pdf/engine/objects/PdfObject.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>

namespace tessivo::pdf::engine {

// in deflated by zlib at level (0 to 9, -1 zlib's default) into out; false
// when zlib fails.
bool DeflateBytes(const QByteArray& in, QByteArray& out, int level = -1);

// Writes object (number, generation) at the output's end position: the
// dictionary "<</Length n" + filter entry + extra + ">>", then the data of
// byteCount bytes (negative: up to the end) read from source's position.
// Compressed data is deflated (zlib, default level) and has
// "/Filter/FlateDecode"; with a handler that encrypts streams the data is
// encrypted as a stream of that object, through the handler's default
// stream filter. The xref entry (in use, at the output position) is added
// when an xref is given. False when the data could not all be read or the
// output not all written.
bool WriteStreamObject(QIODevice* source, bool compress, int32_t number, QIODevice* output, const QByteArray& extra,
                       TPasswordPDFSecurity* handler, TPDFXrefObj* xref, int32_t generation, int64_t byteCount);

// The same for the whole of a text.
bool WriteTextStreamObject(const QByteArray& text, bool compress, int32_t number, QIODevice* output,
                           const QByteArray& extra, TPasswordPDFSecurity* handler, TPDFXrefObj* xref,
                           int32_t generation);

// text as the inside of a literal string of object (number, generation):
// encrypted when the handler encrypts strings, then escaped; the caller adds
// the parentheses. False when the handler refuses.
bool EncodeStringForOutput(const QByteArray& text, TPasswordPDFSecurity* handler, int32_t number, QByteArray& out,
                           int32_t generation);

} // namespace tessivo::pdf::engine
