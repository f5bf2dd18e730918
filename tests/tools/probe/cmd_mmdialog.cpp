// tessivo-probe mmdialog [--model M --object N] [--out OUT.stp] STEP...: the
// multimedia dialog, offscreen, driven step by step as a person uses it,
// on object N (0-based, default the first multimedia object) of model M or
// on a new multimedia object. Steps:
//   set:NAME=TEXT    an edit's or memo's text, a check box "true"/"false", a
//                    combo box's item by its text, a tab control's tab number
//   click:NAME       a button
//   select:NAME=ROW  a row of a list
//   answer:TEXT      the answer to the next question: "ok", "cancel", "yes"
//                    or "no" for a message; otherwise files joined by "|", a
//                    folder, a URL, a grab time in seconds, or the script the
//                    next JavaScript editor ends with (OK)
//   state            one JSON line {"kind","okEnabled","flashVars",
//                    "playerName","playerType","playlist":[],"resources":[],
//                    "events":[],"poster":[w,h]|null,"notice"}
//   shot:FILE.png    the dialog as it looks
//   ok               OK: the object takes the settings and is printed as
//                    stampmodel dump prints an object; the model is saved
//                    as OUT when given. No step may follow.
// A step the dialog cannot do (an unknown, hidden or disabled control, OK
// while it is disabled) exits 1 with one line saying why.

#include "Probe.h"

#include "core/ui/WindowDriver.h"
#include "pdf/engine/stamp/StampObject.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/text/StampTextObject.h"
#include "stamps/ui/InsertMultimediaForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace tessivo::probe {

bool LoadStampModel(const QString& file, TStampObjectList& model, int& code, int* version);
QJsonObject StampObjectJson(const TStampObject& object);

namespace {

// Splits "NAME=TEXT".
bool nameAndText(const QString& rest, QString& name, QString& text)
{
    const qsizetype eq = rest.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    name = rest.left(eq);
    text = rest.mid(eq + 1);
    return true;
}

// The JavaScript editor opened by a click takes the next answer as its
// script and closes with OK; without one it is cancelled.
void answerScriptEditors(QWidget* dialog)
{
    // Goes with the dialog.
    auto* timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [dialog] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == dialog || !modal->isVisible() ||
            modal->objectName() != QLatin1String("DocumentJSEditorForm"))
            return;
        const std::optional<TDrivenAnswer> answer = TWindowDriver::TakeAnswer();
        QString error;
        if (answer && answer->answer == mrOk && !answer->paths.isEmpty()) {
            TWindowDriver::RunStep(modal, {{"set", QJsonObject{{"Editor", answer->paths.front()}}}}, error);
            TWindowDriver::RunStep(modal, {{"click", "Button1"}}, error);
        } else {
            TWindowDriver::RunStep(modal, {{"click", "CancelBtn"}}, error);
        }
    });
    timer->start();
}

int runMmDialog(const Args& args)
{
    RegisterTextStampKind();
    RegisterStampObjectKinds();
    RegisterStampMultimediaKind();
    TStampObjectList model;
    TStampMultimediaObject* object = nullptr;
    int code = Ok;
    if (const auto m = args.value("model")) {
        if (!LoadStampModel(*m, model, code, nullptr))
            return code;
        bool ok = true;
        const int wanted = args.has("object") ? args.value("object")->toInt(&ok) : -1;
        if (!ok)
            return fail(QStringLiteral("--object needs an object number"));
        for (int i = 0; i < model.Count() && !object; ++i)
            if (wanted < 0 || i == wanted)
                object = dynamic_cast<TStampMultimediaObject*>(model.GetItem(i));
        if (!object)
            return fail(wanted < 0 ? QStringLiteral("the model holds no multimedia object")
                                   : QStringLiteral("object %1 is not a multimedia object").arg(wanted));
    } else {
        object = static_cast<TStampMultimediaObject*>(model.AddNewObject(skMultimedia, kStampModelVersion));
    }

    TInsertMultimediaForm form;
    form.LoadObject(*object);
    form.show();
    QCoreApplication::processEvents();
    answerScriptEditors(&form);

    QByteArray out;
    const QStringList& steps = args.positional;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        QString name, text, error;
        bool done = true;
        if (step == QLatin1String("state")) {
            out += QJsonDocument(form.StateJson()).toJson(QJsonDocument::Compact) + '\n';
        } else if (step == QLatin1String("ok")) {
            if (i + 1 != steps.size())
                return fail(QStringLiteral("no step may follow ok"));
            if (!form.OKBtn->isEnabled() || !form.OKBtn->isVisible())
                return fail(QStringLiteral("OK is disabled: the media is not supported"));
            form.accept();
            form.ApplyToObject(*object);
            out += QJsonDocument(StampObjectJson(*object)).toJson(QJsonDocument::Compact) + '\n';
            if (const auto target = args.value("out")) {
                QSaveFile file(*target);
                if (!file.open(QIODevice::WriteOnly) || !model.SaveToStream(file) || !file.commit())
                    return fail(*target + QStringLiteral(": cannot be written ") + model.LastError);
            }
        } else if (step.startsWith(QLatin1String("shot:"))) {
            if (!form.grab().save(step.mid(5), "PNG"))
                return fail(step.mid(5) + QStringLiteral(": cannot be written"));
        } else if (step.startsWith(QLatin1String("answer:"))) {
            const QString answer = step.mid(7);
            static const QStringList buttons = {"ok", "cancel", "yes", "no"};
            QJsonObject driven;
            if (buttons.contains(answer)) {
                driven["answer"] = answer;
            } else {
                QJsonArray files;
                for (const QString& f : answer.split(QLatin1Char('|')))
                    files.append(f);
                driven["files"] = files;
            }
            done = TWindowDriver::RunStep(&form, driven, error);
        } else if (step.startsWith(QLatin1String("click:"))) {
            done = TWindowDriver::RunStep(&form, {{"click", step.mid(6)}}, error);
        } else if (step.startsWith(QLatin1String("set:")) && nameAndText(step.mid(4), name, text)) {
            QJsonValue value = text;
            QWidget* target = form.findChild<QWidget*>(name);
            if (auto* button = qobject_cast<QAbstractButton*>(target); button && button->isCheckable()) {
                if (text != QLatin1String("true") && text != QLatin1String("false"))
                    return fail(QStringLiteral("%1 takes true or false").arg(name));
                value = text == QLatin1String("true");
            } else if (qobject_cast<QTabWidget*>(target)) {
                value = text.toInt();
            }
            done = TWindowDriver::RunStep(&form, {{"set", QJsonObject{{name, value}}}}, error);
        } else if (step.startsWith(QLatin1String("select:")) && nameAndText(step.mid(7), name, text)) {
            bool ok = false;
            const int row = text.toInt(&ok);
            if (!ok)
                return fail(QStringLiteral("%1: ROW must be a number").arg(step));
            done = TWindowDriver::RunStep(
                &form, {{"select", QJsonObject{{"list", name}, {"rows", QJsonArray{row}}}}}, error);
        } else {
            return fail(QStringLiteral("unknown step: ") + step);
        }
        if (!done)
            return fail(step + QStringLiteral(": ") + error);
        QCoreApplication::processEvents();
    }
    writeOut(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"mmdialog", "mmdialog [--model M --object N] [--out OUT.stp] STEP...", runMmDialog, 0, -1,
                       {"model", "object", "out"}, false, true});

} // namespace tessivo::probe
