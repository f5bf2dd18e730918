// Fuzz entry of the page assembler's split: the input is a whole file,
// split by "x1" (one output per page) into a folder whose files are removed
// after every run. Opened as the program opens a file: empty password, no
// prompt.

#include "pdf/engine/assembler/SplitMergeAppend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    static QTemporaryDir* folder = new QTemporaryDir; // kept for the process
    if (!folder->isValid())
        return 0;
    const QString input = folder->filePath(QStringLiteral("input.pdf"));
    const QString out = folder->filePath(QStringLiteral("out"));
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QDir().mkpath(out);
    TDocOpenParams params;
    params.NoPrompt = 1;
    {
        TSplitMergeAppend assembler(params);
        assembler.Password = QString();
        (void)assembler.SplitFile(input, out, "x1", nullptr, nullptr, 0);
    }
    QDir(out).removeRecursively();
    return 0;
}
