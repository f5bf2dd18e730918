#pragma once
// The items of a command line as the library's exports and the program read
// them: split by the rules of the platform the tools came from, with
// "ParamFile" chains followed and bounded.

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
    // ValueOf under the name the help formatter's callers know.
    QString GetValue(const QString& name) const { return ValueOf(name); }
};

} // namespace tessivo
