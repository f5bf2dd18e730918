/*
 * Runs a check against an update folder served over https and turns the index found there into a
 * list of TUpdateItem. RunUpdateCheck drives it: it may send a usage notice, then follows
 * redirects from folder to folder until DownloadUpdateIndex returns an index that names no further
 * one. The Collect functions then filter that index's lines against the update state and the
 * program's versions, and offer() completes each surviving line or records why it is left out.
 * TUpdateCheckContext travels through all of this, carrying the versions and proxy hook in and the
 * reason and warnings out.
 */
#include "manager/updates/UpdateCheck.h"

#include "core/base/SystemRoutines.h"
#include "core/config/ProgramPaths.h"
#include "core/net/HttpClient.h"
#include "core/text/StrUtils.h"
#include "platform/settings/SettingsStore.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <sys/utsname.h>
#include <unistd.h>

namespace tessivo::manager {

using platform::RegKey;
using platform::RootKey;

namespace {

// Hops from the configured folder to the one whose index is used.
constexpr int MaxFolderRedirects = 5;

bool isHttpsUrl(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

// File names and relative links are appended directly to a folder, so the slash must be there. It
// also gives a folder one spelling, on which the redirect comparisons in RunUpdateCheck depend.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool startsWithCi(const QString& text, const char* head) { return text.startsWith(QLatin1String(head), Qt::CaseInsensitive); }

struct Uname {
    QString release, machine;
};
// Both strings stay empty when uname fails; the callers put their own wording in place of an empty
// one.
Uname systemName()
{
    struct utsname u {};
    if (::uname(&u) != 0)
        return {};
    return {QString::fromLocal8Bit(u.release), QString::fromLocal8Bit(u.machine)};
}

QString entryName(const QString& section, const QString& key)
{
    return QStringLiteral("[%1] %2").arg(section, key);
}

// Strips spaces and ASCII control characters, but no other Unicode white space. It works on a
// view, so nothing is copied until the caller makes a string of the result.
QStringView trimmedTag(QStringView v)
{
    while (!v.isEmpty() && v.front().unicode() <= ' ')
        v = v.mid(1);
    while (!v.isEmpty() && v.back().unicode() <= ' ')
        v.chop(1);
    return v;
}

// Indexed by TEntryTag, so the order here must follow the enum exactly. A swapped pair would
// silently file one tag's value under the other.
const QLatin1String EntryTagNames[etTagCount] = {QLatin1String("install"),   QLatin1String("checked"),
                                                 QLatin1String("forversion"), QLatin1String("mandatory"),
                                                 QLatin1String("sha256"),    QLatin1String("rellink"),
                                                 QLatin1String("package")};

// Limited to ASCII on purpose of use in addresses: QChar's own letter test would also accept
// letters of other alphabets.
bool isAsciiAlnum(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "name:" at the start: the link names its own scheme.
bool hasScheme(QStringView link)
{
    if (link.isEmpty() || !((link[0] >= u'a' && link[0] <= u'z') || (link[0] >= u'A' && link[0] <= u'Z')))
        return false;
    for (QChar c : link.mid(1)) {
        const char16_t u = c.unicode();
        if (u == ':')
            return true;
        // A character that cannot be part of a scheme ends the search before any later colon
        // counts. "mailto:x" has a scheme, while "a/b:c" stops at the slash and is treated as a
        // relative path.
        if (!isAsciiAlnum(u) && u != '+' && u != '.' && u != '-')
            return false;
    }
    return false;
}

// A path of letters, digits, "-", ".", "_", "~" and "/" only: below a valid
// https folder it makes a valid address without being parsed.
bool isPlainPath(QStringView link)
{
    for (QChar c : link) {
        const char16_t u = c.unicode();
        if (!isAsciiAlnum(u) && u != '-' && u != '.' && u != '_' && u != '~' && u != '/')
            return false;
    }
    return true;
}

// The download address of an entry's "rellink": an https address as it is,
// a relative one below the update folder. Empty, with the reason, for
// anything else.
QString downloadUrl(const QString& link, const QString& baseUrl, QString& why)
{
    QString url;
    // The order of the cases matters. The https test must come before hasScheme, which would also
    // match "https:" and refuse it, and the http test comes first to give its own reason.
    if (link.isEmpty())
        why = QStringLiteral("it names no archive (\"rellink\")");
    else if (startsWithCi(link, "https://"))
        url = link;
    else if (startsWithCi(link, "http://"))
        why = QStringLiteral("its archive's address is plain http");
    else if (hasScheme(link) || link.startsWith(QLatin1String("//")))
        why = QStringLiteral("its archive's address is neither relative nor https");
    else if (isPlainPath(link))
        return baseUrl + link;
    else
        url = baseUrl + link;
    // Reached with an address for absolute links and for relative ones with characters outside the
    // plain set, such as a space or "%". Plain relative links have already returned, which saves a
    // URL parse for each of them.
    if (!url.isEmpty() && !isHttpsUrl(url)) {
        why = QStringLiteral("its archive's address is not a valid https address");
        url.clear();
    }
    return url;
}

// Checks the form only: exactly 64 hexadecimal digits in either case. completeItem stores them in
// lower case, so later comparisons can rely on one spelling.
bool isSha256Text(QStringView text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// Completes an item from its entry's tags, or says why it cannot be offered.
bool completeItem(TUpdateItem& item, const TEntryTags& tags, const QString& baseUrl, const TUpdateCheckContext& ctx,
                  QString& why)
{
    // Static, so the expression is built once and not for each entry. It wants at least two
    // characters and no capitals: "g++-12" matches, "a" and "Foo" do not.
    static const QRegularExpression package(QStringLiteral("^[a-z0-9][a-z0-9+.-]+$"));
    const QString& checksum = tags[etSha256];
    if (!isSha256Text(checksum)) {
        why = checksum.isEmpty() ? QStringLiteral("it has no SHA-256 checksum (\"sha256\")")
                                 : QStringLiteral("its \"sha256\" is not 64 hexadecimal digits");
        return false;
    }
    item.Sha256 = checksum.toLower();
    // Checksum and address are required before the "install" tag is looked at, so an installer
    // entry without them is left out too, even though it is offered as a package name.
    item.Url = downloadUrl(tags[etRellink], baseUrl, why);
    if (item.Url.isEmpty())
        return false;
    if (!tags[etInstall].isEmpty()) {
        // Code comes from the package manager, never from a downloaded
        // installer: the entry is offered as the package to install.
        item.Package = tags[etPackage];
        if (!package.match(item.Package).hasMatch()) {
            why = QStringLiteral("it is an installer without a valid Debian package name (\"package\")");
            return false;
        }
        item.PackageNote = true;
    }
    // Applies to program entries with or without an "install" tag. An installation that is not
    // self-contained is left to the package manager.
    if (item.Kind == ukProgram)
        item.PackageManaged = !ctx.SelfContained;
    return true;
}

// Key and value are references to the index's line, so an entry must not outlive the call it is
// built for. The item made from it holds its own strings.
struct TIndexEntry {
    const QString& key;
    const QString& value;
    QString section;
    int kind;
    bool mandatory;
};

// Offers the entry when it can be offered; else a warning names it (as the
// index's section lists it) and says why.
void offer(const TIndexEntry& entry, const TEntryTags& tags, const QString& indexSection, const QString& baseUrl,
           std::vector<TUpdateItem>& items, TUpdateCheckContext& ctx)
{
    // The item is built locally and added only when complete. A failure halfway, for example after
    // the checksum is set, therefore leaves nothing in the list.
    TUpdateItem item;
    item.Key = entry.key;
    item.Value = entry.value;
    item.Section = entry.section;
    item.Kind = entry.kind;
    item.Mandatory = entry.mandatory;
    QString why;
    if (completeItem(item, tags, baseUrl, ctx, why))
        items.push_back(std::move(item));
    else
        ctx.Warnings << QStringLiteral("%1 is left out: %2").arg(entryName(indexSection, entry.key), why);
}

// Consent has to be stated: a missing key, a missing value or any number other than 1 counts as
// no.
bool usageNoticeConsented()
{
    const auto key = RegKey::open(RootKey::CurrentUser, UpdatesKeyPath, false, false);
    return key && key->readDWord(QStringLiteral("SendUsageNotice")).value_or(0) == 1;
}

// A value of blanks counts as not set and gives way to the built-in one, so an administrator
// cannot switch a setting off by emptying it.
QString machineSetting(const char* name, const char* builtIn)
{
    if (const auto key = RegKey::open(RootKey::LocalMachine, UpdatesKeyPath, false, false))
        if (const auto v = key->readString(QLatin1String(name)); v && !v->trimmed().isEmpty())
            return v->trimmed();
    return QLatin1String(builtIn);
}

// The screen size and the version, to the maker, only when the user agreed.
void sendUsageNotice(net::TMyHTTPCli& client, const QString& versionPath, TUpdateCheckContext& ctx)
{
    if (!usageNoticeConsented())
        return;
    QString address = machineSetting("NoticeUrl", TESSIVO_UPDATE_NOTICE_URL);
    if (address.isEmpty())
        return;
    // The version path is already percent-encoded, so a brace in a module name arrives as "%7B"
    // and cannot form a placeholder for the replacement that follows it.
    address.replace(QLatin1String("{width}"), QString::number(ctx.ScreenWidth))
        .replace(QLatin1String("{height}"), QString::number(ctx.ScreenHeight))
        .replace(QLatin1String("{version}"), versionPath)
        .replace(QLatin1String("{random}"), QString::number(QRandomGenerator::global()->bounded(1000000000)));
    // Checked after the placeholders are filled in, so the test covers the address that is really
    // requested.
    if (!isHttpsUrl(address)) {
        ctx.Warnings << QStringLiteral("the usage notice was not sent: its address is not https");
        return;
    }
    // The callback may set the proxy on the client, so it has to run before Proxy is copied into
    // the notice's own client.
    if (ctx.ProxyCallback)
        ctx.ProxyCallback(client);
    net::TMyHTTPCli notice;
    notice.URL = address;
    notice.Agent = client.Agent;
    notice.Proxy = client.Proxy;
    notice.TimeoutSeconds = 10;
    notice.MaxBodySize = 64 * 1024;
    // The request is synchronous and the update check waits for it, hence the shorter timeout than
    // in fetch. A failure is swallowed so that it cannot stop the check.
    try {
        notice.DoRequestSync(net::httpGET);
    } catch (const std::exception&) {
        // Its answer does not matter.
    }
}

// GET of one file of the update folder, capped; the body, or nullopt with
// the reason.
std::optional<QByteArray> fetch(const net::TMyHTTPCli& client, const QString& url, const QString& versionPath,
                                qint64 maxSize, QString& reason)
{
    // Each request gets a fresh client that takes over just the agent and the proxy. No status or
    // body of an earlier request can be mistaken for this one's.
    net::TMyHTTPCli http;
    http.URL = url;
    http.Agent = client.Agent;
    http.Proxy = client.Proxy;
    http.Reference = versionPath;
    http.MaxBodySize = maxSize;
    http.TimeoutSeconds = 30;
    try {
        http.DoRequestSync(net::httpGET);
    } catch (const net::EHttpError& e) {
        const QString what = QString::fromUtf8(e.what());
        // A status above 0 is included in the message; without one, the exception's text has to
        // explain the failure. The final trim removes the blank left when that text is empty.
        reason = e.StatusCode > 0
                     ? QStringLiteral("%1 could not be read: HTTP status %2 %3").arg(url).arg(e.StatusCode).arg(what).trimmed()
                     : QStringLiteral("%1 could not be read: %2").arg(url, what);
        return std::nullopt;
    } catch (const std::exception& e) {
        reason = QStringLiteral("%1 could not be read: %2").arg(url, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    // A request that does not throw can still carry another status, and its body must not be taken
    // for the file. Only 200 is accepted.
    if (http.StatusCode != 200) {
        reason = QStringLiteral("%1 could not be read: HTTP status %2 %3").arg(url).arg(http.StatusCode).arg(http.ReasonPhrase).trimmed();
        return std::nullopt;
    }
    if (http.RcvdData.isEmpty()) {
        reason = QStringLiteral("%1 is empty").arg(url);
        return std::nullopt;
    }
    return http.RcvdData;
}

} // namespace

// Does no range check: tag must be from 0 to etTagCount - 1.
QLatin1String EntryTagName(int tag) { return EntryTagNames[tag]; }

TEntryTags ReadEntryTags(QStringView tags)
{
    TEntryTags values;
    bool seen[etTagCount] = {};
    int left = etTagCount;
    // Visits each "<" in turn and stops early once all the tags have been seen. The search resumes
    // one character further on, not after the closing tag, so a tag inside another one's value is
    // found as well.
    for (qsizetype i = tags.indexOf(u'<'); i >= 0 && left > 0; i = tags.indexOf(u'<', i + 1)) {
        for (int k = 0; k < etTagCount; ++k) {
            const QLatin1String name = EntryTagNames[k];
            const qsizetype after = i + 1 + name.size();
            if (seen[k] || after >= tags.size() || tags[after] != u'>' ||
                tags.mid(i + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            // Marked at the first opening tag, before its end is looked for. If the closing tag is
            // missing, the value stays empty and a later tag of the same name is not used instead.
            seen[k] = true;
            --left;
            // The next "</name>", any case.
            qsizetype end = tags.indexOf(u"</", after + 1);
            while (end >= 0 && !(end + 2 + name.size() < tags.size() && tags[end + 2 + name.size()] == u'>' &&
                                 tags.mid(end + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0))
                end = tags.indexOf(u"</", end + 1);
            // In "<sha256>ab</sha256>" the opening ">" is at after = 7 and "</" at end = 10, so
            // the value is the 10 - 7 - 1 = 2 characters from position 8.
            if (end >= 0)
                values[k] = trimmedTag(tags.mid(after + 1, end - after - 1)).toString();
        }
    }
    return values;
}

QString TUpdateItem::Tag(const QString& name) const { return GetTagValueW(Value, name, true); }

// Gives the Linux kernel release whatever the name suggests, and plain "Linux" when the release
// cannot be read.
QString GetWindowsVersionText()
{
    const QString release = systemName().release;
    return release.isEmpty() ? QStringLiteral("Linux") : QStringLiteral("Linux ") + release;
}

QString UpdateUserAgent(const QString& fileVersion)
{
    QString machine = systemName().machine;
    if (machine.isEmpty())
        machine = QStringLiteral("unknown");
    return QStringLiteral("PDF-Tessivo/%1 (%2; %3)").arg(fileVersion, GetWindowsVersionText(), machine);
}

// All three conditions must hold. For an ordinary user, a folder that root owns does not count,
// even if group rights make it writable.
bool IsSelfContainedInstallation(const QString& programFolder)
{
    const QFileInfo folder(programFolder);
    return folder.isDir() && folder.ownerId() == ::geteuid() &&
           ::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK) == 0;
}

// Leaves the screen size at 0 and the proxy callback empty; a caller that needs them sets them
// before RunUpdateCheck.
TUpdateCheckContext ProgramUpdateContext()
{
    TUpdateCheckContext ctx;
    ctx.VersionText = GetVersionStr(QString());
    ctx.FileVersion = GetFileVersionStr(QString());
    ctx.SelfContained = IsSelfContainedInstallation(QFileInfo(GetMainProgramPath()).absolutePath());
    return ctx;
}

QString ConfiguredUpdateFolder() { return machineSetting("UpdateFolder", TESSIVO_UPDATE_FOLDER); }

std::optional<TUpdateIndex> DownloadUpdateIndex(net::TMyHTTPCli& client, const QString& indexUrl,
                                                const QString& versionPath, TUpdateCheckContext& ctx,
                                                QString& reason)
{
    if (ctx.ProxyCallback)
        ctx.ProxyCallback(client);
    const auto index = fetch(client, indexUrl, versionPath, MaxUpdateIndexSize, reason);
    if (!index)
        return std::nullopt;
    const QString signatureUrl = indexUrl + QStringLiteral(".sig");
    QString why;
    // The signature's failure goes into a separate text, because it becomes the second half of the
    // reason that names the index.
    const auto signature = fetch(client, signatureUrl, versionPath, MaxUpdateSignatureSize, why);
    if (!signature) {
        reason = QStringLiteral("the update index %1 is not used: its signature %2").arg(indexUrl, why);
        return std::nullopt;
    }
    // The raw bytes are verified before they are parsed, so no redirect, version or entry is ever
    // read from an index whose signature did not match. Keep this order.
    if (!VerifyUpdateIndexSignature(*index, *signature, TrustedUpdateKeys(&ctx.Warnings), why)) {
        reason = QStringLiteral("the update index %1 is not used: %2").arg(indexUrl, why);
        return std::nullopt;
    }
    return TUpdateIndex::Parse(*index);
}

void CollectUpdateItems(const TUpdateIndex& index, const TUpdateState& state, const QString& section, int kind,
                        bool onlyNew, const QString& moduleName, const QString& baseUrl, bool& moduleInstaller,
                        std::vector<TUpdateItem>& items, TUpdateCheckContext& ctx)
{
    const TUpdateIndex::Section* s = index.FindSection(section);
    if (!s)
        return;
    // True when the general check goes through the modules listed in the state, as opposed to a
    // request for one named module.
    const bool generalModuleCheck = kind == ukModule && moduleName.isEmpty();
    for (const auto& [key, value] : s->Lines) {
        const TEntryTags tags = ReadEntryTags(value);
        // Set ahead of the filters below, so the caller learns of an installer even when its entry
        // is then skipped as known, hidden or meant for another version.
        if (!moduleName.isEmpty() && !tags[etInstall].isEmpty())
            moduleInstaller = true;
        if (onlyNew) {
            // The whole tag string is compared, so a change to any tag makes the entry new again.
            if (value == state.ReadString(section, key))
                continue;
            if (generalModuleCheck && tags[etChecked] == QLatin1String("0"))
                continue;
        }
        // Hidden entries are stored under section and key joined together, along with the value
        // they had when hidden. An entry whose line has changed since then is shown again.
        const QString hidden = state.ReadString(QStringLiteral("Hidden"), section + key);
        if (!hidden.isEmpty() && hidden == value)
            continue;
        const QString& forVersion = tags[etForVersion];
        if (!forVersion.isEmpty()) {
            // The tag means two things. For the program it is an upper limit: file version 3.1 is
            // offered an entry for 3.2, while 3.2 is not. For other kinds the version text must
            // match it exactly.
            const bool fits = kind == ukProgram ? CompareVersionStrings(ctx.FileVersion, forVersion) < 0
                                                : ctx.VersionText == forVersion;
            if (!fits)
                continue;
        }
        offer({key, value, section, kind, !tags[etMandatory].isEmpty()}, tags, section, baseUrl, items, ctx);
    }
}

void CollectManualItems(const TUpdateIndex& index, const QString& moduleName, const QString& baseUrl,
                        std::vector<TUpdateItem>& items, TUpdateCheckContext& ctx)
{
    const TUpdateIndex::Section* s = index.FindSection(QStringLiteral("MANUALS"));
    if (!s)
        return;
    for (const auto& [key, value] : s->Lines) {
        if (GetTagValueW(value, QStringLiteral("name"), true) != moduleName)
            continue;
        // The item is filed under "CHM" and always mandatory, while a warning still names the
        // section the index lists it in. The first line with a matching name ends the search,
        // whether or not it could be offered.
        offer({key, value, QStringLiteral("CHM"), ukHelp, true}, ReadEntryTags(value), s->Name, baseUrl, items, ctx);
        return;
    }
}

bool CheckIndexVersion(const TUpdateIndex& index, const TUpdateCheckContext& ctx, bool& oldVersion)
{
    QString forVersion = index.Value(QStringLiteral("CONFIG"), QStringLiteral("forversion"));
    if (forVersion.isEmpty())
        return true;
    // One leading non-digit is dropped: "v3.2" becomes "3.2", which then fits file version "3.2.1"
    // as its beginning. With 3.1.0 the result is false and oldVersion is set.
    if (!forVersion[0].isDigit())
        forVersion.remove(0, 1);
    if (CompareVersionStrings(ctx.FileVersion, forVersion) < 0)
        oldVersion = true;
    return ctx.FileVersion.startsWith(forVersion);
}

int RunUpdateCheck(net::TMyHTTPCli& client, TUpdateState& state, const QString& moduleName, bool& moduleInstaller,
                   bool& oldVersion, QString& baseUrl, int moduleKind, std::vector<TUpdateItem>& items,
                   TUpdateCheckContext& ctx)
{
    items.clear();
    moduleInstaller = false;
    oldVersion = false;
    ctx.Reason.clear();
    // Every return from here on goes through this helper, so Reason always belongs to the result.
    // Each folder visited may report the same bad key again, which is why repeated warnings are
    // removed.
    const auto result = [&](int r, const QString& reason = QString()) {
        ctx.Reason = reason;
        ctx.Warnings.removeDuplicates();
        return r;
    };

    // The version path travels in a header and in the notice's address:
    // percent-encoded, so that no name can add to either.
    QString rawPath = ctx.VersionText;
    if (!moduleName.isEmpty())
        rawPath += QLatin1Char('/') + moduleName;
    const QString versionPath = QString::fromLatin1(QUrl::toPercentEncoding(rawPath, "/"));

    // Must be set before the notice and the downloads, since both copy the agent from this client.
    client.Agent = UpdateUserAgent(ctx.FileVersion);
    sendUsageNotice(client, versionPath, ctx);

    QString base = baseUrl.isEmpty() ? ConfiguredUpdateFolder() : baseUrl;
    if (base.isEmpty())
        return result(0, QStringLiteral("no update folder is configured"));
    base = withSlash(base);
    if (!isHttpsUrl(base))
        return result(0, QStringLiteral("the update folder %1 is not an https address").arg(base));

    // Holds every folder tried, the first included, so its size is the number of hops plus one.
    // With a limit of 5, the sixth hop finds six entries and is refused.
    QStringList visited{base};
    std::optional<TUpdateIndex> index;
    for (;;) {
        QString reason;
        index = DownloadUpdateIndex(client, base + QLatin1String(UpdateIndexFileName), versionPath, ctx, reason);
        if (index) {
            const QString redirect = index->Value(QStringLiteral("CONFIG"), QStringLiteral("redirect"));
            const QString target = redirect.isEmpty() ? QString() : withSlash(redirect);
            if (target.isEmpty() || target == base)
                break;
            if (!isHttpsUrl(target))
                return result(0, QStringLiteral("the update index of %1 redirects to %2, which is not an https address")
                                     .arg(base, redirect));
            if (visited.contains(target))
                return result(0, QStringLiteral("the update folders redirect in a cycle: %1")
                                     .arg((visited + QStringList{target}).join(QLatin1String(" -> "))));
            if (visited.size() > MaxFolderRedirects)
                return result(0, QStringLiteral("the update folders redirect more than %1 times").arg(MaxFolderRedirects));
            // Remembered before the target is tried, so a later check can go there directly if the
            // configured folder has stopped answering. Failing to store it costs a warning, not
            // the check.
            if (!state.WriteString(QStringLiteral("CONFIG"), QStringLiteral("redirect"), redirect))
                ctx.Warnings << QStringLiteral("the redirect to %1 could not be kept in the update state").arg(redirect);
            base = target;
            visited << base;
            continue;
        }
        // The folder failed: the one the last index redirected to may still
        // answer, unless it is where we are or have been.
        const QString stored = state.ReadString(QStringLiteral("CONFIG"), QStringLiteral("redirect")).trimmed();
        const QString fallback = stored.isEmpty() ? QString() : withSlash(stored);
        if (!fallback.isEmpty() && fallback != base && !visited.contains(fallback) && isHttpsUrl(fallback) &&
            visited.size() <= MaxFolderRedirects) {
            // The failure becomes a warning because the fallback may still succeed. If that fails
            // too, its own reason is the one returned.
            ctx.Warnings << reason;
            base = fallback;
            visited << base;
            continue;
        }
        return result(0, reason);
    }
    // Written back only once an index has been accepted; on the failures above the caller's value
    // is unchanged.
    baseUrl = base;

    // Program entries come before the version test, because an index made for a newer version is
    // just where an older program finds its update. If there are any, they are offered alone.
    CollectUpdateItems(*index, state, QStringLiteral("BIN"), ukProgram, true, moduleName, base, moduleInstaller, items,
                       ctx);
    if (!items.empty())
        return result(2);
    if (!CheckIndexVersion(*index, ctx, oldVersion))
        return result(1, QStringLiteral("the update index is for version %1")
                             .arg(index->Value(QStringLiteral("CONFIG"), QStringLiteral("forversion"))));
    if (!moduleName.isEmpty()) {
        if (moduleKind == mkHelpFile)
            CollectManualItems(*index, moduleName, base, items, ctx);
        else
            CollectUpdateItems(*index, state, moduleName, ukModule, moduleKind == mkModuleAddOns, moduleName, base,
                               moduleInstaller, items, ctx);
        return result(2);
    }
    CollectUpdateItems(*index, state, QStringLiteral("PATCH"), ukPatch, true, moduleName, base, moduleInstaller, items,
                       ctx);
    // Patches take precedence: the remaining sections are read only when no patch is offered.
    if (items.empty()) {
        const std::pair<const char*, int> sections[] = {{"LNG", ukLanguage}, {"CHM", ukHelp}, {"OTHER", ukOther}};
        const QStringList modules = state.ReadSection(QStringLiteral("Modules"));
        // Room for every line at once: an index may list thousands.
        size_t lines = 0;
        for (const auto& [section, kind] : sections)
            if (const TUpdateIndex::Section* s = index->FindSection(QLatin1String(section)))
                lines += s->Lines.size();
        for (const QString& module : modules)
            if (const TUpdateIndex::Section* s = index->FindSection(module))
                lines += s->Lines.size();
        // An upper bound, as the filters can only drop lines.
        items.reserve(lines);
        for (const auto& [section, kind] : sections)
            CollectUpdateItems(*index, state, QLatin1String(section), kind, true, moduleName, base, moduleInstaller,
                               items, ctx);
        for (const QString& module : modules)
            CollectUpdateItems(*index, state, module, ukModule, true, moduleName, base, moduleInstaller, items, ctx);
    }
    return result(2);
}

} // namespace tessivo::manager
