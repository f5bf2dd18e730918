#pragma once
// What a PDF file says about itself, read without building a document model:
// the Info values of the standard and custom metadata fields, the catalog's
// XMP packet as the second source, the page count, the version, the
// encryption level, the file's size and date. The cross-reference data is
// followed only until the trailer, Info, catalog, page tree root, metadata
// and /Encrypt objects are known.

#include "pdf/content/metadata/GetSetInfoTypes.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct IStream;

namespace tessivo {

// The lines of one classic cross-reference section; an empty line is not
// added (Add answers -1), so blank lines between entries never shift the
// entries of a subsection.
class TGetInfoStringList {
public:
    int Add(const QByteArray& text);
    int Count() const { return int(items_.size()); }
    const QByteArray& operator[](int index) const { return items_[size_t(index)]; }
    const std::vector<QByteArray>& Lines() const { return items_; }
    void Clear() { items_.clear(); }

private:
    std::vector<QByteArray> items_;
};

class TPDFInfo {
public:
    TPDFInfo();
    ~TPDFInfo();
    TPDFInfo(const TPDFInfo&) = delete;
    TPDFInfo& operator=(const TPDFInfo&) = delete;

    // The open file's reader state. ReadInfo reads from Reader.Stream as it
    // stands, so a caller may also put a device of its own there.
    pdf::TPDFStruct Reader;
    QString FileName;
    int64_t WriteStart = 0;
    int64_t InfoOffset = 0; // counted from the header
    QByteArray UpdateText;
    QByteArray MetadataText;
    int64_t MetadataOffset = 0; // of the catalog's Metadata object; 0 when none or unreadable
    int32_t MetadataObjNum = 0;
    int32_t LastError = 0;      // errno of the last failed open or write, 0 otherwise
    // The last reading stopped at the encryption: no password given, stored
    // or typed opened the document, so its strings could not be read.
    bool PasswordMissing = false;
    bool KeepFileTime = false;  // writes through this object keep the file's last-write time
    // The password dialog may be shown while a password is resolved.
    bool promptForPassword = true;
    // Tried first when the file needs a password (never stored).
    QString Password;
    // The password that opened the document in the last reading; empty when
    // none was needed or none did.
    QString OpenedWithPassword;
    // Caps for everything read from the file, the packet's decoded length included.
    pdf::TPDFLimits Limits = pdf::DefaultPDFLimits();

    // Opens for reading only, or for reading and writing; never changes the
    // file's mode. False with LastError when the file cannot be opened.
    bool OpenFile(const QString& fileName, bool forWriting);
    bool CloseFile();
    // GetInfoEx with MetadataFields(), every configured field and custom
    // date fields as display dates.
    bool GetInfo(const QString& fileName, TInfoDic& info, bool localeDates);
    // Opens the file for reading (false when that fails), reads count fields
    // (InfoFieldCount of it) and closes the file: ReadInfo's result.
    bool GetInfoEx(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int count,
                   bool localeDates, bool customDatesAsDisplay);
    // The reader over Reader.Stream; fileName names the file for its date
    // and for the remembered passwords (may be empty). True when pages,
    // values or a password-protected handler were found.
    bool ReadInfo(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int n,
                  bool localeDates, bool customDatesAsDisplay);

    // ReadInfo over an outside stream instead of a file: no file is opened
    // and the document has no file name (no file date, no remembered
    // password by name). customCount custom fields are read (InfoFieldCount
    // of it). The stream is left where reading ended and is not kept.
    bool ReadInfoFromStream(IStream* stream, TInfoDic& info, bool localeDates, bool customDatesAsDisplay,
                            const TPDFMetadataFieldsList& fields, int customCount);
    // WriteInfo onto an outside stream: the update is built whole, then
    // appended to the stream, whose old bytes all stay as they were (the
    // packet is never overwritten in place and an earlier update of ours is
    // not replaced, since a stream cannot be given a copy's place). A write
    // that fails part-way cuts the stream back to its old size. The stream
    // is left at its new end and is not kept.
    bool WriteInfoToStream(IStream* stream, TInfoDic& info, const QString& separator, bool promptAllowed,
                           bool append, const TPDFMetadataFieldsList& fields, int customCount);

