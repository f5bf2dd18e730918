#pragma once
// TV64: the 64-bit library's menu commands and drops, carried out here.
//
// The 64-bit library publishes a ShellJobRecord and starts TVo64, which
// calls the export TV64 with "SIZE NAME" (and " 32" for a record written by
// a 32-bit process). The record is read whole and checked before anything
// else happens; then "PDFTV64Waiting" + NAME is set and the job runs with
// the handlers of the context menu or the drop handler.

#include "platform/shell/ShellTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tessivo {

// One record as read.
struct TShellJob {
    std::uint8_t Kind = 0;  // 0 menu command, 2 drop
    QStringList Files;      // the selection, or the dropped files
    // Kind 0: from the raw invoke record.
    std::uint32_t CbSize = 0;
    std::uint32_t Mask = 0;
    std::uint32_t Window = 0; // the low 32 bits of the handle
    std::uint16_t Offset = 0; // the command offset
    // The trailer, when the record has one: the menu the command came from.
    bool HasMenuCheck = false;
    std::uint32_t MenuCount = 0;
    std::uint32_t MenuCrc = 0;
    // Kind 2.
    std::uint32_t KeyState = 0;
    QString Target;
};

// The arguments of TV64: the block size in decimal (1..2^31-1), the
// mapping name, optionally "32". False for anything else.
bool ParseTV64CommandLine(const QString& commandLine, std::int32_t& size, QString& name, bool& from32);

// Reads a record of kind 0 or 2 from the block. False when the kind is
// another, or a field (a string's byte count, the invoke record's cbSize,
// the command offset) runs past the block or past the invoke record.
bool ReadShellJobRecord(const std::uint8_t* data, qint64 size, bool from32, TShellJob& job);

// The menu command: the menu is built for the files as the handler builds
// it, the item offset names is chosen and runs. When the record names the
// menu it came from and the menu built here differs (a script list or the
// recent templates changed in between), nothing runs: the user is told to
// choose again and the answer is false. The drop: DragEnter, and DragDrop
// when a dropped file passed its filter.
bool ReplayShellJob(const TShellJob& job, HWND ownerWindow);

inline constexpr const char* MenuChangedText = "The menu changed before the command ran; choose it again.";

// The export's body: 1 when a job was replayed, else 0 (a record that could
// not be read: no event is set and nothing runs; or a menu that changed). It returns once a block handed to the program has
// been read or the program has ended.
int TV64(HWND window, const QString& commandLine);

} // namespace tessivo
