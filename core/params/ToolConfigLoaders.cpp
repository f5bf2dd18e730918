/*
 * Turns tool settings into parameter blocks and back. On the reading side a loader resets its
 * outputs, opens the named block, runs the matching field reader over it and sets the block-read
 * event; on the writing side a block writer puts the same fields into a stream given by the
 * caller. Blocks carry no field tags, so each reader and its writer must agree on order, type and
 * conditional fields, and a change to one needs the same change in the other. The info-edit job
 * differs in that its block stays open after loading, because the answer goes back into it.
 */
#include "core/params/ToolConfigLoaders.h"

#include "core/text/Encodings.h"

#include <cstring>

namespace tessivo {

namespace {

// Narrow strings of a block are Windows-1252.
QByteArray narrowFromWide(const QString& text)
{
    return WideToAnsiStr(text);
}

QString wideFromNarrow(const QByteArray& text)
{
    return CodePageToWideStr(text, kAnsiCodePage);
}

// Several fields are held narrow in the settings but travel as wide strings; writeNarrowAsWide is
// the counterpart. Characters that Windows-1252 lacks cannot survive this step.
QByteArray readWideAsNarrow(TSharedMemoryStream& s)
{
    return narrowFromWide(s.ReadWideString());
}

// The case is folded while the text is still Unicode, so the narrow form is already lower case; a
// value written in mixed case therefore does not come back unchanged.
QByteArray readWideAsLowerNarrow(TSharedMemoryStream& s)
{
    return narrowFromWide(s.ReadWideString().toLower());
}

QStringList readFileList(TSharedMemoryStream& s)
{
    return SplitFileListText(s.ReadWideString());
}

void fillBatch(TBatchFileArray& batchFiles, const QStringList& names)
{
    batchFiles.clear();
    batchFiles.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        batchFiles.push_back(TBatchFile {name, nullptr});
}

void writeNarrowAsWide(TSharedMemoryStream& s, const QByteArray& text)
{
    s.WriteWideString(wideFromNarrow(text));
}

// Opens the block, runs the verb's field reader, signals the writer and
// frees the block.
template <typename Fields>
bool loadBlock(const QString& mappingName, std::int32_t blockSize, Fields readFields)
{
    // A true result only means that the block could be opened: a block too short for its fields
    // still loads, with zero or empty values for the fields that did not fit.
    std::unique_ptr<TSharedMemoryStream> s = TSharedMemoryStream::OpenExisting(mappingName, blockSize);
    if (!s)
        return false;
    readFields(*s);
    // The event comes after the last read because the writer may drop the block once it is set;
    // the stream itself closes on return.
    SignalParamBlockRead(mappingName);
    return true;
}

} // namespace

QStringList BatchFileNames(const TBatchFileArray& batchFiles)
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(batchFiles.size()));
    for (const TBatchFile& f : batchFiles)
        names.append(f.FileName);
    return names;
}

// --- field readers ----------------------------------------------------------

void ReadMyScriptsFields(TSharedMemoryStream& s, TMyScriptsCfg& cfg, TBatchFileArray& batchFiles)
{
    cfg.ScriptIndex = s.ReadInteger();
    cfg.ScriptName = s.ReadAnsiString();
    cfg.ShowErrors = s.ReadByte();
    cfg.FindByName = s.ReadByte();
    fillBatch(batchFiles, readFileList(s));
}

void ReadPDFTweaksFields(TSharedMemoryStream& s, TPDFTweaksCfg& cfg)
{
    // All four bytes are consumed but only the low one is kept: 0x0102 becomes 0x02.
    cfg.Reserved = static_cast<std::uint8_t>(s.ReadInteger() & 0xFF);
    cfg.OutputFolder = s.ReadWideString();
    cfg.ByColorType = s.ReadByte();
    cfg.ConvertTo = readWideAsLowerNarrow(s);
    cfg.ResamplePercentage = readWideAsLowerNarrow(s);
    cfg.InterpolationMode = readWideAsLowerNarrow(s);
    // These five strings are in the block only when the flag is nonzero; reading them otherwise
    // would swallow the quality string and the flags behind it. When skipped they keep what cfg
    // held before, which after ReadPDFTweaksCfg is the default.
    if (cfg.ByColorType != 0) {
        cfg.ConvertGrayTo = readWideAsLowerNarrow(s);
        cfg.GrayResamplePercentage = readWideAsLowerNarrow(s);
        cfg.GrayInterpolationMode = readWideAsLowerNarrow(s);
        cfg.BWResamplePercentage = readWideAsLowerNarrow(s);
        cfg.BWInterpolationMode = readWideAsLowerNarrow(s);
    }
    cfg.LossyCompressionQuality = readWideAsNarrow(s);
    cfg.CreateBackup = s.ReadByte();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
    cfg.Files = s.ReadWideString();
}

