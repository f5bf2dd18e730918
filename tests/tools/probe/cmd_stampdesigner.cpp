// tessivo-probe stampdesigner MODEL OUT.png [--size WxH] [--preview PDF
//   [--page N] [--password-file F]] [--fit 0|1]
// Paints a stamp model in the stamp window's designer, as the window does:
// the paint box W x H pixels (400 x 566), with --preview the page N (1) of
// PDF behind the stamps (opened with the password in F), the stamps fitted
// to the page or not (--fit, 1). Writes the paint box as PNG and prints
// {"page":[l,t,r,b],"scaleX","scaleY","preview":{"file","page","pages","error"}}.

#include "Probe.h"

#include "pdf/reader/passwords/ResolvePassword.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>

namespace tessivo::probe {

namespace {

int runStampDesigner(const Args& args)
{
    int width = 400, height = 566;
    if (const auto s = args.value("size")) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d{2,4})x(\\d{2,4})$")).match(*s);
        if (!m.hasMatch())
            return fail(QStringLiteral("--size must be WxH in pixels, 10 to 9999 each"));
        width = m.captured(1).toInt();
        height = m.captured(2).toInt();
    }
    bool ok = true;
    const int page = args.value("page").value_or(QStringLiteral("1")).toInt(&ok);
    if (!ok || page < 1)
        return fail(QStringLiteral("--page must be a page number from 1"));
    const QString fit = args.value("fit").value_or(QStringLiteral("1"));
    if (fit != QLatin1String("0") && fit != QLatin1String("1"))
        return fail(QStringLiteral("--fit must be 0 or 1"));
    QString password;
    if (const auto f = args.value("password-file")) {
        QFile file(*f);
        if (!file.open(QIODevice::ReadOnly))
            return fail(*f + QStringLiteral(": cannot be read"));
        password = QString::fromUtf8(file.readAll()).trimmed();
    }
    // The file list's question for a password takes the one given.
    pdf::SetPasswordPrompt([password](const pdf::TPasswordPromptRequest&) {
        return pdf::TPasswordPromptAnswer{!password.isEmpty(), password, false};
    });
    qunsetenv("TESSIVO_NONINTERACTIVE");

    stamps::RegisterStampWindowKinds();
    stamps::TStampWatermarkForm form;
    TBatchFileArray files;
    if (const auto pdf = args.value("preview"))
        files.push_back({*pdf, nullptr});
    form.SetBatchFiles(files);
    if (!form.TemplateOpenClick(args.positional[0]))
        return fail(args.positional[0] + QStringLiteral(": the stamp model cannot be opened"));
    form.FitToPage->setChecked(fit == QLatin1String("1"));
    const int frame = form.ScrollBox2->frameWidth();
    form.ScrollBox2->setFixedSize(width + 2 * frame, height + 2 * frame);
    form.show();
    QApplication::processEvents();
    if (args.value("preview")) {
        form.ShowPreviewButton->setChecked(true);
        form.PreviewPageNumEdit->setValue(page);
    }
    form.RepaintDesigner();
    QApplication::processEvents();
    form.RepaintDesigner();
    pdf::SetPasswordPrompt({});
    if (!form.PaintBox1->grab().toImage().save(args.positional[1], "PNG"))
        return fail(args.positional[1] + QStringLiteral(": cannot be written"));
    const QJsonObject d = form.DesignerDetails();
    QJsonObject preview = d.value(QStringLiteral("preview")).toObject();
    preview.remove(QStringLiteral("on"));
    if (!args.value("preview"))
        preview = QJsonObject{};
    printJson({{"page", d.value(QStringLiteral("page"))},
               {"scaleX", d.value(QStringLiteral("scaleX"))},
               {"scaleY", d.value(QStringLiteral("scaleY"))},
               {"preview", preview}});
    form.close();
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"stampdesigner",
                       "stampdesigner MODEL OUT.png [--size WxH] [--preview PDF [--page N] [--password-file F]]"
                       " [--fit 0|1]",
                       runStampDesigner, 2, 2, {"size", "preview", "page", "password-file", "fit"}, false, true});

} // namespace tessivo::probe
