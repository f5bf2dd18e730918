// GIO's headers name a struct member "signals", which Qt defines as a
// keyword: the macro is set aside while they are read.
#ifdef signals
#undef signals
#define TESSIVO_QT_SIGNALS_SET_ASIDE
#endif
#include <gio/gio.h>
#include <gio/gdesktopappinfo.h>
#ifdef TESSIVO_QT_SIGNALS_SET_ASIDE
// The keyword comes back before the project's header and the Qt headers are read, since those may
// use it.
#define signals Q_SIGNALS
#endif

#include "platform/desktop/DesktopApps.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace tessivo::platform {

namespace {

// Copies the text and leaves ownership with the caller. GIO getters answer null for a missing
// value, which becomes a null QString here.
QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Copies what the entry needs out of info, which stays the caller's. An icon that is neither
// themed nor a file leaves both icon fields empty.
TDesktopAppEntry entryOf(GAppInfo* info)
{
    TDesktopAppEntry entry;
    entry.Id = fromUtf8(g_app_info_get_id(info));
    entry.Name = fromUtf8(g_app_info_get_display_name(info));
    if (GIcon* icon = g_app_info_get_icon(info)) {
        if (G_IS_THEMED_ICON(icon)) {
            const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            // A themed icon lists its names in order of preference, so the first is the best
            // match.
            if (names && names[0])
                entry.IconName = fromUtf8(names[0]);
        } else if (G_IS_FILE_ICON(icon)) {
            // The path is null when the icon's file has no local path; otherwise it is a fresh
            // string to free here.
            if (gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
                entry.IconFile = fromUtf8(path);
                g_free(path);
            }
        }
    }
    return entry;
}

// Takes the list and its references.
std::vector<TDesktopAppEntry> entriesOf(GList* list, bool shownOnly)
{
    std::vector<TDesktopAppEntry> entries;
    for (GList* l = list; l; l = l->next) {
        auto* info = static_cast<GAppInfo*>(l->data);
        // An entry without an id is dropped even when shownOnly is false: LaunchApplication and
        // SetDefaultApplication find an application by its id alone.
        if (!shownOnly || g_app_info_should_show(info))
            if (g_app_info_get_id(info))
                entries.push_back(entryOf(info));
    }
    // Drops one reference per element along with the list nodes. The entries hold copies, so
    // nothing in them points into the freed objects.
    g_list_free_full(list, g_object_unref);
    return entries;
}

// Takes ownership of e and frees it even when the caller wants no text, so e must not be used
// afterwards. The fallback serves when there is no GError or it has no message.
void setError(QString* error, GError* e, const QString& fallback)
{
    if (error)
        *error = e && e->message ? QString::fromUtf8(e->message) : fallback;
    if (e)
        g_error_free(e);
}

} // namespace

QString ContentTypeOfName(const QString& fileName)
{
    // Only the last path component counts, "a.pdf" for "/tmp/a.pdf", and no data is passed to the
    // guess, so the file is not opened and need not exist.
    const QByteArray name = QFileInfo(fileName).fileName().toUtf8();
    gchar* type = g_content_type_guess(name.constData(), nullptr, 0, nullptr);
    QString text = fromUtf8(type);
    g_free(type);
    // Without a MIME equivalent the guessed content type itself is returned.
    if (gchar* mime = g_content_type_get_mime_type(text.toUtf8().constData())) {
        text = fromUtf8(mime);
        g_free(mime);
    }
    return text;
}

std::vector<TDesktopAppEntry> RecommendedApplications(const QString& contentType)
{
    return entriesOf(g_app_info_get_recommended_for_type(contentType.toUtf8().constData()), false);
}

std::vector<TDesktopAppEntry> ApplicationsForType(const QString& contentType)
{
    return entriesOf(g_app_info_get_all_for_type(contentType.toUtf8().constData()), false);
}

std::vector<TDesktopAppEntry> AllApplications()
{
    return entriesOf(g_app_info_get_all(), true);
}

