#pragma once
// Conventions of tessivo-probe:
//   tessivo-probe SUBCOMMAND ARGS... [--option VALUE] [--flag]
// Options may stand before or after the positional arguments; "--" ends them;
// "--name=value" also works; an empty value ("--password ''") is allowed.
// Machine-readable output goes to standard output only. Exit codes: 0 success,
// 2 (with one line on standard error) when the input file cannot be opened,
// 1 any other failure, and the codes a subcommand documents.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QCoreApplication;
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo::probe {

// A number as printf's %g writes it in the C locale, whatever the user's
// locale: the output is read by tests and other tools.
QByteArray NumberText(double v);

enum ExitCode { Ok = 0, Failure = 1, CannotOpen = 2 };

struct Args {
    QStringList positional;
    std::map<QString, QString> options; // name without dashes -> value ("" for flags)
    std::map<QString, QStringList> repeated; // every value of each option, in order (options may repeat)
    // Every option of one value or none as given, in command-line order, for
    // commands whose options apply to the option before them.
    std::vector<std::pair<QString, QString>> ordered;

    bool has(const QString& name) const { return options.count(name) != 0; }
    std::optional<QString> value(const QString& name) const;
    QStringList values(const QString& name) const
    {
        auto it = repeated.find(name);
        return it == repeated.end() ? QStringList() : it->second;
    }
    // The --password option: absent means "try the empty password".
    std::optional<QString> password() const { return value("password"); }
};

using Handler = int (*)(const Args&);

struct Command {
    const char* name;
    const char* usage;         // one line, shown by "tessivo-probe help"
    Handler run;
    int minArgs = 0;           // positional arguments the command needs
    int maxArgs = -1;          // -1: no upper bound
    // Options that take a value (besides --password); "name*N" takes N values.
    std::vector<const char*> valueOptions{};
    bool needsGui = false;     // runs under a QGuiApplication (offscreen) instead of a QCoreApplication
    bool needsWidgets = false; // runs under a QApplication: offscreen, or xcb where a display is named
};

struct Registrar {
    explicit Registrar(const Command& c);
};

// The probe is two executables. tessivo-probe holds the commands that need
// Qt Core alone (document information, which checks run once per file, so
// its start is their cost); for any other command, for "help" and for
// "serve" it becomes tessivo-probe-all beside it, which holds every command
// and the libraries they need. Each defines these two (ProbeLight.cpp,
// ProbeAll.cpp).
// The application object the command runs under, made after the command
// line is read.
std::unique_ptr<QCoreApplication> MakeProbeApplication(const Command& command, int& argc, char** argv);
// Becomes the probe with every command, same arguments; returns only when
// that fails (exit code Failure, one line on standard error), or -1 at once
// in that probe itself.
int HandToFullProbe(char** argv);

const std::vector<Command>& commands();

// A PDF version as a VERSION argument or --version gives it, "17" or
// "1.7", as 17; false when it is neither or lies outside 1.0 to 9.9.
bool parseVersion(const QString& text, int& version);

// A --pages list such as "5,2" or "1-3" (pages from 1) as page indexes from
// 0, in the order given; empty for an empty text. False when it is none.
bool parsePageList(const QString& text, std::vector<int32_t>& pages);

// Writes bytes to standard output exactly as given.
void writeOut(const QByteArray& bytes);
void writeOut(const QString& text);
// Writes one JSON object as one line of standard output.
void printJson(const QJsonObject& object);
// A result code as 0x followed by eight upper-case hexadecimal digits.
QString hexCode(quint32 code);
// Writes one line to standard error and returns the code.
int fail(const QString& message, int code = Failure);
int cannotOpen(const QString& file, const QString& reason = {});

// --ca-file FILE: the additional trusted certificates of the run (cmd_net.cpp).
void UseCaFileOption(const Args& a);
// `update addons`: the installed add-on files (cmd_update_window.cpp).
int ListUpdateAddOns(const Args& a);
// Prints the record of `cert show WHAT` (a PFX file, or the serial number
// of an ID of the store) and returns its exit code (cmd_cert.cpp).
int ShowCertificate(const QString& what, const std::optional<QString>& password);
// --timeout S into seconds (left as it is without the option); Failure after
// one line on standard error when it is no number above 0.
int TimeoutOption(const Args& a, int& seconds);

} // namespace tessivo::probe

#define TESSIVO_PROBE_CONCAT2(a, b) a##b
#define TESSIVO_PROBE_CONCAT(a, b) TESSIVO_PROBE_CONCAT2(a, b)
// TESSIVO_PROBE_COMMAND({"name", "usage", handler, minArgs, maxArgs, {"opt"}});
#define TESSIVO_PROBE_COMMAND(...)                                                      \
    static ::tessivo::probe::Registrar TESSIVO_PROBE_CONCAT(probeRegistrar_, __COUNTER__)( \
        ::tessivo::probe::Command __VA_ARGS__)
