// template dump FILE [--raw] [--props]
//   Prints the component stream of FILE (zlib-compressed unless --raw) as one
//   JSON object {"class","name"[,"flags","pos"],"props","children","after"};
//   --props reads a property list (an optional leading list marker 1, shown as
//   "list": true) into {["list",]"props","after"}. "props" is [[name, value]...],
//   a value [kind, v]: int8 int16 int32 int64 currency (v in 1/10000) as
//   integers; extended single double date as numbers (non-finite ones, -0.0,
//   and extended values no double holds, as hex of their stored bytes); string
//   lstring ident with one character per byte; utf8 as text (bytes that are no
//   UTF-8 as {"hex": ...}); wstring as text; bool; nil and null as null; binary
//   as hex; set as a list of names; list as a list of values; collection as a
//   list of {"index"?: value, "props"}. "after": hex of the bytes after the
//   stream. Exit 2: FILE cannot be opened or its zlib stream is damaged; 3: the
//   component stream is damaged (one line on standard error: offset, reason,
//   property).
// template write JSON OUT [--raw] [--props]
//   Writes that form back. It also takes the kinds number, float, text and
//   wtext, whose type the writer chooses.

#include "Probe.h"

#include "core/streaming/ComponentValues.h"
#include "core/streaming/ZStreams.h"
#include "core/text/Encodings.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

// ---- JSON out ---------------------------------------------------------------------

void jsonString(QByteArray& out, const std::u16string& s)
{
    out += '"';
    for (char16_t c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            // Six characters and the terminating NUL need 7 bytes; a char16_t never gives more
            // than four hex digits.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        }
    }
    out += '"';
}

// Maps each byte to the code point of the same number, which latin1() turns back on the way in.
void jsonLatin1(QByteArray& out, const QByteArray& bytes)
{
    std::u16string s;
    // Without the cast to uchar, a signed char would be sign-extended: byte 0xE9 would come out as
    // U+FFE9 instead of U+00E9.
    for (char c : bytes)
        s += char16_t(uchar(c));
    jsonString(out, s);
}

// The length is passed along with the pointer, so a NUL inside the text does not cut it short.
void jsonText(QByteArray& out, const QString& text)
{
    jsonString(out, std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}

void jsonHex(QByteArray& out, const QByteArray& bytes)
{
    out += '"' + bytes.toHex() + '"';
}

void jsonInt(QByteArray& out, int64_t v)
{
    out += QByteArray::number(qlonglong(v));
}

// Shortest text that reads back as the same double, always with a point or an
// exponent so that readers keep it a floating value (and -0.0 its sign).
void jsonDouble(QByteArray& out, double v)
{
    // to_chars writes no terminating NUL, so the length comes from r.ptr. For example 3 gives "3"
    // and then "3.0", while "1e+22" stays as it is. Callers must pass finite values only: an
    // infinity would end up as "inf.0", which is not JSON; plainNumber() is the test they use.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    QByteArray t(buf, int(r.ptr - buf));
    if (!t.contains('.') && !t.contains('e'))
        t += ".0";
    out += t;
}

QByteArray rawBytes(const void* p, int n)
{
    return QByteArray(static_cast<const char*>(p), n);
}

bool validUtf8(const QByteArray& b)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. The decoder works only when its result is converted to a QString, so that
    // conversion must stay although the text is dropped; without it hasError() would have nothing
    // to report.
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(d.decode(b));
    return !d.hasError();
}

// Declared ahead because a collection value holds property lists, and those hold values again.
void jsonProps(QByteArray& out, const std::vector<TStreamProperty>& props);

// Written as a JSON number; the others as their stored bytes (JSON readers
// fold -0.0 into 0).
bool plainNumber(double d)
{
    return std::isfinite(d) && !(d == 0 && std::signbit(d));
}

