#pragma once
// Loaders and writers of the tool parameter blocks, one pair per verb.
//
// A loader opens the writer's block (mapping name and block size from the
// command line), clears the record (and the batch list), reads the verb's
// fields in their fixed order, tells the writer that the block has been
// read, and frees the block, except for "InfoEdit", whose record keeps it
// open for the answer. It returns false, with the record cleared and no
// event set, when the block cannot be opened.
//
// A writer appends the verb's fields to a memory stream in the same order;
// the file-manager extension and the tests publish it and hand it over.

#include "core/params/ToolConfigs.h"


namespace tessivo {

bool ReadMyScriptsCfg(const QString& mappingName, std::int32_t blockSize, TMyScriptsCfg& cfg,
                      TBatchFileArray& batchFiles);
bool ReadPDFTweaksCfg(const QString& mappingName, std::int32_t blockSize, TPDFTweaksCfg& cfg);
bool ReadInfoEditCfg(const QString& mappingName, std::int32_t blockSize, TInfoEditCfg& cfg);
bool ReadMixToolsCfg(const QString& mappingName, std::int32_t blockSize, TMixToolsCfg& cfg);
bool ReadFindDuplicatesCfg(const QString& mappingName, std::int32_t blockSize,
                           TBatchFileArray& batchFiles);
bool ReadAnonymizeCfg(const QString& mappingName, std::int32_t blockSize, TAnonymizeCfg& cfg);
bool ReadRotateCfg(const QString& mappingName, std::int32_t blockSize, TRotateCfg& cfg);
bool ReadAddSignCfg(const QString& mappingName, std::int32_t blockSize, TAddSignCfg& cfg);
bool ReadDocumentJSCfg(const QString& mappingName, std::int32_t blockSize, TDocumentJSCfg& cfg);
bool ReadRenamerCfg(const QString& mappingName, std::int32_t blockSize, TRenamerCfg& cfg,
                    TBatchFileArray& batchFiles);
bool ReadStampCfg(const QString& mappingName, std::int32_t blockSize, TStampCfg& cfg,
                  TBatchFileArray& batchFiles);
bool ReadExtractImagesCfg(const QString& mappingName, std::int32_t blockSize, TExtractImagesCfg& cfg);

// The field readers of each verb over an open stream, for callers that hold
// the stream themselves (fuzzing, the loaders above). They neither signal
// nor free the stream.
void ReadMyScriptsFields(TSharedMemoryStream& s, TMyScriptsCfg& cfg, TBatchFileArray& batchFiles);
void ReadPDFTweaksFields(TSharedMemoryStream& s, TPDFTweaksCfg& cfg);
void ReadInfoEditFields(TSharedMemoryStream& s, TInfoEditCfg& cfg);
void ReadMixToolsFields(TSharedMemoryStream& s, TMixToolsCfg& cfg);
void ReadFindDuplicatesFields(TSharedMemoryStream& s, TBatchFileArray& batchFiles);
void ReadAnonymizeFields(TSharedMemoryStream& s, TAnonymizeCfg& cfg);
void ReadRotateFields(TSharedMemoryStream& s, TRotateCfg& cfg);
void ReadAddSignFields(TSharedMemoryStream& s, TAddSignCfg& cfg);
void ReadDocumentJSFields(TSharedMemoryStream& s, TDocumentJSCfg& cfg);
void ReadRenamerFields(TSharedMemoryStream& s, TRenamerCfg& cfg, TBatchFileArray& batchFiles);
void ReadStampFields(TSharedMemoryStream& s, TStampCfg& cfg, TBatchFileArray& batchFiles);
void ReadExtractImagesFields(TSharedMemoryStream& s, TExtractImagesCfg& cfg);

// Writers. Narrow record fields that travel wide are widened from
// Windows-1252.
void WriteMyScriptsBlock(TSharedMemoryStream& s, const TMyScriptsCfg& cfg, const QStringList& files);
void WritePDFTweaksBlock(TSharedMemoryStream& s, const TPDFTweaksCfg& cfg);
// Mode 0 writes the value, mode 1 the changed fields (Changed marks, in
// field-number order); both then the answer area: the block is padded with
// zeros to InfoEditAnswerSize and closed by a byte 0. False, with nothing
// written, for a mode other than 0 and 1 or a value longer than
// TInfoEditCfg::MaxValueChars.
bool WriteInfoEditBlock(TSharedMemoryStream& s, const TInfoEditCfg& cfg, const QStringList& files);
// The room the largest answer of the mode needs: mode 0 a confirmed value of
// MaxValueChars and the files in a new order; mode 1 a failure line of
// InfoEditMaxReasonChars for every file.
std::int32_t InfoEditAnswerSize(int mode, const QStringList& files);
inline constexpr int InfoEditMaxReasonChars = 200;
void WriteMixToolsBlock(TSharedMemoryStream& s, const TMixToolsCfg& cfg);
void WriteFindDuplicatesBlock(TSharedMemoryStream& s, const QStringList& files);
void WriteAnonymizeBlock(TSharedMemoryStream& s, const TAnonymizeCfg& cfg);
void WriteRotateBlock(TSharedMemoryStream& s, const TRotateCfg& cfg);
void WriteAddSignBlock(TSharedMemoryStream& s, const TAddSignCfg& cfg);
void WriteDocumentJSBlock(TSharedMemoryStream& s, const TDocumentJSCfg& cfg);
void WriteRenamerBlock(TSharedMemoryStream& s, const TRenamerCfg& cfg, const QStringList& files);
void WriteStampBlock(TSharedMemoryStream& s, const TStampCfg& cfg, const QStringList& files);
void WriteExtractImagesBlock(TSharedMemoryStream& s, const TExtractImagesCfg& cfg);

// The names of a batch list, in order.
QStringList BatchFileNames(const TBatchFileArray& batchFiles);

} // namespace tessivo
