/*
 * Keeps one document in one of two states: opened, when its pages can be read, or waiting for a
 * password, when document_ exists but opened_ is false and the page count is 0. Create drops
 * whatever was open and tries the file; CheckPassword takes a waiting document to the opened
 * state. Both page calls go through processPage, which builds the CMap store and the page reader
 * when first needed and leaves the reason for a failure in Error. The reader refers to the
 * document, so it has to go before the document does.
 */
#include "pdf/content/textextract/TextExtractor.h"

#include "pdf/reader/passwords/ResolvePassword.h"

namespace tessivo::pdf::textextract {

TPDFGetText::TPDFGetText() = default;
TPDFGetText::~TPDFGetText()
{
    CloseFile();
}

void TPDFGetText::OpenFile()
{
    // A document still waiting for its password counts too: CloseFile must come before another
    // try.
    if (document_)
        return;
    document_ = std::make_unique<engine::TPDFDocument>();
    engine::TDocOpenParams params;
    params.NoPrompt = 1;
    // Without a password only remembered ones are tried; an encrypted file
    // then waits for CheckPassword.
    opened_ = document_->OpenFile(FileName, params, nullptr);
    Error = document_->OpenError;
}

void TPDFGetText::CloseFile()
{
    reader_.reset();
    document_.reset();
    opened_ = false;
}

void TPDFGetText::Create(const QString& fileName, bool& ok)
{
    TGetTextContent::Create(fileName, ok);
    CloseFile();
    OpenFile();
    // A file read up to its security handler is open: its password is
    // asked through CheckPassword.
    ok = opened_ || (document_ && document_->Doc().Encrypted);
    if (!ok)
        CloseFile();
}

bool TPDFGetText::CheckPassword(const QString& password, bool& unsupported)
{
    unsupported = false;
    if (!document_)
        return false;
    if (opened_)
        return document_->PasswordCallback(password, unsupported);
    // The handler's own verdict on an empty password tells an encryption
    // that cannot be used.
    if (!document_->PasswordCallback(QString(), unsupported) && unsupported)
        return false;
    if (password.isEmpty())
        return false;
    engine::TDocOpenParams params;
    params.NoPrompt = 1;
    // The password is tried on a second document, so a refused one leaves the waiting document in
    // place for the next attempt.
    auto reopened = std::make_unique<engine::TPDFDocument>();
    if (!reopened->OpenFile(FileName, params, &password)) {
        Error = reopened->OpenError;
        return false;
    }
    reader_.reset();
    document_ = std::move(reopened);
    opened_ = true;
    Error.clear();
    return true;
}

int32_t TPDFGetText::GetPageCount()
{
    return opened_ ? document_->PagesTree.Count : 0;
}

bool TPDFGetText::processPage(int32_t page)
{
    // In a document of 3 pages, page 3 is refused and reported as page 4.
    if (!opened_ || page < 0 || page >= GetPageCount()) {
        Error = opened_ ? QStringLiteral("there is no page %1").arg(page + 1) : PasswordNotAcceptedText();
        return false;
    }
    // CloseFile keeps this store, so CMapDataMissing still answers after it.
    if (!cmaps_)
        cmaps_ = std::make_shared<TCMapStore>(FindCMapFolder(), document_->Doc().Limits);
    if (!reader_)
        reader_ = std::make_unique<TPDFPageTextReader>(*document_, cmaps_);
    try {
        const bool read = reader_->ProcessPage(page);
        Error = reader_->Error;
        return read;
    } catch (const std::exception&) {
        Error = QStringLiteral("page %1 cannot be read").arg(page + 1);
        return false;
    }
}

bool TPDFGetText::GetPageText(int32_t page, QString& text, double charWidth, bool layout)
{
    text.clear();
    if (!processPage(page))
        return false;
    text = reader_->GetText(layout, charWidth);
    return true;
}

bool TPDFGetText::GetPageTextElements(int32_t page, std::vector<const TPDFTextElement*>& list)
{
    list.clear();
    lines_.clear();
    if (!processPage(page) || !reader_->TextObj())
        return false;
    // The reader owns these runs: CloseFile or a newly accepted password also ends them.
    reader_->TextObj()->Lines.GetElements(list, &lines_);
    return true;
}

engine::TPDFRectRec TPDFGetText::CropBox() const
{
    return reader_ ? reader_->CropBox : engine::TPDFRectRec{0, 0, 612, 792};
}

bool TPDFGetText::CMapDataMissing() const
{
    return cmaps_ && cmaps_->MissingData();
}

std::unique_ptr<TGetTextContent> CreatePDFTextExtractor(const QString& fileName)
{
    auto extractor = std::make_unique<TPDFGetText>();
    bool ok = false;
    extractor->Create(fileName, ok);
    // An encrypted file still waiting for its password passes here, with no pages until
    // CheckPassword accepts one.
    if (!ok)
        return nullptr;
    return extractor;
}

} // namespace tessivo::pdf::textextract
