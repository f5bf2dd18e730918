#pragma once
// Code formatting of the script editors: the beautifier script runs in a
// JavaScript engine of its own, loaded once, and its js_beautify is called
// with the text as an argument, so the text itself is never run. A call
// that does not end within its time is interrupted.

#include <QString>
#include <memory>

namespace tessivo::scripting {

class TvrtActiveScriptSite;

class TScriptFormatter {
public:
    TScriptFormatter();
    ~TScriptFormatter();
    TScriptFormatter(const TScriptFormatter&) = delete;
    TScriptFormatter& operator=(const TScriptFormatter&) = delete;

    // "JScriptBeautify.js" in the program's folder when present, else the
    // beautifier of the system's js-beautify package; empty when neither is.
    static QString BeautifierFile();
    // The package that gives the beautifier, for people.
    static QString BeautifierPackage() { return QStringLiteral("node-js-beautify"); }

    // Formats text into result; false with the reason (result untouched)
    // when no beautifier runs, it fails, or it runs past timeoutMs.
    bool Format(const QString& text, QString& result, QString& error, int timeoutMs = 5000);

    // The beautifier file to use in place of BeautifierFile() (tests).
    QString FileName;

private:
    bool load(QString& error);
    std::unique_ptr<TvrtActiveScriptSite> site_;
};

} // namespace tessivo::scripting