void jsonValue(QByteArray& out, const TStreamValue& v)
{
    // Opens the pair as ["kind", and leaves it open. Each case must then write exactly one JSON
    // value; the bracket after the switch closes the pair, so a case that returned early would
    // leave broken JSON.
    auto kind = [&](const char* k) { out += "[\""; out += k; out += "\","; };
    switch (v.Type) {
    case TValueType::vaInt8: kind("int8"); jsonInt(out, v.Int); break;
    case TValueType::vaInt16: kind("int16"); jsonInt(out, v.Int); break;
    case TValueType::vaInt32: kind("int32"); jsonInt(out, v.Int); break;
    case TValueType::vaInt64: kind("int64"); jsonInt(out, v.Int); break;
    case TValueType::vaCurrency: kind("currency"); jsonInt(out, v.Int); break;
    case TValueType::vaExtended: {
        kind("extended");
        // An extended has a 64-bit significand, a double only 53 bits, so the number form is used
        // only when converting back gives the same ten bytes. 0.5 passes and is written as 0.5;
        // the extended nearest to 0.1 does not and is written as 20 hex digits.
        const double d = ExtendedToDouble(v.Ext);
        if (plainNumber(d) && DoubleToExtended(d) == v.Ext)
            jsonDouble(out, d);
        else
            jsonHex(out, rawBytes(v.Ext.data(), 10));
        break;
    }
    case TValueType::vaSingle: {
        kind("single");
        // Printed as the double that equals the float, so 0.1 stored as a single shows as
        // 0.10000000149011612.
        const float f = float(v.Real);
        if (plainNumber(f)) {
            jsonDouble(out, double(f));
        } else {
            // The bits are put in little-endian order whatever the host's order, as readValue()
            // expects them: -0.0 has the bits 0x80000000 and is written as "00000080".
            quint32 bits;
            std::memcpy(&bits, &f, 4);
            char b[4];
            qToLittleEndian(bits, b);
            jsonHex(out, rawBytes(b, 4));
        }
        break;
    }
    case TValueType::vaDouble: case TValueType::vaDate: {
        kind(v.Type == TValueType::vaDouble ? "double" : "date");
        if (plainNumber(v.Real)) {
            jsonDouble(out, v.Real);
        } else {
            // The same with eight bytes: positive infinity, 0x7FF0000000000000, is written as
            // "000000000000f07f".
            quint64 bits;
            std::memcpy(&bits, &v.Real, 8);
            char b[8];
            qToLittleEndian(bits, b);
            jsonHex(out, rawBytes(b, 8));
        }
        break;
    }
    case TValueType::vaString: kind("string"); jsonLatin1(out, v.Bytes); break;
    case TValueType::vaLString: kind("lstring"); jsonLatin1(out, v.Bytes); break;
    case TValueType::vaIdent: kind("ident"); jsonLatin1(out, v.Bytes); break;
    case TValueType::vaUTF8String:
        kind("utf8");
        if (validUtf8(v.Bytes)) {
            jsonText(out, QString::fromUtf8(v.Bytes));
        } else {
            // The object wrapper keeps raw bytes apart from a text that merely looks like hex
            // digits.
            out += "{\"hex\":";
            jsonHex(out, v.Bytes);
            out += '}';
        }
        break;
    case TValueType::vaWString: kind("wstring"); jsonString(out, v.Wide); break;
    case TValueType::vaFalse: kind("bool"); out += "false"; break;
    case TValueType::vaTrue: kind("bool"); out += "true"; break;
    // The JSON value is null for both of these, so only the kind tells them apart on the way back.
    case TValueType::vaNil: kind("nil"); out += "null"; break;
    case TValueType::vaNull: kind("null"); out += "null"; break;
    case TValueType::vaBinary: kind("binary"); jsonHex(out, v.Bytes); break;
    case TValueType::vaSet:
        kind("set");
        out += '[';
        for (size_t i = 0; i < v.Set.size(); ++i) {
            if (i)
                out += ',';
            // Members are bare names, not [kind, v] pairs; the elements of a list, below, are full
            // pairs and recurse.
            jsonLatin1(out, v.Set[i]);
        }
        out += ']';
        break;
    case TValueType::vaList:
        kind("list");
        out += '[';
        for (size_t i = 0; i < v.List.size(); ++i) {
            if (i)
                out += ',';
            jsonValue(out, v.List[i]);
        }
        out += ']';
        break;
    case TValueType::vaCollection:
        kind("collection");
        out += '[';
        for (size_t i = 0; i < v.Collection.size(); ++i) {
            if (i)
                out += ',';
            out += '{';
            // The key is left out when the item has no index, and readValue() sets HasIndex only
            // when it finds the key.
            if (v.Collection[i].HasIndex) {
                out += "\"index\":";
                jsonValue(out, v.Collection[i].Index);
                out += ',';
            }
            out += "\"props\":";
            jsonProps(out, v.Collection[i].Props);
            out += '}';
        }
        out += ']';
        break;
    }
    out += ']';
}

