// The page assembler from the command line (pages count from 1):
//   split SRC OUT RULE [--template T] [--single] [--option N=V]... [--password P]
//         [--no-prompt] [--answer A] [--cancel-after K]
//   assemble OUT ITEM... [--version V] [--option N=V]... [--password P] [--cancel-after K]
//     ITEM: PATH[::RULE[::COPIES]] (rule "1-", once, titled by its leaf name),
//           page::PATH::N, blank::W::H (millimetres)
//   delete-pages SRC OUT RULE [--option N=V]... [--password P] [--cancel-after K]
//   insert-into TARGET SRC PAGE [--after] [--out OUT] [--backup] [--keep-times]
//         [--password P] [--cancel-after K]
// --option N=V sets byte N of the writer's options over its defaults (N 266:
// the int32 resolution). --cancel-after K answers "cancel" to the progress
// call after the K-th page. split: with --answer A each question about an
// existing output (kind 1) or the source (kind 2) prints "ask KIND NAME" on
// standard error and is answered A; every file written is printed on
// standard output. Exit 1 with the reason when the operation fails.

#include "ProbePdf.h"

#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "pdf/engine/commit/PdfCommit.h"

#include <QFileInfo>
#include <cstdio>
#include <cstring>

using namespace tessivo;
using namespace tessivo::pdf::engine;

