/*
 * Finds the last separator, filters what follows it, and only then judges the filtered text.
 */
#include "core/files/SafeLeafName.h"

namespace tessivo {

QString SafeLeafName(const QString& name)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i)
        if (name[i] == QLatin1Char('/') || name[i] == QLatin1Char('\\'))
            start = i + 1;
    QString leaf;
    leaf.reserve(name.size() - start);
    for (qsizetype i = start; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue;
        leaf += QChar(c);
    }
    // Tested after filtering, since dropping a control character can create a dot name: ".", 0x01,
    // "." becomes "..".
    if (leaf == QLatin1String(".") || leaf == QLatin1String(".."))
        return {};
    // Stops at the first other character: "--a-b" becomes "__a-b".
    for (qsizetype i = 0; i < leaf.size() && leaf[i] == QLatin1Char('-'); ++i)
        leaf[i] = QLatin1Char('_');
    return leaf;
}

} // namespace tessivo
