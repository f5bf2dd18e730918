/*
 * Picks a reader for a file and shows it in a panel inside the manager's parent widget.
 * LoadSettings fills the list of readers; OpenFile asks chooseSetting for an entry, keeps the
 * current panel if its kind and key still fit, or else builds and places a new one, and then lets
 * the panel open the file. Panels share a base with a notice label above a content area, and put
 * their viewer in that area. The viewer-program panel falls back to a nested built-in reader when
 * the program cannot be used. Load the settings before opening files, or only the fixed entries
 * can be chosen.
 */
#include "QuorReaders.h"

#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/shell/PreviewHandlerLookup.h"
#include "core/text/StrUtils.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "reader/hosts/HostPreview.h"
#include "reader/hosts/ViewerHosts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tessivo::reader {

// The position in this table is the reader id stored in the settings and kept as a panel's Kind,
// so the order must not change. FromTag refuses id 0.
const TReadersListInfo ReadersList[10] = {
    {"", "Auto"},
    {"TCHMReader", "CHM Reader"},
    {"TInternetExplorerReader", "Internet Explorer"},
    {"TAcrobatReader", "Adobe Acrobat"},
    {"TSumatraPDFReader", "Sumatra PDF"},
    {"TNPAPIReader", "NPAPI plugin (Firefox)"},
    {"TWlxPluginReader", "Lister plugin (wlx)"},
    {"TPreviewHandlerReader", "Preview Handler"},
    {"TATBinHexReader", "Binary"},
    {"TBuiltinDocReader", "Builtin reader"},
};

