// A client of the scripts' root object on the session bus, run by the bus
// tests under dbus-run-session. "table" prints one JSON line per call of
// the server-mode table; "second-client" checks that another peer (a gdbus
// call) is refused; "killed" starts a copy of itself that creates an object
// and dies, then checks that the service released it and ended.
// Exit 0 when everything was as expected, else 1 with one line per mismatch.

#include "shellsvc/automation/AutomationBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

using namespace tessivo::shellsvc;

namespace {

// Drives the service through blocking D-Bus calls in one scenario per process, chosen by the first
// argument. A scenario gets the path of a root object from the factory, sends further calls to
// that path and lastly waits for the service's name to leave the bus. Failed checks don't stop a
// scenario: they add to this counter, which decides the exit code at the end. Calls made in this
// process share one session bus connection, so the service sees them as one peer; the scenarios
// about other peers start a second process.
int g_failures = 0;

// Prints to standard output, so in the "table" scenario a failed check also appears as an extra
// line among the JSON lines.
void expectTrue(const char* what, bool ok)
{
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++g_failures;
    }
}

// Waits up to 30 seconds. A failure comes back as an error message rather than an exception, so
// callers look at the reply's type or read its arguments with defaults.
QDBusMessage callOn(const QString& path, const char* interface, const QString& method, const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(automationbus::kServiceName), path,
                                                    QLatin1String(interface), method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 30000);
}

// The first call to the service's name makes the bus start the service. A good reply holds a
// result code of 0 and the object's path; anything else gives an empty string.
QString createInstance()
{
    const QDBusMessage r = callOn(automationbus::kFactoryPath, automationbus::kFactoryInterface, "CreateInstance", {});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() != 2 || r.arguments()[0].toInt() != 0)
        return {};
    return qvariant_cast<QDBusObjectPath>(r.arguments()[1]).path();
}

// Unwraps the D-Bus types that QJsonValue::fromVariant does not turn into their contents. It calls
// itself for nested values: a variant holding the path /QuorObject/1/2 is opened first and then
// becomes that string, and an array is converted item by item.
QJsonValue jsonOf(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return qvariant_cast<QDBusObjectPath>(value).path();
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return jsonOf(qvariant_cast<QDBusVariant>(value).variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        QVariantList items;
        qvariant_cast<QDBusArgument>(value) >> items;
        QJsonArray a;
        for (const QVariant& i : items)
            a.append(jsonOf(i));
        return a;
    }
    return QJsonValue::fromVariant(value);
}

// One Invoke, printed as {"call","hr","vt","value","description"}.
QJsonObject invoke(const QString& path, const QString& label, int dispid, uint flags, const QVariantList& args)
{
    // Each argument goes into a variant of its own, so a list of mixed types such as "t", "c", 0
    // fits into one D-Bus array.
    QVariantList wrapped;
    for (const QVariant& a : args)
        wrapped << QVariant::fromValue(QDBusVariant(a));
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(automationbus::kServiceName), path,
                                                    QLatin1String(automationbus::kObjectInterface), "Invoke");
    QDBusArgument av;
    // Naming the element type gives the array its signature even when there are no arguments.
    av.beginArray(qMetaTypeId<QDBusVariant>());
    for (const QVariant& a : wrapped)
        av << qvariant_cast<QDBusVariant>(a);
    av.endArray();
    m.setArguments({dispid, flags, QVariant::fromValue(av)});
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 30000);
    QJsonObject o{{"call", label}};
    // A good reply has four parts: result code, value type, value and description. Otherwise the
    // line carries "error" instead, which can't match an expected one.
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() != 4) {
        o["error"] = r.errorName();
        return o;
    }
    o["hr"] = r.arguments()[0].toInt();
    o["vt"] = r.arguments()[1].toInt();
    o["value"] = jsonOf(r.arguments()[2]);
    o["description"] = r.arguments()[3].toString();
    return o;
}

void print(const QJsonObject& o)
{
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// Asks the bus itself who owns the name. A call to the service would start it again.
bool serviceRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(automationbus::kServiceName));
}

