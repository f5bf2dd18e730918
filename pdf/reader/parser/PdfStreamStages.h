#pragma once
// Streamed decoding of stream data: decryption and the filter chain as small
// stages, each taking data piece by piece and handing what it made to the
// next, down to a sink that writes into a device or only counts. A stream of
// any size so decodes through buffers of bounded size. FlateDecode (with its
// predictors) streams; the other filters have no streamed form here and run
// whole at the end of the chain, within the limits record's cap.

#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf {

// The most raw bytes one read of a streamed decode takes from the file.
inline constexpr int64_t StreamedReadBlock = int64_t(1) << 20;

class TStreamStage {
public:
    explicit TStreamStage(TStreamStage* next) : next_(next) {}
    virtual ~TStreamStage() = default;
    TStreamStage(const TStreamStage&) = delete;
    TStreamStage& operator=(const TStreamStage&) = delete;

    // False when this stage or one after it failed; Status then says why and
    // nothing more is to be written.
    virtual bool Write(const char* data, int64_t size) = 0;
    // The end of the data; ends the stages after this one as well.
    virtual bool Finish() = 0;
    // The worst status of this stage and the ones after it.
    TFilterStatus Status() const;

protected:
    bool pass(const char* data, int64_t size) { return size <= 0 || next_->Write(data, size); }
    bool fail(TFilterStatus status);
    TStreamStage* next_;
    TFilterStatus status_ = TFilterStatus::Ok;
};

// The end of a chain: writes into device (null: only counts) and fails with
// TooLarge once more than maxOut bytes arrive.
class TSinkStage final : public TStreamStage {
public:
    TSinkStage(QIODevice* device, int64_t maxOut) : TStreamStage(nullptr), device_(device), maxOut_(maxOut) {}
    bool Write(const char* data, int64_t size) override;
    bool Finish() override { return status_ == TFilterStatus::Ok; }
    // Bytes taken so far.
    int64_t Count() const { return count_; }
    // A write to the device came up short (the status is then Unreadable).
    bool DeviceFailed() const { return deviceFailed_; }

private:
    QIODevice* device_;
    int64_t maxOut_;
    int64_t count_ = 0;
    bool deviceFailed_ = false;
};

// Collects everything, then runs filters [first, end) of list on it whole
// (each within limits) and passes the result on. What it collects is capped
// by the limits' decoded length.
class TWholeFiltersStage final : public TStreamStage {
public:
    TWholeFiltersStage(std::vector<TStreamFilter> list, size_t first, const TPDFLimits& limits, TStreamStage* next);
    bool Write(const char* data, int64_t size) override;
    bool Finish() override;

private:
    std::vector<TStreamFilter> list_;
    size_t first_;
    TPDFLimits limits_;
    TBigByteArray data_;
};

// Collects everything, then decrypts it whole through the document's
// handler (DecryptStreamData's rules) and passes the result on: the form
// for handlers that offer no streamed decryption. Capped like the above.
class TWholeDecryptStage final : public TStreamStage {
public:
    TWholeDecryptStage(TPDFStruct& document, const TStreamDict& dict, int32_t kind, int32_t generation,
                       int32_t number, TStreamStage* next);
    bool Write(const char* data, int64_t size) override;
    bool Finish() override;

private:
    TPDFStruct& document_;
    TStreamDict dict_;
    int32_t kind_, generation_, number_;
    TBigByteArray data_;
};

// Inflates zlib data (FlateDecode) as it arrives. Data after the end of the
// zlib stream is ignored; data that ends right after a deflate block is
// complete (writers that flush but never finish), data cut inside a block
// is Damaged, as the whole decoder has it.
class TInflateStage final : public TStreamStage {
public:
    explicit TInflateStage(TStreamStage* next);
    ~TInflateStage() override;
    bool Write(const char* data, int64_t size) override;
    bool Finish() override;

private:
    bool run(const char* data, int64_t size);
    struct State;
    std::unique_ptr<State> z_;
    bool ended_ = false;
    bool atBlockEnd_ = false;
};

// Undoes a PNG (10 and up) or TIFF (2) predictor row by row, as ApplyPredictor
// does for the whole data: a last row cut short counts its missing bytes as 0.
// Parameters ApplyPredictor refuses give Unsupported.
class TPredictorStage final : public TStreamStage {
public:
    TPredictorStage(int32_t predictor, int32_t columns, int32_t bitsPerComponent, int32_t colors,
                    const TPDFLimits& limits, TStreamStage* next);
    bool Write(const char* data, int64_t size) override;
    bool Finish() override;

private:
    bool decodeRows(bool last);
    int32_t predictor_, columns_, bits_, colors_;
    TPDFLimits limits_;
    int64_t rowBytes_ = 0;
    int64_t inRow_ = 0;
    int64_t chunkRows_ = 1;
    QByteArray pending_;
    // The last decoded row (PNG predictors refer to it); empty before the first.
    QByteArray previous_;
};

// The chain of one stream: its owner keeps the stages alive; Head is where
// the raw (still encrypted) data goes in.
struct TStreamChain {
    std::vector<std::unique_ptr<TStreamStage>> Stages;
    TStreamStage* Head = nullptr;
};

// Builds the chain that decodes the data of object (number, generation) with
// dictionary dict into sink: decryption of kind (none when decrypt is false:
// data that no handler touches) and then the filters. False, with status,
// when the data cannot be decoded at all: the document is encrypted and no
// handler can read it (Unsupported), the handler refuses (Unreadable), or a
// filter entry is no name (Unsupported).
bool BuildStreamChain(TPDFStruct& document, const TStreamDict& dict, int32_t kind, int32_t generation,
                      int32_t number, bool decrypt, TStreamStage& sink, TStreamChain& chain,
                      TFilterStatus* status = nullptr);

// Reads length raw bytes from the document's file at dataStart into the
// chain, block by block, and ends it. True when every stage finished
// cleanly; status (when given) tells the rest, Unreadable for a file that
// ends early.
bool RunStreamChain(TPDFStruct& document, int64_t dataStart, int64_t length, TStreamChain& chain,
                    TFilterStatus* status = nullptr);

// Decodes the stream of object number (found through the cross-reference
// table, decrypted as ReadStreamData decrypts it) into sink piece by piece,
// so that its data is never held whole. True when every stage finished
// cleanly; status tells the rest.
bool DecodeStreamDataInto(TPDFStruct& document, int32_t number, TStreamStage& sink,
                          TFilterStatus* status = nullptr);

} // namespace tessivo::pdf