void ReadInfoEditFields(TSharedMemoryStream& s, TInfoEditCfg& cfg)
{
    s.ReadByte(); // the answer flag, written 0 by the writer
    cfg.Mode = s.ReadByte();
    cfg.OwnerWindow = s.ReadInteger();
    cfg.AnswerSize = s.ReadInteger();
    // An area the block does not hold takes no answer at all.
    if (cfg.AnswerSize < 1 || cfg.AnswerSize > s.Size())
        cfg.AnswerSize = 0;
    fillBatch(cfg.Files, readFileList(s));
    if (cfg.Mode == 0) {
        cfg.Text = s.ReadWideString();
    } else if (cfg.Mode == 1) {
        cfg.ConsoleRun = s.ReadByte();
        const std::int32_t count = s.ReadInteger();
        // A pair takes at least 8 bytes, so a damaged count ends with the block.
        for (std::int32_t i = 0; i < count && s.Position() < s.Size(); ++i) {
            // Number and value are both consumed before the check, so a refused pair does not
            // shift the next one. A number that no longer fits reads as 0 and is refused as well.
            const std::int32_t field = s.ReadInteger();
            QString value = s.ReadWideString();
            // Only the slots 1..109 exist; other numbers are refused.
            if (field < 1 || field > TInfoEditCfg::MaxFieldNumber)
                continue;
            // A number that occurs twice keeps its last value. Changed is what tells a field set
            // to empty text from one that was not sent.
            cfg.Values[static_cast<std::size_t>(field)] = std::move(value);
            cfg.Changed[static_cast<std::size_t>(field)] = true;
        }
    }
}

void ReadMixToolsFields(TSharedMemoryStream& s, TMixToolsCfg& cfg)
{
    cfg.Files = s.ReadWideString();
    cfg.Text2 = s.ReadWideString();
    cfg.Text3 = s.ReadWideString();
    // Options is copied as raw memory, so its size and layout are part of the block format and
    // both sides must be built with the same definition; if it does not fit, it becomes all zero.
    s.ReadRaw(&cfg.Options, sizeof cfg.Options);
    cfg.OptionsKind = s.ReadByte();
    cfg.Strings1 = s.ReadAnsiString();
    cfg.Strings2 = s.ReadAnsiString();
    cfg.Strings3 = s.ReadAnsiString();
    cfg.Strings4 = s.ReadAnsiString();
    cfg.Strings5 = s.ReadAnsiString();
    cfg.Strings6 = s.ReadAnsiString();
    cfg.Strings7 = s.ReadAnsiString();
    cfg.Strings8 = s.ReadAnsiString();
    cfg.Strings9 = s.ReadAnsiString();
    s.ReadRaw(&cfg.Options3, sizeof cfg.Options3);
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
    cfg.Permitted = s.ReadByte();
}

void ReadFindDuplicatesFields(TSharedMemoryStream& s, TBatchFileArray& batchFiles)
{
    fillBatch(batchFiles, readFileList(s));
}

void ReadAnonymizeFields(TSharedMemoryStream& s, TAnonymizeCfg& cfg)
{
    // The names come first, so a list that runs past the block's end leaves all six flags 0.
    cfg.Files = readFileList(s);
    cfg.ClearInfoDictionary = s.ReadByte();
    cfg.ClearDocumentXMP = s.ReadByte();
    cfg.ClearComponentsXMP = s.ReadByte();
    cfg.KeepTimestamps = s.ReadByte();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
}

void ReadRotateFields(TSharedMemoryStream& s, TRotateCfg& cfg)
{
    cfg.Files = readFileList(s);
    cfg.Angle = readWideAsNarrow(s);
    cfg.Pages = readWideAsNarrow(s);
    cfg.ResizeMethod = s.ReadInteger();
    cfg.KeepTimestamps = s.ReadByte();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
}

