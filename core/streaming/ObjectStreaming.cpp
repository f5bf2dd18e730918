/*
 * Carries the properties of a QObject to and from tagged value streams, steered by Qt's
 * meta-object. Writing walks the meta-properties in index order, leaves out defaults, zero
 * floating values and empty texts, and then appends what a TStreamable defines for itself. Reading
 * is led by the stream instead: a name is taken and looked up, and its value is converted by
 * fitValue before it is set. A value is taken whole even when it cannot be used, because the next
 * name starts right behind it. Component records and persistent properties are two frames around
 * this same property list.
 */
#include "core/streaming/ObjectStreaming.h"

#include "core/text/Encodings.h"

#include <QIODevice>
#include <QMetaClassInfo>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QVariant>
#include <cmath>
#include <limits>

namespace tessivo {

void TPropertyFiler::DefineProperty(const QByteArray& name, TReadProc read, TWriteProc write, bool hasData)
{
    FDefined.push_back({name, std::move(read), std::move(write), hasData});
}

void TPropertyFiler::DefineBinaryProperty(const QByteArray& name, std::function<void(const QByteArray&)> read,
                                          std::function<QByteArray()> write, bool hasData)
{
    DefineProperty(
        name,
        [read = std::move(read)](TValueReader& r) {
            // The value is taken before its type is checked, so the reader stands behind it even
            // when it is not binary and the callback is left uncalled.
            const TStreamValue v = r.ReadValue();
            if (v.Type == TValueType::vaBinary && read)
                read(v.Bytes);
        },
        [write = std::move(write)](TValueWriter& w) { w.WriteBinary(write ? write() : QByteArray()); },
        hasData);
}

namespace {

QByteArray classInfo(const QMetaObject* mo, const QByteArray& key)
{
    // The lookup starts at the most derived class, so a subclass can replace a class info of its
    // base.
    const int i = mo->indexOfClassInfo(key.constData());
    return i < 0 ? QByteArray() : QByteArray(mo->classInfo(i).value());
}

bool hasClassInfo(const QMetaObject* mo, const QByteArray& key)
{
    return mo->indexOfClassInfo(key.constData()) >= 0;
}

bool isSecret(const QMetaObject* mo, const char* name)
{
    return hasClassInfo(mo, QByteArray("secret:") + name);
}

bool isIntegerType(int id)
{
    switch (id) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char: case QMetaType::SChar:
    case QMetaType::UChar: case QMetaType::Long: case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// The range an integer property holds.
void integerRange(int id, int64_t& lo, int64_t& hi, bool& unsignedWide)
{
    // Set for types whose upper half does not fit int64_t; fitValue then takes a negative number
    // as the bits of a large one.
    unsignedWide = false;
    switch (id) {
    case QMetaType::Int: lo = INT32_MIN; hi = INT32_MAX; break;
    case QMetaType::UInt: lo = 0; hi = UINT32_MAX; break;
    case QMetaType::Short: lo = INT16_MIN; hi = INT16_MAX; break;
    case QMetaType::UShort: lo = 0; hi = UINT16_MAX; break;
    case QMetaType::SChar: case QMetaType::Char: lo = INT8_MIN; hi = INT8_MAX; break;
    case QMetaType::UChar: lo = 0; hi = UINT8_MAX; break;
    case QMetaType::ULongLong: case QMetaType::ULong:
        lo = 0; hi = INT64_MAX; unsignedWide = true; break;
    default: lo = INT64_MIN; hi = INT64_MAX; break;
    }
}

// The declared default of an ordinal property, as the property's value.
bool declaredDefault(const QMetaObject* mo, const QMetaProperty& p, int64_t& out)
{
    // Returns false for a missing or unreadable default, and the ordinal is then written whatever
    // its value.
    const QByteArray key = QByteArray("default:") + p.name();
    if (!hasClassInfo(mo, key))
        return false;
    const QByteArray text = classInfo(mo, key).trimmed();
    bool ok = false;
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        // Keys come first, joined with | for a flag type; a text that is no key falls through to
        // the number parse at the end.
        const int v = e.isFlag() ? e.keysToValue(text.constData(), &ok) : e.keyToValue(text.constData(), &ok);
        if (ok) {
            out = v;
            return true;
        }
    }
    if (p.metaType().id() == QMetaType::Bool) {
        if (text.compare("true", Qt::CaseInsensitive) == 0) { out = 1; return true; }
        if (text.compare("false", Qt::CaseInsensitive) == 0) { out = 0; return true; }
        return false;
    }
    if (p.metaType() == QMetaType::fromType<TColor>()) {
        int32_t c = 0;
        if (IdentToColor(text, c)) {
            out = c;
            return true;
        }
    }
    // Base 0 takes the C prefixes: "0x1F" gives 31, "010" gives 8 and "31" gives 31.
    out = text.toLongLong(&ok, 0);
    return ok;
}

std::vector<QByteArray> flagMembers(const QMetaEnum& e, int value)
{
    std::vector<QByteArray> members;
    for (int i = 0; i < e.keyCount(); ++i) {
        // A power of two shares no bit with the number below it: 4 & 3 is 0, while 3 & 2 is 2.
        // With keys for 1, 2, 3 and 4, the value 5 yields the keys of 1 and 4.
        const unsigned k = unsigned(e.value(i));
        // Members are the single-bit keys; combinations are spelled by them.
        if (k != 0 && (k & (k - 1)) == 0 && (unsigned(value) & k) == k)
            members.emplace_back(e.key(i));
    }
    return members;
}

// Each default or empty check comes before the name is written, since a name without its value
// would make the reader take the next name as a value. A type that matches no branch writes
// nothing.
void writeProperty(const QObject& object, const QMetaProperty& p, TValueWriter& w)
{
    const QMetaObject* mo = object.metaObject();
    const QVariant v = p.read(&object);
    const int id = p.metaType().id();
    int64_t def = 0;
    const bool hasDefault = declaredDefault(mo, p, def);

    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        const int value = v.toInt();
        if (hasDefault && value == def)
            return;
        if (e.isFlag()) {
            w.WriteShortString(p.name());
            w.WriteSet(flagMembers(e, value));
        } else {
            const char* key = e.valueToKey(value);
            w.WriteShortString(p.name());
            if (key)
                w.WriteIdent(key);
            else
                w.WriteInteger(value);
        }
        return;
    }
    if (p.metaType() == QMetaType::fromType<TColor>()) {
        const int32_t c = v.value<TColor>().Value;
        if (hasDefault && c == def)
            return;
        w.WriteShortString(p.name());
        QByteArray ident;
        if (ColorToIdent(c, ident))
            w.WriteIdent(ident);
        else
            w.WriteInteger(c);
        return;
    }
    if (id == QMetaType::Bool) {
        if (hasDefault && int64_t(v.toBool()) == def)
            return;
        w.WriteShortString(p.name());
        w.WriteBoolean(v.toBool());
        return;
    }
    if (isIntegerType(id)) {
        // Unsigned 64-bit values keep their bits: 18446744073709551615 becomes -1 here, and
        // fitValue turns -1 back into it.
        const int64_t x = (id == QMetaType::ULongLong || id == QMetaType::ULong)
                              ? int64_t(v.toULongLong()) : v.toLongLong();
        if (hasDefault && x == def)
            return;
        w.WriteShortString(p.name());
        w.WriteInteger(x);
        return;
    }
    if (id == QMetaType::Double) {
        const double d = v.toDouble();
        // Negative zero compares equal to 0 and is left out as well; NaN does not and is written.
        if (d == 0)
            return;
        w.WriteShortString(p.name());
        w.WriteFloat(d);
        return;
    }
    if (id == QMetaType::Float) {
        const float f = v.toFloat();
        if (f == 0)
            return;
        // The class library's 32-bit writer gives every floating value as extended.
        w.WriteShortString(p.name());
        w.WriteFloat(double(f));
        return;
    }
    if (id == QMetaType::QString) {
        const QString s = v.toString();
        if (s.isEmpty())
            return;
        w.WriteShortString(p.name());
        w.WriteWideString(s);
        return;
    }
    if (id == QMetaType::QByteArray) {
        const QByteArray s = v.toByteArray();
        if (s.isEmpty())
            return;
        w.WriteShortString(p.name());
        w.WriteAnsiString(s);
        return;
    }
}

bool isStreamed(const QMetaProperty& p)
{
    // Used in both directions. On reading, a name that fails this test can still be served by a
    // defined property. The object name travels in the component header instead.
    return p.isStored() && p.isReadable() && p.isWritable() && qstrcmp(p.name(), "objectName") != 0;
}

// The value converted for the property; false when it does not fit.
bool fitValue(const QMetaProperty& p, const TStreamValue& v, QVariant& out)
{
    const int id = p.metaType().id();
    int64_t i = 0;
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        if (e.isFlag()) {
            if (v.Type != TValueType::vaSet)
                return false;
            int value = 0;
            // One unknown member refuses the whole set, so the property is not left with part of
            // it. Members with the values 1 and 4 give 5, and an empty set gives 0.
            for (const QByteArray& m : v.Set) {
                bool ok = false;
                const int k = e.keyToValue(m.constData(), &ok);
                if (!ok)
                    return false;
                value |= k;
            }
            out = value;
            return true;
        }
        if (v.Type == TValueType::vaIdent) {
            for (int k = 0; k < e.keyCount(); ++k)
                if (v.Bytes.compare(e.key(k), Qt::CaseInsensitive) == 0) {
                    out = e.value(k);
                    return true;
                }
            return false;
        }
        // The range test is needed beside the key test because int(i) cuts off the high bits:
        // 4294967297 becomes 1, which may well have a key.
        if (StreamValueToInteger(v, i) && e.valueToKey(int(i)) && i >= INT32_MIN && i <= INT32_MAX) {
            out = int(i);
            return true;
        }
        return false;
    }
    if (p.metaType() == QMetaType::fromType<TColor>()) {
        int32_t c = 0;
        if (v.Type == TValueType::vaIdent && IdentToColor(v.Bytes, c)) {
            out = QVariant::fromValue(TColor{c});
            return true;
        }
        if (StreamValueToInteger(v, i) && i >= INT32_MIN && i <= INT32_MAX) {
            out = QVariant::fromValue(TColor{int32_t(i)});
            return true;
        }
        return false;
    }
    if (id == QMetaType::Bool) {
        if (v.Type != TValueType::vaFalse && v.Type != TValueType::vaTrue)
            return false;
        out = v.Type == TValueType::vaTrue;
        return true;
    }
    if (isIntegerType(id)) {
        if (!StreamValueToInteger(v, i))
            return false;
        int64_t lo, hi;
        bool unsignedWide;
        integerRange(id, lo, hi, unsignedWide);
        // A uint property refuses 5000000000 here. With unsignedWide the upper bound is INT64_MAX,
        // so only negative numbers enter this branch, and -1 becomes 18446744073709551615.
        if (i < lo || i > hi) {
            // Unsigned 64-bit values above the signed range are stored as their bits.
            if (!unsignedWide)
                return false;
            out = QVariant::fromValue(quint64(i));
        } else {
            out = QVariant::fromValue(i);
        }
        return out.convert(p.metaType());
    }
    if (id == QMetaType::Double || id == QMetaType::Float) {
        double d = 0;
        switch (v.Type) {
        case TValueType::vaExtended: d = ExtendedToDouble(v.Ext); break;
        case TValueType::vaSingle: case TValueType::vaDouble: case TValueType::vaDate:
            d = v.Real;
            break;
        // Currency counts ten-thousandths: 12345 is 1.2345.
        case TValueType::vaCurrency: d = double(v.Int) / 10000.0; break;
        default:
            if (!StreamValueToInteger(v, i))
                return false;
            d = double(i);
        }
        if (id == QMetaType::Float)
            out = float(d);
        else
            out = d;
        return true;
    }
    if (id == QMetaType::QString) {
        QString s;
        if (!StreamValueToWide(v, s))
            return false;
        out = s;
        return true;
    }
    if (id == QMetaType::QByteArray) {
        if (v.Type == TValueType::vaString || v.Type == TValueType::vaLString) {
            out = v.Bytes;
            return true;
        }
        QString s;
        if (!StreamValueToWide(v, s))
            return false;
        out = WideToAnsiStr(s);
        return true;
    }
    return false;
}

} // namespace

