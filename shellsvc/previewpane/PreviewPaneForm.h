#pragma once
// TPreviewPaneForm: the window a preview-handler object drives. It sits as a
// child inside the file manager's preview window (on X11, through a native
// host panel parented to the foreign window) or floats stand-alone, and hosts
// one previewer in its PreviewPanel: the built-in reader in preview mode, a
// preview handler registered in the settings store, or an outside viewer.
//
// The window counts the references to its IPreviewHandlerContainer itself
// and deletes itself with the last one, saving its settings. Everything runs
// on the UI thread.

#include "shellsvc/preview/PreviewHandlerContainer.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellsvc/previewpane/MetadataPane.h"
#include "shellsvc/previewpane/PreviewerList.h"
#include "core/shell/openwith/ShellOpenWith.h"

#include <QIcon>
#include <QJsonObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QToolBar;
class QToolButton;
class QWindow;
class QTreeWidget;

namespace tessivo::reader {
class TAcrobatPlugin;
class TDocumentReaderForm;
class THostPreviewHandler;
} // namespace tessivo::reader

namespace tessivo::shellsvc {

// Where the window keeps its options, under the user's root.
inline constexpr const char* kPreviewPaneSettingsKey = "Software\\PDFTessivo\\Options\\PreviewHandler";
// The tooltip of everything that a later build will fill in.
inline constexpr const char* kNotAvailableHere = "Not available in this build";

// A panel with a caption, as the previewers' notes are shown.
class TCaptionPanel : public QWidget {
    Q_OBJECT
public:
    explicit TCaptionPanel(QWidget* parent = nullptr);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    QColor FontColor;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
};

class TPreviewPaneForm : public QWidget, public IPreviewHandlerContainer {
    Q_OBJECT
public:
    // extraPreviewers come right after the built-in entry (index 0), before
    // the ones the machine offers.
    explicit TPreviewPaneForm(std::vector<TPDFReaderInfo> extraPreviewers = {});
    ~TPreviewPaneForm() override;

    // IUnknown, with the window's own count.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IPreviewHandlerContainer.
    HWND GetWindowHandle() override;
    void SetBackgroundColor(COLORREF color) override;
    void SetFont(const LOGFONTW* font) override;
    void SetRect(const RECT* rect) override;
    void SetTextColor(COLORREF color) override;
    void SetParentWindow(HWND parent) override;
    void Unload() override;
    BOOL HandleTabKey() override;
    void SetFocus() override;
    void SetSite(IUnknown* site) override;
    BOOL ReleaseOnUnload() override { return FALSE; }
    HRESULT InitializeWithFile(LPCWSTR path, DWORD mode) override;
    HRESULT InitializeWithStream(IStream* stream, DWORD mode) override;
    HRESULT DoPreview() override;

    // Previewers.
    const std::vector<TPDFReaderInfo>& Previewers() const { return m_previewers; }
    int CurrentPreviewerIndex() const { return m_current; }
    // The previewers offered per file type (key: the type's ProgID, else its
    // extension), and the entry of the last file's type (-1 before any).
    const std::vector<std::pair<QString, TFileTypeReadersIndexList>>& FileTypeReaders() const
    {
        return m_fileTypeReaders;
    }
    int CurrentFileType() const { return m_currentFileType; }
    int SumatraIndex() const { return m_sumatraIndex; }
    const QString& BuiltinExtensions() const { return m_builtinExtensions; }
    bool ChoosePreviewerForFile(const QString& name, bool select);
    bool SelectSavedPreviewer(const TPDFReaderInfo& entry);
    // Fills ChoosePreviewerMnu for the current type when it was built for
    // another one or is empty.
    void UpdatePreviewerMenu();
    void PreviewerMenuItemClick(QAction* item);
    // Chooses the current type's previewer named name: false when the
    // type offers none of that name.
    bool ChoosePreviewerByName(const QString& name);
    // "Open with": the handler bound to OpenWithMnuItem and
    // OpenExternalToolButton, made on first use.
    void UpdateOpenWith();
    void GetOpenWithFileName(QString& fileName, bool executing);
    TShellOpenWithHandler* OpenWithHandler() const { return m_openWithHandler; }
    // Starts the "Open with" entry named name: false when there is none.
    bool ChooseOpenWithByName(const QString& name);
    void SelectPreviewer(int index);
    bool EnsureViewer();
    bool EnsureOutsideViewer();
    bool EnsureHandlerHost();
    bool EnsureBuiltinReader();
    void FreeBuiltinReader(bool destroying);
    void ShowDocument();

    // Options and modes.
    void StandAloneClick(QObject* sender);
    void AlwaysOnTopClick();
    void AutohidethetoolbarClick();
    void Timer1Timer();
    int ZoomLevel() const { return m_zoomLevel; }
    void ZoomPlusClick();
    void ZoomPlusRightRelease();
    void PreviewScrollBoxResize();
    void LoadSettings();
    void SaveSettings();

