// Digital IDs and detached CMS signatures. Every command takes --store DIR in
// place of the per-user store "My" and prints one JSON line per record:
//   {"serial","subject","issuer","email","friendly","not_before","not_after",
//    "key_bits","sigalg","usage":[...],"has_key","pfx"}
// Passwords come by --password P (and --out-password Q); no command prints one.
//
//   cert create --subject S --key 0|1|2048|3072|4096 --sigalg 0..3 --usage 0..3 --password P [--now ISO-8601]
//        makes an ID in the store; its record carries "warnings":[...]
//   cert list
//   cert show FILE.pfx|SERIAL [--password P]
//   cert import FILE.pfx --password P
//   cert export SERIAL OUT.pfx --password P [--with-key] [--out-password Q]
//   cert verify-password FILE.pfx --password P       exit 0 when it opens the file, else 1
//   cms sign --id SERIAL|FILE.pfx --password P --hash 0..3 OUT.der (INPUT | --range FILE:OFFSET:LENGTH...) [--hex]
//        feeds the data through AddData and prints {"estimate","length","updates":[sizes],"warnings":[...]};
//        --hex writes the hexadecimal text of the signature instead of DER.
//        --tsa URL [--tsa-hash 0|1|2] [--tsa-user U --tsa-password P] [--allow-plain-credentials]
//        [--timeout S] [--ca-file FILE] time-stamps the signature; the record adds
//        "reserved", "probe_bytes", "tsa_time" and "tsa_serial".

#include "Probe.h"

#include "core/files/SafeOutput.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"
#include "pdf/reader/certs/TimeStampClient.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo::probe;
using namespace tessivo::pdf;

