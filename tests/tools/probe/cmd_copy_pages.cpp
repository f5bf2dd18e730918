// tessivo-probe copy-pages OUT SRC PAGES [SRC PAGES]... [--password P]
// [--encrypt] [--version V] [--rename-fields] [--keep-layers] [--group-layers]
// [--outlines keep|group] [--bookmark-each] [--title T]... [--pages-only]
// [--copy-info] [--full-screen] [--loop] [--info KEY=VALUE]...
// [--creator F,O,R,A] [--transition S,D,T,DUR] [--box NAME=L,B,R,T]...
// [--rotate R]: a new file OUT of pages of the SRC files through the
// new-document writer, finished by it (outline, named destinations, layers,
// form, catalog, Info, /ID). PAGES is a comma list of page numbers from 1,
// "-" for every page and bWxH for a blank page of W by H millimetres; each
// page is copied with a page configuration made of the --box values (NAME:
// MediaBox, CropBox, BleedBox, TrimBox, ArtBox, PrintBox; left, bottom,
// right, top) and --rotate, or with a creator page of paper size F,
// orientation O (0 portrait, 1 landscape, 2 automatic), rotation code R and
// angle A (--creator), with the transition of style S, direction index D
// (into the style's table), transition duration T and display duration DUR
// (--transition; the creator page is paper 0, automatic, code 0 when
// --creator is not given), or without one. Each SRC shares one
// renumbering map per path; its source ends before the next pair, as a
// partial source when not all its pages were copied. --title gives the
// outline titles of the sources in order (default: the file name).
// --outlines keep carries the sources' outlines, group hangs each below an
// item for its source, --bookmark-each makes an item per source. --info
// sets Title, Subject, Author, Keywords or Producer of a new Info; with
// --copy-info the first source's Info is kept instead. With --encrypt the
// output is encrypted with the first SRC's handler and carries its /Encrypt
// and /ID; otherwise /ID is two equal MD5 digests of OUT and the time.
// VERSION as 17 (default) or 1.7: a cross-reference table below 15, else a
// stream. --rename-fields and --keep-layers set those options.
// Standard output: "INDEX NUMBER" per output page, then with --keep-layers
// "layers" and the output numbers of the layers the pages use.
// Exit 2 when a SRC cannot be opened, 1 naming the page that failed; OUT is
// then not made.

#include "ProbePdf.h"

#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <memory>
#include <set>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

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

// Comma-separated numbers; false unless there are count of them.
bool parseNumbers(const QString& text, int count, std::vector<double>& values)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return false;
    values.clear();
    for (const QString& p : parts) {
        bool ok = false;
        values.push_back(p.toDouble(&ok)); // '.' whatever the locale
        if (!ok)
            return false;
    }
    return true;
}

