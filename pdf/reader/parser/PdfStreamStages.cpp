/*
 * Decodes the data of one PDF stream by pushing it through a linked chain of stages, so that large
 * data need not sit in memory at once. BuildStreamChain makes the chain from the sink backwards,
 * and RunStreamChain feeds the file's raw bytes to its head block by block and then calls Finish
 * once. Each stage hands its output to the next with pass, and Finish flushes what a stage still
 * holds before it ends the one after it. A failure comes back as a plain false through the
 * callers, while the reason stays in the stage that failed and is found by Status from the head.
 * After a false result the chain is spent.
 */
#include "pdf/reader/parser/PdfStreamStages.h"

#include "pdf/reader/parser/PdfSecurity.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tessivo::pdf {

// ---- TStreamStage ---------------------------------------------------------------

TFilterStatus TStreamStage::Status() const
{
    // Looks down the whole chain because a stage does not copy the failure of a later one: when
    // the sink is TooLarge, the inflate stage before it still has Ok in its own status_.
    return next_ ? WorseStatus(status_, next_->Status()) : status_;
}

// The result is false in every case, so a caller can record the reason and stop in one return
// statement.
bool TStreamStage::fail(TFilterStatus status)
{
    status_ = WorseStatus(status_, status);
    return false;
}

// ---- TSinkStage -----------------------------------------------------------------

bool TSinkStage::Write(const char* data, int64_t size)
{
    if (status_ != TFilterStatus::Ok)
        return false;
    if (size <= 0)
        return true;
    // Comparing with the room left avoids overflow in count_ + size. With maxOut_ 100 and count_
    // 90, a piece of 10 is taken and one of 11 is refused whole, before any of it is written.
    if (size > maxOut_ - count_)
        return fail(TFilterStatus::TooLarge);
    count_ += size;
    if (device_ && device_->write(data, size) != size) {
        deviceFailed_ = true;
        return fail(TFilterStatus::Unreadable);
    }
    return true;
}

// ---- Whole stages -----------------------------------------------------------------

TWholeFiltersStage::TWholeFiltersStage(std::vector<TStreamFilter> list, size_t first, const TPDFLimits& limits,
                                       TStreamStage* next)
    : TStreamStage(next), list_(std::move(list)), first_(first), limits_(limits)
{
}

bool TWholeFiltersStage::Write(const char* data, int64_t size)
{
    if (status_ != TFilterStatus::Ok)
        return false;
    // Checked before the append, so data_ never grows past MaxDecodedLength.
    if (size > limits_.MaxDecodedLength - int64_t(data_.size()))
        return fail(TFilterStatus::TooLarge);
    data_.append(data, qsizetype(size));
    return true;
}

bool TWholeFiltersStage::Finish()
{
    if (status_ != TFilterStatus::Ok)
        return false;
    TFilterStatus st = TFilterStatus::Ok;
    // The filters work in place on data_. On failure it may hold a decoded prefix, which is
    // dropped here: a whole stage passes on either its full result or nothing.
    const bool ok = ApplyFilterList(data_, list_, first_, &st, limits_);
    if (!ok) {
        data_.clear();
        return fail(st);
    }
    // An empty result counts as passed, so the stages after this one are still finished.
    const bool passed = pass(data_.constData(), data_.size());
    data_.clear();
    data_.squeeze();
    return passed && next_->Finish();
}

TWholeDecryptStage::TWholeDecryptStage(TPDFStruct& document, const TStreamDict& dict, int32_t kind,
                                       int32_t generation, int32_t number, TStreamStage* next)
    : TStreamStage(next), document_(document), dict_(dict), kind_(kind), generation_(generation), number_(number)
{
}

bool TWholeDecryptStage::Write(const char* data, int64_t size)
{
    if (status_ != TFilterStatus::Ok)
        return false;
    if (size > document_.Limits.MaxDecodedLength - int64_t(data_.size()))
        return fail(TFilterStatus::TooLarge);
    data_.append(data, qsizetype(size));
    return true;
}

bool TWholeDecryptStage::Finish()
{
    if (status_ != TFilterStatus::Ok)
        return false;
    // Data the handler refused must not travel further, so it is cleared before the failure is
    // recorded.
    if (!DecryptStreamData(document_, dict_, kind_, generation_, number_, data_)) {
        data_.clear();
        return fail(TFilterStatus::Unreadable);
    }
    const bool passed = pass(data_.constData(), data_.size());
    // The memory is given back before next_->Finish(), because a TWholeFiltersStage after this one
    // does its decoding inside that call and holds its own copy.
    data_.clear();
    data_.squeeze();
    return passed && next_->Finish();
}

// ---- TInflateStage ------------------------------------------------------------------

