/*
 * Builds the tip from up to three blocks of text: document information read from the PDF,
 * property-set fields, and the size with the dates. BuildInfoTip hands settings and translator to
 * the helpers in one TTipBuilder. A block stays empty when nothing in it was chosen or could be
 * read, so one failed source does not silence the others. Fields is shared by position: places 0
 * to 11 choose document lines, 12 to 19 property-set lines and 20 to 22 file lines, while
 * CustomFields counts on its own from 0.
 */
#include "shell/props/InfoTip.h"

#include "shell/props/FileProperties.h"
#include "core/ui/Translator.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/engine/attachments/PdfAttachments.h"

#include <algorithm>

namespace tessivo {

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

// P is a signed number and often negative, so the cast treats it as a plain bit pattern. For -4,
// bits 0 and 1 are clear and bit 2 is set.
bool bit(int32_t p, int n) { return (uint32_t(p) >> n) & 1u; }

class TTipBuilder {
public:
    TTipBuilder(const TInfoTipOpt& o, const TTranslator& t) : opt(o), tr(t) {}

    QString caption(const QString& english) const
    {
        const QString text = tr.Lookup(english, QString(), QString());
        // The lookup needs the English text as it is written, so upper case comes after it. The
        // values in line() do not pass through here and keep their case.
        return opt.ShowUpperCased ? text.toUpper() : text;
    }
    void line(QString& out, const QString& english, const QString& value) const
    {
        out += caption(english) + QStringLiteral(": ") + value + kLineEnd;
    }

    const TInfoTipOpt& opt;
    const TTranslator& tr;
};

// A name or description is one line of the tip: line ends and other
// control characters inside it become blanks.
QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return text;
}

// The first entries of the document's attachments, then " - ..." when there
// are more; empty when the document has none or they cannot be read.
QString attachmentsBlock(const QString& fileName, const TTipBuilder& b)
{
    constexpr size_t kShown = 5;
    pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    pdf::engine::TPDFAttachments reader(params);
    pdf::engine::TAttachmentsTree tree;
    pdf::engine::TPortfolioSettings settings;
    reader.LoadPortfolio(fileName, tree, settings, false);
    // The name tree's entries, then the files attached to pages.
    std::vector<const pdf::engine::TPDFAttachment*> files(tree.FlatFiles.begin(), tree.FlatFiles.end());
    // The list borrows its pointers from tree, which must live until the text is built. The limit
    // applies to both kinds together: 4 files from the name tree and 3 from pages give five lines
    // and then the dots.
    for (const auto& e : tree.AnnotationFiles)
        files.push_back(e.get());
    if (files.empty())
        return {};
    QString out = QStringLiteral("-----<<") + b.caption(QString::fromLatin1(StandardInfoFieldCaptions[9])) +
                  QStringLiteral(">>-----") + kLineEnd;
    for (size_t i = 0; i < files.size() && i < kShown; ++i) {
        const pdf::engine::TPDFAttachment& e = *files[i];
        out += QStringLiteral(" -") + oneLine(e.Name);
        if (!e.Description.isEmpty())
            out += QStringLiteral(" : ") + oneLine(e.Description);
        out += kLineEnd;
    }
    if (files.size() > kShown)
        out += QStringLiteral(" - ...") + kLineEnd;
    return out;
}

QString documentSection(const QString& fileName, const TTipBuilder& b, const TPDFMetadataFieldsList& fields)
{
    const TInfoTipOpt& opt = b.opt;
    const int customCount = std::clamp(fields.Count() - StandardInfoKeyCount, 0, MaxCustomMetadataFields);
    const bool wanted = std::any_of(opt.Fields.begin(), opt.Fields.begin() + 12, [](bool f) { return f; }) ||
                        std::any_of(opt.CustomFields.begin(), opt.CustomFields.end(), [](bool f) { return f; });
    if (!wanted)
        return {};
    TInfoDic info;
    TPDFInfo reader;
    // A tip must not raise a password question, so this is set before OpenFile. A document that
    // cannot be opened without one gives an empty section.
    reader.promptForPassword = false;
    if (!reader.OpenFile(fileName, false))
        return {};
    const bool ok =
        reader.ReadInfo(fileName, info, fields, StandardInfoKeyCount + customCount, true, true);
    reader.CloseFile();
    if (!ok)
        return {};
    QString out;
    for (int i = 1; i <= 8; ++i) {
        const QString value = info.Data[size_t(i - 1)].toString();
        if (!value.isEmpty() && opt.Fields[size_t(i - 1)])
            b.line(out, QString::fromLatin1(StandardInfoFieldCaptions[size_t(i - 1)]), value);
    }
    if (opt.Fields[8])
        b.line(out, QString::fromLatin1(StandardInfoFieldCaptions[8]), QString::number(info.PageCount));
    if (opt.Fields[11]) {
        // The version comes as digits without a point: 17 becomes 1.7 and 20 becomes 2.0. A single
        // digit stays as it is.
        QString version = QString::number(info.PDFVersion);
        if (version.size() > 1)
            version.insert(1, QLatin1Char('.'));
        b.line(out, QString::fromLatin1(StandardInfoFieldCaptions[11]), version);
    }
    for (int k = 0; k < customCount; ++k) {
        const QString value = info.Data[size_t(StandardInfoKeyCount + k)].toString();
        // k counts the custom fields from 0, while their values and captions lie behind the
        // standard keys, at StandardInfoKeyCount + k. CustomFields may be shorter than the list; a
        // field beyond its end counts as not chosen.
        if (value.isEmpty() || size_t(k) >= opt.CustomFields.size() || !opt.CustomFields[size_t(k)])
            continue;
        b.line(out, QString::fromUtf8(fields.GetField(StandardInfoKeyCount + k)->Caption), value);
    }
    if (opt.Fields[9])
        out += attachmentsBlock(fileName, b);
    if (opt.Fields[10] && info.EncryptLevel != elNotEncrypted) {
        out += QStringLiteral("-----<<") + b.caption(QString::fromLatin1(StandardInfoFieldCaptions[10])) +
               QStringLiteral(">>-----") + kLineEnd;
        const QString allowed = b.tr.Lookup(QStringLiteral("Allowed"), QString(), QString());
        const QString notAllowed = b.tr.Lookup(QStringLiteral("Not Allowed"), QString(), QString());
        for (const TPermissionLine& l : PermissionLines(reader.Reader.Encrypt.P, reader.Reader.Encrypt.R))
            out += QStringLiteral(" -") + b.caption(QString::fromLatin1(l.Caption)) + QStringLiteral(" : ") +
                   (l.Allowed ? allowed : notAllowed) + kLineEnd;
    }
    return out;
}

} // namespace

