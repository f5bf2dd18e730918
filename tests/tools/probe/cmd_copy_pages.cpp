// tessivo-probe copy-pages OUT SRC PAGES [SRC PAGES]... [--password P]
// [--encrypt] [--version V] [--rename-fields] [--keep-layers]
// [--box NAME=L,B,R,T]... [--rotate R]: a new file OUT of pages of the SRC
// files through the new-document writer. PAGES is a comma list of page
// numbers from 1, "-" for every page and bWxH for a blank page of W by H
// millimetres; each page is copied with a page configuration made of the
// --box values (NAME: MediaBox, CropBox, BleedBox, TrimBox, ArtBox,
// PrintBox; left, bottom, right, top) and --rotate, or without one. Each SRC
// shares one renumbering map per path; its source ends before the next pair.
// The probe ends the file itself: objects 2 (page tree), 1 (catalog) and 3
// <</Producer(tessivo-probe)>>; with --encrypt (one SRC) the output is
// encrypted with SRC's handler and carries SRC's /Encrypt (strings kept) and
// /ID. VERSION as 17 (default) or 1.7: a cross-reference table below 15,
// else a stream. --rename-fields and --keep-layers set those options.
// Standard output: "INDEX NUMBER" per output page, then with --keep-layers
// "layers" and the output numbers of the layers the pages use.
// Exit 2 when a SRC cannot be opened, 1 naming the page that failed; OUT is
// then not made.

#include "Probe.h"

#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QFileInfo>
#include <memory>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

bool parseVersion(const QString& text, int& version)
{
    bool ok = false;
    if (text.contains(QLatin1Char('.'))) {
        const QStringList parts = text.split(QLatin1Char('.'));
        bool ok2 = false;
        const int major = parts.value(0).toInt(&ok), minor = parts.value(1).toInt(&ok2);
        version = major * 10 + minor;
        return ok && ok2 && parts.size() == 2 && major >= 1 && major <= 9 && minor >= 0 && minor <= 9;
    }
    version = text.toInt(&ok);
    return ok && version >= 10 && version <= 99;
}

bool parseConfiguration(const tessivo::probe::Args& args, TPDFPageCfg& cfg, QString& why)
{
    for (const QString& value : args.values("box")) {
        const int eq = value.indexOf(QLatin1Char('='));
        const QString name = value.left(eq);
        int which = -1;
        for (int i = 0; i < 6; ++i)
            if (QLatin1String(PDFPageBoxKeys()[size_t(i)]).mid(1) == name)
                which = i;
        const QStringList parts = value.mid(eq + 1).split(QLatin1Char(','));
        double v[4] = {};
        bool ok = eq > 0 && which >= 0 && parts.size() == 4;
        for (int i = 0; ok && i < 4; ++i)
            v[i] = parts[i].toDouble(&ok); // QString::toDouble reads '.' whatever the locale
        if (!ok) {
            why = QStringLiteral("--box must be NAME=L,B,R,T: ") + value;
            return false;
        }
        cfg.Boxes[size_t(which)] = TPDFRectRec{v[0], v[1], v[2], v[3]};
    }
    if (const auto r = args.value("rotate")) {
        bool ok = false;
        cfg.PageRotate = r->toInt(&ok);
        if (!ok) {
            why = QStringLiteral("--rotate must be an integer");
            return false;
        }
    }
    return true;
}

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Writes a new object of the probe's own under number.
bool writeOwnObject(TNewPDFDocument& w, int32_t number, const QByteArray& text)
{
    auto o = TPDFObject::CreateFromText(text);
    const int64_t at = o->WriteTo(w.Output, nullptr, w.TargetHandler, number, w.EncryptOutput != 0);
    return at >= 0 && w.Xref->AddEntry(number, 0, xtInUse, at) >= 0;
}

