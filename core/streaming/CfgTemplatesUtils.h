#pragma once
// Settings templates: a zlib stream (default level) of the template's
// component stream, optionally followed by data a descendant writes in
// AfterSave and reads back in AfterLoad.

#include "core/streaming/ObjectStreaming.h"

#include <QObject>
#include <QString>
#include <stdexcept>

class QIODevice;

namespace tessivo {

// A template file that cannot be opened, written, or inflated.
class ETemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a root component into an object, skipping unknown properties and
// values that do not fit their property; damage to the stream's structure
// still throws EReadError, so a damaged template never loads half.
class TNoReadErrorReader : public TValueReader {
public:
    using TValueReader::TValueReader;
    void ReadRootComponent(QObject& root) { ReadComponentObject(root, *this); }
};

// Descendants declare Q_OBJECT and their template data as Q_PROPERTYs.
class TCfgCustomTemplate : public QObject, public TStreamable {
public:
    explicit TCfgCustomTemplate(QObject* owner = nullptr);

    // The compression or decompression stream, while AfterSave or AfterLoad
    // runs; null otherwise.
    QIODevice* TemplateStream = nullptr;

    virtual void AfterSave() {}
    virtual void AfterLoad() {}
    // Throw ETemplateError (missing file, damaged zlib stream, write failure)
    // or EReadError (damaged component stream).
    virtual void LoadFromStream(QIODevice& stream);
    virtual void SaveToStream(QIODevice& stream);
    void LoadFromFile(const QString& fileName);
    // Through a temporary file in the target's folder, renamed into place
    // only when complete.
    void SaveToFile(const QString& fileName);
};

} // namespace tessivo
