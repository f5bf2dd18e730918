/*
 * Builds the help text for page rules such as 2,4,10- or 5odd as one flat string, in which /n and
 * /t mark line breaks and tabs until the last step. The one-argument RuleHintText picks and
 * translates the base text of a mode; the two-argument one splices translated extra lines into it
 * and hands the result to FormatTabbedHint. Both splice points are found by searching the
 * translated text for /nodd and |, so a base text and its translations need to keep these marks
 * for the additions to land there. No state is kept between calls.
 */
#include "MixToolsHints.h"

#include "core/base/Messages.h"
#include "core/ui/HintWindows.h"

namespace tessivo::mixtools {

// The slashes are ordinary characters, not C++ escapes: /n and /t stay in the string until
// FormatTabbedHint, which is told that '/' is the marker.
QString DesignedSplitRulesHint()
{
    return QStringLiteral(
        "Enter in the \"Split rules\" field the pages of each output file/nExamples:"
        "/n5/t/t: Extract page 5/n1,10,60/t/t: Extract pages 1,10 and 60/n2-10/t/t: Extract pages 2 to 10"
        "/n2,4,10-/t/t: Extract pages 2,4, and all from page 10 until #Pages/nodd/t/t: Extract all odd pages"
        "/neven/t/t: Extract all even pages/n5odd/t/t: Extract all odd pages, beginning at page 5"
        "/nx3/t/t: Split source documents every 3 pages/n1-3;4-6/t/t: Two files, pages 1 to 3 and pages 4 to 6|");
}

QString DesignedPageRulesHint()
{
    return QStringLiteral(
        "Enter in the \"Pages\" column the pages of each document to include/nExamples:"
        "/n5/t/t: Include page 5/n1,10,60/t/t: Include pages 1,10 and 60/n2-10/t/t: Include pages 2 to 10"
        "/n2,4,10-/t/t: Include pages 2,4, and all from page 10 until #Pages/nodd/t/t: Include all odd pages"
        "/neven/t/t: Include all even pages/n5odd/t/t: Include all odd pages, beginning at page 5|");
}

QString DesignedInsertAppendHint()
{
    return QStringLiteral(
        "Enter in the \"Pages\" column the pages of each document to insert/nExamples:"
        "/n5/t/t: Insert page 5/n1,10,60/t/t: Insert pages 1,10 and 60/n2-10/t/t: Insert pages 2 to 10"
        "/n2,4,10-/t/t: Insert pages 2,4, and all from page 10 until #Pages/nodd/t/t: Insert all odd pages"
        "/neven/t/t: Insert all even pages/n5odd/t/t: Insert all odd pages, beginning at page 5|");
}

// Carries the same /nodd and | marks as the designed texts, so RuleHintText can splice into it in
// the same way.
QString DeletePagesHint()
{
    return QStringLiteral(
        "Enter in the \"Pages to delete\" field the document pages you want to delete/nExamples:/n5/t/t: Delete "
        "page 5/n1,10,60/t/t: Delete pages 1,10 and 60/n2-10/t/t: Delete pages 2 to 10/n2,4,10-/t/t: Delete pages "
        "2,4, and all from page 10 until #Pages/nodd/t/t: Delete all odd pages/neven/t/t: Delete all even "
        "pages/n5odd/t/t: Delete all odd pages, beginning at page 5|");
}

// The source has to arrive translated, since only the added lines go through TranslateText here.
// Modes 1 and 2 share their additions; mode 0 ends with splitting by size and bookmarks, where the
// others end with the underscore note.
QString RuleHintText(int mode, const QString& source)
{
    QString lines[3];
    QString further;
    const QString underscore = QStringLiteral("/n")
        + TranslateText(QStringLiteral(
            "The page index reference can be changed to the end of the document by preceding/nit with an "
            "underscore character, e.g. _5 equals to the fifth page before the/nlast page, _1 references the "
            "last page, _10-_1 selects the last 10 pages, etc."));
    switch (mode) {
    case 0:
        lines[0] = QStringLiteral("portrait/t: Extract all the portrait oriented pages");
        lines[1] = QStringLiteral("landscape/t: Extract all the landscape oriented pages");
        lines[2] = QStringLiteral("last/t: Extract the last page.");
        further = TranslateText(QStringLiteral(
                      "/n10s100k/t: Split source documents into files with 100KB, beginning at page 10./n/t/t Start "
                      "page number and the byte multiples specifier (k,m,g) are optional"))
            + TranslateText(QStringLiteral("/nBookmarks/t: Split source documents by top-level bookmarks."));
        break;
    case 1:
    case 2:
        lines[0] = QStringLiteral("portrait/t: Include all the portrait oriented pages");
        lines[1] = QStringLiteral("landscape/t: Include all the landscape oriented pages");
        lines[2] = QStringLiteral("last/t: Include the last page");
        further = underscore;
        break;
    case 8:
        lines[0] = QStringLiteral("portrait/t: Delete all the portrait oriented pages");
        lines[1] = QStringLiteral("landscape/t: Delete all the landscape oriented pages");
        lines[2] = QStringLiteral("last/t: Delete the last page.");
        further = underscore;
        break;
    default:
        return {};
    }
    QString text = source;
    // Each line goes in at the same place, so they read in reverse order.
    qsizetype at = text.indexOf(QLatin1String("/nodd"));
    // Searching with the /n included hits the line that starts with odd, not 5odd or the words
    // "odd pages". A source without that line gets the additions before its |, or at its end if it
    // has no | either.
    if (at < 0) {
        at = text.indexOf(QLatin1Char('|'));
        if (at < 0)
            at = text.size();
    }
    // Each line brings its own /n because it lands in front of the one that opens the odd line.
    // The result reads last, landscape, portrait, odd.
    for (const QString& line : lines)
        text.insert(at, QStringLiteral("/n") + TranslateText(line));
    // Searched only now, because the insertions above have moved the | along.
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    text.insert(bar < 0 ? text.size() : bar, further);
    return FormatTabbedHint(text, QLatin1Char('/'));
}

QString RuleHintText(int mode)
{
    switch (mode) {
    case 0: return RuleHintText(mode, TranslateText(DesignedSplitRulesHint()));
    case 1: return RuleHintText(mode, TranslateText(DesignedPageRulesHint()));
    case 2: return RuleHintText(mode, TranslateText(DesignedInsertAppendHint()));
    case 8: return RuleHintText(mode, TranslateText(DeletePagesHint()));
    default: return {};
    }
}

} // namespace tessivo::mixtools
