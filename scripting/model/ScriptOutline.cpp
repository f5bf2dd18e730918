/*
 * Shows a document's outline, attachments and annotations to scripts as objects and lists. Each
 * object is a thin view over an engine pointer, and its constructor binds the script's member
 * names to lambdas that ask the engine when called. The lists keep no script objects; ItemAt wraps
 * the engine item in a new one each time. Bookmarks and attachments pass a shared pointer to the
 * document or attachment state on to their children, beside the bare engine pointers. Saving runs
 * from TAttachment::SaveTo into the recursive extractInto.
 */
#include "scripting/model/ScriptOutline.h"

#include "core/files/SafeLeafName.h"
#include "pdf/engine/attachments/PdfAttachments.h"
#include "pdf/engine/outline/PdfAnnotations.h"
#include "pdf/engine/outline/PdfOutline.h"
#include "scripting/model/MemberArgs.h"
#include "scripting/model/ScriptFiles.h"
#include "scripting/model/ScriptPages.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>

namespace tessivo::scripting {

using platform::com::ComPtr;
using namespace memberargs;
namespace engine = tessivo::pdf::engine;

// ---- Type library tables

const TTypeInterface& BookmarkInterface()
{
    static const TTypeInterface t{
        "IBookmark", mytypes::IID_IBookmark, "A bookmark of the document outline.",
        {
            {"Children", TMemberKind::Get, 202, "", "IBookmarks",
             "A IBookmarks object that list the children of this bookmark in the bookmark tree"},
            {"Name", TMemberKind::Get, 201, "", "text",
             "The text string for the bookmark that the user sees in the navigational panel"},
            {"DestPageIndex", TMemberKind::Get, 203, "", "32-bit", "The target page, zero-based, index"},
        }};
    return t;
}

// DISPID_VALUE makes Item the default member, so a script can index the list directly, and
// DISPID_NEWENUM lets it loop over the items.
const TTypeInterface& BookmarksInterface()
{
    static const TTypeInterface t{"IBookmarks",
                                  mytypes::IID_IBookmarks,
                                  "The children of a bookmark.",
                                  {
                                      {"Count", TMemberKind::Get, 201, "", "32-bit", ""},
                                      {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "IBookmark", ""},
                                      {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
                                  }};
    return t;
}

const TTypeInterface& AttachmentInterface()
{
    static const TTypeInterface t{
        "IAttachment", mytypes::IID_IAttachment, "An attachment or a folder of attachments.",
        {
            {"Name", TMemberKind::Get, 201, "", "text",
             "The text string for the attachment that the user sees in the attachments panel"},
            {"Description", TMemberKind::Get, 202, "", "text",
             "The text string for the attachment description that the user sees in the attachments panel"},
            {"SaveTo", TMemberKind::Method, 203, "Path (text)", "boolean",
             "Saves the attachment to an external file or folder."},
            {"Children", TMemberKind::Get, 205, "", "IAttachments",
             "A IAttachments object, that list the children, if this is a attachment of type folder"},
            {"AttType", TMemberKind::Get, 204, "", "AttachmentType", "The type (folder or file) of the attachment."},
        }};
    return t;
}

const TTypeInterface& AttachmentsInterface()
{
    static const TTypeInterface t{"IAttachments",
                                  mytypes::IID_IAttachments,
                                  "A list of attachments.",
                                  {
                                      {"Count", TMemberKind::Get, 201, "", "32-bit", ""},
                                      {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "IAttachment", ""},
                                      {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
                                  }};
    return t;
}

const TTypeInterface& AnnotationsInterface()
{
    static const TTypeInterface t{"IAnnotations",
                                  mytypes::IID_IAnnotations,
                                  "A list of annotations.",
                                  {
                                      {"Count", TMemberKind::Get, 201, "", "32-bit", ""},
                                      {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "IAnnotation", ""},
                                      {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
                                  }};
    return t;
}

const TTypeInterface& AnnotationInterface()
{
    static const TTypeInterface t{"IAnnotation",
                                  mytypes::IID_IAnnotation,
                                  "An annotation of a page.",
                                  {
                                      {"Type", TMemberKind::Get, 201, "", "text", ""},
                                      {"Contents", TMemberKind::Get, 202, "", "text", ""},
                                      {"Rect", TMemberKind::Get, 203, "", "IFloatRect", ""},
                                      {"Name", TMemberKind::Get, 204, "", "text", ""},
                                      {"Date", TMemberKind::Get, 205, "", "text", ""},
                                      {"Author", TMemberKind::Get, 206, "", "text", ""},
                                  }};
    return t;
}

namespace {

// The function runs on every read, so the script sees the current text. Whatever it captures must
// live as long as the getter.
DispatchMember textGetter(const char* name, std::function<QString()> value)
{
    return getter(name, [value](MemberCall& c) {
        *c.result = Variant::fromString(value());
        return S_OK;
    });
}

// The first name of folder that holds nothing: leaf, else "name (N).ext".
QString freeName(const QString& folder, const QString& leaf)
{
    const QDir dir(folder);
    auto taken = [&](const QString& name) {
        // lstat does not follow links, so a dangling link also counts as taken.
        struct stat st {};
        return ::lstat(dir.filePath(name).toUtf8().constData(), &st) == 0;
    };
    if (!taken(leaf))
        return dir.filePath(leaf);
    // The number goes before the last dot, so report.pdf becomes report (1).pdf and a.tar.gz
    // becomes a.tar (1).gz. A dot in first place begins no extension: .profile becomes .profile
    // (1).
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? leaf.left(dot) : leaf;
    const QString ext = dot > 0 ? leaf.mid(dot) : QString();
    for (int n = 1; n < 100000; ++n) {
        const QString name = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext);
        if (!taken(name))
            return dir.filePath(name);
    }
    return {};
}

// A folder named after a folder of the document inside parent: an existing
// folder (no link) is used as it is.
QString subFolder(const QString& parent, const QString& storedName)
{
    // Two stored folders that reduce to the same leaf share one directory, since an existing
    // directory is reused, whereas files go through freeName and get separate names.
    const QString leaf = SafeLeafName(engine::ExtractedLeafName(storedName));
    const QString path = QDir(parent).filePath(leaf.isEmpty() ? QStringLiteral("Untitled") : leaf);
    struct stat st {};
    // A link or a plain file under this name gives an empty result, and extractInto then skips the
    // whole folder.
    if (::lstat(path.toUtf8().constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? path : QString();
    return ::mkdir(path.toUtf8().constData(), 0777) == 0 ? path : QString();
}

// Extracts entry into folder under reduced, free names; the number of files written.
int extractInto(engine::TPDFAttachments& reader, const engine::TPDFAttachment& entry, const QString& folder, int depth)
{
    // The top call has depth 0, so levels 0 to 64 are handled and 65 ends the branch, which stops
    // the recursion if the folder tree loops. An abort is noticed before each entry; files already
    // written stay.
    if (scriptAbortRequested() || depth > 64)
        return 0;
    if (entry.IsFolder()) {
        const engine::TAttachmentsTreeNode* node = entry.Folder;
        if (!node)
            return 0;
        const QString target = subFolder(folder, entry.Name);
        if (target.isEmpty())
            return 0;
        int written = 0;
        for (const engine::TPDFAttachment* child : node->Files)
            if (child && child != &entry)
                written += extractInto(reader, *child, target, depth + 1);
        return written;
    }
    const QString leaf = SafeLeafName(engine::ExtractedLeafName(entry.Name));
    const QString target = freeName(folder, leaf.isEmpty() ? QStringLiteral("Untitled") : leaf);
    if (target.isEmpty())
        return 0;
    QString writtenName;
    return reader.ExtractFile(entry, target, writtenName) == engine::TExtractResult::Written ? 1 : 0;
}

} // namespace

// ---- Bookmarks

TPDFABookmark::TPDFABookmark(TVeskAutomationFile* file, std::shared_ptr<engine::TPDFDocument> document,
                             engine::TPDFBookmark* item)
    : m_file(file), m_document(std::move(document)), m_item(item)
{
    // m_item is a bare pointer into the outline, so m_document is held to keep the document alive.
    // The item may be null, and each getter has a fallback for that.
    std::vector<DispatchMember> m;
    m.push_back(getter("Children", [this](MemberCall& c) {
        // No children gives a null object rather than an empty list, so a script has to test the
        // object before it reads Count.
        if (!m_item || m_item->GetChildren()->Count() == 0) {
            *c.result = Variant::fromDispatch(nullptr);
            return S_OK;
        }
        auto children = ComPtr<TPDFABookmarks>::adopt(new TPDFABookmarks(this));
        *c.result = Variant::fromDispatch(children.get());
        return S_OK;
    }));
    m.push_back(textGetter("Name", [this] { return m_item ? m_item->GetTitle() : QString(); }));
    m.push_back(getter("DestPageIndex", [this](MemberCall& c) {
        // -1 stands for no target page: it is returned when there is no item, when GetPageIndex
        // throws and when it gives any negative number. A target on the first page gives 0.
        std::int32_t page = -1;
        if (m_item) {
            try {
                page = m_item->GetPageIndex();
            } catch (const std::exception&) {
                page = -1;
            }
        }
        *c.result = Variant::fromInt(page < 0 ? -1 : page);
        return S_OK;
    }));
    SetMembers(BookmarkInterface(), std::move(m));
}

TPDFABookmarks::TPDFABookmarks(TPDFABookmark* parent) : m_parent(parent)
{
    SetMembers(BookmarksInterface(), {CountMember("Count"), ItemMember(), NewEnumMember()});
}

int TPDFABookmarks::ItemCount() const
{
    engine::TPDFBookmark* item = m_parent->Item();
    return item ? item->GetChildren()->Count() : 0;
}

Variant TPDFABookmarks::ItemAt(int index) const
{
    engine::TPDFBookmark* item = m_parent->Item();
    engine::TPDFBookmark* child = item ? item->GetChildren()->GetItem(index) : nullptr;
    if (!child)
        return Variant::fromDispatch(nullptr);
    // The document goes to the child by shared pointer, so the child's engine item does not depend
    // on the script keeping the parent bookmark.
    auto b = ComPtr<TPDFABookmark>::adopt(new TPDFABookmark(m_parent->File(), m_parent->Document(), child));
    return Variant::fromDispatch(b.get());
}

// ---- Attachments

TAttachment::TAttachment(TVeskAutomationFile* file, std::shared_ptr<TFileAttachmentsState> state,
                         engine::TPDFAttachment* entry)
    : m_file(file), m_state(std::move(state)), m_entry(entry)
{
    // The entry must not be null, as the getters read through it without a test;
    // TAttachments::ItemAt checks before it creates the object. m_state is held because the entry
    // belongs to it and SaveTo needs its reader.
    std::vector<DispatchMember> m;
    m.push_back(textGetter("Name", [this] { return m_entry->Name; }));
    m.push_back(textGetter("Description", [this] { return m_entry->Description; }));
    m.push_back(method("SaveTo", [this](MemberCall& c) {
        if (scriptAbortRequested())
            return E_ABORT;
        *c.result = Variant::fromBool(SaveTo(textArg(c, 0)));
        return S_OK;
    }));
    m.push_back(getter("Children", [this](MemberCall& c) {
        // A file gives null, while an empty folder gives a list with a count of 0. The false
        // passed below selects the folder's own files rather than the scanned ones.
        if (!m_entry->IsFolder() || !m_entry->Folder) {
            *c.result = Variant::fromDispatch(nullptr);
            return S_OK;
        }
        auto list = ComPtr<TAttachments>::adopt(new TAttachments(m_file.get(), m_state, m_entry->Folder, false));
        *c.result = Variant::fromDispatch(list.get());
        return S_OK;
    }));
    m.push_back(getter("AttType", [this](MemberCall& c) {
        *c.result = Variant::fromInt(m_entry->IsFolder() ? attFolder : attFile);
        return S_OK;
    }));
    SetMembers(AttachmentInterface(), std::move(m));
}

bool TAttachment::SaveTo(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || !m_state->Reader)
        return false;
    try {
        // True means at least one file was written: 2 of 5 extracted is still true, and a folder
        // without files gives false. An exception also gives false, though files written before it
        // remain.
        return extractInto(*m_state->Reader, *m_entry, folder, 0) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

TAttachments::TAttachments(TVeskAutomationFile* file, std::shared_ptr<TFileAttachmentsState> state,
                           engine::TAttachmentsTreeNode* folder, bool otherFiles)
    : m_file(file), m_state(std::move(state)), m_folder(folder), m_otherFiles(otherFiles)
{
    SetMembers(AttachmentsInterface(), {CountMember("Count"), ItemMember(), NewEnumMember()});
}

int TAttachments::ItemCount() const
{
    // With m_otherFiles set the list is the flat ScannedFiles of the tree and m_folder plays no
    // part; otherwise it is the files of one folder. A missing tree or folder counts as 0.
    if (m_otherFiles)
        return m_state->Tree ? int(m_state->Tree->ScannedFiles.size()) : 0;
    return m_folder ? m_folder->FileCount() : 0;
}

Variant TAttachments::ItemAt(int index) const
{
    // ItemCount is 0 when the tree or folder is missing, so this test also guards the dereferences
    // below.
    if (index < 0 || index >= ItemCount())
        return Variant::fromDispatch(nullptr);
    engine::TPDFAttachment* entry = m_otherFiles ? m_state->Tree->ScannedFiles[std::size_t(index)].get()
                                                 : m_folder->GetFile(index);
    if (!entry)
        return Variant::fromDispatch(nullptr);
    auto a = ComPtr<TAttachment>::adopt(new TAttachment(m_file.get(), m_state, entry));
    return Variant::fromDispatch(a.get());
}

// ---- Annotations

Variant TGenericEnumVariant::ItemAt(int index) const
{
    // GetCount and GetItem supply the content, and GetItem is asked only for 0 to count - 1. A
    // GetItem that fails may have changed item, so a fresh null object is returned instead.
    Variant item = Variant::fromDispatch(nullptr);
    if (index < 0 || index >= GetCount() || !GetItem(index, item))
        return Variant::fromDispatch(nullptr);
    return item;
}

TAnnotations::TAnnotations(std::shared_ptr<engine::TPDFDocument> document, std::unique_ptr<engine::TPDFAnnotations> list)
    : m_document(std::move(document)), m_list(std::move(list))
{
    SetMembers(AnnotationsInterface(), {CountMember("Count"), ItemMember(), NewEnumMember()});
}

// Defined here, where the full engine type is included, because unique_ptr needs it to delete the
// list.
TAnnotations::~TAnnotations() = default;

int TAnnotations::GetCount() const { return m_list ? m_list->Count() : 0; }

bool TAnnotations::GetItem(int index, Variant& item) const
{
    engine::TPDFCustomAnnotation* a = m_list ? m_list->GetItem(index) : nullptr;
    if (!a)
        return false;
    // The const_cast is needed because TAnnotation takes a non-const list. The engine annotation
    // comes from m_list, which this object owns, so the new object is given its list as well.
    auto object = ComPtr<TAnnotation>::adopt(new TAnnotation(const_cast<TAnnotations*>(this), a));
    item = Variant::fromDispatch(object.get());
    return true;
}

TAnnotation::TAnnotation(TAnnotations* list, engine::TPDFCustomAnnotation* annotation)
    : m_list(list), m_annotation(annotation)
{
    std::vector<DispatchMember> m;
    m.push_back(textGetter("Type", [this] { return m_annotation->GetSubtype(); }));
    m.push_back(textGetter("Contents", [this] { return m_annotation->GetContents(); }));
    m.push_back(getter("Rect", [this](MemberCall& c) {
        // The script gets a copy of the rectangle, converted to float, in the order left, bottom,
        // right, top.
        const engine::TPDFRectRec r = m_annotation->GetRect();
        auto rect = ComPtr<TPDFRect>::adopt(
            new TPDFRect(TFloatRectValues{float(r.Left), float(r.Bottom), float(r.Right), float(r.Top)}));
        *c.result = Variant::fromDispatch(rect.get());
        return S_OK;
    }));
    m.push_back(textGetter("Name", [this] { return m_annotation->GetName(); }));
    m.push_back(textGetter("Date", [this] {
        // Only a PDF date reads as a date; any other text is no date.
        const QString date = m_annotation->GetModDate();
        // Anchored only at the start, so 2024-05-01T10:30:00Z passes and is returned whole, while
        // 2024-05-01 without a time gives empty text. The pattern checks where digits stand, not
        // their values.
        static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}"));
        return iso.match(date).hasMatch() ? date : QString();
    }));
    m.push_back(textGetter("Author", [this] {
        // The cast gives null for an annotation that is not a markup annotation, and the script
        // then reads empty text.
        return dynamic_cast<engine::TPDFMarkupAnnotation*>(m_annotation) ? m_annotation->GetAuthor() : QString();
    }));
    SetMembers(AnnotationInterface(), std::move(m));
}

} // namespace tessivo::scripting
