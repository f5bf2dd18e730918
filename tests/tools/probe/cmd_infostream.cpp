// tessivo-probe-all infostream read FILE [--def DEF]... [--password P] [--no-prompt]
// tessivo-probe-all infostream write FILE KEY=VALUE... [--def DEF]... [--append] [--sep S] [--password P]
//                   [--no-prompt]
// The document information of FILE through a stream over it, never its
// path: TPDFInfo.ReadInfoFromStream, or WriteInfoToStream (KEY=VALUE as
// setinfo takes them) followed by a reading of the same stream. Prints the
// reading as info does (no file date: a stream has none). Exit 1 with the
// reason when the reading or the write fails.

#include "InfoJson.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"

#include <QJsonObject>

namespace {

using namespace tessivo::probe;
using tessivo::TInfoDic;
using tessivo::TPDFInfo;
using tessivo::TPDFMetadataFieldsList;

int runInfoStream(const Args& args)
{
    const QString mode = args.positional[0];
    const bool write = mode == QLatin1String("write");
    if (!write && mode != QLatin1String("read"))
        return fail(QStringLiteral("infostream: read or write, not ") + mode);
    if (!write && args.positional.size() != 2)
        return fail(QStringLiteral("infostream read takes one file"));
    if (write && args.positional.size() < 3)
        return fail(QStringLiteral("infostream write takes a file and KEY=VALUE pairs"));
    addInfoDefinitions(args);
    const QString file = args.positional[1];
    const TPDFMetadataFieldsList& fields = tessivo::MetadataFields();
    const int custom = fields.CustomFieldCount();

    tessivo::platform::com::ComPtr<IStream> stream;
    const HRESULT opened =
        tessivo::platform::shell::createFileStream(file, write ? STGM_READWRITE : STGM_READ, stream.put());
    if (FAILED(opened))
        return cannotOpen(file, QStringLiteral("no stream over it (0x%1)").arg(quint32(opened), 8, 16, QLatin1Char('0')));
    const bool prompt = !args.has("no-prompt");
    const QString password = args.password().value_or(QString());
    if (write) {
        TInfoDic info;
        QString why;
        if (!tessivo::probe::infoFromPairs(args.positional.mid(2), fields, info, why))
            return fail(why);
        TPDFInfo writer;
        writer.Password = password;
        const QString separator = args.value("sep").value_or(QStringLiteral("; "));
        if (!writer.WriteInfoToStream(stream.get(), info, separator, prompt, args.has("append"), fields, custom))
            return fail(file + QStringLiteral(": not written: ") + writer.LastErrorText);
    }
    TPDFInfo reader;
    reader.promptForPassword = prompt;
    reader.Password = password;
    TInfoDic info;
    const bool result = reader.ReadInfoFromStream(stream.get(), info, false, false, fields, custom);
    if (!result)
        return fail(file + QStringLiteral(": no document information read from the stream"));
    printJson(infoJson(info, fields, tessivo::InfoFieldCount(custom), result, reader.LastError));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"infostream",
                       "infostream read FILE | write FILE KEY=VALUE... [--def DEF]... [--append] [--sep S] "
                       "[--password P] [--no-prompt]",
                       runInfoStream, 2, -1, {"def", "sep"}});
