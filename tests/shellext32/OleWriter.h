#pragma once
// An OLE2 compound-file writer of the tests' own, independent of the reader
// under test: serialized property sets, and compound files (version 3, 512-byte
// sectors, the mini stream for streams under 4096 bytes) holding them, with
// the damages a hostile file may carry. python3-olefile reads what it writes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace tessivo::test {

// One property of a set: its id and its typed value as stored.
struct OleValue {
    uint32_t id = 0;
    QByteArray typed; // type (2 bytes), padding (2), value

    // bytes without its NUL; nulWidth 2 in UTF-16 sets.
    static OleValue lpstr(uint32_t id, const QByteArray& bytes, int nulWidth = 1);
    static OleValue lpwstr(uint32_t id, const QString& text);
    static OleValue i4(uint32_t id, int32_t v);
    static OleValue i2(uint32_t id, int16_t v);
    static OleValue filetime(uint32_t id, uint64_t v);
    static OleValue boolean(uint32_t id, bool v);
    static OleValue r8(uint32_t id, double v);
};

struct OleSection {
    QByteArray fmtid;      // 16 bytes as stored (see fmtidBytes)
    int codePage = -1;     // property 1 (VT_I2); -1: none
    QList<OleValue> values;
    // Property 0: id and name bytes in the code page, without their NUL (UTF-16LE in UTF-16 sets).
    QList<QPair<uint32_t, QByteArray>> dictionary;
};

// The 16 bytes of a braced GUID text as stored.
QByteArray fmtidBytes(const char* braced);
// A property set stream of one or two sections.
QByteArray propertySetStream(const QList<OleSection>& sections);

// A compound file: streams of the root storage.
class CompoundFileWriter {
public:
    void addStream(const QString& name, const QByteArray& bytes) { streams_ << qMakePair(name, bytes); }
    // Damages, applied when the file is built:
    // the chain of the stream (FAT or mini FAT) loops back to its first sector;
    void loopChainOf(const QString& name) { loop_ = name; }
    // the directory claims size bytes for the stream;
    void claimSize(const QString& name, uint32_t size) { claimName_ = name; claimSize_ = size; }
    // the first stream's right sibling points back at the root's child.
    void loopDirectory() { loopDirectory_ = true; }
    QByteArray build() const;

private:
    QList<QPair<QString, QByteArray>> streams_;
    QString loop_;
    QString claimName_;
    uint32_t claimSize_ = 0;
    bool loopDirectory_ = false;
};

} // namespace tessivo::test
