// Fuzz entry of the schema reader the manager runs on the installed file:
// the bytes are the file, read by three custom fields, whose options are then
// written back into a schema over the same bytes, as "-Manager /propdesc" does.

#include "manager/propdesc/PropDesc.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace tessivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("PDFTessivo.propdesc"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    std::vector<std::unique_ptr<TPDFMetadataField>> owned;
    manager::TPropDescContext context;
    context.ProgramFolder = dir.path();
    for (const char* d : {"Project=<pn>ProjectCode</pn><nsp>pdfx</nsp><dt>0</dt>",
                          "Stage=<pn>Stage</pn><nsp>pdfx</nsp><dt>1</dt>", "When=<pn>When</pn><nsp>pdfx</nsp><dt>2</dt>"}) {
        owned.push_back(TPDFMetadataField::CreateFromDefinition(d, 0, false));
        context.Fields.push_back(owned.back().get());
    }
    manager::ReadPropertyDescriptions(context.Fields, file);
    QString path;
    manager::WritePropertyDescriptionFile(context, true, path);
    return 0;
}
