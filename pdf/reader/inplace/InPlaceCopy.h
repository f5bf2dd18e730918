#pragma once
// The copy that in-place changes of a file are made on: a new temporary file
// in the folder of the name it will go to, holding the source's bytes, read
// and written by the routines through Device(). Commit puts it in place of
// the target through the safe-output helper (flushed, renamed, the folder
// flushed); until then, and whenever a step fails, the user's file stays as
// it was. A replaced file's mode, owner and group pass to the copy.

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"

#include <QIODevice>
#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::pdf {

class TInPlaceCopy {
public:
    TInPlaceCopy() = default;
    ~TInPlaceCopy();
    TInPlaceCopy(const TInPlaceCopy&) = delete;
    TInPlaceCopy& operator=(const TInPlaceCopy&) = delete;

    // Copies the first length bytes of source (all of it when length is
    // negative or beyond its end) into a new temporary file beside target
    // (the source itself when target is empty). False with Error() set when
    // the source cannot be read, the copy not written, or the source is to
    // be replaced and may not be written, or is no regular file (never
    // waited for); nothing is left behind then.
    bool Open(const QString& source, const QString& target = {}, int64_t length = -1);
    // The copy, for reading and writing; null when not open.
    QIODevice* Device();
    // The source's size when it was copied.
    int64_t SourceSize() const { return sourceSize_; }
    // Puts the copy under the target. With keepTimes the result gets the
    // source's access and modification times. False with Error() set; the
    // copy is gone then and the target unchanged.
    bool Commit(bool keepTimes);
    // Drops the copy; the target stays as it was.
    void Discard();
    int Error() const { return error_; }
    QString ErrorString() const { return FileOpenErrorText(error_); }

private:
    QString source_;
    QString target_;
    std::unique_ptr<TSafeOutputFile> out_;
    int64_t sourceSize_ = 0;
    int error_ = 0;
};

} // namespace tessivo::pdf
