// The column handler in this process: the values it keeps follow the file,
// so a file written since it was read gives its new values.

#include "PropsTestSupport.h"

#include "shellext32/ColumnHandler.h"
#include "shellext32/ShellHandlers.h"

#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;

namespace {

QByteArray titledDocument(const QByteArray& title)
{
    return props_test::document("/Title (" + title + ")");
}

QString titleOf(IColumnProvider& columns, const QString& path)
{
    const SHCOLUMNID title{guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"), 2};
    SHCOLUMNDATA data;
    const std::u16string file = path.toStdU16String();
    data.pwszFile = reinterpret_cast<LPCWSTR>(file.c_str());
    data.pwszExt = reinterpret_cast<LPCWSTR>(u".PDF");
    PROPVARIANT v;
    PropVariantInit(&v);
    if (columns.GetItemData(&title, &data, &v) != S_OK)
        return QStringLiteral("<no data>");
    const QString text = fromWide(v.pwszVal);
    PropVariantClear(&v);
    return text;
}

} // namespace

TEST(ColumnHandler, AFileWrittenSinceItWasReadGivesItsNewValues)
{
    CreateShellExtDataModule();
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CreateColumnHandlerFactory(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IColumnProvider* columns = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IColumnProvider::iid, reinterpret_cast<void**>(&columns)), S_OK);
    factory->Release();

    const QString path = tessivo::test::testTempDir() + "/column.pdf";
    ASSERT_TRUE(tessivo::test::writeFileBytes(path, titledDocument("First")));
    EXPECT_EQ(titleOf(*columns, path), "First");
    // The same size and a new modification time, then a new size with the
    // old time: each is a new state of the file.
    const QDateTime first = QFileInfo(path).lastModified();
    ASSERT_TRUE(tessivo::test::writeFileBytes(path, titledDocument("Other")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(first.addSecs(60), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(titleOf(*columns, path), "Other");
    ASSERT_TRUE(tessivo::test::writeFileBytes(path, titledDocument("Longer title")));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(first.addSecs(60), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(titleOf(*columns, path), "Longer title");

    // Folders and other extensions get nothing.
    SHCOLUMNDATA folder;
    const std::u16string file = path.toStdU16String();
    folder.pwszFile = reinterpret_cast<LPCWSTR>(file.c_str());
    folder.pwszExt = reinterpret_cast<LPCWSTR>(u".pdf");
    folder.dwFileAttributes = 0x10;
    const SHCOLUMNID title{guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"), 2};
    PROPVARIANT v;
    PropVariantInit(&v);
    EXPECT_EQ(columns->GetItemData(&title, &folder, &v), S_FALSE);
    columns->Release();
    FreeShellExtDataModule();
}
