#pragma once
// The outline the editor's tests work on: three levels, colours and styles,
// and actions of the types the editor offers and shows.
//   0 "Intro" (red, bold; a bare destination to page 1)
//   1 "Part" (blue, italic; GoTo page 2 then a URI) with
//     1/0 "P.1" (bold italic; page 3) holding 1/0/0 "Deep" (a URI)
//     1/1 "P.2" (page 2)
//   2 "Report" (launches report.PDF)   3 "Notes" (launches notes.txt)
//   4 "Other" (GoToR other.pdf)        5 "Script" (JavaScript)
//   6 "Bare" (no action)

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QList>

namespace tessivo::test {

inline QString WriteOutlineEditFixture(const QString& name)
{
    QList<QByteArray> o(30, "null");
    o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    for (int i = 0; i < 3; ++i) {
        o[2 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents " + QByteArray::number(6 + i) +
                   " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>";
        o[5 + i] = StreamObject("BT /F1 24 Tf 40 300 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    }
    o[19] = "<< /Type /Outlines /First 21 0 R /Last 29 0 R /Count 10 >>";
    o[20] = "<< /Title (Intro) /Parent 20 0 R /Next 22 0 R /Dest [3 0 R /Fit] /C [1 0 0] /F 2 >>";
    o[21] = "<< /Title (Part) /Parent 20 0 R /Prev 21 0 R /Next 23 0 R /First 25 0 R /Last 26 0 R /Count 3 "
            "/C [0 0 1] /F 1 /A << /S /GoTo /D [4 0 R /Fit] /Next << /S /URI /URI (http://example.org/) >> >> >>";
    o[22] = "<< /Title (Report) /Parent 20 0 R /Prev 22 0 R /Next 24 0 R /A << /S /Launch /F (report.PDF) >> >>";
    o[23] = "<< /Title (Notes) /Parent 20 0 R /Prev 23 0 R /Next 27 0 R /A << /S /Launch /F (notes.txt) >> >>";
    o[24] = "<< /Title (P.1) /Parent 22 0 R /Next 26 0 R /First 30 0 R /Last 30 0 R /Count 1 /Dest [5 0 R /Fit] "
            "/F 3 >>";
    o[25] = "<< /Title (P.2) /Parent 22 0 R /Prev 25 0 R /Dest [4 0 R /Fit] >>";
    o[26] = "<< /Title (Other) /Parent 20 0 R /Prev 24 0 R /Next 28 0 R /A << /S /GoToR /F (other.pdf) "
            "/D [0 /Fit] >> >>";
    o[27] = "<< /Title (Script) /Parent 20 0 R /Prev 27 0 R /Next 29 0 R /A << /S /JavaScript "
            "/JS (app.alert\\(1\\)) >> >>";
    o[28] = "<< /Title (Bare) /Parent 20 0 R /Prev 28 0 R >>";
    o[29] = "<< /Title (Deep) /Parent 25 0 R /A << /S /URI /URI (http://example.org/deep) >> >>";
    const QString path = QDir(testTempDir()).filePath(name);
    writeFileBytes(path, BuildPdf(o));
    return path;
}

} // namespace tessivo::test
