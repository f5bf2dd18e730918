/*
 * Walks the segments of a JBIG2 stream and builds one page bitmap from them. The constructor reads
 * the globals into a store of their own, and Decode then reads the page's data against it. Each
 * segment passes from readSegments through readHeader to handleSegment, which limits the reader to
 * the segment's bytes, and on to dispatch and the procedure for its type. The arithmetic, Huffman
 * and MMR decoders share the reader in cur_, so its position and limit matter to them all. Trouble
 * ends the walk through endReading or an exception, and a page already made is then kept as
 * partial unless the stream is refused or memory runs out.
 */
#include "imaging/jbig2/JBIG2Stream.h"

#include <cstring>

namespace tessivo::imaging {

namespace {

// The ID string of a JBIG2 file (T.88 D.4.1).
constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// handleSegment uses this to stop at a region that comes while there is no page to draw on.
bool isRegionType(uint32_t type) { return (type >= 4 && type <= 7) || (type >= 20 && type <= 43); }

} // namespace

// A budget below 1 counts as 1. A budget of 1,000,000 pixels allows 8,000,000 work units. The
// sizes given to the generic, refinement and symbol-ID statistics are only starting values: the
// reset methods size them before a segment is decoded with them.
TJBIG2Stream::TJBIG2Stream(const pdf::TBigByteArray& data, const pdf::TBigByteArray& globals, int64_t pixelBudget)
    : data_(data), budget_(std::max<int64_t>(pixelBudget, 1)),
      workLimit_(std::max<int64_t>(pixelBudget, 1) * WorkPerBudgetPixel),
      genericStats_(2), refinementStats_(2), iadh_(512), iadw_(512), iaex_(512), iaai_(512), iadt_(512), iait_(512),
      iafs_(512), iads_(512), iardx_(512), iardy_(512), iardw_(512), iardh_(512), iari_(512), iaid_(2)
{
    if (globals.isEmpty())
        return;
    TByteArrayStream reader(globals);
    try {
        readSegments(reader, true);
    } catch (const TJBIG2Abort& a) {
        globalsFailed_ = true;
        globalsReason_ = QStringLiteral("the globals: %1").arg(a.Reason);
    } catch (const TJBIG2Overrun&) {
        globalsFailed_ = true;
        globalsReason_ = QStringLiteral("the globals' data ends early or is damaged");
    } catch (const std::bad_alloc&) {
        globalsFailed_ = true;
        globalsReason_ = QStringLiteral("the globals need more memory than there is");
    }
    // The reader is local to this constructor, so the pointer is dropped here; readSegments binds
    // cur_ and the decoders anew for the page.
    cur_ = nullptr;
    // Segments read before an ordinary early stop are kept and can be referred to. Only the
    // exceptions above set globalsFailed_, and Decode then gives up before it looks at the store.
    globalSegments_ = std::move(segments_);
    segments_.clear();
    // Reading the globals may have stopped early; that decides nothing for
    // the page, whose own reading starts afresh.
    stopped_ = false;
    partial_ = false;
    reason_.clear();
}

TJBIG2Stream::~TJBIG2Stream() = default;

// Clears the state of the page but not work_, so the work spent on the globals, or in an earlier
// call, still counts against workLimit_.
bool TJBIG2Stream::Decode()
{
    page_.reset();
    segments_.clear();
    stopped_ = partial_ = refused_ = false;
    reason_.clear();
    pageInfoSeen_ = false;
    fileOrganisation_ = false;
    // The page's segments may refer to symbols or tables that the globals failed to deliver, so
    // the page is not tried at all.
    if (globalsFailed_) {
        refused_ = true;
        reason_ = globalsReason_;
        return false;
    }
    TByteArrayStream reader(data_);
    try {
        readSegments(reader, false);
    } catch (const TJBIG2Abort& a) {
        // An abort with Refused set comes from making the page bitmap itself and leaves no page.
        // Any other abort, once a page exists, only cuts the reading short and keeps what has been
        // drawn.
        if (a.Refused || !page_) {
            refused_ = a.Refused;
            reason_ = a.Reason;
            page_.reset();
            return false;
        }
        endReading(a.Reason);
    } catch (const TJBIG2Overrun&) {
        endReading(QStringLiteral("the data ends early or is damaged"));
    } catch (const std::bad_alloc&) {
        // Unlike damaged data, lack of memory gives up the page drawn so far.
        reason_ = QStringLiteral("the page needs more memory than there is");
        page_.reset();
        return false;
    }
    cur_ = nullptr;
    if (!page_) {
        // endReading may already have given a reason, for example a region that came before the
        // page information.
        if (reason_.isEmpty())
            reason_ = QStringLiteral("the stream holds no page information");
        return false;
    }
    return true;
}

// Keeps the first reason only, so that a message caused by an earlier failure does not replace the
// cause.
void TJBIG2Stream::endReading(const QString& why)
{
    stopped_ = true;
    if (!partial_) {
        partial_ = true;
        reason_ = why;
    }
}

// Binds the shared decoders to this reader, then handles segments in one of two layouts: each
// header followed by its data, or all headers followed by all data.
void TJBIG2Stream::readSegments(TByteArrayStream& reader, bool globals)
{
    cur_ = &reader;
    arith_.SetStream(&reader);
    huff_.SetStream(&reader);
    mmr_.SetStream(&reader);
    stopped_ = false;

    bool randomAccess = false;
    if (reader.Length() >= 8 && std::memcmp(reader.Data(), kFileId, 8) == 0) {
        // A file, not an embedded stream: its header comes first, and only
        // the first page's segments (and those of no page) are read.
        reader.Skip(8);
        uint32_t flags = 0;
        if (!reader.ReadUByte(flags)) {
            endReading(QStringLiteral("the file header is cut short"));
            return;
        }
        // Bit 1 set means that the number of pages is unknown and its four bytes are absent.
        if (!(flags & 2)) {
            uint32_t pages = 0;
            if (!reader.ReadULong(pages)) {
                endReading(QStringLiteral("the file header is cut short"));
                return;
            }
        }
        // Only a file given as page data turns on the page filter in handleSegment. Bit 0 of the
        // flags, when clear, selects the layout with all headers first.
        fileOrganisation_ = !globals;
        randomAccess = !(flags & 1);
    }

    if (randomAccess) {
        // Every segment header first (up to the end-of-file segment), then
        // their data in the same order.
        std::vector<TSegmentHeader> headers;
        while (true) {
            TSegmentHeader h;
            // A header that cannot be read just ends the list; the segments gathered before it are
            // still handled.
            if (!readHeader(reader, h))
                break;
            headers.push_back(std::move(h));
            if (headers.back().type == 51)
                break;
        }
        // The data starts where the reading of headers left off, and each start is the sum of the
        // lengths before it: from 500, lengths of 100 and 40 give starts of 500 and 600, and 640
        // for the next.
        int64_t at = reader.Position();
        for (TSegmentHeader& h : headers) {
            // Without this length the starts of all the following segments would be unknown.
            if (h.length == 0xFFFFFFFF) {
                endReading(QStringLiteral("segment %1 has no data length").arg(h.number));
                return;
            }
            h.dataStart = at;
            at += h.length;
            reader.SetPosition(h.dataStart);
            if (stopped_ || handleSegment(h, globals) == TEnd::Stop)
                return;
        }
        return;
    }

    while (!stopped_) {
        // Running out of bytes between two segments is a normal end: no reason is set and the page
        // is not partial.
        if (reader.Position() >= reader.Length())
            return;
        TSegmentHeader h;
        if (!readHeader(reader, h)) {
            endReading(QStringLiteral("a segment header is cut short or invalid"));
            return;
        }
        h.dataStart = reader.Position();
        if (handleSegment(h, globals) == TEnd::Stop)
            return;
    }
}

// Returns false on a short read or a forbidden count, with h perhaps partly filled, so the caller
// must drop h then.
bool TJBIG2Stream::readHeader(TByteArrayStream& reader, TSegmentHeader& h)
{
    uint32_t flags = 0, refByte = 0;
    if (!reader.ReadULong(h.number) || !reader.ReadUByte(flags) || !reader.ReadUByte(refByte))
        return false;
    h.type = flags & 63;
    uint64_t count = refByte >> 5;
    if (count == 7) {
        // Long form: 29 bits of count, then a retention bit for the segment
        // and for each referred-to segment, padded to whole bytes.
        uint32_t rest = 0;
        uint32_t b1 = 0, b2 = 0, b3 = 0;
        if (!reader.ReadUByte(b1) || !reader.ReadUByte(b2) || !reader.ReadUByte(b3))
            return false;
        rest = ((refByte & 0x1F) << 24) | (b1 << 16) | (b2 << 8) | b3;
        count = rest;
        // The retention bits number count + 1, rounded up to whole bytes: 7 references take one
        // byte, 8 take two.
        if (!reader.Skip(int64_t((count + 8) / 8)))
            return false;
    } else if (count > 4) {
        return false; // 5 and 6 are not allowed in the short form
    }
    // A segment refers to lower numbers than its own, so its own number sets the width of its
    // references: one byte up to 256, two up to 65536, four above.
    const int refSize = h.number <= 256 ? 1 : h.number <= 65536 ? 2 : 4;
    // Checked against the bytes left before anything is allocated.
    if (count * uint64_t(refSize) > uint64_t(reader.Length() - reader.Position()))
        return false;
    h.refs.resize(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        const bool ok = refSize == 1 ? reader.ReadUByte(v) : refSize == 2 ? reader.ReadUWord(v) : reader.ReadULong(v);
        if (!ok)
            return false;
        h.refs[size_t(i)] = v;
    }
    // Bit 6 widens the page number from one byte to four.
    if (flags & 0x40) {
        if (!reader.ReadULong(h.page))
            return false;
    } else if (!reader.ReadUByte(h.page)) {
        return false;
    }
    return reader.ReadULong(h.length);
}

// Decodes one segment within its own bytes and leaves the reader at the start of the next. Stop
// ends the whole walk, not just this segment.
TJBIG2Stream::TEnd TJBIG2Stream::handleSegment(TSegmentHeader& h, bool globals)
{
    TByteArrayStream& reader = *cur_;
    const bool known = h.length != 0xFFFFFFFF;
    auto skipData = [&]() {
        if (!known || h.dataStart + int64_t(h.length) > reader.Length()) {
            endReading(QStringLiteral("the stream ends inside segment %1").arg(h.number));
            return TEnd::Stop;
        }
        reader.SetPosition(h.dataStart + h.length);
        return TEnd::Next;
    };

    // Page 0 marks a segment that belongs to no page, and such segments are read whatever the
    // current page is.
    if (fileOrganisation_ && !globals && pageInfoSeen_ && h.page != 0 && h.page != pageNumber_)
        return skipData(); // a later page of the file
    if (fileOrganisation_ && !globals && pageInfoSeen_ && h.type == 49 && h.page == pageNumber_) {
        // Set directly and not through endReading, so the page does not count as partial.
        stopped_ = true; // the end of the first page: it is whole
        return TEnd::Stop;
    }
    if (isRegionType(h.type) && !page_) {
        endReading(QStringLiteral("segment %1 is a region before the page information").arg(h.number));
        return TEnd::Stop;
    }

    switch (h.type) {
    case 0: case 4: case 6: case 7: case 16: case 20: case 22: case 23: case 36: case 38: case 39:
    case 40: case 42: case 43: case 48: case 53:
        break;
    default:
        // End of stripe, profiles, extensions, end of page and of file, and
        // the types T.88 does not define: their data is skipped.
        return skipData();
    }
    // Of the types left here only 38 may lack a length. Its limit is then the end of the stream.
    if (!known && h.type != 38) {
        endReading(QStringLiteral("segment %1 has no data length").arg(h.number));
        return TEnd::Stop;
    }

    const int64_t segEnd = known ? h.dataStart + int64_t(h.length) : reader.Length();
    // A segment that runs past the stream is still decoded from the bytes there are and reported
    // afterwards, so that its part can reach the page.
    const bool truncated = segEnd > reader.Length();
    segEnd_ = std::min<int64_t>(segEnd, reader.Length());
    reader.SetLimit(segEnd_);
    // The decoders outlive the segment, so state left by the previous one is cleared first.
    arith_.ResetOverrun();
    huff_.ResetOverrun();
    mmr_.ResetOverrun();
    huff_.Reset();
    dataEnded_ = false;
    try {
        dispatch(h);
    } catch (const TJBIG2Overrun&) {
        // Turned into the same flag that the region procedures set, so that both kinds of early
        // end are reported in one place below.
        dataEnded_ = true;
    } catch (...) {
        reader.SetLimit(reader.Length());
        throw;
    }
    reader.SetLimit(reader.Length());
    if (stopped_)
        return TEnd::Stop;
    if (truncated) {
        endReading(QStringLiteral("the stream ends inside segment %1").arg(h.number));
        return TEnd::Stop;
    }
    if (dataEnded_) {
        endReading(QStringLiteral("the data of segment %1 ends early or is damaged").arg(h.number));
        return TEnd::Stop;
    }
    if (!known)
        return TEnd::Next; // the region read its end itself
    // A small unread rest is skipped silently, a large one counts as damage: of 70000 bytes with
    // 1000 consumed, 69000 are left, and the reading stops.
    const int64_t consumed = reader.Position() - h.dataStart;
    if (int64_t(h.length) - consumed > 65536) {
        endReading(QStringLiteral("segment %1 leaves %2 bytes of its data unread")
                       .arg(h.number)
                       .arg(int64_t(h.length) - consumed));
        return TEnd::Stop;
    }
    reader.SetPosition(h.dataStart + h.length);
    return TEnd::Next;
}

// Only the symbol dictionary reports failure through its result. The others are void and can
// signal trouble through dataEnded_ or by throwing, which handleSegment picks up.
void TJBIG2Stream::dispatch(TSegmentHeader& h)
{
    switch (h.type) {
    case 0:
        if (!readSymbolDictSeg(h))
            endReading(QStringLiteral("symbol dictionary %1 cannot be decoded").arg(h.number));
        break;
    case 4:
        readTextRegionSeg(h, false);
        break;
    case 6:
    case 7:
        readTextRegionSeg(h, true);
        break;
    case 16:
        readPatternDictSeg(h);
        break;
    case 20:
        readHalftoneRegionSeg(h, false);
        break;
    case 22:
    case 23:
        readHalftoneRegionSeg(h, true);
        break;
    case 36:
        readGenericRegionSeg(h, false);
        break;
    case 38:
    case 39:
        readGenericRegionSeg(h, true);
        break;
    case 40:
        readGenericRefinementRegionSeg(h, false);
        break;
    case 42:
    case 43:
        readGenericRefinementRegionSeg(h, true);
        break;
    case 48:
        readPageInfo(h);
        break;
    case 53:
        readCodeTableSeg(h);
        break;
    default:
        break;
    }
}

void TJBIG2Stream::readPageInfo(const TSegmentHeader& h)
{
    TByteArrayStream& in = *cur_;
    uint32_t w = 0, ht = 0, xres = 0, yres = 0, flags = 0, striping = 0;
    if (!in.ReadULong(w) || !in.ReadULong(ht) || !in.ReadULong(xres) || !in.ReadULong(yres) ||
        !in.ReadUByte(flags) || !in.ReadUWord(striping))
        return;
    // A later page information segment replaces the page and its size, while pageNumber_ stays
    // that of the first.
    pageW_ = w;
    pageH_ = ht;
    pageDefPixel_ = int((flags >> 2) & 1);
    pageDefCombOp_ = int((flags >> 3) & 3);
    // A page of unknown height starts as high as its largest stripe, the low 15 bits of the field,
    // and grows in expandPageTo: 0x8100 gives 256 rows.
    curPageH_ = ht == 0xFFFFFFFF ? (striping & 0x7FFF) : ht;
    // Released before the new page is made, so that two pages need not be held at once.
    page_.reset();
    page_ = makeBitmap(w, curPageH_, true);
    page_->Fill(pageDefPixel_);
    if (!pageInfoSeen_)
        pageNumber_ = h.page;
    pageInfoSeen_ = true;
}

bool TJBIG2Stream::readRegionInfo(TRegionInfo& ri)
{
    TByteArrayStream& in = *cur_;
    uint32_t x = 0, y = 0;
    if (!in.ReadULong(ri.w) || !in.ReadULong(ri.h) || !in.ReadULong(x) || !in.ReadULong(y) ||
        !in.ReadUByte(ri.flags))
        return false;
    // Positions are signed, so 0xFFFFFFFF means -1 and a region may start left of or above the
    // page.
    ri.x = int32_t(x);
    ri.y = int32_t(y);
    return true;
}

// Grows a page of unknown height until row bottom - 1 exists. It never shrinks the page and leaves
// a page of declared height alone.
void TJBIG2Stream::expandPageTo(int64_t bottom)
{
    if (!page_ || pageH_ != 0xFFFFFFFF || bottom <= int64_t(curPageH_))
        return;
    // The abort is no refusal, so Decode keeps the page at the height reached so far.
    if (bottom * int64_t(pageW_) > budget_ || bottom * int64_t(page_->LineSize()) >= INT32_MAX - 1)
        throw TJBIG2Abort{QStringLiteral("the striped page grows past the pixel budget"), false};
    // Only the new rows are paid for: going from 256 to 300 rows at a width of 1000 costs 44,000
    // units.
    charge((bottom - curPageH_) * int64_t(pageW_));
    page_->Expand(int32_t(bottom), pageDefPixel_);
    curPageH_ = uint32_t(bottom);
}

void TJBIG2Stream::placeRegion(const TJBIG2BitmapPtr& bitmap, const TRegionInfo& ri, uint32_t combOp)
{
    if (!bitmap || !page_)
        return;
    if (pageH_ == 0xFFFFFFFF)
        expandPageTo(int64_t(ri.y) + int64_t(ri.h));
    // Drawing costs an eighth of a unit per pixel, plus one so that tiny bitmaps are not free: 100
    // x 80 pixels cost 1001.
    charge(int64_t(bitmap->Width()) * bitmap->Height() / 8 + 1);
    page_->Combine(*bitmap, ri.x, ri.y, int(combOp));
}

void TJBIG2Stream::storeSegment(std::shared_ptr<JBIG2Segment> s) { segments_.push_back(std::move(s)); }

// The globals are searched first, so they win over a page segment with the same number, and within
// a list the earliest wins. The store keeps ownership; the pointer must not be used after the
// segment is discarded or the list cleared.
JBIG2Segment* TJBIG2Stream::findSegment(uint32_t number)
{
    for (auto& s : globalSegments_)
        if (s->Number() == number)
            return s.get();
    for (auto& s : segments_)
        if (s->Number() == number)
            return s.get();
    return nullptr;
}

// Removes only the first match, in the same order of search as findSegment.
void TJBIG2Stream::discardSegment(uint32_t number)
{
    for (auto* list : {&globalSegments_, &segments_})
        for (auto it = list->begin(); it != list->end(); ++it)
            if ((*it)->Number() == number) {
                list->erase(it);
                return;
            }
}

// Each side is compared with the budget before the product is formed. Size in bytes is limited
// too: 10 x 3 pixels take 2 bytes a row, 6 in all. isPage becomes the abort's Refused, which is
// why the work is checked here and not through charge.
TJBIG2BitmapPtr TJBIG2Stream::makeBitmap(int64_t w, int64_t h, bool isPage)
{
    const QString what = isPage ? QStringLiteral("the page") : QStringLiteral("a bitmap");
    if (w <= 0 || h <= 0)
        throw TJBIG2Abort{QStringLiteral("%1 of %2 x %3 pixels is impossible").arg(what).arg(w).arg(h), isPage};
    const int64_t line = (w + 7) / 8;
    if (w > budget_ || h > budget_ || w * h > budget_ || line * h >= INT32_MAX - 1)
        throw TJBIG2Abort{
            QStringLiteral("%1 of %2 x %3 pixels exceeds the pixel budget").arg(what).arg(w).arg(h), isPage};
    if (work_ + w * h > workLimit_)
        throw TJBIG2Abort{QStringLiteral("the stream needs more work than its pixel budget allows"), isPage};
    work_ += w * h;
    return std::make_shared<JBIG2Bitmap>(0, int32_t(w), int32_t(h));
}

void TJBIG2Stream::charge(int64_t units)
{
    units = std::max<int64_t>(units, 0);
    // Compared by subtraction, so that a huge amount cannot overflow the sum. work_ never exceeds
    // workLimit_, so the difference is not negative.
    if (units > workLimit_ - work_)
        throw TJBIG2Abort{QStringLiteral("the stream needs more work than its pixel budget allows"), false};
    work_ += units;
}

namespace {

// One entry per template: contexts of 16, 13, 10 and 10 bits for generic coding, and of 13 and 10
// bits for refinement.
constexpr int32_t kGenericContexts[4] = {1 << 16, 1 << 13, 1 << 10, 1 << 10};
constexpr int32_t kRefinementContexts[2] = {1 << 13, 1 << 10};

} // namespace

// Continues from a copy of prev when it has the right size, and otherwise starts from cleared
// statistics. A prev made for a template with another context size is ignored.
void TJBIG2Stream::resetGenericStats(int templ, const JArithmeticDecoderStats* prev)
{
    const int32_t size = kGenericContexts[templ & 3];
    if (prev && prev->ContextSize() == size)
        genericStats_.CopyFrom(*prev);
    else if (genericStats_.ContextSize() == size)
        genericStats_.Reset();
    else
        genericStats_.Reset(size);
}

void TJBIG2Stream::resetRefinementStats(int templ, const JArithmeticDecoderStats* prev)
{
    const int32_t size = kRefinementContexts[templ & 1];
    if (prev && prev->ContextSize() == size)
        refinementStats_.CopyFrom(*prev);
    else if (refinementStats_.ContextSize() == size)
        refinementStats_.Reset();
    else
        refinementStats_.Reset(size);
}

// Symbol-ID statistics need 2^(symCodeLen + 1) contexts, so codes of 3 bits take 16. They are
// sized and paid for again only when the code length changes.
void TJBIG2Stream::resetIntStats(int32_t symCodeLen)
{
    for (JArithmeticDecoderStats* s : {&iadh_, &iadw_, &iaex_, &iaai_, &iadt_, &iait_, &iafs_, &iads_, &iardx_, &iardy_,
                                       &iardw_, &iardh_, &iari_})
        s->Reset();
    if (symCodeLen != iaidCodeLen_) {
        if (symCodeLen > 30)
            throw TJBIG2Abort{QStringLiteral("symbol codes of %1 bits are past any budget").arg(symCodeLen), false};
        charge(int64_t(1) << (symCodeLen + 1));
        iaid_.Reset(int32_t(1) << (symCodeLen + 1));
        iaidCodeLen_ = symCodeLen;
    } else {
        iaid_.Reset();
    }
}

// Turns down an implausible count before anything is allocated or looped over for it. With 10
// bytes left and 8 items to a byte, up to 88 items pass, as one extra byte is allowed.
bool TJBIG2Stream::countFits(uint64_t count, int64_t itemsPerByte) const
{
    const int64_t left = std::max<int64_t>(segEnd_ - cur_->Position(), 0);
    return count <= uint64_t(left + 1) * uint64_t(itemsPerByte);
}

} // namespace tessivo::imaging
