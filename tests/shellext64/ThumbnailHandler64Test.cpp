// The 64-bit library's thumbnail handler over a stand-in remote: what it
// forwards, when it creates the remote, and what it answers without one.

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registration.h"
#include "shellext32/HandlerList.h"
#include "shellext64/ThumbnailHandler64.h"
#include "shellsvc/thumbnail/ThumbnailBus.h"
#include "shellsvc/thumbnail/ThumbnailClass.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform::com;

namespace {

// What the program's provider would be: it notes the calls it gets.
class StandInProvider final : public ComObject<IInitializeWithStream, IInitializeWithFile, IThumbnailProvider> {
public:
    HRESULT Initialize(IStream*, DWORD mode) override
    {
        ++streamCalls;
        return mode == 7 ? E_FAIL : S_OK;
    }
    HRESULT Initialize(LPCWSTR path, DWORD) override
    {
        ++fileCalls;
        lastPath = QString::fromUtf16(path);
        return S_OK;
    }
    HRESULT GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha) override
    {
        *bitmap = QImage(int(cx), int(cx) / 2, QImage::Format_ARGB32);
        *alpha = WTSAT_RGB;
        return S_OK;
    }
    int streamCalls = 0, fileCalls = 0;
    QString lastPath;
};

class ThumbnailHandler64 : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerClassProxyMaker(shellsvc::CLSID_TVPDFThumbnailHandler,
                                [this](const QString& name, REFCLSID, REFIID riid, void** object) {
                                    ++created;
                                    service = name;
                                    if (refuse)
                                        return RPC_E_DISCONNECTED;
                                    return provider->QueryInterface(riid, object);
                                });
    }
    void TearDown() override { unregisterClassProxyMaker(shellsvc::CLSID_TVPDFThumbnailHandler); }

    void registerProvider()
    {
        ASSERT_EQ(registerLocalServer(shellsvc::CLSID_TVPDFThumbnailHandler, {}, "/opt/t/PDF-Tessivo",
                                      QLatin1String(shellsvc::thumbnailbus::kServiceName)),
                  S_OK);
    }

    ComPtr<TPDFTVThumbnailHandler> handler()
    {
        ComPtr<IThumbnailProvider> made;
        EXPECT_EQ(CreateTVThumbnailHandler(CLSID_PDFTessivoThumbnail, IThumbnailProvider::iid, made.putVoid()), S_OK);
        return ComPtr<TPDFTVThumbnailHandler>(static_cast<TPDFTVThumbnailHandler*>(made.get()));
    }

    ComPtr<StandInProvider> provider = ComPtr<StandInProvider>::adopt(new StandInProvider);
    int created = 0;
    bool refuse = false;
    QString service;
};

const char16_t kPath[] = u"/data/a.pdf";

} // namespace

TEST_F(ThumbnailHandler64, GetThumbnailBeforeInitializeIsEFailAndCreatesNothing)
{
    registerProvider();
    auto h = handler();
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), E_FAIL);
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(h->HasRemote());
}

TEST_F(ThumbnailHandler64, ForwardsEveryCallAndASecondInitializeReusesTheRemote)
{
    registerProvider();
    auto h = handler();
    EXPECT_EQ(static_cast<IInitializeWithFile*>(h.get())->Initialize(reinterpret_cast<LPCWSTR>(kPath), 0), S_OK);
    EXPECT_EQ(provider->lastPath, QStringLiteral("/data/a.pdf"));
    EXPECT_EQ(service, QLatin1String(shellsvc::thumbnailbus::kServiceName));
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(nullptr, 7), E_FAIL)
        << "the remote's own answer";
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(nullptr, 0), S_OK);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(provider->fileCalls, 1);
    EXPECT_EQ(provider->streamCalls, 2);
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(h->GetThumbnail(100, &image, &alpha), S_OK);
    EXPECT_EQ(image.size(), QSize(100, 50));
    EXPECT_EQ(alpha, WTSAT_RGB);
    // The remote is released with the handler.
    const ULONG before = provider->referenceCount();
    h.reset();
    EXPECT_EQ(provider->referenceCount(), before - 1);
}

TEST_F(ThumbnailHandler64, WithoutAProgramToServeItInitializeIsENotImplAndGetThumbnailEFail)
{
    // Registered, but the service cannot be reached.
    registerProvider();
    refuse = true;
    auto h = handler();
    EXPECT_EQ(static_cast<IInitializeWithFile*>(h.get())->Initialize(reinterpret_cast<LPCWSTR>(kPath), 0), E_NOTIMPL);
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(nullptr, 0), E_NOTIMPL);
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), E_FAIL);
    EXPECT_EQ(created, 2) << "each Initialize tries again";

    // Not registered at all: the maker is never reached.
    ASSERT_EQ(unregisterClass(shellsvc::CLSID_TVPDFThumbnailHandler), S_OK);
    refuse = false;
    auto g = handler();
    EXPECT_EQ(static_cast<IInitializeWithFile*>(g.get())->Initialize(reinterpret_cast<LPCWSTR>(kPath), 0), E_NOTIMPL);
    EXPECT_EQ(created, 2);
}
