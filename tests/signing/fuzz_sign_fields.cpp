// Fuzz entry of the walk over a form's fields that finds the empty
// signature fields: the input is a whole file, opened as an engine document
// (empty password, no prompt); every empty field is listed, then the fields
// of two full names are looked for.

#include "pdf/engine/sign/PdfSignDocument.h"
#include "tests/support/FuzzEngineDocument.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    TPDFDocument doc;
    if (!tessivo::test::fuzz::openEngineDocument(doc, data, size))
        return 0;
    TPDFSignDocument sign(TDocOpenParams{});
    sign.BorrowDocument(&doc);
    std::vector<std::unique_ptr<TSigFieldInfo>> list;
    for (const char* name : {"", "Approval", "Form.Kid"}) {
        sign.GetEmptySignatureFields(QString(), list, QString::fromLatin1(name));
        for (const auto& info : list)
            (void)info->Text.size();
    }
    sign.CloseDocument();
    return 0;
}