namespace {

// Positions in ReadersList of the kinds this code treats by name; keep the two in step.
constexpr int kBrowser = 2, kViewerProgram = 4, kPreviewHandler = 7, kBinary = 8, kBuiltin = 9;

// Both values go into one arg() call, so a "%1" inside value is left as it is and not filled in.
QString tag(const char* name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
}

// The "path" tag's program: the text before any "=", a relative name taken
// from the program's folder, else looked up on PATH.
QString programOf(const QString& settingsTag)
{
    // With "zathura=x" as the value, the name is "zathura". In a program folder /opt/app the first
    // try is /opt/app/zathura, and PATH is searched if that is not executable.
    QString path = GetTagValueW(settingsTag, QStringLiteral("path"), true);
    const qsizetype eq = path.indexOf(QLatin1Char('='));
    if (eq >= 0)
        path = path.left(eq).trimmed();
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    const QString local = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(path);
    if (QFileInfo(local).isExecutable())
        return local;
    const QString found = QStandardPaths::findExecutable(path);
    // When nothing is found the path in the program's folder is returned anyway; TSumatraPDFReader
    // tests it and names it in its notice.
    return found.isEmpty() ? local : found;
}

// The program's reader in a panel; the panel's notice tells a failed open.
class TBuiltinDocReader final : public TCustomQuorReader {
public:
    TBuiltinDocReader(QWidget* parent, const QString& settingsTag, int kind = kBuiltin)
        : TCustomQuorReader(parent, settingsTag, kind)
    {
    }
    bool OpenFile(const QString& fileName, int page) override
    {
        // The base stores FileName first, because the outcome callback compares against it and
        // failed() puts it in the message.
        TCustomQuorReader::OpenFile(fileName, page);
        // The form is made for the first file and reused for later ones, with the PreviewMode that
        // was set at that moment.
        if (!form_) {
            form_ = new TDocumentReaderForm(Content(), PreviewMode, false);
            form_->setObjectName(QStringLiteral("BuiltinReader"));
            Content()->layout()->addWidget(form_);
            form_->show();
            form_->OnOpenOutcome = [this](const QString& name, TDocumentReaderForm::TOpenOutcome outcome,
                                          const QString& reason) {
                // An outcome that belongs to an earlier file must not put its message over the
                // present one.
                if (name != FileName)
                    return;
                if (outcome == TDocumentReaderForm::TOpenOutcome::Failed)
                    failed(reason);
                else if (outcome == TDocumentReaderForm::TOpenOutcome::AsksPassword)
                    SetNotice(QStringLiteral("%1 needs a password").arg(QFileInfo(name).fileName()));
            };
        }
        SetNotice(QString());
        // A refused file is not passed to the form. The earlier document is closed, so that its
        // pages do not stand below a notice about another file.
        const QString refusal = TDocumentReaderForm::OpenRefusal(fileName);
        if (!refusal.isEmpty()) {
            form_->CloseDocument(false);
            failed(refusal);
            return false;
        }
        // True does not mean that no notice is up: the callback also sets one when the document
        // asks for a password.
        if (!form_->OpenFile(fileName, true, false, false)) {
            failed(form_->LastOpenError());
            return false;
        }
        return true;
    }
    TDocumentReaderForm* Form() const { return form_; }

private:
    void failed(const QString& reason)
    {
        const QString why = reason.isEmpty() ? QStringLiteral("the file cannot be opened") : reason;
        SetNotice(QStringLiteral("%1 cannot be shown: %2").arg(QFileInfo(FileName).fileName(), why));
    }
    QPointer<TDocumentReaderForm> form_;
};

// Text and local pages in a text browser.
class TInternetExplorerReader final : public TCustomQuorReader {
public:
    using TCustomQuorReader::TCustomQuorReader;
    bool OpenFile(const QString& fileName, int page) override
    {
        TCustomQuorReader::OpenFile(fileName, page);
        SetNotice(QString());
        // The browser is not put in the content's layout; the plugin sizes it to the content
        // widget itself.
        if (!plugin_)
            plugin_ = std::make_unique<TAcrobatPlugin>(Content(), 0, QString());
        // The plugin's own reason is preferred, and the general text is used when it gave none.
        if (!plugin_->LoadFile(fileName, {}, HidePDFNavigation)) {
            SetNotice(plugin_->Notice.isEmpty() ? QStringLiteral("Failed to open in the WebBrowser control")
                                                : plugin_->Notice);
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<TAcrobatPlugin> plugin_;
};

// An outside viewer program drawn into the panel.
class TSumatraPDFReader final : public TCustomQuorReader {
public:
    // The program is looked up once, when the panel is made. A changed path gives another key, and
    // the manager then builds a new panel.
    TSumatraPDFReader(QWidget* parent, const QString& settingsTag, int kind)
        : TCustomQuorReader(parent, settingsTag, kind), ProgramPath(programOf(settingsTag))
    {
        // Tells the manager to give the focus back after the file is opened.
        TakesFocus = true;
    }
    // This is the path text as stored, not the resolved program. The manager reads its key from
    // the setting in the same way, and a difference would rebuild the panel, and restart the
    // viewer, for every file.
    QString GetKey() const override { return GetTagValueW(SettingsTag, QStringLiteral("path"), true); }
    bool OpenFile(const QString& fileName, int page) override
    {
        TCustomQuorReader::OpenFile(fileName, page);
        SetNotice(QString());
        QString why;
        // Both conditions are checked before a frame is made, so a missing program or a display
        // without reparenting leads straight to the fallback.
        if (ProgramPath.isEmpty() || !QFileInfo(ProgramPath).isExecutable())
            why = QStringLiteral("The viewer program is not installed: %1")
                      .arg(ProgramPath.isEmpty() ? QString::fromLatin1(kExternalViewerProgram) : ProgramPath);
        else if (!TSumatraPDFFrame::ReparentingAvailable())
            why = QString::fromLatin1(kExternalViewerUnavailable);
        if (why.isEmpty()) {
            if (!plugin_)
                plugin_ = std::make_unique<TAcrobatPlugin>(Content(), 6, ProgramPath);
            if (plugin_->LoadFile(fileName, {}, HidePDFNavigation))
                return true;
            why = plugin_->Notice.isEmpty() ? QStringLiteral("The viewer program cannot be started: %1").arg(ProgramPath)
                                            : plugin_->Notice;
            // Dropping the plugin deletes its frame, which would otherwise cover the fallback in
            // the same content area.
            plugin_.reset();
        }
        // The program's reader shows the file, under the reason.
        if (!fallback_) {
            fallback_ = new TBuiltinDocReader(Content(), SettingsTag);
            Content()->layout()->addWidget(fallback_);
            fallback_->show();
        }
        // The manager sets these flags on the outer panel, so they are handed on here, before the
        // nested panel opens the file and may create its form from PreviewMode.
        fallback_->PreviewMode = PreviewMode;
        fallback_->HidePDFNavigation = HidePDFNavigation;
        SetNotice(why);
        // The result is the fallback's, so true can come together with a notice that says why the
        // viewer program was not used.
        return fallback_->OpenFile(fileName, page);
    }
    // Null until the fallback has been needed and has made its form.
    TDocumentReaderForm* Builtin() const { return fallback_ ? fallback_->Form() : nullptr; }
    qint64 ViewerPid() const { return plugin_ && plugin_->Frame() ? plugin_->Frame()->ViewerPid() : 0; }

    const QString ProgramPath;

private:
    std::unique_ptr<TAcrobatPlugin> plugin_;
    QPointer<TBuiltinDocReader> fallback_;
};

// A preview handler registered in our store.
class TPreviewHandlerReader final : public TCustomQuorReader {
public:
    using TCustomQuorReader::TCustomQuorReader;
    bool OpenFile(const QString& fileName, int page) override
    {
        TCustomQuorReader::OpenFile(fileName, page);
        SetNotice(QString());
        if (!host_) {
            host_ = new THostPreviewHandler(Content());
            // Set before ShowFile, since the host reads it when it creates the handler.
            host_->OutOfProcess = true;
            Content()->layout()->addWidget(host_);
            host_->show();
        }
        // Looked up again for each file, because the host sends every file to this class while it
        // is set.
        host_->ExplicitClassId = GetPreviewHandlerCLSID(fileName);
        host_->ShowFile(fileName);
        // ShowFile returns nothing, so the host's state tells whether it worked; its note then
        // carries the reason.
        if (!host_->Previewing()) {
            SetNotice(host_->NoteText());
            return false;
        }
        return true;
    }

private:
    QPointer<THostPreviewHandler> host_;
};

// Kinds without a viewer here.
class TNoViewerReader final : public TCustomQuorReader {
public:
    using TCustomQuorReader::TCustomQuorReader;
    bool OpenFile(const QString& fileName, int page) override
    {
        TCustomQuorReader::OpenFile(fileName, page);
        // Kind can index the table because FromTag lets through ids 1 to 9. Kind 8, for instance,
        // puts "Binary" in the text.
        SetNotice(QStringLiteral("No viewer for %1: %2 is not available in this build")
                      .arg(QFileInfo(fileName).fileName(), QLatin1String(ReadersList[Kind].Name)));
        return false;
    }
};

} // namespace

// ---- settings -------------------------------------------------------------------------

std::optional<TQuorReaderSettingsObj> TQuorReaderSettingsObj::FromTag(const QString& tagText)
{
    bool ok = false;
    const int id = GetTagValueW(tagText, QStringLiteral("rID"), true).toInt(&ok);
    // A missing or non-numeric id is refused as well as one outside the table. This range is what
    // keeps ReadersList[Kind] within bounds.
    if (!ok || id < 1 || id > 9)
        return std::nullopt;
    TQuorReaderSettingsObj s;
    s.Tag = tagText;
    s.ReaderId = id;
    // Lower case, to match what ReaderExtensionOf returns.
    s.Exts = GetTagValueW(tagText, QStringLiteral("exts"), true).toLower();
    return s;
}

// The constructor of TQuorReadersManager dereferences FromTag's result for ids 1, 7 and 8 without
// a test, so the text made here must parse for them.
QString MakeDefaultReaderSettings(int id)
{
    QString out = tag("rID", QString::number(id));
    switch (id) {
    case kBrowser:
        // The list is one string of extensions with their dots. The first piece ends in a dot that
        // belongs to "php2" in the next, so keep that dot when editing either line.
        out += tag("exts", QStringLiteral(".htm.html.xml.xsl.mht.pdf.gif.png.bmp.jpg.jpeg.swf.xps.shtml.xhtml.shtm.stm.php."
                                          "php2.php3.asp.pl.vrml.plg.htt.htx.odt.ods.odp.odg.odf.odb.odm.ott.oth.ots.otg."
                                          "otp.sxw.sxc.sxg.sxi.sxd.sxm.stw.stc.std.sti.txt"));
        break;
    case 3: out += tag("exts", QStringLiteral(".pdf")); break;
    case kViewerProgram: {
        out += tag("exts", QStringLiteral(".pdf.tif.tiff.djvu.cbr.cbz.mobi.epub.xps.oxps"));
        QString path;
        // The path is left out when no program is found, and LoadSettings takes its absence as the
        // sign to drop this reader.
        if (FindSumatraPDFPath(path) && QFileInfo::exists(path))
            out += tag("path", path);
        break;
    }
    case kBuiltin: out += tag("exts", TDocumentReaderForm::GetReaderFileExtensions()); break;
    // The remaining ids get no extensions; chooseSetting reaches the CHM, preview and binary
    // entries by its own rules.
    default: break;
    }
    return out;
}

QString ReaderExtensionOf(const QString& fileName)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: "/a.b/readme" has no extension and gives
    // "".
    if (dot < 0 || dot < slash)
        return {};
    QString ext = fileName.mid(dot).toLower();
    // The fragment is cut off, so "/x/Doc.PDF#page=2" gives ".pdf".
    const qsizetype hash = ext.indexOf(QLatin1Char('#'));
    return hash >= 0 ? ext.left(hash) : ext;
}

// ---- panels ----------------------------------------------------------------------------

TCustomQuorReader::TCustomQuorReader(QWidget* parent, const QString& settingsTag, int kind)
    : QWidget(parent), SettingsTag(settingsTag), Kind(kind)
{
    setObjectName(QStringLiteral("ViewerPanelReader"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("ViewerNotice"));
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setMargin(6);
    // SetNotice shows the label once there is text, so an empty notice takes no room.
    notice_->hide();
    layout->addWidget(notice_);
    content_ = new QWidget(this);
    auto* inner = new QVBoxLayout(content_);
    inner->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the content the height that the notice does not need.
    layout->addWidget(content_, 1);
}

TCustomQuorReader::~TCustomQuorReader() = default;

// Stores the name and nothing more; the page is not used here. The derived panels call this first
// and then do the opening.
bool TCustomQuorReader::OpenFile(const QString& fileName, int)
{
    FileName = fileName;
    return true;
}

void TCustomQuorReader::SetNotice(const QString& text)
{
    notice_->setText(text);
    notice_->setVisible(!text.isEmpty());
}

QString TCustomQuorReader::Notice() const
{
    // A panel that shows its file through another panel tells its notice too.
    QStringList lines;
    if (!notice_->text().isEmpty())
        lines << notice_->text();
    // The call is recursive. A viewer-program panel whose fallback failed too gives two lines: its
    // own reason, then that of the nested reader.
    for (const QObject* child : content_->children())
        if (const auto* inner = dynamic_cast<const TCustomQuorReader*>(child); inner && !inner->Notice().isEmpty())
            lines << inner->Notice();
    return lines.join(QLatin1Char('\n'));
}

// ---- the manager -----------------------------------------------------------------------

TQuorReadersManager::TQuorReadersManager(QWidget* owner)
    : QWidget(owner), binary_(*TQuorReaderSettingsObj::FromTag(MakeDefaultReaderSettings(kBinary))),
      chm_(*TQuorReaderSettingsObj::FromTag(MakeDefaultReaderSettings(1))),
      previewHandler_(*TQuorReaderSettingsObj::FromTag(MakeDefaultReaderSettings(kPreviewHandler)))
{
    setObjectName(QStringLiteral("QuorReadersManager"));
    // The program's reader opens PDF files and pictures in any window.
    static const bool registered = [] {
        // The static initialiser runs once in the process, so further managers do not register the
        // handlers again.
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        return true;
    }();
    (void)registered;
    // The manager itself shows nothing; its panels are children of its parent widget.
    setFixedSize(0, 0);
    hide();
}

// The panel is not the manager's child, so Qt would not free it with the manager. If the parent
// has already deleted it, the pointer is null.
TQuorReadersManager::~TQuorReadersManager() { delete panel_.data(); }

void TQuorReadersManager::LoadSettings()
{
    settings_.clear();
    QStringList tags;
    bool stored = false;
    try {
        TRegistry reg(false);
        if (reg.OpenKeyReadOnly(QString::fromLatin1(ReadersSettingsKey))) {
            // Set as soon as the key opens, so a stored list that is empty stays empty and does
            // not bring the defaults back.
            stored = true;
            LoadStringsFromRegistry(reg, tags);
        }
    } catch (...) {
        // An unreadable store gives the defaults.
    }
    if (!stored) {
        // The order of the list is the order of preference, as chooseSetting takes the first entry
        // that has the extension. The built-in reader therefore comes before the viewer program
        // and the browser.
        tags << MakeDefaultReaderSettings(kBuiltin);
        const QString viewer = MakeDefaultReaderSettings(kViewerProgram);
        if (!GetTagValueW(viewer, QStringLiteral("path"), true).isEmpty())
            tags << viewer;
        // The 6 used when nothing is stored matches none of the cases below, so it adds just the
        // browser, at the end.
        int choice = 6;
        QString pluginPath;
        try {
            TRegistry reg(false);
            if (reg.OpenKeyReadOnly(QStringLiteral("\\Software\\PDFTessivo\\Options"))) {
                if (reg.ValueExists(QStringLiteral("InternalViewer")))
                    choice = reg.ReadInteger(QStringLiteral("InternalViewer"));
                if (choice == 4 && reg.ValueExists(QStringLiteral("ListerPluginPath")))
                    pluginPath = reg.ReadString(QStringLiteral("ListerPluginPath"));
                if (choice == 5 && reg.ValueExists(QStringLiteral("NPAPIPluginPath")))
                    pluginPath = reg.ReadString(QStringLiteral("NPAPIPluginPath"));
            }
        } catch (...) {
        }
        // The stored choice is mapped to a reader id: 0 gives the browser, 1 gives id 3, 4 gives
        // id 6 and 5 gives id 5. The last two need a plugin path and are skipped without one.
        if (choice == 0)
            tags << MakeDefaultReaderSettings(kBrowser);
        else if (choice == 1)
            tags << MakeDefaultReaderSettings(3);
        else if ((choice == 4 || choice == 5) && !pluginPath.isEmpty())
            tags << tag("rID", QString::number(choice == 4 ? 6 : 5)) + tag("exts", QStringLiteral(".pdf"))
                        + tag("path", pluginPath);
        // With choice 0 the browser is already in the list, and this keeps it from being added
        // twice.
        if (choice != 0)
            tags << MakeDefaultReaderSettings(kBrowser);
    }
    // Entries that do not parse are left out, so a readerIndex counts the accepted entries and not
    // the stored lines.
    for (const QString& t : tags)
        if (auto s = TQuorReaderSettingsObj::FromTag(t))
            settings_.push_back(*s);
}

// The result refers to an entry of settings_ or to a fixed member, so it must not be kept across
// LoadSettings.
const TQuorReaderSettingsObj& TQuorReadersManager::chooseSetting(const QString& fileName, int readerIndex) const
{
    const int count = int(settings_.size());
    // With three settings, indexes 0 to 2 give those entries, 3 gives the preview handler, and 4
    // or more gives binary. A negative index asks for the automatic choice.
    if (readerIndex >= 0)
        return readerIndex < count ? settings_[size_t(readerIndex)] : readerIndex == count ? previewHandler_ : binary_;
    const QString ext = ReaderExtensionOf(fileName);
    if (!ext.isEmpty())
        for (const TQuorReaderSettingsObj& s : settings_)
            if (ExtInList(ext, s.Exts))
                return s;
    // Tested after the settings, so an entry that lists ".chm" wins over this one.
    if (ext == QLatin1String(".chm"))
        return chm_;
    // The handler lookup comes last, for files that no setting claims; what has no handler either
    // ends up as binary.
    if (!GetPreviewHandlerCLSID(fileName).isEmpty())
        return previewHandler_;
    return binary_;
}

void TQuorReadersManager::place(QWidget* panel)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // A change of parent hides the widget, so the panel is made visible again at the end.
    if (panel->parentWidget() != parent)
        panel->setParent(parent);
    if (parent->layout()) {
        // A panel can be placed more than once, and this check keeps it from entering the layout
        // twice.
        if (parent->layout()->indexOf(panel) < 0)
            parent->layout()->addWidget(panel);
    } else {
        panel->setGeometry(parent->rect());
    }
    panel->setVisible(true);
}

bool TQuorReadersManager::OpenFile(const QString& fileName, int page, int readerIndex)
{
    // An empty name closes the panel and with it the viewer it holds, and counts as success.
    if (fileName.isEmpty()) {
        delete panel_.data();
        return true;
    }
    const TQuorReaderSettingsObj& setting = chooseSetting(fileName, readerIndex);
    const int kind = setting.ReaderId;
    const QString key = kind == kViewerProgram ? GetTagValueW(setting.Tag, QStringLiteral("path"), true) : QString();
    // A fitting panel is kept, so its viewer is reused for the next file. The key matters for the
    // viewer program, where two settings can share a kind but name different programs.
    if (!panel_ || panel_->Kind != kind || panel_->GetKey() != key) {
        delete panel_.data();
        QWidget* parent = parentWidget();
        switch (kind) {
        case kBuiltin: panel_ = new TBuiltinDocReader(parent, setting.Tag); break;
        case kBrowser: panel_ = new TInternetExplorerReader(parent, setting.Tag, kind); break;
        case kViewerProgram: panel_ = new TSumatraPDFReader(parent, setting.Tag, kind); break;
        case kPreviewHandler: panel_ = new TPreviewHandlerReader(parent, setting.Tag, kind); break;
        default: panel_ = new TNoViewerReader(parent, setting.Tag, kind); break;
        }
        // The panel is placed before it opens the file, so the viewer starts in a widget that
        // already has its parent.
        place(panel_);
    }
    // Set before the opening, because the panels read both flags while they open the file.
    panel_->HidePDFNavigation = hidePDFNavigation_;
    panel_->PreviewMode = previewMode_;
    // Read after an old panel has been deleted, so this cannot point to a widget inside it.
    QWidget* hadFocus = QApplication::focusWidget();
    const bool ok = panel_->OpenFile(fileName, page);
    // A viewer that takes the focus while it starts gives it back.
    if (panel_->TakesFocus && hadFocus)
        hadFocus->setFocus();
    return ok;
}

QString TQuorReadersManager::GetCurrentFileName() const { return panel_ ? panel_->FileName : QString(); }

// Kept for panels made later and passed to the present one, which uses it at its next OpenFile;
// nothing is reopened here.
void TQuorReadersManager::SetHidePDFNavigation(bool value)
{
    hidePDFNavigation_ = value;
    if (panel_)
        panel_->HidePDFNavigation = value;
}

void TQuorReadersManager::SetPreviewMode(bool value)
{
    previewMode_ = value;
    if (panel_)
        panel_->PreviewMode = value;
}

void TQuorReadersManager::SetParent(QWidget* newParent)
{
    // The panel does not move along, being a child of the old parent and not of the manager, so
    // place() transfers it. With a null parent place() returns at once and the panel stays where
    // it is.
    setParent(newParent);
    hide();
    if (panel_)
        place(panel_);
}

// Looks in both panels that can hold the built-in form. For the viewer-program panel the result is
// null as long as the fallback has not been made.
TDocumentReaderForm* TQuorReadersManager::BuiltinReader() const
{
    if (auto* b = dynamic_cast<TBuiltinDocReader*>(panel_.data()))
        return b->Form();
    if (auto* s = dynamic_cast<TSumatraPDFReader*>(panel_.data()))
        return s->Builtin();
    return nullptr;
}

// 0 means that there is no panel, as a reader id starts at 1.
int TQuorReadersManager::CurrentKind() const { return panel_ ? panel_->Kind : 0; }

} // namespace tessivo::reader
