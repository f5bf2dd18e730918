#pragma once
// The reader of the host commands that scripts send: JSON in which member
// names and plain words may go without quotes ({Command:DialogBox,params:…}),
// as the run thread writes them around the script's own text. Strict JSON
// reads the same as with QJsonDocument.

#include <QJsonValue>
#include <QString>

namespace tessivo::scripting {

struct TLooseJsonMember {
    QJsonValue value;
    QString source; // the member's value exactly as written, blanks trimmed
};

// Reads one value filling the whole text (blanks around it allowed); false
// when the text is not one. Nesting deeper than 64 levels is refused.
bool ReadLooseJson(const QString& text, QJsonValue& value);
// As ReadLooseJson for an object, also giving the named member of the
// top-level object (empty when it has none).
bool ReadLooseJsonObject(const QString& text, const QString& memberName, QJsonObject& object,
                         TLooseJsonMember& member);

} // namespace tessivo::scripting
