#include "reader/pdf/PdfAction.h"

#include <QCoreApplication>
#include <QByteArray>

#include <algorithm>

namespace tessivo::reader {

namespace {

using imaging::Pdfium;

QString trFrame(const char* text) { return QCoreApplication::translate("DocumentReaderFrame", text); }

// The translated texts keep their printf placeholders.
QString withNumber(QString text, int number) { return text.replace(QLatin1String("%d"), QString::number(number)); }

// Reads a NUL-terminated string the engine sizes first.
template <class Read> QByteArray readEngineString(Read read)
{
    const unsigned long needed = read(nullptr, 0);
    if (needed <= 1 || needed > (1u << 20))
        return {};
    QByteArray bytes(int(needed), '\0');
    if (read(bytes.data(), needed) != needed)
        return {};
    bytes.chop(1);
    return bytes;
}

} // namespace

TPDFiumAction TPDFiumAction::FromLink(FPDF_DOCUMENT document, int pageCount, FPDF_LINK link)
{
    TPDFiumAction result;
    if (!document || !link)
        return result;
    const auto destPage = [&](FPDF_DEST dest) { return dest ? Pdfium.FPDFDest_GetDestPageIndex(document, dest) : -1; };
    FPDF_ACTION action = Pdfium.FPDFLink_GetAction(link);
    if (!action) {
        // A link without an action goes to its destination, when it has one.
        if (FPDF_DEST dest = Pdfium.FPDFLink_GetDest(document, link)) {
            result.Type = 1;
            result.PageIndex = destPage(dest);
        }
        return result;
    }
    switch (Pdfium.FPDFAction_GetType(action)) {
    case PDFACTION_GOTO:
        result.Type = 1;
        result.PageIndex = destPage(Pdfium.FPDFAction_GetDest(document, action));
        break;
    case PDFACTION_REMOTEGOTO:
        result.Type = 2;
        result.PageIndex = std::max(destPage(Pdfium.FPDFAction_GetDest(document, action)), 0);
        result.File = QString::fromUtf8(readEngineString(
            [&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetFilePath(action, b, n); }));
        break;
    case PDFACTION_URI:
        result.Type = 7;
        // URIs are 7-bit; other bytes are kept as Latin-1 rather than lost.
        result.Uri = QString::fromLatin1(readEngineString(
            [&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetURIPath(document, action, b, n); }));
        break;
    case PDFACTION_LAUNCH:
        result.Type = 5;
        result.File = QString::fromUtf8(readEngineString(
            [&](void* b, unsigned long n) { return Pdfium.FPDFAction_GetFilePath(action, b, n); }));
        break;
    default: {
        const QByteArray name =
            readEngineString([&](void* b, unsigned long n) { return Pdfium.TPE_Action_GetName(action, b, n); });
        if (!name.isEmpty()) {
            result.Type = 11;
            result.Name = QString::fromUtf8(name);
        }
        break;
    }
    }
    (void)pageCount;
    return result;
}

bool TPDFiumAction::ToLink(int pageCount, TPDFLink& link) const
{
    link = TPDFLink();
    switch (Type) {
    case 1:
        if (PageIndex < 0 || PageIndex >= pageCount)
            return false;
        link.Kind = 1;
        link.PageIndex = PageIndex;
        return true;
    case 2:
        if (File.isEmpty())
            return false;
        link.Kind = 2;
        link.PageIndex = std::max(PageIndex, 0);
        link.Text = File;
        return true;
    case 7:
        if (Uri.isEmpty())
            return false;
        link.Kind = 3;
        link.Text = Uri;
        return true;
    case 5:
        if (File.isEmpty())
            return false;
        link.Kind = 4;
        link.Text = File;
        return true;
    case 11:
        link.Kind = 5;
        link.Text = Name;
        return !Name.isEmpty();
    default:
        return false;
    }
}

QString GetActionDisplayText(const TPDFiumAction& action, int pageCount)
{
    static const char* const descriptions[] = {
        "Unknown",
        "Go to a destination on this document",
        "Go to a destination on another document",
        "Go to a destination on an attached document",
        "Go to part on this document",
        "Open a file",
        "Read an article",
        "Launch a URI",
        "Play a sound",
        "Play a movie",
        "Show/Hide a field",
        "Execute a menu item",
        "Submit a form",
        "Reset a form",
        "Import form data",
        "Run a JavaScript",
        "Set layer visibility",
        "Play media",
        "Execute presentation transition",
        "Go to a 3D/Multimedia view",
        "Execute a multimedia command",
    };
    const int type = action.Type >= 0 && action.Type <= 20 ? action.Type : 0;
    QString text = trFrame(descriptions[type]);
    TPDFLink link;
    if (!action.ToLink(pageCount, link))
        return text;
    if (type == 1 || type == 2)
        text += QStringLiteral("\n   ") + link.Text + QLatin1Char(' ') + withNumber(trFrame("Page %d"), link.PageIndex + 1);
    else if (type == 5 || type == 7 || type == 11)
        text += QStringLiteral("\n   ") + link.Text;
    return text;
}

QString GetLinkHintText(const TPDFiumAction& action, int pageCount)
{
    TPDFLink link;
    if (!action.ToLink(pageCount, link)) {
        // A page outside the document is named without a number.
        if (action.Type == 1)
            return trFrame("Go to page");
        return GetActionDisplayText(action, pageCount);
    }
    switch (link.Kind) {
    case 1:
        return withNumber(trFrame("Go to page %d"), link.PageIndex + 1);
    case 2:
        return withNumber(trFrame("Open %s at page %d"), link.PageIndex + 1).replace(QLatin1String("%s"), link.Text);
    default:
        return link.Text;
    }
}

} // namespace tessivo::reader
