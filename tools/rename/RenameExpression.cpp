/*
 * Turns a rename expression into a flat list of elements and builds target file names from
 * evaluated text. The parser scans once for bracketed tags, tries a fixed sequence of recognisers
 * on each and recurses into a parenthesized argument, so the argument's elements sit right behind
 * their tag and ArgCount spans them. A tag that no recogniser takes becomes a literal. The name
 * helpers work on the text an evaluation gave and do not need the parser. The last two functions
 * wrap and unwrap an expression for a settings text and must stay each other's inverse.
 */
#include "tools/rename/RenameExpression.h"

#include "core/base/SplitLists.h"
#include "core/files/FileUtils.h"
#include "core/text/StrUtils.h"
#include "pdf/content/metadata/GetSetInfoTypes.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "scripting/lists/ActiveScripts.h"

#include <limits>

namespace tessivo {

// The position is the meaning: entry i belongs to field row i + 1 of TRenameFieldRow, so a caption
// moved here would make its tag deliver another row's value.
const char* const RenameFieldCaptions[RenameCaptionCount] = {
    "Title",   "Subject",           "Author", "Keywords",         "Creator",
    "Producer", "Creation Date",    "Modification Date", "Pages", "Attachments list",
    "Security restrictions summary", "Version"};

namespace {

// Decimal with an optional sign, blanks around it allowed; false for
// anything else, also for a value outside 64 bits.
bool toInt64(const QString& text, int64_t& value)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    // On failure value keeps what the caller put there.
    if (ok)
        value = v;
    return ok;
}

int64_t int64Or(const QString& text, int64_t fallback)
{
    int64_t v = 0;
    return toInt64(text, v) ? v : fallback;
}

int32_t int32Or(const QString& text, int32_t fallback)
{
    int64_t v = 0;
    // The range is checked before the cast, so "5000000000" gives the fallback and not the wrapped
    // 705032704.
    if (!toInt64(text, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return fallback;
    return int32_t(v);
}

// The trimming splitter with duplicates kept: parts trimmed of characters up
// to U+0020, empty parts dropped.
QStringList trimSplit(const QString& text, const QString& delimiter)
{
    IWideSplitListPtr parts;
    TWideSplitList::Split(text, delimiter, parts, true);
    QStringList out;
    for (int i = 0; i < parts->Count(); ++i)
        out << parts->Get(i);
    return out;
}

bool sameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The range relies on the enum order 5 to 10 and takes in ekDate, so a kind inserted there takes
// an argument too. Behind a field, named value or counter a '(' stays plain text.
bool takesArgument(uint8_t kind) { return kind == ekScript || (kind >= ekReplaceText && kind <= ekSplit); }

// Holds references to the caller's list and flag and so must not outlive them. It only ever raises
// the flag; clearing both beforehand is up to the caller.
class Parser {
public:
    Parser(const TActiveScriptsListsEx* scripts, const TPDFMetadataFieldsList& fields, const QStringList* named,
           TRenameExpElements& out, bool& needsMetadata)
        : scripts_(scripts), named_(named), out_(out), needsMetadata_(needsMetadata)
    {
        // Entries below StandardInfoKeyCount are the standard keys, so customNames_[0] is the
        // first custom field and a position here can serve as CustomField directly.
        for (int p = StandardInfoKeyCount; p < fields.Count(); ++p)
            customNames_ << QString::fromUtf8(fields.GetField(p)->GetCompactName());
    }

    // Parses text, found at offset base of the whole expression; returns the
    // number of elements added.
    int parse(const QString& text, int base, int depth)
    {
        const int before = int(out_.size());
        const qsizetype n = text.size();
        qsizetype start = 0;
        // Tells a ']' that closes a tag from a stray one, which stays part of the literal run.
        bool inside = false;
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text[i];
            // A second '[' before any ']' turns what came before into a literal: "[a[F]" gives the
            // literal "[a" and the tag "[F]".
            if (c == QLatin1Char('[')) {
                if (i > start)
                    addLiteral(text.mid(start, i - start), base + int(start));
                start = i;
                inside = true;
            } else if (c == QLatin1Char(']') && inside) {
                std::unique_ptr<TRenameExpElement> e = recognise(text.mid(start, i - start + 1));
                e->SourcePos = base + int(start);
                e->SourceLen = int(i - start + 1);
                // The raw pointer survives the recursion below: out_ may reallocate its array, but
                // the element itself stays where it is on the heap.
                TRenameExpElement* tag = e.get();
                out_.push_back(std::move(e));
                start = i + 1;
                inside = false;
                // The '(' must follow the ']' directly; with a blank between them the tag gets no
                // argument and the parenthesis is literal text.
                if (!takesArgument(tag->Kind) || i + 1 >= n || text[i + 1] != QLatin1Char('('))
                    continue;
                const qsizetype close = closingParenthesis(text, i + 1);
                // The tag itself is already in the list and stays there with an ArgCount of 0.
                if (close < 0) {
                    // Unbalanced: the rest of the text adds nothing.
                    start = n;
                    break;
                }
                const QString argument = text.mid(i + 2, close - i - 2);
                // Keeps source offsets relative to the whole expression: in
                // "[SetCase:C]([Subject])" the '(' is at 11, so the argument starts at 12 and
                // "[Subject]" gets SourcePos 12.
                const int argBase = base + int(i + 2);
                // The limit bounds this recursion and also that of the evaluation, which descends
                // once per nested argument.
                if (depth < MaxRenameArgumentDepth) {
                    tag->ArgCount = parse(argument, argBase, depth + 1);
                } else if (!argument.isEmpty()) {
                    addLiteral(argument, argBase);
                    tag->ArgCount = 1;
                }
                start = close + 1;
                // The loop's own increment then moves on to the character after the ')', which is
                // also the new start.
                i = close;
            }
        }
        // The tail also covers a '[' that was never closed, which thus ends up as literal text.
        if (start < n)
            addLiteral(text.mid(start), base + int(start));
        // Counting by list growth includes the elements of nested arguments, which is what
        // ArgCount has to span.
        return int(out_.size()) - before;
    }

private:
    // The ')' that closes the '(' at open, or -1; a parenthesis right after
    // a backslash does not count.
    static qsizetype closingParenthesis(const QString& text, qsizetype open)
    {
        // Starts at 1 for the '(' at open. In "(a(b)c)" the inner pair raises it to 2 and lowers
        // it to 1 again, so the last ')' is the one found.
        int depth = 1;
        for (qsizetype j = open + 1; j < text.size(); ++j) {
            const QChar c = text[j];
            // Just the one character before is looked at, and the backslash is not removed: it
            // remains in the argument's text.
            if (text[j - 1] == QLatin1Char('\\'))
                continue;
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')') && --depth == 0)
                return j;
        }
        return -1;
    }

