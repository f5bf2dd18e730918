#include "pdf/content/textextract/PageTextReader.h"

#include "pdf/reader/parser/PdfStreamStages.h"

#include <QBuffer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessivo::pdf::textextract {

using engine::TPDFObject;

namespace {
// The cache is emptied before a page when it holds more fonts than this.
constexpr int32_t kFontCacheSize = 10;
// Annotation flags of /F that keep an annotation off the screen.
constexpr int64_t kAnnotHidden = 2;
constexpr int64_t kAnnotNoView = 32;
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
        if (!readContent(stream, data))
            return false;
        // Streams join at a token boundary: two streams never run together.
        if (!data.isEmpty())
            textObj_->ProcessContent(data);
        return !textObj_->Stopped();
    };
    if (contents->Kind != vtArray)
        return runStream(*contents);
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
                if (!runStream(*stream))
                    return false;
            }
            continue;
        }
        if (!runStream(*item))
            return false;
    }
    return true;
}

bool TPDFPageTextReader::readContent(const TPDFObject& stream, QByteArray& data)
{
    data.clear();
    if (stream.Kind != vtDictionary || stream.StreamOffset <= 0)
        return true;
    // Decoded piece by piece into memory up to the limit: a stream that
    // inflates past it (a decompression bomb) stops the page, saying so,
    // rather than giving a page without text as if it had none.
    const int64_t limit = document_.Doc().Limits.MaxDecodedLength;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    TSinkStage sink(&buffer, limit);
    TFilterStatus status = TFilterStatus::Ok;
    const bool decoded = stream.DecodeStreamInto(sink, dkStream, &status);
    buffer.close();
    if (decoded)
        return true;
    data.clear();
    if (status == TFilterStatus::TooLarge) {
        Error = QStringLiteral("the content of object %1 decodes to more than %2 bytes, the limit of one stream: the "
                               "page's text stops there")
                    .arg(stream.Number)
                    .arg(limit);
        textObj_->Stop();
        return false;
    }
    // A stream that cannot be read or decoded shows nothing; the rest of
    // the page is read.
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
    formChain_.clear();
    bool read = runContents(*page);
    // Annotations are drawn over the page, after its own content.
    if (read)
        runAnnotations(*page);
    read = read && !textObj_->Stopped();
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

namespace {

// An array of n numbers, or false.
bool numbersOf(TPDFObject& array, double* out, int32_t n)
{
    if (array.Kind != vtArray || array.ItemCount() != n)
        return false;
    for (int32_t i = 0; i < n; ++i) {
        auto item = array.GetItem(i);
        int32_t pos = 1;
        const uint8_t t = item ? GetNextValueType(item->Text, pos) : uint8_t(vtNone);
        if (t != vtInteger && t != vtReal)
            return false;
        out[i] = ReadNumberValue(t, item->Text, pos);
        if (!std::isfinite(out[i]))
            return false;
    }
    return true;
}

// The /Matrix of a form: identity when absent or not six numbers.
engine::TPDFMatrixRec formMatrix(const TPDFObject& form)
{
    engine::TPDFMatrixRec matrix;
    double v[6];
    if (auto m = form.GetKeyObject("/Matrix"); m && numbersOf(*m, v, 6))
        matrix = engine::TPDFMatrixRec{v[0], v[1], v[2], v[3], v[4], v[5]};
    return matrix;
}

QByteArray nameOf(const TPDFObject& dict, const QByteArray& key)
{
    QByteArray name;
    dict.GetResolvedName(key, name);
    return DecodeNameEscapes(name.startsWith('/') ? name.mid(1) : name);
}

} // namespace

void TPDFPageTextReader::drawXObject(const QByteArray& name)
{
    if (resources_.empty())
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
    if (!form || form->Kind != vtDictionary || form->StreamOffset <= 0 || nameOf(*form, "/Subtype") != "Form")
        return;
    drawForm(*form, formMatrix(*form), false);
}

void TPDFPageTextReader::drawForm(const TPDFObject& form, const engine::TPDFMatrixRec& matrix, bool appearance)
{
    const TPDFLimits& limits = document_.Doc().Limits;
    // A form already being drawn (one that draws itself, directly or
    // through others) is not entered again; nesting is bounded in depth and
    // the forms of one page in number.
    if (int32_t(resources_.size()) > limits.MaxFormDepth || FormsDrawn >= limits.MaxFormsPerPage)
        return;
    if (form.Number > 0 && std::find(formChain_.begin(), formChain_.end(), form.Number) != formChain_.end())
        return;
    QByteArray data;
    if (!readContent(form, data) || data.isEmpty())
        return;
    // Forms drawn many times over, each drawing others, multiply their
    // content: what one page runs of it is bounded.
    if (FormContentRun + data.size() > limits.MaxFormContentPerPage)
        return;
    FormContentRun += data.size();
    // A form with resources of its own names its fonts there; one without
    // uses those in force where it is drawn.
    std::shared_ptr<TPDFObject> own;
    if (form.GetValueType("/Resources") != vtNone) {
        own = form.GetKeyObject("/Resources");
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
    formChain_.push_back(form.Number);
    ++FormsDrawn;
    if (appearance)
        textObj_->RunAppearance(data, matrix);
    else
        textObj_->RunForm(data, matrix);
    formChain_.pop_back();
    resources_.pop_back();
    fonts_.SetUsed(used);
}

void TPDFPageTextReader::runAnnotations(const TPDFObject& page)
{
    if (page.GetValueType("/Annots") == vtNone)
        return;
    auto annots = page.GetKeyObject("/Annots");
    if (!annots || annots->Kind != vtArray)
        return;
    // Each drawing counts against the page's forms, which bounds the list.
    const int32_t count = annots->ItemCount();
    for (int32_t i = 0; i < count && !textObj_->Stopped(); ++i) {
        auto annot = annots->GetItem(i);
        if (!annot || annot->Kind != vtDictionary)
            continue;
        // Form fields and free-text notes show their text; hidden ones, and
        // ones not to be viewed, show nothing.
        const QByteArray subtype = nameOf(*annot, "/Subtype");
        if (subtype != "Widget" && subtype != "FreeText")
            continue;
        int64_t flags = 0;
        if (annot->TryGetInteger("/F", flags) && (flags & (kAnnotHidden | kAnnotNoView)) != 0)
            continue;
        auto ap = annot->GetKeyObject("/AP");
        if (!ap || ap->Kind != vtDictionary || ap->GetValueType("/N") == vtNone)
            continue;
        auto normal = ap->GetKeyObject("/N");
        if (!normal || normal->Kind != vtDictionary)
            continue;
        if (normal->StreamOffset <= 0) {
            // Appearances by state (a check box's on and off): the one its
            // /AS names.
            const QByteArray state = nameOf(*annot, "/AS");
            if (state.isEmpty())
                continue;
            std::unique_ptr<TPDFObject> chosen;
            const int32_t items = normal->ItemCount();
            for (int32_t k = 0; k + 1 < items; k += 2) {
                const QByteArray& key = normal->Items->Items[size_t(k)];
                if (key.startsWith('/') && DecodeNameEscapes(key.mid(1)) == state) {
                    chosen = normal->GetItem(k + 1);
                    break;
                }
            }
            if (!chosen || chosen->Kind != vtDictionary || chosen->StreamOffset <= 0)
                continue;
            normal = std::move(chosen);
        }
        engine::TPDFMatrixRec matrix;
        if (!appearanceMatrix(*annot, *normal, matrix))
            continue;
        drawForm(*normal, matrix, true);
    }
}

bool TPDFPageTextReader::appearanceMatrix(const TPDFObject& annot, const TPDFObject& form,
                                          engine::TPDFMatrixRec& matrix)
{
    double rect[4], box[4];
    auto r = annot.GetKeyObject("/Rect");
    auto b = form.GetKeyObject("/BBox");
    if (!r || !b || !numbersOf(*r, rect, 4) || !numbersOf(*b, box, 4))
        return false;
    // The form's box, through its matrix, is fitted onto the annotation's
    // rectangle: matrix A takes the transformed box's bounds onto /Rect,
    // and the form is drawn with its /Matrix, then A.
    const engine::TPDFMatrixRec m = formMatrix(form);
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    const double xs[2] = {box[0], box[2]}, ys[2] = {box[1], box[3]};
    for (int32_t i = 0; i < 4; ++i) {
        engine::TPDFPoint p;
        engine::TransformPoint(engine::TPDFPoint{xs[i & 1], ys[i >> 1]}, m, p);
        minX = i ? std::min(minX, p.x) : p.x;
        maxX = i ? std::max(maxX, p.x) : p.x;
        minY = i ? std::min(minY, p.y) : p.y;
        maxY = i ? std::max(maxY, p.y) : p.y;
    }
    const double left = std::min(rect[0], rect[2]), right = std::max(rect[0], rect[2]);
    const double bottom = std::min(rect[1], rect[3]), top = std::max(rect[1], rect[3]);
    const double width = maxX - minX, height = maxY - minY;
    engine::TPDFMatrixRec a;
    a.a = width > 0 ? (right - left) / width : 1;
    a.d = height > 0 ? (top - bottom) / height : 1;
    a.e = left - minX * a.a;
    a.f = bottom - minY * a.d;
    matrix = a;
    engine::MultiplyMatrix(matrix, m);
    return std::isfinite(matrix.a) && std::isfinite(matrix.b) && std::isfinite(matrix.c) &&
           std::isfinite(matrix.d) && std::isfinite(matrix.e) && std::isfinite(matrix.f);
}

QString TPDFPageTextReader::GetText(bool layout, double charWidth) const
{
    QString text;
    if (textObj_)
        textObj_->GetText(text, layout, charWidth);
    return text;
}

} // namespace tessivo::pdf::textextract
