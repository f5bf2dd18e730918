// tessivo-probe previewhost FILE... [--clsid {CLSID}] [--out-of-process] [--stream] [--recreate] [--png OUT]
//   A preview-handler host control in a 400 x 300 window shows each FILE in
//   turn and prints one JSON line per file:
//   {"file","clsid","calls":[[name,"0x…"]],"initialised","previewing","note"}
//   --stream initialises from a stream over the file instead of its name;
//   --recreate makes the control's window anew after each file (the preview
//   must restart in it); --png grabs the window after the last file.
// tessivo-probe viewer --kind 0|1|6 FILE [--program PATH] [--again FILE2] [--reparent] [--hold MS] [--png OUT]
//   Loads FILE (then FILE2) into one outside viewer host and prints
//   {"kind","acrobatAvailable","loaded","note","pid","xid"} after each load;
//   with --hold, waits MS after each load and prints {"children": N} (X child
//   windows of the frame); --reparent moves the viewer to a second parent
//   after the loads; then ends the viewer and prints {"ended": true}.
// tessivo-probe filestream FILE OP...
//   Runs each OP on a file stream adapter over FILE (opened read-only) and
//   prints {"op","hr","pos","bytes"} per OP (bytes: hex of what was read).
//   OPs: seek:N:ORIGIN (0 set, 1 current, 2 end), read:N, stat, setsize:N.
// Exit codes: 0 done, 1 bad arguments, 2 a FILE cannot be opened (filestream).

#include "Probe.h"

#include "platform/com/HResult.h"
#include "reader/hosts/HostPreview.h"
#include "reader/hosts/ViewerHosts.h"
#include "shellsvc/previewproxy/PreviewHandlerProxy.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBrowser>
#include <QTimer>

#include <memory>

using namespace tessivo::probe;
using namespace tessivo::reader;
using tessivo::platform::hresultText;
using tessivo::platform::com::ComPtr;

