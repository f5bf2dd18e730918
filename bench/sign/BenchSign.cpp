// Signs the empty signature field of 1 MB and 200 MB PDF files (SHA-256,
// RSA 2048, the signature appended as an update into a new file) as whole
// processes, beside `mutool sign` of the same field with the same ID, in
// turn, and prints the medians, the ratio and each process's peak memory.
//
//   bench_sign --make DIR             writes DIR/in-1mb.pdf, DIR/in-200mb.pdf
//                                     and an ID (DIR/id.pfx, password "bench")
//   bench_sign [--repeat N] DIR       the comparison
//   bench_sign --sign DIR IN OUT      one signature (what the comparison runs)

#include "BenchId.h"
#include "BenchSupport.h"

#include "pdf/engine/sign/PdfSignDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <cstdio>

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
using namespace tessivo::bench;

namespace {

const char* const FieldName = "Sig1";
// --make writes the field as object 2, the number mutool sign is given.
const char* const FieldObject = "2";

struct Input {
    const char* name;
    int pages; // each drawing one image of 256 KiB of pseudo-random bytes
};
const Input Inputs[] = {{"in-1mb.pdf", 4}, {"in-200mb.pdf", 800}};

// Pages of incompressible images, the first carrying an empty signature
// field (merged with its widget) that the form lists.
QByteArray signablePdf(int pages)
{
    constexpr int side = 512;
    PdfWriter w;
    const int pagesObj = w.reserve();
    const int field = w.reserve();
    QByteArray pixels(side * side, Qt::Uninitialized);
    quint32 x = 2463534242u;
    QByteArray kids;
    int firstPage = 0;
    for (int p = 0; p < pages; ++p) {
        for (char& c : pixels) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = char(x);
        }
        const int image = w.addStream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(side) +
                                          " /Height " + QByteArray::number(side) +
                                          " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                      pixels);
        const int content = w.addStream("", "q 512 0 0 512 50 140 cm /Im0 Do Q");
        const int page = w.add("<< /Type /Page /Parent " + QByteArray::number(pagesObj) +
                               " 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " +
                               QByteArray::number(image) + " 0 R >> >> /Contents " + QByteArray::number(content) +
                               " 0 R" + (p == 0 ? " /Annots [" + QByteArray::number(field) + " 0 R]" : "") + " >>");
        if (p == 0)
            firstPage = page;
        kids += QByteArray::number(page) + " 0 R ";
    }
    w.set(field, "<< /FT /Sig /T (" + QByteArray(FieldName) + ") /Type /Annot /Subtype /Widget /F 4 /Rect [50 40 250 "
                 "100] /P " + QByteArray::number(firstPage) + " 0 R >>");
    w.set(pagesObj, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    const int root = w.add("<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R /AcroForm << /Fields [" +
                           QByteArray::number(field) + " 0 R] >> >>");
    return w.finish(root);
}

int make(const QString& dir)
{
    for (const Input& input : Inputs) {
        const QString name = dir + "/" + input.name;
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly) || f.write(signablePdf(input.pages)) < 0 || !f.flush())
            return 1;
        f.close();
        if (!isCleanPdf(name)) {
            std::fprintf(stderr, "%s does not pass qpdf --check\n", qPrintable(name));
            return 1;
        }
    }
    // The ID as openssl makes it, which both signers read.
    const QString key = dir + "/id-key.pem", cert = dir + "/id-cert.pem";
    const int made = runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                 cert, "-days", "3650", "-subj", "/CN=Benchmark", "-addext",
                                 "keyUsage=critical,digitalSignature,nonRepudiation"})
                         .status;
    const QString pass = QStringLiteral("pass:") + BenchIdPassword;
    const int exported = made != 0 ? made
                                   : runProcess({"openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out",
                                                 dir + "/id.pfx", "-passout", pass})
                                         .status;
    QFile::remove(key);
    QFile::remove(cert);
    if (exported != 0) {
        std::fprintf(stderr, "openssl could not make the ID\n");
        return 1;
    }
    return 0;
}

int signOnce(const QString& dir, const QString& in, const QString& out)
{
    return signWithBenchId(dir, [&](TCertSignData& data) {
        TSignDocumentOptions options;
        options.SignData = &data;
        options.SignatureFieldName = QString::fromLatin1(FieldName);
        TDocOpenParams params;
        params.NoPrompt = 1;
        TPDFSignDocument doc(params);
        if (doc.SignFile(in, out, options, false))
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(doc.LastError));
        return 1;
    });
}

// pdfsig's report of a signed output: one valid signature over the whole
// file, else a line saying what is wrong.
bool signedWhole(const QString& file)
{
    QProcess p;
    p.start("pdfsig", {file});
    p.waitForFinished(600000);
    const QByteArray report = p.readAllStandardOutput();
    if (report.contains("Signature is Valid") && report.contains("Total document signed"))
        return true;
    std::fprintf(stderr, "%s is not signed as it should be:\n%s%s\n", qPrintable(file), report.constData(),
                 p.readAllStandardError().constData());
    return false;
}

int compare(const QString& dir, int repeat)
{
    const QString self = QCoreApplication::applicationFilePath();
    printPairHeader("mutool");
    for (const Input& in : Inputs) {
        const QString input = dir + "/" + in.name;
        const QString ours = dir + "/ours.pdf", theirs = dir + "/theirs.pdf";
        // Each run writes a new file.
        const auto command = [&](bool mine, int) {
            QFile::remove(mine ? ours : theirs);
            return mine ? QStringList{self, "--sign", dir, input, ours}
                        : QStringList{"mutool", "sign", "-s", dir + "/id.pfx", "-P", BenchIdPassword, "-o", theirs,
                                      input, FieldObject};
        };
        const ProcessRun first = runProcess(command(true, 0));
        const ProcessRun second = runProcess(command(false, 0));
        if (first.status != 0 || second.status != 0 || !signedWhole(ours) || !signedWhole(theirs)) {
            std::fprintf(stderr, "%s: a signer failed (exit codes %d and %d)\n", in.name, first.status, second.status);
            return 1;
        }
        if (!printPairRow(in.name, command, repeat))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return folderBenchMain(argc, argv,
                           {"bench_sign", "--sign", "DIR IN OUT",
                            [](const QStringList& a) { return signOnce(a[0], a[1], a[2]); }, make, compare});
}
