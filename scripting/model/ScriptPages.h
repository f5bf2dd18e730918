#pragma once
// The pages of a file object for scripts: size, boxes and rotation read
// and changed, the changes committed as an incremental update, the page's
// text plain or as positioned runs, and the page rendered to a picture.

#include "scripting/model/QuorObject.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tessivo::scripting {

class TVeskAutomationFile;
class TPDFPage;

const TTypeInterface& PDFPagesInterface();
const TTypeInterface& PDFPageInterface();
const TTypeInterface& FloatRectInterface();

// Page boxes in the order of the page-settings writer.
enum TScriptBoxSlot : int { bsMediaBox, bsCropBox, bsBleedBox, bsTrimBox, bsArtBox, bsPrintBox };

// The rendering limits of a script: resolutions from 1 to 2400 dots per
// inch; anything else renders nothing.
inline constexpr int MinRenderDPI = 1;
inline constexpr int MaxRenderDPI = 2400;

// The values of a rectangle in PDF order, single precision as scripts see them.
struct TFloatRectValues {
    float Left = 0, Bottom = 0, Right = 0, Top = 0;
};

// A rectangle (IFloatRect). A put hands the whole rectangle to the change
// handler, when it has one: a box read from a page stores itself there as
// that page's new box.
class TPDFRect final : public TModelObject<> {
public:
    explicit TPDFRect(TFloatRectValues values = {}, std::function<void(const TFloatRectValues&)> onChange = {});
    const TFloatRectValues& Values() const { return m_values; }

private:
    TFloatRectValues m_values;
    std::function<void(const TFloatRectValues&)> m_onChange;
};

// The page collection of one file object; it keeps the file object and the
// pages changed, in the order of their first change.
class TPDFPages final : public TDispatchCollection {
public:
    explicit TPDFPages(TVeskAutomationFile* file);
    ~TPDFPages() override;

    TVeskAutomationFile* File() const { return m_file.get(); }
    void RegisterChanged(TPDFPage* page);
    void Forget(TPDFPage* page);
    // CommitChanges with the file name as the script gave it (omitted: the
    // file itself); error tells why it failed.
    bool Commit(const QString& target, bool targetGiven, bool createBackup, QString* error);

protected:
    int ItemCount() const override;
    Variant ItemAt(int index) const override;

private:
    platform::com::ComPtr<TVeskAutomationFile> m_file;
    std::vector<TPDFPage*> m_changed; // not owned: a page leaves the list when released
};

// One page of a file object's document.
class TPDFPage final : public TModelObject<> {
public:
    TPDFPage(TPDFPages* pages, int pageIndex);
    ~TPDFPage() override;

    int PageIndex() const { return m_pageIndex; }
    TVeskAutomationFile* File() const { return m_pages->File(); }
    bool SizeKnown() const { return m_sizeKnown; }
    // The box of the slot: the new one, else the page's own with the
    // fallbacks of the crop box and the media box; empty without a page tree.
    std::optional<TFloatRectValues> Box(int slot) const;
    void SetBox(int slot, const TFloatRectValues& values);
    // The new rotation, else the page's own (0 to 270).
    std::int32_t Rotation() const;
    const std::array<std::optional<TFloatRectValues>, 6>& NewBoxes() const { return m_newBoxes; }
    const std::optional<std::int32_t>& NewRotation() const { return m_newRotation; }
    bool Changed() const;

private:
    void computeSize();

    platform::com::ComPtr<TPDFPages> m_pages;
    int m_pageIndex;
    bool m_sizeKnown = false;
    float m_width = 0, m_height = 0;
    std::array<std::optional<TFloatRectValues>, 6> m_newBoxes;
    std::optional<std::int32_t> m_newRotation;
};

// The object that recognises a page of this model among a script's values;
// null for any other value.
TPDFPage* AsScriptPage(const Variant& value);

} // namespace tessivo::scripting
