#pragma once
// What the property catalogue knows of one property, as the lines the
// property selector shows: each a label and a value, in a fixed order, and
// their layout in a fixed-pitch column of a given width.

#include <QString>
#include <QStringList>
#include <vector>

namespace tessivo::manager {

struct TPropertyDetailLine {
    QString Label;
    QString Value;
};

// The lines of the property of that canonical name; none when the catalogue
// does not describe it. An empty value is "<not specified>".
std::vector<TPropertyDetailLine> PropertyDetailsLines(const QString& canonicalName);

// The label column: the longest label plus 2.
int DetailsLabelColumn(const std::vector<TPropertyDetailLine>& lines);

// One rendered line: the label part (label, ": ", blanks up to the column;
// empty for a continuation), whether it is shown in blue, and the text after it.
struct TRenderedDetail {
    QString Label;
    bool Blue = false;
    QString Text;
};
// The lines laid out for usableChars characters of width: a value that does
// not fit after the label column is cut into pieces, each further piece on
// a line of its own indented by the column.
std::vector<TRenderedDetail> RenderDetails(const std::vector<TPropertyDetailLine>& lines, int labelColumn,
                                           int usableChars);

// Names used in the lines, for tests and callers that show one value.
QString VariantTypeName(unsigned short vt);

} // namespace tessivo::manager
