#pragma once
// PDF files built from their objects, for the tests that write their own
// small fixtures.

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace tessivo::test {

// A PDF from its objects (object i + 1 is objects[i], each a dictionary or
// value text; a stream given as StreamObject makes), with a classic
// cross-reference table, or a cross-reference stream when asked. The
// catalog is object 1.
QByteArray BuildPdf(const QList<QByteArray>& objects, bool xrefStream = false);

// A PDF of count empty pages of the given MediaBox.
QByteArray BlankPagesPdf(int count, const QByteArray& mediaBox = "[0 0 200 300]");

// A stream object's text for BuildPdf: its dictionary with /Length and
// extra, then the data.
QByteArray StreamObject(const QByteArray& data, const QByteArray& extra = {});

// LZW coding as LZWDecode reads it: codes from 9 to 12 bits, most
// significant bit first, a clear code at the start and before the table
// fills, end-of-data at the end; earlyChange as the filter's parameter.
QByteArray LzwEncode(const QByteArray& in, int earlyChange = 1);

// Samples that are the same in every run (a linear congruential sequence
// from seed), each below `below` (0: any value of the depth), packed at bits
// a sample, most significant first; a last partial byte is padded with
// zeros.
QByteArray PackedSamples(int count, int bits, uint32_t seed, int below = 0);

} // namespace tessivo::test
