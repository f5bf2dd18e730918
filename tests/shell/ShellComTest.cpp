// A file's info tip, data object and stream name through the COM-like layer,
// and the late-bound functions that take or give its interfaces. Handlers
// come from the sample extension library, registered in this test's own
// settings store.

#include "core/shell/ShellFunctions.h"
#include "core/shell/ShellItems.h"

#include "../com/ComTestSupport.h"
#include "TestSupport.h"

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <gtest/gtest.h>

using namespace tessivo;
using tessivo::platform::com::ComObject;
using tessivo::platform::com::ComPtr;

namespace {

// Returns the path even when the write fails, since EXPECT only records the failure. The folder is
// shared, so a second file of the same name replaces the first.
QString makeFile(const QString& name, const QByteArray& data)
{
    const QString path = tessivo::test::testTempDir() + '/' + name;
    EXPECT_TRUE(tessivo::test::writeFileBytes(path, data));
    return path;
}

// Registers the sample library's handlers for the test's lifetime.
struct SampleRegistration {
    // Loading hands out both entry points through the out parameters, and an empty text means
    // success. A constructor cannot hold an ASSERT, which returns from the function, so the test
    // itself has to check reg before relying on the handlers.
    SampleRegistration()
    {
        const QString why = platform::com::loadLibraryForRegistration(tessivo::test::sampleLibraryPath(), &reg, &unreg);
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        if (reg) {
            EXPECT_EQ(reg(), S_OK);
        }
    }
    ~SampleRegistration()
    {
        // The entry point may be null when loading failed, so it is called only if one was found.
        if (unreg)
            unreg();
    }
    DllRegisterServerFn reg = nullptr;
    DllUnregisterServerFn unreg = nullptr;
};

TEST(ShellItemsCom, InfoTipComesFromTheHandlerRegisteredForTheType)
{
    // The length matters: the tip expected below names these 123 bytes.
    const QString pdf = makeFile("report.pdf", QByteArray(123, 'x'));
    const QString txt = makeFile("notes.txt", "text");
    // A non-empty start value tells an output that was cleared from one that was never touched.
    QString tip = "left over";
    // Nothing registered yet.
    EXPECT_FALSE(GetShellInfoTip(pdf, tip));
    EXPECT_TRUE(tip.isEmpty());
    {
        // The inner scope sets how long the registration lasts. Its destructor unregisters at the
        // closing brace, so the last check of this test runs without a handler again.
        SampleRegistration sample;
        ASSERT_NE(sample.reg, nullptr);
        ASSERT_TRUE(GetShellInfoTip(pdf, tip));
        EXPECT_EQ(tip, "Sample: report.pdf, 123 bytes");

        struct Case {
            const char* what;
            QString path;
        } refused[] = {
            {"a type without a handler", txt},
            {"a missing file", tessivo::test::testTempDir() + "/missing.pdf"},
            {"a folder", tessivo::test::testTempDir()},
            {"no name", QString()},
        };
        // The missing file also ends in .pdf, a type that has a handler at this point, so its
        // refusal comes from the absent file and not from the type.
        for (const Case& c : refused) {
            tip = "left over";
            EXPECT_FALSE(GetShellInfoTip(c.path, tip)) << c.what;
            EXPECT_TRUE(tip.isEmpty()) << c.what;
        }
    }
    // Unregistered again: no tip.
    EXPECT_FALSE(GetShellInfoTip(pdf, tip));
}

TEST(ShellItemsCom, DataObjectHoldsTheFile)
{
    const QString pdf = makeFile("data.pdf", "%PDF-1.4\n");
    IDataObject* object = reinterpret_cast<IDataObject*>(&object);
    ASSERT_TRUE(GetShellDataObject(pdf, &object));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(platform::shell::filesFromDataObject(object), QStringList{QFileInfo(pdf).absoluteFilePath()});
    // The caller owns a reference to the object it was given, so it must release it before the
    // variable is used for the next one.
    object->Release();

    // A relative name is made absolute.
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process, so it is changed just for the relative name
    // and put back below for the tests that follow.
    ASSERT_TRUE(QDir::setCurrent(tessivo::test::testTempDir()));
    ASSERT_TRUE(GetShellDataObject("data.pdf", &object));
    EXPECT_EQ(platform::shell::filesFromDataObject(object), QStringList{QFileInfo(pdf).absoluteFilePath()});
    object->Release();
    QDir::setCurrent(before);

    // The pointer starts as its own address, a non-null value that is never followed. The null
    // found after the call therefore proves that a failing call clears its output.
    object = reinterpret_cast<IDataObject*>(&object);
    EXPECT_FALSE(GetShellDataObject(tessivo::test::testTempDir() + "/missing.pdf", &object));
    EXPECT_EQ(object, nullptr);
    EXPECT_FALSE(GetShellDataObject(QString(), &object));
    EXPECT_FALSE(GetShellDataObject(pdf, nullptr));
}

// A stream whose statistics fail after handing out a name: the name is freed
// all the same (the leak checker watches) and none is reported.
class FailingStatStream final : public ComObject<IStream> {
public:
    explicit FailingStatStream(bool giveName) : giveName_(giveName) {}
    // Apart from Stat the stream methods refuse, so a name could come from nowhere but the
    // statistics.
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // With giveName_ false, pwcsName is left as the caller passed it, so the caller has to have
    // set it to a known value before it decides whether to free anything.
    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        if (giveName_) {
            static const char16_t name[] = u"half.pdf";
            // The name comes from the COM task allocator because the receiver of a STATSTG frees
            // it with CoTaskMemFree. sizeof counts the terminator: 9 units of 2 bytes are 18
            // bytes.
            stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(name)));
            std::memcpy(stat->pwcsName, name, sizeof(name));
        }
        return STG_E_ACCESSDENIED;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    bool giveName_;
};

