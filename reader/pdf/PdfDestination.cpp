/*
 * Converts view rotations to and from the engine's quarter-turn codes, and place links to and from
 * a short text. ParseDestinationText and DestinationToText are counterparts: both work from two
 * tables indexed by view kind, one with the names and one with the item counts, so the tables must
 * keep the same order as TPDFLink::ViewKind. Text is parsed by the PDF object parser itself, and a
 * link whose text is not understood keeps Kind 0.
 */
#include "reader/pdf/PdfDestination.h"

#include "pdf/engine/objects/PdfObject.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace tessivo::reader {

int RotationToCode(int degrees)
{
    switch (degrees) {
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
    case -90:
        return 3;
    default:
        return 0;
    }
}

int CodeToRotation(int code)
{
    switch (code) {
    case 1:
        return 90;
    case 2:
        return 180;
    case 3:
        return -90;
    default:
        return 0;
    }
}

namespace {

// View names in the order of TPDFLink::ViewKind.
constexpr std::array<std::string_view, 9> kViewNames = {"", "XYZ", "Fit", "FitH", "FitV", "FitR", "FitB", "FitBH",
                                                        "FitBV"};

// Items a destination of each view kind has, page and name included; 0 for
// a view that takes no numbers.
constexpr std::array<int, 9> kViewItems = {0, 5, 0, 3, 3, 6, 0, 3, 3};

} // namespace

void ParseDestinationText(const QString& text, TPDFLink& link)
{
    link = TPDFLink{};
    if (text.isEmpty())
        return;
    // The text lacks its brackets, so they are put back to let the object parser read "2 /FitH
    // 500" as an array of three items.
    const auto array = pdf::engine::TPDFObject::CreateFromText("[" + text.toUtf8() + "]");
    if (!array || array->Kind != pdf::vtArray)
        return;
    const int count = array->ItemCount();
    if (count < 1)
        return;
    const auto page = array->GetItem(0);
    // A first item that is no integer leaves PageIndex at its default, and the view is still read.
    if (page && page->Kind == pdf::vtInteger)
        link.PageIndex = std::int32_t(page->AsInteger());
    const auto name = array->GetItem(1);
    if (!name || name->Kind != pdf::vtName)
        return;
    const QByteArray view = name->AsName();
    int kind = -1;
    for (size_t i = 0; i < kViewNames.size(); ++i)
        if (std::string_view(view.constData(), size_t(view.size())) == kViewNames[i])
            kind = int(i);
    if (kind < 0)
        return;
    link.ViewKind = kind;
    // The count includes page and name: "2 /FitH 500" has 3 items and gives Params[0] = 500, while
    // "2 /FitH" has 2, so its flag stays clear but the link is still accepted.
    if (kViewItems[size_t(kind)] != 0 && count == kViewItems[size_t(kind)]) {
        for (int i = 2; i < count; ++i) {
            const auto value = array->GetItem(i);
            if (!value || (value->Kind != pdf::vtInteger && value->Kind != pdf::vtReal))
                continue;
            std::int32_t pos = 1;
            const std::uint8_t code = pdf::GetNextValueType(value->Text, pos);
            link.HasParam[size_t(i - 2)] = true;
            link.Params[size_t(i - 2)] = float(pdf::ReadNumberValue(code, value->Text, pos));
        }
    }
    link.Kind = 1;
}

int DestinationValueCount(int viewKind)
{
    // The table counts page and name too, so FitR gives 6 - 2 = 4; the 0 of Fit would give -2 and
    // is raised to 0.
    return viewKind >= 1 && viewKind <= 8 ? std::max(kViewItems[size_t(viewKind)] - 2, 0) : 0;
}

QByteArray DestinationViewName(int viewKind)
{
    if (viewKind < 1 || viewKind > 8)
        return {};
    const std::string_view name = kViewNames[size_t(viewKind)];
    return QByteArray(name.data(), qsizetype(name.size()));
}

QString DestinationToText(const TPDFLink& link)
{
    if (link.Kind != 1)
        return {};
    // View kind 0 has an empty name and gives "2 /", which ParseDestinationText reads back as kind
    // 0.
    QString text = QString::number(link.PageIndex) + QStringLiteral(" /") + QString::fromLatin1(DestinationViewName(link.ViewKind));
    for (int i = 0; i < DestinationValueCount(link.ViewKind); ++i) {
        const float value = link.Params[size_t(i)];
        // An absent value keeps its place: a dropped one would shift the
        // rest (an XYZ without left would read its top as the left).
        text += link.HasParam[size_t(i)] && std::isfinite(value) ? QLatin1Char(' ') + QString::number(double(value), 'f', 2)
                                                                 : QStringLiteral(" null");
    }
    return text;
}

} // namespace tessivo::reader
