#pragma once
// One-page PDF files that differ only in their title: of one size when the
// titles are of one length, with one page count and creation date.

#include "docinfo/DocInfoFixtures.h"

#include <QByteArray>

namespace duplicates_test {

inline QByteArray pdfWithTitle(const QByteArray& title)
{
    docinfo_test::Fixture f;
    f.info = "/Title (" + title + ") /CreationDate (D:20210513143000Z)";
    return f.bytes();
}

} // namespace duplicates_test