    void addLiteral(const QString& text, int pos)
    {
        auto e = std::make_unique<TRenameExpElement>();
        e->Kind = ekLiteral;
        e->Text1 = text;
        e->SourcePos = pos;
        e->SourceLen = int(text.size());
        out_.push_back(std::move(e));
    }

    std::unique_ptr<TRenameExpElement> recognise(const QString& tag)
    {
        auto e = std::make_unique<TRenameExpElement>();
        // The order decides between equal names: a named value called "Title" is never reached,
        // while a script called "Counter" goes before the counter tag. All recognisers share one
        // element, so each may write to it only when it is going to return true.
        if (field(tag, *e) || namedValue(tag, *e) || script(tag, *e) || counter(tag, *e) || date(tag, *e) ||
            replace(tag, *e) || substring(tag, *e) || setCase(tag, *e) || split(tag, *e))
            return e;
        e->Kind = ekLiteral;
        e->Text1 = tag;
        return e;
    }

    bool field(const QString& tag, TRenameExpElement& e)
    {
        auto accept = [&](int32_t index, uint8_t flag1, uint8_t flag2) {
            e.Kind = ekField;
            e.Index = index;
            e.Flag1 = flag1;
            e.Flag2 = flag2;
            return true;
        };
        if (sameText(tag, QStringLiteral("[F]")))
            return accept(frFile, 0, 0);
        if (sameText(tag, QStringLiteral("[FP]")))
            return accept(frFile, 1, 0);
        if (sameText(tag, QStringLiteral("[NP]")))
            return accept(frFile, 0, 1);
        // Rows are 1-based because 0 stands for the file itself.
        for (int row = 1; row <= RenameCaptionCount; ++row)
            if (sameText(tag, QLatin1Char('[') + QLatin1String(RenameFieldCaptions[row - 1]) + QLatin1Char(']'))) {
                needsMetadata_ = true;
                return accept(row, 0, 0);
            }
        // Without the test for an empty name, such a field would match the tag "[]".
        for (int c = 0; c < customNames_.size(); ++c)
            if (!customNames_[c].isEmpty() && sameText(tag, QLatin1Char('[') + customNames_[c] + QLatin1Char(']'))) {
                needsMetadata_ = true;
                e.CustomField = c;
                // This Index can equal that of a caption row, so whoever reads the element has to
                // test CustomField first.
                return accept(StandardInfoKeyCount + c + 1, 0, 0);
            }
        return false;
    }

