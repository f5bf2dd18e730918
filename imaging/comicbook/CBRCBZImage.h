#pragma once
// TCBRCBZImage: comic-book archives and ZIP-packaged documents as
// multi-page pictures. Every picture file inside the archive is a page
// (pictures in nested archives too, named by their entry chain); the pages
// are ordered by entry name, case-insensitively in the user's collation, and
// the selected page is extracted into the archive helper's private folder
// and loaded by the picture class registered for its extension.

#include "imaging/archive/QuorZipUnZip.h"
#include "imaging/pictures/Graphic.h"

#include <QIODevice>
#include <QStringList>
#include <memory>

namespace tessivo::imaging {

struct TComicBookFormat {
    const char* Extension;
    const char* Description;
};
inline constexpr TComicBookFormat ComicBookFormats[] = {
    {"cbr", "RAR Archived Comic Book File"},
    {"cbz", "ZIP Archived Comic Book File"},
    {"cb7", "7z Archived Comic Book File"},
    {"cbt", "TAR Archived Comic Book File"},
    {"cba", "ACE Archived Comic Book File"},
    {"epub", "ePub - Electronic Publication"},
    {"xps", "XPS - XML Paper Specification "},
    {"oxps", "OXPS - Open XML Paper Specification "},
    {"docx", "OOXML - Office Open XML"},
    {"pptx", "OOXML - Office Open XML"},
    {"xlsx", "OOXML - Office Open XML"},
};

class TCBRCBZImage : public TGraphic {
public:
    static const TGraphicClass Class;
    static std::unique_ptr<TGraphic> New();
    // How deep nested archives are followed for pages.
    static constexpr int MaxNestingDepth = 3;

    TCBRCBZImage();
    ~TCBRCBZImage() override;

    const TGraphicClass& GraphicClass() const override { return Class; }
    // Lists the pages. Raises EInvalidGraphic("Invalid file format") for a
    // name without one of the eleven extensions; false when the archive
    // cannot be listed (LastError() says why); true otherwise, also for a
    // book without pictures (PageCount 0).
    bool LoadFromFile(const QString& fileName) override;
    // Comic books load from files only.
    bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) override;

    // True until the selected page has been loaded.
    bool GetEmpty() override { return m_needsLoad; }
    // Loads the page when needed; 0 when it cannot be extracted or decoded.
    int GetWidth() override;
    int GetHeight() override;
    void Draw(QPainter& canvas, const QRect& rect) override;
    // The loaded page as its class gives it; null when there is none.
    QImage CurrentImage() override;
    // nullptr empties the picture; another TCBRCBZImage is loaded again from
    // its file at its page.
    void Assign(const TGraphic* source) override;

    int PageCount() override { return int(m_entries.size()); }
    int ImageIndex() const override { return m_pageIndex; }
    // "Invalid image index" outside 0 .. PageCount() - 1.
    void SetImageIndex(int index) override;

    void EnsureLoaded();
    // Extracts page index into the helper's folder; with clearFirst the
    // files extracted before are deleted first. The file stays until
    // DeleteExtractedFile, the next clearing load or the picture's end.
    bool ExtractPage(int index, QString& extractedName, bool clearFirst);
    // Deletes an extracted page file now; a caller done with the file of
    // ExtractPage calls it.
    void DeleteExtractedFile(const QString& name);
    // The entry name of the selected page; empty without pages.
    QString GetPageEntryName() const;
    // Loads the page when needed and writes it as a BMP file's bytes.
    bool SaveToStream(QIODevice& stream);

    const QStringList& Entries() const { return m_entries; }
    QString FileName() const { return m_fileName; }
    QString LastError() const { return m_lastError; }
    // The last page load produced a picture.
    bool PictureOK() const { return m_pictureOK; }
    // The picture of the loaded page, or null.
    TGraphic* Picture() const { return m_picture.get(); }
    TQuorZipUnZip* Archive() const { return m_archive.get(); }

private:
    int m_pageIndex = 0;
    std::unique_ptr<TGraphic> m_picture;
    bool m_needsLoad = true;
    QString m_fileName;
    QString m_extractedFile;
    QStringList m_entries;
    std::unique_ptr<TQuorZipUnZip> m_archive;
    bool m_pictureOK = false;
    QString m_lastError;
};

} // namespace tessivo::imaging
