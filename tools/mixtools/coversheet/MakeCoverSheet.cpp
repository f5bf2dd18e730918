// Writes the default cover sheet of new PDF packages: one empty A4 page,
// made by the program's own page writer when the program is built.

#include "pdf/engine/assembler/SplitMergeAppend.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.pdf\n", argv[0]);
        return 2;
    }
    tessivo::pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    tessivo::pdf::engine::TSplitMergeAppend writer(params);
    const QString output = QString::fromLocal8Bit(argv[1]);
    if (!writer.BeginOutput(output, 17, nullptr) || !writer.AddBlankPage(210, 297) || !writer.EndOutput()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], writer.LastError.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