namespace {

// The pattern has no zone of its own, so the time is turned to UTC first and the Z added by hand:
// 14:00:00+02:00 becomes 12:00:00Z. Fractions of a second are dropped, and an invalid time gives
// an empty string.
QString isoUtc(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + 'Z' : QString();
}

// Builds the one record shape that all the cert commands print. Dates, key size, algorithm, usage
// and has_key come from Details(); the rest are fields of the object. PFXFileName is printed as it
// stands, so callers set it before they call this.
QJsonObject record(const TCertificate& cert)
{
    const tessivo::TCertificateDetails d = cert.Details();
    QJsonObject o;
    o["serial"] = cert.SerialNumber;
    o["subject"] = cert.SubjectName;
    o["issuer"] = cert.IssuerName;
    o["email"] = cert.Email;
    o["friendly"] = cert.FriendlyName;
    o["not_before"] = isoUtc(d.NotBefore);
    o["not_after"] = isoUtc(d.NotAfter);
    o["key_bits"] = d.KeyBits;
    o["sigalg"] = d.SignatureAlgorithm;
    o["usage"] = QJsonArray::fromStringList(d.KeyUsage);
    o["has_key"] = d.HasPrivateKey;
    o["pfx"] = cert.PFXFileName;
    return o;
}

// The folder is static state of TCertStore, so this must run before a store is loaded or added to.
// Without --store the setting is left alone.
void useStoreOption(const Args& a)
{
    if (const auto store = a.value("store"))
        TCertStore::SetMyStoreFolder(*store);
}

// Returns an exit code, not a bool: callers write if (parseIndex(...)) and rely on Ok being zero.
// A missing option reads as an empty string, which is no number, and so fails with the same
// message. The range is not checked here.
int parseIndex(const Args& a, const char* name, int& value)
{
    bool ok = false;
    value = a.value(name).value_or(QString()).toInt(&ok);
    return ok ? Ok : fail(QStringLiteral("--%1 needs a number").arg(QLatin1String(name)));
}

int create(const Args& a)
{
    int key = 0, sigalg = 0, usage = 0;
    if (!a.has("subject") || !a.password())
        return fail("cert create needs --subject and --password");
    // The chain stops at the first bad option, whose message parseIndex has already printed, so a
    // plain Failure is enough.
    if (parseIndex(a, "key", key) || parseIndex(a, "sigalg", sigalg) || parseIndex(a, "usage", usage))
        return Failure;
    // Stays invalid when --now is absent and is passed on that way.
    QDateTime now;
    if (const auto text = a.value("now")) {
        now = QDateTime::fromString(*text, Qt::ISODate);
        if (!now.isValid())
            return fail("--now needs an ISO-8601 date and time");
    }
    QString error;
    QStringList warnings;
    const TCertContextPtr context =
        CreateSelfSignedCertificate(*a.value("subject"), key, sigalg, usage, error, &warnings, now);
    if (!context)
        return fail(error);
    TCertificate cert(context);
    try {
        // The store returns the name of the file it keeps the ID in; the record printed below
        // shows it as "pfx".
        cert.PFXFileName = TCertStore::AddToSystemStore(cert, "My", *a.password());
    } catch (const ECertError& e) {
        return fail(QString::fromStdString(e.what()));
    }
    cert.InStore = true;
    QJsonObject o = record(cert);
    o["warnings"] = QJsonArray::fromStringList(warnings);
    printJson(o);
    return Ok;
}

// An empty store prints nothing and still ends with Ok.
int list(const Args&)
{
    TCertStore store;
    store.LoadSystemStore("My");
    for (int i = 0; i < store.Count(); ++i)
        printJson(record(*store.GetCertificate(i)));
    return Ok;
}

// The store's ID of that serial number, or null after one line on standard error.
TCertificate* findInStore(TCertStore& store, const QString& serial)
{
    // Loads the store itself, so callers pass a fresh one. They keep that store alive for as long
    // as they use the returned pointer.
    store.LoadSystemStore("My");
    TCertificate* cert = store.GetCertificate(store.IndexOfSerial(serial));
    if (!cert)
        fail("no digital ID with serial number " + serial + " in the store");
    return cert;
}

// positional[0] is the subcommand, so the file or serial number is at index 1.
int show(const Args& a)
{
    return ShowCertificate(a.positional[1], a.password());
}

// The one password serves twice: it opens the given file and is handed to the store for the copy
// it keeps. A file without a private key is refused before the store is touched.
int import(const Args& a)
{
    const QString file = a.positional[1];
    if (!a.password())
        return fail("cert import needs --password");
    try {
        TCertificate cert;
        if (!cert.LoadFromPFXFile(file, *a.password()))
            return fail(file + ": the file holds no certificate with its private key");
        cert.PFXFileName = TCertStore::AddToSystemStore(cert, "My", *a.password());
        cert.InStore = true;
        printJson(record(cert));
        return Ok;
    } catch (const ECertError& e) {
        return fail(QString::fromStdString(e.what()));
    }
}

// Finds the ID by serial number, then opens its stored file again with the password, and exports
// from that opened copy rather than from the store's entry. A wrong password therefore stops the
// export before OUT is written.
int exportId(const Args& a)
{
    if (a.positional.size() < 3 || !a.password())
        return fail("usage: cert export SERIAL OUT.pfx --password P [--with-key] [--out-password Q]");
    TCertStore store;
    TCertificate* cert = findInStore(store, a.positional[1]);
    if (!cert)
        return Failure;
    const bool withKey = a.has("with-key");
    try {
        TCertificate opened;
        if (!opened.LoadFromPFXFile(cert->PFXFileName, *a.password()))
            return fail(cert->PFXFileName + ": the file holds no private key");
        // Without --out-password the new file gets the password that opened the old one.
        TCertStore::ExportToPFXFile(opened, a.positional[2], a.value("out-password").value_or(*a.password()), withKey);
        printJson(record(opened));
        return Ok;
    } catch (const ECertError& e) {
        return fail(QString::fromStdString(e.what()));
    }
}

// Answers by exit code and prints no record. A missing --password is tried as an empty password,
// not reported as a usage error.
int verifyPassword(const Args& a)
{
    return VerifyPFXFilePassword(a.positional[1], a.password().value_or(QString())) ? Ok : Failure;
}

// Sets the store folder before any subcommand can load the store, then picks one by name and exact
// argument count. The count includes the subcommand itself: "export SERIAL OUT.pfx" makes 3. A
// known name with the wrong count ends at the usage line.
int runCert(const Args& a)
{
    useStoreOption(a);
    const QString sub = a.positional[0];
    const int n = int(a.positional.size());
    if (sub == "create" && n == 1)
        return create(a);
    if (sub == "list" && n == 1)
        return list(a);
    if (sub == "show" && n == 2)
        return show(a);
    if (sub == "import" && n == 2)
        return import(a);
    if (sub == "export" && n == 3)
        return exportId(a);
    if (sub == "verify-password" && n == 2)
        return verifyPassword(a);
    return fail("usage: tessivo-probe cert create|list|show|import|export|verify-password ...");
}

// "FILE:OFFSET:LENGTH", the name possibly holding colons.
bool parseRange(const QString& text, QString& file, qint64& offset, qint64& length)
{
    // Splits from the right, so colons in the name survive: for C:\a.pdf:0:100 the last colon is
    // at 10 and the middle one at 8, giving C:\a.pdf, 0 and 100.
    const int last = int(text.lastIndexOf(':'));
    // The test on last matters because lastIndexOf takes a start of -1 as the final character, so
    // a lone leading colon would be found a second time.
    const int middle = last > 0 ? int(text.lastIndexOf(':', last - 1)) : -1;
    // Also rejects an empty file name, where the middle colon is at 0.
    if (middle <= 0)
        return false;
    bool ok1 = false, ok2 = false;
    file = text.left(middle);
    offset = text.mid(middle + 1, last - middle - 1).toLongLong(&ok1);
    length = text.mid(last + 1).toLongLong(&ok2);
    return ok1 && ok2 && offset >= 0 && length >= 0;
}

// Runs in a fixed order: open the ID with its key, feed the data, prepare the time-stamp client if
// asked, build the signature, write it, then print the record. Each stage returns on failure, so
// OUT is written only once a complete signature exists.
int sign(const Args& a)
{
    useStoreOption(a);
    const QStringList ranges = a.values("range");
    const int n = int(a.positional.size());
    // The count covers "sign", OUT and INPUT, which makes 3. With --range there is no INPUT and it
    // must be 2, so giving both is a usage error.
    if (a.positional[0] != "sign" || !a.has("id") || !a.password() || !a.has("hash") ||
        n != (ranges.isEmpty() ? 3 : 2))
        return fail("usage: tessivo-probe cms sign --id SERIAL|FILE.pfx --password P --hash 0..3 OUT.der "
                    "(INPUT | --range FILE:OFFSET:LENGTH...) [--hex]");
    int hash = 0;
    if (parseIndex(a, "hash", hash))
        return Failure;
    const QString id = *a.value("id");
    const QString out = a.positional[1];
    TCertificate cert;
    try {
        QString pfx = id;
        // An existing file wins over the store: an id that names a file is opened as one, even if
        // it is also a serial number.
        if (!QFileInfo(id).isFile()) {
            TCertStore store;
            TCertificate* inStore = findInStore(store, id);
            if (!inStore)
                return Failure;
            // The name is copied out because the store, and its entry with it, ends with this
            // block.
            pfx = inStore->PFXFileName;
        }
        if (!cert.LoadFromPFXFile(pfx, *a.password()))
            return fail(pfx + ": the file holds no private key");
    } catch (const ECertError& e) {
        return fail(QString::fromStdString(e.what()));
    }

    TCertSignData data;
    try {
        // The certificate has to be set before BeginSigning, and BeginSigning has to succeed
        // before data is added.
        data.SetCertificate(cert.Context);
        if (!data.BeginSigning(hash))
            return fail(data.ErrorText);
        if (ranges.isEmpty()) {
            QFile input(a.positional[2]);
            if (!input.open(QIODevice::ReadOnly))
                return fail(a.positional[2] + ": " + input.errorString());
            // INPUT is a single piece, so it is also the last one (true). The range loop below
            // then has nothing to do.
            data.AddData(input, -1, true);
        }
        // Ranges are fed in command-line order, and that order decides what is signed: a.pdf:0:100
        // then a.pdf:200:50 signs 150 bytes and leaves out bytes 100 to 199. Only the final range
        // carries the last-piece flag.
        for (int i = 0; i < ranges.size(); ++i) {
            QString file;
            qint64 offset = 0, length = 0;
            if (!parseRange(ranges[i], file, offset, length))
                return fail("--range needs FILE:OFFSET:LENGTH: " + ranges[i]);
            QFile input(file);
            if (!input.open(QIODevice::ReadOnly))
                return fail(file + ": " + input.errorString());
            if (!input.seek(offset))
                return fail(QStringLiteral("%1: cannot go to offset %2").arg(file).arg(offset));
            data.AddData(input, length, i + 1 == ranges.size());
        }
    } catch (const ECertError& e) {
        return fail(QString::fromStdString(e.what()));
    }
    // Stays null without --tsa, and GetEncodedSignature is then called with no client.
    std::unique_ptr<TTimeStampClient> tsa;
    if (const auto url = a.value("tsa")) {
        UseCaFileOption(a);
        int tsaHash = tshSHA256, timeout = 30;
        // Asked for only when present, because parseIndex treats a missing option as an error and
        // would defeat the SHA-256 default.
        if (a.has("tsa-hash") && parseIndex(a, "tsa-hash", tsaHash))
            return Failure;
        if (TimeoutOption(a, timeout))
            return Failure;
        TTimeStampOptions options;
        options.AllowPlainCredentials = a.has("allow-plain-credentials");
        // --timeout is in seconds: the default 30 becomes 30000.
        options.TimeoutMs = timeout * 1000;
        try {
            tsa = std::make_unique<TTimeStampClient>(*url, tsaHash, a.value("tsa-user").value_or(QString()),
                                                     a.value("tsa-password").value_or(QString()), options);
        } catch (const ECertError& e) {
            return fail("GetTimeStamp: " + QString::fromUtf8(e.what()));
        }
    }
    QString hex;
    if (!data.GetEncodedSignature(tsa.get(), hex))
        return fail(data.ErrorText);
    int error = 0;
    // Both forms hold the same signature: the hexadecimal text from GetEncodedSignature, or the
    // bytes kept in data. "length" below counts the bytes in either case.
    if (!tessivo::WriteFileSafely(out, a.has("hex") ? hex.toLatin1() : data.EncodedSignature(), {}, &error))
        return fail(out + ": " + tessivo::SystemErrorText(error));
    QJsonArray updates;
    for (const auto& u : data.Updates())
        updates.append(qint64(u.Size));
    QJsonObject o;
    o["estimate"] = data.EncodedLength;
    o["length"] = int(data.EncodedSignature().size());
    o["updates"] = updates;
    o["warnings"] = QJsonArray::fromStringList(data.Warnings);
    // These values are read after GetEncodedSignature has used the client.
    if (tsa) {
        o["reserved"] = data.ReservedLength(tsa.get());
        o["probe_bytes"] = tsa->ResponseSize;
        o["tsa_time"] = tsa->LastToken.Time;
        o["tsa_serial"] = tsa->LastToken.Serial;
    }
    printJson(o);
    return Ok;
}

} // namespace