void jsonProps(QByteArray& out, const std::vector<TStreamProperty>& props)
{
    // A list of pairs rather than a JSON object, so the order of the properties and any repeated
    // names survive.
    out += '[';
    for (size_t i = 0; i < props.size(); ++i) {
        if (i)
            out += ',';
        out += '[';
        jsonLatin1(out, props[i].Name);
        out += ',';
        jsonValue(out, props[i].Value);
        out += ']';
    }
    out += ']';
}

// The root stays open for "after".
void jsonComponent(QByteArray& out, const TStreamComponent& c, bool root)
{
    out += "{\"class\":";
    jsonLatin1(out, c.ClassName);
    out += ",\"name\":";
    jsonLatin1(out, c.Name);
    // A negative Flags means there are none to show; flags of 0 still get their key, so the two
    // cases stay distinct.
    if (c.Flags >= 0) {
        out += ",\"flags\":";
        jsonInt(out, c.Flags);
        // The position is written only under this flag, and readComponent() looks for "pos" under
        // the same condition.
        if (c.Flags & ffChildPos) {
            out += ",\"pos\":";
            jsonValue(out, c.PositionValue);
        }
    }
    out += ",\"props\":";
    jsonProps(out, c.Props);
    out += ",\"children\":[";
    for (size_t i = 0; i < c.Children.size(); ++i) {
        if (i)
            out += ',';
        jsonComponent(out, c.Children[i], false);
    }
    // Children close their own brace. For the root, dump() still has to add "after" and the
    // closing brace.
    out += root ? "]" : "]}";
}

// ---- JSON in ----------------------------------------------------------------------

[[noreturn]] void bad(const QString& what)
{
    // Every check of the JSON input ends here. write() catches the exception and turns its text
    // into the error line, so the readers below need no error returns.
    throw std::runtime_error(what.toStdString());
}

QByteArray latin1(const QJsonValue& v)
{
    // A missing key arrives as an undefined value and fails here too, which makes "class" and
    // "name" compulsory, though they may be empty.
    if (!v.isString())
        bad("text expected");
    const QString s = v.toString();
    // Checked beforehand because toLatin1() would silently replace such characters instead of
    // failing.
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            bad("a byte text holds a character above U+00FF");
    return s.toLatin1();
}

QByteArray fromHex(const QJsonValue& v)
{
    if (!v.isString())
        bad("hex text expected");
    const QByteArray h = v.toString().toLatin1();
    // QByteArray::fromHex skips characters that are not hex digits, so the text is encoded again
    // and compared: "zz" decodes to nothing and is refused. Capital digits are accepted, and an
    // empty text gives no bytes.
    if (h.size() % 2 != 0 || QByteArray::fromHex(h).toHex() != h.toLower())
        bad("bad hex text");
    return QByteArray::fromHex(h);
}

int64_t integer(const QJsonValue& v)
{
    if (!v.isDouble())
        bad("number expected");
    // The smallest 64-bit integer doubles as the "not an integer" answer. When it comes back, the
    // double tells the cases apart: 1.5 is refused, while a true -2^63 passes.
    const qint64 i = v.toInteger(std::numeric_limits<qint64>::min());
    if (i == std::numeric_limits<qint64>::min() && v.toDouble() != -9223372036854775808.0)
        bad("integer expected");
    return i;
}

double real(const QJsonValue& v, int hexBytes, QByteArray* raw)
{
    // Takes a number, or the hex form that the dump uses for values JSON cannot carry. The exact
    // size is demanded, so an empty text is refused and callers can take an empty raw to mean that
    // a number was given.
    if (v.isString()) {
        *raw = fromHex(v);
        if (raw->size() != hexBytes)
            bad("wrong number of bytes");
        return 0;
    }
    if (!v.isDouble())
        bad("number expected");
    return v.toDouble();
}

