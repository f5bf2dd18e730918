// One very large attachment extracted by our code beside pdfdetach and qpdf,
// each run as a process of its own under /usr/bin/time -v, which reports its
// peak resident memory:
//   bench_big_attachment [--size MiB] WORK
// WORK receives big.bin (1,024 MiB by default: runs of letters and
// pseudo-random bytes in turn, with rows that repeat the row above), then
//   big-flate.pdf      the file under FlateDecode
//   big-predictor.pdf  the file in 4,096-byte rows under FlateDecode with the
//                      PNG Up predictor (the data the old extraction decoded
//                      whole)
//   big-aes.pdf        big-flate.pdf encrypted with AES-256 by qpdf (user
//                      password "u"), its stream data kept as stored
// and for each file runs
//   ours     TPDFAttachments.ExtractItem into a folder (the safe-output helper)
//   length   TPDFAttachments.GetDataLength: the length counted as it decodes
//   pdfdetach -save 1 -o OUT
//   qpdf --show-attachment=big.bin, standard output into a file
// Every output must hold big.bin's bytes (compared by SHA-256) or the run
// stops. The same program is the child that does our side:
//   bench_big_attachment --extract FILE DIR [--password P] | --length FILE [--password P]

#include "pdf/engine/attachments/PdfAttachments.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <zlib.h>

using namespace tessivo;
using namespace tessivo::pdf::engine;

namespace {

// Bytes in each row of big.bin and the predictor's /Columns. It divides 1 MiB evenly (1,048,576 /
// 4,096 = 256 rows), so the data comes out at exactly the size asked for.
constexpr int kColumns = 4096;
const QString kPassword = QStringLiteral("u");

// Returns 1 so that a caller can print and leave in one statement. In a child process that 1
// becomes the exit code by which measure() sees the failure.
int fail(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return 1;
}

// The password has to be set before LoadPortfolio, which opens the file. Demanding exactly one
// flat file is what lets both child modes use FlatFiles[0] without a check of their own.
bool openAttachments(TPDFAttachments& attachments, TAttachmentsTree& tree, const QString& file,
                     const QString& password)
{
    attachments.Password = password;
    TPortfolioSettings settings;
    return attachments.LoadPortfolio(file, tree, settings, true) && tree.FlatFiles.size() == 1;
}

// The parent waits for its children without a time limit, so a child that stopped to ask something
// would hang the whole run.
TDocOpenParams quietParams()
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    return params;
}

int childExtract(const QString& file, const QString& dir, const QString& password)
{
    TPDFAttachments attachments(quietParams());
    TAttachmentsTree tree;
    if (!openAttachments(attachments, tree, file, password))
        return fail(file + QStringLiteral(": no attachment read: ") + attachments.LastError);
    // The folder is the parent's emptied out directory, where it then looks for big.bin, the name
    // given in the PDF's file specification.
    if (!attachments.ExtractItem(*tree.FlatFiles[0], dir))
        return fail(attachments.LastError);
    return 0;
}

int childLength(const QString& file, const QString& password)
{
    TPDFAttachments attachments(quietParams());
    TAttachmentsTree tree;
    if (!openAttachments(attachments, tree, file, password))
        return fail(file + QStringLiteral(": no attachment read: ") + attachments.LastError);
    const int64_t length = attachments.GetDataLength(*tree.FlatFiles[0]);
    // Only a negative length means failure; zero would be printed like any other count.
    if (length < 0)
        return fail(attachments.LastError);
    // The parent converts the whole trimmed output to a number, so nothing else may be printed
    // here.
    std::printf("%lld\n", static_cast<long long>(length));
    return 0;
}

// Row r of the data: letters and noise in turn, most rows equal to the row
// above but for a few bytes, so that both filters have work to do.
void fillRow(QByteArray& row, int64_t r, uint32_t& x)
{
    // Rows 0, 64, 128 and so on are written afresh. The others only patch the buffer, which still
    // holds the previous row because the caller passes the same one each time.
    if (r % 64 == 0) {
        for (int i = 0; i < kColumns; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Blocks of 512 bytes alternate: bytes 0 to 511 are letters, 512 to 1,023 noise. The
            // alphabet shifts with the row: row 64 begins with 'm', since 64 % 26 is 12.
            row[i] = (i / 512) % 2 ? char(x) : char('a' + (i + r) % 26);
        }
        return;
    }
    // Changes at most eight bytes, fewer when positions coincide. One x gives both place and
    // value: 0x12345678 puts 0x56 at column 0x678, which is 1,656.
    for (int k = 0; k < 8; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        row[int(x % kColumns)] = char(x >> 8);
    }
}