struct TInflateStage::State {
    // Zeroed because inflateInit reads the allocator fields and the input fields; null allocators
    // make zlib use its own.
    z_stream z{};
    bool ready = false;
};

TInflateStage::TInflateStage(TStreamStage* next) : TStreamStage(next), z_(std::make_unique<State>())
{
    // A constructor has no result to return, so a failed init is left in status_, and Write and
    // Finish then give false at once.
    z_->ready = inflateInit(&z_->z) == Z_OK;
    if (!z_->ready)
        status_ = TFilterStatus::Damaged;
}

TInflateStage::~TInflateStage()
{
    // inflateEnd is only for a z_stream that inflateInit set up.
    if (z_->ready)
        inflateEnd(&z_->z);
}

// The outer loop hands zlib one part of the input at a time; the inner loop empties the output
// buffer until zlib needs more input or the data ends.
bool TInflateStage::run(const char* data, int64_t size)
{
    z_stream& z = z_->z;
    char buffer[65536];
    // zlib counts its input in 32 bits: long pieces go in parts.
    while (size > 0 && !ended_) {
        const uInt part = uInt(std::min<int64_t>(size, int64_t(1) << 30));
        // Without ZLIB_CONST zlib declares next_in as non-const, though inflate does not write to
        // its input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = part;
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            const int rc = inflate(&z, Z_NO_FLUSH);
            const int64_t produced = int64_t(sizeof buffer - z.avail_out);
            // Z_BUF_ERROR only means that no progress was possible with the input and room given,
            // so it is no damage by itself. Codes such as Z_DATA_ERROR or Z_NEED_DICT end the
            // decode.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(TFilterStatus::Damaged);
            if (!pass(buffer, produced))
                return false;
            if (rc == Z_STREAM_END) {
                ended_ = true;
                return true;
            }
            // Whether the data stopped where a deflate block ends, should
            // this piece be the last.
            atBlockEnd_ = (z.data_type & 128) != 0;
            // A full buffer may mean that zlib holds more output, so the loop goes on even with no
            // input left. Input that inflates to 150000 bytes comes out as 65536, 65536 and 18928,
            // and the free room after the third call ends the loop.
            if (z.avail_in == 0 && z.avail_out != 0)
                break;
            if (rc == Z_BUF_ERROR && z.avail_out != 0)
                break;
        }
        const int64_t used = int64_t(part) - int64_t(z.avail_in);
        data += used;
        size -= used;
        // If nothing was consumed, size would not shrink and the outer loop would never end.
        if (used == 0 && z.avail_in != 0)
            return fail(TFilterStatus::Damaged);
    }
    return true;
}

bool TInflateStage::Write(const char* data, int64_t size)
{
    if (status_ != TFilterStatus::Ok)
        return false;
    if (ended_ || size <= 0)
        return true; // bytes after the end of the zlib data are ignored
    return run(data, size);
}

bool TInflateStage::Finish()
{
    if (status_ != TFilterStatus::Ok)
        return false;
    // atBlockEnd_ reflects the last inflate call, whose data_type has bit 128 set when it stopped
    // at a block boundary. It starts out false, so a stage that received no bytes at all ends as
    // Damaged.
    if (!ended_ && !atBlockEnd_)
        return fail(TFilterStatus::Damaged);
    return next_->Finish();
}

// ---- TPredictorStage --------------------------------------------------------------------

namespace {
// About this many bytes of rows go through ApplyPredictor at once.
constexpr int64_t kPredictorChunk = int64_t(1) << 20;
} // namespace

TPredictorStage::TPredictorStage(int32_t predictor, int32_t columns, int32_t bitsPerComponent, int32_t colors,
                                 const TPDFLimits& limits, TStreamStage* next)
    : TStreamStage(next), predictor_(predictor), columns_(columns), bits_(bitsPerComponent), colors_(colors),
      limits_(limits)
{
    // The sizes only matter for parameters ApplyPredictor takes; the others
    // fail on the first rows it is given.
    const int64_t bitsPerPixel = int64_t(std::clamp(colors, 1, limits.MaxPredictorColors)) *
                                 std::clamp(bitsPerComponent, 1, 16);
    // Rounded up to whole bytes: 5 columns of 3 colors at 4 bits are 60 bits, so 8 bytes. The
    // clamps keep the row at 1 byte or more, which matters because inRow_ is a divisor below and
    // in decodeRows.
    rowBytes_ = (int64_t(std::clamp(columns, 1, limits.MaxPredictorColumns)) * bitsPerPixel + 7) / 8;
    // A PNG row has its tag byte in front, so the 8-byte row above takes 9 bytes of input; a TIFF
    // row has none.
    inRow_ = rowBytes_ + (predictor >= 10 ? 1 : 0);
    // A chunk and the row in front of it stay within what ApplyPredictor
    // may make at once.
    chunkRows_ = std::max<int64_t>(1, std::min(kPredictorChunk, limits.MaxDecodedLength / 2) / inRow_);
}

