#pragma once
// A one-page PDF whose encryption covers only its embedded files: AES-256
// (revision 6) with a crypt filter for embedded files that asks for the
// password when an attachment is opened (/AuthEvent /EFOpen), Identity for
// streams and strings. Its one attachment, "a.txt", is encrypted with the
// file key through its own /Crypt filter, as such files carry it.

#include "pdf/reader/security/StandardSecurity.h"
#include "pdfreader/PdfBuilder.h"

#include <QByteArray>
#include <QString>

namespace tessivo::test {

inline QByteArray attachmentsOnlyEncryptedPdf(const QString& user, const QString& owner, const QByteArray& attached)
{
    namespace sec = tessivo::pdf::security;
    sec::TEncrypt e;
    e.V = 5;
    e.R = 6;
    e.Length = 256;
    e.AES = true;
    sec::ComputeR6Entries(owner, user, -4, e);
    const sec::TPDFEncryptDecrypt key(user, e, {});
    const QByteArray data = sec::AESEncryptString(attached, key.FileKey, 6);
    const auto hex = [](const QByteArray& b) { return "<" + b.toHex() + ">"; };
    const QByteArray content = "0 0 1 rg 20 20 60 60 re f";
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles<</Names[(a.txt)5 0 R]>>>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]/Contents 4 0 R>>");
    b.stream(4, "", content);
    b.obj(5, "<</Type/Filespec/F(a.txt)/UF(a.txt)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile/Filter[/Crypt]/DecodeParms[<</Name/StdCF>>]/Params<</Size " +
                    QByteArray::number(attached.size()) + ">>",
             data);
    b.obj(7, "<</Filter/Standard/V 5/R 6/Length 256/P -4/O" + hex(e.O) + "/U" + hex(e.U) + "/OE" + hex(e.OE) +
                 "/UE" + hex(e.UE) + "/Perms" + hex(e.Perms) +
                 "/CF<</StdCF<</CFM/AESV3/AuthEvent/EFOpen/Length 32>>>>/StmF/Identity/StrF/Identity/EFF/StdCF>>");
    b.classic(b.allInUse(8), "/Size 8 /Root 1 0 R /Encrypt 7 0 R /ID[<00112233445566778899aabbccddeeff>"
                             "<00112233445566778899aabbccddeeff>]");
    return b.bytes();
}

} // namespace tessivo::test
