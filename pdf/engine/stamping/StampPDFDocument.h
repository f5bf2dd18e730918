#pragma once
// Applying a stamp model to PDF files: for each file an incremental update
// with content streams under and over the chosen pages' own content, the
// stamps' resources, annotations for their click actions, the changed page
// dictionaries and, where needed, a new catalog and form; committed to a
// copy that replaces the output. One object serves a whole batch: the Bates
// position runs on from file to file and the Bates log stays open.

#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/stamp/StampObject.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo::pdf::engine {

// Content streams already written for a page box seen under a rotation.
class TStampContentsObjList {
public:
    struct Entry {
        TPDFRectRec Box;
        int32_t Rotation = 0;
        TPDFObjectRef Under; // number 0: none written
        TPDFObjectRef Over;
    };
    void Add(const TPDFRectRec& box, int32_t rotation, TPDFObjectRef under, TPDFObjectRef over);
    // The first entry whose box equals box exactly and whose rotation is
    // rotation; null when none.
    const Entry* Find(const TPDFRectRec& box, int32_t rotation) const;
    int Count() const { return int(entries_.size()); }

private:
    std::vector<Entry> entries_;
};

// Adds the references (text "n 0 R ...") to the page's /Annots: an
// indirect array is written again under its own number (pageChanged stays
// false); a direct array is extended and a missing one made in the page
// dictionary (pageChanged true: the caller writes the page). False when the
// output cannot be written.
bool AppendPageAnnotations(const TPDFDocStateRef& state, TPDFObject& page, const QByteArray& refs, QIODevice* output,
                           TPDFXrefObj& xref, TPasswordPDFSecurity* handler, bool& pageChanged);

// (total pages of the rule, index within this file, stop).
using TStampPageProgressEvent = std::function<void(int32_t total, int32_t index, uint8_t& stop)>;
// (first Bates text, output name in and out, last Bates text); the texts are
// empty when no object numbers pages. An empty output name refuses the
// output: nothing is written.
using TStampBatesRangeEvent = std::function<void(const QString& first, QString& outputName, const QString& last)>;

class TStampPDFDocument {
public:
    // Records the job's start time and the user's login name.
    TStampPDFDocument(TStampObjectList& model, const TDocOpenParams& params);
    ~TStampPDFDocument();
    TStampPDFDocument(const TStampPDFDocument&) = delete;
    TStampPDFDocument& operator=(const TStampPDFDocument&) = delete;

    // Stamps the pages of source that rule selects and commits the result
    // under output (empty: over the source). keepBackup and keepTimes go to
    // the commit; log asks for the Bates log. False: nothing was written
    // under the output's name (LastError says why where it can).
    bool StampFile(const QString& source, const QString& output, const QByteArray& rule, bool keepBackup,
                   bool keepTimes, bool log);

    TStampPageProgressEvent OnPageProgress;
    TFileErrorEvent OnError;
    TStampBatesRangeEvent OnBatesRange;
    // One line about a problem that does not change the result (the Bates
    // log); empty: standard error.
    std::function<void(const QString&)> OnWarning;

    TStampObjectList& Model;
    TDocOpenParams OpenParams;
    std::optional<QString> Password; // null: remembered passwords only
    TDynamicStampVars PageVars;
    // Pages stamped by this object across the batch.
    int32_t PagesStamped = 0;
    // Pages stamped in the last file.
    int32_t FilePagesStamped = 0;
    QString LastError;
    // The output of the last successful StampFile (after OnBatesRange).
    QString LastOutput;

private:
    struct Layout;
    bool stampPage(int32_t index);
    bool mergeResources(const TPDFObject& page, QByteArray& resources, bool& renamed);
    void computeLayout(const TPDFRectRec& visible, int32_t rotate, Layout& layout) const;
    // Why add method 0's margins leave a page of pages no room for its
    // content, naming the file and the margins; empty when every page has room.
    QString marginsLeaveNoRoom(const QString& source, const std::vector<int32_t>& pages) const;
    bool writeContentStreams(const Layout& layout, TPDFObjectRef& under, TPDFObjectRef& over);
    bool writeWrappers();
    bool writePageObject(TPDFObject& page);
    bool finishUpdate();
    bool writeAcroForm(TPDFObject& catalog, bool& catalogChanged);
    QString batesText(const TDynamicTextStampObjectsCfg& cfg, int64_t counter) const;
    void writeBatesLog(const QString& line);
    void warn(const QString& text);
    void reportError(const QString& text);

    std::unique_ptr<TPDFDocument> document_;
    std::unique_ptr<TPDFXrefObj> xref_;
    std::unique_ptr<QIODevice> output_;
    QString outputName_;
    std::unique_ptr<TStampContentsObjList> cache_;
    TPasswordPDFSecurity* security_ = nullptr;
    int32_t nextObject_ = 0;
    int32_t openQObject_ = 0;
    int32_t closeQObject_ = 0;
    bool anyVariesPerPage_ = false;
    TPDFMatrixRec pageMatrix_;
    TPDFRectRec lastBox_;
    int32_t lastRotation_ = -1;
    QByteArray formFields_;
    int batesLog_ = -1; // file descriptor
    bool batesLogTried_ = false;
};

} // namespace tessivo::pdf::engine