void ReadAddSignFields(TSharedMemoryStream& s, TAddSignCfg& cfg)
{
    cfg.Files = readFileList(s);
    cfg.OutputFolder = s.ReadWideString();
    cfg.TemplateFile = s.ReadWideString();
    cfg.PFXPassword = readWideAsNarrow(s);
    cfg.CreateBackup = s.ReadByte();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
}

void ReadDocumentJSFields(TSharedMemoryStream& s, TDocumentJSCfg& cfg)
{
    cfg.Files = readFileList(s);
    cfg.OutputFolder = s.ReadWideString();
    cfg.TemplateFile = s.ReadWideString();
    // KeepTimestamps stands before CreateBackup here. All four flags are single bytes, so a
    // swapped order would raise no error and only exchange their meanings.
    cfg.KeepTimestamps = s.ReadByte();
    cfg.CreateBackup = s.ReadByte();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
}

void ReadRenamerFields(TSharedMemoryStream& s, TRenamerCfg& cfg, TBatchFileArray& batchFiles)
{
    fillBatch(batchFiles, readFileList(s));
    cfg.RenameFormula = s.ReadWideString();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
}

void ReadStampFields(TSharedMemoryStream& s, TStampCfg& cfg, TBatchFileArray& batchFiles)
{
    fillBatch(batchFiles, readFileList(s));
    // TemplateFile precedes OutputFolder here, the reverse of ReadAddSignFields and
    // ReadDocumentJSFields. Both are wide strings, so mixing them up would load without an error.
    cfg.TemplateFile = s.ReadWideString();
    cfg.OutputFolder = s.ReadWideString();
    cfg.StampRules = readWideAsNarrow(s);
    cfg.DynCustomText = readWideAsNarrow(s);
    cfg.BatesStartNum = readWideAsNarrow(s);
    cfg.CreateBackup = s.ReadByte();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
}

void ReadExtractImagesFields(TSharedMemoryStream& s, TExtractImagesCfg& cfg)
{
    cfg.Files = readFileList(s);
    cfg.OutputFolder = s.ReadWideString();
    cfg.ExtractType = s.ReadInteger();
    // NamePrefix and PagesRange are stored as narrow strings, so ReadAnsiString fits here;
    // readWideAsNarrow would take the same byte count but decode the bytes as UTF-16.
    cfg.NamePrefix = s.ReadAnsiString();
    cfg.SkipName = s.ReadByte();
    cfg.PagesRange = s.ReadAnsiString();
    cfg.RenderDPIs = s.ReadInteger();
    cfg.ImageType = s.ReadInteger();
    cfg.JpegQuality = s.ReadInteger();
    cfg.ShowErrors = s.ReadByte();
    cfg.RunDirectly = s.ReadByte();
}

// --- loaders ----------------------------------------------------------------

bool ReadMyScriptsCfg(const QString& mappingName, std::int32_t blockSize, TMyScriptsCfg& cfg,
                      TBatchFileArray& batchFiles)
{
    // Outputs are reset before the block is opened, so a failed open leaves defaults and not the
    // values of an earlier job. The other loaders do the same.
    cfg = TMyScriptsCfg {};
    batchFiles.clear();
    return loadBlock(mappingName, blockSize,
                     [&](TSharedMemoryStream& s) { ReadMyScriptsFields(s, cfg, batchFiles); });
}

bool ReadPDFTweaksCfg(const QString& mappingName, std::int32_t blockSize, TPDFTweaksCfg& cfg)
{
    cfg = TPDFTweaksCfg {};
    return loadBlock(mappingName, blockSize, [&](TSharedMemoryStream& s) { ReadPDFTweaksFields(s, cfg); });
}

bool ReadInfoEditCfg(const QString& mappingName, std::int32_t blockSize, TInfoEditCfg& cfg)
{
    cfg = TInfoEditCfg {};
    // This does not use loadBlock, which would close the block on return; the answer needs it open
    // for as long as cfg holds the stream.
    std::unique_ptr<TSharedMemoryStream> s = TSharedMemoryStream::OpenExisting(mappingName, blockSize);
    if (!s)
        return false;
    ReadInfoEditFields(*s, cfg);
    SignalParamBlockRead(mappingName);
    // The answer goes back into the same block.
    cfg.Stream = std::move(s);
    return true;
}

