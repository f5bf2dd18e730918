/*
 * Straightens skewed pages by drawing them, measuring their angle with Leptonica and putting a
 * "cm" operator in front of their content through an incremental update. DeskewFile opens the
 * document, measures the requested pages, keeps the confident results, and only then starts the
 * update, which FinishUpdate commits onto the same file. Until that commit, errors and cancelling
 * go through fail, which drops the update and closes the document. Results keeps one entry for
 * each page measured, with its angle, a note or the mark that it was corrected.
 */
#include "pdf/engine/deskew/PdfAutoDeskew.h"

#include "imaging/leptonica/LeptonicaBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/matrix/PdfMatrix.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace tessivo::pdf::engine {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The cast selects one overload of QByteArray::number whatever type int64_t is on the platform.
QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// A PDF rectangle may name any two opposite corners; the width, height and scaling below need the
// lower-left one first.
TPDFRectRec normalised(const TPDFRectRec& r)
{
    return TPDFRectRec{std::min(r.Left, r.Right), std::min(r.Bottom, r.Top), std::max(r.Left, r.Right),
                       std::max(r.Bottom, r.Top)};
}

QByteArray rectText(const TPDFRectRec& r)
{
    return "[" + FormatPDFReal(r.Left) + ' ' + FormatPDFReal(r.Bottom) + ' ' + FormatPDFReal(r.Right) + ' ' +
           FormatPDFReal(r.Top) + "]";
}

// Written without q and Q, so the matrix stays in force for the content streams that follow it.
// The text also serves as the key for sharing streams.
QByteArray matrixText(const TPDFMatrixRec& m)
{
    return FormatPDFReal(m.a) + ' ' + FormatPDFReal(m.b) + ' ' + FormatPDFReal(m.c) + ' ' + FormatPDFReal(m.d) +
           ' ' + FormatPDFReal(m.e) + ' ' + FormatPDFReal(m.f) + " cm";
}

// The boxes a grown page writes anew.
const char* const kBoxKeys[] = {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox", "/PrintBox"};

} // namespace

TPDFAutoDeskew::TPDFAutoDeskew(const TDocOpenParams& params) : TPDFCustomUpdateDoc(params) {}

// Returns false so that callers can return its result directly. It is also used before
// BeginUpdate, so CancelUpdate is called with no update begun.
bool TPDFAutoDeskew::fail(const QString& why)
{
    LastError = why;
    CancelUpdate();
    CloseDocument();
    return false;
}

TDeskewMeasure TPDFAutoDeskew::MeasurePage(imaging::TpdfiumPageRender& render, int32_t page)
{
    return MeasurePageSkew(render, page);
}

// Tells two failures apart: Rendered false with a reason in Why makes DeskewFile give up, while
// Rendered true with Measured false just leaves the page as it is.
TDeskewMeasure MeasurePageSkew(imaging::TpdfiumPageRender& render, int32_t page)
{
    TDeskewMeasure m;
    if (!imaging::LeptonicaLoaded()) {
        m.Why = QStringLiteral("the imaging library (Leptonica) is not loaded");
        return m;
    }
    imaging::PIX* pix = nullptr;
    if (!render.RenderPageToPix(pix, page, TPDFAutoDeskew::RenderResolution, TPDFAutoDeskew::RenderColor,
                                TPDFAutoDeskew::RenderFlags)) {
        m.Why = render.LastErrorText().isEmpty() ? QStringLiteral("the engine could not draw it")
                                                 : render.LastErrorText();
        return m;
    }
    // Set before the skew search, so a page on which no angle is found does not count as one that
    // could not be drawn.
    m.Rendered = true;
    // FindPixSkew takes the picture over.
    m.Measured = imaging::FindPixSkew(pix, m.Angle, m.Confidence);
    return m;
}

