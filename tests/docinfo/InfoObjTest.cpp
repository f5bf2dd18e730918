// The information objects of a batch list: read once on first use, under
// a lock, with setters that only change the record; the batch routines;
// the "InfoEdit" batch update giving each file its object.

#include "DocInfoFixtures.h"
#include "params/BlockPacker.h"

#include "core/entry/ProgramEntry.h"
#include "core/entry/ToolJobs.h"
#include "core/params/ToolConfigLoaders.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "platform/ipc/NamedSemaphore.h"
#include "platform/ipc/SharedMemory.h"

#include <QFile>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace tessivo;
using namespace docinfo_test;

namespace {

// Counts TPDFInfo::OpenFile calls for one file name while it lives.
struct OpenCounter {
    // Atomic because SixteenThreadsLoadOnce may open the file from any of its threads.
    std::atomic<int> opens{0};
    explicit OpenCounter(const QString& name)
    {
        // The observer holds a pointer to this counter, which is why the destructor takes it out.
        // The name is compared as a string, so a test must pass the very path it gives to the
        // information object.
        SetInfoOpenObserver([this, name](const QString& opened) {
            if (opened == name)
                ++opens;
        });
    }
    ~OpenCounter() { SetInfoOpenObserver({}); }
};

// The standard fields and 100 custom fields C0..C99 in the process's list.
void useHundredCustomFields()
{
    // This list belongs to the whole process. A test that calls this function has to clear the
    // list and set the count back to 0 at its end, or later tests would see the hundred fields.
    TPDFMetadataFieldsList& list = MetadataFields();
    list.ClearCustomFields();
    QByteArray defs;
    for (int i = 0; i < 100; ++i)
        defs += "C" + QByteArray::number(i) + "\r\n";
    list.LoadDefinitions(defs);
    list.PrepareXMPMappings();
    // The count is kept apart from the list, so it has to be set again after the definitions are
    // loaded.
    CustomMetadataFieldsCount() = list.CustomFieldCount();
}

} // namespace

TEST(InfoObj, ReadsOnFirstUseAndReplacesWhatWasSetBefore)
{
    Fixture f;
    f.info = "/Title (From file) /CreationDate (D:20200101000000Z)";
    const QString path = writeFixture("first-use.pdf", f.bytes());
    OpenCounter counter(path);
    // With false the constructor does not read; the first getter will.
    TPDFInfoObj o(path, false);
    EXPECT_FALSE(o.Loaded);
    o.SetStandardField(1, "Set before");
    o.SetStandardField(2, "Subject set");
    o.SetPageCount(99);
    o.SetCreationDate(12345);
    o.SetEncryptLevel(4);
    o.SetPDFVersion(20);
    EXPECT_EQ(counter.opens, 0); // setters never read
    // This getter triggers the one read, which overwrites what the setters stored: the title
    // becomes the file's, and the subject, which the file lacks, becomes empty.
    EXPECT_EQ(o.GetStandardField(1), "From file");
    EXPECT_TRUE(o.Loaded);
    EXPECT_TRUE(o.ReadOK);
    EXPECT_EQ(o.GetStandardField(2), ""); // configured fields are all replaced
    EXPECT_EQ(o.GetPageCount(), 1);
    EXPECT_EQ(o.GetCreationDate(), utcFileTime(2020, 1, 1, 0, 0, 0));
    EXPECT_EQ(o.GetEncryptLevel(), elNotEncrypted);
    EXPECT_EQ(o.GetPDFVersion(), 16);
    EXPECT_EQ(o.GetFileSize(), QFileInfo(path).size());
    EXPECT_NE(o.GetFileDate(), -1);
    // Setters after the load change the record only; getters do not read again.
    o.SetStandardField(1, "Changed");
    EXPECT_EQ(o.GetStandardField(1), "Changed");
    // Still one opening after all the getters above, including those for file size and date.
    EXPECT_EQ(counter.opens, 1);
}

