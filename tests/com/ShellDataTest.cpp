/*
 * Tests the shell data pieces through their Win32 and COM style calls: file lists as CF_HDROP,
 * file streams, the menu model and property sheet pages. Many checks sit at the edges, such as a
 * buffer that is too small, a block cut short, an index past the end or a null handle, and they
 * compare exact counts and error codes. What a call hands out has to be given back by the test:
 * the storage medium, the name from Stat, the menus and the pages.
 */
#include "TestSupport.h"

#include "platform/com/ComPtr.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellMenu.h"
#include "platform/shell/ShellPages.h"

#include <gtest/gtest.h>

using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::platform::shell;
using namespace tessivo::test;

namespace {

// The names hold a space and accented letters, so both the round trip and the lengths below depend
// on correct UTF-16 handling.
TEST(FileDataObject, OffersTheFilesAsHDropAndNothingElse)
{
    const QStringList files{QStringLiteral("/tmp/a b.pdf"), QStringLiteral("/tmp/\u00e9t\u00e9.pdf"), QStringLiteral("/x")};
    ComPtr<IDataObject> data;
    ASSERT_EQ(createFileDataObject(files, data.put()), S_OK);
    EXPECT_EQ(filesFromDataObject(data.get()), files);

    // Only the clipboard format is set, so the request depends on the defaults of the other
    // fields.
    FORMATETC fmt;
    fmt.cfFormat = CF_HDROP;
    STGMEDIUM medium;
    ASSERT_EQ(data->GetData(&fmt, &medium), S_OK);
    // Index 0xFFFFFFFF asks for the number of files instead of a name.
    EXPECT_EQ(DragQueryFileW(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0), 3u);
    // A null buffer asks for the length without the terminator. The second name has 5 units for
    // /tmp/, 3 for the accented word and 4 for .pdf, which makes 12; counting UTF-8 bytes would
    // give 14.
    EXPECT_EQ(DragQueryFileW(medium.hGlobal, 1, nullptr, 0), 12u);
    WCHAR small[5];
    EXPECT_EQ(DragQueryFileW(medium.hGlobal, 0, small, 5), 4u) << "cut to the buffer with its terminator";
    EXPECT_EQ(QString::fromUtf16(small), QStringLiteral("/tmp"));
    // With three files the last index is 2, so 3 is the first one out of range.
    EXPECT_EQ(DragQueryFileW(medium.hGlobal, 3, small, 5), 0u);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(medium.tymed, TYMED_NULL);

    FORMATETC other;
    other.cfFormat = 1; // CF_TEXT
    EXPECT_EQ(data->QueryGetData(&other), DV_E_FORMATETC);
    EXPECT_EQ(data->GetData(&other, &medium), DV_E_FORMATETC);
    // The right format in the wrong medium has its own error code, distinct from that of an
    // unknown format.
    FORMATETC stream = fmt;
    stream.tymed = TYMED_ISTREAM;
    EXPECT_EQ(data->QueryGetData(&stream), DV_E_TYMED);
}

// The block is written through its handle as a plain pointer, without GlobalLock, so the test
// relies on the handle being the memory's address.
TEST(FileDataObject, DamagedDropBlocksGiveNothing)
{
    // A block whose last name has no terminator, and one whose offset points past its end.
    HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + 4 * sizeof(WCHAR));
    DROPFILES head;
    std::memcpy(h, &head, sizeof head);
    WCHAR* names = reinterpret_cast<WCHAR*>(static_cast<char*>(h) + sizeof(DROPFILES));
    // The four units are a, null, b, c, and the block ends right after c. Only the first name is
    // terminated, so the count is 1 and index 1 gives nothing.
    names[0] = u'a';
    names[1] = 0;
    names[2] = u'b';
    names[3] = u'c';
    EXPECT_EQ(DragQueryFileW(h, 0xFFFFFFFFu, nullptr, 0), 1u);
    EXPECT_EQ(DragQueryFileW(h, 1, nullptr, 0), 0u);
    // The names would now start far outside the block, so the reader has to check the offset
    // against the block's size before it looks for any.
    head.pFiles = 4096;
    std::memcpy(h, &head, sizeof head);
    EXPECT_EQ(DragQueryFileW(h, 0xFFFFFFFFu, nullptr, 0), 0u);
    GlobalFree(h);
    EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFFu, nullptr, 0), 0u);
}

