// ImageFile: a rendered page held as the bytes of a BMP file, with the
// values scripts read of a picture and SaveFile, which never replaces a file.

#include "core/files/SafeOutput.h"
#include "scripting/runtime/ScriptRuntime.h"

#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <cmath>

namespace tessivo::scripting::runtime {

using platform::com::ComPtr;

namespace {

// Zeros are the defaults and also the answer for bytes without a usable header, so a reader of
// these values cannot tell the two cases apart.
struct TBmpValues {
    std::int32_t Width = 0, Height = 0, Depth = 0;
    // Dots per inch as whole numbers kept in a double: 3780 pixels per metre times 0.0254 is
    // 96.012, which becomes 96.
    double HorizontalDPI = 0, VerticalDPI = 0;
};

// The header values of a BMP file; zeros where the bytes hold none.
TBmpValues bmpValues(const QByteArray& bmp)
{
    TBmpValues v;
    // The 14-byte file header and the 40-byte info header make 54 bytes. The furthest read below
    // ends at byte 46, so this test must come before any of them.
    if (bmp.size() < 54 || !bmp.startsWith("BM"))
        return v;
    const auto* p = reinterpret_cast<const uchar*>(bmp.constData());
    v.Width = qFromLittleEndian<qint32>(p + 18);
    // A negative height marks a BMP whose rows run from the top down; scripts get the plain size.
    v.Height = std::abs(qFromLittleEndian<qint32>(p + 22));
    v.Depth = qFromLittleEndian<quint16>(p + 28);
    // Pixels per metre, as BMP keeps the resolution.
    v.HorizontalDPI = std::round(qFromLittleEndian<qint32>(p + 38) * 0.0254);
    v.VerticalDPI = std::round(qFromLittleEndian<qint32>(p + 42) * 0.0254);
    return v;
}

// The value is captured by copy, so the member keeps giving what it held at creation. Only get is
// set.
DispatchMember value(const char* name, Variant v)
{
    DispatchMember m;
    m.name = QString::fromLatin1(name);
    m.get = [v](MemberCall& c) {
        *c.result = v;
        return S_OK;
    };
    return m;
}

HRESULT raise(MemberCall& c, int number, const QString& about = QString())
{
    QString text = runtimeErrorText(number);
    if (!about.isEmpty())
        text += QStringLiteral(": '%1'").arg(about);
    return c.raiseNumber(number, text);
}

// FileData: the bytes as an array of bytes (BinaryData).
ComPtr<IDispatch> vectorObject(std::shared_ptr<const QByteArray> bytes)
{
    DispatchMember binary;
    binary.name = QStringLiteral("BinaryData");
    binary.get = [bytes](MemberCall& c) {
        // Each byte becomes one value of the script's array.
        if (std::size_t(bytes->size()) > scriptHeapLimit() / sizeof(Variant))
            return raise(c, rtOutOfMemory);
        // The test above divides the limit instead of multiplying the size, so it cannot overflow,
        // and it runs before reserve asks for the memory.
        std::vector<Variant> values;
        values.reserve(std::size_t(bytes->size()));
        for (char b : *bytes)
            values.push_back(Variant::fromUI1(static_cast<std::uint8_t>(b)));
        *c.result = Variant::fromArray(SafeArray::fromValues(std::move(values)));
        return S_OK;
    };
    DispatchMember count = value("Count", Variant::fromInt(std::int32_t(bytes->size())));
    return DispatchObject::create(QStringLiteral("Vector"), {binary, count});
}

} // namespace

// FileData and SaveFile share one constant buffer through the shared_ptr in their lambdas, so a
// script may keep the vector after it lets go of the image. Bytes without a BMP header still make
// an object, with zeros for its sizes.
ComPtr<IDispatch> createImageFile(QByteArray bmp)
{
    auto bytes = std::make_shared<const QByteArray>(std::move(bmp));
    const TBmpValues v = bmpValues(*bytes);
    std::vector<DispatchMember> m;
    m.push_back(value("Width", Variant::fromInt(v.Width)));
    m.push_back(value("Height", Variant::fromInt(v.Height)));
    m.push_back(value("HorizontalResolution", Variant::fromDouble(v.HorizontalDPI)));
    m.push_back(value("VerticalResolution", Variant::fromDouble(v.VerticalDPI)));
    m.push_back(value("PixelDepth", Variant::fromInt(v.Depth)));
    m.push_back(value("FileExtension", Variant::fromString(QStringLiteral("bmp"))));
    m.push_back(value("FormatID", Variant::fromString(QString::fromLatin1(ImageFileBmpFormatID))));
    DispatchMember fileData;
    fileData.name = QStringLiteral("FileData");
    // Each read makes a new Vector over the same bytes; the array itself is built only when
    // BinaryData is read.
    fileData.get = [bytes](MemberCall& c) {
        *c.result = Variant::fromDispatch(vectorObject(bytes).get());
        return S_OK;
    };
    m.push_back(fileData);
    DispatchMember save;
    save.name = QStringLiteral("SaveFile");
    save.method = [bytes](MemberCall& c) {
        const Variant& a = c.arg(0);
        // Empty and Null count as no name and are refused below, before their text form could
        // become a file name.
        const QString name = a.type() == VarType::Empty || a.type() == VarType::Null ? QString() : a.toText();
        if (name.isEmpty())
            return raise(c, rtInvalidCall);
        // An existing file is never replaced, also not one that appears
        // while the picture is written.
        if (QFileInfo::exists(name) || QFileInfo(name).isSymLink())
            return raise(c, rtFileExists, name);
        // The isSymLink test above is needed because exists follows links and answers false for
        // one whose target is gone.
        TSafeOutputOptions options;
        options.mustNotExist = true;
        options.replaceLink = true;
        int error = 0;
        if (!WriteFileSafely(name, *bytes, options, &error)) {
            // EEXIST gives the same error as the early test, so a script sees one result whether
            // the file was there before or appeared during the write. An error left at 0 ends in
            // the default case.
            switch (error) {
            case EEXIST: return raise(c, rtFileExists, name);
            case ENOENT:
            case ENOTDIR: return raise(c, rtPathNotFound, name);
            case EACCES:
            case EPERM:
            case EROFS: return raise(c, rtPermissionDenied, name);
            default: return raise(c, rtInvalidCall, name);
            }
        }
        return S_OK;
    };
    m.push_back(save);
    return DispatchObject::create(QStringLiteral("ImageFile"), std::move(m));
}

} // namespace tessivo::scripting::runtime
