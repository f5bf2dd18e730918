// Widget commands of tessivo-probe (under a QApplication):
//   gauge [--min A] [--max B] --pos P [--taskbar]
//         [--png OUT --size WxH --kind text|bar|vbar|pie|needle --no-text --border none|single]
//     PercentDone on line 1, the clamped Progress on line 2. A range whose
//     minimum lies above its maximum prints the gauge's error text on
//     standard error and exits 1. With --taskbar the progress is mirrored
//     on the launcher entry while it is set.
//   clipboard set TEXT [--hold S] | clipboard get
//     set keeps serving TEXT until another client takes the clipboard or S
//     seconds (default 5) pass; get prints the clipboard's text as UTF-8.
//   hint ESC TEXT [--expand]
//     FormatTabbedHint (ExpandLineEscapes with --expand) as UTF-8.
//   workarea X Y W H
//     An unshown window placed there and kept on the work area: "X Y W H".

#include "Probe.h"

#include "core/files/SafeOutput.h"
#include "core/ui/Gauge.h"
#include "core/ui/HintWindows.h"
#include "core/ui/WindowRoutines.h"
#include "platform/desktop/TaskbarProgress.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <cstdio>

using namespace tessivo::probe;

namespace {

bool toInt32(const QString& text, int32_t& out)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

int runGauge(const Args& args)
{
    tessivo::TGauge gauge;
    int32_t low = gauge.MinValue(), high = gauge.MaxValue(), pos = 0;
    if (args.has("min") && !toInt32(*args.value("min"), low))
        return fail("--min is no 32-bit integer: " + *args.value("min"));
    if (args.has("max") && !toInt32(*args.value("max"), high))
        return fail("--max is no 32-bit integer: " + *args.value("max"));
    if (!args.has("pos"))
        return fail("--pos is needed");
    if (!toInt32(*args.value("pos"), pos))
        return fail("--pos is no 32-bit integer: " + *args.value("pos"));

    if (args.has("png")) {
        const QString size = args.value("size").value_or(QStringLiteral("100x100"));
        const QStringList wh = size.split(u'x');
        bool okW = false, okH = false;
        const int w = wh.size() == 2 ? wh[0].toInt(&okW) : 0, h = wh.size() == 2 ? wh[1].toInt(&okH) : 0;
        if (!okW || !okH || w < 1 || h < 1 || w > 10000 || h > 10000)
            return fail("--size must be WxH: " + size);
        gauge.resize(w, h);
        const QString kind = args.value("kind").value_or(QStringLiteral("bar"));
        static const std::map<QString, tessivo::TGaugeKind> kinds = {
            {"text", tessivo::gkText}, {"bar", tessivo::gkHorizontalBar}, {"vbar", tessivo::gkVerticalBar},
            {"pie", tessivo::gkPie}, {"needle", tessivo::gkNeedle}};
        if (!kinds.count(kind))
            return fail("--kind must be text, bar, vbar, pie or needle: " + kind);
        gauge.SetKind(kinds.at(kind));
        gauge.SetShowText(!args.has("no-text"));
        const QString border = args.value("border").value_or(QStringLiteral("single"));
        if (border != "none" && border != "single")
            return fail("--border must be none or single: " + border);
        gauge.SetBorderStyle(border == "none" ? tessivo::bsNone : tessivo::bsSingle);
    }

    try {
        // In this order any valid pair passes the range checks.
        if (low > gauge.MaxValue()) {
            gauge.SetMaxValue(high);
            gauge.SetMinValue(low);
        } else {
            gauge.SetMinValue(low);
            gauge.SetMaxValue(high);
        }
    } catch (const tessivo::EInvalidOperation& e) {
        return fail(QString::fromStdString(e.what()));
    }

    const bool taskbar = args.has("taskbar");
    if (taskbar)
        gauge.SetTaskbarProgress(nullptr, true);
    gauge.SetProgress(pos);
    if (taskbar) {
        gauge.SetTaskbarProgress(nullptr, false);
        tessivo::FlushTaskbarProgress();
    }

    if (args.has("png")) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        int error = 0;
        if (!gauge.PaintImage().save(&buffer, "PNG") || !tessivo::WriteFileSafely(*args.value("png"), png, {}, &error))
            return fail("cannot write " + *args.value("png") + ": " + tessivo::SystemErrorText(error));
    }
    writeOut(QString::number(gauge.PercentDone()) + "\n" + QString::number(gauge.Progress()) + "\n");
    return Ok;
}

int runClipboard(const Args& args)
{
    const QString action = args.positional[0];
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (action == "get") {
        if (args.positional.size() != 1)
            return fail("usage: tessivo-probe clipboard get");
        writeOut(tessivo::GetClipboardWideText().toUtf8());
        return Ok;
    }
    if (action != "set" || args.positional.size() != 2)
        return fail("usage: tessivo-probe clipboard set TEXT [--hold S] | clipboard get");
    double hold = 5;
    if (args.has("hold")) {
        bool ok = false;
        hold = args.value("hold")->toDouble(&ok);
        if (!ok || hold < 0 || hold > 3600)
            return fail("--hold must be seconds from 0 to 3600: " + *args.value("hold"));
    }
    const QString text = args.positional[1];
    tessivo::SetClipboardTextW(text);
    if (text.isEmpty())
        return Ok; // nothing was put, nothing to serve
    if (clipboard->supportsSelection() && !clipboard->ownsClipboard())
        return fail("the clipboard could not be taken");
    // Callers look at the clipboard once this line has come.
    writeOut(QByteArray("serving\n"));
    std::fflush(stdout);
    // The text lives in this process: serve it until someone else owns the
    // clipboard or the time is up.
    QEventLoop loop;
    QTimer::singleShot(int(hold * 1000), &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clipboard->supportsSelection() && !clipboard->ownsClipboard())
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    return Ok;
}

int runHint(const Args& args)
{
    const QString escape = args.positional[0];
    if (escape.size() != 1)
        return fail("ESC must be one character: " + escape);
    const QString text = args.positional[1];
    writeOut((args.has("expand") ? tessivo::ExpandLineEscapes(text, escape[0])
                                 : tessivo::FormatTabbedHint(text, escape[0]))
                 .toUtf8());
    return Ok;
}

int runWorkArea(const Args& args)
{
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = args.positional[i].toInt(&ok);
        if (!ok)
            return fail("not a number: " + args.positional[i]);
    }
    if (v[2] < 1 || v[3] < 1)
        return fail("width and height must be positive");
    QWidget window;
    window.move(v[0], v[1]);
    window.resize(v[2], v[3]);
    tessivo::KeepControlOnWorkArea(&window);
    writeOut(QStringLiteral("%1 %2 %3 %4\n").arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height()));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"gauge",
                       "gauge [--min A] [--max B] --pos P [--taskbar] [--png OUT --size WxH "
                       "--kind text|bar|vbar|pie|needle --no-text --border none|single]",
                       runGauge, 0, 0, {"min", "max", "pos", "png", "size", "kind", "border"}, false, true});
TESSIVO_PROBE_COMMAND({"clipboard", "clipboard set TEXT [--hold S] | clipboard get", runClipboard, 1, 2, {"hold"},
                       false, true});
TESSIVO_PROBE_COMMAND({"hint", "hint ESC TEXT [--expand]", runHint, 2, 2, {}, false, true});
TESSIVO_PROBE_COMMAND({"workarea", "workarea X Y W H", runWorkArea, 4, 4, {}, false, true});
