#pragma once
// The PDF-page stamp: a page of another PDF placed as a form XObject, the
// page chosen for each stamped page by a page-sequence rule ("2" page 2 on
// every page, "1,2" alternating, "1,2*" then page 2 for ever, "1,2." only
// on the first two pages). Stamp kind 3. Each source page is written once
// per output, with the resources it uses; a turned source page is placed as
// viewers show it.

#include "pdf/engine/newdoc/NewPDFDocument.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/stamp/StampObject.h"

#include "imaging/pictures/Graphic.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::stamps {

using pdf::engine::TPasswordPDFSecurity;
using pdf::engine::TPDFDocument;
using pdf::engine::TPDFRectRec;
using pdf::engine::TPDFXrefObj;
using pdf::engine::TStampObject;
using pdf::engine::TStampObjectList;
using pdf::engine::TWriteObjectDependenciesData;

// 0 cycle through the pages, 1 keep showing the last, 2 nothing after them.
enum TStampSequenceMode : uint8_t { ssmCycle = 0, ssmRepeatLast = 1, ssmStop = 2 };

class TStampPDFPageObject : public TStampObject {
public:
    TStampPDFPageObject(TStampObjectList* owner, int32_t version);

    void Assign(const TStampObject& source) override;
    void WritePageResources(int32_t pageIndex, int32_t& counter, QIODevice* content, TPasswordPDFSecurity* handler,
                            TPDFXrefObj* xref) override;
    void WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output, TPasswordPDFSecurity* handler) override;
    void WriteContent(const pdf::engine::TDynamicStampVars* page, const TPDFRectRec& box, QIODevice* content) override;
    void ResetForDocument() override;
    void SaveToStream(QIODevice& stream, bool embed) override;
    void LoadFromStream(QIODevice& stream) override;
    bool VariesPerPage() const override;
    QString GetDisplayName() const override;
    QString OutputProblem() override;

    // Takes the document (null allowed): the page count and the rule are
    // taken anew, no page is selected.
    void SetSourceDocument(std::unique_ptr<TPDFDocument> document);
    // Opens file as the source (no password prompt) and takes it; false
    // (the source then none, SourceError saying why) when it does not open.
    bool OpenSourceFile(const QString& file);
    // The file the source is read from: the open document's, or the one
    // last tried when it did not open.
    QString WorkingFileName() const;
    void SetPagesSequence(const QString& rule);
    // False only for a rule that does not parse (it then stands for page 1).
    bool ParsePagesSequence(const QString& rule);
    // The 1-based source page for target page index, -1 for none.
    int32_t GetSourcePageNumber(int32_t pageIndex) const;
    void SelectSourcePage(int32_t n);

    // Writes the selected page as a form XObject once per output: its
    // number in ResourceObject. data: the caller's dependency walk (the
    // PDF writer's), or null for one of the object's own.
    void WriteFormXObject(int32_t& counter, TPDFXrefObj* xref, TWriteObjectDependenciesData* data, QIODevice* output,
                          TPasswordPDFSecurity* handler);

    // The placed width, height and scales in box.
    void PlacedSize(const TPDFRectRec& box, double& w, double& h, double& sx, double& sy) const;

    int32_t SourcePage = 0; // 1-based, -1 none
    int32_t SourcePageCount = 0;
    int32_t WidthPercent = 100;  // 0: stretched over the box
    int32_t HeightPercent = 100; // 0: stretched, or from the aspect ratio
    uint8_t KeepAspectRatio = 1;
    TPDFRectRec PageBox;         // the selected page's crop box
    double PageBoxWidth = 100;   // as the page is shown
    double PageBoxHeight = 150;
    QString SourceFileName;
    std::unique_ptr<TPDFDocument> SourceDocument;
    QString PagesSequence;
    std::vector<int32_t> SequencePages; // 0-based
    uint8_t SequenceMode = ssmCycle;
    // The source as a picture for the preview, loaded on its first use.
    std::unique_ptr<imaging::TGraphic> PreviewPicture;
    int32_t SourcePageRotation = 0; // the selected page's /Rotate when a quarter turn, else 0
    uint8_t RenderRealPage = 0;
    // Why the source did not open; empty when it did.
    QString SourceError;
    // The rule last parsed did not parse.
    bool SequenceInvalid = false;

private:
    QString shownName() const;
    // The file OpenSourceFile was last given.
    QString triedFile_;
    // The selected page's /Rotate as 0, 90, 180 or 270.
    int32_t pageTurn_ = 0;
    // Source numbers to this output's, shared by the pages written to it.
    std::vector<int32_t> map_;
};

} // namespace tessivo::stamps
