// The 64-bit library's sheet handler in this process: which selections get
// the "InfoEdit" page, and the reference the page holds on its handler.

#include "TestSupport.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellPages.h"
#include "shellext32/HandlerList.h"
#include "shellext64/PropertySheetHandler64.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;

namespace {

// What collect() works on: the test passes its address through AddPages as the LPARAM. With accept
// false the callback turns the page down and pages stays empty.
struct Collected {
    QList<HPROPSHEETPAGE> pages;
    bool accept = true;
};

BOOL collect(HPROPSHEETPAGE page, LPARAM param)
{
    auto* c = reinterpret_cast<Collected*>(param);
    if (c->accept)
        c->pages << page;
    return c->accept;
}

TEST(PropertySheet64, OnlyPdfFilesGetThePageAndItHoldsTheHandler)
{
    const QString dir = tessivo::test::testTempDir() + "/sheet64";
    // x.pdf is made as a folder, so it has the right ending without being a file; it must not
    // count as a PDF.
    ASSERT_TRUE(QDir().mkpath(dir + "/x.pdf"));
    ASSERT_TRUE(tessivo::test::writeFileBytes(dir + "/c.txt", "x"));
    ASSERT_TRUE(tessivo::test::writeFileBytes(dir + "/a.pdf", "x"));
    struct Case {
        QStringList files;
        bool accept;
        HRESULT init, add;
        int pages;
    };
    const std::vector<Case> cases = {
        {{dir + "/c.txt", dir + "/x.pdf"}, true, S_FALSE, S_FALSE, 0}, // no PDF file: no page
        {{dir + "/x.pdf", dir + "/a.pdf"}, true, S_OK, S_OK, 1},       // the folder is dropped
        {{dir + "/a.pdf"}, false, S_OK, S_FALSE, 0},                   // the callback refuses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(' ').toStdString());
        com::ComPtr<IShellExtInit> init;
        ASSERT_EQ(CreateTVPropertySheetHandler(CLSID_PDFTessivoPropertySheet, IShellExtInit::iid, init.putVoid()), S_OK);
        com::ComPtr<IDataObject> data;
        ASSERT_EQ(shell::createFileDataObject(c.files, data.put()), S_OK);
        EXPECT_EQ(init->Initialize(nullptr, data.get(), nullptr), c.init);
        com::ComPtr<IShellPropSheetExt> ext = init.as<IShellPropSheetExt>();
        ASSERT_TRUE(ext);
        Collected collected;
        collected.accept = c.accept;
        // AddRef returns the count after adding, so one less is the count before the probe, and
        // the Release below evens it out. The count is taken after as() so that ext's own
        // reference is already in it.
        const ULONG before = init->AddRef() - 1;
        init->Release();
        EXPECT_EQ(ext->AddPages(&collect, reinterpret_cast<LPARAM>(&collected)), c.add);
        // Stops the test on a mismatch, because pages[0] is read below.
        ASSERT_EQ(collected.pages.size(), c.pages);
        EXPECT_EQ(ext->ReplacePage(0, &collect, 0), E_NOTIMPL);
        // An added page holds one reference until it is released.
        ULONG now = init->AddRef() - 1;
        init->Release();
        // One page taken gives before + 1. With none offered, or the page refused, the count must
        // stay at before, so a refused page leaves no reference behind.
        EXPECT_EQ(now, before + ULONG(c.pages));
        if (c.pages) {
            EXPECT_EQ(shell::propertySheetPageTitle(collected.pages[0]), "InfoEdit");
            // Destroying the page must give its reference back. init and ext still hold theirs, so
            // the handler can be asked for its count afterwards.
            DestroyPropertySheetPage(collected.pages[0]);
            now = init->AddRef() - 1;
            init->Release();
            EXPECT_EQ(now, before);
        }
    }
}

} // namespace
