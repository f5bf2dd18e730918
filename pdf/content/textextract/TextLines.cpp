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
// A string shown again within these fractions of its size from where it
// already stands is the same text drawn twice (overprinted bold, a shadow):
// glyphs of a word stand at least a narrow letter's width apart.
constexpr double kAgainAlong = 0.1;
constexpr double kAgainAcross = 0.2;
// Strings remembered per unit square of the page: past it a crowded spot
// is no longer searched for repeats.
constexpr size_t kShownPerCell = 64;
constexpr int32_t kMaxLayoutLine = 10000;

std::unique_ptr<TPDFTextElement> makeRun(const QString& text, const TRunStyle& style, double x1, double y, double x0,
                                         uint8_t flag)
{
    auto run = std::make_unique<TPDFTextElement>();
    run->Text = text;
    run->Flag = flag;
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

int64_t cellOf(double v)
{
    return truncated(std::floor(v));
}

enum class Strength { Left, Right, Neutral };

Strength strengthOf(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirAN:
        return Strength::Left; // numbers keep their digits' order
    case QChar::DirR:
    case QChar::DirAL:
        return Strength::Right;
    default:
        return Strength::Neutral;
    }
}

// A line whose characters stand in the order they stand on the page, in
// reading order: stretches of right-to-left letters (with what lies between
// them) reversed; on a page mostly right to left the stretches themselves
// read from the right. Spaces and signs between stretches of different
// directions stay between them.
QString readingOrder(const QString& line, bool leftToRight)
{
    bool right = false;
    for (const QChar c : line) {
        if (c.unicode() >= 0x0590 && (strengthOf(c.unicode()) == Strength::Right || c.isSurrogate())) {
            right = true;
            break;
        }
    }
    if (!right)
        return line;
    const QList<uint32_t> chars = line.toUcs4();
    struct Stretch {
        qsizetype From, To; // [From, To)
        Strength Kind;
    };
    std::vector<Stretch> stretches;
    bool anyRight = false;
    for (qsizetype i = 0; i < chars.size();) {
        const Strength s = strengthOf(chars[i]);
        qsizetype j = i + 1;
        if (s == Strength::Neutral) {
            while (j < chars.size() && strengthOf(chars[j]) == Strength::Neutral)
                ++j;
        } else {
            // Up to the last letter of this direction before one of the other.
            qsizetype last = i;
            while (j < chars.size()) {
                const Strength t = strengthOf(chars[j]);
                if (t != Strength::Neutral && t != s)
                    break;
                if (t == s)
                    last = j;
                ++j;
            }
            j = last + 1;
            anyRight = anyRight || s == Strength::Right;
        }
        stretches.push_back({i, j, s});
        i = j;
    }
    if (!anyRight)
        return line;
    QList<uint32_t> out;
    out.reserve(chars.size());
    auto append = [&](const Stretch& st, bool reversed) {
        if (reversed) {
            for (qsizetype k = st.To; k > st.From; --k)
                out.push_back(chars[k - 1]);
        } else {
            for (qsizetype k = st.From; k < st.To; ++k)
                out.push_back(chars[k]);
        }
    };
    if (leftToRight) {
        for (const Stretch& st : stretches)
            append(st, st.Kind == Strength::Right);
    } else {
        for (auto it = stretches.rbegin(); it != stretches.rend(); ++it)
            append(*it, it->Kind != Strength::Left);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
}

} // namespace

TPageTextLines::TPageTextLines() = default;
TPageTextLines::~TPageTextLines() = default;

void TPageTextLines::Clear()
{
    blocks_.clear();
    columns_.clear();
    shown_.clear();
    for (auto& t : turned_)
        t.reset();
    count_ = 0;
    minX_ = 2147483647.0;
}

int32_t TPageTextLines::Count() const
{
    int32_t n = count_;
    for (const auto& t : turned_)
        n += t ? t->Count() : 0;
    return n;
}

int32_t TPageTextLines::LineCount() const
{
    size_t n = columns_.size();
    for (const Block& b : blocks_)
        n += b.Lines.size();
    for (const auto& t : turned_)
        n += t ? size_t(t->LineCount()) : 0;
    return int32_t(n);
}

bool TPageTextLines::shownAgain(const QString& text, double size, double x0, double x1, double y) const
{
    const double along = kAgainAlong * std::fabs(size);
    const double across = kAgainAcross * std::fabs(size);
    if (!std::isfinite(along) || !std::isfinite(across))
        return false;
    const int64_t top = cellOf(y + across);
    const int64_t left = cellOf(x0 - along), right = cellOf(x0 + along);
    // Each baseline row in reach, and in it the cells in reach only.
    auto it = shown_.lower_bound({cellOf(y - across), left});
    while (it != shown_.end() && it->first.first <= top) {
        const auto [row, column] = it->first;
        if (column < left) {
            it = shown_.lower_bound({row, left});
            continue;
        }
        if (column > right) {
            it = row < top ? shown_.lower_bound({row + 1, left}) : shown_.end();
            continue;
        }
        for (const Shown& s : it->second) {
            if (s.Size != size || std::fabs(s.X0 - x0) > along || std::fabs(s.Y - y) > across)
                continue;
            // The same string ending where it ended, or the first glyphs of
            // one drawn again over them.
            if (s.Text == text ? std::fabs(s.X1 - x1) <= along : s.Text.startsWith(text))
                return true;
        }
        ++it;
    }
    return false;
}

