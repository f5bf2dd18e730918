/*
 * Takes a list of files and writes their images or rendered pages as numbered files. For each file
 * the run opens a decoder, settles the password, works out which image numbers are wanted, builds
 * the name base and then saves number after number into one output batch that is landed at the
 * end. The naming state is shared by all files of a run and moves on only after a successful save.
 * What cannot be used is recorded with a reason and the run goes on, unless a callback asks for
 * the end.
 */
#include "tools/extractimages/ExtractImagesBatch.h"

#include "core/base/Messages.h"
#include "core/base/SplitLists.h"
#include "core/files/SafeOutput.h"
#include "core/text/StrUtils.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/objects/PdfObject.h"
#include "pdf/engine/rules/SplitRules.h"
#include "pdf/reader/passwords/ResolvePassword.h"

#include <QDir>
#include <QFileInfo>
#include <set>
#include <stdexcept>
#include <vector>

namespace tessivo::extractimages {

// Works like a carry from the right: a letter before "Z" is raised and ends the walk, anything
// else becomes "A" and passes the carry on. "ZZ" turns into "AA" in the loop and gets one more
// letter in front, "AAA"; empty text skips the loop and gives "A".
QByteArray NextLetters(const QByteArray& letters)
{
    QByteArray next = letters;
    for (qsizetype i = next.size() - 1; i >= 0; --i) {
        if (next[i] >= 'A' && next[i] < 'Z') {
            ++next[i];
            return next;
        }
        next[i] = 'A';
    }
    return "A" + next;
}

void StepCount(TExtractImagesGlobalVars& vars)
{
    // With the prefix "Image_", Image_9999 is followed by Image_A0000, so names stay distinct past
    // ten thousand.
    if (++vars.Count > 9999) {
        vars.Count = 0;
        vars.Letters = NextLetters(vars.Letters);
    }
}

QString NumberedName(const TExtractImagesGlobalVars& vars)
{
    // Base "/out/Image_", Letters "B" and Count 7 give "/out/Image_B0007". The extension is not
    // part of it, since it can depend on the image.
    return vars.Base + QString::fromLatin1(vars.Letters) + IntToStrZeroPad(4, vars.Count);
}

QString PrefixRefusal(const QString& prefix)
{
    if (prefix == QLatin1String(".") || prefix == QLatin1String(".."))
        return TranslateText(QStringLiteral("The name prefix cannot be \"%1\".")).arg(prefix);
    for (const QChar c : prefix) {
        if (c == QLatin1Char('/'))
            return TranslateText(QStringLiteral("The name prefix cannot hold a \"/\"."));
        // The category test adds the control characters U+0080 to U+009F to the ASCII ones tested
        // by value.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return TranslateText(QStringLiteral("The name prefix cannot hold a control character."));
    }
    return {};
}

void MakeNameBase(TExtractImagesGlobalVars& vars, const QString& folder, const QString& prefix,
                  const QString& sourceFile)
{
    QString name = prefix;
    // Without "[F]" the count runs on from file to file, which keeps their names apart. With it
    // the source's name does that, so each file can start at 0000.
    if (name.contains(QLatin1String("[f]"), Qt::CaseInsensitive)) {
        // The source's own leaf name: it holds no separator.
        name.replace(QLatin1String("[f]"), QFileInfo(sourceFile).completeBaseName(), Qt::CaseInsensitive);
        vars.Count = 0;
        vars.Letters.clear();
    }
    QString dir = folder;
    // An empty folder gets no slash, since that would turn a relative name into one at the root.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    vars.Base = dir + name;
}

QByteArray RangeText(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QByteArrayLiteral("1-") : trimmed.toLatin1();
}

bool CheckPageRange(const QByteArray& range, int& errorPos)
{
    // errorPos is written only on failure; on success the caller's value stays as it was.
    pdf::engine::TSplitRuleParser parser;
    if (parser.Parse(range))
        return true;
    errorPos = parser.ErrorPos;
    return false;
}

QString InvalidRangeText() { return TranslateText(QStringLiteral("Invalid page range")); }

namespace {

// The zero-based pages every rule of range selects among pageCount pages,
// in the rules' order, each once.
std::vector<int32_t> rangePages(const QByteArray& range, int32_t pageCount, const QString& file)
{
    std::vector<int32_t> pages;
    pdf::engine::TSplitRuleParser parser;
    if (pageCount <= 0 || !parser.Parse(range))
        return pages;
    parser.ResolveRules(pageCount);
    std::set<int32_t> seen;
    for (int32_t r = 0; r < parser.RuleCount(); ++r) {
        std::vector<int32_t> rule;
        parser.GetRulePages(r, pageCount, false, rule, file);
        // The set drops repeats without changing the order: rules that select pages 2 and then 0,
        // 1, 2 give 2, 0, 1. Pages outside the document are dropped as well.
        for (int32_t p : rule)
            if (p >= 0 && p < pageCount && seen.insert(p).second)
                pages.push_back(p);
    }
    return pages;
}

// The XObjects a page (or a form) names, and those of the forms among them,
// each object once, so a form that names itself ends the walk.
void collectXObjects(const pdf::engine::TPDFDocStateRef& state, const pdf::engine::TPDFObject& holder, std::set<int32_t>& visited,
                     QList<int>& numbers, int depth)
{
    constexpr int MaxFormDepth = 32;
    const std::unique_ptr<TSimpleIntegerList> refs = pdf::engine::GetPageXObjectRefs(holder);
    if (!refs)
        return;
    for (int i = 0; i < refs->Count(); ++i) {
        const int32_t number = refs->Get(i);
        // The caller keeps visited across pages, so an image used on several pages is listed once,
        // at its first use.
        if (!visited.insert(number).second)
            continue;
        // The number is listed before its object is looked at, so the numbers of forms are in the
        // list too. At the depth limit a form is still listed but not opened.
        numbers << number;
        if (depth >= MaxFormDepth)
            continue;
        std::unique_ptr<pdf::engine::TPDFObject> object;
        // An object that cannot be loaded ends only its own branch of the walk; its number stays
        // in the list.
        try {
            object = pdf::engine::TPDFObject::CreateFromNumber(state, number);
        } catch (const std::exception&) {
            continue;
        }
        if (object && object->GetNameValue("/Subtype").endsWith("Form"))
            collectXObjects(state, *object, visited, numbers, depth + 1);
    }
}

} // namespace

// Keeps the reason for the final list and tells the caller at once. It is called for each image
// that did not land as well, so one file can have several entries.
void TExtractImagesRun::skip(const QString& file, const QString& why)
{
    Skipped << QStringLiteral("%1: %2").arg(file, why);
    if (OnSkipped)
        OnSkipped(file, why);
}

void TExtractImagesRun::Run(const QStringList& files)
{
    // Only Base is cleared: a caller may preset Count and Letters to start the numbering
    // elsewhere. Written, Skipped and Stopped are kept too, so a run object that was stopped
    // processes nothing when run again.
    Vars = TExtractImagesGlobalVars{Vars.Count, Vars.Letters, QString()};
    written_.clear();
    for (int i = 0; i < files.size() && !Stopped; ++i) {
        if (OnFile)
            OnFile(i, files[i]);
        // An empty name is announced but not processed, which keeps the index in step with the
        // list the caller passed.
        if (!files[i].isEmpty())
            runFile(files[i], i == files.size() - 1);
        if (Cancelled && Cancelled())
            Stopped = true;
    }
}

bool TExtractImagesRun::imageNumbers(const QString& file, imaging::TImagesDecoder& source, const QString& password,
                                     QList<int>& numbers, QString& why)
{
    numbers.clear();
    // Without a range, an explicit selection wins over taking everything from 0 to the count. An
    // empty result is no error in this branch; the file then simply yields no output.
    if (!Options.HasRange) {
        if (!Options.Selected.isEmpty()) {
            numbers = Options.Selected;
            return true;
        }
        const int count = source.GetCount();
        for (int i = 0; i < count; ++i)
            numbers << i;
        return true;
    }
    const bool pdfImages = !source.WholePages && QFileInfo(file).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
    if (!pdfImages) {
        // Pages, or the frames of a picture file, are the candidates themselves.
        for (int32_t p : rangePages(Options.Range, source.GetCount(), file))
            numbers << p;
    } else {
        // The range names pages, while the wanted numbers are those of the images on them. The
        // document is therefore opened on its own, with the password already settled, and the
        // object numbers found on the selected pages become the image numbers.
        pdf::engine::TPDFDocument document;
        pdf::engine::TDocOpenParams params;
        params.Scope = 3;
        params.NoPrompt = 1;
        if (!document.OpenFile(file, params, &password)) {
            why = document.OpenError.isEmpty() ? TranslateText(QStringLiteral("the file cannot be read"))
                                               : document.OpenError;
            return false;
        }
        std::set<int32_t> visited;
        for (int32_t p : rangePages(Options.Range, document.GetPageCount(), file)) {
            std::unique_ptr<pdf::engine::TPDFObject> page;
            try {
                // A page that cannot be loaded is left out and the other pages of the range still
                // count.
                page = document.PagesTree.GetPage(p);
            } catch (const std::exception&) {
                continue;
            }
            if (page)
                collectXObjects(document.State, *page, visited, numbers, 0);
        }
    }
    if (numbers.isEmpty()) {
        why = TranslateText(QStringLiteral("the page range selects nothing in it"));
        return false;
    }
    return true;
}

void TExtractImagesRun::runFile(const QString& file, bool last)
{
    // A picture file has images only.
    const bool pages = Options.Pages && QFileInfo(file).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
    std::unique_ptr<imaging::TImagesDecoder> source;
    try {
        source = imaging::CreateImagesDecoder(file, QString(), true, pages);
    } catch (const std::exception&) {
        source.reset();
    }
    if (!source) {
        skip(file, TranslateText(QStringLiteral("no image decoder reads this file")));
        return;
    }
    if (!source->Ready) {
        skip(file, source->NotReadyText.isEmpty() ? TranslateText(QStringLiteral("the file cannot be read"))
                                                 : source->NotReadyText);
        // Only a source that exists but is not ready is put to the caller; a file without a
        // decoder is just skipped. Without the callback the run goes on.
        if (OnOpenFailed && !OnOpenFailed(file, last))
            Stopped = true;
        return;
    }
    // The password comes first, so that a range of an encrypted file is
    // read with the same answer.
    QString password;
    if (ResolvePassword && !ResolvePassword(file, *source, password)) {
        skip(file, pdf::PasswordNotAcceptedText());
        return;
    }
    // From here on every return must be matched by a Release, including the one taken when no
    // image is selected.
    source->Acquire();
    QList<int> numbers;
    QString why;
    if (!imageNumbers(file, *source, password, numbers, why)) {
        source->Release();
        skip(file, why);
        return;
    }
    const QString folder =
        Options.OutputFolder.isEmpty() ? QFileInfo(file).absolutePath() : Options.OutputFolder;
    // Set only after all refusals, so a skipped file neither restarts nor advances the numbering.
    MakeNameBase(Vars, folder, Options.Prefix, file);
    // A file's images land together: one flush of the disk for them all
    // instead of two for every image.
    TSafeOutputBatch batch;
    // The decoder holds a pointer to this local batch, so it is taken back before the batch is
    // landed and goes out of scope.
    source->Batch = &batch;
    for (int i = 0; i < numbers.size(); ++i) {
        if (Cancelled && Cancelled()) {
            Stopped = true;
            break;
        }
        if (OnImage)
            OnImage(i + 1, int(numbers.size()));
        QString path;
        // A number that cannot be saved is passed over without an entry in Skipped, and the next
        // image takes the name it would have had.
        if (saveImage(*source, numbers[i], path)) {
            ++Written;
            if (OnWritten)
                OnWritten(file, numbers[i], path);
        }
    }
    source->Batch = nullptr;
    // Failures are known only after landing, when Written and written_ already include these files
    // and OnWritten has been called for them. The loop below takes them out of both again.
    batch.Land();
    // An image that did not land is no output: it is named with the file.
    for (const QString& name : batch.Failed()) {
        --Written;
        written_.remove(name);
        skip(file, TranslateText(QStringLiteral("an image could not be written:")) + QLatin1Char(' ') + name);
    }
    source->Release();
}

// Moves the shared count forward until Base + Letters + Count + extension is unused, and returns
// the name without the extension. saveImage steps once more after the save, so the next image
// starts behind it.
QString TExtractImagesRun::nextFreeName(const QString& extension)
{
    auto taken = [&] {
        const QString candidate = NumberedName(Vars) + extension;
        const QFileInfo info(candidate);
        // A link whose target is missing does not count as existing, so links are tested
        // separately. written_ also covers outputs of this run that are still waiting in the
        // batch.
        return info.exists() || info.isSymLink() || written_.contains(candidate);
    };
    // Ten thousand names per letter step: a folder cannot hold them all, but
    // the walk is bounded anyway.
    for (int64_t guard = 0; taken() && guard < 100000000; ++guard)
        StepCount(Vars);
    return NumberedName(Vars);
}

bool TExtractImagesRun::saveImage(imaging::TImagesDecoder& source, int number, QString& path)
{
    QString name = NumberedName(Vars);
    // The decoder calls this with the extension it is going to use, which is not known beforehand
    // when the stored form is taken. In overwrite mode an older Image_0000.png keeps its name and
    // is replaced, but one written by this run, or a link, makes the new image move on to the next
    // free number.
    const imaging::TImageNameCallback rename = [this](const QString& base, const QString& extension,
                                                      QString& newBase) {
        // Replaced are only files that were there before the run.
        if (!Options.NextFree && !written_.contains(base + extension) && !QFileInfo(base + extension).isSymLink())
            newBase = base;
        else
            newBase = nextFreeName(extension);
    };
    bool ok = false;
    try {
        // Rendered pages are PNG at the chosen resolution. For images, type 0 asks for the stored
        // form with PNG as the format passed along, and type k asks for format k - 1 at the chosen
        // quality.
        if (source.WholePages) {
            ok = source.SaveImage(name, number, imaging::isfPNG, false, 0, Options.Dpi, false, rename);
        } else if (Options.ImageType <= 0) {
            ok = source.SaveImage(name, number, imaging::isfPNG, true, 80, 0, false, rename);
        } else {
            ok = source.SaveImage(name, number, Options.ImageType - 1, false, Options.Quality, 0, false, rename);
        }
    } catch (const std::exception&) {
        // An exception costs only this image; the rest of the file is still tried.
        ok = false;
    }
    if (!ok)
        return false;
    // rename looks up names with their extension in written_, so what is inserted here has to be
    // the full path that SaveImage leaves in name.
    path = name;
    written_.insert(name);
    StepCount(Vars);
    return true;
}

} // namespace tessivo::extractimages
