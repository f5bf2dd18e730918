// tessivo-probe password FILE [--password P]: resolves the open password of
// FILE as every tool does (the given password, the one remembered for FILE,
// every remembered password, then the prompt, which answers cancel here) and
// prints the step that opened it: "given", "remembered" or "all remembered".
// Exit 1 when nothing opened it, 2 when the file cannot be read as PDF.

#include "Probe.h"
#include "ProbePdf.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/passwords/DocumentPasswordCheck.h"
#include "pdf/reader/passwords/PasswordStore.h"
#include "pdf/reader/security/StandardSecurity.h"

using namespace tessivo::probe;
using namespace tessivo::pdf;

static int resolve(const Args& a)
{
    const QString path = a.positional[0];
    security::InstallStandardSecurityHandler();
    {
        TPDFFile file;
        const TPDFOpenStatus st = file.Open(path);
        if (st != TPDFOpenStatus::Ok && st != TPDFOpenStatus::WrongPassword && st != TPDFOpenStatus::Encrypted)
            return cannotOpen(path, openFailureReason(file, st));
    }
    TPasswordSource source = TPasswordSource::None;
    const bool opened = ResolveDocumentPassword(nullptr, path, false, FilePasswordCheck(path), false,
                                                a.password().value_or(QString()), &source);
    FlushPasswordStore();
    if (!opened)
        return fail(path + ": no password opened the file");
    writeOut(QByteArray(PasswordSourceName(source)) + "\n");
    return Ok;
}

TESSIVO_PROBE_COMMAND({"password", "password FILE [--password P]", resolve, 1, 1});
