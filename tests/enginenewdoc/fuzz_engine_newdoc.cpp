// Fuzz entry of the new-document writer: the input is a whole file, opened
// as an engine document (empty password, no prompt); every page (up to 300)
// is copied into a new file on a device that keeps nothing, page 1 once more
// (and once on a paper of its own, turned), and the file is finished with
// the sources' outlines grouped and their named destinations and layers.

#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

namespace {

// Takes every byte and keeps none.
class NullDevice : public QIODevice {
protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override { return len; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    using namespace tessivo::pdf::engine;
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    TPDFDocument doc;
    doc.State->Doc.Limits.MaxXrefSize = 1 << 20;
    doc.State->Doc.Limits.MaxDecodedLength = 16 << 20;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    buffer->open(QIODevice::ReadOnly);
    TDocOpenParams params;
    params.NoPrompt = 1;
    const QString empty;
    if (!doc.OpenDevice(std::move(buffer), QStringLiteral("fuzz.pdf"), params, &empty))
        return 0;
    NullDevice sink;
    sink.open(QIODevice::WriteOnly);
    TNewPDFDocument w;
    w.Options.RenameFields = 1;
    w.Options.IncludeLayers = 1;
    w.Options.IncludeBookmarks = 1;
    w.Options.GroupBookmarks = 1;
    if (!w.BeginFileOn(&sink, 17, doc.Security() != nullptr))
        return 0;
    w.BeginSource(&doc, nullptr);
    const int32_t pages = std::min(doc.GetPageCount(), 300);
    for (int32_t i = 0; i < pages; ++i)
        w.CopyPage(i, nullptr);
    if (pages > 0) {
        w.CopyPage(0, nullptr);
        TPDFCreatorPage placed;
        placed.PageSize = 1;
        placed.Orientation = 1;
        placed.RotationAngle = 30;
        placed.Transition.Style = 7;
        w.CopyPage(0, &placed);
    }
    TTrailer trailer;
    w.FinishDocument(trailer, 17, false, nullptr, true);
    return 0;
}