    // Focus and Tab.
    QWidget* FindNextTabControl(QWidget* from, bool forward, bool tabStopsOnly, bool checkParent);
    bool TabToFrame();
    void FocusLastControl();

    // The metadata pane.
    void LoadMetadata();
    // Appends the row of a property; false when its description, type
    // flags, name or display text cannot be had, or for a group.
    bool AddPropertyRow(const PROPERTYKEY& key, const PROPVARIANT& value);
    // A new text of a cell: converted by the row's kind, set into
    // PendingChanges and shown as the property shows it.
    void MetadataVSTNewText(int row, int column, const QString& text);
    // Writes the pending values, then renames or moves the file; false with
    // the reason in the warning bar (the changes stay pending).
    bool SaveMetadataBtnClick();
    void CancelMetadataChangesClick();
    void ViewMetadataPaneClick();
    void ShowMetadataWindow();
    void MetadataWindowClose(TMetadataPanelForm* window);
    void MetadataPaneOnStandaloneWindowClick();
    void RenameFromMetadataPaneClick();
    void ShowMetadataBtnClick();
    // The height the panel may take (see MetadataPanelResize).
    int MetadataPanelCanResize(int newHeight);
    void MetadataPanelResize();
    // Sets the panel's height through MetadataPanelCanResize.
    void SetMetadataPanelHeight(int height);
    // Whether column 1 of a row can be edited now.
    bool MetadataVSTEditing(int row) const;
    // Starts editing column 1 of a row.
    void EditMetadataRow(int row);
    // Esc and Enter of the window and its metadata window; true when used.
    bool FormKeyDown(QKeyEvent* event);
    void ShowWarning(const QString& text);
    void HideWarning();
    bool WarningShown() const;
    // The capture assistant's side.
    void OpenCaptureAssistant();
    bool CanAssistantCapture();
    void SetFieldFromAssistant(const QString& text, int buttonTag, const QString& separator, int mode);
    void AssistantUsedOCR();
    IMetadataCaptureAssistant* CaptureAssistant() const { return m_captureAssistant.get(); }

    const std::vector<std::unique_ptr<TMetadtaPropertyData>>& MetadataRows() const { return m_rows; }
    const QString& MetadataFileName() const { return m_metadataFileName; }
    const QString& WarningText() const { return m_warningText; }
    IPropertyStore* PendingChanges() const { return m_pendingChanges.get(); }
    TMetadataPanelForm* MetadataWindow() const { return m_metadataWindow.data(); }
    // The reason of the last failed save ("" after success).
    const QString& LastSaveError() const { return m_lastSaveError; }
    // Answers the question whether a missing folder is made; unset: the
    // window's prompter asks.
    std::function<bool(const QString& question)> ConfirmMakeFolder;

    // The state the window driver reports.
    QJsonObject DriverState() const;
    // Why the pane could not go inside its parent window ("" when it did or
    // had no parent to go into).
    QString EmbeddingNote() const { return m_embeddingNote; }

    // State read by the tests.
    const QRect& PreviewRect() const { return m_previewRect; }
    HWND ParentWnd() const { return m_parentWnd; }
    const QString& SourceFileName() const { return m_sourceFileName; }
    IStream* SourceStream() const { return m_sourceStream.get(); }
    DWORD SourceMode() const { return m_sourceMode; }
    int MetadataPanelHeight() const { return m_metadataPanelHeight; }
    const QRect& StandAloneBounds() const { return m_standAloneBounds; }
    const QRect& MetadataWindowBounds() const { return m_metadataWindowBounds; }
    reader::TDocumentReaderForm* BuiltinReader() const;
    reader::THostPreviewHandler* HandlerHost() const;
    reader::TAcrobatPlugin* OutsideViewer() const { return m_outsideViewer.get(); }
    QWidget* HostPanel() const { return m_hostPanel; }
    bool Unloading() const { return m_unloading; }
    bool IsStandAlone() const;
    // Whether Shift is held, as HandleTabKey and SetFocus read it; the
    // keyboard's own state unless set.
    std::function<bool()> ShiftState;

