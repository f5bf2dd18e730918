// The metadata columns in this process: what each column id answers and as
// which type, the ids that answer nothing, and the cache of the last ten
// files (counted by the reader's opens).

#include "../shellprops64/PropsTestSupport.h"

#include "shell/props/MetadataColumnProvider.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QDir>

using namespace tessivo;
using namespace tessivo::platform;

namespace {

constexpr FMTID kOwn = guidLiteral("{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F}");
constexpr FMTID kSummary = guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}");

class TestColumns final : public TMetadataColumnProvider {
public:
    explicit TestColumns(std::shared_ptr<const TPDFMetadataFieldsList> fields)
        : TMetadataColumnProvider(kOwn), m_fields(std::move(fields))
    {
    }

protected:
    TColumnFields ColumnFields() const override
    {
        return {m_fields, m_fields.get(), m_fields->Count() - StandardInfoKeyCount};
    }
    QString TranslateTitle(const QString& title) const override { return title; }

private:
    ~TestColumns() override = default;
    std::shared_ptr<const TPDFMetadataFieldsList> m_fields;
};

QString keyText(const SHCOLUMNID& id)
{
    return guidToString(id.fmtid) + QLatin1Char(' ') + QString::number(id.pid);
}

struct Answer {
    HRESULT hr = E_FAIL;
    VARTYPE vt = VT_EMPTY;
    QString text;
};

Answer ask(IColumnProvider& p, const QString& path, const SHCOLUMNID& id, ULONG flags = 0, DWORD attributes = 0x20)
{
    const std::u16string file = path.toStdU16String();
    const std::u16string ext = (QLatin1Char('.') + QFileInfo(path).suffix()).toStdU16String();
    SHCOLUMNDATA data;
    data.dwFlags = flags;
    data.dwFileAttributes = attributes;
    data.pwszFile = reinterpret_cast<LPCWSTR>(file.c_str());
    data.pwszExt = reinterpret_cast<LPCWSTR>(ext.c_str());
    PROPVARIANT v;
    PropVariantInit(&v);
    Answer a;
    a.hr = p.GetItemData(&id, &data, &v);
    a.vt = v.vt;
    if (v.vt == VT_I4) {
        a.text = QString::number(v.lVal);
    } else if (v.vt != VT_EMPTY) {
        LPWSTR s = nullptr;
        if (SUCCEEDED(PropVariantToStringAlloc(v, &s)) && s) {
            a.text = fromWide(s);
            CoTaskMemFree(s);
        }
    }
    PropVariantClear(&v);
    return a;
}

class MetadataColumns : public ::testing::Test {
protected:
    void SetUp() override
    {
        fields = docinfo_test::fieldList({"Project=<pn>Project</pn>", "Count=<pn>Count</pn><dt>1</dt>",
                                          "Due=<pn>Due</pn><dt>2</dt>"});
        columns = new TestColumns(fields);
        SetInfoOpenObserver([this](const QString& f) { opened << f; });
    }
    void TearDown() override
    {
        SetInfoOpenObserver({});
        columns->Release();
    }
    std::shared_ptr<TPDFMetadataFieldsList> fields;
    TestColumns* columns = nullptr;
    QStringList opened;
};