void TPageTextLines::rememberShown(const QString& text, double size, double x0, double x1, double y)
{
    std::vector<Shown>& cell = shown_[{cellOf(y), cellOf(x0)}];
    if (cell.size() < kShownPerCell)
        cell.push_back({text, size, x0, x1, y});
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
    if (shownAgain(text, style.EffectiveFontSize, x0, x1, y))
        return;
    rememberShown(text, style.EffectiveFontSize, x0, x1, y);
    minX_ = std::min(minX_, x0);
    if (blocks_.empty()) {
        auto line = std::make_unique<Line>();
        line->Y = y;
        line->Runs.emplace(x0, makeRun(text, style, x1, y, x0, flag_));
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
            line.Runs.emplace_hint(std::next(e), x0, makeRun(text, style, x1, y, x0, flag_));
        } else if (const double ahead = run.X0 - x1;
                   run.FontSize == style.EffectiveFontSize && x1 >= x0 &&
                   (ahead >= 0 ? ahead <= kWordGapEm * style.EmAdvance : -ahead <= kOverlapEm * style.EmAdvance)) {
            // Text drawn before the run it ends at (a word's first letter
            // drawn last, a right-to-left word drawn from its right) joins it.
            auto node = line.Runs.extract(e);
            run.Text.prepend(text);
            run.X0 = x0;
            node.key() = x0;
            line.Runs.insert(std::move(node));
            return;
        } else {
            const bool newHead = e == line.Runs.begin();
            line.Runs.emplace_hint(e, x0, makeRun(text, style, x1, y, x0, flag_));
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
    fresh->Runs.emplace(x0, makeRun(text, style, x1, y, x0, flag_));
    ++count_;
    if (y < line.Y)
        insertLine(bi, li + 1, std::move(fresh));
    else
        insertLine(bi, li, std::move(fresh));
}

void TPageTextLines::AddRun(const QString& text, const TRunStyle& style, double x0, double y0, double x1, double y1)
{
    if (!(std::fabs(style.BaselineY) > std::fabs(style.BaselineX))) {
        AddText(text, style, x1, y0, x0);
        return;
    }
    // Turned a quarter: lines of their own in the page turned to read them,
    // where the run goes along x and its baseline stands at y.
    const bool up = style.BaselineY > 0;
    std::unique_ptr<TPageTextLines>& lines = turned_[up ? 0 : 1];
    if (!lines) {
        lines = std::make_unique<TPageTextLines>();
        lines->flag_ = up ? 2 : 3;
    }
    TRunStyle turned = style;
    turned.EmAdvance = std::fabs(style.BaselineY);
    turned.BaselineX = turned.EmAdvance;
    turned.BaselineY = 0;
    if (up)
        lines->AddText(text, turned, y1, -x0, y0);
    else
        lines->AddText(text, turned, -y1, x0, -y0);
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
    auto run = makeRun(text, style, x + half, top, x - half, 1);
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
    list.reserve(size_t(Count()));
    if (lineNumbers)
        lineNumbers->clear();
    int32_t number = 0;
    appendElements(list, lineNumbers, number);
    for (const auto& t : turned_) {
        if (t)
            t->appendElements(list, lineNumbers, number);
    }
}

void TPageTextLines::appendElements(std::vector<const TPDFTextElement*>& list, std::vector<int32_t>* lineNumbers,
                                    int32_t& number) const
{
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

int64_t TPageTextLines::directionCount() const
{
    int64_t n = 0;
    auto count = [&n](const QString& text) {
        for (const QChar c : text) {
            const QChar::Direction d = c.direction();
            n += d == QChar::DirL ? 1 : (d == QChar::DirR || d == QChar::DirAL) ? -1 : 0;
        }
    };
    forEachLine([&](const Line& line) {
        for (const auto& [x, run] : line.Runs)
            count(run->Text);
    });
    for (const auto& t : turned_)
        n += t ? t->directionCount() : 0;
    return n;
}

void TPageTextLines::GetText(QString& text, bool layout, double charWidth) const
{
    text.clear();
    if (!(charWidth >= 0.01))
        charWidth = 1.0;
    // Lines with right-to-left letters read in the direction most of the
    // page's letters take.
    const bool leftToRight = directionCount() >= 0;
    writeLines(text, layout, charWidth, leftToRight);
    for (const auto& t : turned_) {
        if (t)
            t->writeLines(text, layout, charWidth, leftToRight);
    }
}

void TPageTextLines::writeLines(QString& text, bool layout, double charWidth, bool leftToRight) const
{
    if (blocks_.empty() && columns_.empty())
        return;
    int64_t cap = kMaxLayoutLine;
    if (PageWidth > 0)
        cap = std::clamp<int64_t>(truncated(PageWidth / charWidth), 1, kMaxLayoutLine);
    size_t linesLeft = 0;
    for (const Block& b : blocks_)
        linesLeft += b.Lines.size();
    QString out;
    forEachLine([&](const Line& line) {
        --linesLeft;
        out.clear();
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
                out.append(QString(qsizetype(pad), QLatin1Char(' ')));
                written += pad;
            } else if (!head) {
                out.append(QLatin1Char(' '));
            }
            out.append(run->Text);
            written += run->Text.size();
            head = false;
        }
        // A word broken at the end of a line goes on in the next one: its
        // hyphen goes and the halves join. The last line has no next one,
        // and keeps what ends it.
        const bool broken = !layout && linesLeft > 0 && out.endsWith(QLatin1Char('-'));
        if (broken)
            out.chop(1);
        text.append(readingOrder(out, leftToRight));
        if (!broken)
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
