// tessivo-probe images2pdf OUT FILE... [--target T --target-password Q]: a
// new PDF of one page per frame of each FILE opened as an image document.
// Each frame is written with WriteImageXObject and drawn on a page of its
// pixel size in points ("W 0 0 H 0 0 cm /img Do"). Objects 1 (catalog), 2
// (page tree) and 3 (<</Producer(tessivo-probe)>>) are the probe's own; the
// cross-reference section is a stream (version 1.7). With --target the
// output is encrypted by T's handler and carries T's /Encrypt and /ID.
// Standard output: "FILE FRAME NUMBER WIDTH HEIGHT" per page, frames from
// 0, NUMBER the image object. Exit 2 when a FILE makes no image document or
// T does not open; 1 for a FILE without frames or naming the file and frame
// that cannot be written. OUT is made only when every page is written.

#include "ProbePdf.h"

#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/images/ImageXObject.h"
#include "pdf/engine/newdoc/NewPDFDocument.h"

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

bool writeOwnObject(TNewPDFDocument& w, int32_t number, const QByteArray& text)
{
    auto o = TPDFObject::CreateFromText(text);
    const int64_t at = o->WriteTo(w.Output, nullptr, w.TargetHandler, number, w.EncryptOutput != 0);
    return at >= 0 && w.Xref->AddEntry(number, 0, xtInUse, at) >= 0;
}

int runImages2Pdf(const tessivo::probe::Args& args)
{
    const QString out = args.positional[0];
    const QStringList files = args.positional.mid(1);
    const auto targetPath = args.value("target");
    TPDFDocument target;
    if (targetPath) {
        if (const int code = tessivo::probe::openDocument(target, *targetPath, args.value("target-password"));
            code != tessivo::probe::Ok)
            return code;
        if (!target.Security())
            return tessivo::probe::fail(*targetPath + QStringLiteral(": not encrypted"));
    }

    TNewPDFDocument w;
    if (!w.BeginFile(out, 17, targetPath.has_value()))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be created: ") + w.LastError);
    if (targetPath)
        w.BeginSource(&target, nullptr); // its handler encrypts what is written

    QByteArray listing;
    for (const QString& file : files) {
        TDocOpenParams params;
        params.NoPrompt = 1;
        std::unique_ptr<TCustomDocument> document = CreateDocumentForFile(file, params);
        auto* images = dynamic_cast<TImageDocument*>(document.get());
        if (!images || !images->Graphic)
            return tessivo::probe::cannotOpen(file, QStringLiteral("no image document is made for it"));
        if (images->GetPageCount() == 0)
            return tessivo::probe::fail(file + QStringLiteral(": no frame to write"));
        for (int32_t frame = 0; frame < images->GetPageCount(); ++frame) {
            int32_t number = w.LastNumber + 1, height = 0, width = 0;
            if (!WriteImageXObject(images, number, w.Xref.get(), w.Output, w.TargetHandler, frame, height, width))
                return tessivo::probe::fail(file + QStringLiteral(": frame %1 cannot be written").arg(frame));
            const int32_t image = number - 1, content = number, page = number + 1;
            const QByteArray draw = FormatPDFReal(width) + " 0 0 " + FormatPDFReal(height) + " 0 0 cm /img Do";
            if (!WriteTextStreamObject(draw, false, content, w.Output, {}, w.TargetHandler, w.Xref.get(), 0) ||
                !writeOwnObject(w, page,
                                "<</Type/Page/Parent 2 0 R/Resources<</XObject<</img " + num(image) +
                                    " 0 R>>>>/MediaBox[0 0 " + FormatPDFReal(width) + ' ' + FormatPDFReal(height) +
                                    "]/Contents " + num(content) + " 0 R>>"))
                return tessivo::probe::fail(file + QStringLiteral(": frame %1 cannot be written").arg(frame));
            w.LastNumber = page;
            w.Kids.push_back(page);
            ++w.PageCount;
            listing += QFile::encodeName(file) + ' ' + num(frame) + ' ' + num(image) + ' ' + num(width) + ' ' +
                       num(height) + '\n';
        }
    }

    QByteArray kids;
    for (int32_t k : w.Kids)
        kids += num(k) + " 0 R ";
    kids = kids.trimmed() + ']';
    TTrailer trailer;
    int32_t encryptNumber = 0;
    if (targetPath) {
        auto dictionary = TPDFObject::Create(target.State, target.Doc().Trailer.Encrypt);
        if (dictionary->Kind != vtDictionary)
            return tessivo::probe::fail(*targetPath + QStringLiteral(": its /Encrypt dictionary cannot be read"));
        dictionary->KeepStrings = true;
        if (!w.WriteObjectTree(*dictionary, false) && !w.LastError.isEmpty())
            return tessivo::probe::fail(QStringLiteral("the /Encrypt dictionary: ") + w.LastError);
        encryptNumber = (*w.Map)[size_t(dictionary->Number)];
        trailer.Encrypt = MakeObjectRef(encryptNumber, 0);
        trailer.ID = target.Doc().Trailer.ID;
        if (!w.EndSource(true, false))
            return tessivo::probe::fail(*targetPath + QStringLiteral(": ") + w.LastError);
    }
    if (!writeOwnObject(w, 2, "<</Type/Pages/Kids[" + kids + "/Count " + num(w.PageCount) + ">>") ||
        !writeOwnObject(w, 1, "<</Type/Catalog/Pages 2 0 R>>") ||
        !writeOwnObject(w, 3, "<</Producer(tessivo-probe)>>"))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written"));
    const int64_t xrefAt = w.Output->pos();
    if (!w.Xref->WriteNewXref(trailer, false, 3, encryptNumber, 1, w.Output))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written"));
    const QByteArray tail = "startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n";
    if (w.Output->write(tail) != tail.size() || !w.CommitOutput())
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written: ") + w.LastError);
    tessivo::probe::writeOut(listing);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"images2pdf", "images2pdf OUT FILE... [--target T --target-password Q]", runImages2Pdf, 2, -1,
                       {"target", "target-password"}});
