#pragma once
// Serialized property sets, the streams in which OLE2 compound files keep
// their document properties: a header, one or two sections (property sets)
// each with a format identifier, and per section its properties by id, its
// code page (property 1) and, for user-defined properties, the dictionary of
// names (property 0).
//
// Reading is bounded by the bytes given: a section, a property or a name that
// does not fit is left out, and whatever did fit is kept.

#include "platform/com/Guid.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace tessivo {

inline constexpr FMTID FMTID_SummaryInformation = platform::guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}");
inline constexpr FMTID FMTID_DocSummaryInformation = platform::guidLiteral("{D5CDD502-2E9C-101B-9397-08002B2CF9AE}");
inline constexpr FMTID FMTID_UserDefinedProperties = platform::guidLiteral("{D5CDD505-2E9C-101B-9397-08002B2CF9AE}");

// Property types read here (the others are kept by type only).
enum : uint16_t {
    OLE_VT_I2 = 2,
    OLE_VT_I4 = 3,
    OLE_VT_BOOL = 11,
    OLE_VT_I1 = 16,
    OLE_VT_UI1 = 17,
    OLE_VT_UI2 = 18,
    OLE_VT_UI4 = 19,
    OLE_VT_INT = 22,
    OLE_VT_UINT = 23,
    OLE_VT_LPSTR = 30,
    OLE_VT_LPWSTR = 31,
    OLE_VT_FILETIME = 64,
};

// The code page of Unicode property sets (strings in UTF-16LE).
inline constexpr int CP_WINUNICODE = 1200;

struct TOleProperty {
    uint32_t Id = 0;
    uint16_t Type = 0;
    bool IsText = false;     // VT_LPSTR (decoded with the section's code page) or VT_LPWSTR
    QString Text;
    bool IsInteger = false;  // the signed and unsigned integers up to 32 bits, VT_BOOL
    int64_t Integer = 0;
    bool IsFileTime = false; // VT_FILETIME: a point in time or, for the edit time, a duration
    uint64_t FileTime = 0;
};

struct TOlePropertySection {
    FMTID Fmtid{};
    int CodePage = 0; // 0 when the section names none
    std::vector<TOleProperty> Properties;          // in the section's order
    std::vector<std::pair<uint32_t, QString>> Names; // the dictionary, in its order

    const TOleProperty* Find(uint32_t id) const;
    // The dictionary's name of a property; empty when it has none.
    QString NameOf(uint32_t id) const;
};

struct TOlePropertySetStream {
    std::vector<TOlePropertySection> Sections;
    const TOlePropertySection* Find(REFFMTID fmtid) const;
};

// Limits on what one stream can make the reader keep.
inline constexpr int MaxOlePropertySections = 16;
inline constexpr int MaxOleProperties = 4096;   // per section
inline constexpr int MaxOleTextChars = 1 << 20; // per text

// False when data does not begin like a property set stream (byte order
// 0xFFFE, version 0 or 1); otherwise the sections that could be read.
bool ReadPropertySetStream(const QByteArray& data, TOlePropertySetStream& out);

// The name of the stream that holds a property set: "\005SummaryInformation",
// "\005DocumentSummaryInformation" (also for the user-defined properties),
// else "\005" and 26 characters made from the identifier's 128 bits.
QString PropertySetStreamName(REFFMTID fmtid);

} // namespace tessivo
