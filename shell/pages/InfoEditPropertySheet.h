#pragma once
// The metadata page of a PDF file's properties: every Info field and custom
// field as an editable combo box with its history, a "." button that opens
// the program's expression composer on the value, and Apply that writes the
// changed values into every selected file (through a copy that replaces
// it). Values holding "[" are expressions: Apply hands them to the program's
// batch update, which evaluates them per file. With several files a check
// box beside each field says which fields are written.

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/GetSetInfoTypes.h"
#include "shell/pages/EasyPropertySheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <array>
#include <functional>
#include <memory>

namespace tessivo {
class TPDFMetadataFieldsList;
}

namespace tessivo::shell {

class TInfoEditPropertySheet : public TEasyPropertySheet {
public:
    TInfoEditPropertySheet(QWidget* parent, const QStringList& files, int tag);
    ~TInfoEditPropertySheet() override;

    QProgressBar* ProgressBar1;
    QLabel* FileNameInfo;
    QScrollArea* ScrollBox1;

    void PropSheetActivate() override;
    bool PropSheetApply() override;
    void PropSheetQueryCancel() override;
    void PropSheetHelp() override;

    void ComboBox1Change(int n);
    void CheckBoxClick(int n);
    void ComposerClick(int n);
    // A command of the page's controls by id: 400 + k the list of field
    // k + 1 changed, 600 + k its composer button, 800 + k its check box
    // clicked. Any other id, and the ids of fields the page has no row for,
    // change nothing (false).
    bool Command(int id);
    static constexpr int ListIdBase = 400;
    static constexpr int ComposerIdBase = 600;
    static constexpr int CheckIdBase = 800;

    bool Modified() const { return modified_; }
    bool Changed(int n) const { return n >= 1 && n <= InfoDataCount && changed_[size_t(n)]; }
    // The program the composer and the batch update run (the installed one
    // unless a caller sets another).
    QString ProgramPath;
    // Called after each file of a direct write, before the page looks for a
    // cancel (tests stand in for the person pressing Cancel there).
    std::function<void(int file)> OnFileWritten;

    // The history key of a field: its caption without blanks.
    static QString HistoryKey(const QByteArray& caption);

private:
    QComboBox* combo(int n) const;
    QCheckBox* check(int n) const;
    void loadHistory(QComboBox* c, const QString& key) const;
    void saveHistory(QComboBox* c, const QString& key) const;
    QString loadedText(int n) const;
    bool isDateField(int n) const;
    void notifyModified();
    bool writeDirectly(const std::array<QByteArray, InfoDataCount + 1>& values);
    // The per-file error dialog: the prompter's answer (a ModalResult).
    int fileError(const QString& file, int error, bool last);

    std::unique_ptr<TPDFMetadataFieldsList> fields_;
    TInfoDic info_;
    bool loaded_ = false;
    std::array<bool, InfoDataCount + 1> changed_ {};
    bool modified_ = false;
    bool built_ = false;
    bool applying_ = false;
    bool cancelRequested_ = false;
    bool failedSome_ = false;
    TInfoEditOpt options_;
};

// A page of the metadata sheet for the files (tag 1: read-only) titled
// title, with its content made when the sheet asks for it and freed with the
// page. An owner gains a reference that the page drops when it is released.
HPROPSHEETPAGE CreateInfoEditPropertySheetPage(const QStringList& files, int tag,
                                               const QString& title = QStringLiteral("PDF Metadata"),
                                               IUnknown* owner = nullptr);

} // namespace tessivo::shell
