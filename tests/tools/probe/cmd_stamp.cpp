// tessivo-probe stamp IN OUT [IN OUT]... [--model M | --text T] [--save-model M]
// [--pages RULE] [--font NAME] [--size N] [--color RRGGBB] [--anchor 0-8]
// [--dx X] [--dy Y] [--rotate DEG] [--opacity P] [--layer under|over]
// [--outlined] [--dynamic] [--bates-start N] [--bates-digits N]
// [--bates-pattern P] [--bates-log DIR] [--bates-append] [--margins L,T,R,B]
// [--margin-unit pt|mm|cm|in|pc] [--margin-mode M] [--fit] [--keep-ratio]
// [--uri URL] [--widget] [--backup] [--keep-times] [--password P]
// [--external-app ENTRY]... [--accept-template-apps] [--custom-text T]...
// [--bates-start-text S] [--app-timeout SEC] [--script-timeout SEC]
// [--barcode NAME|NUMBER] [--bar-height PT] [--module-width PT] [--show-text]
// [--opaque] [--bar-colors RRGGBB,RRGGBB] [--shell-library]:
// stamps every pair through one stamp document (one batch). The model is one
// text object built from the options (defaults Helvetica 24, anchor 4,
// rotation 0, over the content) or the model file M (any kind this build
// has: text, picture, shape, PDF page); --save-model writes it to M and
// stamps what M then loads. Prints "OUT<TAB>PAGES" per file; exit 1 naming
// the file that failed (a picture or source PDF that cannot be read, or a
// page sequence that does not parse, is named, and nothing is written); the
// run's other files are stamped all the same. --barcode makes the text the
// data of a barcode (a symbology's English name or libzint's number).
// Dynamic text: --external-app adds an outside-program entry to the user's
// list for the run (and to the text object built from the options, so that
// --save-model writes it into the model as a template carries it); a model
// whose entries are not in the user's list is refused (a question nobody
// answers is no) unless --accept-template-apps accepts them, which also adds
// them to the stored list. --custom-text gives "[C1]", "[C2]"..., and
// --bates-start-text the job's Bates start. Warnings (a script that failed,
// a program's exit code) go to standard error.
// --shell-library makes the text objects in the shell library's build.

#include "Probe.h"

#include "core/base/Messages.h"
#include "core/text/Encodings.h"
#include "core/ui/Prompter.h"
#include "stamps/dyntext/DynTextProcessor.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/barcode/StampBarcode.h"
#include "stamps/text/StampTextObject.h"

#include <QApplication>
#include <QFile>
#include <QSaveFile>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace tessivo::probe {

bool LoadStampModel(const QString& file, TStampObjectList& model, int& code, int* version);
// The dynamic-text options of a job (cmd_stamp.cpp): custom texts, Bates
// start text, time-outs, the user's outside programs and the review of the
// model's own; Ok or the code after one line on standard error.
int ApplyDynTextJobOptions(const Args& args, TStampObjectList& model);

// An integer option into out (left as it is when absent); false when it is
// no number.
bool StampIntOption(const Args& args, const char* name, int& out)
{
    const auto v = args.value(QString::fromLatin1(name));
    if (!v)
        return true;
    bool ok = false;
    out = v->toInt(&ok);
    return ok;
}

namespace {

bool toInt(const Args& args, const char* name, int& out) { return StampIntOption(args, name, out); }

bool toDouble(const Args& args, const char* name, double& out)
{
    const auto v = args.value(QString::fromLatin1(name));
    if (!v)
        return true;
    bool ok = false;
    out = v->toDouble(&ok);
    return ok;
}

// --barcode NAME|NUMBER makes the text the data of a barcode of that
// symbology; the other barcode options change its block.
int applyBarcodeOptions(const Args& args, TStampTextObject& text)
{
    const bool any = args.has("barcode") || args.has("bar-height") || args.has("module-width") ||
                     args.has("show-text") || args.has("opaque") || args.has("bar-colors");
    if (!any)
        return Ok;
    if (!args.has("barcode"))
        return fail(QStringLiteral("the barcode options need --barcode"));
    TStampBarcodeSettings s = text.BarcodeSettings();
    const QString want = *args.value("barcode");
    bool isNumber = false;
    const int number = want.toInt(&isNumber);
    int found = -1;
    for (const TBarcodeSymbology& sym : BarcodeSymbologies())
        if ((isNumber && sym.Number == number) || (!isNumber && sym.Name.compare(want, Qt::CaseInsensitive) == 0))
            found = sym.Number;
    // A number libzint lacks is kept, so that a run can show how it is refused.
    if (found < 0 && !(isNumber && number > 0 && number < 256))
        return fail(QStringLiteral("--barcode names no symbology: ") + want);
    s.Symbology = found >= 0 ? found : number;
    double height = s.BarHeight, module = s.MinModuleWidth;
    if (!toDouble(args, "bar-height", height) || !toDouble(args, "module-width", module))
        return fail(QStringLiteral("--bar-height and --module-width must be numbers"));
    s.BarHeight = float(height);
    s.MinModuleWidth = float(module);
    s.ShowText = args.has("show-text");
    s.Transparent = !args.has("opaque");
    if (auto c = args.value("bar-colors")) {
        const QStringList parts = c->split(QLatin1Char(','));
        bool okF = false, okB = false;
        const uint32_t f = parts.value(0).toUInt(&okF, 16), b = parts.value(1).toUInt(&okB, 16);
        if (parts.size() != 2 || !okF || !okB || parts[0].size() != 6 || parts[1].size() != 6)
            return fail(QStringLiteral("--bar-colors must be RRGGBB,RRGGBB"));
        auto windows = [](uint32_t rgb) { return int32_t(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16)); };
        s.ForeColor = windows(f);
        s.BackColor = windows(b);
    }
    text.SetBarcodeSettings(s);
    text.TextKind = 1;
    return Ok;
}

