/*
 * Keeps the update state as text values in settings keys, one subkey per section. Reads go through
 * section(), which lays the user's values over the machine's and caches the merged result; writes
 * go to the state's own root and drop that section from the cache. Open() must succeed before
 * there is an object to work with, since the constructor is private.
 */
#include "manager/updates/UpdateState.h"

#include "manager/updates/UpdateIndex.h"
#include "platform/settings/SettingsStore.h"

namespace tessivo::manager {

using platform::RegKey;
using platform::RootKey;

namespace {

// Section names come from the index and the command line: one that holds a
// separator would address another key of the settings.
bool usableSection(const QString& section)
{
    // An empty name would leave sectionPath() ending in the separator, naming no section at all.
    return !section.isEmpty() && !section.contains(QLatin1Char('\\')) && !section.contains(QLatin1Char('/'));
}

// "CONFIG" becomes "\Software\PDFTessivo\Updates\CONFIG". Callers run usableSection() on the name
// first.
QString sectionPath(const QString& section) { return QLatin1String(UpdatesKeyPath) + QLatin1Char('\\') + section; }

RootKey rootOf(bool machineWide) { return machineWide ? RootKey::LocalMachine : RootKey::CurrentUser; }

} // namespace

std::optional<TUpdateState> TUpdateState::Open(bool machineWide, QString* error)
{
    const RootKey root = rootOf(machineWide);
    // Opened for writing, and a value written and removed: a store that
    // opens but cannot be changed is no usable state either.
    auto key = RegKey::open(root, UpdatesKeyPath, true, true);
    bool writable = key.has_value();
    if (writable) {
        const QString probe = QStringLiteral("~write-check");
        // The probe is deleted only after it was written, and both must succeed, so a successful
        // Open leaves no probe value behind.
        writable = key->writeString(probe, QString()) && key->deleteValue(probe);
    }
    if (!writable) {
        if (error)
            *error = QStringLiteral("the update state (%1%2) cannot be written")
                         .arg(machineWide ? QStringLiteral("HKLM") : QStringLiteral("HKCU"), QLatin1String(UpdatesKeyPath));
        return std::nullopt;
    }
    // The opened key is not kept: each later read or write opens its own.
    return TUpdateState(machineWide);
}

const TUpdateState::CachedSection& TUpdateState::section(const QString& name) const
{
    // The lower-case id must match the one WriteString and DeleteKey erase, or a stale section
    // would survive a write.
    const QString id = name.toLower();
    auto found = cache_.find(id);
    if (found != cache_.end())
        return found->second;
    CachedSection cached;
    // The user's values first: they stand over the machine's.
    for (const RootKey root : {rootOf(machineWide_), RootKey::LocalMachine}) {
        if (const auto k = RegKey::open(root, sectionPath(name), false, false)) {
            for (const QString& key : k->valueNames()) {
                const QString lower = key.toLower();
                // The user's root is read first, so a machine value whose name differs only in
                // case is skipped.
                if (cached.values.contains(lower))
                    continue;
                if (const auto v = k->readString(key)) {
                    cached.keys << key;
                    cached.values.insert(lower, *v);
                }
            }
        }
        if (machineWide_)
            break;
    }
    // References into a std::map survive other insertions, so the result stays valid until this
    // section is written or deleted.
    return cache_.emplace(id, std::move(cached)).first->second;
}

QString TUpdateState::ReadString(const QString& section, const QString& key) const
{
    if (!usableSection(section))
        return {};
    return this->section(section).values.value(key.toLower());
}

QStringList TUpdateState::ReadSection(const QString& section) const
{
    if (!usableSection(section))
        return {};
    return this->section(section).keys;
}

QStringList TUpdateState::Sections() const
{
    QStringList names;
    for (const RootKey root : {rootOf(machineWide_), RootKey::LocalMachine}) {
        if (const auto k = RegKey::open(root, UpdatesKeyPath, false, false))
            for (const QString& name : k->subKeyNames())
                if (!names.contains(name, Qt::CaseInsensitive))
                    names << name;
        if (machineWide_)
            break;
    }
    return names;
}

bool TUpdateState::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (!usableSection(section) || key.isEmpty())
        return false;
    // Dropped before the write is tried, so the next read asks the settings whether or not it
    // succeeds.
    cache_.erase(section.toLower());
    auto k = RegKey::open(rootOf(machineWide_), sectionPath(section), true, true);
    return k && k->writeString(key, value);
}

bool TUpdateState::DeleteKey(const QString& section, const QString& key)
{
    if (!usableSection(section))
        return false;
    cache_.erase(section.toLower());
    auto k = RegKey::open(rootOf(machineWide_), sectionPath(section), false, true);
    // A missing section or value counts as deleted. For the user's state only the user's value
    // goes, so a machine value of that name shows through again.
    return !k || !k->valueExists(key) || k->deleteValue(key);
}

std::optional<TUpdateState> OpenUpdateStateStore(QString* error) { return TUpdateState::Open(false, error); }

} // namespace tessivo::manager
