// tessivo-probe floatspin [--min A] [--max B] [--inc I] [--readonly] STEP...:
// a float spin edit driven step by step; STEP is type:TEXT (the text typed
// over the edit's), up, down or blur (the edit loses the focus). Prints the
// edit's text after each step, one per line, and "beep" on a line of its own
// where a step beeped. Exit 1 naming a step or number it does not know.

#include "Probe.h"

#include "core/ui/FloatSpinEdit.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLocale>

using namespace tessivo;

namespace tessivo::probe {

namespace {

class TProbeSpinEdit : public TFloatSpinEdit {
public:
    int Beeps = 0;

protected:
    void Beep() override { ++Beeps; }
};

bool number(const Args& args, const char* name, float& out)
{
    const auto v = args.value(QString::fromLatin1(name));
    if (!v)
        return true;
    bool ok = false;
    out = QLocale::c().toFloat(*v, &ok);
    return ok;
}

int runFloatSpin(const Args& args)
{
    TProbeSpinEdit edit;
    if (!number(args, "min", edit.MinValue) || !number(args, "max", edit.MaxValue) ||
        !number(args, "inc", edit.Increment))
        return fail(QStringLiteral("--min, --max and --inc must be numbers"));
    edit.setReadOnly(args.has("readonly"));
    QByteArray out;
    for (const QString& step : args.positional) {
        const int before = edit.Beeps;
        if (step.startsWith(QLatin1String("type:"))) {
            edit.SetText(step.mid(5));
        } else if (step == QLatin1String("up")) {
            edit.stepUp();
        } else if (step == QLatin1String("down")) {
            edit.stepDown();
        } else if (step == QLatin1String("blur")) {
            QFocusEvent event(QEvent::FocusOut, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(&edit, &event);
        } else {
            return fail(QStringLiteral("unknown step: ") + step);
        }
        out += edit.Text().toUtf8() + '\n';
        if (edit.Beeps != before)
            out += "beep\n";
    }
    writeOut(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"floatspin", "floatspin [--min A] [--max B] [--inc I] [--readonly] STEP...", runFloatSpin, 1,
                       -1, {"min", "max", "inc"}, false, true});

} // namespace tessivo::probe