// Looks up the desktop entry, splits its Exec line into arguments, puts the file and the entry's
// own data in place of the field codes, then starts the result detached. After the lookup succeeds
// every path runs to the end of the function, where the GLib strings and the object are released.
bool LaunchApplication(const QString& id, const QString& fileName, QString* error)
{
    GDesktopAppInfo* info = g_desktop_app_info_new(id.toUtf8().constData());
    if (!info) {
        if (error)
            *error = QStringLiteral("No application \"%1\" is installed.").arg(id);
        return false;
    }
    // The command line is made here rather than by GIO, whose launch goes
    // through a helper and so cannot tell when the application itself fails
    // to start.
    gchar* exec = g_desktop_app_info_get_string(info, "Exec");
    gchar* workDir = g_desktop_app_info_get_string(info, "Path");
    const QString name = fromUtf8(g_app_info_get_display_name(G_APP_INFO(info)));
    const QString desktopFile = fromUtf8(g_desktop_app_info_get_filename(info));
    QString icon;
    if (GIcon* gicon = g_app_info_get_icon(G_APP_INFO(info)))
        if (gchar* text = g_icon_to_string(gicon)) {
            icon = fromUtf8(text);
            g_free(text);
        }
    gint argc = 0;
    gchar** argv = nullptr;
    GError* e = nullptr;
    // This splits by shell quoting rules but runs no shell: viewer --title "My App" %f gives four
    // arguments, the third being My App. On failure argv stays null and e holds the reason; a
    // missing Exec key leaves e null too.
    const bool parsed = exec && g_shell_parse_argv(exec, &argc, &argv, &e);
    QStringList args;
    // Records whether a field code has taken the file, so that it is not appended a second time
    // below.
    bool placed = false;
    if (parsed) {
        GFile* file = g_file_new_for_path(QFile::encodeName(fileName).constData());
        gchar* uri = g_file_get_uri(file);
        const QString fileUri = fromUtf8(uri);
        g_free(uri);
        g_object_unref(file);
        // Codes are replaced after the split, so spaces or quotes in a file name cannot break it
        // into several arguments.
        for (int i = 0; i < argc; ++i) {
            const QString part = QString::fromUtf8(argv[i]);
            if (part == QLatin1String("%f") || part == QLatin1String("%F")) {
                args << fileName;
                placed = true;
            } else if (part == QLatin1String("%u") || part == QLatin1String("%U")) {
                args << fileUri;
                placed = true;
            } else if (part == QLatin1String("%i")) {
                // This code grows into two arguments, or into none when the entry has no icon.
                if (!icon.isEmpty())
                    args << QStringLiteral("--icon") << icon;
            } else if (part == QLatin1String("%c")) {
                args << name;
            } else if (part == QLatin1String("%k")) {
                args << desktopFile;
            } else if (part.size() == 2 && part.startsWith(QLatin1Char('%'))) {
                // Other two-character codes have no value here and are left out rather than handed
                // to the application as text.
                continue;
            } else {
                QString text = part;
                // A doubled percent sign stands for a single one: "100%%" is passed as "100%".
                args << text.replace(QLatin1String("%%"), QLatin1String("%"));
            }
        }
        g_strfreev(argv);
    }
    bool ok = false;
    if (!parsed || args.isEmpty()) {
        // With a command line that parsed to nothing, or no Exec key, e is null and the fallback
        // text is used.
        setError(error, e, QStringLiteral("The application's command line cannot be read."));
        // setError has freed the error; clearing the pointer keeps the cleanup below from freeing
        // it again.
        e = nullptr;
    } else {
        // An entry that names no place for the file still opens it.
        if (!placed)
            args << fileName;
        QProcess process;
        // takeFirst removes the program from the list, so what remains is exactly its arguments.
        process.setProgram(args.takeFirst());
        process.setArguments(args);
        if (workDir && *workDir)
            process.setWorkingDirectory(QString::fromUtf8(workDir));
        // The application must not read from this program's standard input.
        process.setStandardInputFile(QProcess::nullDevice());
        // The detached process outlives both this QProcess object and the program. Success means
        // it was started, not that it opened the file.
        ok = process.startDetached();
        if (!ok && error)
            *error = process.errorString();
    }
    if (e)
        g_error_free(e);
    g_free(exec);
    g_free(workDir);
    g_object_unref(info);
    return ok;
}

bool SetDefaultApplication(const QString& id, const QString& contentType, QString* error)
{
    GDesktopAppInfo* info = g_desktop_app_info_new(id.toUtf8().constData());
    if (!info) {
        if (error)
            *error = QStringLiteral("No application \"%1\" is installed.").arg(id);
        return false;
    }
    GError* e = nullptr;
    const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), contentType.toUtf8().constData(), &e);
    // setError also frees e, so nothing is left to release but the application object.
    if (!ok)
        setError(error, e, QStringLiteral("The default application could not be set."));
    g_object_unref(info);
    return ok;
}

} // namespace tessivo::platform
