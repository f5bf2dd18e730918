#pragma once
// Work handed across to the 32-bit side and to the program:
// - a ShellJobRecord (a menu command or a drop) is published in named shared
//   memory and the helper TVo64 is started with its size and name; the
//   32-bit library's TV64 replays it and sets "PDFTV64Waiting" + name;
// - a tool parameter block is published and the program is started with a
//   verb ("MyScripts", "InfoEdit"); it sets "PDFTVWaiting" + name once read,
//   and for "InfoEdit" answers in the same block before it ends.
//
// Blocks are written with core/params' TSharedMemoryStream. Each routine
// publishes a copy of the caller's stream under a fresh name, starts the
// child from an argument vector and watches it: a child that ends without
// setting the event answers false at once. A block nobody has read within
// 5000 ms is kept (with the child) until the event comes or the child ends,
// so that a slow reader still finds it; the library stays loaded meanwhile.

#include "core/params/InfoEditHandOff.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/SharedMemoryStream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace tessivo {

// The invoke record of a menu command in its 64-bit layout: 56 bytes for the
// plain form, 104 for the extended one (from lpTitle on).
struct TCMInvokeCommandInfo64 {
    std::uint32_t cbSize = 0;
    std::uint32_t fMask = 0;
    std::uint64_t hwnd = 0;
    std::uint64_t lpVerb = 0; // its low word is the command offset
    std::uint64_t lpParameters = 0;
    std::uint64_t lpDirectory = 0;
    std::int32_t nShow = 0;
    std::uint32_t dwHotKey = 0;
    std::uint64_t hIcon = 0;
    std::uint64_t lpTitle = 0;
    std::uint64_t lpVerbW = 0;
    std::uint64_t lpParametersW = 0;
    std::uint64_t lpDirectoryW = 0;
    std::uint64_t lpTitleW = 0;
    std::int32_t ptInvokeX = 0;
    std::int32_t ptInvokeY = 0;
};
inline constexpr std::uint32_t kInvokeCommandInfoSize = 56;
inline constexpr std::uint32_t kInvokeCommandInfoExSize = 104;

enum TShellJobKind : std::uint8_t { sjkMenuCommand = 0, sjkDrop = 2 };

// The writer of the job record that TV64 reads in one pass from offset 0.
struct ShellJobRecord {
    // Kind 0: the files as one wide string of lines, then cbSize bytes of
    // the invoke record, little-endian. False, with nothing written, when
    // cbSize lies outside 56..104 (the two forms this layout knows).
    static bool WriteMenuCommand(TSharedMemoryStream& s, const QStringList& files,
                                 const TCMInvokeCommandInfo64& info);
    // The trailer after a kind-0 record: "TVMF", the number of numbered
    // items of the menu the command came from and the CRC-32 of its lines
    // (TMenuFingerprint), both 32-bit little-endian.
    static bool WriteMenuTrailer(TSharedMemoryStream& s, std::uint32_t count, std::uint32_t crc);
    // Kind 2: the key state (MK_ bits), the target file, the dropped files.
    static bool WriteDrop(TSharedMemoryStream& s, std::uint32_t keyState, const QString& target,
                          const QStringList& files);
    // The invoke record as it travels (cbSize bytes, at most 104).
    static QByteArray InvokeRecordBytes(const TCMInvokeCommandInfo64& info);
};

// What one hand-off did, for callers that want more than the answer.
struct THandOffReport {
    QString Name;             // the block's name ("sszzz", InfoEdit with a random suffix)
    qint64 Size = 0;
    bool Result = false;
    bool Signalled = false;   // the child set the block-read event
    std::optional<int> Exit;  // the child's exit code when it ended before the return
    bool Kept = false;        // the block outlived the wait
};

// The helper's and the program's file names in their folder.
inline constexpr const char* kTVo64FileName = "TVo64";
QString HelperPath(const QString& folder);
QString MainProgramPathIn(const QString& folder);

// Publishes the record and starts folder/TVo64 SIZE NAME; waits at most
// 5000 ms for "PDFTV64Waiting" + name. True when the event came, or when the
// wait ran out while the helper still runs; false when publishing or the
// start failed or the helper ended without the event.
bool RunShellJob(const QString& folder, const TSharedMemoryStream& stream, THandOffReport* report = nullptr);
// As RunShellJob with folder/PDF-Tessivo VERB... SIZE NAME, the verb text
// split at blanks ("MyScripts 1" gives "MyScripts", "1"), and the event
// "PDFTVWaiting" + name.
bool RunMainProgramVerb(const QString& folder, const QString& verbText, const TSharedMemoryStream& stream,
                        THandOffReport* report = nullptr);
// core/params' RunInfoEditAndWait with folder/PDF-Tessivo.
bool RunInfoEditAndWait(const QString& folder, TSharedMemoryStream& stream, THandOffReport* report = nullptr);

// KeptHandOffs and WaitForKeptHandOffs: core/params/ProgramHandOff.h.

// TInfoEditAnswer and ReadInfoEditAnswer: core/params/InfoEditHandOff.h.


} // namespace tessivo