// Tries the argument as a file first and as a serial number in the store second. For a file the
// password is needed to read it, and a missing one is tried as empty; for a stored ID it is
// optional.
int tessivo::probe::ShowCertificate(const QString& what, const std::optional<QString>& password)
{
    if (QFileInfo(what).isFile()) {
        try {
            const TPFXContents contents = ReadPFXFile(what, password.value_or(QString()));
            if (contents.Certificates.empty())
                return fail(what + ": the file holds no certificate");
            // Prefers the certificate that goes with the private key. A file without a key falls
            // back to its first certificate, which exists because the empty list was refused
            // above.
            TCertificate cert(contents.WithKey ? contents.WithKey : contents.Certificates.front());
            cert.FriendlyName = contents.FriendlyName;
            cert.PFXFileName = what;
            printJson(record(cert));
            return Ok;
        } catch (const ECertError& e) {
            return fail(QString::fromStdString(e.what()));
        }
    }
    TCertStore store;
    TCertificate* cert = findInStore(store, what);
    if (!cert)
        return Failure;
    if (password) {
        // The password opens the ID's own file: a check that it is the right one.
        try {
            TCertificate opened;
            if (!opened.LoadFromPFXFile(cert->PFXFileName, *password))
                return fail(cert->PFXFileName + ": the file holds no private key");
        } catch (const ECertError& e) {
            return fail(QString::fromStdString(e.what()));
        }
    }
    // Prints the store's own entry; the copy opened above served only to test the password.
    printJson(record(*cert));
    return Ok;
}

