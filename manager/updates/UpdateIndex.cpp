/*
 * Reads the update index and decides whether its signature holds. Parse turns the bytes into named
 * sections of key and value lines, which FindSection and Value then look up without regard to
 * case. TrustedUpdateKeys gathers the Ed25519 public keys from the build and the machine's
 * settings, and VerifyUpdateIndexSignature accepts the index if one of them matches. Verification
 * works on the raw bytes and does not depend on parsing, so a caller can and should verify first.
 */
#include "manager/updates/UpdateIndex.h"

#include "platform/settings/SettingsStore.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace tessivo::manager {

namespace {

// The cast matters: where char is signed, bytes of 0x80 and above are negative and would be
// trimmed as blanks, cutting into UTF-8 text. Carriage returns of CRLF files are removed here too.
QByteArrayView trimmedBytes(QByteArrayView v)
{
    while (!v.isEmpty() && quint8(v.front()) <= ' ')
        v = v.sliced(1);
    while (!v.isEmpty() && quint8(v.back()) <= ' ')
        v.chop(1);
    return v;
}

} // namespace

TUpdateIndex TUpdateIndex::Parse(const QByteArray& text)
{
    // Line by line on the bytes: only keys and values become text.
    TUpdateIndex index;
    // Points into sections_, which may move its elements when it grows. It is therefore set anew
    // after each push_back.
    Section* current = nullptr;
    const QByteArrayView all(text);
    for (qsizetype from = 0; from < all.size();) {
        qsizetype to = all.indexOf('\n', from);
        if (to < 0)
            to = all.size();
        const QByteArrayView line = trimmedBytes(all.sliced(from, to - from));
        from = to + 1;
        if (line.isEmpty() || line.front() == ';')
            continue;
        // A lone "[" fails the second test, so the line has at least two characters and the slice
        // below cannot get a negative length.
        if (line.front() == '[' && line.back() == ']') {
            const QString name = QString::fromUtf8(trimmedBytes(line.sliced(1, line.size() - 2)));
            // A section named twice continues where it was.
            current = nullptr;
            for (Section& s : index.sections_)
                if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
                    current = &s;
            if (!current) {
                index.sections_.push_back({name, {}});
                current = &index.sections_.back();
            }
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Drops lines before the first section, lines without "=" (-1) and lines with nothing
        // before it (0). The first "=" splits, so "a=b=c" gives key "a" and value "b=c".
        if (!current || eq <= 0)
            continue;
        current->Lines.emplace_back(QString::fromUtf8(trimmedBytes(line.first(eq))),
                                    QString::fromUtf8(trimmedBytes(line.sliced(eq + 1))));
    }
    return index;
}

// The pointer leads into this index and is valid as long as the index exists unchanged.
const TUpdateIndex::Section* TUpdateIndex::FindSection(const QString& name) const
{
    for (const Section& s : sections_)
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

// The first matching line wins. A missing section, a missing key and an empty value all give an
// empty string.
QString TUpdateIndex::Value(const QString& section, const QString& key) const
{
    if (const Section* s = FindSection(section))
        for (const auto& [k, v] : s->Lines)
            if (k.compare(key, Qt::CaseInsensitive) == 0)
                return v;
    return {};
}

namespace {

// Surrounding white space, such as a final line break, is tolerated, but any other invalid
// character or a wrong decoded length gives nullopt.
std::optional<QByteArray> decodeBase64(const QByteArray& text, qsizetype wantedSize)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != wantedSize)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

std::vector<QByteArray> TrustedUpdateKeys(QStringList* warnings)
{
    std::vector<QByteArray> keys;
    const auto add = [&](const QString& text, const QString& from) {
        if (text.trimmed().isEmpty())
            return;
        // An unusable entry is skipped with a warning, if the caller passed a list for them, and
        // the other keys still count. Blank entries are passed over silently.
        if (const auto key = decodeBase64(text.toLatin1(), 32))
            keys.push_back(*key);
        else if (warnings)
            *warnings << QStringLiteral("%1: \"%2\" is not the base64 of a 32-byte Ed25519 key").arg(from, text.trimmed());
    };
    add(QStringLiteral(TESSIVO_UPDATE_PUBLIC_KEY), QStringLiteral("the built-in key"));
    if (const auto machine = platform::RegKey::open(platform::RootKey::LocalMachine, UpdatesKeyPath, false, false))
        if (const auto list = machine->readString(QStringLiteral("TrustedKeys")))
            for (const QString& entry : list->split(QLatin1Char(';'), Qt::SkipEmptyParts))
                add(entry, QStringLiteral("TrustedKeys"));
    return keys;
}

bool VerifyUpdateIndexSignature(const QByteArray& index, const QByteArray& signatureText,
                                const std::vector<QByteArray>& keys, QString& reason)
{
    if (keys.empty()) {
        reason = QStringLiteral("no key to check the update index with is configured");
        return false;
    }
    const auto signature = decodeBase64(signatureText, 64);
    if (!signature) {
        reason = QStringLiteral("the signature of the update index is not the base64 of 64 bytes");
        return false;
    }
    // One matching key is enough, so a new key can be configured alongside the old one. A key
    // OpenSSL cannot load is skipped.
    for (const QByteArray& key : keys) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size())),
            EVP_PKEY_free);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 takes no separate digest, so the digest argument must be null, and OpenSSL
        // supports it only through the one-shot EVP_DigestVerify.
        if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
            continue;
        // Compared with 1 because failure can be 0 or negative, and a negative number would pass
        // as true.
        if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                             size_t(signature->size()), reinterpret_cast<const unsigned char*>(index.constData()),
                             size_t(index.size())) == 1)
            return true;
    }
    // A failed check leaves its reasons queued for the thread's next caller.
    ERR_clear_error();
    reason = QStringLiteral("the update index is not signed by a trusted key");
    return false;
}

} // namespace tessivo::manager