TEST(InfoObj, UnreadableFileIsReadOnce)
{
    const QString path = writeFixture("not-a-pdf.pdf", "just text, no PDF here\n");
    const QString missing = tessivo::test::testTempDir() + "/gone.pdf";
    // One name is a file without PDF content, the other a file that does not exist; both must end
    // in the same cleared record.
    for (const QString& name : {path, missing}) {
        SCOPED_TRACE(name.toStdString());
        OpenCounter counter(name);
        TPDFInfoObj o(name, false);
        o.SetPageCount(5);
        o.SetStandardField(1, "kept?");
        EXPECT_EQ(o.GetPageCount(), 0); // cleared by the failed read
        EXPECT_EQ(o.GetStandardField(1), "");
        EXPECT_FALSE(o.ReadOK);
        EXPECT_EQ(o.GetPDFVersion(), 0);
        EXPECT_EQ(o.GetCustomField(0), "");
        EXPECT_EQ(o.GetModDate(), 0u);
        // A failed read counts as done. The getters after the first find the cleared record and do
        // not try the file again.
        EXPECT_EQ(counter.opens, 1);
    }
}

TEST(InfoObj, LoadNowReadsInTheConstructor)
{
    Fixture f;
    f.info = "/Title (Now)";
    const QString path = writeFixture("load-now.pdf", f.bytes());
    OpenCounter counter(path);
    TPDFInfoObj o(path, true);
    EXPECT_TRUE(o.Loaded);
    EXPECT_EQ(counter.opens, 1);
    EXPECT_EQ(o.GetStandardField(1), "Now");
    // The getter finds the record already loaded, so the count stays at the one opening made by
    // the constructor.
    EXPECT_EQ(counter.opens, 1);
}

TEST(InfoObj, SixteenThreadsLoadOnce)
{
    Fixture f;
    f.info = "/Title (Shared) /Author (Many)";
    const QString path = writeFixture("threads.pdf", f.bytes());
    OpenCounter counter(path);
    TPDFInfoObj o(path, false);
    std::atomic<int> ready{0};
    // The threads wait for this flag so that their first getters run as close together as
    // possible; started one by one, the first might finish loading before the others begin.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only to its own element, so the vectors
    // need no lock.
    std::vector<QByteArray> titles(16), authors(16);
    std::vector<int32_t> pages(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            // Different getters first: each must wait for the one load.
            if (i % 2)
                pages[size_t(i)] = o.GetPageCount();
            titles[size_t(i)] = o.GetStandardField(1);
            authors[size_t(i)] = o.GetStandardField(3);
            pages[size_t(i)] = o.GetPageCount();
        });
    // Raises the flag only when all sixteen threads have reached their waiting loop.
    while (ready < 16)
        std::this_thread::yield();
    go = true;
    // The joins must come before the checks, since they make the threads' results visible here.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter.opens, 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(titles[size_t(i)], "Shared") << i;
        EXPECT_EQ(authors[size_t(i)], "Many") << i;
        EXPECT_EQ(pages[size_t(i)], 1) << i;
    }
}