bool ReadMixToolsCfg(const QString& mappingName, std::int32_t blockSize, TMixToolsCfg& cfg)
{
    cfg = TMixToolsCfg {};
    return loadBlock(mappingName, blockSize, [&](TSharedMemoryStream& s) { ReadMixToolsFields(s, cfg); });
}

bool ReadFindDuplicatesCfg(const QString& mappingName, std::int32_t blockSize, TBatchFileArray& batchFiles)
{
    batchFiles.clear();
    return loadBlock(mappingName, blockSize,
                     [&](TSharedMemoryStream& s) { ReadFindDuplicatesFields(s, batchFiles); });
}

bool ReadAnonymizeCfg(const QString& mappingName, std::int32_t blockSize, TAnonymizeCfg& cfg)
{
    cfg = TAnonymizeCfg {};
    return loadBlock(mappingName, blockSize, [&](TSharedMemoryStream& s) { ReadAnonymizeFields(s, cfg); });
}

bool ReadRotateCfg(const QString& mappingName, std::int32_t blockSize, TRotateCfg& cfg)
{
    cfg = TRotateCfg {};
    return loadBlock(mappingName, blockSize, [&](TSharedMemoryStream& s) { ReadRotateFields(s, cfg); });
}

bool ReadAddSignCfg(const QString& mappingName, std::int32_t blockSize, TAddSignCfg& cfg)
{
    cfg = TAddSignCfg {};
    return loadBlock(mappingName, blockSize, [&](TSharedMemoryStream& s) { ReadAddSignFields(s, cfg); });
}

bool ReadDocumentJSCfg(const QString& mappingName, std::int32_t blockSize, TDocumentJSCfg& cfg)
{
    cfg = TDocumentJSCfg {};
    return loadBlock(mappingName, blockSize, [&](TSharedMemoryStream& s) { ReadDocumentJSFields(s, cfg); });
}

bool ReadRenamerCfg(const QString& mappingName, std::int32_t blockSize, TRenamerCfg& cfg,
                    TBatchFileArray& batchFiles)
{
    cfg = TRenamerCfg {};
    batchFiles.clear();
    return loadBlock(mappingName, blockSize,
                     [&](TSharedMemoryStream& s) { ReadRenamerFields(s, cfg, batchFiles); });
}

bool ReadStampCfg(const QString& mappingName, std::int32_t blockSize, TStampCfg& cfg,
                  TBatchFileArray& batchFiles)
{
    cfg = TStampCfg {};
    batchFiles.clear();
    return loadBlock(mappingName, blockSize,
                     [&](TSharedMemoryStream& s) { ReadStampFields(s, cfg, batchFiles); });
}

bool ReadExtractImagesCfg(const QString& mappingName, std::int32_t blockSize, TExtractImagesCfg& cfg)
{
    cfg = TExtractImagesCfg {};
    return loadBlock(mappingName, blockSize,
                     [&](TSharedMemoryStream& s) { ReadExtractImagesFields(s, cfg); });
}

// --- writers ----------------------------------------------------------------

void WriteMyScriptsBlock(TSharedMemoryStream& s, const TMyScriptsCfg& cfg, const QStringList& files)
{
    s.WriteInteger(cfg.ScriptIndex);
    s.WriteAnsiString(cfg.ScriptName);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.FindByName);
    s.WriteFileList(files);
}

void WritePDFTweaksBlock(TSharedMemoryStream& s, const TPDFTweaksCfg& cfg)
{
    s.WriteInteger(cfg.Reserved);
    s.WriteWideString(cfg.OutputFolder);
    s.WriteByte(cfg.ByColorType);
    writeNarrowAsWide(s, cfg.ConvertTo);
    writeNarrowAsWide(s, cfg.ResamplePercentage);
    writeNarrowAsWide(s, cfg.InterpolationMode);
    // The condition must match the one in ReadPDFTweaksFields; a zero flag leaves the five strings
    // out altogether instead of writing them empty.
    if (cfg.ByColorType != 0) {
        writeNarrowAsWide(s, cfg.ConvertGrayTo);
        writeNarrowAsWide(s, cfg.GrayResamplePercentage);
        writeNarrowAsWide(s, cfg.GrayInterpolationMode);
        writeNarrowAsWide(s, cfg.BWResamplePercentage);
        writeNarrowAsWide(s, cfg.BWInterpolationMode);
    }
    writeNarrowAsWide(s, cfg.LossyCompressionQuality);
    s.WriteByte(cfg.CreateBackup);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
    s.WriteWideString(cfg.Files);
}

