#pragma once
// The command line of the library's exports: the items of a rundll32-style
// command line, the file argument and its expansion into files.

#include <QString>
#include <QStringList>

namespace tessivo {

// The items of a command line, in order, each as given.
class TCommandLineParser : public QStringList {
public:
    // How many parameter files one command line may chain.
    static constexpr int MaxParamFiles = 16;

    // Splits the text (Windows rules: blanks and control characters separate
    // items outside quotes; 2n backslashes before a quote give n and switch
    // quoting, 2n+1 give n and a literal quote) and follows "ParamFile": the
    // named file's content replaces the items, and may name another file. A
    // file named twice, or more than MaxParamFiles files, ends the chain
    // with the items read so far; an empty or unreadable one leaves no items.
    explicit TCommandLineParser(const QString& commandLine);

    // The items of one text by the rules above (no "ParamFile").
    static QStringList Split(const QString& text);
    // Quotes text as one item that Split gives back whole: a quote gets
    // its backslashes doubled and one more, and so do trailing backslashes.
    static QString Quote(const QString& text);

    // The text after the first "=" of the first item whose part before it
    // equals key (any case); empty when there is none.
    QString ValueOf(const QString& key) const;
    // True when an item equals the switch (any case).
    bool HasSwitch(const QString& name) const;
    // The value of key as a decimal integer, held to minimum..maximum; the
    // default when the key is missing or its value is not a number.
    int IntegerOf(const QString& key, int minimum, int defaultValue, int maximum) const;
};

// The file argument as lines: after a leading byte-order mark (U+FEFF, the
// UTF-8 mark decoded) the rest as it stands, else every ";" made a line end.
QString DecodeFileListArgument(const QString& item);

// Fills list with what text names, one line each (CR, LF, CR LF, U+2028,
// U+2029 end a line). Without "*" and "?" in the text every line is made
// absolute and kept when it exists (folders only with keepFolders). With
// wildcards each line's pattern is matched (fnmatch, any case, as the file
// manager's own search does) in its one folder, no
// recursion: files whose lower-case extension is in filter (any with an
// empty filter), folders with keepFolders unless their name starts with ".".
void ExpandFileArguments(const QString& text, QStringList& list, const QString& filter, bool keepFolders);

} // namespace tessivo
