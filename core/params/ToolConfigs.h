#pragma once
// Configuration records of the tool verbs, as the program receives them in a
// parameter block (see SharedMemoryStream.h for the field encodings).
//
// Byte fields keep the byte as written (a Boolean is "not 0"). Narrow
// strings hold Windows-1252 bytes. File names and folders always stay wide
// text, also where the block's receiver once narrowed them.

#include "core/params/SharedMemoryStream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo {

// The document-information object of one file; it belongs to the metadata code.
class TPDFInfoObj;

struct TBatchFile {
    QString FileName;
    // Shared by whoever holds the entry (the class stays incomplete here);
    // loaders leave it empty.
    std::shared_ptr<TPDFInfoObj> InfoObj;
};
using TBatchFileArray = std::vector<TBatchFile>;

// "MyScripts"; the file list goes to the batch list.
struct TMyScriptsCfg {
    std::int32_t ScriptIndex = 0; // 1000 and above: entry (value - 1000) of the samples
    QByteArray ScriptName;
    std::uint8_t ShowErrors = 0;
    std::uint8_t FindByName = 0;
};

// "PDFTweaks": image-size reduction.
struct TPDFTweaksCfg {
    std::uint8_t Reserved = 0; // the low byte of the block's first Int32
    QString OutputFolder;
    std::uint8_t ByColorType = 0; // when set, the gray and black-and-white fields travel
    QByteArray ConvertTo;             // lower case
    QByteArray ResamplePercentage;    // lower case
    QByteArray InterpolationMode;     // lower case
    QByteArray ConvertGrayTo;         // lower case
    QByteArray GrayResamplePercentage; // lower case
    QByteArray GrayInterpolationMode; // lower case
    QByteArray BWResamplePercentage;  // lower case
    QByteArray BWInterpolationMode;   // lower case
    QByteArray LossyCompressionQuality;
    std::uint8_t CreateBackup = 0;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
    QString Files; // the file list text as it travelled
};

// "InfoEdit": the metadata value editor (mode 0) and the batch metadata
// update (mode 1). The program answers over the request from position 0,
// within the answer area whose size the request carries.
struct TInfoEditCfg {
    static constexpr int MaxFieldNumber = 109;
    // The longest value the writer sends and the editor answers.
    static constexpr int MaxValueChars = 32767;

    std::uint8_t Mode = 0;
    std::int32_t OwnerWindow = 0;
    // Bytes from position 0 that the answer may take; 0 when the block does
    // not hold the area it names.
    std::int32_t AnswerSize = 0;
    TBatchFileArray Files;
    QString Text;                // mode 0: the value to edit
    std::uint8_t ConsoleRun = 0; // mode 1
    // Mode 1: the user's text of each changed field by field number
    // 1..109 (slot 0 unused); the program turns it into PDF strings.
    std::array<QString, MaxFieldNumber + 1> Values;
    std::array<bool, MaxFieldNumber + 1> Changed {};
    // The open block, kept for the answer.
    std::unique_ptr<TSharedMemoryStream> Stream;
};

// A little-endian Int32 inside a raw area. It has no alignment of its own,
// so the areas need no packing and a field can be used like an int anywhere.
struct TLEInt32 {
    std::uint8_t Bytes[4];

    constexpr operator std::int32_t() const
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(Bytes[0])
                                         | static_cast<std::uint32_t>(Bytes[1]) << 8
                                         | static_cast<std::uint32_t>(Bytes[2]) << 16
                                         | static_cast<std::uint32_t>(Bytes[3]) << 24);
    }
    constexpr TLEInt32& operator=(std::int32_t value)
    {
        const auto u = static_cast<std::uint32_t>(value);
        Bytes[0] = static_cast<std::uint8_t>(u);
        Bytes[1] = static_cast<std::uint8_t>(u >> 8);
        Bytes[2] = static_cast<std::uint8_t>(u >> 16);
        Bytes[3] = static_cast<std::uint8_t>(u >> 24);
        return *this;
    }
};
static_assert(sizeof(TLEInt32) == 4 && alignof(TLEInt32) == 1);

// The operation options of "MixTools", 271 bytes, byte for byte as they travel;
// the new-document writer takes them as its options record.
struct TMixToolsOptions {
    std::uint8_t PagesOnly;        // the end of a source carries no outlines and named destinations
    std::uint8_t SoundByRendition; // MP3 background sounds by a screen annotation, not the Flash player
    std::uint8_t RenameFields;     // a widget whose field name was already written takes a new /T
    std::uint8_t IncludeLayers;
    std::uint8_t GroupLayers;
    std::uint8_t IncludeBookmarks;
    std::uint8_t GroupBookmarks;
    std::uint8_t BookmarkAll;
    std::uint8_t AddBlankPage;
    std::uint8_t BookmarkName[256]; // length byte, then up to 255 Windows-1252 characters
    std::uint8_t UseSourceDPI;
    TLEInt32 DefaultDPI;
    std::uint8_t KeepTimestamps;
};

