// preview-pane FILE [--stream] [--size WxH] [--standalone] [--hold MS]
// [--previewers] [--metadata [--rename-row] [--set NAME=TEXT]... [--save]
// [--answer yes|no]]: the
// preview pane in this process, without the bus: initialised from the file
// (or a stream over it), sized, previewed, with the window driver's records
// on standard output. It ends after MS ms (default: at once), unloading the
// pane first and telling how long Unload took and whether the reader's
// worker was still busy after it. --previewers also prints the previewer
// list and each file type's offered previewers with its choice. --metadata
// shows the metadata pane (with the file-name row by --rename-row), types
// each TEXT into the row of the property NAME, saves with --save (answering
// the question for a missing folder with --answer, default no) and prints
// {"rows","warning","saved","path","error"}.

#include "Probe.h"
#include "ReaderSession.h"

#include "core/shell/ShellFunctions.h"
#include "core/ui/WindowDriver.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include "reader/form/ReaderForm.h"

namespace tessivo {
namespace {

using namespace tessivo::shellsvc;

int runPreviewPane(const probe::Args& args)
{
    QSize size(640, 480);
    if (const auto text = args.value("size")) {
        const QStringList parts = text->split(u'x');
        if (parts.size() != 2 || parts[0].toInt() <= 0 || parts[1].toInt() <= 0)
            return probe::fail(QStringLiteral("--size is WxH"));
        size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    const QString file = args.positional[0];
    TWindowDriver::EchoToStdout(true);
    auto* pane = new TPreviewPaneForm;
    platform::com::ComPtr<IPreviewHandlerContainer> container(static_cast<IPreviewHandlerContainer*>(pane));
    if (args.has("standalone"))
        pane->StandAlone->setChecked(true);
    HRESULT hr;
    if (args.has("stream")) {
        platform::com::ComPtr<IStream> stream;
        if (FAILED(DynSHCreateStreamOnFileEx(file, STGM_READ, 0, false, nullptr, stream.put())) || !stream)
            return probe::fail(QStringLiteral("Cannot read ") + file);
        hr = container->InitializeWithStream(stream.get(), STGM_READ);
    } else {
        hr = container->InitializeWithFile(reinterpret_cast<LPCWSTR>(file.utf16()), STGM_READ);
    }
    const RECT r{0, 0, size.width(), size.height()};
    container->SetRect(&r);
    const HRESULT preview = SUCCEEDED(hr) ? container->DoPreview() : hr;
    probe::printJson({{"initialize", int(hr)}, {"doPreview", int(preview)}, {"state", pane->DriverState()}});
    if (args.has("metadata")) {
        pane->RenameFromMetadataPane->setChecked(args.has("rename-row"));
        if (!pane->ViewMetadataPane->isChecked()) {
            pane->ViewMetadataPane->setChecked(true);
            pane->ViewMetadataPaneClick();
        } else {
            pane->LoadMetadata();
        }
        QString error;
        for (const QString& set : args.values("set")) {
            const qsizetype eq = set.indexOf(u'=');
            const QString name = set.left(eq);
            const QJsonArray rows = pane->MetadataVST->DrivenState().value("rows").toArray();
            int row = -1;
            for (int i = 0; i < rows.size(); ++i)
                if (rows[i].toObject().value("name").toString() == name)
                    row = i;
            if (eq < 0 || row < 0) {
                error = QStringLiteral("the pane has no row of %1").arg(name);
                break;
            }
            pane->MetadataVSTNewText(row, 1, set.mid(eq + 1));
        }
        bool saved = false;
        if (error.isEmpty() && args.has("save")) {
            const bool yes = args.value("answer").value_or(QString()) == QLatin1String("yes");
            pane->ConfirmMakeFolder = [yes](const QString&) { return yes; };
            saved = pane->SaveMetadataBtnClick();
            error = pane->LastSaveError();
        }
        const QJsonObject state = pane->MetadataVST->DrivenState();
        probe::printJson({{"rows", state.value("rows")},
                          {"warning", pane->WarningShown() ? pane->WarningText() : QString()},
                          {"saved", saved},
                          {"path", pane->MetadataFileName()},
                          {"error", error}});
    }
    if (args.has("previewers")) {
        QJsonArray previewers;
        for (const TPDFReaderInfo& info : pane->Previewers())
            previewers.append(QJsonObject{{"rt", info.ReaderType}, {"ft", info.PluginType}, {"data", info.Data},
                                          {"name", info.Name}});
        QJsonObject types;
        for (const auto& [key, list] : pane->FileTypeReaders()) {
            QJsonArray items;
            for (int index : list.Items)
                items.append(index);
            types.insert(key, QJsonObject{{"list", items}, {"selected", list.Selected}});
        }
        probe::printJson({{"previewers", previewers}, {"types", types}});
    }
    const int hold = args.value("hold").value_or(QStringLiteral("0")).toInt();
    QDeadlineTimer deadline(std::max(0, hold));
    probe::TReaderSession::ServeUntil([&] { return deadline.hasExpired(); }, std::max(0, hold) + 1000);
    QElapsedTimer unload;
    unload.start();
    container->Unload();
    const qint64 unloadMs = unload.elapsed();
    int workers = 0;
    if (reader::TDocumentReaderForm* form = pane->BuiltinReader())
        for (const auto& handler : form->Documents().Handlers())
            workers += handler->WorkerRunning() && !handler->Idle ? 1 : 0;
    probe::printJson({{"unloadMs", unloadMs}, {"busyWorkersAfterUnload", workers}});
    TWindowDriver::EchoToStdout(false);
    return SUCCEEDED(preview) ? probe::Ok : probe::Failure;
}

} // namespace
} // namespace tessivo

TESSIVO_PROBE_COMMAND({"preview-pane",
                       "preview-pane FILE [--stream] [--size WxH] [--standalone] [--hold MS] [--previewers] "
                       "[--metadata [--rename-row] [--set NAME=TEXT]... [--save] [--answer yes|no]]",
                       tessivo::runPreviewPane, 1, 1, {"size", "hold", "set", "answer"}, false, true});
