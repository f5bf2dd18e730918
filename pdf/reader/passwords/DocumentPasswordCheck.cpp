/*
 * Tests a password by opening the file with each of its byte forms in a fresh reader object, until
 * one opens it.
 */
#include "pdf/reader/passwords/DocumentPasswordCheck.h"

#include "core/text/Encodings.h"
#include "pdf/reader/parser/PdfFile.h"

namespace tessivo::pdf {

TTryPassword FilePasswordCheck(const QString& path)
{
    return [path](const QString& password, bool& unsupported) {
        QList<QByteArray> forms{WideToCodePageStr(password, kAnsiCodePage)};
        const QByteArray utf8 = password.toUtf8();
        if (utf8 != forms.front())
            forms << utf8;
        for (const QByteArray& bytes : forms) {
            TPDFFile file;
            switch (file.Open(path, &bytes)) {
            case TPDFOpenStatus::Ok:
                return true;
            // No handler could be made, so another byte form cannot help; the flag tells this
            // apart from a wrong password.
            case TPDFOpenStatus::Encrypted:
                unsupported = true;
                return false;
            default:
                break;
            }
        }
        return false;
    };
}

} // namespace tessivo::pdf
