#pragma once
// Viewer panels and their manager. The manager keeps the viewer settings
// (tag strings under "\Software\PDFTessivo\Options\Readers"), picks the kind
// of panel for a file by its extension, makes the panel (or keeps the one it
// has) beside itself in its parent, and hands it the file. Kinds here:
//   9 the program's reader; 2 a text browser (no scripts, nothing fetched);
//   4 an outside viewer program drawn into the panel (zathura on X11; else
//     the panel says why and the program's reader shows the file);
//   7 a preview handler registered in our store;
//   1, 3, 5, 6, 8 have no viewer here: the panel names the file and says so.
// No panel is ever left blank: a file that cannot be shown shows why.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace tessivo::reader {

class TAcrobatPlugin;
class TDocumentReaderForm;
class THostPreviewHandler;

struct TReadersListInfo {
    const char* ClassName;
    const char* Name;
};
// Indexed by the reader id.
extern const TReadersListInfo ReadersList[10];

// The key under which the viewer settings are read (never written here).
inline constexpr const char* ReadersSettingsKey = "\\Software\\PDFTessivo\\Options\\Readers";

class TQuorReaderSettingsObj {
public:
    // Nothing unless "rID" reads as an integer from 1 to 9.
    static std::optional<TQuorReaderSettingsObj> FromTag(const QString& tag);
    QString Tag;
    int ReaderId = 0;
    QString Exts;
};

// The default tag string of a kind.
QString MakeDefaultReaderSettings(int id);
// The extension of a name as the manager matches it: lower case, from the
// last "." after the last "/", cut at the first "#".
QString ReaderExtensionOf(const QString& fileName);

class TCustomQuorReader : public QWidget {
public:
    TCustomQuorReader(QWidget* parent, const QString& settingsTag, int kind);
    ~TCustomQuorReader() override;

    QString FileName;
    QString SettingsTag;
    bool HidePDFNavigation = false;
    bool PreviewMode = false;
    bool TakesFocus = false;
    const int Kind;

    virtual QString GetKey() const { return {}; }
    // Shows the file; false when it could not be shown (the panel then
    // says why).
    virtual bool OpenFile(const QString& fileName, int page);
    // The panel's message line (why nothing or not everything is shown);
    // empty hides it.
    void SetNotice(const QString& text);
    QString Notice() const;

protected:
    // Where a kind puts its viewer (below the notice line).
    QWidget* Content() const { return content_; }

private:
    QLabel* notice_ = nullptr;
    QWidget* content_ = nullptr;
};

class TQuorReadersManager : public QWidget {
public:
    explicit TQuorReadersManager(QWidget* owner);
    ~TQuorReadersManager() override;

    void LoadSettings();
    // readerIndex -1 chooses by extension; 0..Count-1 a setting; Count the
    // preview-handler setting; larger the binary one. An empty name frees
    // the panel, which lets go of its file.
    bool OpenFile(const QString& fileName, int page, int readerIndex);
    QString GetCurrentFileName() const;
    void SetHidePDFNavigation(bool value);
    void SetPreviewMode(bool value);
    // Moves the manager and its panel to another parent (the panel is the
    // manager's sibling, laid out to fill the parent).
    void SetParent(QWidget* newParent);

    TCustomQuorReader* CurrentPanel() const { return panel_; }
    const std::vector<TQuorReaderSettingsObj>& Settings() const { return settings_; }
    // The built-in reader of the current panel, when it has one.
    TDocumentReaderForm* BuiltinReader() const;
    // The id of the current panel's kind, 0 without one.
    int CurrentKind() const;

private:
    const TQuorReaderSettingsObj& chooseSetting(const QString& fileName, int readerIndex) const;
    void place(QWidget* panel);

    std::vector<TQuorReaderSettingsObj> settings_;
    TQuorReaderSettingsObj binary_, chm_, previewHandler_;
    QPointer<TCustomQuorReader> panel_;
    bool hidePDFNavigation_ = false;
    bool previewMode_ = false;
};

} // namespace tessivo::reader
