#pragma once
// The previewers the preview pane knows and which of them it offers for a
// file type: their text form (kept in the settings for PDF files), the
// handlers the machine remembers per type, and the known handler classes.
// No widgets here.

#include <QString>
#include <QStringList>

#include <vector>

namespace tessivo::shellsvc {

// One previewer the window knows. ReaderType 0: an outside viewer (Data its
// program path, PluginType its kind); 1: a preview handler (Data its class
// id in braces); 2: the built-in reader.
struct TPDFReaderInfo {
    QString Name;
    int ReaderType = 2;
    QString Data;
    int PluginType = 0;

    // From a reader-info text; a null text gives kind 0, viewer kind 0 and
    // empty texts.
    static TPDFReaderInfo Create(const QString& text);
    // "<rt>%d</rt><ft>%d</ft><data>%s</data><name>%s</name>".
    QString ToText() const;
    // Field by field, tags without regard to case, values trimmed; a number
    // that is not one reads as 0.
    void FromText(const QString& text);
    // Same kind and, for a handler, the same class id (exact text), for an
    // outside viewer the same viewer kind; the name is not compared.
    bool SamePreviewer(const TPDFReaderInfo& other) const;
};

// For one file type: indexes into the previewer list in menu order, and the
// position of the chosen one.
struct TFileTypeReadersIndexList {
    std::vector<int> Items;
    int Selected = 0;
};

// The preview handlers the pane offers when the machine lists them, in
// their order and with their case as kept.
const QStringList& KnownPreviewHandlers();

// Where the machine remembers, per file type, the handler a type had before
// the program's own (values named by ProgID or extension).
inline constexpr const char* kRememberedHandlersKey = "Software\\PDFTessivo\\Options\\PreviewHandler";
// The machine's list of preview handlers (value names: class ids).
inline constexpr const char* kMachinePreviewHandlersKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
// The extensions the outside viewer is offered for.
inline constexpr const char* kOutsideViewerExtensions = ".pdf.tif.tiff.djvu.cbr.cbz.mobi.epub.xps.oxps.chm";

// A value read whatever its type: a text as it is, raw bytes as UTF-16
// without the last byte (their terminator); "" when the key or value is
// missing or the data is shorter than 2 bytes. machine: the machine's root,
// else the user's.
QString ReadRegistryText(const QString& keyPath, const QString& valueName, bool machine);

// True when the class key CLSID\{…} exists and names a server that can be
// loaded: an in-process library on disk, or a local server with a bus
// activation file for its service (or, without one, its program on disk).
bool ClassServerExists(const QString& clsid);

// ".ext" from the name's last '.', as the name has it; "" without one.
QString ExtensionOf(const QString& fileName);

} // namespace tessivo::shellsvc
