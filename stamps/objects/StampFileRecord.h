#pragma once
// The file a picture or PDF-page stamp names in the model stream: its name
// (Windows-1252 before version 8, UTF-8 from it), and, when the model carries
// its files, the "emb:\\" form of the name followed by the file's bytes.

#include "pdf/engine/stamp/StampObject.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace tessivo::stamps {

// What a stored name of a carried file begins with.
inline constexpr char kEmbeddedPrefix[] = "emb:\\\\";

// The part of a stored name after its last "/" or "\".
QString StoredNameLeaf(const QString& name);
bool IsEmbeddedName(const QString& name);

// At most 65000 bytes, decoded by the model's version.
QString ReadStampFileName(QIODevice& stream, int32_t version);
void WriteStampFileName(QIODevice& stream, const QString& name);
// The file's bytes, or an empty entry when it cannot be read, so that what
// follows in the stream still reads. A name of the carried form is always
// followed by an entry, even in a model that carries no files: a reader
// takes such a name for one whose bytes follow.
void WriteStampFileData(pdf::engine::TStampObject& object, QIODevice& stream, const QString& file);
// Reads the bytes into a file of the private temporary folder named after
// the leaf of storedName, deleted with the object; its name, or an empty
// name when it could not be made or the entry is empty.
QString ReadStampFileData(pdf::engine::TStampObject& object, QIODevice& stream, const QString& storedName);

// The file's identity on its file system ("device:inode"); empty when it
// cannot be read.
QByteArray FileIdentity(const QString& file);

} // namespace tessivo::stamps