TEST(InfoObj, FieldIndexesOutsideTheirRanges)
{
    // The fields are defined before the file is read, because the reader has to know the names C0
    // to C99 to fill them.
    useHundredCustomFields();
    Fixture f;
    f.info = "/Title (T) /Subject (S) /Author (A) /Keywords (K) /C0 (first) /C99 (last) /C50 (middle)";
    const QString path = writeFixture("custom.pdf", f.bytes());
    TPDFInfoObj o(path, false);
    // n + 10 of a negative n would reach the standard fields (-7: Author)
    // or leave the record (-11).
    EXPECT_EQ(o.GetCustomField(-11), "");
    EXPECT_EQ(o.GetCustomField(-7), "");
    EXPECT_EQ(o.GetCustomField(-1), "");
    EXPECT_EQ(o.GetCustomField(0), "first");
    EXPECT_EQ(o.GetCustomField(50), "middle");
    EXPECT_EQ(o.GetCustomField(99), "last");
    EXPECT_EQ(o.GetCustomField(100), "");
    EXPECT_EQ(o.GetStandardField(0), "");
    EXPECT_EQ(o.GetStandardField(10), "");
    EXPECT_EQ(o.GetStandardField(-1), "");
    // Setters outside the ranges change nothing.
    const TInfoDic before = o.Info;
    // Each value would hit something wrong if it were only shifted by 10: -10 gives entry 0, -1
    // gives entry 9, the last standard field, and 100 lies just past the last custom field.
    for (int n : {-11, -10, -7, -1, 100, 1000})
        o.SetCustomField(n, "bad");
    // Standard fields run from 1 to 9, so 10 and 11 would already reach the first custom fields.
    for (int n : {-1, 0, 10, 11})
        o.SetStandardField(n, "bad");
    // The whole record is compared, so a stray write to a slot that no getter reaches is noticed
    // too.
    for (int entry = 0; entry < InfoDataCount; ++entry)
        EXPECT_EQ(o.Info.Data[size_t(entry)], before.Data[size_t(entry)]) << entry;
    o.SetCustomField(99, "new last");
    o.SetStandardField(9, "mark");
    EXPECT_EQ(o.GetCustomField(99), "new last");
    // Custom field 99 is entry 109 (99 + 10), and entries count from 1 while Data counts from 0,
    // which gives index 108.
    EXPECT_EQ(o.Info.Data[108].bytes, "new last");
    EXPECT_EQ(o.GetStandardField(9), "mark");
    MetadataFields().ClearCustomFields();
    CustomMetadataFieldsCount() = 0;
}

TEST(InfoObj, NamesAndBatchLists)
{
    struct N {
        QString full;
        QByteArray name;
    };
    // The literals are split after \x9C and \x9F because a hex escape takes in every hex digit
    // that follows; the "b" and "e" behind them would otherwise become part of the number. A path
    // that ends in "/" has an empty name.
    const std::vector<N> names = {
        {"/home/anna/Berichte/Q1.pdf", "Q1.pdf"},
        {QString::fromUtf8("/tmp/\xC3\x9C" "ber uns/Gr\xC3\xBC\xC3\x9F" "e.pdf"), "Gr\xC3\xBC\xC3\x9F" "e.pdf"},
        {"plain.pdf", "plain.pdf"},
        {"a:b\\c.pdf", "a:b\\c.pdf"}, // only "/" separates folders here
        {"/folder/", ""},
    };
    QStringList list;
    for (const N& n : names) {
        EXPECT_EQ(TPDFInfoObj(n.full, false).NameUTF8, n.name) << n.full.toStdString();
        list << n.full;
    }

    TBatchFileArray batch;
    FileListToBatchFiles(list, false, batch);
    // ASSERT, because the loop uses the same index for both lists.
    ASSERT_EQ(batch.size(), size_t(list.size()));
    for (size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i].FileName, list[qsizetype(i)]);
        ASSERT_TRUE(batch[i].InfoObj);
        EXPECT_EQ(batch[i].InfoObj->FullName, list[qsizetype(i)]);
        EXPECT_FALSE(batch[i].InfoObj->Loaded);
    }
    // The names are joined by CR LF with none after the last.
    EXPECT_EQ(BatchFilesToText(batch), list.join("\r\n"));

    // Freeing releases the objects and empties the list.
    std::weak_ptr<TPDFInfoObj> watched = batch[0].InfoObj;
    FreeBatchFiles(batch);
    EXPECT_TRUE(batch.empty());
    // A weak pointer does not keep the object alive, so it expires only if the batch held the last
    // owner.
    EXPECT_TRUE(watched.expired());

    // The empty name in the last row still gets its separator. Adding one only when the text so
    // far is not empty would lose the leading line break.
    const std::vector<std::pair<QStringList, QString>> texts = {
        {{}, ""}, {{"one.pdf"}, "one.pdf"}, {{"a.pdf", "b.pdf"}, "a.pdf\r\nb.pdf"}, {{"", "b.pdf"}, "\r\nb.pdf"}};
    for (const auto& [files, text] : texts) {
        FileListToBatchFiles(files, false, batch);
        EXPECT_EQ(BatchFilesToText(batch), text);
        FreeBatchFiles(batch);
    }
}

