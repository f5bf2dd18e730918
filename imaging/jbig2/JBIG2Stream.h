#pragma once
// The JBIG2 decoder of JBIG2Decode image streams (ITU-T T.88 embedded
// streams, optionally preceded by the segments of /JBIG2Globals): segment
// headers and their dispatch, the page with its striping, the segment store,
// and every region procedure. Work is bounded: every bitmap against the
// pixel budget, every declared count against what its data can hold, every
// decoder by its segment's data, and the whole decoding by a work budget.

#include "imaging/jbig2/JArithmeticDecoder.h"
#include "imaging/jbig2/JBIG2Bitmap.h"
#include "imaging/jbig2/JBIG2HuffmanDecoder.h"
#include "imaging/jbig2/JBIG2MMRDecoder.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::imaging {

using TJBIG2BitmapPtr = std::shared_ptr<JBIG2Bitmap>;

// Segment type 0: the exported symbols, and the coding statistics it
// retained for the dictionaries that refer to it.
class JBIG2SymbolDict : public JBIG2Segment {
public:
    explicit JBIG2SymbolDict(uint32_t number) : JBIG2Segment(number) {}
    TType Type() const override { return SymbolDict; }
    std::vector<TJBIG2BitmapPtr> Symbols;
    std::unique_ptr<JArithmeticDecoderStats> GenericStats;
    std::unique_ptr<JArithmeticDecoderStats> RefinementStats;
};

// Segment type 16: GRAYMAX + 1 patterns, indexed by grey value.
class JBIG2PatternDict : public JBIG2Segment {
public:
    explicit JBIG2PatternDict(uint32_t number) : JBIG2Segment(number) {}
    TType Type() const override { return PatternDict; }
    std::vector<TJBIG2BitmapPtr> Patterns;
};

class TJBIG2Stream {
public:
    // Reads the segments of globals (when not empty) at once. pixelBudget
    // bounds every bitmap; the work of one decoding is bounded by a multiple
    // of it. Never throws: a failure in the globals is kept for Decode.
    TJBIG2Stream(const pdf::TBigByteArray& data, const pdf::TBigByteArray& globals, int64_t pixelBudget);
    ~TJBIG2Stream();

    // Reads the stream's segments into the page. True when a page came out;
    // Partial and Reason then tell whether (and why) the reading ended early.
    bool Decode();

    const JBIG2Bitmap* Page() const { return page_.get(); }
    bool Partial() const { return partial_; }
    bool Refused() const { return refused_; }
    const QString& Reason() const { return reason_; }
    int64_t Work() const { return work_; }

    // Work units of one decoding per pixel of the budget.
    static constexpr int64_t WorkPerBudgetPixel = 8;
    // Work charged for each symbol, instance, pattern, class or strip besides
    // its pixels: bounds loops whose items cost almost no data.
    static constexpr int64_t ItemCost = 64;

private:
    struct TSegmentHeader {
        uint32_t number = 0;
        uint32_t type = 0;
        uint32_t page = 0;
        uint32_t length = 0;
        std::vector<uint32_t> refs;
        int64_t dataStart = 0;
    };
    enum class TEnd { Next, Stop };

    void readSegments(TByteArrayStream& reader, bool globals);
    bool readHeader(TByteArrayStream& reader, TSegmentHeader& h);
    TEnd handleSegment(TSegmentHeader& h, bool globals);
    void dispatch(TSegmentHeader& h);
    void endReading(const QString& why);

    // Segments by type.
    void readPageInfo(const TSegmentHeader& h);
    void readGenericRegionSeg(const TSegmentHeader& h, bool immediate);
    void readGenericRefinementRegionSeg(const TSegmentHeader& h, bool immediate);
    bool readSymbolDictSeg(const TSegmentHeader& h);
    void readTextRegionSeg(const TSegmentHeader& h, bool immediate);
    void readPatternDictSeg(const TSegmentHeader& h);
    void readHalftoneRegionSeg(const TSegmentHeader& h, bool immediate);
    void readCodeTableSeg(const TSegmentHeader& h);

