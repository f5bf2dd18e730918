// tessivo-probe key FILE [--password P]: line 1 the file key in lower-case
// hexadecimal (of the stream holder, else the string holder, else the
// embedded-file holder), line 2 "user" or "owner", the password that matched.
// A password that does not open every encrypted part: exit 2, nothing on
// standard output. A file that is not encrypted: exit 1.
//
// Linking this command also makes every other subcommand of the probe open
// encrypted files through the standard security handler.

#include "ProbePdf.h"

#include "pdf/reader/security/StandardSecurity.h"

using namespace tessivo::pdf;

namespace {

const bool kSecurityInstalled = (security::InstallStandardSecurityHandler(), true);

int runKey(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    const QString password = args.password().value_or(QString());
    const QByteArray utf8 = password.toUtf8();
    TPDFFile file;
    const TPDFOpenStatus st = file.Open(path, &utf8);
    const auto sec = std::dynamic_pointer_cast<security::TPasswordPDFSecurity>(file.Document().Security);
    if (sec && sec->MethodUnsupported())
        return tessivo::probe::cannotOpen(path, QString::fromUtf8(sec->FailureReason(asStrings | asStreams)));
    if (st != TPDFOpenStatus::Ok && st != TPDFOpenStatus::WrongPassword)
        return tessivo::probe::cannotOpen(path, tessivo::probe::openFailureReason(file, st));
    if (!sec)
        return tessivo::probe::fail(QStringLiteral("%1: the file is not encrypted").arg(path));
    const int32_t all = asStrings | asStreams | asEmbeddedFiles;
    if (!sec->Authenticate(all, password))
        return tessivo::probe::cannotOpen(path, QString::fromUtf8(sec->FailureReason(all)));
    const security::TPDFEncryptDecrypt* h = sec->KeyHandler();
    if (!h)
        return tessivo::probe::fail(QStringLiteral("%1: no part of the file is encrypted").arg(path));
    tessivo::probe::writeOut(h->FileKey.toHex() + "\n" + (h->OwnerPasswordMatched ? "owner" : "user") + "\n");
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"key", "key FILE [--password P]", runKey, 1, 1});
