#pragma once
// The metadata columns of PDF files (IColumnProvider) that both shell
// libraries serve: eleven fixed columns and one per custom field, each file
// read once per state (path, modification time, size) and the last ten kept.
// Values are typed: pages, security and integer fields as VT_I4, dates (the
// custom ones too) as UTC FILETIMEs, the rest as text.

#include "platform/com/Unknown.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tessivo {

class TPDFMetadataFieldsList;
struct TInfoDic;

inline constexpr FMTID FMTID_VersionInfo = platform::guidLiteral("{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}");
inline constexpr int MetadataFixedColumnCount = 11;
inline constexpr size_t MetadataColumnCacheSize = 10;

class TMetadataColumnProvider : public platform::com::ComObject<IColumnProvider> {
public:
    // ownFormatId names the columns that no system format has (the handler's
    // class id).
    explicit TMetadataColumnProvider(const FMTID& ownFormatId);

    HRESULT Initialize(const SHCOLUMNINIT* init) override;
    // E_POINTER for a null record; S_FALSE past the last column.
    HRESULT GetColumnInfo(DWORD index, SHCOLUMNINFO* info) override;
    // S_OK with a value; S_FALSE for folders, offline items, other
    // extensions, unreadable files, empty values and any column id (format
    // and property id) that is not one of ours.
    HRESULT GetItemData(LPCSHCOLUMNID column, const SHCOLUMNDATA* data, PROPVARIANT* value) override;

    // The files in the cache, newest first.
    QStringList CachedFiles() const;

protected:
    ~TMetadataColumnProvider() override;

    // The field list in force; Owner keeps it alive while it is used.
    struct TColumnFields {
        std::shared_ptr<const void> Owner;
        const TPDFMetadataFieldsList* Fields = nullptr;
        int CustomCount = 0;
    };
    virtual TColumnFields ColumnFields() const = 0;
    virtual QString TranslateTitle(const QString& title) const = 0;

private:
    struct TCachedInfo;
    std::shared_ptr<const TCachedInfo> documentInfo(const QString& path, bool update, const TColumnFields& fields);

    FMTID m_own;
    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<const TCachedInfo>> m_cache;
    const void* m_cacheFields = nullptr; // the field list the cache was read with
};

} // namespace tessivo