// Deflates what it is given into a file, counting what it writes.
class TDeflater {
public:
    // Level 1 is zlib's fastest, which matters with the whole data deflated twice before anything
    // is measured.
    explicit TDeflater(QFile& out) : out_(out) { ok_ = deflateInit(&z_, 1) == Z_OK; }
    ~TDeflater() { deflateEnd(&z_); }
    // Call it for each piece in order, with finish set on the last one only: that call writes the
    // end of the zlib stream, and nothing may follow it. A short write to the file gives false.
    bool Put(const QByteArray& data, bool finish)
    {
        // zlib's input pointer is not const by default, but deflate only reads through it.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z_.avail_in = uInt(data.size());
        char buffer[1 << 16];
        int rc = Z_OK;
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
            // What deflate left free tells what it made: 65,000 bytes free of 65,536 means 536 to
            // write. It can be nothing, as deflate often keeps input back until it has more.
            const qint64 made = qint64(sizeof buffer - z_.avail_out);
            if (made > 0 && out_.write(buffer, made) != made)
                return ok_ = false;
            written_ += made;
        } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
        return ok_;
    }
    qint64 Written() const { return written_; }

private:
    // Not owned: the file must outlive this object. In makeFiles the file is declared before the
    // deflater, so it is destroyed after it.
    QFile& out_;
    // The braces zero the allocator pointers, which deflateInit reads as a request for zlib's own.
    // zlib's state also points back to this struct, so a deflater must stay where it was built;
    // makeFiles holds it by unique_ptr.
    z_stream z_{};
    bool ok_ = false;
    qint64 written_ = 0;
};

