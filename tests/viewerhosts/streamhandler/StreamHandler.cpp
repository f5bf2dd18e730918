// A preview handler that takes its input only as a stream, for ".vhs" files:
// Initialize refuses a stream whose first bytes are "FAIL"; DoPreview reads
// the stream again and fails when it can no longer be read, so a host that
// closes the file too early is seen.

#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"
#include "platform/com/Registration.h"
#include "platform/shell/ShellInterfaces.h"

#include <cstring>

using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace {

// The registration functions and the class table below must all use this same id, or the
// registered handler cannot be created.
constexpr CLSID CLSID_StreamPreview = guidLiteral("{5C0E7E2A-3B7D-4F39-9E0B-6A1C2D8E4F11}");
const QString kExt = QStringLiteral(".vhs");

// Expects Initialize, then SetWindow, then DoPreview; DoPreview answers E_UNEXPECTED when either
// of the first two has not succeeded in setting its state.
class StreamPreview final : public ComObject<IInitializeWithStream, IPreviewHandler> {
public:
    HRESULT Initialize(IStream* stream, DWORD) override
    {
        if (!stream)
            return E_INVALIDARG;
        char head[4] = {};
        ULONG got = 0;
        // A stream shorter than four bytes is accepted, even an empty one, since the comparison
        // needs all four.
        if (FAILED(stream->Read(head, sizeof head, &got)) || (got == 4 && std::memcmp(head, "FAIL", 4) == 0))
            return E_FAIL;
        m_stream = ComPtr<IStream>(stream);
        return S_OK;
    }
    HRESULT SetWindow(HWND parent, const RECT* rect) override
    {
        // Parent 0 with a valid rectangle still returns S_OK here; the failure shows up later, in
        // DoPreview.
        m_windowSet = rect != nullptr && parent != 0;
        return rect ? S_OK : E_INVALIDARG;
    }
    HRESULT SetRect(const RECT* rect) override { return rect ? S_OK : E_INVALIDARG; }
    HRESULT DoPreview() override
    {
        if (!m_stream || !m_windowSet)
            return E_UNEXPECTED;
        LARGE_INTEGER zero{0};
        char byte = 0;
        ULONG got = 0;
        // Goes back to the start because Initialize has already moved the position. Comparing with
        // S_OK instead of using FAILED also refuses S_FALSE, so an empty stream that passed
        // Initialize fails here.
        if (m_stream->Seek(zero, STREAM_SEEK_SET, nullptr) != S_OK || m_stream->Read(&byte, 1, &got) != S_OK || got != 1)
            return E_UNEXPECTED;
        return S_OK;
    }
    HRESULT Unload() override
    {
        // DoPreview fails after this until Initialize supplies a new stream.
        m_stream.reset();
        return S_OK;
    }
    HRESULT SetFocus() override { return S_OK; }
    HRESULT QueryFocus(HWND* window) override
    {
        if (window)
            *window = 0;
        return S_FALSE;
    }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    ComPtr<IStream> m_stream;
    bool m_windowSet = false;
};

HRESULT regStream(const QString& path)
{
    const HRESULT a = registerInprocServer(CLSID_StreamPreview, QStringLiteral("Stream preview"), path);
    const HRESULT b = registerShellHandler(kExt, ShellHandlerKind::Preview, {}, CLSID_StreamPreview);
    // Both steps run even if the first fails, and the first failure is the one reported.
    return FAILED(a) ? a : b;
}

HRESULT unregStream()
{
    // Undone in the reverse order of regStream, so the extension never points to a class already
    // removed.
    const HRESULT a = unregisterShellHandler(kExt, ShellHandlerKind::Preview, {}, CLSID_StreamPreview);
    const HRESULT b = unregisterClass(CLSID_StreamPreview);
    return FAILED(a) ? a : b;
}

const ModuleClass kClasses[] = {
    {CLSID_StreamPreview, &makeFactory<StreamPreview>, &regStream, &unregStream},
};

} // namespace

namespace tessivo::platform::com {
std::span<const ModuleClass> moduleClasses()
{
    // The span only refers to the static table, which lives as long as the module is loaded.
    return kClasses;
}
} // namespace tessivo::platform::com
