/*
 * Reads the XMP packet and the document information entries of a PDF file through the engine's
 * document class. Both file readers clear their result, open a document that lives only for the
 * call, and leave the result empty if a step fails or a standard exception is thrown. The packet's
 * bytes go through DecodeXMPPacket, which picks the encoding from byte-order marks alone and can
 * also be called on its own.
 */
#include "pdf/content/docinfo/FileMetadataReaders.h"

#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <exception>

namespace tessivo {

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// NoPrompt keeps the engine from asking for a password, so a file that needs an unknown one fails
// to open instead of waiting for a user.
bool openDocument(TPDFDocument& document, const QString& fileName)
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    return document.OpenFile(fileName, params, nullptr);
}

} // namespace

QString DecodeXMPPacket(const QByteArray& packet)
{
    struct Form {
        QStringConverter::Encoding encoding;
        QByteArray mark;
    };
    // Longer marks first: the UTF-32LE mark begins with the UTF-16LE one.
    static const Form forms[] = {
        {QStringConverter::Utf32BE, QByteArray("\x00\x00\xFE\xFF", 4)},
        {QStringConverter::Utf32LE, QByteArray("\xFF\xFE\x00\x00", 4)},
        {QStringConverter::Utf16BE, QByteArray("\xFE\xFF", 2)},
        {QStringConverter::Utf16LE, QByteArray("\xFF\xFE", 2)},
    };
    for (const Form& f : forms)
        if (packet.startsWith(f.mark))
            return QStringDecoder(f.encoding).decode(packet.mid(f.mark.size()));
    // The packet's own mark stands in its begin attribute, in the packet's
    // encoding.
    for (const Form& f : forms) {
        // The attribute may stand in either kind of quotes. The search text is encoded anew for
        // each form, so a match shows both the mark and the width and byte order of the packet's
        // characters.
        for (const char* quote : {"\"", "'"}) {
            QStringEncoder encoder(f.encoding);
            const QByteArray begin = encoder.encode(QStringLiteral("begin=") + QLatin1String(quote) + QChar(0xFEFF));
            if (packet.contains(begin))
                return QStringDecoder(f.encoding).decode(packet);
        }
    }
    const QByteArray utf8Mark("\xEF\xBB\xBF");
    return QStringDecoder(QStringConverter::Utf8)
        .decode(packet.startsWith(utf8Mark) ? packet.mid(utf8Mark.size()) : packet);
}

bool ReadXMPMetadataOfFile(const QString& fileName, QString& xmp)
{
    xmp.clear();
    try {
        TPDFDocument document;
        if (!openDocument(document, fileName) || !document.Catalog)
            return false;
        const auto metadata = document.Catalog->GetKeyObject("/Metadata");
        // Without a stream offset the object has no stream data to read as a packet.
        if (!metadata || metadata->StreamOffset <= 0)
            return false;
        QByteArray data;
        if (!metadata->GetStreamDataText(data, dkMetadata) || data.isEmpty())
            return false;
        xmp = DecodeXMPPacket(data);
        return true;
    } catch (const std::exception&) {
        xmp.clear();
        return false;
    }
}

void ReadInfoEntriesOfFile(const QString& fileName, QStringList& list)
{
    list.clear();
    try {
        TPDFDocument document;
        if (!openDocument(document, fileName))
            return;
        const TPDFObjectRef ref = document.Doc().Trailer.Info;
        if (ref.Number <= 0)
            return;
        const auto info = TPDFObject::Create(document.State, ref);
        if (!info || info->Kind != vtDictionary)
            return;
        bool ok = true;
        // The document's security is the source and there is no target, so the strings come out
        // decrypted. If that fails, no entry is listed at all.
        const QByteArray text = info->ReencryptStrings(document.Security(), nullptr, false, 0, &ok);
        if (!ok)
            return;
        int32_t pos = 1;
        if (GetNextValueType(text, pos) != vtDictionary)
            return;
        TDictionaryEntries entries(text, pos);
        QByteArray key, value;
        uint8_t type = vtNone;
        while (entries.Next(key, type)) {
            // The iterator and this call share pos, so the value has to be consumed before the
            // next key is read, even when an empty key means the entry is dropped.
            ReadValueText(type, text, pos, value);
            if (key.isEmpty())
                continue;
            list.append(QString::fromLatin1(EscapePDFName(key) + "=" + value));
        }
    } catch (const std::exception&) {
    }
}

} // namespace tessivo