// The revision decides which bits count. With bits 2 and 4 set (P = 20), revision 2 allows
// printing and both kinds of extraction, while revision 3 refuses extraction for accessibility
// because bit 9 is clear. With bit 8 alone (P = 256), revision 3 allows form filling and signing
// but not commenting, and revision 2 allows none of the eight.
std::array<TPermissionLine, 8> PermissionLines(int32_t p, int32_t r)
{
    return {{
        {"Printing", bit(p, 2)},
        {"Changing the document", bit(p, 3)},
        {"Document Assembly", bit(p, 3) || (r >= 3 && bit(p, 10))},
        {"Content Extraction", r >= 2 && bit(p, 4)},
        {"Content Extraction for accessibility", (r == 2 && bit(p, 4)) || (r >= 3 && bit(p, 9))},
        {"Commenting", bit(p, 5)},
        {"Filling of form fields", bit(p, 5) || (r >= 3 && bit(p, 8))},
        {"Signing", bit(p, 5) || (r >= 3 && bit(p, 8))},
    }};
}

QString BuildInfoTip(const QString& fileName, const TInfoTipOpt& settings, const TTranslator& translator,
                     const TPDFMetadataFieldsList& fields)
{
    const TTipBuilder b(settings, translator);
    const auto& f = settings.Fields;
    QString sections[3];
    sections[0] = documentSection(fileName, b, fields);

    TExtendedFileInformationRec rec;
    bool propertySetRead = false;
    if (std::any_of(f.begin() + 12, f.begin() + 20, [](bool on) { return on; })) {
        bool hasSummary = false;
        propertySetRead = GetExtendedFileInformation(fileName, rec, hasSummary);
        if (propertySetRead) {
            const QString values[8] = {rec.Title,    rec.Subject, rec.Category, rec.Keywords,
                                       rec.Comments, rec.Source,  rec.Author,   rec.RevisionNumber};
            for (int j = 0; j < 8; ++j)
                if (!values[j].isEmpty() && f[size_t(12 + j)])
                    b.line(sections[1], QString::fromLatin1(SummaryInfoFieldNames[size_t(j)]), values[j]);
        }
    }
    if (f[20] || f[21] || f[22]) {
        // One reading can serve two sections: the record already has size and dates when
        // property-set lines were wanted. Otherwise, or when that reading failed, they are fetched
        // here. The access date comes along but is not shown.
        QString size = rec.Size, created = rec.Created, modified = rec.Modified, accessed;
        if (!propertySetRead)
            GetFileSizeAndDates(fileName, size, created, modified, accessed);
        const QString values[3] = {size, created, modified};
        for (int j = 0; j < 3; ++j)
            if (!values[j].isEmpty() && f[size_t(20 + j)])
                b.line(sections[2], QString::fromLatin1(FilePropertyNames[size_t(j)]), values[j]);
    }

    QString text;
    for (const QString& section : sections) {
        if (section.isEmpty())
            continue;
        // The text is still empty at the first filled section, so an unreadable document followed
        // by two filled sections gives one divider between those two and none in front.
        if (!text.isEmpty())
            text += QString(20, QLatin1Char('*')) + kLineEnd;
        text += section;
    }
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(2);
    // A NUL inside a value would end the tip early for a reader of zero-terminated text.
    text.remove(QChar(0));
    return text;
}

} // namespace tessivo
