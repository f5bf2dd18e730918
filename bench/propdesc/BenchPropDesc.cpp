// The property schema with 100 custom fields written over an installed file
// of 100 (read, every node matched and rewritten, saved), beside
// `xmllint --format` reading and writing that file; then the property
// selector opened on 1,000 properties, until its first paint.
//
//   bench_propdesc [--repeat N]

#include "BenchSupport.h"
#include "manager/pickers/WindowsPropertySelectorForm.h"
#include "manager/propdesc/PropDesc.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace tessivo;

// Times two separate tasks of the property manager: rewriting a schema file of 100 fields,
// compared with xmllint reformatting that file, and showing the selector form with 1,000 entries.
// The fields are built once and shared by every write through context. A first, untimed write puts
// the file in place, so the timed ones all work over an existing file.
int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which picks the platform plugin. A value
    // already in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    QTemporaryDir dir;
    // Owns the fields, while context.Fields holds plain pointers to them, so it must outlive every
    // write. Growing the vector moves only the owners, not the fields.
    std::vector<std::unique_ptr<TPDFMetadataField>> owned;
    manager::TPropDescContext context;
    context.ProgramFolder = dir.path();
    for (int i = 0; i < 100; ++i) {
        // Field 7 gets the name Field7 and dt 2; the remainder by 5 spreads the values 0 to 4
        // evenly, 20 fields each.
        owned.push_back(TPDFMetadataField::CreateFromDefinition(
            "Field " + QByteArray::number(i) + "=<pn>Field" + QByteArray::number(i) + "</pn><nsp>pdfx</nsp><dt>"
                + QByteArray::number(i % 5) + "</dt>",
            0, false));
        owned.back()->EnumList = "a=Alpha\r\nb=Beta";
        context.Fields.push_back(owned.back().get());
    }
    QString path;
    if (!manager::WritePropertyDescriptionFile(context, true, path)) {
        std::fprintf(stderr, "the installed file was not written\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeat; ++r)
        if (!manager::WritePropertyDescriptionFile(context, true, path))
            return 1;
    const double ours = double(timer.nsecsElapsed()) / 1e9;

    // xmllint writes to a file of its own, so its input stays the same in every run.
    const QString formatted = dir.filePath("formatted.xml");
    timer.restart();
    for (int r = 0; r < repeat; ++r) {
        QProcess p;
        p.start("xmllint", {"--format", "--output", formatted, path});
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            return 1;
    }
    const double xmllint = double(timer.nsecsElapsed()) / 1e9;

    QStringList list;
    // Both %1 markers take the padded number, so entry 42 reads Bench.Property0042=Property 0042.
    for (int i = 0; i < 1000; ++i)
        list << QStringLiteral("Bench.Property%1=Property %1").arg(i, 4, 10, QLatin1Char('0'));
    timer.restart();
    {
        // The form is given a pointer to list, which is declared outside this block and so
        // outlives it. Closing the block destroys the form before the clock is read.
        manager::TWindowsPropertySelectorForm form(nullptr);
        form.SetPropertyList(&list);
        form.show();
        QTest::qWaitForWindowExposed(&form);
    }
    const double selector = double(timer.nsecsElapsed()) / 1e6;

    std::printf("schema of 100 fields over 100, %d runs: ours %.3f s, xmllint --format %.3f s (ratio %.2f)\n", repeat,
                ours, xmllint, xmllint > 0 ? ours / xmllint : 0.0);
    std::printf("selector on 1000 properties shown in %.1f ms\n", selector);
    return 0;
}
