#pragma once
// Streams a QObject's properties in the class library's component form.
//
// Stored, writable Q_PROPERTYs are written in declaration order (objectName
// excepted): ordinals, Booleans, enumerations (Q_ENUM, as identifiers) and
// sets (Q_FLAG) always, unless a class info "default:Name" names the value
// that is not written; texts when not empty; floating values when not 0
// (as extended; a single read back as well); TColor values named in the colour
// table as identifiers. A class info "secret:Name" keeps a property out of
// every stream (reading still accepts it). Properties of other types are not
// streamed. Further data go through DefineProperties of TStreamable.
//
// Reading skips properties the object does not have and values that do not fit
// their property; damage to the stream's structure throws EReadError.

#include "core/streaming/ComponentValues.h"

#include <QMetaType>
#include <QObject>
#include <functional>

namespace tessivo {

// The class library's colour: an RGB value (red in the low byte) or one of
// its system and special colours.
struct TColor {
    int32_t Value = 0;
    bool operator==(const TColor&) const = default;
};

inline constexpr int32_t clNone = 0x1FFFFFFF;
inline constexpr int32_t clDefault = 0x20000000;

class TPropertyFiler {
public:
    using TReadProc = std::function<void(TValueReader&)>;
    using TWriteProc = std::function<void(TValueWriter&)>;

    // read takes the property's value (one value) from the reader; write puts
    // it; hasData: whether the property is written at all.
    void DefineProperty(const QByteArray& name, TReadProc read, TWriteProc write, bool hasData);
    // A binary value (type 10).
    void DefineBinaryProperty(const QByteArray& name, std::function<void(const QByteArray&)> read,
                              std::function<QByteArray()> write, bool hasData);

    struct TDefined {
        QByteArray Name;
        TReadProc Read;
        TWriteProc Write;
        bool HasData = false;
    };
    const std::vector<TDefined>& Defined() const { return FDefined; }

private:
    std::vector<TDefined> FDefined;
};

// Objects with properties of their own making.
class TStreamable {
public:
    virtual ~TStreamable() = default;
    virtual void DefineProperties(TPropertyFiler& filer) { (void)filer; }
};

// The stored properties, then the defined ones; no end marker.
void WriteObjectProperties(const QObject& object, TValueWriter& writer);
// Properties until and with the end marker.
void ReadObjectProperties(QObject& object, TValueReader& reader);
// One property: name and value(s).
void ReadObjectProperty(QObject& object, TValueReader& reader);

// "TPF0", no filer flags, the class name, the object name (UTF-8), the
// properties, no children.
void WriteComponentObject(const QObject& object, TValueWriter& writer);
// Reads a root component into the object. Its children are read and checked,
// then left aside. Returns the stored class name.
QByteArray ReadComponentObject(QObject& object, TValueReader& reader);

} // namespace tessivo

Q_DECLARE_METATYPE(tessivo::TColor)