int runCopyPages(const tessivo::probe::Args& args)
{
    const QString out = args.positional[0];
    const QStringList pairs = args.positional.mid(1);
    if (pairs.size() % 2 != 0)
        return tessivo::probe::fail(QStringLiteral("give SRC PAGES pairs"));
    int version = 17;
    if (const auto v = args.value("version"); v && !tessivo::probe::parseVersion(*v, version))
        return tessivo::probe::fail(QStringLiteral("--version must be like 17 or 1.7"));
    const bool creatorPages = args.has("creator") || args.has("transition");
    TPDFCreatorPage creator;
    TPDFPageCfg plain;
    TPDFPageCfg& cfg = creatorPages ? creator : plain;
    QString why;
    if (!parseConfiguration(args, cfg, why))
        return tessivo::probe::fail(why);
    std::vector<double> v;
    if (const auto c = args.value("creator")) {
        if (!parseNumbers(*c, 4, v) || v[0] < 0 || v[0] > 255 || v[1] < 0 || v[1] > 255 || v[2] < 0 || v[2] > 255)
            return tessivo::probe::fail(QStringLiteral("--creator must be F,O,R,A"));
        creator.PageSize = uint8_t(v[0]);
        creator.Orientation = uint8_t(v[1]);
        creator.RotationCode = uint8_t(v[2]);
        creator.RotationAngle = float(v[3]);
    }
    if (const auto t = args.value("transition")) {
        if (!parseNumbers(*t, 4, v) || v[0] < 0 || v[0] > 255 || v[1] < 0 || v[1] > 255)
            return tessivo::probe::fail(QStringLiteral("--transition must be S,D,T,DUR"));
        creator.Transition.Style = uint8_t(v[0]);
        creator.Transition.Direction = creator.Transition.FlyDirection = creator.Transition.GlitterDirection =
            uint8_t(v[1]);
        creator.Transition.TransitionDuration = float(v[2]);
        creator.Transition.Duration = float(v[3]);
    }
    const bool withCfg = creatorPages || args.has("rotate") || !args.values("box").isEmpty();
    const bool encrypt = args.has("encrypt");
    TNewDocSettings settings;
    settings.FullScreen = args.has("full-screen");
    settings.Loop = args.has("loop");
    for (const QString& entry : args.values("info")) {
        const int eq = entry.indexOf(QLatin1Char('='));
        const QString key = entry.left(eq), value = entry.mid(eq + 1);
        QString* field = key == QLatin1String("Title")      ? &settings.Title
                         : key == QLatin1String("Subject")  ? &settings.Subject
                         : key == QLatin1String("Author")   ? &settings.Author
                         : key == QLatin1String("Keywords") ? &settings.Keywords
                         : key == QLatin1String("Producer") ? &settings.Producer
                                                            : nullptr;
        if (eq <= 0 || !field)
            return tessivo::probe::fail(QStringLiteral("--info takes Title, Subject, Author, Keywords or Producer: ") +
                                        entry);
        *field = value;
    }
    const QString outlines = args.value("outlines").value_or(QString());
    if (!outlines.isEmpty() && outlines != QLatin1String("keep") && outlines != QLatin1String("group"))
        return tessivo::probe::fail(QStringLiteral("--outlines is keep or group"));
    const QStringList titles = args.values("title");

    std::vector<std::unique_ptr<TPDFDocument>> sources;
    TUsedObjects objects;
    TNewPDFDocument w;
    w.Options.RenameFields = args.has("rename-fields") ? 1 : 0;
    w.Options.IncludeLayers = args.has("keep-layers") || args.has("group-layers") ? 1 : 0;
    w.Options.GroupLayers = args.has("group-layers") ? 1 : 0;
    w.Options.IncludeBookmarks = outlines.isEmpty() ? 0 : 1;
    w.Options.GroupBookmarks = outlines == QLatin1String("group") ? 1 : 0;
    w.Options.BookmarkAll = args.has("bookmark-each") ? 1 : 0;
    w.Options.PagesOnly = args.has("pages-only") ? 1 : 0;
    if (!w.BeginFile(out, version, encrypt))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be created: ") + w.LastError);
    QByteArray listing;
    bool partial = false;
    for (int p = 0; p < pairs.size(); p += 2) {
        const QString src = pairs[p];
        auto doc = std::make_unique<TPDFDocument>();
        if (const int code = tessivo::probe::openDocument(*doc, src, args.password()); code != tessivo::probe::Ok)
            return code;
        TPDFDocument* source = doc.get();
        source->Title = titles.value(p / 2);
        sources.push_back(std::move(doc));
        if (p > 0 && !w.EndSource(true, partial))
            return tessivo::probe::fail(pairs[p - 2] + QStringLiteral(": ") + w.LastError);
        w.BeginSource(source, &objects.GetObjectMap(src, int32_t(source->Doc().Xref.size())));
        std::set<int32_t> copied;
        auto added = [&]() { listing += num(w.PageCount) + ' ' + num(w.Kids.back()) + '\n'; };
        auto copy = [&](int32_t index) {
            if (!w.CopyPage(index, withCfg ? &cfg : nullptr))
                return false;
            copied.insert(index);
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
        partial = int32_t(copied.size()) != source->GetPageCount();
    }
    // Taken before the file is finished, which releases what it collected.
    QByteArray layers;
    if (args.has("keep-layers") || args.has("group-layers")) {
        layers += "layers";
        for (int32_t n : w.LayerNumbers)
            layers += ' ' + num(n);
        layers += '\n';
    }
    TTrailer trailer;
    const QByteArray id = QCryptographicHash::hash(out.toUtf8() + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8(),
                                                   QCryptographicHash::Md5)
                              .toHex();
    trailer.ID = "[<" + id + "><" + id + ">]";
    const bool settingsGiven = settings.FullScreen || !args.values("info").isEmpty();
    if (!w.FinishDocument(trailer, version, partial, settingsGiven ? &settings : nullptr, args.has("copy-info")))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written: ") + w.LastError);
    tessivo::probe::writeOut(listing + layers);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"copy-pages",
                       "copy-pages OUT SRC PAGES [SRC PAGES]... [--password P] [--encrypt] [--version V] "
                       "[--rename-fields] [--keep-layers] [--group-layers] [--outlines keep|group] [--bookmark-each] "
                       "[--title T]... [--pages-only] [--copy-info] [--full-screen] [--loop] [--info KEY=VALUE]... "
                       "[--creator F,O,R,A] [--transition S,D,T,DUR] [--box NAME=L,B,R,T]... [--rotate R]",
                       runCopyPages, 3, -1, {"version", "box", "rotate", "outlines", "title", "info", "creator", "transition"}});
