// The preview service with a container hook that throws, as a broken preview
// window would: the bus tests check that the server answers and lives on.

#include "shellsvc/preview/PreviewHandlerContainer.h"
#include "shellsvc/preview/PreviewServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    tessivo::shellsvc::setPreviewContainerFactory(
        []() -> IPreviewHandlerContainer* { throw std::runtime_error("the preview window cannot be made"); });
    QString error;
    if (!tessivo::shellsvc::StartPreviewService(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
