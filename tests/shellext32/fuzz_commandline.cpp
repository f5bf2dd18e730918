// Command lines of the exports: split into items, values and bounded
// integers, the file argument decoded; every item quoted again must split
// back into itself alone.

#include "shellext32/CommandExports.h"
#include "shellext32/CommandLine.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList items = tessivo::TCommandLineParser::Split(line);
    for (const QString& item : items) {
        if (tessivo::TCommandLineParser::Split(tessivo::TCommandLineParser::Quote(item)) != QStringList {item})
            std::abort();
        const QString decoded = tessivo::DecodeFileListArgument(item);
        if (!item.startsWith(QChar(0xFEFF)) && decoded.contains(QLatin1Char(';')))
            std::abort();
    }
    // The parser itself (no parameter file can be named by a fuzzer's bytes
    // that exists, unless it names one; reading it is part of the job).
    const tessivo::TCommandLineParser p(line);
    if (!p.isEmpty()) {
        const int v = p.IntegerOf(p.first().section(QLatin1Char('='), 0, 0), -5, 7, 100);
        if (v != 7 && (v < -5 || v > 100))
            std::abort();
        (void)p.ValueOf(p.last());
        (void)p.HasSwitch(p.first());
        // What every export makes of its items: the file argument expanded
        // as the entries do, and the output file of a merge.
        QStringList files;
        tessivo::ExpandFileArguments(tessivo::DecodeFileListArgument(p.last()), files, QStringLiteral(".pdf."), false);
        for (const QString& f : files)
            if (f.isEmpty())
                std::abort();
        QString output;
        const QString given = p.ValueOf(QStringLiteral("filename"));
        if (tessivo::CommandLineOutputFile(given, output) && !given.isEmpty() && !output.startsWith(QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