    bool namedValue(const QString& tag, TRenameExpElement& e)
    {
        if (!named_)
            return false;
        for (int i = 0; i < named_->size(); ++i) {
            const QString& line = (*named_)[i];
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // Skips lines without '=' and lines with nothing before it.
            if (eq <= 0)
                continue;
            if (sameText(tag, QLatin1Char('[') + line.left(eq) + QLatin1Char(']'))) {
                e.Kind = ekNamedValue;
                // The position is stored, not the value, so the evaluation needs a list in the
                // same order as this one. With duplicate names the first line wins.
                e.Index = i;
                return true;
            }
        }
        return false;
    }

    bool script(const QString& tag, TRenameExpElement& e)
    {
        if (!scripts_)
            return false;
        const QString inner = tag.mid(1, tag.size() - 2);
        // Only the first ':' separates: "[Name:a:b]" looks up "Name" and keeps "a:b" as the
        // argument text.
        const qsizetype colon = inner.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? inner : inner.left(colon);
        const int index = name.isEmpty() ? -1 : scripts_->IndexOfName(name);
        if (index < 0)
            return false;
        e.Kind = ekScript;
        e.Index = index;
        e.Text1 = colon < 0 ? QString() : inner.mid(colon + 1);
        return true;
    }

    static bool counter(const QString& tag, TRenameExpElement& e)
    {
        // "[Counter:" is 9 characters long and, unlike the field captions, must match in case.
        if (tag.size() < 14 || !tag.startsWith(QLatin1String("[Counter:")))
            return false;
        e.Kind = ekCounter;
        e.Index = 0;
        // A tag without exactly four parts still counts, from 0 in steps of 1.
        e.Num2 = 1;
        // This split keeps empty parts, so "[Counter:|2|3|A]" still has four and starts at 0. The
        // last part carries the ']', which is why only its first character is read below.
        const QStringList parts = tag.mid(9).split(QLatin1Char('|'));
        if (parts.size() == 4) {
            e.Num1 = int64Or(parts[0], 0);
            e.Num2 = int64Or(parts[1], 0);
            e.Num3 = int32Or(parts[2], 0);
            // The position in the string is the stored value: "R" gives 1 for Roman. An unknown
            // letter falls back to decimal.
            const qsizetype r = QStringLiteral("ARHB").indexOf(parts[3].left(1).toUpper());
            e.Representation = uint8_t(r < 0 ? 0 : r);
        }
        return true;
    }

