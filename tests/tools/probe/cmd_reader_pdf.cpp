// The reader's PDF document kind (one JSON line per record; exit 0, 1 bad
// arguments, 2 a failure named on standard error):
//   reader-dest TEXT
//     A destination text as pinned tabs and favourites keep it:
//     {"kind","page","viewKind","params":[...]} with null for a parameter
//     not given, or {"kind":null} when the text names no destination;
//     with --write also "text", the place written back as text.
//   reader-save FILE OUT [--password P] [--doc-rotate D] [--rotate PAGE:D]...
//     Opens FILE in the reader, turns the document and pages (from 1) as
//     the view does, then Save As OUT: {"saved":bool,"error":""}; exit 2
//     when the copy was not saved.
//   reader-stream-check NAME [--no-stat]
//     Whether the preview pane takes a stream that reports NAME (or, with
//     --no-stat, fails to say its name) for a PDF: {"hr":"0x..."}.

#include "Probe.h"
#include "ReaderSession.h"

#include "platform/com/Unknown.h"
#include "platform/shell/ShellInterfaces.h"
#include "reader/pdf/PdfDestination.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "shellsvc/preview/PreviewHandlerContainer.h"

#include <QJsonArray>
#include <cstring>

namespace {

int runReaderDest(const tessivo::probe::Args& args)
{
    tessivo::reader::TPDFLink link;
    tessivo::reader::ParseDestinationText(args.positional[0], link);
    if (link.Kind == 0) {
        tessivo::probe::printJson({{"kind", QJsonValue()}});
        return tessivo::probe::Ok;
    }
    QJsonArray params;
    for (size_t i = 0; i < link.Params.size(); ++i)
        params.append(link.HasParam[i] ? QJsonValue(double(link.Params[i])) : QJsonValue());
    QJsonObject record{{"kind", int(link.Kind)}, {"page", link.PageIndex}, {"viewKind", link.ViewKind}, {"params", params}};
    if (args.has("write"))
        record.insert("text", tessivo::reader::DestinationToText(link));
    tessivo::probe::printJson(record);
    return tessivo::probe::Ok;
}

// A stream that only answers Stat, as a caller's stream reports its name.
class NamedStream final : public tessivo::platform::com::ComObject<IStream> {
public:
    NamedStream(const QString& name, bool statFails) : m_name(name), m_statFails(statFails) {}
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (m_statFails)
            return E_FAIL;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        if (!(flags & STATFLAG_NONAME)) {
            const size_t bytes = size_t(m_name.size() + 1) * sizeof(char16_t);
            stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (!stat->pwcsName)
                return E_OUTOFMEMORY;
            std::memcpy(stat->pwcsName, m_name.utf16(), bytes);
        }
        return S_OK;
    }

private:
    QString m_name;
    bool m_statFails;
};

int runReaderStreamCheck(const tessivo::probe::Args& args)
{
    auto stream = tessivo::platform::com::ComPtr<IStream>::adopt(
        new NamedStream(args.positional[0], args.has(QStringLiteral("no-stat"))));
    const HRESULT hr = tessivo::shellsvc::CheckStreamIsPDF(stream.get());
    tessivo::probe::printJson({{"hr", tessivo::probe::hexCode(quint32(hr))}});
    return tessivo::probe::Ok;
}

int runReaderSave(const tessivo::probe::Args& args)
{
    using namespace tessivo::reader;
    bool ok = true;
    int docRotation = 0;
    if (auto d = args.value(QStringLiteral("doc-rotate")))
        docRotation = d->toInt(&ok);
    if (!ok || docRotation % 90 != 0)
        return tessivo::probe::fail(QStringLiteral("--doc-rotate takes a multiple of 90"), 1);
    std::vector<std::pair<int, int>> pageRotations;
    for (const QString& item : args.values(QStringLiteral("rotate"))) {
        const QStringList parts = item.split(u':');
        bool pageOk = false, degreesOk = false;
        const int page = parts.size() == 2 ? parts[0].toInt(&pageOk) : 0;
        const int degrees = parts.size() == 2 ? parts[1].toInt(&degreesOk) : 0;
        if (!pageOk || !degreesOk || page < 1 || degrees % 90 != 0)
            return tessivo::probe::fail(QStringLiteral("--rotate takes PAGE:DEGREES"), 1);
        pageRotations.emplace_back(page - 1, degrees);
    }
    tessivo::probe::TReaderSession session;
    QString error;
    if (!session.Open(args.positional[0], args.values(QStringLiteral("password")), false, false, error))
        return tessivo::probe::fail(error, 2);
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
    if (!handler || !handler->Loaded)
        return tessivo::probe::fail(QStringLiteral("The document cannot be opened: %1").arg(session.OpenErrorText()), 2);
    handler->SetRotation(-1, docRotation);
    for (const auto& [page, degrees] : pageRotations) {
        if (page >= handler->GetPageCount())
            return tessivo::probe::fail(QStringLiteral("The document has no page %1").arg(page + 1), 2);
        handler->SetRotation(page, degrees);
    }
    const bool saved = handler->SaveCopy(args.positional[1], error);
    tessivo::probe::printJson({{"saved", saved}, {"error", error}});
    return saved ? tessivo::probe::Ok : tessivo::probe::fail(error, 2);
}

} // namespace

TESSIVO_PROBE_COMMAND({"reader-save", "reader-save FILE OUT [--password P] [--doc-rotate D] [--rotate PAGE:D]...",
                       runReaderSave, 2, 2, {"doc-rotate", "rotate"}, true});
TESSIVO_PROBE_COMMAND({"reader-dest", "reader-dest TEXT [--write]", runReaderDest, 1, 1, {}});
TESSIVO_PROBE_COMMAND({"reader-stream-check", "reader-stream-check NAME [--no-stat]", runReaderStreamCheck, 1, 1,
                       {}});
