#pragma once
// The outline (bookmarks) of a PDF document the engine holds open: items
// read lazily, each with its chain of actions, and the edit helper that
// takes one item's chain into a list, lets the editor change it and writes
// the result back. Edits change the document inside the engine; the file
// changes when the reader saves a copy.
//
// Every engine call holds the engine lock. Walks of damaged outlines and
// chains end at the first repeat with a warning.

#include "reader/pdf/PdfAction.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::reader {

class TBookmarks;

// Style bits of an item.
enum : int { BookmarkBold = 1, BookmarkItalic = 2 };

class TBookmark {
public:
    virtual ~TBookmark() = default;
    TBookmark* Parent = nullptr;

    // Colour as 0x00BBGGRR, 0 for none (shown black). Kept only when the
    // document took it.
    virtual bool SetColor(std::uint32_t color) = 0;
    // Answers the style kept, 0 when the document refused it.
    virtual int SetStyle(int style) = 0;
    virtual TBookmarks* GetChildren() = 0;
    virtual QString GetTitle() = 0;
    virtual bool SetTitle(const QString& title) = 0;
    virtual bool HasChildren() = 0;
    virtual bool GetExpanded() = 0;
    virtual void SetExpanded(bool value) = 0;
    virtual std::uint32_t GetColor() = 0;
    virtual int GetStyle() = 0;
    virtual TPDFiumAction* GetAction() = 0;
    virtual void AddChild(std::unique_ptr<TBookmark> bookmark) = 0;
    virtual void InsertChild(int index, std::unique_ptr<TBookmark> bookmark) = 0;
    virtual void RemoveChild(TBookmark* bookmark) = 0;
};

// The children of one bookmark; owns them.
class TBookmarks {
public:
    explicit TBookmarks(TBookmark* owner) : Owner(owner) {}
    TBookmark* Owner;
    int Count() const { return int(m_items.size()); }
    TBookmark* Items(int index) const { return m_items[size_t(index)].get(); }
    int IndexOf(const TBookmark* bookmark) const;
    void Insert(int index, std::unique_ptr<TBookmark> bookmark);
    std::unique_ptr<TBookmark> Extract(TBookmark* bookmark);

private:
    std::vector<std::unique_ptr<TBookmark>> m_items;
};

class TPDFiumBookmark : public TBookmark {
public:
    // Handle null is the outline root.
    TPDFiumBookmark(FPDF_DOCUMENT document, TBookmark* parent, FPDF_BOOKMARK handle);

    FPDF_DOCUMENT Document;
    QString Title;
    FPDF_BOOKMARK Handle;
    std::unique_ptr<TBookmarks> Children;
    bool HasChildrenFlag = false;
    bool Expanded = false;
    std::uint32_t Color = 0;
    int Style = 0;
    std::shared_ptr<TPDFiumAction> Action;
    bool ActionRead = false;

    // Reads title, colour, style and the two flags; loaded children stay.
    void Load();

    bool SetColor(std::uint32_t color) override;
    int SetStyle(int style) override;
    TBookmarks* GetChildren() override;
    QString GetTitle() override { return Title; }
    bool SetTitle(const QString& title) override;
    bool HasChildren() override;
    bool GetExpanded() override { return Expanded; }
    void SetExpanded(bool value) override;
    std::uint32_t GetColor() override { return Color; }
    int GetStyle() override { return Style; }
    TPDFiumAction* GetAction() override;
    void AddChild(std::unique_ptr<TBookmark> bookmark) override;
    void InsertChild(int index, std::unique_ptr<TBookmark> bookmark) override;
    void RemoveChild(TBookmark* bookmark) override;

    // The item's first action, read once; null when it has none. Taken
    // away by the edit helper.
    std::shared_ptr<TPDFiumAction> TakeAction();
};

class TCustomBookmarkEditHelper {
public:
    virtual ~TCustomBookmarkEditHelper() = default;
};

class TPDFiumBookmarkEditHelper : public TCustomBookmarkEditHelper {
public:
    TPDFiumAction* RootAction = nullptr;
    TPDFiumBookmark* Bookmark = nullptr;
    std::unique_ptr<std::vector<std::shared_ptr<TPDFiumAction>>> DeletedActions;
    // Every action of the edit, in chain order; holds them.
    std::vector<std::shared_ptr<TPDFiumAction>> Actions;

    void BeginEdit(TPDFiumBookmark* bookmark);
    void Clear();
    void AddAction(const std::shared_ptr<TPDFiumAction>& action);
    void DeleteAction(TPDFiumAction* action);
    void MoveActionUp(TPDFiumAction* action);
    void MoveActionDown(TPDFiumAction* action);
    bool IsModified();
    // Writes the edit into the document. Engine failures are named with
    // the step that failed; the bookmark is read again either way.
    bool Commit(QStringList& errors);

    int IndexOf(const TPDFiumAction* action) const;

private:
    // The chain read at BeginEdit looped or repeated an action: the commit
    // writes it again as one straight line.
    bool m_chainRepaired = false;
};

// Adds a new last item under parent (null: top level) whose GoTo action
// leads to destination (a place in this document; its absent numbers are
// written as null), holding the engine lock. Null with the reason when an
// engine call failed; the half-made item is then taken out again.
FPDF_BOOKMARK AddBookmarkWithDestination(FPDF_DOCUMENT document, FPDF_BOOKMARK parent, const TPDFLink& destination,
                                         QString& error);

} // namespace tessivo::reader
