#pragma once
// Small text helpers the new-document writer's files share (internal).

#include "pdf/engine/objects/PdfObject.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QByteArray>
#include <cstdint>

namespace tessivo::pdf::engine::newdoc {

inline QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

inline QByteArray refText(int32_t number, int32_t generation) { return num(number) + ' ' + num(generation) + " R"; }

// The reference whose key encrypts the strings of object in its file; number
// 0 when its strings are stored clear (inside an object stream).
inline TPDFObjectRef stringKeyOf(const TPDFObject& object)
{
    if (object.Number == 0 || object.IsGivenInPlace())
        return object.Container;
    if (object.Number > 0 && object.StoredAtOffset() && !object.IsAlwaysClear())
        return MakeObjectRef(object.Number, object.Generation);
    return {};
}

// The strings of text, encrypted with the key of from, encrypted with the
// key of to instead (number 0: stored clear). False when the handler
// refuses one of them.
bool rekeyStrings(QByteArray& text, TPasswordPDFSecurity* handler, TPDFObjectRef from, TPDFObjectRef to);

// A name token of bytes: "/" and every byte outside "!" to "~", every
// delimiter and "#" written #xx.
QByteArray nameToken(const QByteArray& bytes);

} // namespace tessivo::pdf::engine::newdoc
