#pragma once
// Fixtures of the stamp model tests: a test kind for kinds 0 to 4 with no
// fields of its own, the golden model streams of the independent Python
// writer, and the action lists of Free Pascal's writer.

#include "pdf/engine/stamp/StampObject.h"
#include "pdf/engine/stamp/StampStream.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QtEndian>
#include <gtest/gtest.h>

namespace tessivo::test::stamp {

using namespace tessivo::pdf::engine;

class TTestStampKind : public TStampObject {
public:
    TTestStampKind(TStampObjectList* owner, int32_t version, uint8_t kind) : TStampObject(owner, version)
    {
        Kind = kind;
    }
};

// A 32-bit number as the stored model and sound files hold it.
inline QByteArray le32(int32_t v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    return QByteArray(b, 4);
}

inline void registerTestKinds()
{
    for (uint8_t k = 0; k < kStampObjectKindCount; ++k)
        RegisterStampObjectKind(k, [k](TStampObjectList* owner, int32_t version) {
            return std::make_unique<TTestStampKind>(owner, version, k);
        });
}

inline void unregisterKinds()
{
    for (uint8_t k = 0; k < kStampObjectKindCount; ++k)
        RegisterStampObjectKind(k, {});
}

// The golden streams, written once per process by the Python writer.
inline QString goldenDir()
{
    static const QString dir = [] {
        const QString d = testTempDir() + "/golden";
        const ProcessResult r = runProcess(
            "python3", {QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/stampmodel_write.py", d});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return d;
    }();
    return dir;
}

inline const QStringList& goldenNames()
{
    static const QStringList names = {"v0", "v3", "v5", "v6", "v8", "v8-embed", "empty"};
    return names;
}

inline bool loadBytes(TStampObjectList& model, const QByteArray& bytes)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    return model.LoadFromStream(b);
}

inline QByteArray saveBytes(TStampObjectList& model)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    EXPECT_TRUE(model.SaveToStream(b)) << model.LastError.toStdString();
    return b.data();
}

} // namespace tessivo::test::stamp
