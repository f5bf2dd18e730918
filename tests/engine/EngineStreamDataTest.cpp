// Stream data saved through the object handle: decrypted and decoded through
// buffers of bounded size, so past the cap of a whole decode, across the
// blocks the file is read in, with AES's padding block held to the end; and
// refused wherever the whole decode refuses it.

#include "EngineTestUtil.h"
#include "TestSupport.h"

#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfStreamStages.h"

using namespace tessivo::test;
using namespace tessivo::test::engine;

namespace {

// Deterministic bytes with runs, so that Flate has something to do.
QByteArray streamTestBytes(qsizetype size, uint32_t seed)
{
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = seed * 2654435761u + 7;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = (i / 61) % 2 ? char(x >> 24) : char('A' + (i / 61) % 26);
    }
    return out;
}

// zlib data of bytes (qCompress puts the length in front of it).
QByteArray deflated(const QByteArray& bytes) { return qCompress(bytes).mid(4); }

QByteArray encryptedFor(Handler& handler, const QByteArray& data, int32_t number, int32_t kind)
{
    QBuffer b;
    b.setData(data);
    b.open(QIODevice::ReadWrite);
    EXPECT_TRUE(handler.EncryptMemoryStream(&b, kind, number, 0, false));
    return b.data();
}

const QByteArray kStreamTestId = "/ID [<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]";

} // namespace

TEST(EngineStreamData, SavedPastTheWholeCapAndAcrossReadBlocks)
{
    auto r6 = makeR6("", "owner");
    Handler& h = *r6.handler;
    const int64_t block = StreamedReadBlock;
    // 1,500-byte rows of RGB samples behind PNG tags of every kind, more
    // than one chunk of rows.
    QByteArray rows;
    const QByteArray samples = streamTestBytes(1500 * 800, 1);
    for (int r = 0; r < 800; ++r)
        rows += char(r % 5) + samples.mid(r * 1500, 1500);
    QByteArray predicted = rows;
    ASSERT_TRUE(ApplyPredictor(predicted, 12, 500, 8, 3));
    // An AES block whose padding byte says 0: no padding at all.
    const QByteArray key = h.DocumentHandler->GetObjectKey(0, 0);
    const QByteArray iv(16, '\x11');
    const QByteArray badPadding = iv + tessivo::crypto::CBCEncryptStr256(QByteArray(31, 'p') + '\0', key, iv);

    struct Case {
        const char* name;
        QByteArray dictInside;
        QByteArray plain;    // encrypted for the object unless stored is given
        QByteArray stored;   // the bytes stored as they are
        bool ok;
        QByteArray expected; // the plain data when empty
    };
    const QByteArray small = streamTestBytes(5000, 2);
    const Case cases[] = {
        {"Flate with a PNG predictor, 1.2 MB", "/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 500/Colors 3>>",
         deflated(rows), {}, true, predicted},
        {"Flate, 1.5 MB", "/Filter/FlateDecode", deflated(samples + samples.left(300000)), {}, true,
         samples + samples.left(300000)},
        {"no filter, one read block less the IV and a byte", "", streamTestBytes(block - 17, 3), {}, true, {}},
        {"no filter, one read block less the IV", "", streamTestBytes(block - 16, 4), {}, true, {}},
        {"no filter, one read block", "", streamTestBytes(block, 5), {}, true, {}},
        {"no filter, two read blocks and a bit", "", streamTestBytes(2 * block + 5, 6), {}, true, {}},
        {"small", "", small, {}, true, {}},
        {"an IV alone", "", {}, QByteArray(16, '\x42'), true, QByteArray("")},
        {"nothing stored", "", {}, QByteArray(""), true, QByteArray("")},
        {"a piece of an IV", "", {}, QByteArray(9, '\x42'), false, {}},
        {"a byte past the last block", "", {}, badPadding + 'x', false, {}},
        {"padding that is none", "", {}, badPadding, false, {}},
    };
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    int32_t n = 3;
    for (const Case& c : cases) {
        const QByteArray data = c.stored.isNull() ? encryptedFor(h, c.plain, n, dkStream) : c.stored;
        b.stream(n++, c.dictInside, data);
    }
    b.obj(n, r6.dictionary);
    b.classic(b.allInUse(n + 1), "/Size " + QByteArray::number(n + 1) + " /Root 1 0 R /Encrypt " +
                                     QByteArray::number(n) + " 0 R " + kStreamTestId);
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));
    ASSERT_NE(doc.Security(), nullptr);
    // A whole decode may hold 256 KiB here; the streamed one holds buffers.
    doc.State->Doc.Limits.MaxDecodedLength = 256 << 10;
    n = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = TPDFObject::CreateFromNumber(doc.State, n++);
        ASSERT_NE(o, nullptr);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        EXPECT_EQ(o->SaveStreamDataTo(&out, dkStream), c.ok);
        const QByteArray& expected = c.expected.isNull() ? c.plain : c.expected;
        if (c.ok) {
            EXPECT_TRUE(out.data() == expected) << out.data().size() << " bytes, " << expected.size() << " expected";
        }
        // Where the whole decode may hold the data, it says the same (it
        // reads no data at all from an empty stream).
        const bool emptyStream = !c.stored.isNull() && c.stored.isEmpty();
        if (expected.size() < doc.State->Doc.Limits.MaxDecodedLength && !emptyStream) {
            TBigByteArray whole;
            EXPECT_EQ(o->ReadStreamBytes(whole, dkStream), c.ok);
            if (c.ok) {
                EXPECT_TRUE(whole == expected);
            }
        }
    }
}

// Embedded files under a filter of their own: without the password nothing
// of them is written, and the failure says the handler refused; with it they
// stream like any data.
TEST(EngineStreamData, EmbeddedFilesNeedTheirPassword)
{
    const QByteArray data = streamTestBytes(3 << 19, 7);
    const QString right = QStringLiteral("u");
    for (const QString* password : {static_cast<const QString*>(nullptr), &right}) {
        auto filesOnly = makeR6("u", "o", true, true);
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
        b.stream(3, "/Type/EmbeddedFile/Filter/FlateDecode",
                 encryptedFor(*filesOnly.handler, deflated(data), 3, dkEmbeddedFile));
        b.obj(4, filesOnly.dictionary);
        b.classic(b.allInUse(5), "/Size 5 /Root 1 0 R /Encrypt 4 0 R " + kStreamTestId);
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, b.bytes(), password));
        ASSERT_NE(doc.Security(), nullptr);
        if (password)
            doc.Security()->Authenticate(asEmbeddedFiles, *password);
        auto o = TPDFObject::CreateFromNumber(doc.State, 3);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TSinkStage sink(&out, doc.State->Doc.Limits.MaxStreamedLength);
        TFilterStatus status = TFilterStatus::Ok;
        const bool ok = o->DecodeStreamInto(sink, dkEmbeddedFile, &status);
        EXPECT_EQ(ok, password != nullptr);
        if (password) {
            EXPECT_TRUE(out.data() == data);
        } else {
            EXPECT_EQ(status, TFilterStatus::Unreadable);
            EXPECT_TRUE(out.data().isEmpty());
        }
    }
}