// The operation byte and the values of each operation, 29 bytes; the
// operation decides which member of the union applies.
struct TMixToolsOptions3 {
    std::uint8_t DeleteSrcFiles; // operations 0, 1, 2
    std::uint8_t Operation;      // 0 split, 1 merge, 2 insert/append, 3 attach, 4 open options,
                                 // 6 security, 7 text, 8 delete pages, 9 package
    struct InsertValues {        // operation 2
        TLEInt32 InsertPoint;
        std::uint8_t InsertBefore;
        std::uint8_t CreateBackup;
    };
    struct BackupValues { // operations 3 and 8
        std::uint8_t CreateBackup;
    };
    struct OpenOptionsValues { // operation 4
        std::uint8_t VPHTB;
        std::uint8_t VPHMB;
        std::uint8_t VPHWC;
        std::uint8_t VPRWIP;
        std::uint8_t VPCW;
        std::uint8_t VPDT;
        TLEInt32 PageLayout;
        TLEInt32 PageMode;
        TLEInt32 NonFullScreenPMode;
        TLEInt32 Magnification;
        TLEInt32 OpenAtPage;
        std::uint8_t CreateBackup;
    };
    struct SecurityValues { // operation 6
        TLEInt32 EncLevel;
        TLEInt32 EncObjects;
        TLEInt32 PermPrint;
        TLEInt32 PermChanges;
        std::uint8_t PermCopy;
        std::uint8_t PermTextAccess;
        std::uint8_t CreateBackup;
    };
    struct TextValues { // operation 7
        TLEInt32 encoding;
    };
    struct PackageValues { // operation 9
        TLEInt32 InitialView;
        TLEInt32 SplitView;
        TLEInt32 SplitArea;
        std::uint8_t PackageFromList;
    };
    // Raw comes first so that clearing the record clears all 27 bytes.
    union {
        std::uint8_t Raw[27];
        InsertValues Insert;
        BackupValues Backup;
        OpenOptionsValues OpenOptions;
        SecurityValues Security;
        TextValues Text;
        PackageValues Package;
    };
};

static_assert(sizeof(TMixToolsOptions) == 271);
static_assert(offsetof(TMixToolsOptions, RenameFields) == 2);
static_assert(offsetof(TMixToolsOptions, IncludeLayers) == 3);
static_assert(offsetof(TMixToolsOptions, BookmarkName) == 9);
static_assert(offsetof(TMixToolsOptions, UseSourceDPI) == 265);
static_assert(offsetof(TMixToolsOptions, DefaultDPI) == 266);
static_assert(offsetof(TMixToolsOptions, KeepTimestamps) == 270);
static_assert(sizeof(TMixToolsOptions3) == 29);
static_assert(sizeof(TMixToolsOptions3::OpenOptionsValues) == 27);
static_assert(sizeof(TMixToolsOptions3::SecurityValues) == 19);
static_assert(sizeof(TMixToolsOptions3::PackageValues) == 13);
static_assert(alignof(TMixToolsOptions) == 1 && alignof(TMixToolsOptions3) == 1);

// "MixTools": split, merge, pages, attachments, security, open options, text.
struct TMixToolsCfg {
    QString Files; // file list text
    QString Text2; // second file list, CR LF separated
    QString Text3; // output folder or output file
    TMixToolsOptions Options {};
    std::uint8_t OptionsKind = 0;
    QByteArray Strings1;
    QByteArray Strings2;
    QByteArray Strings3;
    QByteArray Strings4;
    QByteArray Strings5;
    QByteArray Strings6;
    QByteArray Strings7;
    QByteArray Strings8;
    QByteArray Strings9;
    TMixToolsOptions3 Options3 {};
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
    std::uint8_t Permitted = 0;
};

// "Anon".
struct TAnonymizeCfg {
    QStringList Files;
    std::uint8_t ClearInfoDictionary = 0;
    std::uint8_t ClearDocumentXMP = 0;
    std::uint8_t ClearComponentsXMP = 0;
    std::uint8_t KeepTimestamps = 0;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
};

// "Rot".
struct TRotateCfg {
    QStringList Files;
    QByteArray Angle; // an angle or "autodeskew"
    QByteArray Pages;
    std::int32_t ResizeMethod = 0;
    std::uint8_t KeepTimestamps = 0;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
};

// "AddSgn".
struct TAddSignCfg {
    QStringList Files;
    QString OutputFolder;
    QString TemplateFile;
    QByteArray PFXPassword;
    std::uint8_t CreateBackup = 0;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
};

// "DocJS"; the bytes travel as KeepTimestamps, CreateBackup, ShowErrors, RunDirectly.
struct TDocumentJSCfg {
    QStringList Files;
    QString OutputFolder;
    QString TemplateFile;
    std::uint8_t CreateBackup = 0;
    std::uint8_t KeepTimestamps = 0;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
};

// "Ren"; the file list goes to the batch list.
struct TRenamerCfg {
    QString RenameFormula;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
};

// "Stamp"; the file list goes to the batch list.
struct TStampCfg {
    QString TemplateFile;
    QString OutputFolder;
    QByteArray StampRules;
    QByteArray DynCustomText;
    QByteArray BatesStartNum;
    std::uint8_t CreateBackup = 0;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
};

// "ExtImgs".
struct TExtractImagesCfg {
    QStringList Files;
    QString OutputFolder;
    std::int32_t ExtractType = 0; // 0 renders pages, else extracts the embedded images
    QByteArray NamePrefix;
    std::uint8_t SkipName = 0;
    QByteArray PagesRange;
    std::int32_t RenderDPIs = 0;
    std::int32_t ImageType = 0;
    std::int32_t JpegQuality = 0;
    std::uint8_t ShowErrors = 0;
    std::uint8_t RunDirectly = 0;
};

} // namespace tessivo
