#include "pdf/reader/inplace/InPlaceCopy.h"

#include "core/files/FileUtils.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::pdf {

TInPlaceCopy::~TInPlaceCopy() { Discard(); }

bool TInPlaceCopy::Open(const QString& source, const QString& target, int64_t length)
{
    Discard();
    error_ = 0;
    source_ = source;
    target_ = target.isEmpty() ? source : target;
    // Changing a file where it stands needs the right to write it: a file
    // the user may not write is never replaced.
    if (IsSameFile(source, target_) && ::access(QFile::encodeName(source).constData(), W_OK) != 0) {
        error_ = errno;
        return false;
    }
    const auto in = OpenRegularFile(source, QIODevice::ReadOnly, error_);
    if (!in)
        return false;
    sourceSize_ = in->size();
    TSafeOutputOptions options;
    options.readable = true;
    out_ = std::make_unique<TSafeOutputFile>(target_, options);
    if (!out_->Open()) {
        error_ = out_->Error();
        out_.reset();
        return false;
    }
    QIODevice* copy = out_->Device();
    int64_t left = length < 0 ? sourceSize_ : std::min(length, sourceSize_);
    constexpr int64_t kChunk = 1 << 20;
    while (left > 0) {
        const QByteArray chunk = in->read(std::min(kChunk, left));
        if (chunk.isEmpty() || copy->write(chunk) != chunk.size()) {
            error_ = chunk.isEmpty() ? EIO : (errno ? errno : EIO);
            Discard();
            return false;
        }
        left -= chunk.size();
    }
    return true;
}

QIODevice* TInPlaceCopy::Device() { return out_ ? out_->Device() : nullptr; }

bool TInPlaceCopy::Commit(bool keepTimes)
{
    if (!out_) {
        error_ = EBADF;
        return false;
    }
    if (keepTimes) {
        // The source's times, read now: nothing has written to the source.
        TFileAttributes attrs;
        int e = 0;
        if (!ReadFileAttributes(source_, attrs, &e)) {
            error_ = e ? e : EIO;
            Discard();
            return false;
        }
        const timespec times[2] = {attrs.accessTime, attrs.modificationTime};
        // Commit only flushes and renames; the times set here stay.
        if (::futimens(out_->Handle(), times) != 0) {
            error_ = errno;
            Discard();
            return false;
        }
    }
    const bool ok = out_->Commit();
    if (!ok)
        error_ = out_->Error();
    out_.reset();
    return ok;
}

void TInPlaceCopy::Discard()
{
    if (out_) {
        out_->Discard();
        out_.reset();
    }
}

} // namespace tessivo::pdf
