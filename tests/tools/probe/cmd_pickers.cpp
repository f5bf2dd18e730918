// xmp-picker FILE [--single]: the XMP property picker on a PDF's packet and
// Info entries (another file: its text as the packet), under the window
// driver; OK prints {"picked":[{"text","attribute"}]}, Cancel {"picked":null}.
// property-selector [--select TEXT] [--width N]: the property selector on
// every property the catalogue describes ("Display [canonical]" preselected
// with --select; --width sets the window's width); OK prints {"selected"}.

#include "Probe.h"
#include "core/ui/WindowDriver.h"
#include "manager/pickers/SelectXMPPropertiesForm.h"
#include "manager/pickers/WindowsPropertySelectorForm.h"
#include "pdf/content/docinfo/FileMetadataReaders.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "platform/propsys/PropertyCatalogue.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

using tessivo::DecodePDFName;
using tessivo::ReadInfoEntriesOfFile;
using tessivo::ReadXMPMetadataOfFile;
using tessivo::TWindowDriver;
using namespace tessivo::probe;
namespace manager = tessivo::manager;
namespace pdf = tessivo::pdf;
namespace platform = tessivo::platform;

namespace {

// Sniffs the file's first five bytes to choose the input: a PDF gives its XMP packet and Info
// strings, another file its whole content as the packet. The exit code is Ok for Cancel too; only
// a file that does not open ends differently.
int runXmpPicker(const Args& a)
{
    const QString file = a.positional[0];
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return cannotOpen(file);
    const QByteArray head = f.read(5);
    // Closed here because the branch for other files opens f again, which fails on an open QFile;
    // the new open also starts at byte 0, so readAll includes the five bytes read above.
    f.close();
    QByteArray xmp;
    QList<QPair<QByteArray, QByteArray>> info;
    if (head == "%PDF-") {
        QString text;
        // On failure xmp stays empty and the form still opens with the Info entries.
        if (ReadXMPMetadataOfFile(file, text))
            xmp = text.toUtf8();
        QStringList lines;
        ReadInfoEntriesOfFile(file, lines);
        for (const QString& line : lines) {
            const QByteArray bytes = line.toLatin1();
            // Splits at the first '=', so a value may hold more of them. Without one, eq is -1 and
            // the test below drops the line, as it does for an empty name.
            const qsizetype eq = bytes.indexOf('=');
            const QByteArray value = bytes.mid(eq + 1);
            // Only strings are text a field can hold.
            if (eq <= 0 || value.isEmpty() || (value[0] != '(' && value[0] != '<') || value.startsWith("<<"))
                continue;
            // Cuts the delimiters at both ends: "(Abc)" has 5 bytes, so mid(1, 3) leaves "Abc".
            const QByteArray inner = value.mid(1, value.size() - 2);
            const QByteArray s = value[0] == '(' ? pdf::UnescapePDFString(inner) : pdf::HexTextToBytes(inner);
            info.append({DecodePDFName(bytes.left(eq), false), s});
        }
    } else if (f.open(QIODevice::ReadOnly)) {
        xmp = f.readAll();
    }
    manager::TSelectXMPPropertiesForm form(nullptr);
    form.SetSingleSelection(a.has("single"));
    form.FillFromXMP(xmp, info);
    // exec() blocks, so the driver is queued first and starts once the dialog's event loop runs.
    QTimer::singleShot(0, &form, [&form] { TWindowDriver::Drive(&form); });
    if (form.exec() != QDialog::Accepted) {
        printJson({{"picked", QJsonValue()}});
        return Ok;
    }
    QJsonArray picked;
    for (const auto& p : form.Picked())
        picked.append(QJsonObject{{"text", p.Text}, {"attribute", p.IsAttribute}});
    printJson({{"picked", picked}});
    return Ok;
}

int runPropertySelector(const Args& a)
{
    QStringList list;
    // Entries have the form "name=displayName". The list is declared before the form, which gets a
    // pointer to it, and so outlives it.
    for (const auto& p : platform::propsys::allProperties())
        list << p.name + QLatin1Char('=') + p.displayName;
    manager::TWindowsPropertySelectorForm form(nullptr);
    form.SetPropertyList(&list);
    if (const auto width = a.value("width")) {
        bool ok = false;
        const int w = width->toInt(&ok);
        // Both limits are accepted: 200 and 10000 pass, 199 and text that is no number fail before
        // the dialog is shown.
        if (!ok || w < 200 || w > 10000)
            return fail(QStringLiteral("--width must be 200 to 10000"));
        QObject::connect(&form, &QDialog::finished, &form, [] {});
        QTimer::singleShot(0, &form, [&form, w] { form.resize(w, form.height()); });
    }
    if (const auto select = a.value("select"))
        form.SelectPropertyText(*select);
    // The nested timer puts the driver one step behind the resize queued above, so it meets the
    // form at the requested width.
    QTimer::singleShot(0, &form, [&form] { QTimer::singleShot(0, &form, [&form] { TWindowDriver::Drive(&form); }); });
    if (form.exec() != QDialog::Accepted) {
        printJson({{"selected", QJsonValue()}});
        return Ok;
    }
    printJson({{"selected", form.GetSelectedPropertyText()}});
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"xmp-picker", "xmp-picker FILE [--single]", runXmpPicker, 1, 1, {}, false, true});
TESSIVO_PROBE_COMMAND({"property-selector", "property-selector [--select TEXT] [--width N]", runPropertySelector, 0, 0,
                       {"select", "width"}, false, true});