TEST(InfoObj, AttachKeepsExistingObjects)
{
    TBatchFileArray batch{TBatchFile{"/a.pdf", nullptr}, TBatchFile{"/b.pdf", nullptr}};
    auto existing = std::make_shared<TPDFInfoObj>("/b.pdf", false);
    batch[1].InfoObj = existing;
    AttachInfoObjects(batch);
    ASSERT_TRUE(batch[0].InfoObj);
    EXPECT_EQ(batch[0].InfoObj->FullName, "/a.pdf");
    EXPECT_FALSE(batch[0].InfoObj->Loaded);
    // Compares the pointers: the entry must keep the very object it had, not an equal new one, so
    // that values already read or changed in it survive.
    EXPECT_EQ(batch[1].InfoObj, existing);
}

namespace {

// Runs the program's "InfoEdit" branch on a published block of the given mode.
std::vector<bool> infoEditObjects(uint8_t mode)
{
    // The block as the shell libraries write it.
    TInfoEditCfg request;
    request.Mode = std::uint8_t(mode);
    request.Text = QStringLiteral("value");
    request.Changed[1] = mode == 1;
    request.Values[1] = QStringLiteral("title");
    TSharedMemoryStream writer;
    EXPECT_TRUE(WriteInfoEditBlock(writer, request, {"/x/one.pdf", "/x/two.pdf"}));
    const QByteArray block = writer.Bytes();
    static int counter = 0;
    // The process id keeps parallel test runs apart, and the counter the two calls within one run.
    const QString name = QStringLiteral("docinfo-%1-%2").arg(getpid()).arg(++counter);
    auto shm = platform::SharedMemory::create(name, size_t(block.size()));
    // The event's name is derived from the block's name. Both objects stay alive until the
    // function returns, so the branch can open them by name while it runs.
    auto event = platform::NamedEvent::create(BlockReadEventName(name));
    std::memcpy(shm->data(), block.constData(), size_t(block.size()));

    InstallToolVerbRunners();
    // The hooks must be in place before the branch is called below. This one gives it the real
    // attaching routine.
    ToolWindows().AttachInfoObjects = AttachInfoObjects;
    std::vector<bool> have;
    // Stands in for the window and records for each file whether it has an object that is still
    // unread. It captures a local variable by reference, so it is removed again before the
    // function returns.
    ToolWindows().InfoEdit = [&](TInfoEditCfg& cfg) {
        for (const TBatchFile& f : cfg.Files)
            have.push_back(f.InfoObj && !f.InfoObj->Loaded);
        return 0;
    };
    DispatchDecision d;
    d.verb = "InfoEdit";
    // The branch gets just the size and the name, as a separate program would, and reads the block
    // from shared memory.
    d.blockSize = block.size();
    d.mappingName = name;
    EXPECT_EQ(ProgramBranches().toolVerbs["InfoEdit"](d), 0);
    ToolWindows().InfoEdit = {};
    ToolWindows().AttachInfoObjects = {};
    return have;
}

} // namespace

TEST(InfoObj, InfoEditBatchUpdateGivesEachFileItsObject)
{
    // Mode 1 is the batch update: both files arrive with an object, and attaching it has not
    // opened the files, which do not even exist.
    EXPECT_EQ(infoEditObjects(1), (std::vector<bool>{true, true}));
    // The value editor needs none.
    EXPECT_EQ(infoEditObjects(0), (std::vector<bool>{false, false}));
}
