#pragma once
// The filter of the open dialogs in which the user picks a document or a
// picture: PDF, the picture and comic-book types the program always knows,
// then every further type that Qt's installed image readers decode, each
// type once, after a first entry that matches all of them.

#include <QString>
#include <vector>

namespace tessivo::imaging {

struct TFileFormatInfo {
    QString Extensions;  // each with its dot, run together, lower case: ".jpg.jpeg"
    QString Description;
};
using TFileFormatInfoArray = std::vector<TFileFormatInfo>;

// The types every filter lists, in their order.
const TFileFormatInfoArray& BuiltInFileDialogFormats();

// ";*.jpg;*.jpeg" for ".jpg.jpeg".
QString ExtensionsToMasks(const QString& extensions);

// Appends one entry per MIME type that Qt's installed image readers decode,
// with the extensions of the shared MIME database not yet in known (each
// taken at most once, and added to known) and the type's comment as its
// description. A type none of whose extensions is new gets no entry. True
// when an entry was added.
bool GetWICDecoderFormats(QString& known, TFileFormatInfoArray& formats);
// A second family of decoders, as some platforms have; this build has none
// beyond Qt's readers and the TIFF class, so it adds nothing and answers false.
bool GetGdiPlusDecoderFormats(QString& known, TFileFormatInfoArray& formats);

// "All|masks|desc (masks)|masks|...": leaveOut is an extension list whose
// extensions the decoder entries do not offer; ".pdf" in it also removes
// the PDF entry. Texts are not translated. Built once per leaveOut: the
// installed readers do not change while the program runs.
QString BuildImageFileDialogFilter(const QString& leaveOut);
// The same filter in the form of Qt's file dialogs:
// "All (*.pdf *.bmp ...);;Adobe PDF files (*.pdf);;...".
QString BuildImageFileDialogNameFilter(const QString& leaveOut);

} // namespace tessivo::imaging
