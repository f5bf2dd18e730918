/*
 * Converts previewer descriptions to text and back, compares them, and answers lookups about
 * stored values, class servers on disk and file extensions. ToText and FromText share the same
 * four tags, so a description written by one can be read by the other, with both numbers cut to
 * one byte on reading. The lookups report missing data as an empty text or false. ReadRegistryText
 * also turns exceptions into an empty text, while ClassServerExists lets them through.
 */
#include "shellsvc/previewpane/PreviewerList.h"

#include "core/text/StrUtils.h"
#include "platform/settings/SettingsStore.h"
#include "shellsvc/bus/ServiceActivation.h"

#include <QDir>
#include <QFileInfo>

namespace tessivo::shellsvc {

using platform::RegKey;
using platform::RegType;
using platform::RootKey;

namespace {

// A number of the text form; anything that is not a whole number reads as 0
// and the field keeps its byte.
int tagNumber(const QString& text)
{
    bool ok = false;
    // Decimal is tried first, and hexadecimal only when that fails: "$1F" loses its one-character
    // prefix and "0x1F" its two, and both read as 31.
    int value = text.toInt(&ok, 10);
    if (!ok && (text.startsWith(QLatin1Char('$')) || text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)))
        value = text.mid(text.startsWith(QLatin1Char('$')) ? 1 : 2).toInt(&ok, 16);
    // Only the low byte is kept, so 300 gives 44 and -1 gives 255.
    return ok ? (value & 0xff) : 0;
}

} // namespace

TPDFReaderInfo TPDFReaderInfo::Create(const QString& text)
{
    TPDFReaderInfo info;
    // The member's default is 2, so without this line a null text would describe the built-in
    // reader.
    info.ReaderType = 0;
    if (!text.isNull())
        info.FromText(text);
    return info;
}

QString TPDFReaderInfo::ToText() const
{
    // A single arg call with four texts fills the markers in one pass, so a "%1" inside Data or
    // Name stays as it is. Chained calls would replace it.
    return QStringLiteral("<rt>%1</rt><ft>%2</ft><data>%3</data><name>%4</name>")
        .arg(QString::number(ReaderType), QString::number(PluginType), Data, Name);
}

void TPDFReaderInfo::FromText(const QString& text)
{
    ReaderType = tagNumber(GetTagValueW(text, QStringLiteral("rt"), true));
    PluginType = tagNumber(GetTagValueW(text, QStringLiteral("ft"), true));
    Data = GetTagValueW(text, QStringLiteral("data"), true);
    Name = GetTagValueW(text, QStringLiteral("name"), true);
}

bool TPDFReaderInfo::SamePreviewer(const TPDFReaderInfo& other) const
{
    if (ReaderType != other.ReaderType)
        return false;
    switch (ReaderType) {
    case 2: return true;
    case 1: return Data == other.Data;
    case 0: return PluginType == other.PluginType;
    // FromText accepts kinds up to 255; one outside 0 to 2 equals nothing, not even itself.
    default: return false;
    }
}

const QStringList& KnownPreviewHandlers()
{
    // Built on the first call and then shared, so the returned reference stays valid.
    // SamePreviewer compares class ids by exact case, so recasing an entry here stops it matching
    // a Data text that has the old case.
    static const QStringList list{
        QStringLiteral("{DC6EFB56-9CFA-464D-8880-44885D7DC193}"),
        QStringLiteral("{CF822AB4-6DB5-4FDA-BC28-E61DF36D2583}"),
        QStringLiteral("{9B68BDF7-95F9-4A1F-851C-27D822F8E3E9}"),
        QStringLiteral("{32a6a30d-c68e-4f7a-aa4c-2fa9011b0717}"),
        QStringLiteral("{FFBD7029-84D7-4E1E-BE44-B6619BC545ED}"),
        QStringLiteral("{1B96FAD8-1C10-416E-8027-6EFF94045F6F}"),
        QStringLiteral("{D795AEC0-F031-44C9-8919-78C61F000214}"),
        QStringLiteral("{7347baa5-ddad-428a-bbed-3a95b53237f7}"),
        QStringLiteral("{3D3B1846-CC43-42ae-BFF9-D914083C2BA3}"),
        QStringLiteral("{7740E290-ED10-4975-AEAB-5F578A930CF7}"),
        QStringLiteral("{117045B3-1040-416E-82BD-EC7474DD2017}"),
        QStringLiteral("{F54BC322-76E5-4010-8830-F4AA266D8416}"),
        QStringLiteral("{4DBC4CE6-11BD-4CF3-A32B-C7ED70C0D8FA}"),
    };
    return list;
}

