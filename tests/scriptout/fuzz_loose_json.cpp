// Fuzz entry of the host-command reader: whatever the text, reading ends;
// strict JSON within the reader's nesting reads as QJsonDocument reads it; a
// member's source text reads back as the member's value.

#include "scripting/ui/LooseJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::scripting;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    QJsonValue value;
    const bool read = ReadLooseJson(text, value);
    QJsonParseError error;
    const QJsonDocument strict = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Fewer openings than the reader's 64 levels cannot nest deeper.
    const qsizetype openings = bytes.count('[') + bytes.count('{');
    if (error.error == QJsonParseError::NoError && strict.isObject() && openings < 64) {
        if (!read || value.toObject() != strict.object())
            std::abort();
    }
    QJsonObject object;
    TLooseJsonMember member;
    if (ReadLooseJsonObject(text, QStringLiteral("params"), object, member)) {
        if (!read || object != value.toObject())
            std::abort();
        if (object.contains(QStringLiteral("params"))) {
            QJsonValue again;
            if (!ReadLooseJson(member.source, again) || again != member.value)
                std::abort();
        }
    }
    return 0;
}