int buildTextModel(const Args& args, TStampObjectList& model)
{
    auto* text = static_cast<TStampTextObject*>(model.AddNewObject(skText, kStampModelVersion));
    if (!text)
        return fail(QStringLiteral("the text kind is not registered"));
    const QByteArray ansi = WideToAnsiStr(*args.value("text"));
    if (ansi.size() > kMaxStampTextBytes)
        return fail(QStringLiteral("--text holds more than 65000 bytes"));
    text->SetText(ansi);
    const int font = StandardFontIndex(args.value("font").value_or(QStringLiteral("Helvetica")).toLatin1());
    if (font < 0)
        return fail(QStringLiteral("--font must name one of the standard fonts"));
    text->Font = StandardFontParam(font, 0, 24);
    text->Rotation = 0;
    text->Anchor = 4;
    text->Layer = 1;
    int size = 24, anchor = 4, opacity = 100;
    double dx = 0, dy = 0, rotate = 0;
    if (!toInt(args, "size", size) || size <= 0 || size > 10000)
        return fail(QStringLiteral("--size must be a size in points"));
    if (!toInt(args, "anchor", anchor) || anchor < 0 || anchor > 8)
        return fail(QStringLiteral("--anchor must be 0 to 8"));
    if (!toInt(args, "opacity", opacity) || opacity < 0 || opacity > 100)
        return fail(QStringLiteral("--opacity must be 0 to 100"));
    if (!toDouble(args, "dx", dx) || !toDouble(args, "dy", dy) || !toDouble(args, "rotate", rotate))
        return fail(QStringLiteral("--dx, --dy and --rotate must be numbers"));
    text->Font.Size = size;
    text->Anchor = uint8_t(anchor);
    text->Opacity = opacity;
    text->OffsetX = int32_t(std::lround(dx));
    text->OffsetY = int32_t(std::lround(dy));
    text->Rotation = float(rotate);
    if (auto c = args.value("color")) {
        bool ok = false;
        const uint32_t rgb = c->toUInt(&ok, 16);
        if (!ok || c->size() != 6)
            return fail(QStringLiteral("--color must be RRGGBB"));
        text->Font.Color = int32_t(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
    }
    if (auto l = args.value("layer")) {
        if (*l != "under" && *l != "over")
            return fail(QStringLiteral("--layer must be under or over"));
        text->Layer = *l == "under" ? 0 : 1;
    }
    text->Outlined = args.has("outlined");
    text->SetDynamic(args.has("dynamic"));
    if (const int code = applyBarcodeOptions(args, *text); code != Ok)
        return code;
    TDynamicTextStampObjectsCfg& cfg = text->DynTextCfg;
    if (!toInt(args, "bates-start", cfg.BatesStartNum) || !toInt(args, "bates-digits", cfg.BatesNumDigits))
        return fail(QStringLiteral("--bates-start and --bates-digits must be numbers"));
    if (auto p = args.value("bates-pattern"))
        cfg.BatesExpression = WideToAnsiStr(*p);
    if (args.has("bates-log"))
        cfg.BatesLogToFile = 1;
    if (const QStringList apps = args.values("external-app"); !apps.isEmpty())
        cfg.ExtApps = std::make_unique<QStringList>(apps);
    if (auto u = args.value("uri")) {
        auto action = std::make_unique<TStampObjectURIOnClickAction>();
        action->URI = *u;
        text->OnClickActions.Add(std::move(action));
        text->AnnotationKind = args.has("widget") ? 1 : 0;
    }
    return Ok;
}

int applyPageOptions(const Args& args, TStampObjectList& model, bool fromOptions)
{
    if (auto m = args.value("margins")) {
        const QStringList parts = m->split(',');
        if (parts.size() != 4)
            return fail(QStringLiteral("--margins must be L,T,R,B"));
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            model.Margins[size_t(i)] = parts[i].toFloat(&ok);
            if (!ok)
                return fail(QStringLiteral("--margins must be L,T,R,B"));
        }
        model.MarginUnit = uPoints;
    }
    if (auto u = args.value("margin-unit")) {
        static const std::pair<const char*, Tunits> units[] = {
            {"pt", uPoints}, {"mm", uMM}, {"cm", uCM}, {"in", uInches}, {"pc", uPicas}};
        bool found = false;
        for (const auto& [name, unit] : units)
            if (*u == QLatin1String(name)) {
                model.MarginUnit = uint8_t(unit);
                found = true;
            }
        if (!found)
            return fail(QStringLiteral("--margin-unit must be pt, mm, cm, in or pc"));
    }
    int mode = model.MarginMode;
    if (!toInt(args, "margin-mode", mode) || mode < 0 || mode > 255)
        return fail(QStringLiteral("--margin-mode must be a number"));
    model.MarginMode = uint8_t(mode);
    // The job options saved with a model say how it fits the page.
    if (fromOptions || args.has("fit"))
        model.ExtraOptions.FitToPage = args.has("fit");
    if (fromOptions || args.has("keep-ratio"))
        model.ExtraOptions.MaintainAspectRatio = args.has("keep-ratio");
    return Ok;
}

