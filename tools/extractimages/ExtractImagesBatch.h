#pragma once
// The batch of the extract-images tool: for each file, its embedded images
// (or the frames of a picture file) or its pages rendered at a resolution,
// written as numbered files (Base + Letters + four digits + the format's
// extension) into a chosen folder or the source's own. The window and the
// command line run the same batch; they differ only in how they ask for a
// password, show progress and say what was skipped.

#include "tools/imagesources/ImagesDecoder.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace tessivo::extractimages {

// The naming state of one run.
struct TExtractImagesGlobalVars {
    int32_t Count = 0;
    // "" then "A" … "Z", "AA", "AB", …: only capital letters, so nothing but
    // letters and digits is ever added to the prefix.
    QByteArray Letters;
    // The folder (with its trailing '/') followed by the prefix.
    QString Base;
};

// The step after letters: "" gives "A", "Z" gives "AA", "AZ" gives "BA".
QByteArray NextLetters(const QByteArray& letters);
// Count up by one; past 9999 it returns to 0 and the letters step.
void StepCount(TExtractImagesGlobalVars& vars);
// Base + Letters + Count in four digits.
QString NumberedName(const TExtractImagesGlobalVars& vars);
// Why a name prefix cannot be used (a separator, NUL or a control
// character, or "." or ".." alone); empty when it can.
QString PrefixRefusal(const QString& prefix);
// Base = folder + prefix, "[F]" (any case) replaced by the source's name
// without its extension; with "[F]" the numbering restarts for this file.
void MakeNameBase(TExtractImagesGlobalVars& vars, const QString& folder, const QString& prefix,
                  const QString& sourceFile);
// The range text as the batch takes it: trimmed, "1-" when empty.
QByteArray RangeText(const QString& text);
// True when the range text parses; errorPos otherwise gets where it stopped.
bool CheckPageRange(const QByteArray& range, int& errorPos);
// The text every caller shows for a range that does not parse.
QString InvalidRangeText();

struct TExtractImagesOptions {
    // Rendered pages instead of embedded images (PDF files only).
    bool Pages = false;
    // Empty: each file's own folder.
    QString OutputFolder;
    QString Prefix;
    // An existing name takes the next free number instead of being replaced.
    bool NextFree = false;
    // Without a range every image (or the selection) is taken.
    bool HasRange = false;
    QByteArray Range;
    int Dpi = 150;
    // 0 the stored form where possible, k >= 1 the save format k - 1.
    int ImageType = 0;
    int Quality = 90;
    // The image numbers to take from a run of one file (the thumbnails
    // selected); empty: all.
    QList<int> Selected;
};

class TExtractImagesRun {
public:
    TExtractImagesOptions Options;
    TExtractImagesGlobalVars Vars;

    // Settles the file's password through the source's test, asked at most
    // once; password receives the one that opened it. False skips the file.
    std::function<bool(const QString& file, imaging::TImagesDecoder& source, QString& password)> ResolvePassword;
    // Checked before each image and after each file.
    std::function<bool()> Cancelled;
    std::function<void(int fileIndex, const QString& file)> OnFile;
    std::function<void(int done, int total)> OnImage;
    std::function<void(const QString& source, int index, const QString& path)> OnWritten;
    std::function<void(const QString& source, const QString& why)> OnSkipped;
    // A source that could not be opened; false ends the run.
    std::function<bool(const QString& file, bool last)> OnOpenFailed;

    int Written = 0;
    // "file: reason", one per file skipped.
    QStringList Skipped;
    bool Stopped = false;

    void Run(const QStringList& files);

private:
    void runFile(const QString& file, bool last);
    bool imageNumbers(const QString& file, imaging::TImagesDecoder& source, const QString& password,
                      QList<int>& numbers, QString& why);
    bool saveImage(imaging::TImagesDecoder& source, int number, QString& path);
    QString nextFreeName(const QString& extension);
    void skip(const QString& file, const QString& why);

    // Every file this run wrote: never replaced by another of its outputs.
    QSet<QString> written_;
};

} // namespace tessivo::extractimages