// Hand-made CF_HDROP blocks: the header, then names of either width.
TEST(FileDataObject, DropBlocksOfEitherWidthReadWithinTheirSize)
{
    // Joins a header and the raw names, then drops the last cut bytes. The cut counts bytes, not
    // characters, so a wide unit takes two.
    auto block = [](bool wide, std::uint32_t offset, const QByteArray& names, std::size_t cut = 0) {
        DROPFILES head;
        head.pFiles = offset;
        head.fWide = wide ? TRUE : FALSE;
        QByteArray b(reinterpret_cast<const char*>(&head), sizeof head);
        b += names;
        return b.left(b.size() - qsizetype(cut));
    };
    // Adds no terminator; the callers append the null bytes themselves.
    auto utf16 = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    // Two zero bytes end the first name. Of the last four, two end the second name and two end the
    // list.
    const QByteArray wideNames = utf16(QStringLiteral("/a/\u00e9t\u00e9.pdf")) + QByteArray(2, '\0')
        + utf16(QStringLiteral("/b c.jpg")) + QByteArray(4, '\0');
    // The explicit length is needed because the text has nulls inside it. The 24 bytes are two
    // names of 10, the null between them and three nulls at the end, the last being the literal's
    // own.
    const QByteArray narrowNames = QByteArray("/a/one.pdf\0/b/two.txt\0\0", 24);
    const std::uint32_t h = sizeof(DROPFILES);
    // For wide names a cut of 2 takes only the null that ends the list, so both names stay. A cut
    // of 6 also takes the second name's null and its last letter, and that name is dropped. The
    // narrow cut of 3 takes all the closing nulls and drops the second name likewise.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList files;
    } cases[] = {
        {"wide", block(true, h, wideNames), {QStringLiteral("/a/\u00e9t\u00e9.pdf"), "/b c.jpg"}},
        {"narrow", block(false, h, narrowNames), {"/a/one.pdf", "/b/two.txt"}},
        {"no final terminator", block(true, h, wideNames, 2), {QStringLiteral("/a/\u00e9t\u00e9.pdf"), "/b c.jpg"}},
        {"last name cut", block(true, h, wideNames, 6), {QStringLiteral("/a/\u00e9t\u00e9.pdf")}},
        {"narrow name cut", block(false, h, narrowNames, 3), {"/a/one.pdf"}},
        {"offset past the end", block(true, 4096, wideNames), {}},
        {"offset inside the header", block(true, 4, wideNames), {}},
        {"header cut", block(true, h, QByteArray()).left(8), {}},
        {"no names", block(true, h, QByteArray(2, '\0')), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filesFromHDropBlock(c.bytes.constData(), std::size_t(c.bytes.size())), c.files);
    }
    EXPECT_TRUE(filesFromHDropBlock(nullptr, 100).isEmpty());
}

TEST(FileStream, ReadsSeeksAndNamesItsFile)
{
    const QString path = testTempDir() + "/stream.bin";
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    ComPtr<IStream> s;
    ASSERT_EQ(createFileStream(path, STGM_READ, s.put()), S_OK);
    char buf[16] = {};
    ULONG got = 0;
    EXPECT_EQ(s->Read(buf, 4, &got), S_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("0123"));
    LARGE_INTEGER move;
    // Two back from the end of ten bytes is position 8, which leaves two bytes for the read of 16
    // below.
    move.QuadPart = -2;
    ULARGE_INTEGER pos;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 8u);
    EXPECT_EQ(s->Read(buf, 16, &got), S_OK);
    EXPECT_EQ(got, 2u) << "a short read at the end is not an error";
    EXPECT_EQ(s->Write("x", 1, &got), STG_E_ACCESSDENIED);

    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(fromWide(st.pwcsName), path);
    EXPECT_EQ(st.cbSize.QuadPart, 10u);
    EXPECT_EQ(st.type, STGTY_STREAM);
    // The high half of a FILETIME is zero only for about the first seven minutes of 1601, so a
    // nonzero one shows that the time was filled in.
    EXPECT_NE(st.mtime.dwHighDateTime, 0u);
    // Stat allocates the name for its caller, who frees it with the task allocator.
    // STATFLAG_NONAME below avoids the allocation.
    CoTaskMemFree(st.pwcsName);
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);

    ComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    // Moving by zero from the current place only asks for the position, which is 8 plus the 2
    // bytes read.
    EXPECT_EQ(clone->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 10u) << "a clone starts where its source stands";
}

