#pragma once
// The record of the renamer's last run, kept so that the run can be undone
// after the window closed, and after the program was killed in the middle of
// it. Each rename is written to the journal before it is tried: one JSON line
// with the old and new names and the file's device and inode; a line after
// it says it was done and what the file is now. The journal lives in the
// per-user data folder, readable by its owner only.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tessivo::renamer {

struct TJournalEntry {
    QString OldName;
    QString NewName;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    // The rename went through; the file is then Device/Inode as given here
    // (a move to another file system makes a new one).
    bool Done = false;
    uint64_t DoneDevice = 0;
    uint64_t DoneInode = 0;
};

struct TJournal {
    std::vector<TJournalEntry> Entries;
    // Folders the run made for its new names, in the order made.
    QStringList Folders;
    // The run ended (with or without failures); false for a killed run.
    bool Finished = false;
};

class TRenameJournal {
public:
    // The file in the per-user data folder.
    static QString DefaultPath();
    explicit TRenameJournal(QString path = DefaultPath());
    ~TRenameJournal();
    TRenameJournal(const TRenameJournal&) = delete;
    TRenameJournal& operator=(const TRenameJournal&) = delete;

    const QString& Path() const { return path_; }
    // Starts a new run's journal, replacing the last one; false when it
    // cannot be written (the run then does not start).
    bool Begin();
    // Before the rename: false when the line could not be written.
    bool Planned(const QString& oldName, const QString& newName);
    // After it: the last planned entry went through.
    void Done(const QString& newName);
    void FolderMade(const QString& folder);
    void End();
    // Reads the journal; false when there is none (or it is empty).
    static bool Load(const QString& path, TJournal& journal);
    // Forgets the last run.
    static void Clear(const QString& path);

private:
    bool writeLine(const QByteArray& line);
    QString path_;
    int fd_ = -1;
};

// What an undo did: how many files got their old names back, and one line
// per file it could not take back ("new name -> old name: reason").
struct TUndoResult {
    int Reversed = 0;
    QStringList Failures;
};

// Reverses the journal's renames, last first: each file that still carries
// its new name (the same file: device and inode as the journal says) goes
// back to its old name without replacing anything; then the folders the run
// made are removed where empty, and the journal is emptied.
TUndoResult UndoJournal(const QString& path);

} // namespace tessivo::renamer
