// PDF-Tessivo: the program. Every run goes through the entry code, which
// decides from the command line what this run is.

#include "core/entry/ProgramEntry.h"
#include "core/entry/ToolJobs.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    tessivo::InstallToolVerbRunners();
    return tessivo::RunProgram(args);
}
