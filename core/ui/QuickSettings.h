#pragma once
// "Quick settings" of a tool window: a drop-down button whose menu re-applies
// the last run's settings, resets the window, saves the current settings
// under a name and re-applies or manages the saved sets. The sets live under
// HKCU "\Software\PDFTessivo\" + tool key: "LastUsed" and "str0", "str1", ...
// Each action carries its settings text in its data.
//
// A saved set is "<n>" name "</n>" followed by the settings text; "&" and "<"
// of the name are written "&amp;" and "&lt;", so that no name can end the
// element early. Elements named by the owner's secret tags (passwords) are
// removed from a text before it becomes "LastUsed" or a saved set.

#include "core/ui/FormBase.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace tessivo {

class TQuickSettings : public QObject {
public:
    // The menu's positions.
    enum { LastUsedItem = 0, ResetItem = 1, ManageItem = 3, SaveItem = 4, FirstSetItem = 6 };

    TQuickSettings(const QString& toolKey, QToolButton* button, const QStringList& secretTags = {});
    // Stores the settings (see Store).
    ~TQuickSettings() override;

    QString ToolKey;
    QToolButton* Button;
    QMenu* Menu;
    // The owner applies a settings text.
    std::function<void(QObject* sender, const QString& settings)> OnApplySettings;
    // The owner gives its current settings text.
    std::function<void(QObject* sender, QString& settings)> OnGetSettings;
    // Set by the owner after a run finished in a non-modal window.
    bool Completed = false;

    void ApplyLastUsed();
    void StoreLastUsed();
    // "Save current..." and "Manage saved..." as the menu runs them.
    void SaveCurrent();
    void ManageSaved();
    // What "Save current..." does once the name is given: a new set of the
    // settings text (secret elements removed); the sets are marked changed.
    void AddSavedSet(const QString& name, const QString& settings);
    // Writes "LastUsed" when Completed is set or the owner dialog ended with
    // OK, and the saved sets when they changed; store errors are swallowed.
    void Store();
    // Enables "Last used" and "Manage saved..." as the menu shows them.
    void UpdateEnabledStates();

    QAction* Item(int index) const;
    QList<QAction*> SavedSets() const;
    bool SetsChanged() const;

    // The stored text of a set and back.
    static QString SetText(const QString& name, const QString& settings);
    static QString SetName(const QString& storedText);
    // The text with every element of the secret tags removed.
    static QString RemoveSecretTags(const QString& text, const QStringList& tags);

private:
    QAction* addSet(const QString& caption, const QString& storedText);
    void load();
    void applyItem(QAction* item);

    QStringList secretTags_;
    bool ownerAccepted_ = false;
};

// The manager of saved sets: rename, re-order, delete.
class TQuickSettingsManagerForm : public TForm {
public:
    explicit TQuickSettingsManagerForm(QWidget* owner);
    QTreeWidget* BookmarkList;
    QPushButton* SpeedButton1; // up
    QPushButton* SpeedButton2; // down
    QPushButton* SpeedButton3; // delete
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    void BookmarkListChange();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void BookmarkListColumnClick();

private:
    void moveSelected(int by);
};

// Asks for the name of a new set.
class TSaveQuickSettingsForm : public TForm {
public:
    explicit TSaveQuickSettingsForm(QWidget* owner);
    QComboBox* ComboBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    QCheckBox* CheckBox1;

    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tessivo
