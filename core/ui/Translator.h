#pragma once
// The form translator. The interface is written in English; every other
// language comes from a language file "Lang/<name>.lng" beside the program:
// an INI text in its own code page ("Config" "Codepage"). Forms are
// translated as they finish loading (LoadForm in FormBase.h), by walking
// their widgets and actions and looking each text up by the form's and the
// widget's objectName; texts built by code go through TranslateText and its
// family. One translator serves the whole process (Translator()).

#include "core/base/Messages.h"
#include "core/text/TextHash.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QObject;

namespace tessivo {

class TMemIniFile;

// ELF hash of the bytes, in decimal.
QString NameHashKey(const QByteArray& text);
// Of a text's Windows-1252 bytes (names and English texts).
QString NameHashKey(const QString& text);

inline constexpr const char* EmbeddedEnglish = "embedded [English]";
inline constexpr const char* TranslatorKey = "\\Software\\PDFTessivo\\Translator";

class TTranslator {
public:
    // programFolder: where "Lang/" and "help/" are; empty: the running
    // program's folder. Reads the chosen language from the settings and loads it.
    explicit TTranslator(const QString& programFolder = QString());
    ~TTranslator();
    TTranslator(const TTranslator&) = delete;
    TTranslator& operator=(const TTranslator&) = delete;

    // Moves the translator to another program folder and loads the
    // language in force again from there.
    void SetProgramFolder(const QString& programFolder);
    const QString& ProgramFolder() const { return programFolder_; }

    // The file's text for section (NameHashKey of it; "InfoFields" when
    // empty) and key (TextHashKey of the text when empty), or the text.
    QString Lookup(const QString& text, const QString& section, const QString& key) const;
    // A text of a form: section NameHashKey(ownerName), key NameHashKey(itemKey).
    QString TranslateItem(const QString& ownerName, const QString& itemKey, const QString& text) const;
    // Translates a widget or action tree: children first, the object last.
    void TranslateComponent(QObject* component);

    // A language by name: "embedded [English]", a file name, file name +
    // " [" + language + "]", or the path of a language file.
    void LoadLanguage(const QString& name);
    // File name of the loaded language without extension; "English" without one.
    QString GetLanguageName() const;
    // The installed languages as "file=Language" (or "file []"); the count.
    int ListLanguages(QStringList& list) const;
    // Shows the language chooser and stores the language in force.
    void SelectLanguage();
    // Opens the user's guide at a help context (0: the start page); false
    // when there is no guide or its page could not be handed to a browser.
    bool ShowHelp(int context);
    // Loads the language again when path is the loaded file (it was updated).
    void ReloadIfLoaded(const QString& path);
    // A shell library's reload after a settings change: the languages are
    // those of "Lang/" in the program folder (the library's own folder), the
    // choice "LangFile" of key is read per user, else machine-wide (the built-in
    // English when neither has one), and loaded only when it differs from
    // the language in force. True when it loaded one.
    bool ReloadFromRegistry(const QString& key);

    // Per-monitor placement and the rescale calls of forms as they load.
    void SetDPIScaling(bool on);
    bool DPIScaling() const { return dpiScaling_; }

    const QString& LanguageName() const { return languageName_; }
    bool LanguageChosen() const { return languageChosen_; }
    void SetLanguageChosen(bool on) { languageChosen_ = on; }
    int CodePage() const { return codePage_; }
    bool IsBuiltInEnglish() const { return !fileLoaded_; }
    bool FileLoaded() const { return fileLoaded_; }
    const QString& LoadedFile() const { return loadedFile_; }
    const QString& LangFolder() const { return langFolder_; }
    const QString& HelpEntry() const { return helpEntry_; }
    const QString& HelpFile() const { return helpFile_; }
    const QString& DefaultHelpFile() const { return defaultHelpFile_; }
    bool HelpHasContextIDs() const { return helpHasContextIDs_; }
    bool LocalizedHelpMissing() const { return localizedHelpMissing_; }
    // After the user's guide of the language was fetched.
    void SetHelpFile(const QString& file) { helpFile_ = file; }
    void SetLocalizedHelpMissing(bool on) { localizedHelpMissing_ = on; }
    // The guide the language file names, refused or not (the check of
    // ShowUserGuide looks for it): the user's add-on copy when there is one,
    // else the program's.
    QString LocalizedHelpFile() const;
    // Whether path is a page of the program's guides or of the guides the
    // user installed as add-ons.
    bool HelpPageAllowed(const QString& path) const;

private:
    void readSettings();
    void resolveHelpFile();
    // The user's add-on languages ("" without a data folder).
    QString addOnLangFolder() const;
    void retranslateOpenForms();
    void translateOne(QObject* component, const QString& ownerName);

    QString programFolder_;
    QString langFolder_;
    QString languageName_ = QLatin1String(EmbeddedEnglish);
    QString loadedFile_;
    std::unique_ptr<TMemIniFile> languageFile_;
    bool fileLoaded_ = false;
    bool languageChosen_ = false;
    bool dpiScaling_ = false;
    int codePage_ = 1252;
    QString helpEntry_;
    QString helpFile_;
    QString defaultHelpFile_;
    bool helpHasContextIDs_ = true;
    bool localizedHelpMissing_ = false;
};

// The process's translator, made on first use in the program's folder.
TTranslator& Translator();

// The run-time family (TranslateText itself is in core/base/Messages.h and
// reaches the translator once InstallUserInterface ran).
// Section: the control's objectName; key: TextHashKey of the text when empty.
QString TranslateControlText(const QString& text, const QObject* control, const QString& key = QString());
// Section by name ("InfoFields" when empty), key as given (TextHashKey when empty).
QString TranslateStr(const QString& text, const QString& section, const QString& key = QString());

// A language file's text: its bytes decoded with the code page its "Config"
// "Codepage" names (1252 when missing, not a number or not known here).
std::unique_ptr<TMemIniFile> ParseLanguageFile(const QByteArray& bytes, int& codePage);

// Owner name of a form: its objectName without a trailing "_" and digits.
QString FormOwnerName(const QString& objectName);

} // namespace tessivo