// Computes the bytes to reserve for the answer from the longest text it may hold, at two bytes a
// character. In mode 1 with one 10-character name, listChars is 12 (name and line end) and the
// size is 5 + 2 * (12 + 2 + InfoEditMaxReasonChars), the 2 being the colon and space. In mode 0
// the same name gives 5 + 2 * MaxValueChars + 5 + 24: the text at its longest, one byte, a second
// count and the file list.
std::int32_t InfoEditAnswerSize(int mode, const QStringList& files)
{
    qint64 listChars = 0;
    for (const QString& f : files)
        listChars += f.size() + 2;
    qint64 size = 1 + 4; // the flag and the text's count
    if (mode == 0) {
        size += 2 * qint64(TInfoEditCfg::MaxValueChars) + 1 + 4 + 2 * listChars;
    } else {
        // "FILE: REASON" CR LF for every file.
        size += 2 * (listChars + qint64(files.size()) * (2 + InfoEditMaxReasonChars));
    }
    // The sum is made in 64 bits and capped here, since the size travels as a signed 32-bit field.
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : std::int32_t(size);
}

bool WriteInfoEditBlock(TSharedMemoryStream& s, const TInfoEditCfg& cfg, const QStringList& files)
{
    // All refusals come before the first write, so false leaves the stream as it was.
    if (cfg.Mode > 1)
        return false;
    if (cfg.Mode == 0 && cfg.Text.size() > TInfoEditCfg::MaxValueChars)
        return false;
    for (int f = 1; cfg.Mode == 1 && f <= TInfoEditCfg::MaxFieldNumber; ++f)
        if (cfg.Changed[static_cast<std::size_t>(f)]
            && cfg.Values[static_cast<std::size_t>(f)].size() > TInfoEditCfg::MaxValueChars)
            return false;
    // Lengths are taken from here, not from 0, so the padding below comes out right on a stream
    // that already holds data.
    const qint64 start = s.Position();
    const std::int32_t answerSize = InfoEditAnswerSize(cfg.Mode, files);
    s.WriteByte(0); // the answer flag
    s.WriteByte(cfg.Mode);
    s.WriteInteger(cfg.OwnerWindow);
    s.WriteInteger(answerSize);
    s.WriteFileList(files);
    if (cfg.Mode == 0) {
        s.WriteWideString(cfg.Text);
    } else {
        s.WriteByte(cfg.ConsoleRun);
        // The count goes before the pairs, so the flags are walked twice; both loops must use the
        // same test, or the reader would stop early or run into the padding.
        std::int32_t count = 0;
        for (int f = 1; f <= TInfoEditCfg::MaxFieldNumber; ++f)
            count += cfg.Changed[static_cast<std::size_t>(f)] ? 1 : 0;
        s.WriteInteger(count);
        for (int f = 1; f <= TInfoEditCfg::MaxFieldNumber; ++f) {
            if (!cfg.Changed[static_cast<std::size_t>(f)])
                continue;
            s.WriteInteger(f);
            s.WriteWideString(cfg.Values[static_cast<std::size_t>(f)]);
        }
    }
    // The answer area, then the closing byte.
    const qint64 used = s.Position() - start;
    // answerSize is measured from the start of the block, so the request's own bytes count towards
    // it. With 40 bytes used and an answer size of 100, 60 zero bytes follow; with 120 used, none
    // do. The closing byte then makes the block 101 or 121 bytes long, so the announced size stays
    // within the block, as ReadInfoEditFields requires.
    if (used < answerSize)
        s.WriteRaw(QByteArray(int(answerSize - used), '\0').constData(), answerSize - used);
    s.WriteByte(0);
    return true;
}