int runCopyPages(const tessivo::probe::Args& args)
{
    const QString out = args.positional[0];
    const QStringList pairs = args.positional.mid(1);
    if (pairs.size() % 2 != 0)
        return tessivo::probe::fail(QStringLiteral("give SRC PAGES pairs"));
    int version = 17;
    if (const auto v = args.value("version"); v && !parseVersion(*v, version))
        return tessivo::probe::fail(QStringLiteral("--version must be like 17 or 1.7"));
    TPDFPageCfg cfg;
    QString why;
    if (!parseConfiguration(args, cfg, why))
        return tessivo::probe::fail(why);
    const bool withCfg = args.has("rotate") || !args.values("box").isEmpty();
    const bool encrypt = args.has("encrypt");
    if (encrypt && pairs.size() != 2)
        return tessivo::probe::fail(QStringLiteral("--encrypt takes one SRC"));

    std::vector<std::unique_ptr<TPDFDocument>> sources;
    TUsedObjects objects;
    TNewPDFDocument w;
    w.Options.RenameFields = args.has("rename-fields") ? 1 : 0;
    w.Options.IncludeLayers = args.has("keep-layers") ? 1 : 0;
    if (!w.BeginFile(out, version, encrypt))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be created: ") + w.LastError);
    QByteArray listing;
    for (int p = 0; p < pairs.size(); p += 2) {
        const QString src = pairs[p];
        auto doc = std::make_unique<TPDFDocument>();
        TDocOpenParams params;
        params.NoPrompt = 1;
        const auto password = args.password();
        if (!doc->OpenFile(src, params, password ? &*password : nullptr))
            return tessivo::probe::cannotOpen(src, QStringLiteral("not opened as a PDF document"));
        TPDFDocument* source = doc.get();
        sources.push_back(std::move(doc));
        w.BeginSource(source, &objects.GetObjectMap(src, int32_t(source->Doc().Xref.size())));
        auto added = [&]() { listing += num(w.PageCount) + ' ' + num(w.Kids.back()) + '\n'; };
        auto copy = [&](int32_t index) {
            if (!w.CopyPage(index, withCfg ? &cfg : nullptr))
                return false;
            added();
            return true;
        };
        for (const QString& item : pairs[p + 1].split(QLatin1Char(','))) {
            bool ok = true;
            if (item == QLatin1String("-")) {
                for (int32_t i = 0; ok && i < source->GetPageCount(); ++i)
                    ok = copy(i);
            } else if (item.startsWith(QLatin1Char('b'))) {
                const QStringList size = item.mid(1).split(QLatin1Char('x'));
                bool okW = false, okH = false;
                const double width = size.value(0).toDouble(&okW), height = size.value(1).toDouble(&okH);
                if (size.size() != 2 || !okW || !okH)
                    return tessivo::probe::fail(QStringLiteral("a blank page is bWxH: ") + item);
                ok = w.AddBlankPage(width, height);
                if (ok)
                    added();
            } else {
                const int n = item.toInt(&ok);
                if (!ok)
                    return tessivo::probe::fail(QStringLiteral("not a page: ") + item);
                ok = copy(n - 1);
            }
            if (!ok)
                return tessivo::probe::fail(src + QStringLiteral(": ") + w.LastError);
        }
        if (!w.EndSource(true, false))
            return tessivo::probe::fail(src + QStringLiteral(": ") + w.LastError);
    }

    QByteArray kids;
    for (int32_t k : w.Kids)
        kids += num(k) + " 0 R ";
    if (kids.isEmpty())
        kids = "]";
    else
        kids[kids.size() - 1] = ']';
    TTrailer trailer;
    int32_t encryptNumber = 0;
    if (encrypt && w.TargetHandler) {
        TPDFDocument& source = *sources.front();
        auto dictionary = TPDFObject::Create(source.State, source.Doc().Trailer.Encrypt);
        if (dictionary->Kind != vtDictionary)
            return tessivo::probe::fail(pairs[0] + QStringLiteral(": its /Encrypt dictionary cannot be read"));
        dictionary->KeepStrings = true;
        if (!w.WriteObjectTree(*dictionary, false) && !w.LastError.isEmpty())
            return tessivo::probe::fail(QStringLiteral("the /Encrypt dictionary: ") + w.LastError);
        encryptNumber = (*w.Map)[size_t(dictionary->Number)];
        trailer.Encrypt = MakeObjectRef(encryptNumber, 0);
        trailer.ID = source.Doc().Trailer.ID;
    }
    if (!writeOwnObject(w, 2, "<</Type/Pages/Kids[" + kids + "/Count " + num(w.PageCount) + ">>") ||
        !writeOwnObject(w, 1, "<</Type/Catalog/Pages 2 0 R>>") ||
        !writeOwnObject(w, 3, "<</Producer(tessivo-probe)>>"))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written"));
    const int64_t xrefAt = w.Output->pos();
    if (!w.Xref->WriteNewXref(trailer, version < 15, 3, encryptNumber, 1, w.Output))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written"));
    const QByteArray tail = "startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n";
    if (w.Output->write(tail) != tail.size() || !w.CommitOutput())
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written: ") + w.LastError);
    if (args.has("keep-layers")) {
        listing += "layers";
        for (int32_t n : w.LayerNumbers)
            listing += ' ' + num(n);
        listing += '\n';
    }
    tessivo::probe::writeOut(listing);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"copy-pages",
                       "copy-pages OUT SRC PAGES [SRC PAGES]... [--password P] [--encrypt] [--version V] "
                       "[--rename-fields] [--keep-layers] [--box NAME=L,B,R,T]... [--rotate R]",
                       runCopyPages, 3, -1, {"version", "box", "rotate"}});
