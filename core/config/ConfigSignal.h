#pragma once
// Telling every loaded shell library that the settings were saved, and the
// manager's lock that keeps a library it initialises from watching.
//
// A change raises a generation number kept in the settings store and then
// renames a new signal file ("PDFTVCfg") into the per-user settings folder.
// Watchers wait for that rename and compare generations: every watcher sees
// every change, however many processes watch, and a signal raised before a
// watcher looked is still seen by its generation.
//
// The manager's lock is a flock on a file in the per-user settings folder:
// it goes with the process that holds it, even one that is killed.

#include <QString>
#include <QtGlobal>

namespace tessivo {

// The signal file's name in each settings folder.
inline constexpr const char* ConfigSignalFileName = "PDFTVCfg";
// The manager's lock file in the per-user settings folder.
inline constexpr const char* ManagerLockFileName = "PDFTVMANAGER";

// The folders a watcher watches: the per-user and the machine settings folder.
QString UserConfigSignalFolder();
QString MachineConfigSignalFolder();

// The generation of the settings: raised by every signal, in either root.
quint64 ConfigurationGeneration();
// Raises the generation of the per-user root (or, with machine, of the
// machine root, which only the privileged worker can write) and puts a new
// signal file in place. False when either could not be written.
bool SignalConfigurationChanged(bool machine = false);

class TManagerInitLock {
public:
    // Takes the lock, waiting while another process holds it.
    TManagerInitLock();
    ~TManagerInitLock();
    TManagerInitLock(const TManagerInitLock&) = delete;
    TManagerInitLock& operator=(const TManagerInitLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    // True while any process (this one too) holds the lock.
    static bool IsHeld();

private:
    int fd_ = -1;
};

} // namespace tessivo