namespace {

// Drives the page assembler for four commands. Each handler checks --cancel-after, and --option
// where it takes it, before it makes a TSplitMergeAppend, so a malformed value fails before an
// output is begun. It then sets the password and the callbacks, makes its calls, and reports
// LastError when one of them returns false. The TCanceller lives on the handler's stack and
// OnProgress reaches it by reference, so the assembler's work has to end before the handler
// returns.
bool readOptions(const tessivo::probe::Args& args, TNewDocOptions& options, QString& error)
{
    // Starting from a new document's defaults means that only the bytes named by --option differ
    // from them.
    options = TNewPDFDocument().Options;
    auto* bytes = reinterpret_cast<uint8_t*>(&options);
    for (const QString& item : args.values("option")) {
        // Without '=' eq is -1 and both halves become the whole item, so "5" would parse as 5
        // twice; the eq < 0 test below is what refuses it.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        bool okN = false, okV = false;
        const int n = item.left(eq).toInt(&okN);
        const long long v = item.mid(eq + 1).toLongLong(&okV);
        // N becomes a raw offset into the record, so a negative one, or one equal to the record's
        // size, must be refused before the write.
        if (eq < 0 || !okN || !okV || n < 0 || size_t(n) >= sizeof options) {
            error = QStringLiteral("--option takes N=V with N a byte of the options: ") + item;
            return false;
        }
        if (n == 266) {
            const int32_t value = int32_t(v);
            std::memcpy(bytes + 266, &value, 4); // little-endian, as the record stores it
        } else {
            // Only the low 8 bits are kept: 255 stores 255, 256 stores 0.
            bytes[n] = uint8_t(v);
        }
    }
    return true;
}

// Counts the progress calls that follow a page and cancels after the K-th.
struct TCanceller {
    // -1 means no cancelling: pages counts up from 0 and does not meet a negative number.
    int after = -1;
    int pages = 0;
    void operator()(int32_t kind, int32_t current, uint8_t& answer)
    {
        // With K = 2, calls whose current is 0, 1 and 2 count as none, one and two, so the third
        // call gets the cancel answer.
        if (kind != smpProgress || current <= 0)
            return;
        // Testing for equality gives the cancel answer once, at the K-th page; later calls leave
        // the reply as it came in.
        if (++pages == after)
            answer = smaCancel;
    }
};

// A missing --cancel-after is no error and leaves c.after at -1. The count starts from 1 because
// the counter is raised before it is compared, so 0 would not match.
bool readCancel(const tessivo::probe::Args& args, TCanceller& c, QString& error)
{
    if (auto k = args.value("cancel-after")) {
        bool ok = false;
        c.after = k->toInt(&ok);
        if (!ok || c.after < 1) {
            error = QStringLiteral("--cancel-after takes a page count from 1");
            return false;
        }
    }
    return true;
}

// Called without an argument this turns prompts off; split passes its --no-prompt switch instead,
// so there prompts stay on unless the switch is given.
TDocOpenParams openParams(bool noPrompt = true)
{
    TDocOpenParams params;
    params.NoPrompt = noPrompt ? 1 : 0;
    return params;
}

int runSplit(const tessivo::probe::Args& args)
{
    TNewDocOptions options;
    TCanceller cancel;
    QString error;
    if (!readOptions(args, options, error) || !readCancel(args, cancel, error))
        return tessivo::probe::fail(error);
    TDocOpenParams params = openParams(args.has("no-prompt"));
    TSplitMergeAppend assembler(params);
    assembler.Password = args.password();
    // Optional, so that a missing --answer stays distinct from --answer 0.
    std::optional<int> answer;
    if (auto a = args.value("answer"))
        answer = a->toInt();
    assembler.OnProgress = [&](int32_t kind, int32_t, int32_t, int32_t, int32_t current, const QString& name,
                               uint8_t& reply) {
        // Progress is dealt with first, so these calls neither print an "ask" line nor take
        // --answer as their reply.
        if (kind == smpProgress) {
            cancel(kind, current, reply);
            return;
        }
        if (!answer)
            return;
        std::fprintf(stderr, "ask %d %s\n", int(kind), QFile::encodeName(name).constData());
        reply = uint8_t(*answer);
    };
    const auto nameTemplate = args.value("template");
    const bool ok = assembler.SplitFile(args.positional[0], args.positional[1], args.positional[2].toLatin1(),
                                        nameTemplate ? &*nameTemplate : nullptr, &options,
                                        args.has("single") ? 1 : 0);
    QByteArray listing;
    for (const QString& file : assembler.Written)
        listing += QFile::encodeName(file) + '\n';
    // Written out before the result is looked at, so that files finished ahead of a failure or a
    // cancel are still listed.
    tessivo::probe::writeOut(listing);
    if (!ok)
        return tessivo::probe::fail(assembler.LastError);
    return tessivo::probe::Ok;
}

// Builds one output between BeginOutput and EndOutput, adding the items in command-line order. The
// first item that fails ends the run and gives up the output.
int runAssemble(const tessivo::probe::Args& args)
{
    TNewDocOptions options;
    TCanceller cancel;
    QString error;
    if (!readOptions(args, options, error) || !readCancel(args, cancel, error))
        return tessivo::probe::fail(error);
    // Major and minor number in one value: 17 is 1.7.
    int version = 17;
    if (auto v = args.value("version"); v && !tessivo::probe::parseVersion(*v, version))
        return tessivo::probe::fail(QStringLiteral("--version takes 17 or 1.7"));
    TSplitMergeAppend assembler(openParams());
    assembler.Password = args.password();
    assembler.OnProgress = [&](int32_t kind, int32_t, int32_t, int32_t, int32_t current, const QString&,
                               uint8_t& reply) { cancel(kind, current, reply); };
    const QString out = args.positional[0];
    if (!assembler.BeginOutput(out, version, &options))
        return tessivo::probe::fail(assembler.LastError);
    for (const QString& item : args.positional.mid(1)) {
        // The number of parts decides the form along with the first word: "page::a.pdf::3" is a
        // single page, but "page::3" has two parts and is read as a file named page with the rule
        // 3. Four or more parts match no branch, so ok stays false and the item fails.
        const QStringList parts = item.split(QStringLiteral("::"));
        bool ok = false;
        if (parts[0] == QLatin1String("page") && parts.size() == 3) {
            const int n = parts[2].toInt(&ok);
            // The && chain keeps AppendPage from running on a number that did not parse. Page 3
            // goes in as index 2.
            ok = ok && n >= 1 && assembler.AppendPage(parts[1], {}, nullptr, n - 1);
        } else if (parts[0] == QLatin1String("blank") && parts.size() == 3) {
            bool okW = false, okH = false;
            const int w = parts[1].toInt(&okW), h = parts[2].toInt(&okH);
            ok = okW && okH && assembler.AddBlankPage(w, h);
        } else if (parts.size() <= 3) {
            const QByteArray rule = parts.size() > 1 ? parts[1].toLatin1() : QByteArray("1-");
            int copies = 1;
            if (parts.size() > 2)
                copies = parts[2].toInt();
            ok = assembler.AppendFile(parts[0], QFileInfo(parts[0]).fileName(), copies, nullptr, rule, {});
        }
        if (!ok) {
            // Copied before EndOutput runs, since that call can set LastError itself.
            const QString why = assembler.LastError;
            assembler.Answer = smaCancel; // the output is given up, not finished
            assembler.EndOutput();
            return tessivo::probe::fail(item + QStringLiteral(": ") + (why.isEmpty() ? QStringLiteral("failed") : why));
        }
    }
    // The output can still fail here, after each item was accepted; if no reason is given, the
    // message names the output.
    if (!assembler.EndOutput())
        return tessivo::probe::fail(assembler.LastError.isEmpty() ? out + QStringLiteral(": not written")
                                                                  : assembler.LastError);
    return tessivo::probe::Ok;
}

int runDeletePages(const tessivo::probe::Args& args)
{
    TNewDocOptions options;
    TCanceller cancel;
    QString error;
    if (!readOptions(args, options, error) || !readCancel(args, cancel, error))
        return tessivo::probe::fail(error);
    TSplitMergeAppend assembler(openParams());
    assembler.Password = args.password();
    assembler.OnProgress = [&](int32_t kind, int32_t, int32_t, int32_t, int32_t current, const QString&,
                               uint8_t& reply) { cancel(kind, current, reply); };
    // The || stops at the first failure, so ExtractPages runs only after BeginOutput succeeded,
    // and LastError comes from the call that failed.
    if (!assembler.BeginOutput(args.positional[1], 17, &options) ||
        !assembler.ExtractPages(args.positional[0], args.positional[2].toLatin1()))
        return tessivo::probe::fail(assembler.LastError);
    return tessivo::probe::Ok;
}

// The source is opened before the insertion is started, so one that cannot be opened is reported,
// through cannotOpen, while the target has not been handed over yet.
int runInsertInto(const tessivo::probe::Args& args)
{
    TCanceller cancel;
    QString error;
    if (!readCancel(args, cancel, error))
        return tessivo::probe::fail(error);
    bool ok = false;
    const int page = args.positional[2].toInt(&ok);
    // Text that is no number, or 0, would become index -1 in the call below; PAGE 1 becomes index
    // 0.
    if (!ok || page < 1)
        return tessivo::probe::fail(QStringLiteral("PAGE must be a page number from 1"));
    TSplitMergeAppend assembler(openParams());
    assembler.Password = args.password();
    assembler.OnProgress = [&](int32_t kind, int32_t, int32_t, int32_t, int32_t current, const QString&,
                               uint8_t& reply) { cancel(kind, current, reply); };
    QString log;
    assembler.OnCommitError = [](uint8_t kind, const QString& message, bool renameAllowed, uint8_t& action,
                                 QString& fileName) {
        action = AskFileErrorAction(kind, message, fileName, renameAllowed, nullptr,
                                    QStringLiteral("PDF files (*.pdf)|*.pdf"), 1, 1);
    };
    if (!assembler.OpenSource(args.positional[1]))
        return tessivo::probe::cannotOpen(args.positional[1], assembler.LastError);
    if (!assembler.InsertSourceInto(args.positional[0], args.value("out").value_or(QString()),
                                    args.has("backup") ? 1 : 0, args.has("keep-times") ? 1 : 0, page - 1,
                                    args.has("after") ? 1 : 0, nullptr))
        return tessivo::probe::fail(assembler.LastError);
    return tessivo::probe::Ok;
}

} // namespace

