#pragma once
// The one way an output file reaches its name. The data goes to a temporary
// file in the target's folder (unpredictable name, mode 0600), is flushed to
// disk and then renamed over the target, and the folder is flushed too; so a
// failure at any point leaves the user's file as it was, and a crash leaves at
// most a hidden temporary file, never a half-written output, which the next
// output into that folder removes (RemoveAbandonedTemporaries).
//
// A target that is a symbolic link is replaced at the file the link points to
// (the link stays), unless the output must be a new file or the options ask
// to replace the link itself. A replaced file's permission bits, owner and
// group (as far as this process may set them) pass to the new file; a new file
// gets the permissions any file created in its folder gets. Errors are errno
// values.

#include <QByteArray>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>

class QFile;
class QIODevice;

namespace tessivo {

// What a new file takes over from the one it replaces.
struct TFileAttributes {
    mode_t mode = 0;             // permission bits (07777)
    uid_t owner = 0;
    gid_t group = 0;
    timespec accessTime{};
    timespec modificationTime{};
};

// The attributes of a file (a link is followed); false with errno.
bool ReadFileAttributes(const QString& name, TFileAttributes& attributes, int* error = nullptr);

class TSafeOutputBatch;

struct TSafeOutputOptions {
    // Fail with EEXIST when the target name exists at the moment of the rename
    // (renameat2 with RENAME_NOREPLACE), for outputs that must be new files.
    // Links are not followed then: a symbolic link is a name that exists,
    // also one whose file does not.
    bool mustNotExist = false;
    // Give the new file the replaced file's access and modification times.
    bool keepTimes = false;
    // Take mode, owner, group (and, with keepTimes, times) from these
    // attributes instead of from the file being replaced: for a caller that
    // moved the old file away first (a backup) but wants its attributes kept.
    std::optional<TFileAttributes> attributes;
    // Replace a symbolic link at the target name by the new file instead of
    // writing through it, and take nothing over from what it points to: for
    // names chosen from outside input (extracted files), where a link planted
    // at the name must not carry the data elsewhere.
    bool replaceLink = false;
    // Device() also reads: for routines that change a copy of a file where
    // it stands before it takes the file's place.
    bool readable = false;
    // Device() buffers what is written (Write goes through it too), for
    // writers that write many small pieces; Handle() must then not be
    // written to.
    bool buffered = false;
    // Commit closes the complete file and hands it to this batch, which puts
    // it in place together with the run's other outputs (see
    // TSafeOutputBatch). CommitFileSafely takes no batch.
    TSafeOutputBatch* batch = nullptr;
};

// The file a name finally denotes when symbolic links are followed: the name
// itself when it is no link or does not exist; a dangling link gives the name
// it points to. Empty (with ELOOP) for a chain of more than 40 links.
QString ResolveOutputName(const QString& name, int* error = nullptr);

// Writes one output through a temporary file. Nothing reaches the target name
// until Commit succeeds; destroying the object or Discard removes the
// temporary file.
class TSafeOutputFile {
public:
    explicit TSafeOutputFile(const QString& target, const TSafeOutputOptions& options = {});
    ~TSafeOutputFile();
    TSafeOutputFile(const TSafeOutputFile&) = delete;
    TSafeOutputFile& operator=(const TSafeOutputFile&) = delete;

    // Creates the temporary file. False with Error() set when the folder is
    // missing or not writable, or the target is a folder.
    bool Open();
    bool IsOpen() const;
    // The open temporary file as a device (owned by this object), and its
    // descriptor, for writers that take either.
    QIODevice* Device();
    int Handle() const;
    QString TemporaryName() const { return tempName_; }
    // The name that will be replaced: the target with links followed (the
    // target itself for an output that must be a new file).
    QString TargetName() const { return resolved_; }

    // False with Error() set when the data could not all be written; later
    // writes and Commit then fail too.
    bool Write(const char* data, qint64 size);
    bool Write(const QByteArray& data) { return Write(data.constData(), data.size()); }

    // Flushes, sets mode, owner and times, renames into place and flushes the
    // folder. False with Error() set and the temporary file removed when any
    // step fails; the target is then unchanged. With a batch, the file gets
    // its attributes and is closed, and waits for the batch to land it.
    bool Commit();
    void Discard();

    int Error() const { return error_; }
    QString ErrorString() const;

private:
    bool fail(int error);

