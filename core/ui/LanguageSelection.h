#pragma once
// The language chooser: the installed languages, each with its flag and its
// own name. A click shows every open window in that language at once; closing
// without OK puts the language in force before back.

#include "core/ui/FormBase.h"

#include <QPixmap>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

namespace tessivo {

class TLanguageSelectionForm : public TForm {
public:
    // currentLanguage: the translator's LanguageName.
    TLanguageSelectionForm(QWidget* owner, const QString& currentLanguage);

    QListWidget* LanguagesListBox;
    QPushButton* Button1; // OK
    QPushButton* Button2; // Cancel
    QLabel* Label1;
    QLabel* Label2;

    // "file=Language" entries; entry 0 is "embedded=English".
    const QStringList& Languages() const { return languages_; }
    int StartIndex() const { return startIndex_; }
    // The language name an entry stands for.
    QString EntryLanguageName(int index) const;

protected:
    void RescaleForm(double factor) override;
    void done(int result) override;

private:
    void LanguagesListBoxClick(bool repaint);

    QStringList languages_;
    QList<QPixmap> flags_;
    int startIndex_ = 0;
    bool ready_ = false;
};

} // namespace tessivo