bool TPDFAutoDeskew::DeskewFile(const QString& fileName, const std::vector<int32_t>& pages, bool keepPageSize)
{
    // Cleared first, so one object can process several files without carrying results over.
    Results.clear();
    Changed = false;
    CannotOpen = false;
    LastError.clear();
    // The update base opens the file first: the password it takes (given,
    // remembered or typed) is the one the pages are drawn with.
    if (!OpenDocument(fileName)) {
        // Lets the caller tell a file that would not open from a failure later in the run.
        CannotOpen = true;
        return false;
    }
    TPDFDocument& document = *Document();
    const int32_t count = document.PagesTree.Count;

    std::vector<int32_t> list;
    if (pages.empty()) {
        for (int32_t i = 0; i < count; ++i)
            list.push_back(i);
    } else {
        // Drops repeated pages but keeps the order asked for: 3, 1, 3 becomes 3, 1. A page handled
        // twice would be turned twice.
        std::set<int32_t> seen;
        for (const int32_t p : pages) {
            // Pages count from 0 here and from 1 in messages; the sum is taken in 64 bits so that
            // the largest index does not overflow.
            if (p < 0 || p >= count)
                return fail(QStringLiteral("the document has no page %1").arg(qlonglong(p) + 1));
            if (seen.insert(p).second)
                list.push_back(p);
        }
    }

    // 1. Measuring.
    std::vector<TDeskewPageResult> kept;
    {
        // The block ends the renderer's life before the update begins and the file is replaced.
        std::unique_ptr<imaging::TpdfiumPageRender> render;
        try {
            render = std::make_unique<imaging::TpdfiumPageRender>();
        } catch (const std::exception& e) {
            return fail(QStringLiteral("the rendering engine cannot be loaded: ") + QString::fromUtf8(e.what()));
        }
        if (!render->LoadFromFile(fileName, OpenedWithPassword, document.Doc().Limits))
            return fail(QStringLiteral("the file cannot be drawn") +
                        (render->LastErrorText().isEmpty() ? QString() : ": " + render->LastErrorText()));
        // The engine and the page tree must count the same pages, or a
        // measurement would turn another page than the one measured.
        if (render->PageCount() != count)
            return fail(QStringLiteral("the engine finds %1 pages where the page tree lists %2")
                            .arg(render->PageCount())
                            .arg(count));
        const int32_t steps = int32_t(list.size());
        for (int32_t i = 0; i < steps; ++i) {
            // Asked before each page is drawn; cancelling at this stage loses no work on the file,
            // since nothing has been written.
            if (!Progress(steps, i + 1))
                return fail(QStringLiteral("cancelled"));
            const int32_t page = list[size_t(i)];
            const TDeskewMeasure m = MeasurePage(*render, page);
            if (!m.Rendered)
                return fail(QStringLiteral("page %1 cannot be drawn: %2").arg(page + 1).arg(m.Why));
            TDeskewPageResult r;
            r.Page = page;
            r.Measured = m.Measured;
            r.Angle = m.Angle;
            r.Confidence = m.Confidence;
            // Results receives doubtful pages too, so the caller can report them. A confidence
            // equal to MinConfidence is not enough to be kept.
            Results.push_back(r);
            if (m.Measured && m.Confidence > MinConfidence)
                kept.push_back(r);
        }
    }

    // 2. Nothing to turn: the file is not touched.
    std::sort(kept.begin(), kept.end(),
              [](const TDeskewPageResult& a, const TDeskewPageResult& b) { return a.Page < b.Page; });
    // Results is in the order asked for while kept is sorted and holds copies, so notes and marks
    // have to find their entry by page. Pages are unique, so each has one place.
    std::map<int32_t, size_t> resultOf; // page -> its place in Results
    for (size_t i = 0; i < Results.size(); ++i)
        resultOf[Results[i].Page] = i;
    const auto noteOn = [&](int32_t page, const QString& note) { Results[resultOf[page]].Note = note; };
    const auto markCorrected = [&](int32_t page) { Results[resultOf[page]].Corrected = true; };
    bool anyTurn = false;
    // An angle that is no number counts as a turn here, so that the page loop runs and leaves its
    // note. Angles up to 0.001 degrees are treated as straight.
    for (const TDeskewPageResult& r : kept)
        anyTurn = anyTurn || !std::isfinite(r.Angle) || std::fabs(r.Angle) > 0.001;
    if (!anyTurn) {
        CloseDocument();
        return true;
    }

    // 3. The update.
    if (!BeginUpdate())
        return fail(LastError.isEmpty() ? QStringLiteral("no temporary file for the update") : LastError);
    TPasswordPDFSecurity* handler = Security();
    // Pages whose matrices format to the same text share one stream object.
    std::map<QByteArray, int32_t> streams; // "cm" text -> its object
    std::map<int32_t, int32_t> contentsUsers; // content array object -> pages naming it, read once
    bool usersCounted = false;
    std::set<int32_t> arraysWritten;
    int32_t turned = 0;

    // 4. Each kept page.
    for (const TDeskewPageResult& k : kept) {
        if (!std::isfinite(k.Angle)) {
            noteOn(k.Page, QStringLiteral("the angle measured is no number"));
            continue;
        }
        if (std::fabs(k.Angle) <= 0.001)
            continue;
        std::unique_ptr<TPDFObject> page;
        try {
            // An exception and a null page end the same way, in the failure below.
            page = document.PagesTree.GetPage(k.Page);
        } catch (const std::exception&) {
        }
        if (!page || page->Kind != vtDictionary)
            return fail(QStringLiteral("page %1 cannot be read").arg(k.Page + 1));
        TPDFRectRec media;
        if (!GetInheritedRect("/MediaBox", *page, media)) {
            noteOn(k.Page, QStringLiteral("the page has no MediaBox"));
            continue;
        }
        media = normalised(media);
        const double w = media.Right - media.Left, h = media.Top - media.Bottom;
        // Written as a negation so that NaN sides are refused as well; w and h are divisors
        // further down.
        if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) {
            noteOn(k.Page, QStringLiteral("the page's MediaBox has no width or no height"));
            continue;
        }
        // Separates three forms: an array inside the page, a reference to an array, and a
        // reference to a single stream. A stream shows as a dictionary with a StreamOffset above
        // 0.
        const uint8_t contentsType = page->GetValueType("/Contents");
        std::unique_ptr<TPDFObject> contents =
            contentsType == vtArray || contentsType == vtReference ? page->GetKeyObject("/Contents") : nullptr;
        const bool isArray = contents && contents->Kind == vtArray;
        const bool isStream = contents && contentsType == vtReference && contents->Kind == vtDictionary &&
                              contents->StreamOffset > 0;
        if (!isArray && !isStream) {
            noteOn(k.Page, QStringLiteral("the page has no content"));
            continue;
        }

        // The page is turned against the measured angle: a skew of 2 degrees gives r = -2, a
        // clockwise turn in PDF space, where y points up.
        const double r = -double(k.Angle);
        const double t = r * kPi / 180;
        TPDFMatrixRec m{std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0};
        if (keepPageSize) {
            // The page's content, taken from its box's lower-left corner,
            // turned about the box's centre and fitted into it.
            CalcFittedTurnMatrix(media, r, m);
        } else {
            // Moves the turned page back to non-negative coordinates. Turning left pushes the
            // top-left corner to x = -h sin t, turning right pushes the lower-right corner to y =
            // w sin t. For 600 by 800 points, 2 degrees needs e = 27.9 and -2 degrees needs f =
            // 20.9.
            if (r >= 0)
                m.e = h * std::sin(t);
            else
                m.f = -w * std::sin(t);
            // Turned about the box's own lower-left corner, which the grown
            // boxes keep: a box away from the origin keeps its content.
            TPDFMatrixRec toOrigin, back;
            toOrigin.e = -media.Left;
            toOrigin.f = -media.Bottom;
            back.e = media.Left;
            back.f = media.Bottom;
            // The order matters: the content is moved to the origin, turned, then moved back.
            // Matrix products do not commute, so exchanging these calls shifts the page.
            TPDFMatrixRec turn = back;
            MultiplyMatrix(turn, m);
            MultiplyMatrix(turn, toOrigin);
            m = turn;
            // The upright box around the turned page. At 2 degrees, 600 by 800 grows to about
            // 627.6 by 820.5, so sx is 1.046 and sy 1.026.
            const double grownW = std::fabs(w * std::cos(t)) + std::fabs(h * std::sin(t));
            const double grownH = std::fabs(h * std::cos(t)) + std::fabs(w * std::sin(t));
            const double sx = grownW / w, sy = grownH / h;
            // Every box the page has, its own or inherited, is written on
            // the page: a parent's box serves other pages too.
            for (const char* key : kBoxKeys) {
                TPDFRectRec box;
                if (!GetInheritedRect(key, *page, box))
                    continue;
                box = normalised(box);
                // Scales each box about the MediaBox's lower-left corner. media is a copy of the
                // old box, so writing /MediaBox first does not disturb the others. In the same
                // example a CropBox corner at 50, 50 moves to about 52.3, 51.3.
                const TPDFRectRec grown{media.Left + (box.Left - media.Left) * sx,
                                        media.Bottom + (box.Bottom - media.Bottom) * sy,
                                        media.Left + (box.Right - media.Left) * sx,
                                        media.Bottom + (box.Top - media.Bottom) * sy};
                page->SetValue(key, rectText(grown));
            }
        }

        const QByteArray text = matrixText(m);
        auto found = streams.find(text);
        if (found == streams.end()) {
            const int32_t number = NewObjectNumber();
            // New objects are appended, wherever earlier reads or writes left the position.
            UpdateStream()->seek(UpdateStream()->size());
            if (!WriteTextStreamObject(text, false, number, UpdateStream(), {}, handler, &Xref(), 0))
                return fail(QStringLiteral("the update cannot be written"));
            found = streams.emplace(text, number).first;
        }
        // Goes in front of the existing content, because a matrix affects just the operators after
        // it. The trailing space separates it from the next reference.
        const QByteArray prefix = num(found->second) + " 0 R ";

        // A single stream becomes an array of two, such as "[12 0 R 7 0 R]"; the old stream itself
        // is not rewritten.
        if (isStream) {
            const TPDFObjectRef ref = page->GetReference("/Contents");
            page->SetValue("/Contents", "[" + prefix + num(ref.Number) + ' ' + num(ref.Generation) + " R]");
        } else if (contentsType == vtArray) {
            page->SetValue("/Contents", "[" + prefix + contents->ArrayItemsText() + "]");
        } else {
            // An array of its own object: rewritten there when this page
            // alone names it; a page sharing it with others gets its own
            // copy, so that no other page takes this page's turn.
            if (!usersCounted) {
                // Counts over the whole document and not just the kept pages, since a page that is
                // not turned may name the same array. An unreadable page adds nothing to the
                // count.
                for (int32_t i = 0; i < count; ++i) {
                    std::unique_ptr<TPDFObject> other;
                    try {
                        other = document.PagesTree.GetPage(i);
                    } catch (const std::exception&) {
                    }
                    if (other && other->GetValueType("/Contents") == vtReference)
                        ++contentsUsers[other->GetReference("/Contents").Number];
                }
                usersCounted = true;
            }
            // An array named by two pages has a count of 2, so both get a copy inside the page.
            // One already rewritten in this run is not given a second matrix.
            const bool shared = contentsUsers[contents->Number] > 1 || arraysWritten.count(contents->Number) != 0;
            const QByteArray array = "[" + prefix + contents->ArrayItemsText() + "]";
            if (shared) {
                page->SetValue("/Contents", array);
            } else {
                // Rewritten under its own number, so the page's reference to it remains right.
                contents->Text = array;
                if (!WriteObject(*contents))
                    return fail(QStringLiteral("the update cannot be written"));
                arraysWritten.insert(contents->Number);
            }
        }
        // Needed even when the array was rewritten in its own object, since the grown boxes are
        // stored on the page.
        if (!WriteObject(*page))
            return fail(QStringLiteral("the update cannot be written"));
        // Provisional until the commit; the marks are taken back if FinishUpdate fails.
        markCorrected(k.Page);
        ++turned;
    }

    // The kept pages were all passed over, so the empty update is dropped. This counts as success,
    // with Changed still false.
    if (turned == 0) {
        CancelUpdate();
        CloseDocument();
        return true;
    }
    // 5. Trailer, cross-reference section, and the commit onto the file.
    if (!FinishUpdate(fileName, QString(), false, KeepFileTime, 0)) {
        // The corrections were not committed, so no page may claim one. Angles and notes stay for
        // the report.
        for (TDeskewPageResult& r : Results)
            r.Corrected = false;
        return false;
    }
    // Set after the commit succeeded, so true means the file was replaced.
    Changed = true;
    return true;
}

} // namespace tessivo::pdf::engine
