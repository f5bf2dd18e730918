#pragma once
// Both sides of an "InfoEdit" job after its request: the program's answer,
// written over the request from position 0 and never past the answer area
// the request names, and the writer's run of the program that waits for its
// end and reads that answer back.
//
// Mode 0 (value editor): byte 1, the new text (wide), then byte 1 and the
// files in their new order (wide, CR LF lines) or byte 0; a single byte 0
// when the user cancelled.
// Mode 1 (batch update): byte 1 when every file was written; else byte 0 and
// a wide text of "FILE: reason" lines, one for every file not written.
// The program clears the area as soon as it has read the request, so a run
// that ends before it answers reads as a failure (mode 1) or a cancel.

#include "core/params/ProgramHandOff.h"
#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolConfigs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>

namespace tessivo {

struct TInfoEditAnswer {
    bool Confirmed = false; // mode 0: OK was pressed
    QString Text;
    bool HasFiles = false;
    QStringList Files;
    std::uint8_t Result = 0; // mode 1: 1 when every file was written
    QString Failures;        // mode 1: the "FILE: reason" lines
};

// Reads the answer of the mode from block (the answer area, or the whole
// block). Every field must lie inside it; one that does not means no answer
// (false), never bytes of the request taken for one.
bool ReadInfoEditAnswer(const QByteArray& block, int mode, TInfoEditAnswer& answer);

// The answers as bytes.
QByteArray InfoEditValueAnswer(bool confirmed, const QString& text, const QStringList* newOrder);
QByteArray InfoEditBatchAnswer(bool allWritten, const QString& failures);
// Program side: zeros over the answer area of the record's open block.
void ClearInfoEditAnswerArea(TInfoEditCfg& cfg);
// Program side: writes the answer from position 0; false, with nothing
// written, when it does not fit the area.
bool WriteInfoEditAnswer(TInfoEditCfg& cfg, const QByteArray& answer);
// A failure line "FILE: reason", the reason cut so that every file's line
// fits the area the writer reserved.
QString InfoEditFailureLine(const QString& file, const QString& reason);

// Publishes the block under a fresh name (created exclusively), starts
// program with "InfoEdit", the size and the name, and waits for the
// program's end; meanwhile only paint events of this thread are handled
// when it runs an event loop. The block as the program left it is then
// loaded into stream, position 0. True when the program read the block and
// ran to its end.
bool RunInfoEditAndWait(const QString& program, TSharedMemoryStream& stream, TProgramHandOff* report = nullptr);

// The value editor: owner window, files and the value; true with the answer
// when the program confirmed.
bool RequestInfoEditValue(const QString& program, std::int32_t ownerWindow, const QStringList& files,
                          const QString& text, TInfoEditAnswer& answer);
// The batch update of the changed fields (field number to the user's text);
// true only when every file was written. failures gets the program's lines,
// or why the run could not take place.
bool RequestInfoEditBatchUpdate(const QString& program, std::int32_t ownerWindow, const QStringList& files,
                                bool consoleRun, const std::map<int, QString>& values, QString& failures);

} // namespace tessivo
