#pragma once
// The help of the command-line tools: an XML document beside the program
// ("cmdhelp.xml"), and the formatted text the user tool editor shows for
// one command.
//
// The document: the root's first element is the default language's block,
// whose first element is its commands element; a block named after a
// language (the translator's language name) holds that language's
// commands. A commands element's "info" attribute holds the two column
// titles, separated by "|". Each command element, named after the tool,
// has "parameters" and "example". A parameter is named by its element, or
// by its "name" attribute where XML cannot hold the name (a switch such as
// "-CreateBackup"); "optional" set to true shows it in "[" and "]"; its
// text is the description, whose own line breaks stay when "wrapped" is
// true.

#include "core/xml/Xml.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace tessivo {

// "cmdhelp.xml" in the running program's folder.
QString CommandHelpFilePath();

class TCommandHelp {
public:
    TCommandHelp();
    ~TCommandHelp();
    TCommandHelp(const TCommandHelp&) = delete;
    TCommandHelp& operator=(const TCommandHelp&) = delete;

    // Reads a help document; false with error set (the document is then
    // empty).
    bool Load(const QString& fileName, QString& error);
    // The same from a document's bytes.
    bool LoadFromBytes(const QByteArray& bytes, QString& error);
    // Merges a document: its root element replaces the block of the same
    // name, or is added. False with error set and nothing changed when it
    // does not read.
    bool Merge(const QString& fileName, QString& error);
    bool IsEmpty() const;

    // The commands elements (none without a document); a language without
    // a block of its own gets the default one.
    xml::TXmlNode* DefaultCommands() const;
    xml::TXmlNode* LanguageCommands(const QString& language) const;
    // The command names of the default commands element, in order.
    QStringList CommandNames() const;

private:
    std::unique_ptr<xml::TXML> document_;
};

// The command's parameter names (brackets removed), without the file list;
// true when there is at least one. list is cleared first.
bool GetCommandParameterNames(xml::TXmlNode* commands, const QString& command, QStringList& list);

// The help text of a command: the column titles, a rule of width "-", one
// line per parameter and the example.
void FormatCommandHelp(xml::TXmlNode* defaultCommands, xml::TXmlNode* languageCommands, const QString& command,
                       QString& out, bool compact, int width);

// Whether a parameter name is the file list ("fileslist" at its first or
// second character, any case).
bool IsFilesListParameter(const QString& name);

} // namespace tessivo