namespace {

// Lets the window system and the viewer run for a while (the probe's own
// pause, asked for on the command line).
void hold(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The control with its window made anew, as when the window system recreates it.
class RecreatableHost final : public THostPreviewHandler {
public:
    using THostPreviewHandler::THostPreviewHandler;
    void recreateWindow()
    {
        destroy(true, true);
        create();
    }
};

int runPreviewHost(const Args& args)
{
    tessivo::shellsvc::RegisterPreviewHandlerProxy();
    QJsonArray calls; // outlives the control, which traces while it goes
    QWidget window;
    window.resize(400, 300);
    auto* host = new RecreatableHost(&window);
    host->setGeometry(0, 0, 400, 300);
    if (auto clsid = args.value("clsid"))
        host->ExplicitClassId = *clsid;
    host->OutOfProcess = args.has("out-of-process");
    window.show();
    host->CallTrace = [&calls](const QString& name, HRESULT hr) { calls.append(QJsonArray{name, hresultText(hr)}); };
    for (const QString& file : args.positional) {
        calls = QJsonArray();
        if (args.has("stream")) {
            host->Unload();
            std::unique_ptr<QFile> f = std::make_unique<QFile>(file);
            if (!f->open(QIODevice::ReadOnly))
                return cannotOpen(file, f->errorString());
            auto* adapter = new TFileStreamAdapter(f.release(), true);
            ComPtr<IStream> stream = ComPtr<IStream>::adopt(adapter);
            if (host->InitializeWithStream(stream.get(), 0) == S_OK)
                host->DoPreview();
            host->update();
        } else {
            host->ShowFile(file);
        }
        QApplication::processEvents();
        if (args.has("recreate"))
            host->recreateWindow();
        QApplication::processEvents();
        printJson(QJsonObject{{"file", file},
                              {"clsid", host->ClassIdText()},
                              {"calls", calls},
                              {"initialised", host->Initialised()},
                              {"previewing", host->Previewing()},
                              {"note", host->Previewing() ? QString() : host->NoteText()}});
    }
    if (auto png = args.value("png")) {
        if (!window.grab().save(*png, "PNG"))
            return fail("cannot write " + *png);
    }
    host->ShowFile(QString());
    return Ok;
}

int runViewer(const Args& args)
{
    bool ok = false;
    const int kind = args.value("kind").value_or(QString()).toInt(&ok);
    if (!ok)
        return fail("--kind 0|1|6 is needed");
    QString program = args.value("program").value_or(QString());
    if (program.isEmpty())
        FindSumatraPDFPath(program);
    const int holdMs = args.value("hold").value_or(QStringLiteral("0")).toInt();
    QWidget window;
    window.resize(400, 300);
    auto* panel = new QWidget(&window);
    panel->setGeometry(0, 0, 400, 300);
    auto* second = new QWidget(&window);
    second->setGeometry(0, 0, 400, 300);
    window.show();
    QApplication::processEvents();
    auto plugin = std::make_unique<TAcrobatPlugin>(panel, kind, program);
    QStringList files{args.positional.value(0)};
    if (auto again = args.value("again"))
        files << *again;
    auto report = [&](bool loaded) {
        TSumatraPDFFrame* frame = plugin->Frame();
        printJson(QJsonObject{{"kind", plugin->Kind},
                              {"acrobatAvailable", plugin->AcrobatAvailable},
                              {"loaded", loaded},
                              {"note", plugin->Notice},
                              {"pid", frame ? frame->ViewerPid() : 0},
                              {"xid", QString::number(frame ? frame->Xid() : 0)}});
        if (holdMs > 0) {
            hold(holdMs);
            printJson(QJsonObject{{"children", frame ? int(X11ChildWindows(frame->Xid()).size()) : 0}});
        }
    };
    for (const QString& file : files)
        report(plugin->LoadFile(file));
    if (args.has("reparent")) {
        plugin->SetParentControl(second);
        QApplication::processEvents();
        report(true);
    }
    if (auto png = args.value("png")) {
        if (!window.grab().save(*png, "PNG"))
            return fail("cannot write " + *png);
    }
    plugin.reset();
    printJson(QJsonObject{{"ended", true}});
    return Ok;
}

int runFileStream(const Args& args)
{
    const QString file = args.positional.value(0);
    auto f = std::make_unique<QFile>(file);
    if (!f->open(QIODevice::ReadOnly))
        return cannotOpen(file, f->errorString());
    auto* adapter = new TFileStreamAdapter(f.release(), true);
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(adapter);
    for (const QString& op : args.positional.mid(1)) {
        const QStringList parts = op.split(':');
        QJsonObject line{{"op", op}};
        HRESULT hr = E_INVALIDARG;
        QByteArray bytes;
        bool numOk = true;
        if (parts[0] == "seek" && parts.size() == 3) {
            LARGE_INTEGER move{parts[1].toLongLong(&numOk)};
            ULARGE_INTEGER pos{0};
            hr = stream->Seek(move, DWORD(parts[2].toUInt()), &pos);
        } else if (parts[0] == "read" && parts.size() == 2) {
            bytes.resize(int(parts[1].toUInt(&numOk)));
            ULONG got = 0;
            hr = stream->Read(bytes.data(), ULONG(bytes.size()), &got);
            bytes.truncate(int(got));
        } else if (parts[0] == "stat" && parts.size() == 1) {
            STATSTG st;
            hr = stream->Stat(&st, STATFLAG_NONAME);
            line["size"] = QString::number(st.cbSize.QuadPart);
        } else if (parts[0] == "setsize" && parts.size() == 2) {
            hr = stream->SetSize(ULARGE_INTEGER{parts[1].toULongLong(&numOk)});
        } else {
            return fail("unknown operation " + op);
        }
        if (!numOk)
            return fail("bad number in " + op);
        ULARGE_INTEGER pos{0};
        stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &pos);
        line["hr"] = hresultText(hr);
        line["pos"] = QString::number(pos.QuadPart);
        line["bytes"] = QString::fromLatin1(bytes.toHex());
        printJson(line);
    }
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"previewhost",
                       "previewhost FILE... [--clsid {CLSID}] [--out-of-process] [--stream] [--recreate] [--png OUT]",
                       runPreviewHost, 1, -1, {"clsid", "png"}, false, true});
TESSIVO_PROBE_COMMAND({"viewer",
                       "viewer --kind 0|1|6 FILE [--program PATH] [--again FILE2] [--reparent] [--hold MS] [--png OUT]",
                       runViewer, 1, 1, {"kind", "program", "again", "hold", "png"}, false, true});
TESSIVO_PROBE_COMMAND({"filestream", "filestream FILE OP... (seek:N:ORIGIN read:N stat setsize:N)", runFileStream, 2,
                       -1, {}});
