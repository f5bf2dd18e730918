#include "pdf/content/textextract/TextLines.h"

#include <algorithm>
#include <cmath>

namespace tessivo::pdf::textextract {

namespace {

constexpr double kLineTolerance = 3.5;
// Two runs of a line join into one word while the gap between them stays
// within these fractions of an em. Kerning and tracking inside a word move
// glyphs by a few hundredths of an em, and kern pairs such as "Yo" overlap
// by about a tenth; a word gap is a space (a quarter to a third of an em),
// which justified lines typeset without space characters shrink to about
// two thirds of that. The gap's own width is what a reader sees, so it is
// judged in ems rather than in spaces of the font: the width at code 32 is
// often missing (fonts without a space glyph), or is a monospaced font's
// wide space beside a gap that proportional text set.
constexpr double kWordGapEm = 0.125;
constexpr double kOverlapEm = 0.25;
constexpr size_t kBlockSplit = 512;
constexpr int32_t kMaxLayoutLine = 10000;

std::unique_ptr<TPDFTextElement> makeRun(const QString& text, const TRunStyle& style, double x1, double y, double x0)
{
    auto run = std::make_unique<TPDFTextElement>();
    run->Text = text;
    run->X0 = x0;
    run->Y = y;
    run->X1 = x1;
    run->FontSize = style.EffectiveFontSize;
    run->Font = style.Font;
    run->TfSize = style.TfSize;
    return run;
}

// trunc(v) held within what a line can take.
int64_t truncated(double v)
{
    if (!(v > -1e9))
        return -1000000000;
    if (v > 1e9)
        return 1000000000;
    return int64_t(std::trunc(v));
}

} // namespace

TPageTextLines::TPageTextLines() = default;
TPageTextLines::~TPageTextLines() = default;

void TPageTextLines::Clear()
{
    blocks_.clear();
    columns_.clear();
    count_ = 0;
    minX_ = 2147483647.0;
}

int32_t TPageTextLines::LineCount() const
{
    size_t n = columns_.size();
    for (const Block& b : blocks_)
        n += b.Lines.size();
    return int32_t(n);
}

void TPageTextLines::refreshMin(Block& block)
{
    double m = block.Lines.empty() ? 0 : block.Lines.front()->Y;
    for (const auto& line : block.Lines)
        m = std::min(m, line->Y);
    block.MinY = m;
}

void TPageTextLines::insertLine(size_t block, size_t index, std::unique_ptr<Line> line)
{
    if (blocks_.empty()) {
        blocks_.emplace_back();
        block = 0;
        index = 0;
    }
    Block& b = blocks_[block];
    b.Lines.insert(b.Lines.begin() + std::ptrdiff_t(index), std::move(line));
    if (b.Lines.size() >= kBlockSplit) {
        Block tail;
        const size_t half = b.Lines.size() / 2;
        tail.Lines.reserve(b.Lines.size() - half);
        for (size_t i = half; i < b.Lines.size(); ++i)
            tail.Lines.push_back(std::move(b.Lines[i]));
        b.Lines.resize(half);
        refreshMin(b);
        refreshMin(tail);
        blocks_.insert(blocks_.begin() + std::ptrdiff_t(block) + 1, std::move(tail));
    } else {
        refreshMin(b);
    }
}

void TPageTextLines::AddText(const QString& text, const TRunStyle& style, double x1, double y, double x0)
{
    if (text.isEmpty())
        return;
    minX_ = std::min(minX_, x0);
    if (blocks_.empty()) {
        auto line = std::make_unique<Line>();
        line->Y = y;
        line->Runs.emplace(x0, makeRun(text, style, x1, y, x0));
        insertLine(0, 0, std::move(line));
        ++count_;
        return;
    }
    // The first line from the top whose baseline is not more than the
    // tolerance above the run's; the bottom line when there is none.
    size_t bi = blocks_.size() - 1;
    size_t li = blocks_[bi].Lines.size() - 1;
    const double limit = y + kLineTolerance;
    for (size_t b = 0; b < blocks_.size(); ++b) {
        if (!(blocks_[b].MinY <= limit))
            continue;
        const auto& lines = blocks_[b].Lines;
        for (size_t l = 0; l < lines.size(); ++l) {
            if (lines[l]->Y <= limit) {
                bi = b;
                li = l;
                b = blocks_.size();
                break;
            }
        }
    }
    Line& line = *blocks_[bi].Lines[li];
    if (std::fabs(line.Y - y) < kLineTolerance) {
        auto e = line.Runs.lower_bound(x0);
        if (e == line.Runs.end())
            e = std::prev(line.Runs.end());
        TPDFTextElement& run = *e->second;
        const double gap = x0 - run.X1;
        const bool sameWord = gap >= 0 ? gap <= kWordGapEm * style.EmAdvance : -gap <= kOverlapEm * style.EmAdvance;
        if (run.FontSize == style.EffectiveFontSize && sameWord) {
            run.Text += text;
            run.X1 = x1;
            return;
        }
        if (x0 > run.X0) {
            line.Runs.emplace_hint(std::next(e), x0, makeRun(text, style, x1, y, x0));
        } else if (x1 > run.X0 && text.size() == 1) {
            return; // a character printed over a run's start (overprinted bold)
        } else {
            const bool newHead = e == line.Runs.begin();
            line.Runs.emplace_hint(e, x0, makeRun(text, style, x1, y, x0));
            if (newHead) {
                line.Y = y;
                refreshMin(blocks_[bi]);
            }
        }
        ++count_;
        return;
    }
    auto fresh = std::make_unique<Line>();
    fresh->Y = y;
    fresh->Runs.emplace(x0, makeRun(text, style, x1, y, x0));
    ++count_;
    if (y < line.Y)
        insertLine(bi, li + 1, std::move(fresh));
    else
        insertLine(bi, li, std::move(fresh));
}

void TPageTextLines::AddVerticalText(const QString& text, const TRunStyle& style, double x, double top, double bottom)
{
    if (text.isEmpty())
        return;
    const double half = style.EffectiveFontSize / 2;
    minX_ = std::min(minX_, x - half);
    // The column whose centre lies nearest within the tolerance (or a third
    // of an em, for large type).
    const double tolerance = std::max(kLineTolerance, style.EmAdvance / 3);
    auto best = columns_.end();
    for (auto it = columns_.lower_bound(x + tolerance); it != columns_.end() && it->first > x - tolerance; ++it) {
        if (best == columns_.end() || std::fabs(it->first - x) < std::fabs(best->first - x))
            best = it;
    }
    if (best == columns_.end())
        best = columns_.emplace(x, Column{}).first;
    Column& column = best->second;
    // The run this one continues: the nearest above whose bottom it starts at.
    auto below = column.lower_bound(top);
    if (below != column.begin()) {
        ColumnRun& above = std::prev(below)->second;
        const double gap = above.Bottom - top;
        const bool sameWord =
            gap >= 0 ? gap <= kWordGapEm * style.EmAdvance : -gap <= kOverlapEm * style.EmAdvance;
        if (above.Run->FontSize == style.EffectiveFontSize && sameWord) {
            above.Run->Text += text;
            above.Bottom = bottom;
            return;
        }
    }
    auto run = makeRun(text, style, x + half, top, x - half);
    run->Flag = 1;
    column.emplace_hint(below, top, ColumnRun{std::move(run), bottom});
    ++count_;
}

template <typename Fn>
void TPageTextLines::forEachLine(Fn fn) const
{
    for (const Block& b : blocks_) {
        for (const auto& line : b.Lines)
            fn(*line);
    }
}

void TPageTextLines::GetElements(std::vector<const TPDFTextElement*>& list, std::vector<int32_t>* lineNumbers) const
{
    list.clear();
    list.reserve(size_t(count_));
    if (lineNumbers)
        lineNumbers->clear();
    int32_t number = 0;
    forEachLine([&](const Line& line) {
        for (const auto& [x, run] : line.Runs) {
            list.push_back(run.get());
            if (lineNumbers)
                lineNumbers->push_back(number);
        }
        ++number;
    });
    for (const auto& [x, column] : columns_) {
        for (const auto& [top, entry] : column) {
            list.push_back(entry.Run.get());
            if (lineNumbers)
                lineNumbers->push_back(number);
        }
        ++number;
    }
}

void TPageTextLines::GetText(QString& text, bool layout, double charWidth) const
{
    text.clear();
    if (blocks_.empty() && columns_.empty())
        return;
    if (!(charWidth >= 0.01))
        charWidth = 1.0;
    int64_t cap = kMaxLayoutLine;
    if (PageWidth > 0)
        cap = std::clamp<int64_t>(truncated(PageWidth / charWidth), 1, kMaxLayoutLine);
    forEachLine([&](const Line& line) {
        int64_t written = 0;
        bool head = true;
        for (const auto& [x, run] : line.Runs) {
            if (layout) {
                int64_t pad;
                if (head) {
                    pad = std::clamp<int64_t>(truncated((run->X0 - minX_) / charWidth), 0,
                                              std::max<int64_t>(0, cap - written));
                } else {
                    pad = truncated((run->X0 - minX_ - charWidth * double(written)) / charWidth) - 1;
                    pad = std::max<int64_t>(1, std::min(pad, cap - written));
                }
                text.append(QString(qsizetype(pad), QLatin1Char(' ')));
                written += pad;
            } else if (!head) {
                text.append(QLatin1Char(' '));
            }
            text.append(run->Text);
            written += run->Text.size();
            head = false;
        }
        if (!layout && text.endsWith(QLatin1Char('-'))) {
            text.chop(1);
            return;
        }
        text.append(QStringLiteral("\r\n"));
    });
    for (const auto& [x, column] : columns_) {
        bool head = true;
        for (const auto& [top, entry] : column) {
            if (!head)
                text.append(QLatin1Char(' '));
            text.append(entry.Run->Text);
            head = false;
        }
        text.append(QStringLiteral("\r\n"));
    }
}

} // namespace tessivo::pdf::textextract