// runSplit reads positional 0 to 2 without a check of its own and so relies on the lower bound
// given here. The list names options that take a value; switches such as --single are not in it,
// nor is --password, which is read through args.password().
TESSIVO_PROBE_COMMAND({"split",
                       "split SRC OUT RULE [--template T] [--single] [--option N=V]... [--password P] [--no-prompt] "
                       "[--answer A] [--cancel-after K]",
                       runSplit, 3, 3, {"template", "option", "answer", "cancel-after"}});
// -1 leaves the number of items open; OUT and one item are the least.
TESSIVO_PROBE_COMMAND({"assemble",
                       "assemble OUT ITEM... [--version V] [--option N=V]... [--password P] [--cancel-after K]",
                       runAssemble, 2, -1, {"version", "option", "cancel-after"}});
TESSIVO_PROBE_COMMAND({"delete-pages", "delete-pages SRC OUT RULE [--option N=V]... [--password P] [--cancel-after K]",
                       runDeletePages, 3, 3, {"option", "cancel-after"}});
TESSIVO_PROBE_COMMAND({"insert-into",
                       "insert-into TARGET SRC PAGE [--after] [--out OUT] [--backup] [--keep-times] [--password P] "
                       "[--cancel-after K]",
                       runInsertInto, 3, 3, {"out", "cancel-after"}});
