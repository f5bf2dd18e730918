#pragma once
// Runs of shown text and their assembly into lines: lines from the top of
// the page down, runs within a line from left to right, touching runs of
// one size joined; the page's text written plain or laid out.

#include "pdf/content/textextract/PDFFonts.h"

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tessivo::pdf::textextract {

// One run. Coordinates are user space (the current matrix applied, the
// page's /Rotate not) from the lower left of the page's crop box; Y is the
// baseline and grows upwards.
struct TPDFTextElement {
    QString Text;
    // 0: a run along a line, X0 to X1 on the baseline Y; 1: a run down a
    // column of vertical writing, centred on (X0 + X1) / 2, from Y (its
    // top) downwards.
    uint8_t Flag = 0;
    double X0 = 0;
    double Y = 0;
    double X1 = 0;
    double FontSize = 0; // on the page
    TPDFFontRef Font;    // shared with the text state; null for none
    double TfSize = 0;   // the size Tf set
};

// What the text state says about the run being added.
struct TRunStyle {
    double EffectiveFontSize = 0;
    // How far one em of the font (Tz applied) moves along x on the page: the
    // unit in which the gap between two runs is judged.
    double EmAdvance = 0;
    TPDFFontRef Font;
    double TfSize = 0;
};

class TPageTextLines {
public:
    TPageTextLines();
    ~TPageTextLines();
    TPageTextLines(const TPageTextLines&) = delete;
    TPageTextLines& operator=(const TPageTextLines&) = delete;

    void AddText(const QString& text, const TRunStyle& style, double x1, double y, double x0);
    // A run of vertical writing down the column centred on x, from top to
    // bottom (top > bottom). Such runs join down their column; columns
    // follow the lines, right to left, each written as a line of its own.
    void AddVerticalText(const QString& text, const TRunStyle& style, double x, double top, double bottom);
    // layout: runs spaced out to their positions at charWidth units a
    // character, at most the page's width in characters (and 10,000) a line.
    void GetText(QString& text, bool layout, double charWidth) const;
    // Every run, line by line from the top, each line from the left. The
    // runs stay owned by the lines. lineNumbers (when given) receives each
    // run's line, from 0 at the top.
    void GetElements(std::vector<const TPDFTextElement*>& list, std::vector<int32_t>* lineNumbers = nullptr) const;
    void Clear();

    int32_t Count() const { return count_; }
    double MinX() const { return minX_; }
    int32_t LineCount() const;
    // The crop box's width, which bounds laid-out lines; 0: no bound but the
    // fixed one.
    double PageWidth = 0;

private:
    struct Line {
        double Y = 0; // its head's baseline
        std::multimap<double, std::unique_ptr<TPDFTextElement>> Runs; // by X0
    };
    // Lines in order, in blocks that know their lowest baseline, so that
    // finding a run's line and inserting one stay cheap on crowded pages.
    struct Block {
        std::vector<std::unique_ptr<Line>> Lines;
        double MinY = 0;
    };
    void refreshMin(Block& block);
    void insertLine(size_t block, size_t index, std::unique_ptr<Line> line);
    template <typename Fn>
    void forEachLine(Fn fn) const;

    struct ColumnRun {
        std::unique_ptr<TPDFTextElement> Run;
        double Bottom = 0;
    };
    // A column's runs by their tops, from the top down.
    using Column = std::multimap<double, ColumnRun, std::greater<double>>;
    std::vector<Block> blocks_;
    std::map<double, Column, std::greater<double>> columns_; // by centre, right to left
    int32_t count_ = 0;
    double minX_ = 2147483647.0;
};

} // namespace tessivo::pdf::textextract
