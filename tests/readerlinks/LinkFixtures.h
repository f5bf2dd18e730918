/*
 * Builds a small tree of PDF, text and script files for tests that follow links.
 * WriteLinkDocuments wraps each entry of LinkActions in an annotation placed by LinkRect and
 * passes the objects to PagesPdf, whose bytes WriteFile puts on disk. Object numbers are set by
 * hand, so the action strings, the slots of the extra list and the page count have to change
 * together.
 */
#pragma once
// The documents the link tests follow: "docs/links.pdf" with one link
// annotation per row on its first page (kLinkCases, in order), the
// documents they lead to ("docs/sub/other.pdf", "up.pdf"), a text file and
// a script beside them.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QRectF>
#include <gtest/gtest.h>

namespace tessivo::test {

// The action of each link of the first page, in the page's order.
inline const QList<QByteArray>& LinkActions()
{
    // Backslashes are escaped for C++ and again for the PDF string: four here stand for one in the
    // path. Entry i becomes object 20 + i, so the list must stay within 40 entries to keep clear
    // of object 60.
    static const QList<QByteArray> actions{
        "/Dest [5 0 R /Fit]",                                                  // 0 page 3 of this document
        "/A << /S /GoToR /F (sub/other.pdf) /D [1 /Fit] >>",                   // 1
        "/A << /S /GoToR /F (../up.pdf) /D [0 /Fit] >>",                       // 2
        "/A << /S /GoToR /F (/abs/path.pdf) /D [0 /Fit] >>",                   // 3 missing
        "/A << /S /GoToR /F (C:\\\\docs\\\\x.pdf) /D [0 /Fit] >>",             // 4 drive letter
        "/A << /S /URI /URI (http://example.org/) >>",                         // 5
        "/A << /S /URI /URI (mailto:someone@example.org) >>",                  // 6
        "/A << /S /URI /URI (javascript:alert\\(1\\)) >>",                     // 7
        "/A << /S /URI /URI (file:///etc/passwd) >>",                          // 8
        "/A << /S /Launch /F (note.txt) >>",                                   // 9
        "/A << /S /Launch /F (run.sh) >>",                                     // 10
        "/A << /S /Launch /F (sub/other.pdf) >>",                              // 11
        "/A << /S /GoTo /D [6 0 R /Fit] /Next << /S /URI /URI (http://example.org/next) >> >>", // 12
        "/A 60 0 R",                                                           // 13 a loop
        "/A << /S /Named /N /NextPage >>",                                     // 14
        "/A << /S /Named /N /LastPage >>",                                     // 15
        "/A << /S /GoToR /F (sub\\\\other.pdf) /D [1 /Fit] /NewWindow true >>", // 16
        "/A 100 0 R",                                                          // 17 a chain 70 deep
    };
    return actions;
}

// The rectangle of link i on the first page (page units, 300 x 500).
inline QRectF LinkRect(int i)
{
    // PDF y grows upwards, so top() is the lower edge on the page. Row 0 spans y 446 to 466, row
    // 17 spans 38 to 58, and a row 19 would start at -10, off the page.
    return QRectF(20, 470 - 24 * (i + 1), 180, 20);
}

// Object k sits at o[k - 1]. The n pages are objects 3 to 2 + n and their contents 3 + n to 2 +
// 2n. Texts go into PDF strings unescaped, so parentheses in them must balance.
inline QByteArray PagesPdf(const QList<QByteArray>& texts, const QList<QByteArray>& extra = {},
                           const QByteArray& firstPageAnnots = {})
{
    const int n = int(texts.size());
    QList<QByteArray> o(std::max<qsizetype>(200, 2 + 2 * n + extra.size()), "null");
    o[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    for (int i = 0; i < n; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    o[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(n) + " >>";
    for (int i = 0; i < n; ++i) {
        o[2 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 500] /Contents " + QByteArray::number(3 + n + i) +
                   " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" +
                   (i == 0 && !firstPageAnnots.isEmpty() ? " /Annots [" + firstPageAnnots + "]" : QByteArray()) +
                   " >>";
        o[2 + n + i] = StreamObject("BT /F1 10 Tf 220 480 Td (" + texts[i] + ") Tj ET");
    }
    // extra is indexed like o: a "null" entry keeps what is there, any other replaces it, even a
    // page.
    for (int i = 0; i < extra.size(); ++i)
        if (extra[i] != "null")
            o[i] = extra[i];
    return BuildPdf(o);
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure here leaves only this function; the caller goes on to its next file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Writes the documents under root; answers docs/links.pdf.
inline QString WriteLinkDocuments(const QString& root)
{
    // links.pdf: 4 pages (objects 3-6, contents 7-10), link annotations
    // from object 20, a /Next loop at 60 and 61, a chain 70 deep from 100.
    QList<QByteArray> extra(200, "null");
    QByteArray annots;
    const QList<QByteArray>& actions = LinkActions();
    for (int i = 0; i < actions.size(); ++i) {
        const QRectF r = LinkRect(i);
        extra[19 + i] = "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [" + QByteArray::number(r.left()) + " " +
                        QByteArray::number(r.top()) + " " + QByteArray::number(r.right()) + " " +
                        QByteArray::number(r.bottom()) + "] " + actions[i] + " >>";
        annots += QByteArray::number(20 + i) + " 0 R ";
    }
    // Objects 60 and 61 name each other as /Next, so the chain of link 13 has no end of its own.
    extra[59] = "<< /S /GoTo /D [4 0 R /Fit] /Next 61 0 R >>";
    extra[60] = "<< /S /GoTo /D [5 0 R /Fit] /Next 60 0 R >>";
    // Objects 100 to 169: i = 5 writes object 105, which goes to page object 4 and on to 106. Only
    // i = 69 has no /Next.
    for (int i = 0; i < 70; ++i)
        extra[99 + i] = "<< /S /GoTo /D [" + QByteArray::number(3 + i % 4) + " 0 R /Fit]" +
                        (i < 69 ? " /Next " + QByteArray::number(101 + i) + " 0 R" : QByteArray()) + " >>";
    const QString links = QDir(root).filePath("docs/links.pdf");
    WriteFile(links, PagesPdf({"Links 1", "Links 2", "Links 3", "Links 4"}, extra, annots));
    WriteFile(QDir(root).filePath("docs/sub/other.pdf"), PagesPdf({"Other 1", "Other 2"}));
    WriteFile(QDir(root).filePath("up.pdf"), PagesPdf({"Up 1"}));
    WriteFile(QDir(root).filePath("docs/note.txt"), "a note\n");
    const QString script = QDir(root).filePath("docs/run.sh");
    // Running the script leaves run.sh.ran beside it, a trace that it was launched.
    WriteFile(script, "#!/bin/sh\ntouch \"$0.ran\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    return links;
}

} // namespace tessivo::test
