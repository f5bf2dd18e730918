#include "Probe.h"

#include "pdf/engine/mobi/PalmDocImages.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>

using namespace tessivo::probe;

static void printUsage(FILE* to)
{
    std::fprintf(to, "usage: tessivo-probe SUBCOMMAND ARGS... [--password P]\nsubcommands:\n");
    std::vector<Command> list = commands();
    std::sort(list.begin(), list.end(), [](const Command& a, const Command& b) {
        return std::string(a.name) < b.name;
    });
    for (const Command& c : list)
        std::fprintf(to, "  %s\n", c.usage);
}

int main(int argc, char** argv)
{
    // No run of the probe may wait for a person.
    setenv("TESSIVO_NONINTERACTIVE", "1", 1);
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);

    if (raw.size() < 2 || raw[1] == "help" || raw[1] == "--help") {
        printUsage(raw.size() < 2 ? stderr : stdout);
        return raw.size() < 2 ? Failure : Ok;
    }
    const QString name = raw[1];
    const Command* cmd = nullptr;
    for (const Command& c : commands())
        if (name == QLatin1String(c.name))
            cmd = &c;
    if (!cmd)
        return fail("unknown subcommand: " + name);

    // Widget commands (clipboard, windows) use the display when one is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", cmd->needsWidgets && !qEnvironmentVariableIsEmpty("DISPLAY") ? "xcb" : "offscreen", 1);
    std::unique_ptr<QCoreApplication> app;
    if (cmd->needsWidgets)
        app = std::make_unique<QApplication>(argc, argv);
    else if (cmd->needsGui)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // Books are pictures to every subcommand that looks pictures up.
    tessivo::pdf::engine::RegisterPalmDocImages();

    Args args;
    bool optionsEnded = false;
    for (int i = 2; i < raw.size(); ++i) {
        const QString& a = raw[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !a.startsWith("--") || a.size() == 2) {
            args.positional << a;
            continue;
        }
        QString opt = a.mid(2);
        const int eq = opt.indexOf('=');
        if (eq >= 0) {
            args.options[opt.left(eq)] = opt.mid(eq + 1);
            args.repeated[opt.left(eq)] << opt.mid(eq + 1);
            continue;
        }
        bool takesValue = opt == "password";
        for (const char* v : cmd->valueOptions)
            takesValue = takesValue || opt == QLatin1String(v);
        if (takesValue) {
            if (i + 1 >= raw.size())
                return fail("option --" + opt + " needs a value");
            args.options[opt] = raw[++i];
            args.repeated[opt] << args.options[opt];
        } else {
            args.options[opt] = QString();
        }
    }
    const int n = int(args.positional.size());
    if (n < cmd->minArgs || (cmd->maxArgs >= 0 && n > cmd->maxArgs))
        return fail(QStringLiteral("usage: tessivo-probe %1").arg(QLatin1String(cmd->usage)));
    const int rc = cmd->run(args);
    std::fflush(stdout);
    return rc;
}
