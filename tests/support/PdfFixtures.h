#pragma once
// PDF files built from their objects, for the tests that write their own
// small fixtures.

#include <QByteArray>
#include <QList>

namespace tessivo::test {

// A PDF from its objects (object i + 1 is objects[i], each a dictionary or
// value text; a stream given as StreamObject makes), with a classic
// cross-reference table, or a cross-reference stream when asked. The
// catalog is object 1.
QByteArray BuildPdf(const QList<QByteArray>& objects, bool xrefStream = false);

// A stream object's text for BuildPdf: its dictionary with /Length and
// extra, then the data.
QByteArray StreamObject(const QByteArray& data, const QByteArray& extra = {});

} // namespace tessivo::test
