#pragma once
// The read-mostly views of a document for scripts: the outline as a tree of
// bookmarks, the attachments and package folders as a tree plus the list of
// the other embedded files, and the annotations of a page or of every page.
// Each object keeps alive the part of the document it shows, so objects
// taken before the file object's Close go on answering from what they
// were made of.

#include "scripting/model/QuorObject.h"

#include <memory>

namespace tessivo::pdf::engine {
class TPDFDocument;
class TPDFBookmark;
class TPDFAttachment;
class TAttachmentsTreeNode;
class TPDFAnnotations;
class TPDFCustomAnnotation;
} // namespace tessivo::pdf::engine

namespace tessivo::scripting {

class TVeskAutomationFile;
struct TFileAttachmentsState;

const TTypeInterface& BookmarkInterface();
const TTypeInterface& BookmarksInterface();
const TTypeInterface& AttachmentInterface();
const TTypeInterface& AttachmentsInterface();
const TTypeInterface& AnnotationsInterface();
const TTypeInterface& AnnotationInterface();

// AttachmentType of the type library.
enum TAttachmentType : std::int32_t { attFolder = 0, attFile = 1 };

class TPDFABookmark final : public TModelObject<> {
public:
    TPDFABookmark(TVeskAutomationFile* file, std::shared_ptr<pdf::engine::TPDFDocument> document,
                  pdf::engine::TPDFBookmark* item);
    pdf::engine::TPDFBookmark* Item() const { return m_item; }
    TVeskAutomationFile* File() const { return m_file.get(); }
    const std::shared_ptr<pdf::engine::TPDFDocument>& Document() const { return m_document; }

private:
    platform::com::ComPtr<TVeskAutomationFile> m_file;
    std::shared_ptr<pdf::engine::TPDFDocument> m_document; // owns the outline
    pdf::engine::TPDFBookmark* m_item;
};

class TPDFABookmarks final : public TDispatchCollection {
public:
    explicit TPDFABookmarks(TPDFABookmark* parent);

protected:
    int ItemCount() const override;
    Variant ItemAt(int index) const override;

private:
    platform::com::ComPtr<TPDFABookmark> m_parent;
};

class TAttachment final : public TModelObject<> {
public:
    TAttachment(TVeskAutomationFile* file, std::shared_ptr<TFileAttachmentsState> state,
                pdf::engine::TPDFAttachment* entry);
    // Extracts the entry into folder; true when at least one file was written.
    bool SaveTo(const QString& folder);

private:
    platform::com::ComPtr<TVeskAutomationFile> m_file;
    std::shared_ptr<TFileAttachmentsState> m_state; // owns the entry
    pdf::engine::TPDFAttachment* m_entry;
};

class TAttachments final : public TDispatchCollection {
public:
    // A folder node's entries, or with otherFiles the other embedded files.
    TAttachments(TVeskAutomationFile* file, std::shared_ptr<TFileAttachmentsState> state,
                 pdf::engine::TAttachmentsTreeNode* folder, bool otherFiles);

protected:
    int ItemCount() const override;
    Variant ItemAt(int index) const override;

private:
    platform::com::ComPtr<TVeskAutomationFile> m_file;
    std::shared_ptr<TFileAttachmentsState> m_state;
    pdf::engine::TAttachmentsTreeNode* m_folder;
    bool m_otherFiles;
};

// An enumerator whose items come from GetItem and GetCount.
class TGenericEnumVariant : public TDispatchCollection {
protected:
    virtual bool GetItem(int index, Variant& item) const
    {
        (void)index;
        item = Variant::fromDispatch(nullptr);
        return false;
    }
    virtual int GetCount() const { return 0; }
    int ItemCount() const override { return GetCount(); }
    Variant ItemAt(int index) const override;
};

class TAnnotations final : public TGenericEnumVariant {
public:
    TAnnotations(std::shared_ptr<pdf::engine::TPDFDocument> document,
                 std::unique_ptr<pdf::engine::TPDFAnnotations> list);
    ~TAnnotations() override;

protected:
    bool GetItem(int index, Variant& item) const override;
    int GetCount() const override;

private:
    std::shared_ptr<pdf::engine::TPDFDocument> m_document;
    std::unique_ptr<pdf::engine::TPDFAnnotations> m_list;
};

class TAnnotation final : public TModelObject<> {
public:
    TAnnotation(TAnnotations* list, pdf::engine::TPDFCustomAnnotation* annotation);

private:
    platform::com::ComPtr<TAnnotations> m_list;
    pdf::engine::TPDFCustomAnnotation* m_annotation;
};

} // namespace tessivo::scripting