TEST(ShellItemsCom, StreamNameFromItsStatistics)
{
    const QString pdf = makeFile("named.pdf", "%PDF-1.4\n");
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::shell::createFileStream(pdf, STGM_READ, stream.put()), S_OK);
    EXPECT_EQ(GetIStreamName(stream.get()), pdf);
    // A null stream gives an empty name instead of a crash. A null and an empty QString compare
    // equal, so either would pass.
    EXPECT_EQ(GetIStreamName(nullptr), QString());
    for (const bool giveName : {false, true}) {
        auto* failing = new FailingStatStream(giveName);
        EXPECT_EQ(GetIStreamName(failing), QString()) << giveName;
        failing->Release();
    }
}

TEST(LateBoundCom, AssocHandlersEndAndRefuseAnEmptyName)
{
    // A type nothing declares: an enumeration that ends at once.
    std::unique_ptr<IEnumAssocHandlers> handlers;
    // An unknown type is no error: the call succeeds and gives an enumerator without entries.
    ASSERT_EQ(DynSHAssocEnumHandlers("/x/none.zzqqx-tessivo", ASSOC_FILTER_RECOMMENDED, handlers), S_OK);
    ASSERT_TRUE(handlers);
    std::shared_ptr<IAssocHandler> handler;
    // S_FALSE is a success code too, so a loop over the handlers must compare with S_OK; one that
    // tests SUCCEEDED would not see the end.
    EXPECT_EQ(handlers->Next(handler), S_FALSE);
    EXPECT_FALSE(handler);
    // handlers still holds the enumerator from the first call, so the check after this one shows
    // that a refused call empties it.
    EXPECT_EQ(DynSHAssocEnumHandlers(QString(), ASSOC_FILTER_RECOMMENDED, handlers), E_INVALIDARG);
    EXPECT_FALSE(handlers);
}

TEST(LateBoundCom, StreamOnFile)
{
    const QString folder = tessivo::test::testTempDir() + "/streams";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The macro sets the failure bit and facility 7 around the code: 80 is 0x50, which gives
    // 0x80070050.
    constexpr HRESULT fileExists = HRESULT_FROM_WIN32(80);
    struct Case {
        const char* what;
        const char* name;
        // Says whether the loop writes the file before the call. Each row has a name of its own,
        // so no row finds a file left by another.
        bool exists;
        std::uint32_t mode;
        bool create;
        HRESULT expected;
        const char* contentAfter; // nullptr: the file does not exist afterwards
    } cases[] = {
        {"read an existing file", "a.pdf", true, STGM_READ, false, S_OK, "old content"},
        {"read a missing file", "b.pdf", false, STGM_READ, false, STG_E_FILENOTFOUND, nullptr},
        {"create a missing file", "c.pdf", false, STGM_WRITE, true, S_OK, ""},
        {"create over an existing file", "d.pdf", true, STGM_WRITE, true, fileExists, "old content"},
        {"STGM_CREATE empties an existing file", "e.pdf", true, STGM_WRITE | STGM_CREATE, true, S_OK, ""},
        {"STGM_CREATE without create", "f.pdf", true, STGM_WRITE | STGM_CREATE, false, S_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder + '/' + c.name;
        if (c.exists) {
            // The fixed text lets the later check tell a file that was kept, "old content", from
            // one that was emptied, "".
            ASSERT_TRUE(tessivo::test::writeFileBytes(path, "old content"));
        }
        IStream* stream = reinterpret_cast<IStream*>(&stream);
        EXPECT_EQ(DynSHCreateStreamOnFileEx(path, c.mode, 0x80, c.create, nullptr, &stream), c.expected);
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(GetIStreamName(stream), path);
            // STGM_READ is zero, so it cannot be tested as a bit; comparing the whole mode picks
            // the reading rows.
            if (c.mode == STGM_READ) {
                char buffer[32] = {};
                ULONG read = 0;
                // The buffer is larger than the file: 32 bytes are asked for, 11 arrive, and the
                // result is still S_OK. The count in read marks where the data ends.
                EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
                EXPECT_EQ(QByteArray(buffer, int(read)), QByteArray("old content"));
            }
            // Released before the file is read back, so the content is checked with the stream
            // given up.
            stream->Release();
        } else {
            EXPECT_EQ(stream, nullptr);
        }
        // The pointer is tested, not the text: "" means the file exists and is empty, while
        // nullptr means it must not exist.
        if (c.contentAfter) {
            EXPECT_EQ(tessivo::test::readFileBytes(path), QByteArray(c.contentAfter));
        } else {
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }

    // The first row left this file behind, so the calls below are refused for their arguments and
    // not for a missing file.
    const QString existing = folder + "/a.pdf";
    ComPtr<IStream> templateStream;
    ASSERT_EQ(platform::shell::createFileStream(existing, STGM_READ, templateStream.put()), S_OK);
    IStream* stream = reinterpret_cast<IStream*>(&stream);
    EXPECT_EQ(DynSHCreateStreamOnFileEx(existing, STGM_READ, 0, false, templateStream.get(), &stream), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    // Without a place for the stream the answer is E_INVALIDARG as well.
    EXPECT_EQ(DynSHCreateStreamOnFileEx(existing, STGM_READ, 0, false, nullptr, nullptr), E_INVALIDARG);
}

} // namespace