// The closing list names options that take a value. --with-key is a bare flag read by has() and is
// not in it.
TESSIVO_PROBE_COMMAND({"cert",
                       "cert create --subject S --key K --sigalg A --usage U --password P [--now T] | cert list | "
                       "cert show FILE.pfx|SERIAL [--password P] | cert import FILE.pfx --password P | "
                       "cert export SERIAL OUT.pfx --password P [--with-key] [--out-password Q] | "
                       "cert verify-password FILE.pfx --password P   [--store DIR]",
                       runCert, 1, 3, {"store", "subject", "key", "sigalg", "usage", "now", "out-password"}});
// --range may be repeated, and sign reads it with values(). The bare flags --hex and
// --allow-plain-credentials stay out of the value list.
TESSIVO_PROBE_COMMAND({"cms",
                       "cms sign --id SERIAL|FILE.pfx --password P --hash 0..3 OUT.der "
                       "(INPUT | --range FILE:OFFSET:LENGTH...) [--hex] [--store DIR] [--tsa URL [--tsa-hash 0|1|2] "
                       "[--tsa-user U --tsa-password P] [--allow-plain-credentials] [--timeout S] [--ca-file FILE]]",
                       sign, 2, 3, {"store", "id", "hash", "range", "tsa", "tsa-hash", "tsa-user", "tsa-password",
                                    "timeout", "ca-file"}});
