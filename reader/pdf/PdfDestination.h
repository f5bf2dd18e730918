#pragma once
// The engine's rotation codes and the destinations the form keeps as text
// (pinned tabs and favourites): a page number, a view name and its numbers,
// written as the items of a PDF destination array without the brackets.

#include "reader/framework/DocumentRecords.h"

#include <QString>

namespace tessivo::reader {

// 90 -> 1, 180 -> 2, 270 and -90 -> 3, anything else -> 0.
int RotationToCode(int degrees);
// 1 -> 90, 2 -> 180, 3 -> -90, anything else -> 0.
int CodeToRotation(int code);

// Reads text such as "2 /FitH 500" into link. The link is cleared first and
// gets Kind 1 only when the second item is a known view name ("" for none);
// the view's numbers are taken only when the item count is exactly what the
// view needs, and a number that is no integer or real leaves its flag clear.
void ParseDestinationText(const QString& text, TPDFLink& link);

// The numbers a view kind takes (XYZ 3, FitH 1, FitR 4, Fit 0); 0 for a
// kind that is no view.
int DestinationValueCount(int viewKind);
// The PDF name of a view kind ("XYZ"), empty for none.
QByteArray DestinationViewName(int viewKind);
// The text of a place in a document: "2 /XYZ 10.00 null 1.50", each of the
// view's numbers with two decimals and a point whatever the locale, one
// whose flag is clear as null. Empty for a link of another kind.
QString DestinationToText(const TPDFLink& link);

} // namespace tessivo::reader