    // Controls, by their object names.
    QToolBar* MainToolBar = nullptr;
    QToolButton* SelectReaderBtn = nullptr;
    QMenu* MainPopupMenu = nullptr;
    QTimer Timer1;
    QWidget* MetadataPanel = nullptr;
    QSplitter* MetadataPanelSplitter = nullptr;
    TCaptionPanel* PreviewPanel = nullptr;
    TMetadataTree* MetadataVST = nullptr;
    QMenu* ChoosePreviewerMnu = nullptr;
    QAction* ViewMetadataPane = nullptr;
    QToolBar* MetadataOptToolBar = nullptr;
    QToolButton* SaveMetadataBtn = nullptr;
    QToolButton* CancelMetadataChanges = nullptr;
    QAction* N1 = nullptr;
    QAction* Autohidethetoolbar = nullptr;
    QToolButton* TakeSnapshotBtn = nullptr;
    QAction* ToolButton2 = nullptr;
    QAction* MetadataCaptureAssistant = nullptr;
    QAction* N2 = nullptr;
    QScrollArea* PreviewScrollBox = nullptr;
    QToolButton* ZoomPlusBtn = nullptr;
    QAction* StandAlone = nullptr;
    QAction* AlwaysOnTop = nullptr;
    QToolButton* ShowMetadataBtn = nullptr;
    TWarningBar* WarningMsgPaintBox = nullptr;
    QAction* EasyPopupMenuItem1 = nullptr;
    QAction* MetadataPaneOnStandaloneWindow = nullptr;
    QAction* RenameFromMetadataPane = nullptr;
    QAction* N3 = nullptr;
    QAction* OpenWithMnuItem = nullptr;
    QToolButton* OpenExternalToolButton = nullptr;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void createControls();
    void FormCreate();
    void BuildPreviewerList(std::vector<TPDFReaderInfo> extraPreviewers);
    int fileTypeIndex(const QString& key) const;
    void makeHostPanel();
    // Puts HostPanel into the foreign window h; false (with m_embeddingNote)
    // where this display cannot.
    bool embedHostPanel();
    void placeInHostPanel();
    void freeHostPanel();
    void floatAsWindow(const QRect& bounds, bool border);
    void showStandAlone();
    void selectReaderBtnClick();
    void rescaleToolBar();
    QList<QWidget*> tabOrder() const;
    void reportShown();
    void reportOpenOutcome(const QString& fileName, bool ok, const QString& reason);

    std::atomic<LONG> m_refCount{0};
    std::unique_ptr<reader::TAcrobatPlugin> m_outsideViewer;
    QPointer<reader::TDocumentReaderForm> m_builtinReader;
    std::vector<TPDFReaderInfo> m_previewers;
    std::vector<std::pair<QString, TFileTypeReadersIndexList>> m_fileTypeReaders;
    int m_currentFileType = -1;
    int m_sumatraIndex = -1;
    int m_previewerMenuType = -2; // the type ChoosePreviewerMnu was built for
    std::vector<TPDFReaderInfo> m_extraPreviewers;
    QPointer<TShellOpenWithHandler> m_openWithHandler;
    QPointer<reader::THostPreviewHandler> m_handlerHost;
    int m_current = -1;
    HWND m_parentWnd = 0;
    QRect m_previewRect;
    QRect m_standAloneBounds;
    platform::com::ComPtr<IStream> m_sourceStream;
    QString m_sourceFileName;
    QString m_metadataFileName;
    DWORD m_sourceMode = 0;
    QPointer<QWidget> m_hostPanel;
    QPointer<QWindow> m_parentWindow; // the foreign parent's stand-in
    QRect m_metadataWindowBounds;
    bool m_unloading = false;
    QString m_builtinExtensions;
    double m_scaleFactor = 1.0;
    platform::com::ComPtr<IUnknown> m_site;
    int m_metadataPanelHeight = 1;
    int m_zoomLevel = 0;
    bool m_inScrollResize = false;
    QString m_embeddingNote;
    QList<QAction*> m_movedActions; // reader actions shown on MainToolBar
    bool m_reported = false;
    bool m_destroying = false;
    int m_serial = 0;
    int m_toolBarHeight = 26; // the toolbar's height while shown
    QPointer<QObject> m_slide;  // the toolbar's slide while it runs

    // The metadata pane.
    void releaseViewerForSave();
    void fitMetadataPanel(int height);
    int metadataContentHeight() const;
    std::vector<std::unique_ptr<TMetadtaPropertyData>> m_rows;
    platform::com::ComPtr<IPropertyStore> m_pendingChanges;
    platform::com::ComPtr<IPropertyStoreCapabilities> m_capabilities;
    QPointer<TMetadataPanelForm> m_metadataWindow;
    QString m_warningText;
    QString m_lastSaveError;
    bool m_inPanelResize = false;
    bool m_warningBlocksEditing = true; // the warning says the list cannot be edited
    bool m_assistantDone = false;
    std::unique_ptr<IMetadataCaptureAssistant> m_captureAssistant;
};

// Makes a pane with one reference for the preview service.
IPreviewHandlerContainer* CreatePreviewPaneContainer();
// Installs the pane as the container every preview-handler object gets.
void InstallPreviewPane();

} // namespace tessivo::shellsvc
