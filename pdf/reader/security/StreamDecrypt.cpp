// Streamed decryption of stream data: the RC4 and AES-CBC stages a streamed
// decode puts in front of the filter chain, giving what DecryptBytes gives
// for the whole data.

#include "pdf/reader/security/StandardSecurity.h"

#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/crypto/CryptoErrors.h"
#include "pdf/reader/crypto/Rc4.h"
#include "pdf/reader/parser/PdfStreamStages.h"

#include <algorithm>
#include <vector>

namespace tessivo::pdf::security {

using namespace tessivo::crypto;

namespace {

class TRC4DecryptStage final : public TStreamStage {
public:
    TRC4DecryptStage(const QByteArray& key, TStreamStage* next) : TStreamStage(next) { RC4InitState(key, state_); }
    bool Write(const char* data, int64_t size) override
    {
        if (status_ != TFilterStatus::Ok)
            return false;
        while (size > 0) {
            const int64_t part = std::min<int64_t>(size, int64_t(sizeof buffer_));
            std::copy(data, data + part, buffer_);
            RC4XorWithState(reinterpret_cast<uint8_t*>(buffer_), size_t(part), state_);
            if (!pass(buffer_, part))
                return false;
            data += part;
            size -= part;
        }
        return true;
    }
    bool Finish() override { return status_ == TFilterStatus::Ok && next_->Finish(); }

private:
    TRC4State state_;
    char buffer_[65536];
};

// The data is a 16-byte IV, then CBC blocks of which the last carries the
// PKCS#7 padding: that block is held back until the end is known. Data that
// is not IV plus whole blocks, or whose padding is wrong, is Unreadable, as
// the whole decryption refuses it; an IV alone is the empty plaintext.
// Blocks are decrypted in a buffer of fixed size; what waits between pieces
// stays below two blocks.
class TAESDecryptStage final : public TStreamStage {
public:
    TAESDecryptStage(const QByteArray& key, int R, TStreamStage* next)
        : TStreamStage(next), key_(key), R_(R), work_(size_t(kChunk))
    {
    }
    bool Write(const char* data, int64_t size) override
    {
        if (status_ != TFilterStatus::Ok)
            return false;
        while (size > 0) {
            if (iv_.size() < 16) {
                const qsizetype n = qsizetype(std::min<int64_t>(16 - iv_.size(), size));
                iv_.append(data, n);
                data += n;
                size -= n;
                continue;
            }
            const int64_t held = held_.size();
            const int64_t available = held + size;
            // Whole blocks go through; the last whole block stays while it
            // may be the final one.
            int64_t take = std::min<int64_t>(available / 16 * 16, kChunk);
            if (take == available)
                take -= 16;
            if (take <= 0) {
                held_.append(data, qsizetype(size));
                return true;
            }
            const int64_t fromHeld = std::min(held, take);
            const int64_t fromData = take - fromHeld;
            std::copy(held_.constData(), held_.constData() + fromHeld, work_.data());
            std::copy(data, data + fromData, work_.data() + fromHeld);
            held_.remove(0, qsizetype(fromHeld));
            data += fromData;
            size -= fromData;
            const QByteArray nextIv(work_.data() + take - 16, 16);
            if (!decrypt(work_.data(), work_.data(), size_t(take)))
                return false;
            iv_ = nextIv;
            if (!pass(work_.data(), take))
                return false;
        }
        return true;
    }
    bool Finish() override
    {
        if (status_ != TFilterStatus::Ok)
            return false;
        if (iv_.isEmpty())
            return next_->Finish(); // nothing at all is the empty data
        if (iv_.size() < 16)
            return fail(TFilterStatus::Unreadable); // a piece of an IV is not
        if (held_.isEmpty())
            return next_->Finish();
        if (held_.size() != 16)
            return fail(TFilterStatus::Unreadable);
        char clear[16];
        if (!decrypt(held_.constData(), clear, 16))
            return false;
        const int pad = uint8_t(clear[15]);
        if (pad < 1 || pad > 16)
            return fail(TFilterStatus::Unreadable);
        for (int i = 1; i <= pad; ++i)
            if (uint8_t(clear[16 - i]) != pad)
                return fail(TFilterStatus::Unreadable);
        held_.clear();
        return pass(clear, 16 - pad) && next_->Finish();
    }

private:
    static constexpr int64_t kChunk = 64 << 10;
    bool decrypt(const char* in, char* out, size_t count)
    {
        try {
            if (R_ < 5)
                CBCDecryptBuf128(in, out, count, key_, iv_);
            else
                CBCDecryptBuf256(in, out, count, key_, iv_);
        } catch (const ECryptoKeyError&) {
            return fail(TFilterStatus::Unreadable);
        }
        return true;
    }

    QByteArray key_;
    int R_;
    QByteArray iv_;
    QByteArray held_;
    std::vector<char> work_;
};

} // namespace

std::unique_ptr<TStreamStage> TPasswordPDFSecurity::DecryptStage(const QByteArray* filterName, int32_t kind,
                                                                 int32_t number, int32_t generation,
                                                                 TStreamStage* next, bool& ok)
{
    ok = true;
    const TPDFEncryptDecrypt* holder = nullptr;
    if (filterName) {
        if (!DataHolder(kind, filterName, number, generation, holder)) {
            ok = false;
            return nullptr;
        }
    } else {
        if (LeavesClear(number, generation))
            return nullptr;
        if (Unsupported) {
            ok = false;
            return nullptr;
        }
        holder = handlerFor(kind, false);
    }
    if (!holder)
        return nullptr;
    if (!holder->Authenticated || holder->IsUnusable()) {
        ok = false;
        return nullptr;
    }
    try {
        const QByteArray key = holder->GetObjectKey(number, generation);
        if (holder->Encrypt.AES)
            return std::make_unique<TAESDecryptStage>(key, holder->Encrypt.R, next);
        return std::make_unique<TRC4DecryptStage>(key, next);
    } catch (const ECryptoKeyError&) {
        ok = false;
        return nullptr;
    }
}

} // namespace tessivo::pdf::security
