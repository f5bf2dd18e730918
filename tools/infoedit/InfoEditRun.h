#pragma once
// The program's side of an "InfoEdit" job, which runs without a message
// loop and ends: mode 0 shows the expression composer on one value over the
// selected files and answers the new text (and the files' new order); mode 1
// writes the changed fields, expressions evaluated per file, into every
// file and answers which files could not be written.

#include "core/params/ToolConfigs.h"

namespace tessivo::infoedit {

// The exit code: 0 when the job did what it was asked (mode 0: an answer
// was written; mode 1: every file was written).
int RunInfoEdit(TInfoEditCfg& cfg);
int RunInfoEditValueEditor(TInfoEditCfg& cfg);
int RunInfoEditBatchUpdate(TInfoEditCfg& cfg);

// A date value as the batch update takes it: "dd-mm-yyyy hh:nn:ss" or
// "dd-mm-yyyy" (local time) or a valid "D:" date; empty for anything else.
QByteArray InfoEditDateToPDFDate(const QString& text);

} // namespace tessivo::infoedit
