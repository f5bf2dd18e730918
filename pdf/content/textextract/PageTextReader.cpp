#include "pdf/content/textextract/PageTextReader.h"

#include <stdexcept>

namespace tessivo::pdf::textextract {

using engine::TPDFObject;

namespace {
// The cache is emptied before a page when it holds more fonts than this.
constexpr int32_t kFontCacheSize = 10;
} // namespace

bool TPDFPageTextReader::loadFonts(const TPDFObject& resources)
{
    fonts_.ResetUsed();
    if (resources.GetValueType("/Font") == vtNone)
        return true;
    auto fontDict = resources.GetKeyObject("/Font");
    if (!fontDict || fontDict->Kind != vtDictionary) {
        Error = QStringLiteral("the page's /Font resources are no dictionary");
        return false;
    }
    const int32_t items = fontDict->ItemCount();
    for (int32_t i = 0; i + 1 < items; i += 2) {
        const QByteArray& key = fontDict->Items->Items[size_t(i)];
        if (!key.startsWith('/'))
            break;
        const QByteArray resName = DecodeNameEscapes(key.mid(1));
        const QByteArray& valueText = fontDict->Items->Items[size_t(i + 1)];
        const uint8_t type = GetValueType(valueText);
        auto value = fontDict->GetItem(i + 1);
        if (!value)
            break;
        if (type == vtReference) {
            if (value->Kind != vtDictionary)
                continue; // a font that cannot be read shows nothing
            fonts_.LoadFont(resName, *value, value->Number);
        } else if (type == vtDictionary) {
            fonts_.LoadFont(resName, *value, fonts_.NextDirectKey());
        } else {
            break;
        }
    }
    return true;
}

bool TPDFPageTextReader::runContents(const TPDFObject& page)
{
    const uint8_t type = page.GetValueType("/Contents");
    if (type == vtNone)
        return true; // an empty page
    if (type != vtReference && type != vtArray) {
        Error = QStringLiteral("the page's /Contents is neither a stream nor an array");
        return false;
    }
    auto contents = page.GetKeyObject("/Contents");
    if (!contents)
        return false;
    auto runStream = [&](const TPDFObject& stream) {
        QByteArray data;
        if (stream.StreamOffset > 0 && stream.ReadStreamBytes(data, dkStream) && !data.isEmpty()) {
            textObj_->ProcessContent(data);
            // Streams join at a token boundary: two streams never run together.
        }
    };
    if (contents->Kind != vtArray) {
        runStream(*contents);
        return true;
    }
    const int32_t count = std::min(contents->ItemCount(), document_.Doc().Limits.MaxReferenceResolutions);
    for (int32_t i = 0; i < count; ++i) {
        auto item = contents->GetItem(i);
        if (!item)
            break;
        if (item->Kind == vtArray) {
            // A reference to an array stands for its elements; not deeper.
            const int32_t inner = std::min(item->ItemCount(), document_.Doc().Limits.MaxReferenceResolutions);
            for (int32_t k = 0; k < inner; ++k) {
                auto stream = item->GetItem(k);
                if (!stream)
                    break;
                runStream(*stream);
            }
            continue;
        }
        runStream(*item);
    }
    return true;
}

bool TPDFPageTextReader::ProcessPage(int32_t pageIndex)
{
    Error.clear();
    textObj_.reset();
    std::unique_ptr<TPDFObject> page;
    try {
        page = document_.PagesTree.GetPage(pageIndex);
    } catch (const std::out_of_range&) {
        Error = QStringLiteral("there is no page %1").arg(pageIndex + 1);
        return false;
    }
    if (!page || page->Kind != vtDictionary) {
        Error = QStringLiteral("page %1 cannot be read").arg(pageIndex + 1);
        return false;
    }
    CropBox = engine::TPDFRectRec{0, 0, 612, 792};
    engine::TPDFRectRec box;
    if (engine::GetVisibleBox(*page, box))
        CropBox = box;
    int32_t rotation = engine::GetInheritedRotate(*page) % 360;
    if (rotation < 0)
        rotation += 360;

    if (fonts_.Count() > kFontCacheSize)
        fonts_.Clear();
    if (auto resources = engine::GetInheritedResources(*page)) {
        if (resources->Kind == vtDictionary && !loadFonts(*resources))
            return false;
    } else {
        fonts_.ResetUsed();
    }
    textObj_ = std::make_unique<TPDFTextObj>(fonts_, CropBox.Left, CropBox.Bottom, CropBox.Right, CropBox.Top,
                                              rotation, document_.Doc().Limits);
    if (!runContents(*page)) {
        textObj_.reset();
        if (Error.isEmpty())
            Error = QStringLiteral("the contents of page %1 cannot be read").arg(pageIndex + 1);
        return false;
    }
    return true;
}

QString TPDFPageTextReader::GetText(bool layout, double charWidth) const
{
    QString text;
    if (textObj_)
        textObj_->GetText(text, layout, charWidth);
    return text;
}

} // namespace tessivo::pdf::textextract
