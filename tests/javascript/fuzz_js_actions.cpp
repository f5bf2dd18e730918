// Fuzz entry of the JavaScript reader: the input is a whole file, opened as
// an engine document (empty password, no prompt), whose name tree, open and
// document actions, fields, pages and annotations are read with every /Next
// chain; each event's texts are then taken as the editor takes them.

#include "pdf/engine/javascript/PdfJavascriptEdit.h"
#include "tests/support/FuzzEngineDocument.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    TPDFDocument doc;
    if (!tessivo::test::fuzz::openEngineDocument(doc, data, size))
        return 0;
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFJavascriptEdit edit(params);
    edit.BorrowDocument(&doc);
    TPDFJSEventActionsList list;
    edit.ReadScripts(QStringLiteral("fuzz.pdf"), list);
    for (const TJSActionEvent* e : list.Items) {
        (void)e->GetScript().size();
        (void)e->IsChanged();
        (void)list.SharedCount(e->Action);
    }
    // The template of what was read loads back whole.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        list.SaveToDevice(buffer);
    }
    TPDFJSEventActionsList back;
    if (!back.LoadFromBytes(bytes))
        __builtin_trap();
    edit.CloseDocument();
    return 0;
}
