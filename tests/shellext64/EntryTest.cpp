// The entry points of libPDFTessivo64.so, loaded into this process as a
// host would: the class table, class objects as a table (ids x interfaces x
// a null out pointer), the factories, the counts behind DllCanUnloadNow,
// server locks, unloading, and the library's exported names.

#include "ShellExt64TestSupport.h"

#include "platform/com/Guid.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext64/ClassTable.h"

#include <QRegularExpression>

#include <set>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

// Must stay out of ClassTable64(): the tests below count on FindClass64 returning null for it.
constexpr CLSID kUnknownClass = guidLiteral("{0BADC0DE-0000-4000-8000-000000000036}");
// A non-null start value for out pointers, so that a null afterwards shows the callee cleared it.
// It is compared, never dereferenced.
void* const kJunk = reinterpret_cast<void*>(0x1);

TEST(Entry64, TheClassTable)
{
    struct Row {
        const char* id;
        const char* description;
        TClassRegistered registered;
        const char* threading;
        bool approved;
        const char* className;
    };
    // The order counts, since row i here is compared with row i of ClassTable64().
    const Row expected[] = {
        {"{E3FD95C1-D5B1-4929-B0EC-C156318EDD8F}", "PDFTessivo64 - Context Menu Tools", TClassRegistered::Always,
         "Apartment", true, "TPDFTVContextMnuHandler"},
        {"{4A1E0517-AD4B-43F6-813E-E605573FD922}", "PDFTessivo64 - Insert/Append/Attach on Drop",
         TClassRegistered::Always, "Apartment", true, "TPDFTVContextMnuHandler"},
        {"{86E0ECED-BD1D-43DA-B8EE-8C51D928E77C}", "PDFTessivo64 - InfoTip", TClassRegistered::Always, "Apartment",
         true, "TPDFTVInfoTipHandler"},
        {"{A4B0C30A-1A0B-4FBC-9A7D-92C20B1E5F1E}", "PDFTessivo64 - Property Sheet Handler", TClassRegistered::Always,
         "Apartment", true, "TPDFTVPropertySheetHandler"},
        {"{F0F37A20-75CC-4977-BE37-06BF51407171}", "PDFTessivo64 - Filter handler metadata properties extender",
         TClassRegistered::Always, "Both", false, "TPDFIFilterPlusMetadataHandler"},
        {"{51DAA225-2C75-41A5-A987-AF299DCC0A39}", "PDFTessivo64 - Thumbnail Handler", TClassRegistered::VistaAndLater,
         "Apartment", false, "TPDFTVThumbnailHandler"},
        {"{E09F9154-B6DC-4880-933B-C965A848B489}", "PDFTessivo64 - Property Handler", TClassRegistered::VistaAndLater,
         "Apartment", true, "TPDFTVPropertyHandler"},
        {"{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F}", "PDFTessivo64 - Column Handler", TClassRegistered::Always,
         "Apartment", true, "TPDFTVColumnHandler"},
    };
    // An assertion rather than an expectation, because the loop indexes the table by the length of
    // this list and would run past a shorter one.
    ASSERT_EQ(ClassTable64().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const TClassTableRow& r = ClassTable64()[i];
        SCOPED_TRACE(expected[i].description);
        EXPECT_EQ(guidToString(r.Clsid), QString::fromLatin1(expected[i].id));
        EXPECT_STREQ(r.Description, expected[i].description);
        EXPECT_EQ(r.Registered, expected[i].registered);
        EXPECT_STREQ(r.ThreadingModel, expected[i].threading);
        EXPECT_EQ(r.Approved, expected[i].approved);
        EXPECT_STREQ(r.ClassName, expected[i].className);
        // Compares addresses: the lookup has to return the table's own row. Two rows with the same
        // id would fail here too, as one lookup cannot return both.
        EXPECT_EQ(FindClass64(r.Clsid), &r);
        // No expected row is BeforeVista, so IsRegisteredHere has to be true for each of them, the
        // VistaAndLater ones included.
        EXPECT_EQ(IsRegisteredHere(r), expected[i].registered != TClassRegistered::BeforeVista);
    }
    EXPECT_EQ(FindClass64(kUnknownClass), nullptr);
    // Every class but the filter extender is built.
    for (const TClassTableRow& r : ClassTable64())
        EXPECT_EQ(r.Create != nullptr, r.Clsid != guidLiteral("{F0F37A20-75CC-4977-BE37-06BF51407171}")) << r.Description;
}

