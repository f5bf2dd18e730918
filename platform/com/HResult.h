/*
 * Defines results as signed 32-bit numbers whose top bit marks failure, so success is a plain sign
 * test. Named results with that bit set are written as unsigned bit patterns and converted at
 * compile time by hresultFromBits. Win32 errors stay small unsigned numbers and become results
 * only through HRESULT_FROM_WIN32. The loader, the library entry points and the GUID conversions
 * elsewhere in the platform answer with these values.
 */
#pragma once
// HRESULT and the Windows values that handlers and hosts exchange. The values
// are the Windows ones so that results travel unchanged through logs, D-Bus
// replies and the host's JSON.

#include "platform/com/ComTypes.h"

#include <QString>

using HRESULT = std::int32_t;

// Keeps the 32 bits and changes only how they are read: 0x80004005 becomes -2147467259. Failure
// values exceed the signed maximum, so the unsigned literal needs this explicit cast.
constexpr HRESULT hresultFromBits(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// Zero and every positive value count as success, so this test cannot tell S_OK from S_FALSE.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Zero stays S_OK, and a value with the top bit already set passes through, so converting a
// failure twice does no harm. Other errors keep their low 16 bits under 0x8007: 126 is 0x7E and
// becomes 0x8007007E. Do not pass a positive success code: S_FALSE would come out as the failure
// 0x80070001.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error)
{
    return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                            : hresultFromBits((error & 0x0000FFFFu) | 0x80070000u);
}

// Success codes.
constexpr HRESULT S_OK = 0;
// A success that means "no": DllCanUnloadNow returns it while the library is in use.
// CoFreeUnusedLibrariesEx therefore compares with S_OK; testing SUCCEEDED there would unload busy
// libraries.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT NOERROR = 0;

// General failures.
constexpr HRESULT E_UNEXPECTED = hresultFromBits(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = hresultFromBits(0x80004001u);
constexpr HRESULT E_NOINTERFACE = hresultFromBits(0x80004002u);
constexpr HRESULT E_POINTER = hresultFromBits(0x80004003u);
constexpr HRESULT E_ABORT = hresultFromBits(0x80004004u);
constexpr HRESULT E_FAIL = hresultFromBits(0x80004005u);
constexpr HRESULT E_PENDING = hresultFromBits(0x8000000Au);
constexpr HRESULT E_BOUNDS = hresultFromBits(0x8000000Bu);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = hresultFromBits(0x8000000Eu);
// Values starting 0x8007 carry a Win32 error in the low word, so this one equals
// HRESULT_FROM_WIN32(5).
constexpr HRESULT E_ACCESSDENIED = hresultFromBits(0x80070005u);
constexpr HRESULT E_HANDLE = hresultFromBits(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = hresultFromBits(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = hresultFromBits(0x80070057u);
constexpr HRESULT E_NOT_VALID_STATE = hresultFromBits(0x8007139Fu);

// Win32 errors as HRESULTs.
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_INVALID_DATA = 13;
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
// Unconverted, this is a positive number that SUCCEEDED accepts; createInProcess wraps it before
// returning it.
constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr std::uint32_t ERROR_CANCELLED = 1223;

// Class loading and registration.
constexpr HRESULT CLASS_E_NOAGGREGATION = hresultFromBits(0x80040110u);
// DllGetClassObject gives this for an unlisted class id and also when an exception is caught
// during the search or factory creation.
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresultFromBits(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = hresultFromBits(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = hresultFromBits(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = hresultFromBits(0x80040152u);
// CreateComObject's answer when no registered server fits the requested context, which includes a
// class registered only for a context not asked for.
constexpr HRESULT REGDB_E_CLASSNOTREG = hresultFromBits(0x80040154u);
constexpr HRESULT REGDB_E_IIDNOTREG = hresultFromBits(0x80040155u);
constexpr HRESULT SELFREG_E_TYPELIB = hresultFromBits(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = hresultFromBits(0x80040201u);
constexpr HRESULT CO_E_NOTINITIALIZED = hresultFromBits(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = hresultFromBits(0x800401F3u);
constexpr HRESULT CO_E_IIDSTRING = hresultFromBits(0x800401F4u);
constexpr HRESULT CO_E_APPNOTFOUND = hresultFromBits(0x800401F5u);
constexpr HRESULT CO_E_DLLNOTFOUND = hresultFromBits(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = hresultFromBits(0x800401F9u);
constexpr HRESULT CO_E_SERVER_STOPPING = hresultFromBits(0x80004018u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hresultFromBits(0x80080005u);
constexpr HRESULT RPC_E_SERVER_DIED = hresultFromBits(0x80010007u);
constexpr HRESULT RPC_E_DISCONNECTED = hresultFromBits(0x80010108u);

// Automation and type information.
constexpr HRESULT DISP_E_UNKNOWNNAME = hresultFromBits(0x80020006u);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresultFromBits(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = hresultFromBits(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = hresultFromBits(0x8002000Au);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hresultFromBits(0x8002802Bu);
constexpr HRESULT TYPE_E_TYPEMISMATCH = hresultFromBits(0x80028CA0u);

// Storage and streams.
constexpr HRESULT STG_E_INVALIDFUNCTION = hresultFromBits(0x80030001u);
// Not interchangeable with the converted Win32 error: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) is
// 0x80070002, so a caller handling both must test both.
constexpr HRESULT STG_E_FILENOTFOUND = hresultFromBits(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = hresultFromBits(0x80030003u);
constexpr HRESULT STG_E_ACCESSDENIED = hresultFromBits(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = hresultFromBits(0x80030006u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = hresultFromBits(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = hresultFromBits(0x80030009u);
constexpr HRESULT STG_E_WRITEFAULT = hresultFromBits(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = hresultFromBits(0x8003001Eu);
constexpr HRESULT STG_E_INVALIDPARAMETER = hresultFromBits(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = hresultFromBits(0x80030070u);
constexpr HRESULT STG_E_INVALIDFLAG = hresultFromBits(0x800300FFu);
constexpr HRESULT STG_E_REVERTED = hresultFromBits(0x80030102u);
// The top bit is clear, so SUCCEEDED holds, unlike the STG_E_ values around it.
constexpr HRESULT STG_S_CONVERTED = hresultFromBits(0x00030200u);
// Equal to HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), since 122 is 0x7A.
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = hresultFromBits(0x8007007Au);
constexpr HRESULT INPLACE_S_TRUNCATED = hresultFromBits(0x000401A0u);

// Data objects and drag and drop.
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = hresultFromBits(0x80040003u);
constexpr HRESULT OLE_E_NOTRUNNING = hresultFromBits(0x80040005u);
constexpr HRESULT DV_E_FORMATETC = hresultFromBits(0x80040064u);
constexpr HRESULT DV_E_TYMED = hresultFromBits(0x80040069u);
constexpr HRESULT DV_E_LINDEX = hresultFromBits(0x80040068u);
constexpr HRESULT DV_E_DVASPECT = hresultFromBits(0x8004006Bu);
constexpr HRESULT DATA_S_SAMEFORMATETC = hresultFromBits(0x00040130u);
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = hresultFromBits(0x80040100u);
// Both this and DRAGDROP_S_CANCEL pass SUCCEEDED, so a drop and a cancel can be told apart only by
// comparing the value.
constexpr HRESULT DRAGDROP_S_DROP = hresultFromBits(0x00040100u);
constexpr HRESULT DRAGDROP_S_CANCEL = hresultFromBits(0x00040101u);

// Filters (full-text chunks).
constexpr HRESULT FILTER_E_END_OF_CHUNKS = hresultFromBits(0x80041700u);
constexpr HRESULT FILTER_E_NO_MORE_TEXT = hresultFromBits(0x80041701u);
constexpr HRESULT FILTER_E_NO_MORE_VALUES = hresultFromBits(0x80041702u);
constexpr HRESULT FILTER_E_ACCESS = hresultFromBits(0x80041703u);
// Despite sitting among failures, this has the top bit clear and passes SUCCEEDED.
constexpr HRESULT FILTER_W_MONIKER_CLIPPED = hresultFromBits(0x00041704u);
constexpr HRESULT FILTER_E_NO_TEXT = hresultFromBits(0x80041705u);
constexpr HRESULT FILTER_E_NO_VALUES = hresultFromBits(0x80041706u);
constexpr HRESULT FILTER_E_EMBEDDING_UNAVAILABLE = hresultFromBits(0x80041707u);
constexpr HRESULT FILTER_E_LINK_UNAVAILABLE = hresultFromBits(0x80041708u);
// This and FILTER_S_LAST_VALUES are successes, so a loop that stops only on FAILED carries on
// after them.
constexpr HRESULT FILTER_S_LAST_TEXT = hresultFromBits(0x00041709u);
constexpr HRESULT FILTER_S_LAST_VALUES = hresultFromBits(0x0004170Au);
constexpr HRESULT FILTER_E_PASSWORD = hresultFromBits(0x8004170Bu);
constexpr HRESULT FILTER_E_UNKNOWNFORMAT = hresultFromBits(0x8004170Cu);

namespace tessivo::platform {

// "0x80004005": eight upper-case hexadecimal digits, as the host and the probe print results.
QString hresultText(HRESULT hr);

} // namespace tessivo::platform
