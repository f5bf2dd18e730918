#pragma once
// Runs of shown text and their assembly into lines: lines from the top of
// the page down, runs within a line from left to right, touching runs of
// one size joined; the page's text written plain or laid out. A string shown
// again where it already stands (overprinted bold, shadows) is taken once;
// text turned a quarter forms lines of its own along its direction; lines
// in right-to-left scripts are written in reading order.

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
    // top) downwards; 2 and 3: a run turned a quarter, reading up the page
    // (2) or down it (3), given as 0 in the page turned to read it: X0 to
    // X1 along user space y (2) or -y (3), Y its baseline's -x (2) or x (3).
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
    // Where one em along the baseline moves on the page: the direction the
    // run reads in (text more than half turned to a side reads along y).
    double BaselineX = 1;
    double BaselineY = 0;
};

class TPageTextLines {
public:
    TPageTextLines();
    ~TPageTextLines();
    TPageTextLines(const TPageTextLines&) = delete;
    TPageTextLines& operator=(const TPageTextLines&) = delete;

    // A run along a line (text that is not turned), its baseline at y.
    void AddText(const QString& text, const TRunStyle& style, double x1, double y, double x0);
    // A run from (x0, y0) to (x1, y1) on the page, read in the direction
    // of style's baseline: along x as AddText, or turned a quarter.
    void AddRun(const QString& text, const TRunStyle& style, double x0, double y0, double x1, double y1);
    // A run of vertical writing down the column centred on x, from top to
    // bottom (top > bottom). Such runs join down their column; columns
    // follow the lines, right to left, each written as a line of its own.
    void AddVerticalText(const QString& text, const TRunStyle& style, double x, double top, double bottom);
    // layout: runs spaced out to their positions at charWidth units a
    // character, at most the page's width in characters (and 10,000) a line.
    void GetText(QString& text, bool layout, double charWidth) const;
    // Every run, line by line from the top, each line from the left (then
    // the columns, then the lines turned up and down the page). The runs
    // stay owned by the lines. lineNumbers (when given) receives each
    // run's line, from 0 at the top.
    void GetElements(std::vector<const TPDFTextElement*>& list, std::vector<int32_t>* lineNumbers = nullptr) const;
    void Clear();

    int32_t Count() const;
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
    // Text shown where it already stands: the same string, or the start of
    // one, within a tenth of an em along the line and a fifth across it.
    bool shownAgain(const QString& text, double size, double x0, double x1, double y) const;
    void rememberShown(const QString& text, double size, double x0, double x1, double y);
    void appendElements(std::vector<const TPDFTextElement*>& list, std::vector<int32_t>* lineNumbers,
                        int32_t& number) const;
    void writeLines(QString& text, bool layout, double charWidth, bool leftToRight) const;
    int64_t directionCount() const; // left-to-right letters less right-to-left ones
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
    // Strings shown, by their baseline and start rounded down.
    struct Shown {
        QString Text;
        double Size, X0, X1, Y;
    };
    std::map<std::pair<int64_t, int64_t>, std::vector<Shown>> shown_;
    // Lines of text turned a quarter, up the page ([0]) and down it ([1]).
    std::unique_ptr<TPageTextLines> turned_[2];
    uint8_t flag_ = 0; // the Flag of the runs along its lines
    int32_t count_ = 0;
    double minX_ = 2147483647.0;
};

} // namespace tessivo::pdf::textextract