TEST(Entry64, ClassObjectsAndFactoriesAsATable)
{
    Loaded64 lib(library64Path());
    ASSERT_TRUE(lib.ok()) << library64Path().toStdString() << ": " << ::dlerror();
    struct Iface {
        const char* name;
        IID iid;
        HRESULT expected;
    };
    // The class object is a factory, so it answers for IClassFactory and IUnknown. IShellExtInit
    // is refused at this level even for the context menu classes.
    const Iface ifaces[] = {{"IClassFactory", IID_IClassFactory, S_OK},
                            {"IUnknown", IID_IUnknown, S_OK},
                            {"IShellExtInit", IShellExtInit::iid, E_NOINTERFACE}};
    std::vector<std::pair<std::string, CLSID>> ids;
    for (const TClassTableRow& r : ClassTable64())
        ids.emplace_back(r.Description, r.Clsid);
    ids.emplace_back("an id of no class", kUnknownClass);

    for (const auto& [name, clsid] : ids) {
        const bool known = FindClass64(clsid) != nullptr;
        // The null out pointer is reported ahead of the unknown class: kUnknownClass also gets
        // E_POINTER here, not CLASS_E_CLASSNOTAVAILABLE.
        EXPECT_EQ(lib.getClassObject(clsid, IID_IClassFactory, nullptr), E_POINTER) << name;
        for (const Iface& iface : ifaces) {
            SCOPED_TRACE(name + " / " + iface.name);
            void* object = kJunk;
            const HRESULT hr = lib.getClassObject(clsid, iface.iid, &object);
            EXPECT_EQ(hr, known ? iface.expected : CLASS_E_CLASSNOTAVAILABLE);
            // On both kinds of failure the out pointer has to change from kJunk to null.
            EXPECT_EQ(object != nullptr, hr == S_OK);
            if (hr != S_OK)
                continue;
            // The class object just handed out is the one thing that holds the library at this
            // point.
            EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
            auto* unknown = static_cast<IUnknown*>(object);
            IClassFactory* factory = nullptr;
            // QueryInterface adds a reference of its own, so after the release below, factory is
            // the only reference left, and its final Release has to return 0.
            ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
            unknown->Release();
            // A class of the table not in this build is refused with the
            // factory's own answer, the out pointer cleared; one that is
            // makes its object (which keeps the library until released).
            const TClassTableRow* row = FindClass64(clsid);
            const bool built = row && row->Create;
            void* instance = kJunk;
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &instance), built ? S_OK : E_NOINTERFACE);
            EXPECT_EQ(instance != nullptr, built);
            if (built && instance) {
                EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
                // Has to go before the last count of the round, because a living instance keeps
                // the library as well.
                static_cast<IUnknown*>(instance)->Release();
            }
            instance = kJunk;
            // The factory serves as a non-null outer object. Classes without a Create function
            // also answer CLASS_E_NOAGGREGATION here, not E_NOINTERFACE, so aggregation is refused
            // before the class is looked at.
            EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, &instance), CLASS_E_NOAGGREGATION);
            EXPECT_EQ(instance, nullptr);
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
            // Zero also shows that neither the refused calls nor the released instance left a
            // reference on the factory.
            EXPECT_EQ(factory->Release(), 0u);
            // Each round has to end with nothing held; otherwise the S_FALSE checks of the next
            // round would prove nothing.
            EXPECT_EQ(lib.canUnloadNow(), S_OK);
        }
    }
}

TEST(Entry64, CountsLocksAndUnloading)
{
    const QString path = library64Path();
    {
        // Lives in its own block so that it is destroyed before the dlopen at the end. With
        // RTLD_NOLOAD, dlopen returns a handle only if the library is still in the process.
        Loaded64 lib(path);
        ASSERT_TRUE(lib.ok());
        EXPECT_EQ(lib.canUnloadNow(), S_OK);
        IClassFactory* a = nullptr;
        IClassFactory* b = nullptr;
        ASSERT_EQ(lib.getClassObject(ClassTable64()[0].Clsid, IID_IClassFactory, reinterpret_cast<void**>(&a)), S_OK);
        ASSERT_EQ(lib.getClassObject(ClassTable64()[6].Clsid, IID_IClassFactory, reinterpret_cast<void**>(&b)), S_OK);
        EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
        // A lock keeps the library after the last factory went.
        EXPECT_EQ(a->LockServer(TRUE), S_OK);
        a->Release();
        b->Release();
        EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
        // The lock was taken through the factory of row 0 and is given back through one of row 2,
        // which shows that locks are counted for the library and not for each factory.
        ASSERT_EQ(lib.getClassObject(ClassTable64()[2].Clsid, IID_IClassFactory, reinterpret_cast<void**>(&a)), S_OK);
        EXPECT_EQ(a->LockServer(FALSE), S_OK);
        EXPECT_EQ(lib.canUnloadNow(), S_FALSE); // the factory itself
        // An unbalanced unlock does not make a later lock look released.
        EXPECT_EQ(a->LockServer(FALSE), S_OK);
        // If the extra unlock had taken the count from 0 to -1, this lock would only bring it back
        // to 0 and the check after the release would see S_OK. The count has to stop at 0 and
        // become 1 here.
        EXPECT_EQ(a->LockServer(TRUE), S_OK);
        a->Release();
        EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
        ASSERT_EQ(lib.getClassObject(ClassTable64()[2].Clsid, IID_IClassFactory, reinterpret_cast<void**>(&a)), S_OK);
        EXPECT_EQ(a->LockServer(FALSE), S_OK);
        a->Release();
        EXPECT_EQ(lib.canUnloadNow(), S_OK);
    }
    // Unloaded for good: not in the process any more.
    EXPECT_EQ(::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(Entry64, OnlyTheFourEntryPointsAreExported)
{
    TESSIVO_REQUIRE_TOOL("nm");
    const ProcessResult r = runProcess("nm", {"-D", "--defined-only", library64Path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::set<std::string> functions;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // A defined symbol prints as address, type and name, hence three parts. T is a global
        // function, W a weak symbol and i an indirect function; data symbols have other letters
        // and are not looked at.
        if (parts.size() == 3 && (parts[1] == "T" || parts[1] == "W" || parts[1] == "i"))
            functions.insert(parts[2].toStdString());
    }
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"};
    // Comparing whole sets fails for a missing entry point as well as for an additional function.
    EXPECT_EQ(functions, expected);
}

} // namespace