    bool date(const QString& tag, TRenameExpElement& e)
    {
        QString args;
        if (tag.size() >= 8 && tag.startsWith(QLatin1String("[Date:"))) {
            e.Index = -1;
            args = tag.mid(6);
        } else if (tag.size() >= 6 && (tag.startsWith(QLatin1String("[CD:")) || tag.startsWith(QLatin1String("[MD:")))) {
            // Both prefixes have the same length, so the second character is enough to tell them
            // apart.
            e.Index = tag[1] == QLatin1Char('C') ? frCreationDate : frModificationDate;
            args = tag.mid(4);
            needsMetadata_ = true;
        } else {
            return false;
        }
        e.Kind = ekDate;
        // The first '|' parts date from time picture. Neither is trimmed, since a leading blank in
        // the time picture tells the evaluation to add no blank of its own.
        const qsizetype bar = args.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            e.Text1 = args.left(bar);
            const qsizetype close = args.indexOf(QLatin1Char(']'), bar + 1);
            if (close >= 0)
                e.Text2 = args.mid(bar + 1, close - bar - 1);
        } else {
            e.Text1 = args.left(args.indexOf(QLatin1Char(']')));
        }
        return true;
    }

    static bool replace(const QString& tag, TRenameExpElement& e)
    {
        if (tag.size() >= 12 && tag.startsWith(QLatin1String("[ReplaceS:"))) {
            e.Kind = ekReplaceText;
            e.Index = 0;
            const qsizetype bar = tag.indexOf(QLatin1Char('|'), 10);
            // Without a '|' Text1 stays empty, and the evaluation then passes the argument through
            // unchanged.
            if (bar < 0)
                return true;
            e.Text1 = tag.mid(10, bar - 10);
            // In "[ReplaceS:a|b|cs]" the bars are at 11 and 13, so Text1 is "a", Text2 is "b" and
            // the options are "|cs]". Without a second bar the ']' ends the replacement.
            qsizetype end = tag.indexOf(QLatin1Char('|'), bar + 1);
            if (end < 0)
                end = tag.indexOf(QLatin1Char(']'), bar + 1);
            e.Text2 = tag.mid(bar + 1, end - bar - 1);
            const QString options = tag.mid(end);
            e.Flag1 = options.contains(QLatin1String("cs")) ? 1 : 0;
            e.Flag2 = options.contains(QLatin1String("wo")) ? 1 : 0;
            return true;
        }
        if (tag.size() >= 13 && tag.startsWith(QLatin1String("[ReplaceP:"))) {
            e.Kind = ekReplacePositions;
            e.Index = 0;
            const QStringList parts = trimSplit(tag.mid(10), QStringLiteral("|"));
            // Empty parts are dropped by the splitter, so a missing number leaves fewer than five
            // and the tag changes nothing. An empty insertion works, as in "[ReplaceP:2|0|0|0|]",
            // because the ']' keeps the last part from being empty until it is chopped off.
            if (parts.size() == 5) {
                e.FirstN = int32Or(parts[0], 0);
                e.LastN = int32Or(parts[1], 0);
                e.FromPos = int32Or(parts[2], 0);
                e.ToPos = int32Or(parts[3], 0);
                e.Text1 = parts[4].chopped(1);
            }
            return true;
        }
        return false;
    }

    static bool substring(const QString& tag, TRenameExpElement& e)
    {
        if (tag.size() < 10 || !tag.startsWith(QLatin1String("[Substr:")))
            return false;
        e.Kind = ekSubstring;
        e.Index = 0;
        // With a wrong number of parts Num3 stays 0, which evaluates to empty text.
        e.Num1 = 1;
        const QStringList parts = trimSplit(tag.mid(8), QStringLiteral("|"));
        if (parts.size() == 2) {
            e.Num1 = int32Or(parts[0], 0);
            e.Num3 = int32Or(parts[1].chopped(1), 0);
        }
        return true;
    }

    static bool setCase(const QString& tag, TRenameExpElement& e)
    {
        if (tag.size() < 11 || !tag.startsWith(QLatin1String("[SetCase:")))
            return false;
        e.Kind = ekSetCase;
        e.Index = 0;
        // Only the first letter after the colon counts. "C" is at position 3 and gives mode 4; an
        // unknown letter gives 0, which evaluates to empty text.
        const qsizetype m = QStringLiteral("ULSC").indexOf(QString(tag[9]).toUpper());
        e.CaseMode = uint8_t(m < 0 ? 0 : m + 1);
        return true;
    }

    static bool split(const QString& tag, TRenameExpElement& e)
    {
        if (tag.size() < 9 || !tag.startsWith(QLatin1String("[Split:")))
            return false;
        e.Kind = ekSplit;
        e.Index = 0;
        // -1 is no part at all. It stays for a separator of blanks only, which the splitter trims
        // away and drops, leaving one part instead of two.
        e.Num1 = -1;
        const QStringList parts = trimSplit(tag.mid(7), QStringLiteral("|"));
        if (parts.size() == 2) {
            e.Text1 = parts[0];
            e.Num1 = int32Or(parts[1].chopped(1), -1);
        }
        return true;
    }

    const TActiveScriptsListsEx* scripts_;
    const QStringList* named_;
    // Shared by every level of the recursion, so elements land in source order.
    TRenameExpElements& out_;
    bool& needsMetadata_;
    QStringList customNames_;
};

} // namespace

int ParseRenameExpression(const QString& text, const TActiveScriptsListsEx* scriptLists,
                          TRenameExpElements& elements, bool& needsMetadata, const TPDFMetadataFieldsList& fields,
                          const QStringList* namedValues)
{
    // Both outputs are reset before the test for empty text, so no earlier result remains in them.
    elements.clear();
    needsMetadata = false;
    if (text.isEmpty())
        return 0;
    Parser parser(scriptLists, fields, namedValues, elements, needsMetadata);
    return parser.parse(text, 0, 0);
}

// ---- Target names -------------------------------------------------------------

