#pragma once
// Stream data: the stream dictionary, the raw bytes after "stream", the
// security handler's decryption and the filter chain.

#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace tessivo::pdf {

// False when /Length, /Filter or /DecodeParms cannot be read. A missing
// /Length, or one that gives no number, leaves dict.LengthUnknown set with
// the filters read: the data can then still be taken up to "endstream"
// (StreamLengthUnknownWarning says so).
bool ParseStreamDict(TPDFStruct& document, const QByteArray& text, TStreamDict& dict);
// The warning for a stream read without its /Length.
void StreamLengthUnknownWarning(TPDFStruct& document, int32_t number);
// Raw data of plain object number, decrypted and decoded. status (optional)
// tells Damaged / Unsupported apart; the result is true only for Ok.
bool ReadStreamData(TPDFStruct& document, int32_t number, TBigByteArray& data, TFilterStatus* status = nullptr);
bool GetStreamDataAt(TPDFStruct& document, int32_t number, TXrefObj entry, QByteArray& text, bool isMetadata,
                     TFilterStatus* status = nullptr);
// Only the security handler's part: false when the handler refuses (the
// data is then not to be used).
bool DecryptStreamData(TPDFStruct& document, const TStreamDict& dict, int32_t kind, int32_t generation,
                       int32_t number, TBigByteArray& data);
// The crypt filter a /Crypt first in the filter list names through its
// /DecodeParms /Name (Identity when none); false when /Crypt is not first.
bool CryptFilterName(const TStreamDict& dict, QByteArray& name);
// One entry of a stream's filter list: the filter's name (no slash) and its
// parameters' dictionary text (empty when none).
struct TStreamFilter {
    QByteArray Name;
    QByteArray Params;
};
// The filter list of a stream's /Filter and /DecodeParms texts, in order;
// false when an entry is no name (the list then holds the ones before it).
bool StreamFilterList(const QByteArray& filter, const QByteArray& decodeParms, std::vector<TStreamFilter>& list);
// An integer entry of a filter's parameters; def when absent or out of range.
int32_t StreamFilterParam(const QByteArray& params, const char* key, int32_t def);
bool DecryptAndDecodeStream(TPDFStruct& document, const TStreamDict& dict, int32_t kind, int32_t generation,
                            int32_t number, TBigByteArray& data, TFilterStatus* status = nullptr);
// Runs filters [first, end) of list on data, each whole; true when every one
// decoded cleanly, status as ApplyStreamFilters gives it.
bool ApplyFilterList(TBigByteArray& data, const std::vector<TStreamFilter>& list, size_t first,
                     TFilterStatus* status = nullptr, const TPDFLimits& limits = DefaultPDFLimits());
// Runs the filter list; true when every filter decoded cleanly. On Damaged the
// data holds the decoded prefix; on Unsupported the output of the filters
// before the one refused.
bool ApplyStreamFilters(TBigByteArray& data, const QByteArray& filter, const QByteArray& decodeParms,
                        TFilterStatus* status = nullptr, const TPDFLimits& limits = DefaultPDFLimits());

// Where a stream's raw data begins when its "stream" keyword ends at
// keywordEnd (file offset just after "stream"): after the line end that
// follows the keyword (LF, CR LF or a lone CR), else at keywordEnd.
int64_t StreamDataStart(QIODevice* stream, int64_t keywordEnd);
// The length of the raw data that begins at dataStart, stated being the
// dictionary's /Length (-1 when it could not be read). The stated length holds
// when "endstream" follows it (white space and comments passed over). Otherwise the data runs up
// to the first "endstream" or "endobj" after dataStart, less the line end
// before it; without either, the stated length within the file (all the rest
// of the file when none was stated).
int64_t StreamDataLength(QIODevice* stream, int64_t dataStart, int64_t stated);
// StreamDataLength for a stream whose "stream" keyword ends at keywordEnd.
int64_t RawStreamLength(QIODevice* stream, int64_t keywordEnd, int64_t stated);
// Raw bytes of a stream whose "stream" keyword ends at keywordEnd: the line
// end after the keyword is passed over, then length bytes (fewer when the
// file ends first). Callers give the length RawStreamLength found.
QByteArray ReadRawStreamBytes(QIODevice* stream, int64_t keywordEnd, int64_t length);
// Whether the raw bytes such a read would hold (at most what the file has
// after the keyword) stay within the limit of one stream's data.
bool RawStreamFits(const TPDFStruct& document, int64_t keywordEnd, int64_t length);

} // namespace tessivo::pdf