    // Writes the Present entries of info (1..9 and the custom fields of
    // MetadataFields) into fileName: SetInfoEx with the process's field list
    // and every configured field.
    bool SetInfo(const QString& fileName, TInfoDic& info, bool promptAllowed, bool append,
                 const QString& separator);
    // The same with the prompt allowed, no append and no separator.
    bool SetInfo(const QString& fileName, TInfoDic& info);
    // Opens fileName for writing (false with LastError when that fails),
    // runs WriteInfo with InfoFieldCount(count) entries and closes it.
    bool SetInfoEx(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int count,
                   bool promptAllowed, bool append, const QString& separator);
    // Entries 1..n of info whose Present flag is set become the file's new
    // Info values (an empty value removes the entry) and its XMP packet's,
    // in one small incremental update that replaces the previous one this
    // program wrote. Old Info entries it does not change are kept; the
    // program's mark is dropped. With append, a text value is added to the
    // old one behind separator (and the result stored into info). The
    // packet is overwritten in place when the new one fits, else written as
    // a new Metadata object of the same number. Everything happens on a copy
    // that replaces the file only when complete, keeping its mode and owner
    // (and its times with KeepFileTime); a file that carries a signature
    // keeps every byte it has. False (the file as it was) when the file
    // cannot be read, the password is refused or the result cannot be
    // written; LastError then holds the errno where there is one.
    bool WriteInfo(const QString& fileName, TInfoDic& info, const TPDFMetadataFieldsList& fields, int n,
                   bool promptAllowed, bool append, const QString& separator);
    // Removes, on a copy that replaces the file, the Info dictionary
    // (clearInfo), the catalog's XML metadata stream (clearDocument) and the
    // other XML metadata streams (clearComponents). A signed file is never
    // changed: false with LastError EPERM. False also when the file cannot be
    // read or written. With nothing asked the file is only read: true when
    // it reads as a PDF file, its bytes as they were.
    bool RemoveMetadata(const QString& fileName, bool clearInfo, bool clearComponents, bool clearDocument);
    // Why the last write or removal failed, for people; empty after success.
    QString LastErrorText;

    // The packet a document without one gets (215 bytes).
    static QByteArray NewXMPPacketTemplate();

    // Turns pages of fileName by angle degrees clockwise: a right angle
    // through /Rotate (on the pages, or on the root of the page tree when
    // every page turns), any rest by a rotation matrix put before each
    // page's content, the page boxes enlarged to hold the turned content or,
    // with resizeContent, the content fitted into the page. pages holds
    // 0-based page indexes (any order); empty means every page. The changes
    // go into an appended update; an unchanged-length dictionary of a plain
    // object is overwritten in place instead, except in a file that carries
    // a signature, whose signed bytes never change. Everything is done on a
    // copy that replaces the file (or becomes target) only when every step
    // succeeded; with KeepFileTime the result keeps the file's times. True
    // when the pages could be turned, also when nothing had to change; false
    // (the file as it was) when the file, its cross-reference data, catalog
    // or page tree cannot be read whole, or the result cannot be written
    // (LastError then holds the errno).
    bool RotatePages(const QString& fileName, const std::vector<int32_t>& pages, bool resizeContent, float angle,
                     const QString& target = {});

private:
    struct ReadState;
    void askPassword(pdf::TPDFStruct& document);
    bool authenticate(const QString& password, bool& unsupported);
    bool usableForPasswords() const;
    bool loadWholeXref();
    int32_t pageCountOf(QByteArray pagesText);
    void readClassic(ReadState& s, const QByteArray& newestSection);
    void readMissingObjects(ReadState& s);
    void readInfoDictionary(ReadState& s);
    void readPacket(ReadState& s);
    QByteArray readValue(ReadState& s, const QByteArray& text, int32_t& pos, uint8_t type,
                         const pdf::TPDFObjectRef& holder, bool holderInObjectStream, int depth);
    void setDate(ReadState& s, int entry, FILETIME ft);

    struct WriteState;
    // 0 written over the old packet, 1 left as it was, 2 MetadataText holds
    // a new packet for a new object of the same number.
    int OverwriteMetadataPacket(WriteState& w);
    // The packet with the Present values of w; inPlace pads it to its old
    // length when it got shorter. foreignChanged: a changed custom field lies
    // outside the pdfx namespace.
    bool UpdateXMPPacket(WriteState& w, QByteArray& packet, bool inPlace, int64_t oldLength, bool& foreignChanged);
    bool prepareWrite(WriteState& w);

    std::unique_ptr<QFile> file_;
    // Set while WriteInfoToStream runs: Reader.Stream is the caller's
    // stream, written in place and only at its end.
    bool outsideStream_ = false;
    bool forWriting_ = false;
    bool haveWriteTime_ = false;
    int64_t writeTimeSec_ = 0;
    int64_t writeTimeNsec_ = 0;
    bool passwordAsked_ = false;
    bool wholeXref_ = false;
    bool startFound_ = false; // the file has a "startxref"
};

// Told of the file name each time TPDFInfo::OpenFile runs (tests count the
// opens through it); an empty function removes it.
using TInfoOpenObserver = std::function<void(const QString& fileName)>;
void SetInfoOpenObserver(TInfoOpenObserver observer);

} // namespace tessivo