std::vector<TStreamProperty> readProps(const QJsonValue& v);

TStreamValue readValue(const QJsonValue& jv)
{
    const QJsonArray a = jv.toArray();
    // nil and null need their second element as well: ["nil", null] is accepted, ["nil"] is not.
    if (!jv.isArray() || a.size() != 2 || !a[0].isString())
        bad("a value is [kind, v]");
    const QString k = a[0].toString();
    const QJsonValue x = a[1];
    TStreamValue v;
    // Sets the type and checks the range in one go, so a number is never cut to fit: ["int8", 200]
    // exceeds 127 and is refused.
    auto fixedInt = [&](TValueType t, int64_t lo, int64_t hi) {
        v.Type = t;
        v.Int = integer(x);
        if (v.Int < lo || v.Int > hi)
            bad(k + " out of range");
    };
    if (k == "int8") fixedInt(TValueType::vaInt8, INT8_MIN, INT8_MAX);
    else if (k == "int16") fixedInt(TValueType::vaInt16, INT16_MIN, INT16_MAX);
    else if (k == "int32") fixedInt(TValueType::vaInt32, INT32_MIN, INT32_MAX);
    else if (k == "int64") fixedInt(TValueType::vaInt64, INT64_MIN, INT64_MAX);
    else if (k == "currency") fixedInt(TValueType::vaCurrency, INT64_MIN, INT64_MAX);
    else if (k == "extended") {
        v.Type = TValueType::vaExtended;
        QByteArray raw;
        const double d = real(x, 10, &raw);
        // Hex bytes are taken over unchanged, with no detour through a double that could lose low
        // bits.
        if (!raw.isEmpty())
            std::memcpy(v.Ext.data(), raw.constData(), 10);
        else
            v.Ext = DoubleToExtended(d);
    } else if (k == "single") {
        v.Type = TValueType::vaSingle;
        QByteArray raw;
        v.Real = real(x, 4, &raw);
        if (!raw.isEmpty()) {
            float f;
            // Brings the stored little-endian bytes into host order; memcpy then reinterprets them
            // as a float without breaking the aliasing rules.
            const quint32 bits = qFromLittleEndian<quint32>(raw.constData());
            std::memcpy(&f, &bits, 4);
            v.Real = f;
        }
    } else if (k == "double" || k == "date") {
        v.Type = k == "double" ? TValueType::vaDouble : TValueType::vaDate;
        QByteArray raw;
        v.Real = real(x, 8, &raw);
        if (!raw.isEmpty()) {
            const quint64 bits = qFromLittleEndian<quint64>(raw.constData());
            std::memcpy(&v.Real, &bits, 8);
        }
    } else if (k == "string" || k == "lstring" || k == "ident") {
        v.Type = k == "string" ? TValueType::vaString : k == "lstring" ? TValueType::vaLString : TValueType::vaIdent;
        v.Bytes = latin1(x);
        // 255 is the most a one-byte length can count; lstring is exempt from the limit.
        if (v.Type != TValueType::vaLString && v.Bytes.size() > 255)
            bad(k + " longer than 255 bytes");
    } else if (k == "utf8") {
        v.Type = TValueType::vaUTF8String;
        v.Bytes = x.isObject() ? fromHex(x.toObject().value("hex")) : x.toString().toUtf8();
    } else if (k == "wstring") {
        v.Type = TValueType::vaWString;
        const QString s = x.toString();
        v.Wide.assign(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
    } else if (k == "bool") {
        if (!x.isBool())
            bad("true or false expected");
        v.Type = x.toBool() ? TValueType::vaTrue : TValueType::vaFalse;
    } else if (k == "nil") {
        v.Type = TValueType::vaNil;
    } else if (k == "null") {
        v.Type = TValueType::vaNull;
    } else if (k == "binary") {
        v.Type = TValueType::vaBinary;
        v.Bytes = fromHex(x);
    } else if (k == "set") {
        v.Type = TValueType::vaSet;
        for (const QJsonValue m : x.toArray())
            v.Set.push_back(latin1(m));
    } else if (k == "list") {
        v.Type = TValueType::vaList;
        for (const QJsonValue item : x.toArray())
            v.List.push_back(readValue(item));
    } else if (k == "collection") {
        v.Type = TValueType::vaCollection;
        for (const QJsonValue item : x.toArray()) {
            const QJsonObject o = item.toObject();
            TCollectionItem ci;
            if (o.contains("index")) {
                ci.HasIndex = true;
                ci.Index = readValue(o.value("index"));
            }
            ci.Props = readProps(o.value("props"));
            v.Collection.push_back(std::move(ci));
        }
    } else if (k == "number") {
        const double d = x.toDouble();
        if (!x.isDouble())
            bad("number expected");
        // 3 and 3.0 both become integers here, 2.5 becomes an extended. The upper bound is
        // exclusive because 2^63 is itself a double but does not fit a qint64, and converting it
        // would be undefined behaviour.
        if (d == std::floor(d)) {
            // Whole numbers are integers, which hold -2^63 .. 2^63 - 1.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                bad("integer outside the 64-bit range");
            v = IntegerValue(qint64(d));
        } else {
            v.Type = TValueType::vaExtended;
            v.Ext = DoubleToExtended(d);
        }
    } else if (k == "float") {
        // Unlike "number", this keeps whole values floating: 3 is stored as an extended, not as an
        // integer.
        v.Type = TValueType::vaExtended;
        v.Ext = DoubleToExtended(x.toDouble());
    } else if (k == "text") {
        // Takes real text and converts it to ANSI, whereas "string" and "lstring" take one
        // character per byte.
        v = AnsiStringValue(WideToAnsiStr(x.toString()));
    } else if (k == "wtext") {
        v = WideStringValue(x.toString());
    } else {
        bad("unknown kind " + k);
    }
    return v;
}

std::vector<TStreamProperty> readProps(const QJsonValue& v)
{
    // "props" is compulsory wherever it is read, even if empty: a missing key is undefined and not
    // a list.
    if (!v.isArray())
        bad("\"props\" must be a list");
    std::vector<TStreamProperty> props;
    for (const QJsonValue p : v.toArray()) {
        const QJsonArray a = p.toArray();
        // An entry that is not a list converts to an empty array, so this one check refuses it as
        // well.
        if (a.size() != 2)
            bad("a property is [name, value]");
        TStreamProperty prop;
        prop.Name = latin1(a[0]);
        if (prop.Name.size() > 255)
            bad("property name longer than 255 bytes");
        prop.Value = readValue(a[1]);
        props.push_back(std::move(prop));
    }
    return props;
}

TStreamComponent readComponent(const QJsonObject& o)
{
    TStreamComponent c;
    c.ClassName = latin1(o.value("class"));
    c.Name = latin1(o.value("name"));
    if (o.contains("flags")) {
        c.Flags = int(integer(o.value("flags")));
        if (c.Flags < 0 || c.Flags > 15)
            bad("flags out of range");
        if (c.Flags & ffChildPos) {
            c.PositionValue = readValue(o.value("pos"));
            // This both checks the value and fills Position. PositionValue keeps the value with
            // its own integer kind, the form in which jsonComponent() prints it.
            if (!StreamValueToInteger(c.PositionValue, c.Position))
                bad("\"pos\" must be an integer value");
        }
    }
    c.Props = readProps(o.value("props"));
    // Unlike "props", a missing "children" simply means none.
    for (const QJsonValue child : o.value("children").toArray())
        c.Children.push_back(readComponent(child.toObject()));
    return c;
}

// ---- Commands ---------------------------------------------------------------------

int dump(const Args& a)
{
    const QString fileName = a.positional[1];
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return cannotOpen(fileName, file.errorString());
    const bool raw = a.has("raw");
    std::unique_ptr<TZDecompressionStream> z;
    // From here on the code reads through this pointer and need not know whether the data is
    // inflated. The decompressor is declared after the file it reads from, so it is destroyed
    // first.
    QIODevice* in = &file;
    if (!raw) {
        z = std::make_unique<TZDecompressionStream>(file);
        in = z.get();
    }
    // False with --raw, where there is no decompressor. zlibFailure() dereferences z unchecked, so
    // call it only after this returned true.
    auto zlibDamaged = [&] { return z && z->damaged(); };
    auto zlibFailure = [&] {
        return fail(z->tooLarge() ? QStringLiteral("%1: zlib stream inflates beyond %2 bytes").arg(fileName).arg(z->maxOutput())
                                  : QStringLiteral("%1: damaged zlib stream").arg(fileName),
                    CannotOpen);
    };
    TValueReader r(*in);
    // The JSON is gathered in memory and written at the very end, so a failure leaves nothing on
    // standard output.
    QByteArray out;
    try {
        if (a.has("props")) {
            out += '{';
            // Only peeked at first: if it is not the list marker, the byte belongs to the property
            // list and must stay unread.
            if (r.PeekByte() == uint8_t(TValueType::vaList)) {
                r.ReadByte();
                out += "\"list\":true,";
            }
            out += "\"props\":";
            jsonProps(out, r.ReadPropertyList());
        } else {
            jsonComponent(out, r.ReadRootComponent(), true);
        }
    } catch (const EReadError& e) {
        // Damaged zlib data can surface as a read error in the component reader. Asking the
        // decompressor first reports the real cause, with exit code 2 instead of 3.
        if (zlibDamaged())
            return zlibFailure();
        return fail(QString::fromStdString(e.what()), 3);
    }
    // Reads to the end, so damage behind the component stream may show up only now; the second
    // check therefore has to come after this.
    const QByteArray after = in->readAll();
    if (zlibDamaged())
        return zlibFailure();
    out += ",\"after\":";
    jsonHex(out, after);
    // Closes the brace opened by jsonComponent() or by the --props branch.
    out += "}\n";
    writeOut(out);
    return Ok;
}

int write(const Args& a)
{
    QFile jsonFile(a.positional[1]);
    if (!jsonFile.open(QIODevice::ReadOnly))
        return cannotOpen(a.positional[1], jsonFile.errorString());
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(jsonFile.readAll(), &err);
    if (!doc.isObject())
        return fail(QStringLiteral("not a JSON object: %1").arg(err.errorString()));
    const QJsonObject o = doc.object();
    // The stream is built in memory first, so bad JSON is reported before OUT is touched.
    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    try {
        TValueWriter w(plain);
        if (a.has("props")) {
            if (o.value("list").toBool())
                w.WriteListBegin();
            w.WritePropertyList(readProps(o.value("props")));
        } else {
            w.WriteRootComponent(readComponent(o));
        }
        // A missing "after" is replaced by an empty text and adds no bytes. Any other value must
        // be hex text, so an explicit null is refused.
        w.WriteRaw(fromHex(o.value("after").isUndefined() ? QJsonValue(QString()) : o.value("after")));
    } catch (const std::exception& e) {
        return fail(QString::fromStdString(e.what()));
    }
    // QSaveFile writes to a temporary file and replaces OUT only in commit(). Each return before
    // that leaves an existing OUT as it was.
    QSaveFile out(a.positional[2]);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot create %1").arg(a.positional[2]));
    if (a.has("raw")) {
        // The result needs no check here: QSaveFile remembers a write error and commit() then
        // fails.
        out.write(plain.data());
    } else {
        // finish() must succeed before commit(), as it completes the compressed stream; the inner
        // scope also ends the compressor before the file is committed.
        TZCompressionStream z(out);
        if (z.write(plain.data()) != plain.data().size() || !z.finish())
            return fail(QStringLiteral("cannot write %1").arg(a.positional[2]));
    }
    if (!out.commit())
        return fail(QStringLiteral("cannot write %1").arg(a.positional[2]));
    return Ok;
}

int runTemplate(const Args& a)
{
    const QString verb = a.positional[0];
    // The registration allows two or three arguments for both verbs together, so the exact number
    // is checked here: "dump" with a third argument gets the usage line.
    if (verb == "dump" && a.positional.size() == 2)
        return dump(a);
    if (verb == "write" && a.positional.size() == 3)
        return write(a);
    return fail("usage: template dump FILE [--raw] [--props] | template write JSON OUT [--raw] [--props]");
}

} // namespace

TESSIVO_PROBE_COMMAND({"template", "template dump FILE [--raw] [--props] | template write JSON OUT [--raw] [--props]",
                       runTemplate, 2, 3});
