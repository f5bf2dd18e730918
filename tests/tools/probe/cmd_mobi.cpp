// tessivo-probe mobi FILE: the Mobipocket book as the picture class reads
// it, one JSON object: type ("BOOKMOBI", "TEXtREAd" or "TEXtTlDc"),
// compression, encoding, title, author, subject, published, contributor,
// creator ([software, major, minor]), first_image, cover and images (the
// record numbers of its pages, in order). Exit 2 with the picture's error
// ("Invalid file format") when the book is refused.

#include "Probe.h"

#include "pdf/engine/mobi/PalmDocImages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo::pdf::engine;

namespace {

int runMobi(const tessivo::probe::Args& args)
{
    const QString file = args.positional[0];
    TPalmDocImages picture;
    if (!picture.LoadFromFile(file))
        return tessivo::probe::cannotOpen(file, picture.LastError());
    const TMobiDoc& book = *picture.Book();
    static const char* const types[] = {"", "BOOKMOBI", "TEXtREAd", "TEXtTlDc"};
    QJsonObject out;
    out["type"] = QString::fromLatin1(types[book.BookType]);
    out["compression"] = book.Compression;
    out["encoding"] = qint64(book.TextEncoding);
    out["title"] = book.BookTitle;
    out["author"] = book.Author;
    out["subject"] = book.Subject;
    out["published"] = book.PublishingDate;
    out["contributor"] = book.Contributor;
    out["creator"] = QJsonArray{qint64(book.CreatorSoftware), qint64(book.CreatorMajor), qint64(book.CreatorMinor)};
    out["first_image"] = qint64(book.FirstImageRecord);
    out["cover"] = qint64(book.CoverRecord);
    QJsonArray images;
    for (int record : book.ImageRecords)
        images.append(record);
    out["images"] = images;
    tessivo::probe::printJson(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"mobi", "mobi FILE", runMobi, 1, 1});