void takeJobOptions(TStampObjectList& model)
{
    model.FitToPage = model.ExtraOptions.FitToPage;
    model.MaintainAspectRatio = model.ExtraOptions.MaintainAspectRatio;
}

int runStamp(const Args& args)
{
    if (args.positional.size() % 2 != 0)
        return fail(QStringLiteral("stamp wants pairs of IN and OUT"));
    if (args.has("model") == args.has("text"))
        return fail(QStringLiteral("give --model or --text"));
    RegisterTextStampKind(args.has("shell-library") ? TStampTextBuild::ShellLibrary : TStampTextBuild::Program);
    if (!args.has("shell-library"))
        InstallBarcodeRenderer();
    RegisterStampObjectKinds();
    RegisterStampMultimediaKind();
    TStampObjectList model;
    int code = Ok;
    if (args.has("model")) {
        if (!LoadStampModel(*args.value("model"), model, code, nullptr))
            return code;
    } else if ((code = buildTextModel(args, model)) != Ok) {
        return code;
    }
    if ((code = applyPageOptions(args, model, args.has("text"))) != Ok)
        return code;
    TStampObjectList saved;
    TStampObjectList* use = &model;
    if (auto m = args.value("save-model")) {
        QSaveFile out(*m);
        if (!out.open(QIODevice::WriteOnly) || !model.SaveToStream(out) || !out.commit())
            return fail(*m + QStringLiteral(": the model cannot be written"));
        if (!LoadStampModel(*m, saved, code, nullptr))
            return code;
        use = &saved;
    }
    takeJobOptions(*use);
    if ((code = ApplyDynTextJobOptions(args, *use)) != Ok)
        return code;
    // Where the log goes is a setting of the job, not of the model.
    if (auto d = args.value("bates-log"))
        use->DynamicText.BatesLogToFileFolder = d->toUtf8();
    use->DynamicText.BatesLogToFileAppend = args.has("bates-append");
    TDocOpenParams params;
    params.NoPrompt = 1;
    TStampPDFDocument stamper(*use, params);
    stamper.Password = args.password();
    stamper.OnWarning = [](const QString& text) {
        std::fprintf(stderr, "warning: %s\n", text.toUtf8().constData());
        std::fflush(stderr);
    };
    stamper.OnError = [](uint8_t kind, const QString& text, bool renameAllowed, uint8_t& action, QString& fileName) {
        action = AskFileErrorAction(kind, text, fileName, renameAllowed, nullptr,
                                    QStringLiteral("PDF files (*.pdf)|*.pdf"), 1, 1);
    };
    const QByteArray rule = args.value("pages").value_or(QStringLiteral("1-_1")).toLatin1();
    QByteArray lines;
    int result = Ok;
    for (int i = 0; i + 1 < args.positional.size(); i += 2) {
        const QString in = args.positional[i];
        const QString out = args.positional[i + 1];
        // A file that fails leaves the run's other files to be stamped.
        if (!stamper.StampFile(in, out, rule, args.has("backup"), args.has("keep-times"), true)) {
            result = fail(in + ": " + (stamper.LastError.isEmpty() ? QStringLiteral("not stamped") : stamper.LastError));
            continue;
        }
        lines += stamper.LastOutput.toUtf8() + '\t' + QByteArray::number(stamper.FilePagesStamped) + '\n';
    }
    writeOut(lines);
    return result;
}

} // namespace

