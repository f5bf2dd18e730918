#include "pdf/content/textextract/PageTextReader.h"

#include <stdexcept>

namespace tessivo::pdf::textextract {

using engine::TPDFObject;

namespace {
// The cache is emptied before a page when it holds more fonts than this.
constexpr int32_t kFontCacheSize = 10;
} // namespace

TPDFPageTextReader::TPDFPageTextReader(engine::TPDFDocument& document, std::shared_ptr<TCMapStore> cmaps)
    : document_(document),
      fonts_(cmaps ? std::move(cmaps) : std::make_shared<TCMapStore>(FindCMapFolder(), document.Doc().Limits))
{
}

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
    resources_.clear();
    FormsDrawn = 0;
    FormContentRun = 0;
    std::shared_ptr<TPDFObject> resources = engine::GetInheritedResources(*page);
    if (resources && resources->Kind == vtDictionary) {
        if (!loadFonts(*resources))
            return false;
    } else {
        resources.reset();
        fonts_.ResetUsed();
    }
    resources_.push_back(resources);
    textObj_ = std::make_unique<TPDFTextObj>(fonts_, CropBox.Left, CropBox.Bottom, CropBox.Right, CropBox.Top,
                                              rotation, document_.Doc().Limits);
    textObj_->OnDrawXObject = [this](const QByteArray& name) { drawXObject(name); };
    const bool read = runContents(*page);
    textObj_->OnDrawXObject = nullptr;
    resources_.clear();
    if (!read) {
        textObj_.reset();
        if (Error.isEmpty())
            Error = QStringLiteral("the contents of page %1 cannot be read").arg(pageIndex + 1);
        return false;
    }
    return true;
}

void TPDFPageTextReader::drawXObject(const QByteArray& name)
{
    const TPDFLimits& limits = document_.Doc().Limits;
    // A form that draws itself, directly or through others, ends at the
    // depth bound; the forms of one page are bounded in all.
    if (resources_.empty() || int32_t(resources_.size()) > limits.MaxFormDepth || FormsDrawn >= limits.MaxFormsPerPage)
        return;
    // The name is looked up in the resources in force, then in those of
    // the content that drew it, out to the page's: a form whose resources
    // lack an entry uses its caller's, as viewers do.
    std::unique_ptr<TPDFObject> form;
    for (auto it = resources_.rbegin(); it != resources_.rend() && !form; ++it) {
        if (!*it)
            continue;
        auto xobjects = (*it)->GetKeyObject("/XObject");
        if (!xobjects || xobjects->Kind != vtDictionary)
            continue;
        const int32_t items = xobjects->ItemCount();
        for (int32_t i = 0; i + 1 < items; i += 2) {
            const QByteArray& key = xobjects->Items->Items[size_t(i)];
            if (key.startsWith('/') && DecodeNameEscapes(key.mid(1)) == name) {
                form = xobjects->GetItem(i + 1);
                break;
            }
        }
    }
    if (!form || form->Kind != vtDictionary || form->StreamOffset <= 0)
        return;
    QByteArray subtype;
    form->GetResolvedName("/Subtype", subtype);
    if (DecodeNameEscapes(subtype.startsWith('/') ? subtype.mid(1) : subtype) != "Form")
        return;
    QByteArray data;
    if (!form->ReadStreamBytes(data, dkStream) || data.isEmpty())
        return;
    // Forms drawn many times over, each drawing others, multiply their
    // content: what one page runs of it is bounded.
    if (FormContentRun + data.size() > limits.MaxFormContentPerPage)
        return;
    FormContentRun += data.size();
    engine::TPDFMatrixRec matrix;
    if (auto m = form->GetKeyObject("/Matrix"); m && m->Kind == vtArray && m->ItemCount() == 6) {
        double v[6];
        bool numbers = true;
        for (int32_t i = 0; i < 6 && numbers; ++i) {
            auto item = m->GetItem(i);
            int32_t pos = 1;
            const uint8_t t = item ? GetNextValueType(item->Text, pos) : uint8_t(vtNone);
            numbers = t == vtInteger || t == vtReal;
            v[i] = numbers ? ReadNumberValue(t, item->Text, pos) : 0;
        }
        if (numbers)
            matrix = engine::TPDFMatrixRec{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    // A form with resources of its own names its fonts there; one without
    // uses those in force where it is drawn.
    std::shared_ptr<TPDFObject> own;
    if (form->GetValueType("/Resources") != vtNone) {
        own = form->GetKeyObject("/Resources");
        if (own && own->Kind != vtDictionary)
            own.reset();
    }
    const TPDFFontsManager::TUsedList used = fonts_.Used();
    const QString error = Error;
    if (own) {
        // The form's fonts first, then its caller's for names it lacks.
        if (!loadFonts(*own))
            fonts_.ResetUsed();
        TPDFFontsManager::TUsedList chained = fonts_.Used();
        chained.insert(chained.end(), used.begin(), used.end());
        fonts_.SetUsed(std::move(chained));
    }
    Error = error;
    resources_.push_back(own);
    ++FormsDrawn;
    textObj_->RunForm(data, matrix);
    resources_.pop_back();
    fonts_.SetUsed(used);
}

QString TPDFPageTextReader::GetText(bool layout, double charWidth) const
{
    QString text;
    if (textObj_)
        textObj_->GetText(text, layout, charWidth);
    return text;
}

} // namespace tessivo::pdf::textextract
