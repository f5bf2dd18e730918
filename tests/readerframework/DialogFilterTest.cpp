// The open dialogs' filter: PDF, the built-in picture and comic-book types,
// then the types Qt's installed image readers decode, each once.

#include "ReaderTestSupport.h"
#include "TestSupport.h"

#include "imaging/pictures/ImageFileDialogFilter.h"

#include <QDir>
#include <QImageReader>
#include <QMimeDatabase>
#include <QRegularExpression>

using namespace tessivo;
using namespace tessivo::imaging;

namespace {

// One description and its masks, cut out of the filter text. The description comes without its
// bracketed mask list, and the masks stay in the order offered, each in the form "*.jpg".
struct Entry {
    QString description;
    QStringList masks;
};

// "All|masks|desc (masks)|masks|...": the All masks, then the entries, each
// checked to repeat its masks in its description.
QStringList allMasks(const QString& filter) { return filter.section(u'|', 1, 1).split(u';'); }

// Splits at each bar. Parts 0 and 1 are "All" and its masks, so the pairs start at index 2.
// Problems are reported with EXPECT because an ASSERT cannot be used in a function that returns a
// value; a trailing part without a partner is left out by the loop condition.
std::vector<Entry> entries(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    EXPECT_EQ(parts.size() % 2, 0) << filter.toStdString();
    std::vector<Entry> list;
    for (int i = 2; i + 1 < parts.size(); i += 2) {
        const QString masks = parts[i + 1];
        EXPECT_TRUE(parts[i].endsWith(QStringLiteral(" (") + masks + u')')) << parts[i].toStdString();
        // The 3 stands for the space and the two brackets. "JPEG (*.jpg;*.jpeg)" has 19 characters
        // and its masks 12, so 19 - 12 - 3 = 4 characters remain: "JPEG".
        list.push_back({parts[i].left(parts[i].size() - masks.size() - 3), masks.split(u';')});
    }
    return list;
}

// Ends without a bar, because the decoders' masks continue the same list after a semicolon.
const char* const BuiltInPrefix =
    "All|*.pdf;*.bmp;*.gif;*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.cbr;*.cbz;*.cb7;*.cba;*.cbt;*.jp2;*.j2k;*.jpc;*.jpf;*.jpx";
// The twelve fixed entries, PDF and eleven others, in the same order as their masks in the prefix
// above. Each starts with its bar, so the text can be matched from the end of the All masks on.
const char* const BuiltInEntries =
    "|Adobe PDF files (*.pdf)|*.pdf|Windows Bitmap (*.bmp)|*.bmp|CompuServe Graphics Interchange (*.gif)|*.gif"
    "|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|Portable Network Graphics (*.png)|*.png"
    "|Tagged Image File Format (*.tif;*.tiff)|*.tif;*.tiff|RAR Archived Comic Book File (*.cbr)|*.cbr"
    "|ZIP Archived Comic Book File (*.cbz)|*.cbz|7z Archived Comic Book File (*.cb7)|*.cb7"
    "|ACE Archived Comic Book File (*.cba)|*.cba|TAR Archived Comic Book File (*.cbt)|*.cbt"
    "|JPEG 2000 Image (*.jp2;*.j2k;*.jpc;*.jpf;*.jpx)|*.jp2;*.j2k;*.jpc;*.jpf;*.jpx";

TEST(ReaderFrameworkDialogFilter, ListsPdfAndTheBuiltInTypesFirstAndEveryTypeOnce)
{
    test::ensureReaderApplication();
    const QString filter = BuildImageFileDialogFilter(QString());
    ASSERT_TRUE(filter.startsWith(QLatin1String(BuiltInPrefix))) << filter.toStdString();
    // The decoders' masks stand between the fixed prefix and the first entry, and their length
    // depends on the installed readers, so the start of the entries has to be searched for.
    const int entriesAt = filter.indexOf(QLatin1String("|Adobe PDF files"));
    ASSERT_GT(entriesAt, 0);
    EXPECT_TRUE(filter.mid(entriesAt).startsWith(QLatin1String(BuiltInEntries))) << filter.toStdString();

    // The decoders' entries follow, and no extension is offered twice.
    const std::vector<Entry> list = entries(filter);
    // Twelve entries are fixed, so a thirteenth can only come from a decoder.
    ASSERT_GT(list.size(), 12u) << "no decoder entry: Qt's image readers were not found";
    QStringList offered;
    for (const Entry& e : list)
        offered += e.masks;
    // Works on a copy, since the order in the original list is still needed below. Only the two
    // counts are compared: they are equal when no mask was dropped.
    QStringList sorted = offered;
    sorted.removeDuplicates();
    EXPECT_EQ(sorted.size(), offered.size()) << offered.join(u' ').toStdString();
    // Checks the order as well as the content: the All masks must be the entries' masks strung
    // together.
    EXPECT_EQ(allMasks(filter), offered);
    for (const QString& mask : offered)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\*\\.[a-z0-9_+-]+$")).match(mask).hasMatch())
            << mask.toStdString();

    // Built once: the same text again.
    EXPECT_EQ(BuildImageFileDialogFilter(QString()), filter);
}

TEST(ReaderFrameworkDialogFilter, LeaveOutRemovesPdfAndDecoderTypesButNeverBuiltInOnes)
{
    test::ensureReaderApplication();
    const std::vector<Entry> full = entries(BuildImageFileDialogFilter(QString()));
    ASSERT_GT(full.size(), 12u);
    // Index 12 is the first place after PDF and the eleven built-in entries. Cutting the star
    // turns a mask into the dotted form that the leave-out text uses. Taking the type from the
    // actual filter keeps the last case valid whichever readers are installed.
    const QString decoderExt = full[12].masks.first().mid(1);  // the first decoder entry's first type

    struct Case {
        QString leaveOut;
        bool pdf;
        QStringList absent;   // masks offered nowhere
        QStringList present;  // masks still offered
    };
    // A leave-out text is a run of dotted extensions. The row with .bmp, .png and .cbz expects
    // nothing to go, since built-in types ignore it; the last row removes a type that is known to
    // be offered by a decoder.
    const Case cases[] = {
        {QStringLiteral(".pdf"), false, {QStringLiteral("*.pdf")}, {QStringLiteral("*.bmp")}},
        {QStringLiteral(".pdf.cur.ico.icon.emf.wmf"),
         false,
         {QStringLiteral("*.pdf"), QStringLiteral("*.cur"), QStringLiteral("*.ico")},
         {QStringLiteral("*.png")}},
        {QStringLiteral(".cur.ico.icon.emf.wmf"), true, {QStringLiteral("*.ico")}, {QStringLiteral("*.pdf")}},
        {QStringLiteral(".bmp.png.cbz"),
         true,
         {},
         {QStringLiteral("*.bmp"), QStringLiteral("*.png"), QStringLiteral("*.cbz")}},
        {decoderExt, true, {u'*' + decoderExt}, {QStringLiteral("*.pdf")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaveOut.toStdString());
        const QString filter = BuildImageFileDialogFilter(c.leaveOut);
        const std::vector<Entry> list = entries(filter);
        EXPECT_EQ(filter.contains(QLatin1String("Adobe PDF files")), c.pdf);
        QStringList offered;
        for (const Entry& e : list)
            offered += e.masks;
        EXPECT_EQ(allMasks(filter), offered);
        for (const QString& mask : c.absent)
            EXPECT_FALSE(offered.contains(mask)) << mask.toStdString();
        for (const QString& mask : c.present)
            EXPECT_TRUE(offered.contains(mask)) << mask.toStdString();
        // The eleven built-in entries stay whatever is left out.
        const int builtInAt = c.pdf ? 1 : 0;
        // With PDF listed the built-in entries sit at 1 to 11, without it at 0 to 10. The size is
        // asserted first because the next two lines index the list.
        ASSERT_GE(list.size(), size_t(builtInAt + 11));
        EXPECT_EQ(list[builtInAt].description, QStringLiteral("Windows Bitmap"));
        EXPECT_EQ(list[builtInAt + 10].description, QStringLiteral("JPEG 2000 Image"));
    }
}

TEST(ReaderFrameworkDialogFilter, ADecoderEntryOffersOnlyItsTypesNotYetKnown)
{
    test::ensureReaderApplication();
    const QMimeDatabase mimes;
    const QMimeType bmp = mimes.mimeTypeForName(QStringLiteral("image/bmp"));
    // The .dib expectation below rests on the machine's MIME database and image readers, so both
    // are checked up front and a missing one is not mistaken for a wrong filter.
    ASSERT_TRUE(bmp.suffixes().contains(QStringLiteral("dib"))) << "the MIME database knows no .dib";
    ASSERT_TRUE(QImageReader::supportedMimeTypes().contains("image/bmp"));

    // With .bmp known, the bitmap decoder's entry keeps .dib alone.
    QString known = QStringLiteral(".pdf.bmp");
    TFileFormatInfoArray formats;
    // The known text goes both ways: it tells which extensions to skip, and the ones taken are
    // added to it, which the later checks and the repeated call rely on.
    EXPECT_TRUE(GetWICDecoderFormats(known, formats));
    auto it = std::find_if(formats.begin(), formats.end(),
                           [&](const TFileFormatInfo& f) { return f.Description == bmp.comment(); });
    ASSERT_NE(it, formats.end());
    EXPECT_EQ(it->Extensions, QStringLiteral(".dib"));
    for (const TFileFormatInfo& f : formats) {
        // Two checks cover .bmp inside the list and at its end. A plain search for ".bmp" would
        // also hit a longer extension that merely starts with it.
        EXPECT_FALSE(f.Extensions.contains(QLatin1String(".bmp."))) << f.Extensions.toStdString();
        EXPECT_FALSE(f.Extensions.endsWith(QLatin1String(".bmp"))) << f.Extensions.toStdString();
    }
    // Every type taken is now known.
    for (const TFileFormatInfo& f : formats)
        for (const QString& ext : f.Extensions.split(u'.', Qt::SkipEmptyParts))
            EXPECT_TRUE((known + u'.').contains(u'.' + ext + u'.')) << ext.toStdString();

    // Decoders for types already taken add no entry: asked again, nothing.
    const size_t before = formats.size();
    // Uses the text as the first call left it, so each extension is taken already. The result must
    // be false and the array must keep its earlier entries.
    EXPECT_FALSE(GetWICDecoderFormats(known, formats));
    EXPECT_EQ(formats.size(), before);
    EXPECT_FALSE(GetGdiPlusDecoderFormats(known, formats));
    EXPECT_EQ(formats.size(), before);
}

TEST(ReaderFrameworkDialogFilter, OffersExactlyTheTypesQtsReadersDecode)
{
    test::ensureReaderApplication();
    const QMimeDatabase mimes;
    const QList<QByteArray> decodable = QImageReader::supportedMimeTypes();
    // Types that are offered whether or not Qt has a reader for them. Other built-in ones, such as
    // .bmp and .png, are not excused and must be readable too.
    const QStringList builtInOnly{QStringLiteral("*.pdf"), QStringLiteral("*.cbr"), QStringLiteral("*.cbz"),
                                  QStringLiteral("*.cb7"), QStringLiteral("*.cba"), QStringLiteral("*.cbt"),
                                  QStringLiteral("*.jp2"), QStringLiteral("*.j2k"), QStringLiteral("*.jpc"),
                                  QStringLiteral("*.jpf"), QStringLiteral("*.jpx")};
    const QStringList offered = allMasks(BuildImageFileDialogFilter(QString()));
    // Every picture type offered beyond the built-in ones is one Qt decodes
    // (an extension may belong to several types; one of them must be).
    for (const QString& mask : offered) {
        if (builtInOnly.contains(mask))
            continue;
        bool readable = false;
        // Only a name is needed here: "*.ico" becomes "x.ico". Aliases are compared as well,
        // because a reader may report a type under a name that is not the database's main one.
        for (const QMimeType& type : mimes.mimeTypesForFileName(QStringLiteral("x") + mask.mid(1))) {
            readable = readable || decodable.contains(type.name().toLatin1());
            for (const QString& alias : type.aliases())
                readable = readable || decodable.contains(alias.toLatin1());
        }
        EXPECT_TRUE(readable) << mask.toStdString();
    }
    // And every type Qt decodes is offered under each of its extensions.
    int types = 0;
    for (const QByteArray& name : decodable) {
        const QMimeType type = mimes.mimeTypeForName(QString::fromLatin1(name));
        // A reader may name a type that the MIME database does not know; without suffixes there is
        // nothing to compare.
        if (!type.isValid())
            continue;
        ++types;
        for (const QString& suffix : type.suffixes())
            if (!suffix.contains(u'.'))
                EXPECT_TRUE(offered.contains(QStringLiteral("*.") + suffix.toLower()))
                    << name.toStdString() << " ." << suffix.toStdString();
    }
    // Keeps the loop above from passing merely because nearly all names were skipped.
    EXPECT_GT(types, 8);
}

TEST(ReaderFrameworkDialogFilter, QtDialogFormCarriesTheSameEntries)
{
    test::ensureReaderApplication();
    for (const QString& leaveOut : {QString(), QStringLiteral(".pdf")}) {
        const QString filter = BuildImageFileDialogFilter(leaveOut);
        const QStringList dialog = BuildImageFileDialogNameFilter(leaveOut).split(QStringLiteral(";;"));
        const std::vector<Entry> list = entries(filter);
        ASSERT_EQ(dialog.size(), qsizetype(list.size() + 1));
        // The second group admits no brackets, so it takes the last bracketed part. "Icon (old)
        // (*.ico)" gives "Icon (old)" and "*.ico".
        const QRegularExpression shape(QStringLiteral("^(.+) \\(([^()]+)\\)$"));
        // An ASSERT in here leaves only the lambda, so one malformed item does not stop the check
        // of the others.
        auto check = [&](const QString& item, const QString& description, const QStringList& masks) {
            const QRegularExpressionMatch m = shape.match(item);
            ASSERT_TRUE(m.hasMatch()) << item.toStdString();
            EXPECT_EQ(m.captured(1), description);
            EXPECT_EQ(m.captured(2).split(u' '), masks);
        };
        check(dialog[0], QStringLiteral("All"), allMasks(filter));
        for (size_t i = 0; i < list.size(); ++i)
            check(dialog[int(i) + 1], list[i].description, list[i].masks);
    }
}

} // namespace