TEST_F(MetadataColumns, EachIdAnswersItsTypedValueAndForeignIdsNothing)
{
    const QString path = props_test::writeDoc(
        "typed.pdf", props_test::document(props_test::kEveryField
                                          + " /Project (Apollo) /Count (42) /Due (D:20240301120000Z)"));
    struct Case {
        SHCOLUMNID id;
        HRESULT hr;
        VARTYPE vt;
        QString text;
    };
    const std::vector<Case> cases = {
        {{kSummary, 2}, S_OK, VT_LPWSTR, "Quarterly report"},
        {{kSummary, 4}, S_OK, VT_LPWSTR, "Ann;Bob"},
        {{kSummary, 14}, S_OK, VT_I4, "1"},
        {{kOwn, 20}, S_OK, VT_I4, "0"},
        {{kOwn, 21}, S_OK, VT_LPWSTR, "Maker 1.0"},
        {{kOwn, 22}, S_OK, VT_FILETIME, "2024/01/02:02:04:05.000"},
        {{kOwn, 23}, S_OK, VT_FILETIME, "2024/05/06:07:08:09.000"},
        {{FMTID_VersionInfo, 4}, S_OK, VT_LPWSTR, "1.6"},
        {{kOwn, 100}, S_OK, VT_LPWSTR, "Apollo"},
        {{kOwn, 101}, S_OK, VT_I4, "42"},
        {{kOwn, 102}, S_OK, VT_FILETIME, "2024/03/01:12:00:00.000"},
        // Ids nobody offered: the Title's property id of other formats, a
        // custom id past the fields, the version without its format.
        {{kOwn, 2}, S_FALSE, VT_EMPTY, ""},
        {{guidLiteral("{00000000-0000-0000-0000-000000000001}"), 2}, S_FALSE, VT_EMPTY, ""},
        {{kOwn, 103}, S_FALSE, VT_EMPTY, ""},
        {{kOwn, 24}, S_FALSE, VT_EMPTY, ""},
        {{kSummary, 20}, S_FALSE, VT_EMPTY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(keyText(c.id).toStdString());
        const Answer a = ask(*columns, path, c.id);
        EXPECT_EQ(a.hr, c.hr);
        EXPECT_EQ(a.vt, c.vt);
        EXPECT_EQ(a.text, c.text);
    }
    EXPECT_EQ(opened.size(), 1) << "one read serves every column";

    // The declared types agree with the answers; titled columns are as wide
    // as their titles.
    SHCOLUMNINFO info;
    ASSERT_EQ(columns->GetColumnInfo(13, &info), S_OK);
    EXPECT_EQ(info.vt, VT_FILETIME);
    EXPECT_EQ(info.fmt, LVCFMT_RIGHT);
    EXPECT_EQ(info.csFlags, DWORD(SHCOLSTATE_ONBYDEFAULT | SHCOLSTATE_TYPE_DATE));
    EXPECT_EQ(fromWide(info.wszTitle), "Due");
    EXPECT_EQ(info.cChars, 3u);
    ASSERT_EQ(columns->GetColumnInfo(5, &info), S_OK);
    EXPECT_EQ(info.vt, VT_I4);
    EXPECT_EQ(info.cChars, UINT(QStringLiteral("PDF Security").size()));
    ASSERT_EQ(columns->GetColumnInfo(0, &info), S_OK);
    EXPECT_EQ(info.cChars, 90u);
    EXPECT_EQ(columns->GetColumnInfo(14, &info), S_FALSE);
    EXPECT_EQ(columns->GetColumnInfo(0, nullptr), E_POINTER);
}

TEST_F(MetadataColumns, FoldersOtherFilesAndDamageAnswerNothing)
{
    const SHCOLUMNID title{kSummary, 2};
    const QString folder = tessivo::test::testTempDir() + "/x.pdf";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(ask(*columns, folder, title, 0, 0x10).hr, S_FALSE);
    // Without the folder attribute the item is still no file.
    EXPECT_EQ(ask(*columns, folder, title).hr, S_FALSE);
    const QString text = props_test::writeDoc("t.txt", props_test::document("/Title (T)"));
    EXPECT_EQ(ask(*columns, text, title).hr, S_FALSE);
    const QString damaged = props_test::writeDoc("damaged.pdf", "%PDF-1.4\nnothing here\n");
    EXPECT_EQ(ask(*columns, damaged, title).hr, S_FALSE);
    EXPECT_EQ(ask(*columns, damaged, title).hr, S_FALSE);
    EXPECT_EQ(opened.count(damaged), 2) << "a file that failed is tried again";
}

TEST_F(MetadataColumns, TheCacheKeepsTenFilesAndRereadsOnRequest)
{
    const SHCOLUMNID title{kSummary, 2};
    QStringList files;
    for (int i = 0; i < 11; ++i)
        files << props_test::writeDoc(QStringLiteral("c%1.pdf").arg(i),
                                      props_test::document("/Title (T" + QByteArray::number(i) + ")"));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ask(*columns, files[i], title).text, QStringLiteral("T%1").arg(i));
    // All ten answered from the cache.
    for (int i = 0; i < 10; ++i)
        ask(*columns, files[i], title);
    EXPECT_EQ(opened.size(), 10);
    // The eleventh evicts the oldest, which is read again.
    ask(*columns, files[10], title);
    EXPECT_EQ(columns->CachedFiles().size(), 10);
    EXPECT_FALSE(columns->CachedFiles().contains(files[0]));
    EXPECT_EQ(columns->CachedFiles().first(), files[10]);
    ask(*columns, files[0], title);
    EXPECT_EQ(opened.count(files[0]), 2);
    // SHCDF_UPDATEITEM reads a cached file again.
    const qsizetype before = opened.count(files[5]);
    EXPECT_EQ(ask(*columns, files[5], title, SHCDF_UPDATEITEM).text, "T5");
    EXPECT_EQ(opened.count(files[5]), before + 1);
}

} // namespace