namespace {

// Characters no portable file name holds; '/' separates folders.
const QString kSetA = QStringLiteral("/\\:*?\"<>|");
const QString kSetAFolders = QStringLiteral("\\:*?\"<>|");

QString cleaned(const QString& text, const QString& set) { return WideReplaceChars(text, set, QStringLiteral(" ")); }

// The name part cleaned with every character of set A, the folder part
// (through its last '/') with those less '/'.
QString cleanedPath(const QString& text)
{
    const QString folder = ExtractFilePathW(text);
    return cleaned(folder, kSetAFolders) + cleaned(text.mid(folder.size()), kSetA);
}

} // namespace

QString MakeValidTargetFileName(const QString& oldName, const QString& resultText, bool keepAsIs,
                                const QString& expression)
{
    if (keepAsIs)
        return resultText;
    // Only the user's own text (or the file's own folder) makes a name
    // absolute: a leading '/' that an empty value left, as in "[Author]/[Title]"
    // without an author, must not send the file to the root folder.
    const bool absolute = expression.startsWith(QLatin1Char('/')) ||
                          expression.startsWith(QLatin1String("[FP]"), Qt::CaseInsensitive);
    // For the old name "/docs/a.pdf" the result "x/Report" becomes "/docs/x/Report.pdf": folders
    // in the result are placed below the file's own.
    QString name;
    if (absolute && resultText.startsWith(QLatin1Char('/'))) {
        name = cleanedPath(resultText);
    } else {
        const bool leadingSlash = resultText.startsWith(QLatin1Char('/'));
        name = ExtractFilePathW(oldName) + cleanedPath(leadingSlash ? resultText.mid(1) : resultText);
    }
    const QString oldExt = ExtractFileExtW(oldName);
    // Any other ending is taken as part of the name: "Report 1.5" becomes "Report 1.5.pdf" for a
    // PDF file, while "Report.PDF" stays as it is.
    if (ExtractFileExtW(name).compare(oldExt, Qt::CaseInsensitive) != 0)
        name += oldExt;
    return name;
}

namespace {

// The leaf of a name split at its last dot: stem and extension (with the
// dot); a leaf that starts with its only dot is all extension.
void splitLeaf(const QString& fileName, QString& folder, QString& stem, QString& ext)
{
    // The three parts joined again give fileName unchanged.
    folder = ExtractFilePathW(fileName);
    const QString leaf = fileName.mid(folder.size());
    ext = ExtractFileExtW(leaf);
    stem = leaf.left(leaf.size() - ext.size());
}

} // namespace

QString TrimLeafBlanks(const QString& fileName)
{
    QString folder, stem, ext;
    splitLeaf(fileName, folder, stem, ext);
    // Blanks within folder names are kept.
    return folder + stem.trimmed() + ext;
}

bool NameHoldsOnlySeparators(const QString& fileName)
{
    QString folder, stem, ext;
    splitLeaf(fileName, folder, stem, ext);
    // Goes by whole code points: a pictograph outside the 16-bit range would otherwise be seen as
    // two surrogates and pass for a separator.
    for (const char32_t c : stem.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            return false;
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Symbol_Other || category == QChar::Symbol_Currency)
            return false;
    }
    // Reached for an empty stem too.
    return true;
}

// ---- Stored form --------------------------------------------------------------

QString StoreRenameExpression(const QString& expression)
{
    QString text = expression;
    // '&' has to come first, or the '&' of a fresh "&lt;" would be escaped again. With '<'
    // escaped, an expression that contains "</rf>" cannot end the tag early.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    return QStringLiteral("<rf>") + text + QStringLiteral("</rf>");
}

QString ReadStoredRenameExpression(const QString& settingsText)
{
    const QString stored = QString::fromUtf8(GetTagValue(settingsText.toUtf8(), "rf", false));
    QString text;
    text.reserve(stored.size());
    // One pass from left to right, so decoded text is not decoded again: "&amp;lt;" gives back
    // "&lt;". Any other '&' is copied as it is.
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == QLatin1Char('&')) {
            if (QStringView(stored).mid(i, 5) == QLatin1String("&amp;")) {
                text += QLatin1Char('&');
                // The loop's increment adds the fifth character.
                i += 4;
                continue;
            }
            if (QStringView(stored).mid(i, 4) == QLatin1String("&lt;")) {
                text += QLatin1Char('<');
                i += 3;
                continue;
            }
        }
        text += stored[i];
    }
    return text;
}

} // namespace tessivo
