// The program's Reader branch with a window stand-in: a plain window that
// prints each file it is given ("opened FILE"), refuses files of type .xyz,
// and prints "closed" when it is closed. The branch itself (the bus name,
// the second start, the end by signal) is the program's own code.

#include "program/ReaderBranch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>
#include <cstdio>

namespace {

class StandIn : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override
    {
        std::printf("closed\n");
        std::fflush(stdout);
        event->accept();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    StandIn* window = nullptr;
    tessivo::ReaderWindowHost().Drop = [&window](const QStringList& files, QPoint, bool,
                                                 tessivo::shellsvc::TDropAnswer answer) {
        if (!window) {
            window = new StandIn;
            window->setAttribute(Qt::WA_DeleteOnClose);
        }
        window->show();
        QStringList refused;
        for (const QString& f : files) {
            if (f.endsWith(QLatin1String(".xyz")))
                refused << f + QStringLiteral(": no viewer for files of type .xyz");
            else
                std::printf("opened %s\n", qPrintable(f));
        }
        std::fflush(stdout);
        answer(refused);
    };
    return tessivo::RunReaderBranch(app.arguments().mid(1));
}
