// Signature templates at the size a person makes them: a template that
// carries a digital ID (a 2048-bit PKCS#12 file) and a 200 KB picture,
// saved to memory and loaded back 1,000 times (each load unpacks the ID and
// the picture into the private temporary folder, and freeing the template
// deletes them). The peer is Free Pascal's own component streaming and zlib
// doing the same with the same bytes (tests/tools/fpc/fpcstream.pas,
// "benchsig"), compiled here when fpc is installed.
//
//   bench_signing_templates [--repeat N] [--count C] [FOLDER]
//
// Prints the median over N runs of C round trips each: the save, the load
// and the round trip per template, and the peer's round trip.

#include "BenchSupport.h"

#include "core/files/TempFiles.h"
#include "core/streaming/ZStreams.h"
#include "pdf/reader/certs/Certificates.h"
#include "tools/signing/SignTemplate.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

using namespace tessivo;
using namespace tessivo::signing;
using namespace tessivo::bench;

namespace {

// A picture of noise whose PNG is about 200 KB: what a scanned signature
// in colour weighs.
bool makePicture(const QString& file)
{
    QImage image(260, 260, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random() | 0xFF000000u);
    return image.save(file, "PNG");
}

QString peerProgram(const QString& dir)
{
    if (toolOutput({"fpc", "-iV"}).isEmpty())
        return {};
    QDir().mkpath(dir + "/fpc");
    if (runProcess({"fpc", "-O2", "-FE" + dir + "/fpc", "-FU" + dir + "/fpc",
                    QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/fpc/fpcstream.pas"})
            .status != 0)
        return {};
    return dir + "/fpc/fpcstream";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = takeRepeat(args, 5);
    const int count = takeIntOption(args, "--count", 1000);
    QTemporaryDir dir((args.isEmpty() ? QDir::tempPath() : args[0]) + "/bench-sigtemplates-XXXXXX");
    const QString picture = dir.filePath("signature.png");
    const QString pfx = dir.filePath("id.pfx");
    if (!makePicture(picture)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(picture));
        return 1;
    }
    QString error;
    pdf::TCertificate id(pdf::CreateSelfSignedCertificate("CN=Benchmark Signer", 1, 1, 1, error));
    if (!id.Context) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    pdf::TCertStore::ExportToPFXFile(id, pfx, "bench", true);

    TSignTemplate t;
    t.SignersName = "Jane Doe";
    t.SignersReason = "I approve";
    t.AppearanceType = 1;
    t.AppearanceGraphicFilename = picture;
    t.EmbedResources = true;
    auto* cert = new pdf::TCertificate;
    cert->LoadFromPFXFile(pfx, "bench");
    t.SetCertificate(cert, true);
    auto object = TSignTemplate::NewAppearanceObject(picture, 8);
    static_cast<TSignStampImageObject*>(object.get())->SetImageFileName(picture);
    t.SetAppearanceObject(object.release(), true);

    std::vector<double> saves, loads, trips, deflates;
    qint64 size = 0;
    QByteArray plain; // the template's zlib content, for the compressor's own share
    for (int r = 0; r < repeat; ++r) {
        double saveMs = 0, loadMs = 0;
        for (int i = 0; i < count; ++i) {
            QElapsedTimer timer;
            timer.start();
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            t.SaveToStream(out);
            saveMs += timer.nsecsElapsed() / 1e6;
            size = out.data().size();
            if (plain.isEmpty()) {
                QBuffer z;
                z.setData(out.data().mid(7));
                z.open(QIODevice::ReadOnly);
                plain = TZDecompressionStream(z).readAll();
            }
            timer.restart();
            {
                QBuffer in;
                in.setData(out.data());
                in.open(QIODevice::ReadOnly);
                TSignTemplate back;
                back.LoadFromStream(in);
                if (!back.AppearanceObject() || !back.Certificate()) {
                    std::fprintf(stderr, "a template came back without its resources\n");
                    return 1;
                }
            }
            loadMs += timer.nsecsElapsed() / 1e6;
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            TZCompressionStream z(out);
            z.write(plain);
            z.finish();
        }
        deflates.push_back(timer.nsecsElapsed() / 1e6 / count);
        saves.push_back(saveMs / count);
        loads.push_back(loadMs / count);
        trips.push_back((saveMs + loadMs) / count);
    }
    std::printf("template with a %lld-byte picture and a %lld-byte ID: %lld bytes\n",
                qlonglong(QFileInfo(picture).size()), qlonglong(QFileInfo(pfx).size()), qlonglong(size));
    std::printf("%-34s %10s\n", "per template (median of runs)", "ms");
    std::printf("%-34s %10.3f\n", "tessivo save", median(saves));
    std::printf("%-34s %10.3f\n", "tessivo load (and free)", median(loads));
    std::printf("%-34s %10.3f\n", "tessivo round trip", median(trips));
    std::printf("%-34s %10.3f\n", "of it: zlib deflate of the content", median(deflates));

    const QString peer = peerProgram(dir.path());
    if (peer.isEmpty()) {
        std::printf("%-34s %10s\n", "Free Pascal round trip", "fpc not available");
        return 0;
    }
    std::vector<double> peerTrips;
    for (int r = 0; r < repeat; ++r) {
        const QByteArray ms = toolOutput({peer, "benchsig", picture, pfx, QString::number(count), dir.path()});
        if (ms.isEmpty()) {
            std::fprintf(stderr, "the Free Pascal run failed\n");
            return 1;
        }
        peerTrips.push_back(ms.trimmed().toDouble() / count);
    }
    std::printf("%-34s %10.3f\n", "Free Pascal round trip", median(peerTrips));
    return 0;
}