    QString target_;
    QString resolved_;
    TSafeOutputOptions options_;
    QString tempName_;
    int fd_ = -1;
    dev_t fileSystem_ = 0;
    std::unique_ptr<QFile> device_;
    int error_ = 0;
    bool committed_ = false;
};

// The outputs of one run that writes many files (a split into pages, an
// extraction), put in place together: flushing each file and its folder on
// its own would wait for the disk twice per file. Each output is written and
// closed under its temporary name; Land flushes all of them to disk at once
// (one flush per file system), renames them into place in the order they
// were committed, and flushes each folder once. So after a crash every name
// holds its old file or the whole new one, as with a single output; only
// outputs that had not landed are missing. A batch lands by itself whenever
// MaxPending outputs wait or the oldest has waited LandAfterMs, so that the
// outputs of a long run appear as it goes and a crash leaves few temporary
// files.
//
// Outputs that wait are not under their names yet: a run that checks whether
// a name is taken asks IsPending too. One thread uses a batch.
class TSafeOutputBatch {
public:
    TSafeOutputBatch();
    // Removes the temporary files of the outputs that did not land.
    ~TSafeOutputBatch();
    TSafeOutputBatch(const TSafeOutputBatch&) = delete;
    TSafeOutputBatch& operator=(const TSafeOutputBatch&) = delete;

    // True while an output committed to the batch for name waits to land.
    bool IsPending(const QString& name) const;
    int PendingCount() const { return int(pending_.size()); }

    // Lands every waiting output. False when any failed: a failed flush fails
    // every output waiting on that file system, a failed rename its own
    // output; their temporary files are removed and their targets untouched.
    bool Land();
    // Drops every waiting output, removing its temporary file.
    void Discard();

    // The target names (as the outputs were given them) of the outputs that
    // landed and of those that failed to, in order, over the batch's life.
    const QStringList& Landed() const { return landed_; }
    const QStringList& Failed() const { return failed_; }
    // The errno of the last failure (0: none).
    int Error() const { return error_; }

    int MaxPending = 4096;
    int LandAfterMs = 1000;

private:
    friend class TSafeOutputFile;
    struct TFileSystem {
        dev_t Device = 0;
        int Folder = -1; // a descriptor on the file system, open before its outputs
    };
    struct TPending {
        QString Target, Resolved, Temporary;
        bool MustNotExist = false;
        dev_t Device = 0;
    };
    // Before an output is written into folder: later write-back errors of
    // its file system are reported to the descriptor opened here.
    void watch(const QString& folder, dev_t device);
    void add(TPending pending);
    void fail(const TPending& p, int error);

    std::vector<TFileSystem> fileSystems_;
    std::vector<TPending> pending_;
    QElapsedTimer firstPending_; // since the oldest waiting output was added
    QSet<QString> pendingNames_;
    QStringList landed_, failed_;
    int error_ = 0;
};

// Writes data to target through TSafeOutputFile.
bool WriteFileSafely(const QString& target, const QByteArray& data,
                     const TSafeOutputOptions& options = {}, int* error = nullptr);

// Puts a complete file that a caller wrote elsewhere in place of target with
// the same guarantees: the file is flushed, given the attributes, renamed (or
// copied through a temporary file when it lies on another file system) and
// the folder flushed. The written file is gone on success and left where it
// was on failure, so the caller can retry under another name.
bool CommitFileSafely(const QString& written, const QString& target,
                      const TSafeOutputOptions& options = {}, int* error = nullptr);

// True when both names denote the same existing file (device and inode, links
// followed); never decided by comparing the names.
bool IsSameFile(const QString& a, const QString& b);

// Temporary files of outputs whose writer is gone (a process killed while
// it wrote). Every temporary file is named ".tessivo-W-P-S-R.tmp": W tells
// the machine and process namespace it was made in, P and S the writing
// process (its id and start time), R is random; its writer holds a lock on
// it while it writes. A later run removes such a file from a folder it
// writes into when it is sure the file is abandoned: a regular file of this
// user with that exact name, made here, whose process no longer runs (no
// process with that id, or one started at another time), and which nobody
// holds locked. Anything else is kept: files of live writers, of other
// machines or namespaces, of other users, and every other name.
// Every output does this once per folder and process; the call removes the
// abandoned files of folder now and returns how many it removed.
int RemoveAbandonedTemporaries(const QString& folder);
// The leaf name the next temporary file of this process would have, but
// for its random part (the text before it), for tests.
QString TemporaryNamePrefix();

// Test seam: a hook that may make a step fail with the errno it returns (0
// lets the step run). Steps name what is about to happen to which file.
enum class TSafeOutputStep { Create, Write, Sync, Rename };
using TSafeOutputFaultHook = int (*)(TSafeOutputStep step, const QString& name);
// Installs the hook process-wide (nullptr removes it); returns the old one.
TSafeOutputFaultHook SetSafeOutputFaultHook(TSafeOutputFaultHook hook);

// The system's text for an errno value.
QString SystemErrorText(int error);

} // namespace tessivo
