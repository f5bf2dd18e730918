#pragma once
// Two small readers of what a PDF file says about itself, for the property
// handler and the metadata value editor: the entries of its document
// information dictionary and its XMP packet. Each opens the file read-only as
// an engine document with no password of its own (remembered passwords are
// tried, nobody is asked) and never changes it.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessivo {

// The catalog's /Metadata stream, decrypted and decoded, as text: UTF-8, or
// UTF-16 or UTF-32 where the packet's byte-order mark says so. False with an
// empty text when the file cannot be opened or has no packet.
bool ReadXMPMetadataOfFile(const QString& fileName, QString& xmp);

// The packet's bytes as text by the same rule: a byte-order mark at the
// start, or the one in the xpacket begin attribute, chooses UTF-16 or UTF-32
// (big- or little-endian); anything else is UTF-8.
QString DecodeXMPPacket(const QByteArray& packet);

// Fills list with one line per top-level entry of the trailer's /Info
// dictionary whose key is not empty: the key as EscapePDFName writes it
// (callers decode it with DecodePDFName), "=", and the value's canonical text
// with strings decrypted. Each byte of a line is one character (Latin-1), so
// toLatin1() gives the bytes back. The list is left empty when the file
// cannot be opened or has no Info dictionary.
void ReadInfoEntriesOfFile(const QString& fileName, QStringList& list);

} // namespace tessivo