QString ReadRegistryText(const QString& keyPath, const QString& valueName, bool machine)
{
    try {
        const auto key = RegKey::open(machine ? RootKey::LocalMachine : RootKey::CurrentUser, keyPath, false, false);
        if (!key)
            return {};
        const auto value = key->value(valueName);
        if (!value)
            return {};
        // A string list comes back as one text with a NUL between its lines, and a type without a
        // case here gives an empty text.
        switch (value->type) {
        case RegType::String:
        case RegType::ExpandString:
            return value->text;
        case RegType::MultiString:
            return value->lines.join(QChar(0));
        case RegType::Binary: {
            const QByteArray& bytes = value->bytes;
            if (bytes.size() < 2)
                return {};
            // UTF-16 units without the terminating one.
            QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
            // The halved size has already dropped an odd last byte: 5 bytes give 2 units. At most
            // one closing NUL is removed here, so further ones remain in the text.
            if (text.endsWith(QChar(0)))
                text.chop(1);
            return text;
        }
        default:
            return {};
        }
    } catch (...) {
        return {};
    }
}

bool ClassServerExists(const QString& clsid)
{
    const QString classKey = QStringLiteral("CLSID\\") + clsid;
    if (!RegKey::exists(RootKey::ClassesRoot, classKey))
        return false;
    // A missing or empty library path does not settle the answer; the local server is still tried.
    if (const auto inproc = RegKey::open(RootKey::ClassesRoot, classKey + QStringLiteral("\\InprocServer32"), false, false)) {
        const QString library = inproc->readString(QString()).value_or(QString());
        if (!library.isEmpty() && QFileInfo(library).isFile())
            return true;
    }
    if (const auto local = RegKey::open(RootKey::ClassesRoot, classKey + QStringLiteral("\\LocalServer32"), false, false)) {
        const QString service = local->readString(QStringLiteral("DBusName")).value_or(QString());
        // Once a bus name is present, its activation file alone decides, and the program path
        // below is not consulted.
        if (!service.isEmpty()) {
            QStringList dataDirs{DataHome()};
            const QString xdg = qEnvironmentVariable("XDG_DATA_DIRS");
            // An unset and an empty variable both fall back to the two standard directories. The
            // user's own data directory comes first in either case.
            dataDirs += (xdg.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : xdg).split(QLatin1Char(':'), Qt::SkipEmptyParts);
            for (const QString& dir : dataDirs)
                if (QFileInfo(dir + QStringLiteral("/dbus-1/services/") + service + QStringLiteral(".service")).isFile())
                    return true;
            return false;
        }
        QString program = local->readString(QString()).value_or(QString()).trimmed();
        // The text between the quotes is the path, and arguments after it are dropped: in "/a b/x"
        // -s the closing quote is at 7, so 6 characters from position 1 give /a b/x. An unquoted
        // value is tested whole.
        if (program.startsWith(QLatin1Char('"')))
            program = program.mid(1, program.indexOf(QLatin1Char('"'), 1) - 1);
        if (!program.isEmpty() && QFileInfo(program).isExecutable())
            return true;
    }
    return false;
}

QString ExtensionOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    // A dot before the last slash belongs to a folder: "a.b/c" has its dot at 1 and its slash at
    // 3, so it has no extension. "x.tar.gz" gives ".gz".
    if (dot < 0 || dot < slash)
        return {};
    return fileName.mid(dot);
}

} // namespace tessivo::shellsvc