void WriteMixToolsBlock(TSharedMemoryStream& s, const TMixToolsCfg& cfg)
{
    s.WriteWideString(cfg.Files);
    s.WriteWideString(cfg.Text2);
    s.WriteWideString(cfg.Text3);
    s.WriteRaw(&cfg.Options, sizeof cfg.Options);
    s.WriteByte(cfg.OptionsKind);
    s.WriteAnsiString(cfg.Strings1);
    s.WriteAnsiString(cfg.Strings2);
    s.WriteAnsiString(cfg.Strings3);
    s.WriteAnsiString(cfg.Strings4);
    s.WriteAnsiString(cfg.Strings5);
    s.WriteAnsiString(cfg.Strings6);
    s.WriteAnsiString(cfg.Strings7);
    s.WriteAnsiString(cfg.Strings8);
    s.WriteAnsiString(cfg.Strings9);
    s.WriteRaw(&cfg.Options3, sizeof cfg.Options3);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
    s.WriteByte(cfg.Permitted);
}

void WriteFindDuplicatesBlock(TSharedMemoryStream& s, const QStringList& files)
{
    s.WriteFileList(files);
}

void WriteAnonymizeBlock(TSharedMemoryStream& s, const TAnonymizeCfg& cfg)
{
    s.WriteFileList(cfg.Files);
    s.WriteByte(cfg.ClearInfoDictionary);
    s.WriteByte(cfg.ClearDocumentXMP);
    s.WriteByte(cfg.ClearComponentsXMP);
    s.WriteByte(cfg.KeepTimestamps);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
}

void WriteRotateBlock(TSharedMemoryStream& s, const TRotateCfg& cfg)
{
    s.WriteFileList(cfg.Files);
    writeNarrowAsWide(s, cfg.Angle);
    writeNarrowAsWide(s, cfg.Pages);
    s.WriteInteger(cfg.ResizeMethod);
    s.WriteByte(cfg.KeepTimestamps);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
}

void WriteAddSignBlock(TSharedMemoryStream& s, const TAddSignCfg& cfg)
{
    s.WriteFileList(cfg.Files);
    s.WriteWideString(cfg.OutputFolder);
    s.WriteWideString(cfg.TemplateFile);
    writeNarrowAsWide(s, cfg.PFXPassword);
    s.WriteByte(cfg.CreateBackup);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
}

void WriteDocumentJSBlock(TSharedMemoryStream& s, const TDocumentJSCfg& cfg)
{
    s.WriteFileList(cfg.Files);
    s.WriteWideString(cfg.OutputFolder);
    s.WriteWideString(cfg.TemplateFile);
    s.WriteByte(cfg.KeepTimestamps);
    s.WriteByte(cfg.CreateBackup);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
}

void WriteRenamerBlock(TSharedMemoryStream& s, const TRenamerCfg& cfg, const QStringList& files)
{
    // The names come as a parameter because this job keeps them outside cfg, in the batch array on
    // the reading side; BatchFileNames turns such an array back into a list.
    s.WriteFileList(files);
    s.WriteWideString(cfg.RenameFormula);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
}

void WriteStampBlock(TSharedMemoryStream& s, const TStampCfg& cfg, const QStringList& files)
{
    s.WriteFileList(files);
    s.WriteWideString(cfg.TemplateFile);
    s.WriteWideString(cfg.OutputFolder);
    // These three go out wide and come back narrow; BatesStartNum is text too, so leading zeros
    // survive.
    writeNarrowAsWide(s, cfg.StampRules);
    writeNarrowAsWide(s, cfg.DynCustomText);
    writeNarrowAsWide(s, cfg.BatesStartNum);
    s.WriteByte(cfg.CreateBackup);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
}

void WriteExtractImagesBlock(TSharedMemoryStream& s, const TExtractImagesCfg& cfg)
{
    s.WriteFileList(cfg.Files);
    s.WriteWideString(cfg.OutputFolder);
    s.WriteInteger(cfg.ExtractType);
    // Narrow fields are written as they are, so they must already be Windows-1252; the integer
    // RenderDPIs follows PagesRange directly, without padding.
    s.WriteAnsiString(cfg.NamePrefix);
    s.WriteByte(cfg.SkipName);
    s.WriteAnsiString(cfg.PagesRange);
    s.WriteInteger(cfg.RenderDPIs);
    s.WriteInteger(cfg.ImageType);
    s.WriteInteger(cfg.JpegQuality);
    s.WriteByte(cfg.ShowErrors);
    s.WriteByte(cfg.RunDirectly);
}

} // namespace tessivo
