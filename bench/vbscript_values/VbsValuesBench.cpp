// VBScript values: one million conversions to text and back (half numbers:
// VbsToString then VbsToNumber; half dates with a time: VbsToString then
// VbsToDate), beside Python doing the same work in the same run ('%.15G' and
// float for the numbers, strftime and strptime for the dates), each side in
// turn, each timing its own loop.
//
//   bench_vbscript_values [--repeat N] [--count N] [--locale NAME]

#include "BenchSupport.h"
#include "scripting/vbscript/VbsValue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::scripting;

namespace {

// The same inputs on both sides: numbers over thirty decades, and dates
// from the year 1000 to 9999 with a time to the second.
const char* const kPython = R"PY(
import sys, time, datetime
n = int(sys.argv[1])
half = n // 2
nums = [((i * 7919) % 1000003) / 997.0 * 10.0 ** ((i % 30) - 15) for i in range(half)]
zero = datetime.datetime(1899, 12, 30)
dates = [zero + datetime.timedelta(days=-328716 + (i * 2654435761) % 3287000, seconds=(i * 7) % 86400)
         for i in range(half)]
fmt = '%m/%d/%Y %H:%M:%S'
t = time.perf_counter()
total = 0.0
for x in nums:
    total += float('%.15G' % x)
for d in dates:
    total += datetime.datetime.strptime(d.strftime(fmt), fmt).second
print('%.3f %.6g' % ((time.perf_counter() - t) * 1000, total))
)PY";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 5);
    const int count = bench::takeIntOption(args, "--count", 1000000);
    const int localeAt = int(args.indexOf(QStringLiteral("--locale")));
    const vbs::VbsLocale locale(localeAt >= 0 ? args.value(localeAt + 1) : QStringLiteral("en_US.UTF-8"));
    const int half = count / 2;
    std::vector<Variant> numbers, dates;
    numbers.reserve(std::size_t(half));
    dates.reserve(std::size_t(half));
    for (long long i = 0; i < half; ++i) {
        numbers.push_back(Variant::fromDouble(double((i * 7919) % 1000003) / 997.0 * std::pow(10.0, double(i % 30 - 15))));
        const double days = double(-328716 + (i * 2654435761LL) % 3287000);
        const double seconds = double((i * 7) % 86400);
        dates.push_back(Variant::fromDate(vbs::VbsTimeToDate(days + seconds / 86400.0)));
    }
    std::vector<double> ours, python;
    double checksum = 0;
    for (int run = 0; run < repeat; ++run) {
        QElapsedTimer t;
        t.start();
        double total = 0;
        QString text;
        for (const Variant& v : numbers) {
            double back = 0;
            if (vbs::VbsToString(v, locale, &text) || vbs::VbsToNumber(Variant::fromString(text), locale, &back)) {
                std::fprintf(stderr, "number %g did not read back\n", v.doubleValue());
                return 1;
            }
            total += back;
        }
        for (const Variant& v : dates) {
            double back = 0;
            if (vbs::VbsToString(v, locale, &text) || vbs::VbsToDate(Variant::fromString(text), locale, &back)) {
                std::fprintf(stderr, "date %s did not read back\n", qPrintable(text));
                return 1;
            }
            total += back;
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        checksum = total;

        QProcess py;
        py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kPython), QString::number(count)});
        if (!py.waitForFinished(-1) || py.exitCode() != 0) {
            std::fprintf(stderr, "python3 failed: %s\n", py.readAllStandardError().constData());
            return 1;
        }
        python.push_back(py.readAllStandardOutput().split(' ').value(0).toDouble());
    }
    std::printf("%d conversions to text and back (%d numbers, %d dates), locale %s, checksum %.6g\n", half * 2, half,
                half, qPrintable(locale.qlocale().name()), checksum);
    std::printf("| | time (median of %d) |\n|---|---|\n", repeat);
    std::printf("| tessivo VbsToString + VbsToNumber / VbsToDate | %.0f ms |\n", bench::median(ours));
    std::printf("| Python '%%.15G' + float, strftime + strptime | %.0f ms |\n", bench::median(python));
    std::printf("process peak %.1f MiB\n", double(bench::selfPeakKiB()) / 1024);
    return 0;
}