// big.bin and the two PDF files, written as the rows are made.
bool makeFiles(const QString& work, int64_t rows)
{
    // The data is never held whole: each row goes to big.bin and through both deflaters before the
    // next is made, so the memory needed does not grow with --size.
    QFile bin(work + QStringLiteral("/big.bin"));
    if (!bin.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    struct Pdf {
        QFile file;
        QByteArray filter;
        std::unique_ptr<TDeflater> deflater;
        qint64 streamStart = 0;
        std::vector<qint64> offsets;
    };
    Pdf pdfs[2];
    pdfs[0].file.setFileName(work + QStringLiteral("/big-flate.pdf"));
    pdfs[0].filter = "/Filter/FlateDecode";
    pdfs[1].file.setFileName(work + QStringLiteral("/big-predictor.pdf"));
    // Colors and BitsPerComponent keep their defaults of 1 and 8, so /Columns is also the row
    // length in bytes.
    pdfs[1].filter = "/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns " + QByteArray::number(kColumns) + ">>";
    const QByteArray size = QByteArray::number(rows * kColumns);
    for (Pdf& p : pdfs) {
        if (!p.file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // An object's number is its place in offsets, so the calls must come in the order of the
        // numbers that the bodies refer to. The offset is taken before the header is written, as
        // the xref table needs it.
        auto obj = [&](const QByteArray& body) {
            p.offsets.push_back(p.file.pos());
            p.file.write(QByteArray::number(qlonglong(p.offsets.size())) + " 0 obj\n" + body + "\nendobj\n");
        };
        p.file.write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
        obj("<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>");
        obj("<</Type/Pages/Kids[3 0 R]/Count 1>>");
        obj("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
        obj("<</Names[(big.bin)5 0 R]>>");
        obj("<</Type/Filespec/F(big.bin)/UF(big.bin)/EF<</F 6 0 R>>>>");
        // Object 6 is written by hand because its stream stays open while the rows are made. Its
        // length is not known yet, so /Length points to object 7, written after the data.
        p.offsets.push_back(p.file.pos());
        p.file.write("6 0 obj\n<</Type/EmbeddedFile" + p.filter + "/Params<</Size " + size +
                     ">>/Length 7 0 R>>\nstream\n");
        p.streamStart = p.file.pos();
        p.deflater = std::make_unique<TDeflater>(p.file);
    }
    // PNG prediction takes the row above the first one as zeros, so above must start that way. The
    // predicted row is one byte longer for its filter tag.
    QByteArray row(kColumns, '\0'), above(kColumns, '\0'), up(kColumns + 1, '\0');
    // The seed is fixed, so each run of the same size makes the same data. It must not be zero,
    // since xorshift would then give zeros for ever.
    uint32_t x = 2463534242u;
    for (int64_t r = 0; r < rows; ++r) {
        fillRow(row, r, x);
        // main refuses sizes below 1 MiB, so there are at least 256 rows and both streams do get
        // their finishing call.
        const bool last = r + 1 == rows;
        if (bin.write(row) != row.size() || !pdfs[0].deflater->Put(row, last))
            return false;
        // Each row starts with its PNG filter type; 2 is Up.
        up[0] = char(2);
        // Differences wrap modulo 256: 3 below 250 is stored as 9, and the reader gets 3 back from
        // 9 + 250 = 259.
        for (int i = 0; i < kColumns; ++i)
            up[i + 1] = char(uint8_t(row[i]) - uint8_t(above[i]));
        if (!pdfs[1].deflater->Put(up, last))
            return false;
        above = row;
    }
    for (Pdf& p : pdfs) {
        // Counts the deflated bytes alone, so the line break before endstream stays out of
        // /Length.
        const qint64 length = p.deflater->Written();
        p.file.write("\nendstream\nendobj\n");
        p.offsets.push_back(p.file.pos());
        p.file.write("7 0 obj\n" + QByteArray::number(length) + "\nendobj\n");
        const qint64 xref = p.file.pos();
        // Each xref entry must take exactly 20 bytes, hence the padding to ten digits and the
        // two-byte line end. Object 1 follows a 15-byte header, so its entry begins 0000000015.
        QByteArray table = "xref\n0 8\n0000000000 65535 f\r\n";
        for (qint64 o : p.offsets)
            table += QByteArray::number(o).rightJustified(10, '0') + " 00000 n\r\n";
        table += "trailer\n<</Size 8/Root 1 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        p.file.write(table);
        if (!p.file.flush())
            return false;
    }
    return true;
}

QByteArray digestOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashing from the device reads the file in pieces, so a file of a gigabyte is not loaded
    // whole.
    hash.addData(&f);
    return hash.result().toHex();
}

struct Measured {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    QByteArray output; // standard output, unless it went into a file
};

// Runs args under /usr/bin/time -v (standard output into stdoutFile when
// one is given) and reads its peak resident memory and wall time.
Measured measure(const QStringList& args, const QString& stdoutFile = {})
{
    Measured m;
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    QElapsedTimer timer;
    timer.start();
    // time writes its report to standard error, after anything the program wrote there, and passes
    // on the program's exit code, so exitCode() below tells how the program itself ended.
    p.start(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-v")} + args);
    // Also false when the process could not be started; m.ok is then still false.
    if (!p.waitForFinished(-1))
        return m;
    m.seconds = double(timer.elapsed()) / 1000.0;
    const QString report = QString::fromLocal8Bit(p.readAllStandardError());
    if (stdoutFile.isEmpty())
        m.output = p.readAllStandardOutput();
    static const QRegularExpression peak(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)"));
    const auto match = peak.match(report);
    m.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && match.hasMatch();
    // The report counts in KiB: 524,288 becomes 512 MiB.
    if (match.hasMatch())
        m.peakMiB = match.captured(1).toDouble() / 1024.0;
    if (!m.ok)
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(args.join(QLatin1Char(' '))), qPrintable(report.right(800)));
    return m;
}

void row(const char* what, const Measured& m)
{
    std::printf("| %s | %.1f s | %.1f MiB |\n", what, m.seconds, m.peakMiB);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    // The password is taken out first, as the modes below are told apart by the number of
    // arguments left.
    const qsizetype passwordAt = args.indexOf(QStringLiteral("--password"));
    QString password;
    if (passwordAt >= 0 && passwordAt + 1 < args.size()) {
        password = args[passwordAt + 1];
        args.remove(passwordAt, 2);
    }
    if (args.size() == 3 && args[0] == QLatin1String("--extract"))
        return childExtract(args[1], args[2], password);
    if (args.size() == 2 && args[0] == QLatin1String("--length"))
        return childLength(args[1], password);

    int64_t mib = 1024;
    if (args.size() >= 2 && args[0] == QLatin1String("--size")) {
        // Text that is no number gives 0, which the check below refuses.
        mib = args[1].toLongLong();
        args = args.mid(2);
    }
    if (args.size() != 1 || mib <= 0)
        return fail(QStringLiteral("bench_big_attachment [--size MiB] WORK"));
    const QString work = QDir(args[0]).absolutePath();
    QDir().mkpath(work);
    // The default 1,024 MiB makes 262,144 rows.
    const int64_t rows = mib * (1 << 20) / kColumns;
    std::printf("making %lld MiB of data and its PDF files in %s\n", static_cast<long long>(mib), qPrintable(work));
    std::fflush(stdout);
    if (!makeFiles(work, rows))
        return fail(QStringLiteral("the input files cannot be written in ") + work);
    const QString aes = work + QStringLiteral("/big-aes.pdf");
    // Keeping the stream as stored means the AES table differs from the first by the decryption,
    // not by another compression. A qpdf that cannot be started also gives a nonzero result.
    if (QProcess::execute(QStringLiteral("qpdf"), {QStringLiteral("--stream-data=preserve"), QStringLiteral("--encrypt"),
                                                   kPassword, QStringLiteral("o"), QStringLiteral("256"),
                                                   QStringLiteral("--"), work + QStringLiteral("/big-flate.pdf"), aes}) != 0)
        return fail(QStringLiteral("qpdf cannot encrypt big-flate.pdf"));
    const QByteArray expected = digestOf(work + QStringLiteral("/big.bin"));
    const QString self = QCoreApplication::applicationFilePath();
    const QString out = work + QStringLiteral("/out");

    struct Input {
        const char* name;
        QString file;
        bool encrypted;
    };
    const Input inputs[] = {
        {"FlateDecode", work + QStringLiteral("/big-flate.pdf"), false},
        {"FlateDecode, PNG predictor", work + QStringLiteral("/big-predictor.pdf"), false},
        {"FlateDecode, AES-256", aes, true},
    };
    for (const Input& in : inputs) {
        std::printf("\n| %lld MiB attachment, %s | time | peak memory |\n|---|---|---|\n", static_cast<long long>(mib),
                    in.name);
        std::fflush(stdout);
        const QStringList pw = in.encrypted ? QStringList{QStringLiteral("--password"), kPassword} : QStringList{};
        // Called before a result is printed, so a time appears only for output with the right
        // bytes. It leaves through exit because a lambda cannot return from main.
        auto check = [&](const QString& path, const char* who) {
            if (digestOf(path) != expected) {
                std::fprintf(stderr, "%s: %s does not hold big.bin's bytes\n", who, qPrintable(path));
                std::exit(1);
            }
            QFile::remove(path);
        };

        // Emptied for each input, so that a file left by an earlier run cannot pass for new
        // output.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const Measured ours = measure(QStringList{self, QStringLiteral("--extract"), in.file, out} + pw);
        if (!ours.ok)
            return 1;
        check(out + QStringLiteral("/big.bin"), "ours");
        row("tessivo: extract into a folder", ours);

        const Measured length = measure(QStringList{self, QStringLiteral("--length"), in.file} + pw);
        if (!length.ok || length.output.trimmed().toLongLong() != rows * kColumns)
            return fail(QStringLiteral("the length counted is not the file's"));
        row("tessivo: length of the data counted", length);

        QStringList detach{QStringLiteral("pdfdetach"), QStringLiteral("-save"), QStringLiteral("1"),
                           QStringLiteral("-o"), out + QStringLiteral("/detach.bin")};
        if (in.encrypted)
            detach << QStringLiteral("-upw") << kPassword;
        const Measured poppler = measure(detach << in.file);
        if (!poppler.ok)
            return 1;
        check(out + QStringLiteral("/detach.bin"), "pdfdetach");
        row("pdfdetach -save", poppler);

        QStringList show{QStringLiteral("qpdf"), QStringLiteral("--show-attachment=big.bin")};
        if (in.encrypted)
            show << QStringLiteral("--password=") + kPassword;
        // Sent straight to a file; otherwise the parent would gather the whole attachment in its
        // own memory.
        const Measured qpdf = measure(show << in.file, out + QStringLiteral("/qpdf.bin"));
        if (!qpdf.ok)
            return 1;
        check(out + QStringLiteral("/qpdf.bin"), "qpdf");
        row("qpdf --show-attachment into a file", qpdf);
        std::fflush(stdout);
    }
    // Only the outputs go; big.bin and the PDF files stay in WORK.
    QDir(out).removeRecursively();
    return 0;
}
