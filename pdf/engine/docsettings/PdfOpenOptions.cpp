/*
 * Moves a document's opening settings between its catalog and a plain record. Reading opens the
 * file, turns names into indexes through the name tables and closes it again; a name that is not
 * in its table falls back to index 0, the default. Writing goes in a fixed order: open, begin the
 * update, change the catalog in memory, write it, finish. The Change flags pick the groups to
 * touch, and the caller's record may come back corrected where its page or magnification could not
 * be used.
 */
#include "pdf/engine/docsettings/PdfOpenOptions.h"

#include <cmath>

namespace tessivo::pdf::engine {

namespace {

// Runs in the same order as the pointers from viewerFlags, because both are walked with one index;
// a flag added or moved here must be added or moved there too.
const std::array<const char*, 6> kViewerFlags = {"/HideToolbar",  "/HideMenubar",  "/HideWindowUI",
                                                 "/FitWindow",    "/CenterWindow", "/DisplayDocTitle"};

// The search starts at 1 because 0 is also the answer for a name not found: "/UseNone" and an
// unknown "/Foo" both give 0.
template <size_t N>
uint8_t indexOf(const std::array<QByteArray, N>& names, const QByteArray& name)
{
    for (size_t i = 1; i < N; ++i)
        if (names[i] == name)
            return uint8_t(i);
    return 0;
}

// The pointers lead into o itself, so storing through them fills the caller's record, and they
// must not outlive it.
std::array<bool*, 6> viewerFlags(TOpenOptions& o)
{
    return {&o.HideToolbar, &o.HideMenubar, &o.HideWindowUI, &o.FitWindow, &o.CenterWindow, &o.DisplayDocTitle};
}

// A zoom factor as a percentage text: 1.25 gives "125%", 1.333 "133.3%".
QByteArray percentText(double zoom) { return QByteArray::number(zoom * 100, 'g', 15) + '%'; }

// The items of /OpenAction's /D array after the page: the view's name and
// its numbers.
void readZoom(const QByteArray& view, const std::vector<QByteArray>& operands, TOpenZoom& zoom)
{
    // The operands of /XYZ are left, top and zoom, so the third one counts: "/XYZ null null 1.25"
    // gives "125%". A "null" does not parse and a 0 is not above 0, so both leave the default kind
    // in place.
    if (view == "/XYZ") {
        bool ok = false;
        const double z = operands.size() >= 3 ? operands[2].toDouble(&ok) : 0;
        if (ok && z > 0 && std::isfinite(z)) {
            zoom.ZoomKind = zkPercent;
            zoom.ZoomText = percentText(z);
        }
    } else if (view == "/Fit" || view == "/FitB")
        zoom.ZoomKind = zkFitPage;
    else if (view == "/FitV" || view == "/FitBV")
        zoom.ZoomKind = zkFitHeight;
    else if (view == "/FitH")
        zoom.ZoomKind = zkFitWidth;
    else if (view == "/FitBH")
        zoom.ZoomKind = zkFitVisibleWidth;
}

// The destination's view for zoom: "null" keeps the viewer's current value.
QByteArray viewText(TOpenZoom& zoom)
{
    switch (zoom.ZoomKind) {
    case zkPercent: {
        const int cut = zoom.ZoomText.indexOf('%');
        bool ok = false;
        // The percentage becomes a factor again: "150%" gives 1.5 and so "/XYZ null null 1.50".
        // Without a "%" nothing is parsed and ok stays false.
        const double z = cut < 0 ? 0 : zoom.ZoomText.left(cut).trimmed().toDouble(&ok) / 100;
        if (ok && z > 0 && std::isfinite(z))
            return "/XYZ null null " + QByteArray::number(z, 'f', 2);
        // The caller's record is reset too, because WriteOptions looks at ZoomKind afterwards to
        // decide whether /OpenAction is needed.
        zoom.ZoomKind = zkDefault;
        break;
    }
    case zkFitPage: return "/Fit";
    case zkFitHeight: return "/FitV null";
    case zkFitWidth: return "/FitH null";
    case zkFitVisibleWidth: return "/FitBH null";
    default: break;
    }
    return "/XYZ null null null";
}

bool emptyDictionary(const QByteArray& text)
{
    // White space goes first, so that "<< >>" counts as empty as well.
    QByteArray t = text;
    t.replace(' ', "").replace('\r', "").replace('\n', "").replace('\t', "");
    return t == "<<>>";
}

} // namespace

const std::array<QByteArray, 4>& NonFullScreenPageModeNames()
{
    static const std::array<QByteArray, 4> names = {"/UseNone", "/UseOutlines", "/UseThumbs", "/UseOC"};
    return names;
}

const std::array<QByteArray, 7>& PageLayoutNames()
{
    // The empty first entry keeps index 0 for "no layout"; indexOf skips it, and WriteOptions
    // removes the key for it.
    static const std::array<QByteArray, 7> names = {"",           "/SinglePage",     "/OneColumn",  "/TwoColumnLeft",
                                                    "/TwoColumnRight", "/TwoPageLeft", "/TwoPageRight"};
    return names;
}

const std::array<QByteArray, 6>& PageModeNames()
{
    static const std::array<QByteArray, 6> names = {"/UseNone",    "/UseOutlines", "/UseThumbs",
                                                    "/FullScreen", "/UseOC",       "/UseAttachments"};
    return names;
}

TPDFOpenOptions::TPDFOpenOptions(const TDocOpenParams& params) : TPDFCustomUpdateDoc(params) {}

bool TPDFOpenOptions::ReadOptions(const QString& fileName, TOpenOptions& options)
{
    // Reset before opening, so a failed open leaves the defaults and not the values of an earlier
    // file.
    options = TOpenOptions{};
    if (!OpenDocument(fileName))
        return false;
    TPDFObject& catalog = *Document()->Catalog;
    if (auto prefs = catalog.GetKeyObject("/ViewerPreferences"); prefs && prefs->Kind == vtDictionary) {
        const auto flags = viewerFlags(options);
        for (size_t i = 0; i < kViewerFlags.size(); ++i)
            *flags[i] = prefs->GetBoolean(kViewerFlags[i], false);
        // The name comes without its slash while the table holds it with one, so the slash is put
        // back before the search.
        const QByteArray mode = prefs->GetNameValue("/NonFullScreenPageMode");
        options.NonFullScreenPageMode = mode.isEmpty() ? 0 : indexOf(NonFullScreenPageModeNames(), "/" + mode);
        options.DirectionR2L = prefs->GetNameValue("/Direction") == "R2L";
    }
    if (const QByteArray layout = catalog.GetNameValue("/PageLayout"); !layout.isEmpty())
        options.PageLayout = indexOf(PageLayoutNames(), "/" + layout);
    if (const QByteArray mode = catalog.GetNameValue("/PageMode"); !mode.isEmpty())
        options.PageMode = indexOf(PageModeNames(), "/" + mode);
    auto action = catalog.GetKeyObject("/OpenAction");
    if (action && action->Kind == vtDictionary && action->GetNameValue("/S") == "GoTo") {
        auto dest = action->GetKeyObject("/D");
        if (dest && dest->Kind == vtArray && dest->ItemCount() >= 1) {
            // Only a reference is looked up as a page; with another first item OpenPage stays 1,
            // but the view after it is still read.
            if (pdf::GetValueType(dest->Items->Items[0]) == vtReference) {
                auto page = dest->GetItem(0);
                const int32_t index =
                    page ? Document()->PagesTree.IndexOfPage(TPDFObjectRef{page->Number, page->Generation}) : -1;
                // The page tree counts from 0 and the record from 1: index 4 becomes page 5, and a
                // page not found (-1) becomes page 1.
                options.OpenPage = index >= 0 ? index + 1 : 1;
            }
            if (dest->ItemCount() >= 2 && dest->Items->Items[1].startsWith('/')) {
                std::vector<QByteArray> operands(dest->Items->Items.begin() + 2, dest->Items->Items.end());
                readZoom(dest->Items->Items[1], operands, options.Zoom);
            }
        }
    }
    CloseDocument();
    return true;
}

bool TPDFOpenOptions::WriteOptions(const QString& sourceName, const QString& targetName, TOpenOptions& options,
                                   bool createBackup, bool keepFileTimes)
{
    LastError.clear();
    if (!OpenDocument(sourceName))
        return false;
    if (!BeginUpdate()) {
        CloseDocument();
        return false;
    }
    TPDFDocument* doc = Document();
    TPDFObject& catalog = *doc->Catalog;
    bool ok = true;
    if (ChangeViewerPref) {
        // Only the record's keys are set or removed: a preference it does
        // not hold (print scaling, duplex, ...) stays.
        const TPDFObjectRef ref = catalog.GetReference("/ViewerPreferences");
        // A referenced dictionary is loaded by its own object number, so that it can be rewritten
        // under that number below; a direct one is put back into the catalog as text.
        std::unique_ptr<TPDFObject> prefs = ref.Number > 0 ? TPDFObject::Create(doc->State, ref)
                                                           : catalog.GetKeyObject("/ViewerPreferences");
        if (!prefs || prefs->Kind != vtDictionary) {
            prefs = TPDFObject::CreateFromText("<<>>");
            if (ref.Number > 0)
                prefs->Number = 0; // an indirect value that is no dictionary is replaced by a direct one
        }
        const auto flags = viewerFlags(options);
        // A flag that is off is removed instead of written as false, which reads back the same
        // because ReadOptions takes a missing key as false.
        for (size_t i = 0; i < kViewerFlags.size(); ++i)
            prefs->SetValue(kViewerFlags[i], *flags[i] ? std::optional<QByteArray>(" true") : std::nullopt);
        const uint8_t mode = options.NonFullScreenPageMode;
        prefs->SetValue("/NonFullScreenPageMode",
                        mode > 0 && mode < NonFullScreenPageModeNames().size()
                            ? std::optional<QByteArray>(NonFullScreenPageModeNames()[mode])
                            : std::nullopt);
        prefs->SetValue("/Direction", options.DirectionR2L ? std::optional<QByteArray>(" /R2L") : std::nullopt);
        // A number that still matches means the indirect dictionary was kept: it is written by
        // itself and the catalog's reference stays. Otherwise the dictionary is placed in the
        // catalog, or the key is dropped when nothing is left in it.
        if (ref.Number > 0 && prefs->Number == ref.Number)
            ok = WriteObject(*prefs);
        else
            catalog.SetValue("/ViewerPreferences",
                             emptyDictionary(prefs->Text) ? std::nullopt : std::optional<QByteArray>(prefs->Text));
    }
    if (ChangePageLayout) {
        const uint8_t i = options.PageLayout;
        catalog.SetValue("/PageLayout", i > 0 && i < PageLayoutNames().size()
                                            ? std::optional<QByteArray>(" " + PageLayoutNames()[i])
                                            : std::nullopt);
    }
    if (ChangePageMode) {
        const uint8_t i = options.PageMode;
        catalog.SetValue("/PageMode", i > 0 && i < PageModeNames().size()
                                          ? std::optional<QByteArray>(PageModeNames()[i])
                                          : std::nullopt);
    }
    if (ChangeOpenAction) {
        // Must come before the test for the default kind below, since an unusable percentage is
        // turned into zkDefault here.
        const QByteArray view = viewText(options.Zoom);
        TPDFPagesTree& pages = doc->PagesTree;
        if (options.OpenPage < 1 || options.OpenPage > pages.Count)
            options.OpenPage = 1;
        // Page 1 with the default zoom is what ReadOptions reports without an /OpenAction, so the
        // key is removed.
        if (options.Zoom.ZoomKind == zkDefault && options.OpenPage == 1)
            catalog.SetValue("/OpenAction", std::nullopt);
        else if (pages.Count > 0) {
            // For a page held in object 12 0 and a zoom of "150%" the text is "<</D[12 0 R /XYZ
            // null null 1.50]/S/GoTo>>".
            const TPDFObjectRef page = pages.GetPageRef(options.OpenPage - 1);
            catalog.SetValue("/OpenAction", "<</D[" + QByteArray::number(page.Number) + ' ' +
                                                QByteArray::number(page.Generation) + " R " + view + "]/S/GoTo>>");
        }
    }
    // Written after the groups, as they all change this one object in memory. If the preferences
    // could not be written, the catalog is skipped and the update cancelled.
    ok = ok && WriteObject(catalog);
    if (!ok) {
        LastError = QStringLiteral("the update cannot be written");
        CancelUpdate();
        CloseDocument();
        return false;
    }
    return FinishUpdate(sourceName, targetName, createBackup, keepFileTimes, 0);
}

} // namespace tessivo::pdf::engine
