#include "core/streaming/CfgTemplatesUtils.h"

#include "core/files/SafeOutput.h"
#include "core/streaming/ZStreams.h"

#include <QBuffer>
#include <QFile>

namespace tessivo {

namespace {

// Clears TemplateStream however the hook ends.
struct TStreamScope {
    TCfgCustomTemplate& t;
    TStreamScope(TCfgCustomTemplate& tpl, QIODevice* s) : t(tpl) { t.TemplateStream = s; }
    ~TStreamScope() { t.TemplateStream = nullptr; }
};

} // namespace

TCfgCustomTemplate::TCfgCustomTemplate(QObject* owner) : QObject(owner) {}

void TCfgCustomTemplate::LoadFromStream(QIODevice& stream)
{
    TZDecompressionStream z(stream);
    TStreamScope scope(*this, &z);
    TNoReadErrorReader reader(z);
    // The property being read when the data ended or went wrong is named.
    auto zlibError = [&z](const QByteArray& property) {
        std::string what = z.tooLarge() ? "zlib stream inflates beyond " + std::to_string(z.maxOutput()) + " bytes"
                                        : std::string("damaged zlib stream");
        if (!property.isEmpty())
            what += " (property " + property.toStdString() + ")";
        return ETemplateError(what);
    };
    try {
        reader.ReadRootComponent(*this);
    } catch (const EReadError& e) {
        if (z.damaged())
            throw zlibError(e.Property);
        throw;
    }
    if (z.damaged())
        throw zlibError({});
    try {
        AfterLoad();
    } catch (const EReadError& e) {
        if (z.damaged())
            throw zlibError(e.Property);
        throw;
    }
    // A stream cut or changed after what was read shows only at its end:
    // what a descendant left unread is inflated (within the cap) and dropped.
    char rest[4096];
    while (z.read(rest, sizeof rest) > 0) {
    }
    if (z.damaged())
        throw zlibError({});
}

void TCfgCustomTemplate::SaveToStream(QIODevice& stream)
{
    TZCompressionStream z(stream);
    {
        // The writer puts the component out byte by byte: gathered first,
        // it goes to the compressor in one piece.
        QBuffer component;
        component.open(QIODevice::WriteOnly);
        TValueWriter writer(component);
        WriteComponentObject(*this, writer);
        if (writer.Failed() || z.write(component.data()) != component.data().size())
            throw ETemplateError("cannot write the template");
    }
    {
        TStreamScope scope(*this, &z);
        AfterSave();
    }
    if (!z.finish())
        throw ETemplateError("cannot write the template");
}

void TCfgCustomTemplate::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ETemplateError("cannot open " + fileName.toStdString() + ": " + file.errorString().toStdString());
    LoadFromStream(file);
}

void TCfgCustomTemplate::SaveToFile(const QString& fileName)
{
    TSafeOutputFile out(fileName);
    if (!out.Open())
        throw ETemplateError("cannot create " + fileName.toStdString() + ": " + out.ErrorString().toStdString());
    SaveToStream(*out.Device());
    if (!out.Commit())
        throw ETemplateError("cannot write " + fileName.toStdString() + ": " + out.ErrorString().toStdString());
}

} // namespace tessivo
