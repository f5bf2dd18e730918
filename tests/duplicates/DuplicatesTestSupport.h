#pragma once
// An independent CRC-32/BZIP2 (one bit at a time, no table), files with a
// forged CRC, and file items whose document information the test sets.

#include "TestSupport.h"

#include "pdf/content/docinfo/PDFInfoObj.h"
#include "tools/duplicates/DuplicateCriteria.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace duplicates_test {

inline constexpr uint32_t kPolynomial = 0x04C11DB7u;

// The register after the bytes, before the final complement.
inline uint32_t bitwiseRegister(const QByteArray& data, uint32_t r = 0xFFFFFFFFu)
{
    for (const char c : data) {
        r ^= uint32_t(uchar(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    }
    return r;
}

inline QString bitwiseCRCText(const QByteArray& data)
{
    return QStringLiteral("%1").arg(uint(~bitwiseRegister(data)), 8, 16, QLatin1Char('0')).toUpper();
}

// data with four bytes appended so that its CRC is the one of target: the
// register is run backwards from the target's through 32 shifts.
inline QByteArray withCRCOf(const QByteArray& data, const QByteArray& target)
{
    uint32_t r = bitwiseRegister(target);
    for (int bit = 0; bit < 32; ++bit)
        r = (r & 1) ? ((r ^ kPolynomial) >> 1) | 0x80000000u : r >> 1;
    const uint32_t x = r ^ bitwiseRegister(data);
    QByteArray out = data;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((x >> shift) & 0xFF);
    return out;
}

// Deterministic bytes.
inline QByteArray pseudoRandom(int size, uint32_t seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = char(seed >> 16);
    }
    return out;
}

inline QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = tessivo::test::testTempDir() + "/" + name;
    EXPECT_TRUE(tessivo::test::writeFileBytes(path, bytes));
    return path;
}

// An item whose information object counts as read and holds what fill sets.
inline std::unique_ptr<tessivo::TFileItem> item(const QString& name,
                                                 const std::function<void(tessivo::TInfoDic&)>& fill)
{
    auto info = std::make_shared<tessivo::TPDFInfoObj>(name, false);
    info->Loaded = true;
    fill(info->Info);
    return std::make_unique<tessivo::TFileItem>(tessivo::TBatchFile{name, info});
}

} // namespace duplicates_test
