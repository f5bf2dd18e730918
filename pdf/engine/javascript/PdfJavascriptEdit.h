#pragma once
// Every JavaScript action of a PDF document read into an event list, and
// the list's new, changed and deleted events written back as one
// incremental update: document-level scripts through the catalog's
// JavaScript name tree, the catalog's open and document actions, page
// open and close actions, annotation and form-field actions, with /Next
// chains kept and actions shared between several places written once.

#include "pdf/engine/javascript/PdfJSActions.h"
#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QString>
#include <map>
#include <set>
#include <vector>

namespace tessivo::pdf::engine {

// The name of a field without /T, by its type: "Button", "Text",
// "Choice", "Signature"; empty for other types.
QString DefaultFieldName(const QByteArray& fieldType);

// A script as a PDF text string is written inline up to this many bytes,
// longer as a compressed stream of its own.
inline constexpr int kJSInlineLimit = 254;

class TPDFJavascriptEdit : public TPDFCustomUpdateDoc {
public:
    using TPDFCustomUpdateDoc::TPDFCustomUpdateDoc;

    // Empties list, reads the document (the open one, else fileName is
    // opened and closed again) and returns the number of events read; 0
    // when it cannot be opened. A read that ends early (damage, a bound
    // met, cancel) keeps what it read and clears list.Complete.
    int32_t ReadScripts(const QString& fileName, TPDFJSEventActionsList& list);

    // Writes the list's new, changed and deleted events into sourceFileName
    // as an update, committed to targetFileName (empty: the source). False
    // with LastError when nothing was written; false also when the update
    // was committed without events that had no place in the document
    // (Skipped names them).
    bool WriteScripts(const QString& sourceFileName, const QString& targetFileName, TPDFJSEventActionsList& list,
                      bool createBackup);

    struct TSkipped {
        int32_t EventId = 0;
        QString Reason;
    };
    // The events the last WriteScripts could not place.
    std::vector<TSkipped> Skipped;
    // What the last ReadScripts met: each field's full name with its
    // object, and each annotation's object with its page (from 1).
    std::map<QString, int32_t> FieldObjects;
    std::map<int32_t, int32_t> AnnotationObjects;

private:
    struct TReadState;
    struct TWriteState;
    friend struct TWriteState;
};

} // namespace tessivo::pdf::engine