// The service ends by itself; wait for its name to go (or give up).
bool waitServiceGone()
{
    // 300 rounds of 50 ms make about 15 seconds at most.
    for (int i = 0; i < 300; ++i) {
        if (!serviceRunning())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The bus test compares the printed lines in order, so the calls here and the expected list there
// must change together. The root object is released last because the calls before it need it.
int table()
{
    const QString root = createInstance();
    expectTrue("CreateInstance activates the service", !root.isEmpty());
    if (root.isEmpty())
        return 1;
    for (const char* name : {"Echo", "Arguments", "Interactive", "DialogBox", "VarToStr", "nosuch"}) {
        const QDBusMessage r = callOn(root, automationbus::kObjectInterface, "GetIDsOfNames", {QString(name)});
        // value() gives an invalid variant for a missing argument, so an error reply prints dispid
        // 0, which no expected line has.
        print({{"name", name}, {"hr", r.arguments().value(0).toInt()}, {"dispid", r.arguments().value(1).toInt()}});
    }
    const QJsonObject args = invoke(root, "Arguments", 211, 2, {});
    print(args);
    // Dispatch numbers belong to one object: 201 is Length here, but CreateObject on the root,
    // AsText on the clipboard and Count on the selected files.
    print(invoke(args.value("value").toString(), "Arguments.Length", 201, 2, {}));
    print(invoke(args.value("value").toString(), "Arguments.Item(0)", 0, 2, {0}));
    print(invoke(root, "Arguments again", 211, 2, {}));
    print(invoke(root, "Interactive", 216, 2, {}));
    // The flags tell the kind of access: 1 calls a method, 2 reads a property, 4 sets one. The
    // read that follows is expected to give false still.
    print(invoke(root, "Interactive = true", 216, 4, {true}));
    print(invoke(root, "Interactive after put", 216, 2, {}));
    print(invoke(root, "Echo", 203, 1, {"x"}));
    print(invoke(root, "MessageBox", 212, 1, {"t", "c", 0}));
    print(invoke(root, "DialogBox", 223, 1, {"{}"}));
    print(invoke(root, "ProgressBar", 219, 2, {}));
    print(invoke(root, "Host", 224, 2, {}));
    print(invoke(root, "ScriptName", 206, 2, {}));
    const QJsonObject clip = invoke(root, "Clipboard", 225, 2, {});
    print(clip);
    print(invoke(clip.value("value").toString(), "Clipboard.AsText = hello", 201, 4, {"hello"}));
    print(invoke(clip.value("value").toString(), "Clipboard.AsText", 201, 2, {}));
    // This array is a single argument; invoke wraps it in a variant like any other.
    QDBusArgument arr;
    arr.beginArray(qMetaTypeId<QDBusVariant>());
    arr << QDBusVariant(QString("a")) << QDBusVariant(1) << QDBusVariant(QString("b"));
    arr.endArray();
    print(invoke(root, "VarToStr", 222, 1, {QVariant::fromValue(arr), "-"}));
    const QJsonObject files = invoke(root, "SelectedFiles", 209, 2, {});
    print(files);
    print(invoke(files.value("value").toString(), "SelectedFiles.Count", 201, 2, {}));
    print(invoke(root, "CreateObject", 201, 1, {"Nowhere.Thing"}));
    const QDBusMessage rel = callOn(root, automationbus::kObjectInterface, "Release", {});
    expectTrue("Release answers S_OK", rel.arguments().value(0).toInt() == 0);
    // Only the root was released, not the objects obtained through it, and the service must still
    // end.
    expectTrue("the last release ends the service", waitServiceGone());
    return g_failures ? 1 : 0;
}

int secondClient()
{
    const QString root = createInstance();
    expectTrue("CreateInstance", !root.isEmpty());
    QProcess gdbus;
    // gdbus opens its own connection to the same bus, so the service sees a different peer asking
    // for a valid path.
    gdbus.start("gdbus", {"call", "--session", "--dest", automationbus::kServiceName, "--object-path", root,
                          "--method", "org.pdftessivo.Dispatch.GetIDsOfNames", "Echo"});
    expectTrue("gdbus ran", gdbus.waitForFinished(30000));
    const QByteArray err = gdbus.readAllStandardError();
    expectTrue("gdbus was refused", gdbus.exitCode() != 0);
    // The exit code alone could also mean another error, so the reason is checked too.
    expectTrue("refused as access denied", err.contains(automationbus::kAccessDenied));
    // The owner still reaches its object.
    const QDBusMessage r = callOn(root, automationbus::kObjectInterface, "GetIDsOfNames", {QString("Echo")});
    expectTrue("the owner still reaches its object", r.arguments().value(1).toInt() == 203);
    callOn(root, automationbus::kObjectInterface, "Release", {});
    expectTrue("the last release ends the service", waitServiceGone());
    return g_failures ? 1 : 0;
}

// SIGKILL leaves no chance to call Release or close anything; the service can only notice that the
// peer has gone.
int createAndDie()
{
    const QString root = createInstance();
    std::printf("%s\n", qPrintable(root));
    // A killed process does not flush its buffers, so without this the parent would not see the
    // path.
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    return 1;
}

// This process makes no call to the service itself, so the only object is the child's. The printed
// path shows that it existed before the child died.
int killed(const QString& self)
{
    QProcess child;
    child.start(self, {"create-and-die"});
    expectTrue("the child ran", child.waitForFinished(30000));
    // Qt reports death by a signal as CrashExit, which tells the kill from a normal return.
    expectTrue("the child was killed", child.exitStatus() == QProcess::CrashExit);
    expectTrue("the child created an object", child.readAllStandardOutput().startsWith("/QuorObject/"));
    expectTrue("the killed client's object is released and the service ends", waitServiceGone());
    return g_failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // value() gives an empty string when no argument was passed, which ends at the usage text. Its
    // exit code 2 differs from the 1 of a failed check.
    const QString scenario = args.value(1);
    if (scenario == "table")
        return table();
    if (scenario == "second-client")
        return secondClient();
    if (scenario == "create-and-die")
        return createAndDie();
    if (scenario == "killed")
        return killed(QCoreApplication::applicationFilePath());
    std::fprintf(stderr, "usage: tessivo-automation-client table|second-client|killed\n");
    return 2;
}