// Decodes the complete rows in pending_ and passes them on; with last set it also takes a final
// row cut short. Write fills pending_ to exactly one chunk before it calls this, so a partial row
// is met only from Finish.
bool TPredictorStage::decodeRows(bool last)
{
    const int64_t rows = int64_t(pending_.size()) / inRow_;
    const int64_t take = last ? int64_t(pending_.size()) : rows * inRow_;
    if (take <= 0)
        return true;
    const bool png = predictor_ >= 10;
    QByteArray work;
    // PNG rows refer to the row above: the last decoded one goes in front as
    // a row stored as it is (tag 0) and is dropped from the result.
    const bool context = png && !previous_.isEmpty();
    work.reserve(qsizetype(take + (context ? inRow_ : 0)));
    if (context) {
        work.append('\0');
        work.append(previous_);
    }
    work.append(pending_.constData(), qsizetype(take));
    pending_.remove(0, qsizetype(take));
    if (!ApplyPredictor(work, predictor_, columns_, bits_, colors_, limits_))
        return fail(TFilterStatus::Unsupported);
    // Decoding drops the tag bytes. With 9-byte input rows, the context row and two new ones go in
    // as 27 bytes and come out as 24; the first 8 were passed on by the previous call and are
    // skipped.
    const qsizetype skip = context ? qsizetype(rowBytes_) : 0;
    // Kept for the next chunk, whose first row may refer to it. TIFF rows do not use the row
    // above, so previous_ stays empty for them.
    if (png && work.size() >= skip + rowBytes_)
        previous_ = work.right(qsizetype(rowBytes_));
    return pass(work.constData() + skip, work.size() - skip);
}

bool TPredictorStage::Write(const char* data, int64_t size)
{
    if (status_ != TFilterStatus::Ok)
        return false;
    while (size > 0) {
        // One row may be larger than a chunk: it is held whole (beside the
        // row above it), within the cap the whole decoder has.
        if (2 * inRow_ > limits_.MaxDecodedLength)
            return fail(TFilterStatus::TooLarge);
        // Fills pending_ up to the chunk and no further: with a chunk of 900 bytes and 850
        // pending, 50 are taken and the rows are then decoded.
        const int64_t room = std::max<int64_t>(chunkRows_ * inRow_ - int64_t(pending_.size()), 1);
        const int64_t part = std::min(size, room);
        pending_.append(data, qsizetype(part));
        data += part;
        size -= part;
        if (int64_t(pending_.size()) >= chunkRows_ * inRow_ && !decodeRows(false))
            return false;
    }
    return true;
}

bool TPredictorStage::Finish()
{
    if (status_ != TFilterStatus::Ok)
        return false;
    return decodeRows(true) && next_->Finish();
}

// ---- Building and running a chain ----------------------------------------------------

namespace {

bool isFlateFilter(const QByteArray& name) { return name == "FlateDecode" || name == "Fl"; }

template <typename T, typename... A>
TStreamStage* addStage(TStreamChain& chain, A&&... args)
{
    // The stages live on the heap, so the plain pointers between them stay valid when the vector
    // grows.
    chain.Stages.push_back(std::make_unique<T>(std::forward<A>(args)...));
    return chain.Stages.back().get();
}

} // namespace