int ApplyDynTextJobOptions(const Args& args, TStampObjectList& model)
{
    int appTimeOut = kDefaultDynTextTimeOutSeconds, scriptTimeOut = kDefaultDynTextTimeOutSeconds;
    if (!toInt(args, "app-timeout", appTimeOut) || appTimeOut <= 0 || appTimeOut > 3600)
        return fail(QStringLiteral("--app-timeout must be 1 to 3600 seconds"));
    if (!toInt(args, "script-timeout", scriptTimeOut) || scriptTimeOut <= 0 || scriptTimeOut > 3600)
        return fail(QStringLiteral("--script-timeout must be 1 to 3600 seconds"));
    model.CustomTexts = args.values("custom-text");
    model.BatesStartText = args.value("bates-start-text").value_or(QString());
    TDynTextJobSettings& job = DynTextJob(model);
    job.Apps.Run = true;
    job.Apps.TimeOutSeconds = appTimeOut;
    // The stored list matters only to a model that names programs.
    if (!ProposedExternalApps(model, {}).isEmpty())
        job.Apps.UserApps = LoadUserExternalApps();
    for (const QString& entry : args.values("external-app"))
        if (!job.Apps.UserApps.contains(entry))
            job.Apps.UserApps << entry;
    job.ScriptTimeOut = scriptTimeOut * 1000;
    job.OnWarning = [](const QString& text) {
        std::fprintf(stderr, "warning: %s\n", text.toUtf8().constData());
        std::fflush(stderr);
    };
    const bool acceptAll = args.has("accept-template-apps");
    TPrompter prompter;
    const auto ask = [&](const QString& entry) {
        if (acceptAll)
            return true;
        // Without a person or a window nobody says yes.
        if (!IsNonInteractive() && !qobject_cast<QApplication*>(QCoreApplication::instance())) {
            std::fprintf(stderr, "%s\n", ProposedExternalAppQuestion(entry).toUtf8().constData());
            return false;
        }
        return prompter.Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"), ProposedExternalAppQuestion(entry),
                            mbYes | mbNo, mrNo) == mrYes;
    };
    QString refused;
    if (!ReviewProposedExternalApps(model, job.Apps.UserApps, ask, refused))
        return fail(refused + QStringLiteral(" was not allowed to run: nothing was stamped"));
    return Ok;
}

TESSIVO_PROBE_COMMAND({"stamp",
                       "stamp IN OUT [IN OUT]... [--model M | --text T] [--save-model M] [--pages RULE] "
                       "[--font NAME] [--size N] [--color RRGGBB] [--anchor 0-8] [--dx X] [--dy Y] [--rotate DEG] "
                       "[--opacity P] [--layer under|over] [--outlined] [--dynamic] [--bates-start N] "
                       "[--bates-digits N] [--bates-pattern P] [--bates-log DIR] [--bates-append] "
                       "[--margins L,T,R,B] [--margin-unit pt|mm|cm|in|pc] [--margin-mode M] [--fit] "
                       "[--keep-ratio] [--uri URL] [--widget] [--backup] [--keep-times] [--password P] "
                       "[--barcode NAME|NUMBER] [--bar-height PT] [--module-width PT] [--show-text] [--opaque] "
                       "[--bar-colors FG,BG] "
                       "[--external-app ENTRY]... [--accept-template-apps] [--custom-text T]... "
                       "[--bates-start-text S] [--app-timeout SEC] [--script-timeout SEC] [--shell-library]",
                       runStamp, 2, -1,
                       {"model", "text", "save-model", "pages", "font", "size", "color", "anchor", "dx", "dy",
                        "rotate", "opacity", "layer", "bates-start", "bates-digits", "bates-pattern", "bates-log",
                        "margins", "margin-unit", "margin-mode", "uri", "external-app", "custom-text",
                        "bates-start-text", "app-timeout", "script-timeout", "barcode", "bar-height",
                        "module-width", "bar-colors"}});

} // namespace tessivo::probe
