#pragma once
// Fixtures of the engine tests: documents opened from bytes, an AES-256
// handler for writers, and the pieces of a written object.

#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "pdfreader/PdfBuilder.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <memory>

namespace tessivo::test::engine {

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
namespace sec = tessivo::pdf::security;
using Handler = sec::TPasswordPDFSecurity;

inline TDocOpenParams noPromptParams(uint8_t scope = 0)
{
    TDocOpenParams p;
    p.NoPrompt = 1;
    p.Scope = scope;
    return p;
}

inline bool openBytes(TPDFDocument& doc, const QByteArray& bytes, const QString* password = nullptr,
                      TDocOpenParams params = noPromptParams(),
                      const QString& name = QStringLiteral("fixture.pdf"))
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return doc.OpenDevice(std::move(buffer), name, params, password);
}

// A revision 6 (AES-256) handler for user and owner passwords, and the
// /Encrypt dictionary a file encrypted with it carries.
struct R6Handler {
    std::shared_ptr<sec::TPasswordPDFSecurity> handler = std::make_shared<sec::TPasswordPDFSecurity>();
    QByteArray dictionary;
};

inline R6Handler makeR6(const QString& user, const QString& owner, bool encryptMetadata = true,
                        bool embeddedFilesOnly = false)
{
    sec::TEncrypt e;
    e.V = 5;
    e.R = 6;
    e.Length = 256;
    e.AES = true;
    e.EncryptMetadata = encryptMetadata;
    sec::ComputeR6Entries(owner, user, -4, e);
    R6Handler r;
    if (embeddedFilesOnly)
        r.handler->SetEmbeddedFilesEncryption(user, e, {});
    else
        r.handler->SetEncryption(user, e, {});
    auto hex = [](const QByteArray& b) { return "<" + b.toHex() + ">"; };
    const QByteArray cf = "/CF<</StdCF<</CFM/AESV3/AuthEvent/DocOpen/Length 32>>>>";
    r.dictionary = "<</Filter/Standard/V 5/R 6/Length 256/P -4/O" + hex(e.O) + "/U" + hex(e.U) + "/OE" + hex(e.OE) +
                   "/UE" + hex(e.UE) + "/Perms" + hex(e.Perms) + cf +
                   (embeddedFilesOnly ? QByteArray("/StmF/Identity/StrF/Identity/EFF/StdCF")
                                      : QByteArray("/StmF/StdCF/StrF/StdCF")) +
                   (encryptMetadata ? QByteArray() : QByteArray("/EncryptMetadata false")) + ">>";
    return r;
}

// The data between "stream" LF and LF "endstream" of one written object.
inline QByteArray writtenData(const QByteArray& written)
{
    const qsizetype start = written.indexOf("stream\n");
    const qsizetype end = written.lastIndexOf("\nendstream");
    if (start < 0 || end < start + 7)
        return {};
    return written.mid(start + 7, end - start - 7);
}

// A device that takes limit bytes and then fails every write.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 limit) : limit_(limit) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override
    {
        if (taken_ + len > limit_)
            return -1;
        taken_ += len;
        return len;
    }

private:
    qint64 limit_;
    qint64 taken_ = 0;
};

// A catalog (1), a page tree root (2) and a page (3) with their section,
// around the extra objects; extra numbers start at 4.
inline QByteArray smallPdf(const std::vector<std::pair<int, QByteArray>>& extra, const QByteArray& trailerExtra = {},
                           const std::vector<int>& streamsNumbers = {})
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 612 792]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R>>");
    int size = 4;
    for (const auto& [n, body] : extra) {
        b.obj(n, body);
        size = std::max(size, n + 1);
    }
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R" + trailerExtra);
    return b.bytes();
}

} // namespace tessivo::test::engine