    struct TRegionInfo {
        uint32_t w = 0, h = 0;
        int32_t x = 0, y = 0;
        uint32_t flags = 0;
    };
    bool readRegionInfo(TRegionInfo& ri);
    // An immediate region into the page (expanding a striped page first).
    void placeRegion(const TJBIG2BitmapPtr& bitmap, const TRegionInfo& ri, uint32_t combOp);
    void expandPageTo(int64_t bottom);
    void storeSegment(std::shared_ptr<JBIG2Segment> s);

    // Coding procedures.
    TJBIG2BitmapPtr readGenericBitmap(bool mmr, int64_t w, int64_t h, int templ, bool tpgdOn, const JBIG2Bitmap* skip,
                                      const int32_t* atx, const int32_t* aty, int64_t mmrDataLength);
    void decodeGenericArith(JBIG2Bitmap& b, int templ, bool tpgdOn, const JBIG2Bitmap* skip, const int32_t* atx,
                            const int32_t* aty);
    TJBIG2BitmapPtr readGenericRefinementRegion(int64_t w, int64_t h, int templ, bool tpgrOn,
                                                const JBIG2Bitmap& ref, int64_t refDX, int64_t refDY,
                                                const int32_t* atx, const int32_t* aty);
    struct TTextParams;
    TJBIG2BitmapPtr readTextRegion(const TTextParams& p);

    // The bitmap and the work it costs; TJBIG2Abort when a limit refuses it.
    TJBIG2BitmapPtr makeBitmap(int64_t w, int64_t h, bool isPage = false);
    void charge(int64_t units);
    void resetGenericStats(int templ, const JArithmeticDecoderStats* prev);
    void resetRefinementStats(int templ, const JArithmeticDecoderStats* prev);
    void resetIntStats(int32_t symCodeLen);
    JBIG2Segment* findSegment(uint32_t number);
    void discardSegment(uint32_t number);
    // Whether a count of items fits the data left in the current segment,
    // each item taking at least 1/itemsPerByte byte.
    bool countFits(uint64_t count, int64_t itemsPerByte) const;

    pdf::TBigByteArray data_;
    int64_t budget_;
    int64_t workLimit_;
    int64_t work_ = 0;

    uint32_t pageW_ = 0;
    uint32_t pageH_ = 0xFFFFFFFF; // as declared
    uint32_t curPageH_ = 0;
    int pageDefPixel_ = 0;
    int pageDefCombOp_ = 0; // read, not used
    bool pageInfoSeen_ = false;
    uint32_t pageNumber_ = 0; // of the first page information, for file streams
    bool fileOrganisation_ = false;
    TJBIG2BitmapPtr page_;

    std::vector<std::shared_ptr<JBIG2Segment>> segments_;
    std::vector<std::shared_ptr<JBIG2Segment>> globalSegments_;
    TByteArrayStream* cur_ = nullptr;
    int64_t segEnd_ = 0;

    JArithmeticDecoder arith_;
    JArithmeticDecoderStats genericStats_;
    JArithmeticDecoderStats refinementStats_;
    JArithmeticDecoderStats iadh_, iadw_, iaex_, iaai_, iadt_, iait_, iafs_, iads_, iardx_, iardy_, iardw_, iardh_,
        iari_;
    JArithmeticDecoderStats iaid_;
    int32_t iaidCodeLen_ = -1;
    JBIG2HuffmanDecoder huff_;
    JBIG2MMRDecoder mmr_;

    bool stopped_ = false;
    bool partial_ = false;
    bool refused_ = false;
    bool dataEnded_ = false; // a coding procedure ran out of data in this segment
    QString reason_;
    bool globalsFailed_ = false;
    QString globalsReason_;
};

} // namespace tessivo::imaging
