// pdftessivo-tool NAME [ITEM]...: runs a command-line export of the library
// in this program's folder with the items as its command line, each quoted
// so that it arrives whole whatever blanks, quotes or backslashes it holds.
// Exit 0 when the export did its work, 1 when it did not, 2 on usage.

#include "shellext32/CommandExports.h"
#include "shellext32/CommandLine.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace {

constexpr const char* kLibraryName = "libPDFTessivo.so";

void usage()
{
    std::fprintf(stderr,
                 "usage: pdftessivo-tool NAME [ITEM]...\n"
                 "Runs the document tool NAME on the files of the last ITEM (names separated by \";\",\n"
                 "or patterns with \"*\" and \"?\"); the other items are KEY=VALUE pairs and -SWITCHES.\n"
                 "ParamFile=FILE reads the items from FILE instead: passwords given there stay out of\n"
                 "the process list.\n"
                 "NAME is one of:\n");
    for (const QString& name : tessivo::CommandExportNames())
        std::fprintf(stderr, "  %s\n", name.toUtf8().constData());
}

QString ownFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return QFileInfo(QFile::decodeName(QByteArray(buffer, int(n)))).absolutePath();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        usage();
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    if (!tessivo::CommandExportNames().contains(name)) {
        std::fprintf(stderr, "pdftessivo-tool: no tool \"%s\"\n", argv[1]);
        usage();
        return 2;
    }
    QStringList quoted;
    for (int i = 2; i < argc; ++i)
        quoted << tessivo::TCommandLineParser::Quote(QString::fromLocal8Bit(argv[i]));
    const QByteArray commandLine = quoted.join(QLatin1Char(' ')).toUtf8();

    const QByteArray libraryPath = QFile::encodeName(ownFolder() + QLatin1Char('/') + QLatin1String(kLibraryName));
    void* library = ::dlopen(libraryPath.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "pdftessivo-tool: %s\n", ::dlerror());
        return 1;
    }
    using RunDllExport = int (*)(void*, void*, const char*, int);
    const auto fn = reinterpret_cast<RunDllExport>(::dlsym(library, argv[1]));
    if (!fn) {
        std::fprintf(stderr, "pdftessivo-tool: the library has no export \"%s\"\n", argv[1]);
        return 1;
    }
    const int answer = fn(nullptr, nullptr, commandLine.constData(), 1);
    // The library stays loaded to the end: its static objects go with the process.
    return answer == 1 ? 0 : 1;
}