bool BuildStreamChain(TPDFStruct& document, const TStreamDict& dict, int32_t kind, int32_t generation,
                      int32_t number, bool decrypt, TStreamStage& sink, TStreamChain& chain, TFilterStatus* status)
{
    // Leaves the chain empty with a null Head, which RunStreamChain answers with Unreadable. The
    // sink is not among the Stages: it belongs to the caller and must outlive the chain's use.
    auto refuse = [&](TFilterStatus s) {
        if (status)
            *status = s;
        chain.Stages.clear();
        chain.Head = nullptr;
        return false;
    };
    chain.Stages.clear();
    std::vector<TStreamFilter> list;
    // A filter entry that is no name: the whole decoder fails on it too.
    if (!StreamFilterList(dict.Filter, dict.DecodeParms, list))
        return refuse(TFilterStatus::Unsupported);

    // Built from the sink back: each stage is made with the one after it.
    TStreamStage* next = &sink;
    // FlateDecode streams while it stands at the end of the list (after any
    // whole filters have run there is nothing left to stream into).
    size_t streamedFrom = list.size();
    // The list is in decoding order. For ASCII85Decode, FlateDecode this stops at 1: the first
    // runs whole and the second streams. For FlateDecode, ASCII85Decode it stays at 2 and both run
    // whole.
    while (streamedFrom > 0 && isFlateFilter(list[streamedFrom - 1].Name))
        --streamedFrom;
    for (size_t i = list.size(); i > streamedFrom; --i) {
        const TStreamFilter& f = list[i - 1];
        const int32_t predictor = StreamFilterParam(f.Params, "/Predictor", 1);
        // Added before the inflate stage because the chain is built backwards; the data meets the
        // inflate stage first and the predictor after it.
        if (predictor > 1)
            next = addStage<TPredictorStage>(chain, predictor, StreamFilterParam(f.Params, "/Columns", 1),
                                        StreamFilterParam(f.Params, "/BitsPerComponent", 8),
                                        StreamFilterParam(f.Params, "/Colors", 1), document.Limits, next);
        next = addStage<TInflateStage>(chain, next);
    }
    // A leading /Crypt filter decrypts before the chain; the filters left
    // run whole.
    size_t first = 0;
    while (first < streamedFrom && list[first].Name == "Crypt")
        ++first;
    if (first < streamedFrom) {
        // The copy keeps any leading Crypt entries, so first still counts from the start of the
        // list. Crypt, ASCII85Decode, FlateDecode gives two entries here with first at 1.
        std::vector<TStreamFilter> whole(list.begin(), list.begin() + qsizetype(streamedFrom));
        next = addStage<TWholeFiltersStage>(chain, std::move(whole), first, document.Limits, next);
    }

    if (decrypt) {
        if (document.Encrypted && !document.Security)
            return refuse(TFilterStatus::Unsupported);
        TPasswordPDFSecurity* security = document.Security.get();
        QByteArray cryptName;
        const bool crypt = CryptFilterName(dict, cryptName);
        // A /Crypt filter that stands first overrides the exemption for unencrypted metadata, but
        // not LeavesClear.
        const bool clear = !security || security->LeavesClear(number, generation) ||
                           (!crypt && kind == dkMetadata && !security->EncryptMetadata());
        if (!clear) {
            if (!security->CanStreamDecrypt()) {
                next = addStage<TWholeDecryptStage>(chain, document, dict, kind, generation, number, next);
            } else {
                bool ok = true;
                // There are three outcomes: ok turned false is a refusal, a null stage with ok
                // still true adds nothing to the chain, and a stage becomes the new front.
                auto stage = security->DecryptStage(crypt ? &cryptName : nullptr, kind, number, generation, next, ok);
                if (!ok)
                    return refuse(TFilterStatus::Unreadable);
                if (stage) {
                    chain.Stages.push_back(std::move(stage));
                    next = chain.Stages.back().get();
                }
            }
        }
    }
    // With no filters and nothing to decrypt this is the sink itself, and the raw bytes go
    // straight into it.
    chain.Head = next;
    if (status)
        *status = TFilterStatus::Ok;
    return true;
}

bool RunStreamChain(TPDFStruct& document, int64_t dataStart, int64_t length, TStreamChain& chain,
                    TFilterStatus* status)
{
    auto finish = [&](TFilterStatus s) {
        if (status)
            *status = s;
        return s == TFilterStatus::Ok;
    };
    // A stage that stopped always says why; Damaged stands in should one not.
    auto failed = [&] {
        const TFilterStatus s = chain.Head->Status();
        return s == TFilterStatus::Ok ? TFilterStatus::Damaged : s;
    };
    if (!chain.Head)
        return finish(TFilterStatus::Unreadable);
    QIODevice* in = document.Stream;
    if (!in)
        return finish(TFilterStatus::Unreadable);
    QByteArray block;
    int64_t position = dataStart;
    for (int64_t left = length; left > 0;) {
        // The place in the file is tracked here and sought before every block, so a stage that
        // moves the device's position during Write does not disturb the next read.
        if (!in->seek(position))
            return finish(TFilterStatus::Unreadable);
        // A read may give less than asked, so the loop advances by what arrived. An empty one
        // before length is reached ends the run, though the sink may already hold output from
        // earlier blocks.
        block = in->read(std::min(StreamedReadBlock, left));
        if (block.isEmpty())
            return finish(TFilterStatus::Unreadable);
        if (!chain.Head->Write(block.constData(), block.size()))
            return finish(failed());
        position += block.size();
        left -= block.size();
    }
    // Also reached when length is 0 or less; the stages then decide whether empty data is
    // acceptable.
    if (!chain.Head->Finish())
        return finish(failed());
    return finish(chain.Head->Status());
}

} // namespace tessivo::pdf
