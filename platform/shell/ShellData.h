#pragma once
// The host's side of the carriers: a data object that offers a list of files
// as CF_HDROP, a stream over a file descriptor, global memory blocks that
// know their size, and the Windows helpers that read them.

#include "platform/shell/ShellInterfaces.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Global memory: a heap block that carries its size, so that readers can
// bound what they read.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T size);
SIZE_T GlobalSize(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block); // null on success, as on Windows
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// The CF_HDROP block: this header, then UTF-16 names each ending in a
// terminator, then one more terminator.
struct DROPFILES {
    DWORD pFiles = sizeof(DROPFILES); // offset of the first name
    POINT pt;
    BOOL fNC = FALSE;
    BOOL fWide = TRUE;
};
using HDROP = HGLOBAL;

// index 0xFFFFFFFF: the number of files. buffer null: the name's length
// without its terminator. Otherwise copies the name (cut to size - 1) and
// returns the characters copied. 0 for a bad block or index.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);

// Frees a medium as its owner asks: pUnkForRelease when set, else the block.
void ReleaseStgMedium(STGMEDIUM* medium);

namespace tessivo::platform::shell {

// A data object holding the files (GetData answers CF_HDROP in TYMED_HGLOBAL).
HRESULT createFileDataObject(const QStringList& files, IDataObject** object);

// The files of a data object's CF_HDROP; empty when it offers none.
QStringList filesFromDataObject(IDataObject* data);

// A copy of a data object's CF_HDROP block (asked for in TYMED_HGLOBAL,
// the medium released afterwards); empty when it offers none.
QByteArray hdropBlockOf(IDataObject* data);

// The names of a CF_HDROP block of size bytes, wide (UTF-16) or narrow (the
// local 8-bit encoding) as its header says. Everything is read within the
// block: an offset before the names' place or past the end gives none, and
// a last name without its terminator is no name.
QStringList filesFromHDropBlock(const void* block, std::size_t size);

// A stream over a file, opened with an STGM mode (read, write or read/write;
// STGM_CREATE makes or empties it). Stat names the file unless asked not to.
// Failures: STG_E_FILENOTFOUND, STG_E_ACCESSDENIED, STG_E_INVALIDFLAG.
HRESULT createFileStream(const QString& path, DWORD mode, IStream** stream);

// Asked of a stream made by createFileStream: the descriptor of the file it
// reads, so that a copy of the stream can open the same file (not the same
// name) again. The stream keeps the descriptor.
struct IFileStreamDescriptor : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{0D50580C-F68C-4349-BE32-368B9DFA7D22}");
    using Base = IUnknown;
    virtual int FileDescriptor() = 0;

protected:
    ~IFileStreamDescriptor() = default;
};

// Copies text into a fixed buffer, cut to fit with its terminator.
void copyToWide(const QString& text, WCHAR* buffer, std::size_t size);

} // namespace tessivo::platform::shell

namespace tessivo {

// The name the stream reports in its statistics (asked with the default
// flag); its memory is freed. Empty when there is no stream, the query fails
// or the stream has no name.
QString GetIStreamName(IStream* stream);

} // namespace tessivo
