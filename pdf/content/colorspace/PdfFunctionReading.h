#pragma once
// What the reading of one function shares with the functions nested in it,
// and the value readers the function kinds have in common.

#include "pdf/content/colorspace/PdfFunctions.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace tessivo::pdf {

struct TPDFFunctionReading {
    explicit TPDFFunctionReading(const TPDFStruct& pdf);
    int32_t Depth = 0;
    // Objects of the functions being read, outermost first: one that names
    // itself again would be read for ever.
    std::vector<int32_t> Open;
    // Functions a whole reading may make: references shared between the
    // members of stitching functions would otherwise multiply the work at
    // every level.
    int32_t FunctionsLeft = 1000;
    // Samples the sampled functions of the whole reading may hold.
    int64_t SamplesLeft = 0;
};

// Reads the function at position of text within reading (the factory's
// worker, for the functions that stitching functions name).
std::unique_ptr<TPDFFunction> ReadPDFFunction(const QByteArray& text, TPDFStruct& pdf, int32_t& position,
                                              TPDFFunctionReading& reading);

// The numbers of the array that the top-level key of dict gives, in order,
// up to the first item that is no finite number (or, with integers, no
// integer) and at most limit of them; references are resolved. -1 when the
// key is absent or null, -2 when its value is something other than an array.
int32_t ReadPDFFunctionNumbers(TPDFStruct& pdf, QByteArray& dict, const QByteArray& key, std::vector<double>& values,
                               size_t limit, bool integers = false);

// count intervals out of the pairs of numbers v holds; false when an
// interval's minimum exceeds its maximum and ordered is asked for.
bool TakePDFFunctionIntervals(const std::vector<double>& v, int32_t count, TPDFFunctionInterval* out, bool ordered);

// The stream data of object number, decoded: false when it cannot be read.
bool ReadPDFFunctionStream(TPDFStruct& pdf, int32_t number, QByteArray& data);

} // namespace tessivo::pdf
