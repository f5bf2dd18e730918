#pragma once
// The update index: "TVUpdtV3.txt" in the update folder, INI text whose
// entries name downloadable archives and describe them in tag strings, and
// beside it "TVUpdtV3.txt.sig", the base64 of an Ed25519 signature over the
// index's exact bytes. Nothing of an index is read before its signature has
// been checked against the trusted keys.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tessivo::manager {

inline constexpr const char* UpdateIndexFileName = "TVUpdtV3.txt";
inline constexpr const char* UpdateSignatureFileName = "TVUpdtV3.txt.sig";
// No index comes near these; a larger answer is not an index.
inline constexpr qint64 MaxUpdateIndexSize = 1024 * 1024;
inline constexpr qint64 MaxUpdateSignatureSize = 1024;

// The machine-wide settings of the update check and the per-user state.
inline constexpr const char* UpdatesKeyPath = "\\Software\\PDFTessivo\\Updates";

// Sections and their lines in the order of the text. Section and key names
// are found without regard to case.
class TUpdateIndex {
public:
    struct Section {
        QString Name;
        std::vector<std::pair<QString, QString>> Lines; // key, value
    };

    // Lines "[name]" open a section; "key=value" lines (split at the first
    // '=', both sides trimmed) belong to the section above them; blank lines,
    // lines starting with ';' and lines before the first section are
    // ignored. The text is UTF-8.
    static TUpdateIndex Parse(const QByteArray& text);

    const Section* FindSection(const QString& name) const;
    // The first value of the key in the section, or "".
    QString Value(const QString& section, const QString& key) const;
    const std::vector<Section>& Sections() const { return sections_; }

private:
    std::vector<Section> sections_;
};

// The keys an index may be signed with: the one built in and those of the
// machine-wide "TrustedKeys" (base64 of the raw 32 bytes, ";"-separated).
// The user's own settings are never asked: a key trusted per user would let
// any program of the user's choose what the update window offers. Malformed
// entries are skipped with a warning.
std::vector<QByteArray> TrustedUpdateKeys(QStringList* warnings = nullptr);

// Whether signatureText (base64 of 64 bytes, blanks around it allowed) is an
// Ed25519 signature of index by one of the keys; why not in reason.
bool VerifyUpdateIndexSignature(const QByteArray& index, const QByteArray& signatureText,
                                const std::vector<QByteArray>& keys, QString& reason);

} // namespace tessivo::manager
