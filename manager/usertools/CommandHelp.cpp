/*
 * Reads the help document into a node tree and lays out one command's entry as column text. Load,
 * LoadFromBytes and Merge change the tree held in document_; DefaultCommands and LanguageCommands
 * hand out raw pointers into it, so a caller has to fetch them again after such a change.
 * FormatCommandHelp takes the parameters and their order from the default commands, overlays
 * translated descriptions and passes each line to appendLine, which wraps through wrapText.
 * firstElement, childElement, attribute and parametersOf accept a null node, so lookups can be
 * chained without a test at each step.
 */
#include "manager/usertools/CommandHelp.h"

#include "core/base/Messages.h"
#include "core/text/CommandLineParser.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tessivo {

using xml::TXmlNode;

namespace {

// The loops over child nodes use this to pass over other node kinds. An element without content
// has a kind of its own and still counts.
bool isElement(const TXmlNode* node)
{
    return node && (node->Kind() == xml::xnElement || node->Kind() == xml::xnEmptyElement);
}

QString nameOf(const TXmlNode* node) { return QString::fromUtf8(node->Name()); }

TXmlNode* firstElement(const TXmlNode* node)
{
    for (int i = 0; node && i < node->NodeCount(); ++i)
        if (isElement(node->GetNode(i)))
            return node->GetNode(i);
    return nullptr;
}

// The first match wins and case matters: "merge" does not find "Merge".
TXmlNode* childElement(const TXmlNode* node, const QString& name)
{
    for (int i = 0; node && i < node->NodeCount(); ++i)
        if (isElement(node->GetNode(i)) && nameOf(node->GetNode(i)) == name)
            return node->GetNode(i);
    return nullptr;
}

QString attribute(const TXmlNode* node, const char* name)
{
    return node && node->HasAttribute(name) ? node->NodeStrToWide(node->GetAttribute(name)) : QString();
}

// Any other value, such as "yes" or the empty text of an absent attribute, counts as false.
bool isTrue(const QString& value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

// The parameter as the user types it, an optional one in brackets.
QString parameterName(const TXmlNode* parameter)
{
    QString name = parameter->HasAttribute("name") ? attribute(parameter, "name") : nameOf(parameter);
    if (isTrue(attribute(parameter, "optional")))
        name = QLatin1Char('[') + name + QLatin1Char(']');
    return name;
}

// Undoes what parameterName adds: "[-x]" becomes "-x". A name with only one of the two brackets
// stays as it is.
QString withoutBrackets(QString name)
{
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')) && name.size() >= 2)
        name = name.mid(1, name.size() - 2);
    return name;
}

// The nodes still belong to the document. An unknown command, or one without parameters, gives an
// empty list.
std::vector<TXmlNode*> parametersOf(const TXmlNode* commands, const QString& command)
{
    std::vector<TXmlNode*> list;
    const TXmlNode* parameters = childElement(childElement(commands, command), QStringLiteral("parameters"));
    for (int i = 0; parameters && i < parameters->NodeCount(); ++i)
        if (isElement(parameters->GetNode(i)))
            list.push_back(parameters->GetNode(i));
    return list;
}

QString textOf(const TXmlNode* node) { return node ? node->GetValueW() : QString(); }

bool isBreak(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// Word-wraps text at width columns, breaking after a blank, tab, "-" or
// "."; a word longer than the width stays whole. Blanks at a break go.
QStringList wrapText(const QString& text, int width)
{
    QStringList lines;
    QString rest = text;
    // The name column may leave no room at all, and the index cut - 1 below needs a width of at
    // least 1.
    width = std::max(width, 1);
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (rest.size() > width) {
        // The longest head of at most width characters that ends after a
        // break character or before a blank.
        qsizetype cut = -1;
        // rest[c] exists because rest is longer than width. With width 5, "- one two" is cut at 5,
        // before the blank, and gives "- one" and "two".
        for (qsizetype c = width; c > 0 && cut < 0; --c)
            if (isBreak(rest[c - 1]) || isBlank(rest[c]))
                cut = c;
        if (cut < 0) {
            cut = width;
            // No break lies within the width, so the cut moves on to the first one beyond it. If
            // there is none, the loop ends and the remainder is added whole below.
            while (cut < rest.size() && !isBreak(rest[cut - 1]) && !isBlank(rest[cut]))
                ++cut;
            if (cut >= rest.size())
                break;
        }
        QString line = rest.left(cut);
        while (!line.isEmpty() && isBlank(line.back()))
            line.chop(1);
        lines << line;
        rest = rest.mid(cut);
        while (!rest.isEmpty() && isBlank(rest.front()))
            rest.remove(0, 1);
    }
    // An empty text still gives one empty line; a remainder used up by blanks adds nothing.
    if (!rest.isEmpty() || lines.isEmpty())
        lines << rest;
    return lines;
}

struct TParameterLine {
    QString name;
    QString description;
    bool wrapped = false;
};

// In the compact layout a parameter's description goes on its own line under the name, while the
// header keeps both side by side. leftJustified pads but does not cut, so a name longer than the
// column pushes its description to the right.
void appendLine(QString& out, const TParameterLine& p, int nameColumn, int width, bool compact, bool first)
{
    const bool below = compact && !first && !p.description.isEmpty();
    // No blanks before a line break.
    out += below ? p.name : p.name.leftJustified(nameColumn, QLatin1Char(' '));
    if (!p.description.isEmpty()) {
        const QString indent(nameColumn, QLatin1Char(' '));
        if (below)
            out += QLatin1Char('\n') + indent;
        const QString text = QStringLiteral("- ") + p.description;
        QStringList lines;
        // The text's own line breaks are kept and each line only gets the indent. Splitting at the
        // line feed leaves the carriage return of a "\r\n" pair behind, so it is dropped here.
        if (p.wrapped) {
            lines = text.split(QLatin1Char('\n'));
            for (QString& line : lines)
                if (line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
        } else {
            QString flat = text;
            flat.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
            // The indent uses up nameColumn columns: with width 80 and a column of 13, 67 remain
            // for the text.
            lines = wrapText(flat, width - nameColumn);
        }
        out += lines.join(QLatin1Char('\n') + indent);
    }
    out += QLatin1Char('\n');
}

} // namespace

QString CommandHelpFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cmdhelp.xml");
}

TCommandHelp::TCommandHelp() = default;
TCommandHelp::~TCommandHelp() = default;

bool TCommandHelp::Load(const QString& fileName, QString& error)
{
    // Dropping the old document first is what leaves the object empty after a failure; the new one
    // is stored only once it has a root.
    document_.reset();
    auto document = std::make_unique<xml::TXML>();
    try {
        document->LoadFromFile(fileName);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    if (!document->Root) {
        error = QStringLiteral("Bad XML ") + fileName;
        return false;
    }
    document_ = std::move(document);
    return true;
}

bool TCommandHelp::LoadFromBytes(const QByteArray& bytes, QString& error)
{
    document_.reset();
    auto document = std::make_unique<xml::TXML>();
    try {
        document->ReadFromString(bytes.toStdString());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    if (!document->Root) {
        error = QStringLiteral("Bad XML");
        return false;
    }
    document_ = std::move(document);
    return true;
}

bool TCommandHelp::Merge(const QString& fileName, QString& error)
{
    // The file is read into a separate document, and document_ is touched only after every check
    // has passed.
    auto added = std::make_unique<xml::TXML>();
    try {
        added->LoadFromFile(fileName);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        // An exception may carry no text, and the caller needs something to show.
        if (error.isEmpty())
            error = QStringLiteral("Bad XML ") + fileName;
        return false;
    }
    if (!added->Root || added->Root->Name().empty()) {
        error = QStringLiteral("Bad XML ") + fileName;
        return false;
    }
    // A merge also works with no help loaded: the merged block is then the first element and so
    // serves as the default language.
    if (!document_) {
        document_ = std::make_unique<xml::TXML>(std::string("cmdhelp"));
    }
    TXmlNode* root = document_->Root;
    if (TXmlNode* old = childElement(root, nameOf(added->Root)))
        root->NodeDelete(root->IndexOfNode(old));
    // The node is created for document_, because the document just read ends with this function.
    TXmlNode* block = new TXmlNode(document_.get());
    block->Assign(*added->Root);
    root->NodeAdd(block);
    return true;
}

// A document that was read but has no commands element counts as empty too.
bool TCommandHelp::IsEmpty() const { return !document_ || !DefaultCommands(); }

TXmlNode* TCommandHelp::DefaultCommands() const
{
    return document_ ? firstElement(firstElement(document_->Root)) : nullptr;
}

TXmlNode* TCommandHelp::LanguageCommands(const QString& language) const
{
    if (!document_)
        return nullptr;
    // A block that exists but holds no element falls back to the default commands as well.
    if (TXmlNode* block = childElement(document_->Root, language))
        if (TXmlNode* commands = firstElement(block))
            return commands;
    return DefaultCommands();
}

QStringList TCommandHelp::CommandNames() const
{
    QStringList names;
    const TXmlNode* commands = DefaultCommands();
    for (int i = 0; commands && i < commands->NodeCount(); ++i)
        if (isElement(commands->GetNode(i)))
            names << nameOf(commands->GetNode(i));
    return names;
}

bool IsFilesListParameter(const QString& name)
{
    // Position 1 allows for one leading character: "[FilesList]" and "-FilesList" match,
    // "MyFilesList" does not.
    const qsizetype at = name.toLower().indexOf(QLatin1String("fileslist"));
    return at == 0 || at == 1;
}

bool GetCommandParameterNames(TXmlNode* commands, const QString& command, QStringList& list)
{
    list.clear();
    for (const TXmlNode* p : parametersOf(commands, command)) {
        const QString name = parameterName(p);
        if (!IsFilesListParameter(name))
            list << withoutBrackets(name);
    }
    return !list.isEmpty();
}

void FormatCommandHelp(TXmlNode* defaultCommands, TXmlNode* languageCommands, const QString& command, QString& out,
                       bool compact, int width)
{
    out.clear();
    if (!defaultCommands)
        return;
    if (!languageCommands)
        languageCommands = defaultCommands;
    // The titles and the example each fall back to the default language when empty.
    QString info = attribute(languageCommands, "info");
    if (info.isEmpty())
        info = attribute(defaultCommands, "info");
    // The titles are one line, whatever the attribute holds.
    info.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const qsizetype bar = info.indexOf(QLatin1Char('|'));
    // "Name|Meaning" gives the name "Name" and the description "Meaning"; without a bar the whole
    // text is the name.
    TParameterLine header{bar < 0 ? info : info.left(bar), bar < 0 ? QString() : info.mid(bar + 1), false};
    int nameColumn = int(header.name.size());

    std::vector<TParameterLine> lines;
    const bool otherLanguage = languageCommands != defaultCommands;
    const std::vector<TXmlNode*> translated = otherLanguage ? parametersOf(languageCommands, command)
                                                            : std::vector<TXmlNode*>();
    for (const TXmlNode* p : parametersOf(defaultCommands, command)) {
        TParameterLine line{parameterName(p), textOf(p), isTrue(attribute(p, "wrapped"))};
        if (!compact && IsFilesListParameter(line.name))
            continue;
        // Names are compared as displayed, brackets included, so a translation has to mark the
        // parameter optional in the same way. Its description is taken even when empty, and a
        // parameter found only in the translation is not listed.
        for (const TXmlNode* t : translated)
            if (parameterName(t) == line.name) {
                line.description = textOf(t);
                line.wrapped = isTrue(attribute(t, "wrapped"));
                break;
            }
        nameColumn = std::max(nameColumn, int(line.name.size()));
        lines.push_back(line);
    }
    // With a longest name of 12 the full layout uses column 13, which keeps a blank before the
    // dash. The compact one uses 7, as its descriptions stand below the names; a column of 5 or
    // less is kept.
    if (!compact)
        nameColumn += 1;
    else if (nameColumn > 5)
        nameColumn -= 5;

    appendLine(out, header, nameColumn, width, compact, true);
    out += QString(width, QLatin1Char('-')) + QLatin1Char('\n');
    for (const TParameterLine& line : lines)
        appendLine(out, line, nameColumn, width, compact, false);

    QString example = textOf(childElement(childElement(languageCommands, command), QStringLiteral("example")));
    if (example.isEmpty())
        example = textOf(childElement(childElement(defaultCommands, command), QStringLiteral("example")));
    if (example.isEmpty())
        return;
    // The compact layout, or an example that does not mention the command, keeps the example text
    // unchanged.
    const qsizetype at = example.indexOf(command, 0, Qt::CaseInsensitive);
    if (!compact && at >= 0) {
        // The bounded parser: a "ParamFile" chain in an example ends.
        const TCommandLineParser items(example.mid(at + command.size()));
        QString text = TranslateText(QStringLiteral("Example:")) + QLatin1Char('\n');
        // The text up to and including the command name is dropped, and the bound leaves out the
        // last item: items a, b and c give " a b".
        for (qsizetype i = 0; i + 1 < items.size(); ++i)
            text += QLatin1Char(' ') + items[i];
        example = text;
    }
    out += QLatin1Char('\n') + example;
}

} // namespace tessivo
