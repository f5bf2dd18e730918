// tessivo-index-worker: reads PDF files for the search index's crawl, one
// request at a time, in a process of its own, so that a damaged or hostile
// file can crash it, hang it or make it grow without harming the crawl. It
// ends with its parent.
//
// Requests come on standard input, replies go out on the descriptor that was
// standard output; standard output itself is pointed at /dev/null so that
// nothing a library prints can break the frames.

#include "shell/props/MetadataPropertyStore.h"
#include "pdf/content/textextract/TextExtractor.h"
#include "platform/propsys/PropSys.h"
#include "shellsvc/searchindex/IndexColumns.h"
#include "shellsvc/searchindex/IndexWorkerProtocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tessivo;
using namespace tessivo::searchindex;

namespace {

// Fault injection for the crawl's own tests: "abort:NAME", "hang:NAME" or
// "grow:NAME" makes the worker fail that way on the file named NAME.
void injectFault(const QString& path)
{
    const QString fault = qEnvironmentVariable("TESSIVO_INDEX_WORKER_FAULT");
    const int colon = fault.indexOf(QLatin1Char(':'));
    if (colon < 0 || QFileInfo(path).fileName() != fault.mid(colon + 1))
        return;
    const QString kind = fault.left(colon);
    if (kind == QLatin1String("abort"))
        std::abort();
    if (kind == QLatin1String("hang"))
        for (;;)
            ::pause();
    if (kind == QLatin1String("grow")) {
        std::vector<char*> blocks;
        for (;;) {
            char* b = static_cast<char*>(std::malloc(16 << 20));
            if (!b)
                ::pause();
            for (size_t i = 0; i < (16u << 20); i += 4096)
                b[i] = 1;
            blocks.push_back(b);
        }
    }
}

QVariant storedValue(const PROPVARIANT& v, bool& ok)
{
    ok = true;
    switch (v.vt) {
    case VT_LPWSTR: return QString::fromUtf16(reinterpret_cast<const char16_t*>(v.pwszVal));
    case VT_VECTOR | VT_LPWSTR: {
        QStringList items;
        for (ULONG i = 0; i < v.calpwstr.cElems; ++i)
            if (v.calpwstr.pElems[i])
                items << QString::fromUtf16(reinterpret_cast<const char16_t*>(v.calpwstr.pElems[i]));
        return items.join(QStringLiteral("; "));
    }
    case VT_FILETIME: {
        const quint64 ticks = (quint64(v.filetime.dwHighDateTime) << 32) | v.filetime.dwLowDateTime;
        // 100-ns intervals since 1601; the epoch is 11644473600 s later.
        const qint64 ms = qint64(ticks / 10000) - 11644473600000LL;
        return IsoDateText(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case VT_UI1: return qint64(v.bVal);
    case VT_I2: return qint64(v.iVal);
    case VT_UI2: return qint64(v.uiVal);
    case VT_I4: return qint64(v.lVal);
    case VT_UI4: return qint64(v.ulVal);
    case VT_I8: return qint64(v.hVal);
    case VT_UI8: return qint64(v.uhVal);
    case VT_BOOL: return qint64(v.boolVal ? 1 : 0);
    default: ok = false; return {};
    }
}

void readProperties(const QString& path, TWorkerReply& reply)
{
    TMetadataPropertyStore store(CreateMetadataFieldsList(false), TFeatureSet(0), TPropertyHandlerOpt{}, true);
    if (store.InitializeWithFile(path, STGM_READ | STGM_SHARE_DENY_NONE) != S_OK)
        return;
    DWORD count = 0;
    store.GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        PROPVARIANT v;
        PropVariantInit(&v);
        if (store.GetAt(i, &key) == S_OK && store.GetValue(key, &v) == S_OK && v.vt != VT_EMPTY) {
            const TIndexColumn* column = FindIndexColumn(store.PropertyName(store.IndexOfKey(key)));
            bool ok = false;
            QVariant value = storedValue(v, ok);
            // The index keeps each column's kind: numbers the store gives as
            // text become numbers, dates ISO text.
            if (ok && column && value.typeId() == QMetaType::QString) {
                if (column->kind == TColumnKind::Integer) {
                    const qint64 n = value.toString().trimmed().toLongLong(&ok);
                    value = n;
                } else if (column->kind == TColumnKind::Date) {
                    const QDateTime t = ParseIndexDate(value);
                    ok = t.isValid();
                    value = IsoDateText(t);
                }
            }
            if (column && column->source == TColumnSource::Prop && ok
                && !(value.typeId() == QMetaType::QString && value.toString().isEmpty())) {
                reply.Props.emplace_back(column->name, value);
                const QString text = value.toString();
                if (column->name == QLatin1String("System.Title"))
                    reply.Title = text;
                else if (column->name == QLatin1String("System.Author"))
                    reply.Author = text;
                else if (column->name == QLatin1String("System.Subject"))
                    reply.Subject = text;
                else if (column->name == QLatin1String("System.Keywords"))
                    reply.Keywords = text;
            }
        }
        PropVariantClear(&v);
    }
}

TWorkerReply readFile(const QString& path, int64_t textLimit)
{
    TWorkerReply reply;
    injectFault(path);
    auto extractor = pdf::textextract::CreatePDFTextExtractor(path);
    if (!extractor) {
        reply.State = itemFailed;
        reply.Error = QStringLiteral("not a readable PDF file");
        return reply;
    }
    const int32_t pages = extractor->GetPageCount();
    bool unsupported = false;
    if (pages == 0 && !extractor->CheckPassword(QString(), unsupported)) {
        // Without its password a file gives only its name and file facts.
        reply.State = itemEncrypted;
        reply.Error = unsupported ? QStringLiteral("its encryption is not supported")
                                  : QStringLiteral("a password is needed to open it");
        return reply;
    }
    readProperties(path, reply);
    QByteArray text;
    for (int32_t page = 0; page < pages; ++page) {
        QString pageText;
        if (!extractor->GetPageText(page, pageText, 0, false))
            continue;
        text += pageText.toUtf8();
        text += '\n';
        if (text.size() > textLimit) {
            // Cut at the limit, on a character's first byte.
            qsizetype end = qsizetype(textLimit);
            while (end > 0 && (uchar(text[end]) & 0xC0) == 0x80)
                --end;
            text.truncate(end);
            reply.Cut = true;
            break;
        }
    }
    reply.Text = QString::fromUtf8(text);
    return reply;
}

} // namespace

int main(int argc, char** argv)
{
    // The crawl kills its workers when it ends; a crawl that is killed
    // itself takes them along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 2 && QByteArray(argv[1]) == "--parent" && ::getppid() != QByteArray(argv[2]).toLongLong())
        return 1;
    const int replies = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (replies < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
        return 1;
    ::close(null);
    ::fcntl(replies, F_SETFD, FD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QCoreApplication app(argc, argv);

    QByteArray request;
    while (ReadFrame(STDIN_FILENO, request)) {
        QString path;
        int64_t limit = 0;
        if (!DecodeWorkerRequest(request, path, limit))
            return 1;
        TWorkerReply reply;
        try {
            reply = readFile(path, limit);
        } catch (const std::exception& e) {
            reply = TWorkerReply();
            reply.State = itemFailed;
            reply.Error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            reply = TWorkerReply();
            reply.State = itemFailed;
            reply.Error = QStringLiteral("reading it failed");
        }
        QByteArray body = EncodeWorkerReply(reply);
        if (quint64(body.size()) > kMaxWorkerFrame) {
            // Properties beyond every reason: the file is recorded as failed.
            TWorkerReply tooMuch;
            tooMuch.State = itemFailed;
            tooMuch.Error = QStringLiteral("its properties are too large");
            body = EncodeWorkerReply(tooMuch);
        }
        if (!WriteFrame(replies, body))
            return 1;
    }
    return 0;
}