void WriteObjectProperties(const QObject& object, TValueWriter& writer)
{
    const QMetaObject* mo = object.metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (isStreamed(p) && !isSecret(mo, p.name()))
            writeProperty(object, p, writer);
    }
    if (auto* s = dynamic_cast<TStreamable*>(const_cast<QObject*>(&object))) {
        TPropertyFiler filer;
        s->DefineProperties(filer);
        for (const TPropertyFiler::TDefined& d : filer.Defined())
            if (d.HasData && d.Write) {
                writer.WriteShortString(d.Name);
                d.Write(writer);
            }
    }
}

namespace {

// The class library finds a stored property by its name without regard to
// case; the exact name is looked up first.
int propertyIndex(const QMetaObject* mo, const QByteArray& name)
{
    // indexOfProperty stops at a zero byte, so a name such as "Width\0x" would otherwise pass for
    // "Width".
    if (name.contains('\0'))
        return -1;
    const int exact = mo->indexOfProperty(name.constData());
    if (exact >= 0)
        return exact;
    // Runs backwards so that a derived class's property is found before one of its base with the
    // same name, as indexOfProperty does.
    for (int i = mo->propertyCount() - 1; i >= 0; --i)
        if (name.compare(mo->property(i).name(), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

void ReadObjectProperty(QObject& object, TValueReader& reader)
{
    // Put back on each normal return, so that errors in the rest of an enclosing value name the
    // enclosing property.
    const QByteArray outer = reader.Property();
    const QByteArray name = reader.ReadShortString();
    reader.SetProperty(name);
    const QMetaObject* mo = object.metaObject();
    const int idx = propertyIndex(mo, name);
    if (idx >= 0 && isStreamed(mo->property(idx))) {
        const QMetaProperty p = mo->property(idx);
        // The value is taken before the fit is tested; one that does not fit leaves the property
        // as it was and the reader at the next name.
        const TStreamValue v = reader.ReadValue();
        QVariant value;
        if (fitValue(p, v, value))
            p.write(&object, value);
        reader.SetProperty(outer);
        return;
    }
    // Defined properties depend on what was read before them, so they are
    // asked for each name anew.
    if (auto* s = dynamic_cast<TStreamable*>(&object)) {
        TPropertyFiler filer;
        s->DefineProperties(filer);
        for (const TPropertyFiler::TDefined& d : filer.Defined())
            if (d.Name.compare(name, Qt::CaseInsensitive) == 0 && d.Read) {
                // The procedure must take its value completely: what follows is read as the next
                // name or the end marker.
                d.Read(reader);
                reader.SetProperty(outer);
                return;
            }
    }
    reader.ReadValue(); // unknown: skipped
    reader.SetProperty(outer);
}

// Sets only what the stream names. Since defaults, floating zeros and empty texts are not written,
// an object must hold those values beforehand to end up equal to the one written.
void ReadObjectProperties(QObject& object, TValueReader& reader)
{
    // Defined read procedures can call back into this function for nested objects; the guard holds
    // its level until return, also when an error is thrown.
    TValueReader::TDepth depth(reader);
    while (!reader.EndOfList())
        ReadObjectProperty(object, reader);
}

void WriteComponentObject(const QObject& object, TValueWriter& writer)
{
    writer.WriteSignature();
    // The class library knows no namespaces: "tessivo::TSignTemplate" is stored
    // as "TSignTemplate".
    QByteArray className = object.metaObject()->className();
    const qsizetype colons = className.lastIndexOf("::");
    if (colons >= 0)
        className = className.mid(colons + 2);
    writer.WriteShortString(className);
    // A short string holds at most 255 bytes and the writer throws on more, so the name is cut
    // first.
    writer.WriteShortString(object.objectName().toUtf8().left(255));
    WriteObjectProperties(object, writer);
    // Ends the property list; the marker after it ends the empty child list.
    writer.WriteListEnd();
    writer.WriteListEnd(); // no children
}

QByteArray ReadComponentObject(QObject& object, TValueReader& reader)
{
    reader.ReadSignature();
    TValueReader::TDepth depth(reader);
    // Peeked, since the flags are optional: a byte from 0xF0 to 0xFF holds them, as 0xF2 does for
    // ffChildPos. Any other byte is the length of the class name, 13 for "TSignTemplate", and must
    // stay in the stream.
    const uint8_t first = reader.PeekByte();
    if ((first & 0xF0) == 0xF0) {
        reader.ReadByte();
        if (first & ffChildPos) {
            int64_t pos = 0;
            if (!StreamValueToInteger(reader.ReadValue(), pos))
                reader.Fail("child position is not an integer");
        }
    }
    const QByteArray className = reader.ReadShortString();
    reader.ReadShortString(); // the stored name does not rename the object
    ReadObjectProperties(object, reader);
    while (!reader.EndOfList())
        reader.ReadComponent();
    return className;
}

// ---- Persistent properties of script items and the like --------------------------

void WritePersistentProperties(const QObject& object, QIODevice& stream)
{
    TValueWriter w(stream);
    // The list marker opens a frame around the properties; the first end marker closes the
    // property list, the second the frame.
    w.WriteListBegin();
    WriteObjectProperties(object, w);
    w.WriteListEnd();
    w.WriteListEnd();
}

// Returns false when the first byte is not a list marker or the stream is damaged. Properties set
// before the damage was met keep their new values, and exceptions other than EReadError pass
// through.
bool ReadPersistentProperties(QObject& object, QIODevice& stream)
{
    TValueReader r(stream);
    try {
        if (r.ReadByte() != uint8_t(TValueType::vaList))
            return false;
        ReadObjectProperties(object, r);
        r.ReadListEnd();
        return true;
    } catch (const EReadError&) {
        return false;
    }
}

} // namespace tessivo