TEST(FileStream, OpenFailuresAndWrites)
{
    ComPtr<IStream> s;
    EXPECT_EQ(createFileStream(testTempDir() + "/missing", STGM_READ, s.put()), STG_E_FILENOTFOUND);
    EXPECT_FALSE(s);
    EXPECT_EQ(createFileStream(testTempDir(), STGM_READ, s.put()), STG_E_ACCESSDENIED) << "a folder is no stream";
    // Creating a file needs write access, so combining it with read-only mode is refused.
    EXPECT_EQ(createFileStream(testTempDir() + "/x", STGM_READ | STGM_CREATE, s.put()), STG_E_INVALIDFLAG);
    // The access modes are 0, 1 and 2 for read, write and both, so 3 names none of them.
    EXPECT_EQ(createFileStream(testTempDir() + "/x", 3, s.put()), STG_E_INVALIDFLAG);

    const QString path = testTempDir() + "/new.bin";
    ASSERT_EQ(createFileStream(path, STGM_READWRITE | STGM_CREATE, s.put()), S_OK);
    ULONG n = 0;
    EXPECT_EQ(s->Write("hello", 5, &n), S_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(s->SetSize(ULARGE_INTEGER{3}), S_OK);
    EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    // The stream is let go before the file is read back by its path. SetSize has cut hello to its
    // first three bytes.
    s.reset();
    EXPECT_EQ(readFileBytes(path), QByteArray("hel"));
}

TEST(MenuModel, ItemsSubmenusAndLookups)
{
    const HMENU root = CreatePopupMenu();
    const HMENU sub = CreatePopupMenu();
    ASSERT_NE(root, 0u);
    // Each insertion at position 0 pushes the earlier items down, so the submenu ends up as Ten,
    // separator, Eleven.
    ASSERT_TRUE(InsertMenuW(sub, 0, MF_BYPOSITION | MF_STRING, 11, u"Eleven"));
    ASSERT_TRUE(InsertMenuW(sub, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(InsertMenuW(sub, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, 10, u"Ten"));
    // With MF_POPUP the id argument carries the submenu's handle, and such an item reports no
    // command id of its own.
    ASSERT_TRUE(InsertMenuW(root, 0, MF_BYPOSITION | MF_POPUP, sub, u"Sub"));
    ASSERT_TRUE(InsertMenuW(root, 99, MF_BYPOSITION | MF_STRING, 5, u"Five")) << "past the end appends";

    EXPECT_EQ(GetMenuItemCount(root), 2);
    EXPECT_EQ(GetSubMenu(root, 0), sub);
    EXPECT_EQ(GetMenuItemID(root, 0), 0xFFFFFFFFu);
    EXPECT_EQ(GetMenuItemID(root, 1), 5u);
    const auto items = menuItems(sub);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, QStringLiteral("Ten"));
    EXPECT_TRUE(items[0].state & MFS_GRAYED);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].id, 11u);

    // By command, the whole tree is searched.
    WCHAR text[4];
    MENUITEMINFOW info;
    info.fMask = MIIM_STRING | MIIM_ID;
    info.dwTypeData = text;
    info.cch = 4;
    ASSERT_TRUE(GetMenuItemInfoW(root, 11, FALSE, &info));
    EXPECT_EQ(QString::fromUtf16(text), QStringLiteral("Ele")) << "cut to the buffer";
    EXPECT_EQ(info.wID, 11u);
    info.dwTypeData = nullptr;
    ASSERT_TRUE(GetMenuItemInfoW(root, 11, FALSE, &info));
    EXPECT_EQ(info.cch, 6u) << "without a buffer the length is told";
    EXPECT_FALSE(GetMenuItemInfoW(root, 12, FALSE, &info));

    // Command 10 lives in the submenu, yet the call on the root reaches it and leaves two of the
    // three items.
    EXPECT_TRUE(DeleteMenu(root, 10, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(sub), 2);
    EXPECT_TRUE(DestroyMenu(root)); // and its submenu with it (ASan sees a leak otherwise)
    // An invalid handle gives -1, which keeps it apart from an empty menu.
    EXPECT_EQ(GetMenuItemCount(0), -1);
    EXPECT_FALSE(DestroyMenu(0));
}

// The page callback is a plain function, so its count has to live outside the test.
int g_released = 0;
// Only the release message counts. The nonzero answer matters for the create message, where zero
// would refuse the page.
UINT countRelease(HWND, UINT message, PROPSHEETPAGEW*)
{
    if (message == PSPCB_RELEASE)
        ++g_released;
    return 1;
}

TEST(PropertySheetPages, KeepTheirTitleAndTellTheirRelease)
{
    QString title = QStringLiteral("Page title");
    PROPSHEETPAGEW page;
    page.dwFlags = PSP_USETITLE | PSP_USECALLBACK;
    page.pszTitle = reinterpret_cast<LPCWSTR>(title.utf16());
    page.pfnCallback = &countRelease;
    HPROPSHEETPAGE h = CreatePropertySheetPageW(&page);
    ASSERT_NE(h, nullptr);
    // The caller's text changes after the page is made, so the old title can only come from a copy
    // the page took.
    title = QStringLiteral("changed after");
    EXPECT_EQ(propertySheetPageTitle(h), QStringLiteral("Page title"));
    EXPECT_EQ(createPropertySheetPageContent(h, nullptr), nullptr) << "a page without content makes none";
    // Cleared just before the destruction, so that the count covers this one call.
    g_released = 0;
    EXPECT_TRUE(DestroyPropertySheetPage(h));
    EXPECT_EQ(g_released, 1);
    PROPSHEETPAGEW bad;
    bad.dwSize = 4;
    EXPECT_EQ(CreatePropertySheetPageW(&bad), nullptr);
}

} // namespace
