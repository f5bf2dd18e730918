#pragma once
// What this machine has installed or hidden of the update index, kept in
// the settings as INI-like sections: a section is a subkey of
// "\Software\PDFTessivo\Updates", a key a text value.
//   "CONFIG"        "redirect": the last update folder an index redirected to
//   index sections  the tag string of every installed entry (by file name)
//   "Hidden"        entries the user hid: section name + key -> tag string
//   "Modules"       installed modules: name -> "1"
// The user's own state is read over the machine's. The user's choices
// (hidden entries, modules, the redirect) go to the user's key; only the
// privileged worker, which installs for every user, writes the machine's.

#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace tessivo::manager {

class TUpdateState {
public:
    // The state of this user (machineWide false) or the machine's, opened for
    // writing; nullopt with the reason when it cannot be: a check must then
    // say so, never take every entry for new.
    static std::optional<TUpdateState> Open(bool machineWide, QString* error = nullptr);

    // The value of a key: the written one, else (for the user's state) the
    // machine's; "" when neither has it.
    QString ReadString(const QString& section, const QString& key) const;
    // The keys of a section, the written ones first, in the order written.
    QStringList ReadSection(const QString& section) const;
    QStringList Sections() const;
    // False when the value could not be written (or the section's name is
    // not one: it must not hold a key separator).
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool DeleteKey(const QString& section, const QString& key);

    bool MachineWide() const { return machineWide_; }

private:
    explicit TUpdateState(bool machineWide) : machineWide_(machineWide) {}
    // A section as read: its keys in order and the values by the key in
    // lower case. A check reads each value of an index section, so a
    // section is read from the settings once and kept until it is written.
    struct CachedSection {
        QStringList keys;
        QHash<QString, QString> values;
    };
    const CachedSection& section(const QString& name) const;

    bool machineWide_;
    mutable std::map<QString, CachedSection> cache_;
};

// The state a check and the update window use: the user's.
std::optional<TUpdateState> OpenUpdateStateStore(QString* error = nullptr);

} // namespace tessivo::manager
