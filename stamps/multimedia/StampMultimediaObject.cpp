/*
 * Keeps a media clip with its player, resources, scripts and poster as a stamp and writes it to a
 * PDF as a rich media annotation. In the model it is a compressed property list followed by the
 * files it carries, and SaveToStream and LoadFromStream must walk those files in one order. On
 * output, ResetForDocument or WriteResources clears RichMediaText; the first WriteAnnotation then
 * has writeRichMedia write the shared objects and keep their references in that text, and later
 * pages add one annotation each. Object numbers pass through a counter, and the owner's tables let
 * stamps share files, posters and opacity states.
 */
#include "StampMultimediaObject.h"

#include "stamps/objects/StampFileRecord.h"
#include "stamps/objects/StampImageObject.h"

#include "core/files/TempFiles.h"
#include "core/streaming/ComponentValues.h"
#include "core/streaming/ZStreams.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/stamp/StampStream.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>

namespace tessivo::stamps {

using namespace tessivo::pdf::engine;

namespace {

// Widens to qlonglong so that object numbers, sizes and offsets format through one overload.
QByteArray num(int64_t n) { return QByteArray::number(qlonglong(n)); }

// Keys of the model's per-output resource table; a prefix keeps them apart
// from the other kinds' keys.
QByteArray assetKey(const QString& value) { return "mm-asset:" + value.toUtf8(); }

// Ordinal, boolean, enumeration, set and single properties are always
// stored, texts only when not empty. A size of 0 (the page box's) is stored
// too: left out, it would read back as the default of 100.
void writeProperty(TValueWriter& w, const QMetaProperty& p, const void* gadget)
{
    // Flags must be tested before enumerations, because the meta system reports a flag type as an
    // enumeration type too. The last branch takes whatever is left as a QByteArray, so a property
    // of a new type needs a branch of its own here and in readProperty.
    const QVariant v = p.readOnGadget(gadget);
    TStreamValue value;
    if (p.isFlagType()) {
        // A set is stored as the names of its members, not as bits, so the numeric values may
        // change without harm to saved models while the key names may not. A key of value 0
        // matches no bit and is left out.
        const QMetaEnum e = p.enumerator();
        const int bits = v.toInt();
        value.Type = TValueType::vaSet;
        for (int i = 0; i < e.keyCount(); ++i)
            if (bits & e.value(i))
                value.Set.push_back(e.key(i));
    } else if (p.isEnumType()) {
        value.Type = TValueType::vaIdent;
        value.Bytes = p.enumerator().valueToKey(v.toInt());
    } else if (p.metaType().id() == QMetaType::Float) {
        value.Type = TValueType::vaSingle;
        value.Real = double(v.toFloat());
    } else if (p.metaType().id() == QMetaType::Bool) {
        value.Type = v.toBool() ? TValueType::vaTrue : TValueType::vaFalse;
    } else if (p.metaType().id() == QMetaType::Int) {
        value = IntegerValue(v.toInt());
    } else if (p.metaType().id() == QMetaType::QString) {
        if (v.toString().isEmpty())
            return;
        // Wide text keeps its characters in full; the byte texts of the last branch go out
        // unconverted as an ANSI string.
        value = WideStringValue(v.toString());
    } else {
        if (v.toByteArray().isEmpty())
            return;
        value = AnsiStringValue(v.toByteArray());
    }
    w.WriteProperty(TStreamProperty{p.name(), value});
}

// Reads the text forms of a stream value as Unicode. The two plain forms go through the ANSI code
// page, the others carry their own encoding. The flag ok is what tells an empty text from a value
// that is no text at all.
QString textOf(const TStreamValue& v, bool& ok)
{
    ok = true;
    switch (v.Type) {
    case TValueType::vaString:
    case TValueType::vaLString:
        return CodePageToWideStr(v.Bytes, kAnsiCodePage);
    case TValueType::vaUTF8String:
        return QString::fromUtf8(v.Bytes);
    case TValueType::vaWString:
        return QString::fromUtf16(v.Wide.data(), qsizetype(v.Wide.size()));
    default:
        ok = false;
        return {};
    }
}

// A value of the wrong type for a known property is taken as the class
// library takes it: the property is left as it was.
void readProperty(const QMetaProperty& p, void* gadget, const TStreamValue& v)
{
    // The order of the tests mirrors writeProperty. Numbers and texts are accepted in more forms
    // than writeProperty produces, so that a float stored as a small integer or as an extended
    // value still loads.
    bool ok = false;
    if (p.isFlagType()) {
        if (v.Type != TValueType::vaSet)
            return;
        // The bits are gathered from zero, so the stored set replaces the old one instead of
        // adding to it. A member name that the enumeration lacks is dropped and the rest of the
        // set still counts.
        const QMetaEnum e = p.enumerator();
        int bits = 0;
        for (const QByteArray& m : v.Set) {
            const int bit = e.keyToValue(m.constData(), &ok);
            if (ok)
                bits |= bit;
        }
        // QFlags properties take their int through the meta type.
        QVariant flags(p.metaType());
        // Copies a whole int into the variant's storage, so a flag or enumeration type used as a
        // property must be stored in the size of an int. The enumeration branch below relies on
        // the same.
        std::memcpy(flags.data(), &bits, sizeof bits);
        p.writeOnGadget(gadget, flags);
    } else if (p.isEnumType()) {
        if (v.Type != TValueType::vaIdent)
            return;
        const int value = p.enumerator().keyToValue(v.Bytes.constData(), &ok);
        if (!ok)
            return;
        // The variant is made with the property's own type, so that it is written back as the
        // enumeration and not as a plain int.
        QVariant e(p.metaType());
        std::memcpy(e.data(), &value, sizeof value);
        p.writeOnGadget(gadget, e);
    } else if (p.metaType().id() == QMetaType::Float) {
        if (v.Type == TValueType::vaSingle || v.Type == TValueType::vaDouble)
            p.writeOnGadget(gadget, float(v.Real));
        else if (v.Type == TValueType::vaExtended)
            p.writeOnGadget(gadget, float(ExtendedToDouble(v.Ext)));
        else if (v.Type == TValueType::vaInt8 || v.Type == TValueType::vaInt16 || v.Type == TValueType::vaInt32)
            p.writeOnGadget(gadget, float(v.Int));
    } else if (p.metaType().id() == QMetaType::Bool) {
        if (v.Type == TValueType::vaFalse || v.Type == TValueType::vaTrue)
            p.writeOnGadget(gadget, v.Type == TValueType::vaTrue);
    } else if (p.metaType().id() == QMetaType::Int) {
        if (v.Type == TValueType::vaInt8 || v.Type == TValueType::vaInt16 || v.Type == TValueType::vaInt32)
            p.writeOnGadget(gadget, int(v.Int));
    } else if (p.metaType().id() == QMetaType::QString) {
        const QString text = textOf(v, ok);
        if (ok)
            p.writeOnGadget(gadget, text);
    } else {
        // Plain strings are taken byte for byte, the counterpart of the unconverted write. Wide
        // and UTF-8 values have to go through the ANSI code page first, as the property holds ANSI
        // bytes.
        if (v.Type == TValueType::vaString || v.Type == TValueType::vaLString) {
            p.writeOnGadget(gadget, v.Bytes);
        } else {
            const QString text = textOf(v, ok);
            if (ok)
                p.writeOnGadget(gadget, WideToAnsiStr(text));
        }
    }
}

// Puts the pairs of SplitMMLines back into lines. A line that had no equals sign gains one ("clip"
// becomes "clip="), which splits into the same pair again.
QStringList joinLines(const std::vector<TMMLine>& lines)
{
    QStringList out;
    for (const TMMLine& l : lines)
        out << l.Name + QLatin1Char('=') + l.Value;
    return out;
}

// These tables are indexed directly by the enumerations ActivateType, DeactivateType, the window
// alignments and Border. Their entries must stay in the order of the enumerators, and a new
// enumerator needs an entry here.
const char* const kActivation[] = {"XA", "PO", "PV"};
const char* const kDeactivation[] = {"XD", "PC", "PI"};
const char* const kAlign[] = {"Near", "Center", "Far"};
const int kBorderWidth[] = {0, 1, 3, 5};

// The per-output image of a poster file, shared by the objects that show it.
struct TPosterImage : TStampOwnedObject {
    // Poster key that writeRichMedia looks for among the owner's output objects. The pixel size is
    // kept beside the object number so that another stamp can fit the same picture without loading
    // it again.
    QByteArray Key;
    int32_t Number = 0;
    int32_t PixelWidth = 0;
    int32_t PixelHeight = 0;
};

// The temporary playlist goes whatever happens to the output.
struct TRemoveOnExit {
    // Empty while no playlist was made. The name is set before the file is opened, so a playlist
    // that was only partly written is removed as well.
    QString File;
    ~TRemoveOnExit()
    {
        if (!File.isEmpty())
            QFile::remove(File);
    }
};

// Ends writeRichMedia from any depth of its helpers. It is caught there and turned into a result
// of false, so it does not reach the callers.
class EWriteFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

// ---- Helpers -----------------------------------------------------------------------------

std::vector<TMMLine> SplitMMLines(const QString& text)
{
    // Cuts the text into name and value at the first equals sign of a line: "a=b=c" gives "a" and
    // "b=c", a line without one gives a name and an empty value. Blank lines are skipped, so an
    // index such as the activation script's 0 counts non-blank lines. The pair of carriage return
    // and line feed stands first in the pattern so that it matches as one break.
    std::vector<TMMLine> out;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            out.push_back({line, QString()});
        else
            out.push_back({line.left(eq), line.mid(eq + 1)});
    }
    return out;
}

// Sorts a source by its extension first and by its host only when the extension says nothing. The
// result 1 stands for Flash, 2 for audio and playlists, 3 for video files, 4 and 5 for the two
// clip sites, 0 for anything else. Saving and loading both compare with 1 to decide whether a
// player file is carried.
int GetMediaKind(const QString& fileOrURL)
{
    QString part = fileOrURL;
    if (IsURL(fileOrURL)) {
        // The extension is looked for in the last path segment alone, otherwise a dot in the host
        // would pass for one. A last segment "clip.MP4?start=5" is cut to "clip.MP4" and gives
        // ".mp4", which is kind 3.
        part = fileOrURL.mid(fileOrURL.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype q = part.indexOf(QLatin1Char('?'));
        if (q >= 0)
            part = part.left(q);
    }
    const qsizetype dot = part.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? part.mid(dot).toLower() : QString();
    if (ext == QLatin1String(".swf"))
        return 1;
    if (ext == QLatin1String(".mp3") || ext == QLatin1String(".xspf"))
        return 2;
    static const QStringList video = {".flv", ".f4v", ".mov", ".mp4", ".m4v", ".3gp", ".3g2"};
    if (!ext.isEmpty() && video.contains(ext))
        return 3;
    // The clip sites are told by the URL's host itself, so that a look-alike
    // ("youtube.com.example.org", a path or query naming the site) is not
    // taken for them.
    const QString host = URLHost(fileOrURL);
    // The leading dot in the suffix test admits subdomains but not a longer name that merely ends
    // in the same letters. A local file has an empty host and falls through to 0.
    if (host == QLatin1String("youtube.com") || host.endsWith(QLatin1String(".youtube.com")) ||
        host == QLatin1String("youtu.be"))
        return 4;
    if (host == QLatin1String("vimeo.com") || host == QLatin1String("www.vimeo.com"))
        return 5;
    return 0;
}

// Peels the host out of a URL in steps whose order matters: first everything after the authority
// goes, then the user part, then the port, then case and trailing dots. The authority
// "me@Host.:80" becomes "Host.:80", "Host." and at last "host". Text without a scheme before "://"
// gives an empty host.
QString URLHost(const QString& text)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme <= 0)
        return {};
    QString authority = text.mid(scheme + 3);
    // A backslash ends the authority too, as browsers read it like a slash; without it the text
    // behind it would count as part of the host.
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#'), QLatin1Char('\\')}) {
        const qsizetype end = authority.indexOf(stop);
        if (end >= 0)
            authority.truncate(end);
    }
    // The last at sign counts, since a user part may hold others. When there is none, lastIndexOf
    // gives -1 and the whole authority is kept.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const qsizetype port = authority.indexOf(QLatin1Char(':'));
    if (port >= 0)
        authority.truncate(port);
    authority = authority.toLower();
    while (authority.endsWith(QLatin1Char('.')))
        authority.chop(1);
    return authority;
}

// An extension outside the table gives an empty type, and writeRichMedia then leaves the Subtype
// entry out. The table is narrower than the list in GetMediaKind: a ".mov" file is video there but
// has no type here.
QByteArray GetMediaMimeType(const QString& file)
{
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? file.mid(dot).toLower() : QString();
    static const std::pair<const char*, const char*> table[] = {
        {".mp3", "audio/mpeg"}, {".flv", "video/x-flv"}, {".mp4", "video/mp4"}, {".mid", "audio/midi"},
        {".swf", "application/x-shockwave-flash"}, {".wma", "audio/x-ms-wma"}};
    for (const auto& [e, type] : table)
        if (ext == QLatin1String(e))
            return type;
    return {};
}

// Applied to the asset names, the player's name and the name of the event script. Since a file
// specification and its entry in the asset tree are made from the same result, both show the same
// name: "a;b.mp3" is "ab.mp3" in both.
QString RemoveSemicolons(const QString& name)
{
    QString out = name;
    out.remove(QLatin1Char(';'));
    return out;
}

// With useNames the locations are the track names, otherwise the values, which can be paths of
// this machine. Markup characters are escaped, so an ampersand in a name does not break the XML. A
// short write gives false.
bool WriteXSPFPlaylist(const std::vector<TMMLine>& list, bool useNames, QIODevice& stream)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\r\n<trackList>\r\n";
    for (const TMMLine& l : list)
        text += "<track><location>" + (useNames ? l.Name : l.Value).toHtmlEscaped().toUtf8() +
                "</location></track>\r\n";
    text += "</trackList>\r\n</playlist>";
    return stream.write(text) == text.size();
}

// ---- The object -------------------------------------------------------------------------

TStampMultimediaObject::TStampMultimediaObject(TStampObjectList* owner, int32_t version) : TStampObject(owner, version)
{
    // The kind must agree with the one RegisterStampMultimediaKind registers this class under.
    Kind = skMultimedia;
    Anchor = recPTopLeft;
    Preview = QImage(1, 1, QImage::Format_RGB888);
    Changed = 1;
}

// Copies the base part from any stamp and the rest only from another multimedia stamp. The loop
// starts at propertyOffset because inherited properties are the base class's affair. The poster
// fields and RichMediaText are copied by hand after it, so a new member that is not a property
// must be added there too.
void TStampMultimediaObject::Assign(const TStampObject& source)
{
    TStampObject::Assign(source);
    const auto* s = dynamic_cast<const TStampMultimediaObject*>(&source);
    if (!s)
        return;
    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        p.writeOnGadget(this, p.readOnGadget(s));
    }
    PosterFilename = s->PosterFilename;
    PosterEmbedded = s->PosterEmbedded;
    // A deep copy, so that the two stamps do not share pixel data.
    PosterGraphic = s->PosterGraphic.copy();
    // The text holds object numbers of the current output; it has to be cleared by
    // ResetForDocument or WriteResources before the copy goes into another one.
    RichMediaText = s->RichMediaText;
}

QString TStampMultimediaObject::GetDisplayName() const
{
    return IsURL(MediaFilename) ? MediaFilename : QFileInfo(MediaFilename).fileName();
}

// An embedded flag without a file is dropped, as there would be nothing to carry. A file that does
// not load as a picture keeps its name and leaves PosterGraphic null; the output works from the
// file name, not from PosterGraphic.
void TStampMultimediaObject::SetPosterFile(const QString& file, bool embedded)
{
    PosterFilename = file;
    PosterEmbedded = embedded && !file.isEmpty();
    PosterGraphic = QImage();
    if (!file.isEmpty()) {
        QImage picture;
        if (picture.load(file))
            PosterGraphic = picture;
    }
    Changed = 1;
}

// ---- The model record --------------------------------------------------------------------

QByteArray TStampMultimediaObject::PropertyRecord() const
{
    // Builds the uncompressed list of names and values: the class's own properties in order of
    // declaration, then the poster, then the end mark that ReadPropertyRecord stops at. Inherited
    // properties are left to the base class's stream.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TValueWriter w(buffer);
    w.WriteListBegin();
    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        writeProperty(w, meta.property(i), this);
    if (!PosterFilename.isEmpty()) {
        // The prefix tells the reader that the file's data follows in the model. Only the leaf is
        // kept then, since the folder means nothing on another machine.
        const QString stored = PosterEmbedded ? QLatin1String(kEmbeddedPrefix) + StoredNameLeaf(PosterFilename)
                                              : PosterFilename;
        w.WriteProperty(TStreamProperty{"PosterFilename", WideStringValue(stored)});
    }
    w.WriteListEnd();
    return buffer.data();
}

// Sets the properties the list names and leaves those it lacks as they were. The poster is the
// exception: a list without it clears the poster's name and flag. Read errors leave as
// EStampStreamError with an offset inside the uncompressed data.
void TStampMultimediaObject::ReadPropertyRecord(QIODevice& device)
{
    TValueReader r(device);
    QString poster;
    try {
        if (r.ReadValueType() != TValueType::vaList)
            r.Fail("not a property list");
        const QMetaObject& meta = staticMetaObject;
        while (!r.EndOfList()) {
            // Cleared before the name is read, so that a failure in the name itself is not blamed
            // on the property before it.
            r.SetProperty({});
            const QByteArray name = r.ReadShortString();
            r.SetProperty(name);
            // The value is read before the name is judged. An unknown property has to be consumed
            // too, or the next name would be read from the middle of its value.
            const TStreamValue value = r.ReadValue();
            if (name == "PosterFilename") {
                bool ok = false;
                const QString text = textOf(value, ok);
                if (ok)
                    poster = text;
                continue;
            }
            // The lookup gives -1 for an unknown name but also finds inherited properties; the
            // comparison with the offset shuts out both.
            const int index = meta.indexOfProperty(name.constData());
            // Properties this build does not know are passed over.
            if (index >= meta.propertyOffset())
                readProperty(meta.property(index), this, value);
        }
    } catch (const EReadError& e) {
        const std::string where = e.Property.isEmpty() ? std::string("the multimedia settings")
                                                       : "the multimedia setting \"" + e.Property.toStdString() + '"';
        throw EStampStreamError(e.Offset, where + ": " + e.Reason);
    }
    // The prefix stays on the name here. LoadFromStream replaces it with the path of the unpacked
    // file.
    PosterEmbedded = IsEmbeddedName(poster);
    PosterFilename = poster;
}

// Writes the base record, the compressed settings with their length, and then the carried files in
// this order: poster, media, resources, playlist from its second line, player. The settings are
// written from a temporary copy without an owner, so that the stored names do not replace this
// object's real paths, which are still needed to read the files.
void TStampMultimediaObject::SaveToStream(QIODevice& stream, bool embed)
{
    TStampObject::SaveToStream(stream, embed);
    // A model that carries its files names them by their leaves.
    TStampMultimediaObject stored(nullptr, ModelVersion);
    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        meta.property(i).writeOnGadget(&stored, meta.property(i).readOnGadget(this));
    stored.PosterFilename = PosterFilename;
    // A poster that is already embedded is carried even when the model as a whole does not carry
    // its files.
    stored.PosterEmbedded = !PosterFilename.isEmpty() && (embed || PosterEmbedded);
    // The prefix goes on a URL as well. Nothing is carried for the URL itself, but LoadFromStream
    // takes the mark as the sign that resources, playlist and player files follow.
    if (embed && !MediaFilename.isEmpty())
        stored.MediaFilename = QLatin1String(kEmbeddedPrefix) +
                               (IsURL(MediaFilename) ? MediaFilename : StoredNameLeaf(MediaFilename));
    const QByteArray plain = stored.PropertyRecord();

    QBuffer block;
    block.open(QIODevice::WriteOnly);
    {
        // The inner scope ends the compressor before the block is used. Without finish the tail of
        // the data could still be held back and the block would be cut short.
        TZCompressionStream z(block);
        z.open(QIODevice::WriteOnly);
        if (z.write(plain) != plain.size() || !z.finish())
            throw EStampStreamError(stream.pos(), "the multimedia settings cannot be compressed");
    }
    StampWriteString(stream, block.data());

    // A file the model should carry but cannot read refuses the save: an
    // entry left out would make every later record read from the wrong
    // place.
    auto carry = [&](const QString& file) {
        if (!WriteEmbeddedFileData(this, file, stream))
            throw EStampStreamError(stream.pos(), "cannot be read to be carried in the model: " + file.toStdString());
    };
    if (stored.PosterEmbedded)
        carry(PosterFilename);
    // Without a media name there is no prefix to announce further files, so none may be written
    // here; LoadFromStream stops at the same point.
    if (!embed || MediaFilename.isEmpty())
        return;
    if (!IsURL(MediaFilename))
        carry(MediaFilename);
    for (const TMMLine& l : SplitMMLines(Resources))
        if (!IsURL(l.Value))
            carry(l.Value);
    const std::vector<TMMLine> playlist = SplitMMLines(PlayListFiles);
    for (size_t i = 1; i < playlist.size(); ++i)
        if (!IsURL(playlist[i].Value))
            carry(playlist[i].Value);
    // Flash media needs no separate player file: loading makes the media its own player. Other
    // media carries the player last.
    if (PlayerType == ptFile && GetMediaKind(MediaFilename) != 1)
        carry(PlayerName);
}

// Reads back what SaveToStream wrote, step by step. The carried files have no directory, so each
// test that decides whether to read one must match the test that decided to write it; one read too
// many or too few shifts everything after it.
void TStampMultimediaObject::LoadFromStream(QIODevice& stream)
{
    TStampObject::LoadFromStream(stream);
    const qint64 at = stream.pos();
    const int32_t count = StampReadInt32(stream, "multimedia settings");
    // The block is read only when the stream holds it.
    if (count < 0 || count > StampStreamRemaining(stream))
        throw EStampStreamError(at, "multimedia settings: block longer than the stream");
    QBuffer block;
    block.setData(StampReadBytes(stream, count, "multimedia settings"));
    block.open(QIODevice::ReadOnly);
    TZDecompressionStream z(block);
    z.open(QIODevice::ReadOnly);
    // Offsets inside the block mean nothing to the reader of the model: a
    // failure is placed at the block.
    try {
        ReadPropertyRecord(z);
    } catch (const EStampStreamError& e) {
        // A broken block usually shows first as a list that makes no sense. The state of the
        // decompressor is asked before the message is chosen, so that the real cause is reported.
        if (z.tooLarge() || z.damaged())
            throw EStampStreamError(at, "the multimedia settings' compressed block is damaged");
        throw EStampStreamError(at, e.what());
    }
    // Asked again after success, because the property list can end before the damaged part of the
    // block is noticed.
    if (z.tooLarge() || z.damaged())
        throw EStampStreamError(at, "the multimedia settings' compressed block is damaged");

    // An empty result from the unpacking leaves the stored name in place and PosterGraphic as it
    // was.
    if (PosterEmbedded) {
        const QString file = ReadStampFileData(*this, stream, PosterFilename);
        if (!file.isEmpty()) {
            PosterFilename = file;
            QImage picture;
            if (picture.load(file))
                PosterGraphic = picture;
        }
    } else if (!PosterFilename.isEmpty()) {
        QImage picture;
        if (picture.load(PosterFilename))
            PosterGraphic = picture;
    }
    // No prefix on the media name means that no further files follow, and the names stay as they
    // were stored.
    if (!IsEmbeddedName(MediaFilename))
        return;
    MediaFilename = MediaFilename.mid(int(std::strlen(kEmbeddedPrefix)));
    // Consumes the next carried file and gives its path. When none came of it, the stored name is
    // kept instead of an empty one.
    auto take = [&](const QString& stored) {
        const QString file = ReadStampFileData(*this, stream, stored);
        return file.isEmpty() ? stored : file;
    };
    if (!IsURL(MediaFilename))
        MediaFilename = take(MediaFilename);
    // The values are replaced by the paths of the unpacked files and the text is put together
    // again. Blank lines and other line ends do not survive this; a text without any lines is left
    // untouched.
    std::vector<TMMLine> resources = SplitMMLines(Resources);
    for (TMMLine& l : resources)
        if (!IsURL(l.Value))
            l.Value = take(l.Value);
    if (!resources.empty())
        Resources = joinLines(resources).join(QStringLiteral("\r\n"));
    std::vector<TMMLine> playlist = SplitMMLines(PlayListFiles);
    if (!playlist.empty()) {
        playlist[0].Value = MediaFilename;
        for (size_t i = 1; i < playlist.size(); ++i)
            if (!IsURL(playlist[i].Value))
                playlist[i].Value = take(playlist[i].Value);
        PlayListFiles = joinLines(playlist).join(QStringLiteral("\r\n"));
    }
    if (PlayerType == ptFile) {
        // Flash media plays itself, so no player was carried and none may be read here.
        if (GetMediaKind(MediaFilename) == 1)
            PlayerName = MediaFilename;
        else
            PlayerName = take(PlayerName);
    }
}

// ---- Output ------------------------------------------------------------------------------

QString TStampMultimediaObject::UnavailableReason()
{
    // An empty text means the stamp can be used. The built-in player is refused here for the same
    // reason that writeRichMedia fails on it.
    if (PlayerType == ptResource)
        return QStringLiteral("the built-in players are not part of this build; choose a player file or a player URL");
    return {};
}

QString TStampMultimediaObject::playerProblem() const
{
    if (PlayerType != ptFile)
        return {};
    // Opens the file instead of asking whether it exists, so that missing rights are found before
    // the output starts. The message is the reason, a line break and the name. A player given as a
    // URL is not checked.
    QFile f(PlayerName);
    if (PlayerName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return (PlayerName.isEmpty() ? QStringLiteral("no player file") : f.errorString()) + QStringLiteral("\r\n") +
               PlayerName;
    return {};
}

QString TStampMultimediaObject::OutputProblem() { return playerProblem(); }

void TStampMultimediaObject::WriteContent(const TDynamicStampVars*, const TPDFRectRec& box, QIODevice*)
{
    // A size of 0 stands for the size of the box: Width 0 in a box 612 wide gives 612. No content
    // stream is handed on, as the media becomes visible through the annotation that
    // WriteAnnotation writes.
    const double w = Width != 0 ? Width : PDFRectWidth(box);
    const double h = Height != 0 ? Height : PDFRectHeight(box);
    WritePlacement(box, nullptr, w, h);
}

// The text refers to objects by number, and those numbers are good for one output only.
void TStampMultimediaObject::ResetForDocument() { RichMediaText.clear(); }

void TStampMultimediaObject::WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output,
                                            TPasswordPDFSecurity* handler)
{
    TStampObject::WriteResources(counter, xref, output, handler);
    // Makes the first WriteAnnotation after this call write the shared objects anew. Calling this
    // between the pages of one output would write them a second time.
    RichMediaText.clear();
}

// Writes the annotation for one page and, on the first call of an output, the objects it shares
// with later pages. False without Failed set means there was no output to write to; false with
// Failed set means that writing or encrypting failed.
bool TStampMultimediaObject::WriteAnnotation(const TPDFObject* page, const TPDFMatrixRec& pageMatrix,
                                             int32_t& counter, TPDFXrefObj* xref, TPasswordPDFSecurity* handler,
                                             QIODevice* output)
{
    Failed = false;
    if (!output)
        return false;
    const TPDFRectRec rect = AnnotationRect(pageMatrix);
    // The caller lists the annotation under the number it passed in: the
    // annotation takes it, the shared objects follow.
    const int32_t n = counter++;
    if (RichMediaText.isEmpty()) {
        // The counter names the next free number, while c in writeRichMedia names the last one
        // taken. With a counter of 10 the annotation takes 10 and c starts at 10; if the shared
        // objects run from 11 to 22, c comes back as 22 and the counter becomes 23. The next page
        // then needs number 23 alone.
        int32_t c = counter - 1;
        if (!writeRichMedia(rect, output, handler, xref, c)) {
            Failed = true;
            return false;
        }
        counter = c + 1;
    }
    // Without a name of its own the annotation is named after its number, so the annotations of
    // several pages differ.
    const QByteArray inst = InstanceName.isEmpty() ? "RM" + num(n) : InstanceName;
    QByteArray nm;
    // The string is encoded for object n because it stands in that object.
    if (!EncodeStringForOutput(inst, handler, n, nm, 0)) {
        Failed = true;
        return false;
    }
    QByteArray text = num(n) + " 0 obj\n<</Type/Annot/Subtype/RichMedia/Rect[" + FormatPDFReal(rect.Left) + ' ' +
                      FormatPDFReal(rect.Bottom) + ' ' + FormatPDFReal(rect.Right) + ' ' + FormatPDFReal(rect.Top) +
                      "]";
    if (page && page->Number > 0)
        text += "/P " + num(page->Number) + ' ' + num(page->Generation) + " R";
    // RichMediaText is made of references, names and numbers and holds no strings. That is why it
    // can be repeated in annotations of different numbers even when the output is encrypted.
    text += RichMediaText + "/NM(" + nm + ")>>\r\nendobj\r\n";
    // Taken before the write, since the cross-reference entry needs the offset where the object
    // begins.
    const int64_t at = output->pos();
    if (output->write(text) != text.size()) {
        Failed = true;
        return false;
    }
    if (xref)
        xref->AddEntry(n, 0, xtInUse, at);
    if (Owner)
        Owner->UsesRichMedia = 1;
    return true;
}

// Writes the objects the annotations share and leaves the references to them in RichMediaText. The
// parameter c is the last number taken, on entry and on return; a step uses c + 1 and up and then
// moves c. A failure gives false and leaves RichMediaText unset.
bool TStampMultimediaObject::writeRichMedia(const TPDFRectRec& rect, QIODevice* output, TPasswordPDFSecurity* handler,
                                            TPDFXrefObj* xref, int32_t& c)
{
    try {
        // The number must be that of the object the string will stand in, as encryption can depend
        // on it. The same text in two objects is therefore encoded twice.
        auto encode = [&](const QByteArray& text, int32_t number) {
            QByteArray out;
            if (!EncodeStringForOutput(text, handler, number, out, 0))
                throw EWriteFailed("the string cannot be encrypted");
            return out;
        };
        auto writeObject = [&](int32_t number, const QByteArray& body) {
            const QByteArray text = num(number) + " 0 obj\n" + body + "\r\nendobj\r\n";
            const int64_t at = output->pos();
            if (output->write(text) != text.size())
                throw EWriteFailed("the output cannot be written");
            if (xref)
                xref->AddEntry(number, 0, xtInUse, at);
        };
        auto writeStream = [&](int32_t number, QIODevice& source, const QByteArray& extra) {
            if (!WriteStreamObject(&source, false, number, output, extra, handler, xref, 0, -1))
                throw EWriteFailed("the output cannot be written");
        };
        // A file name as a text string (/UF) and as bytes (/F).
        auto filespec = [&](int32_t number, const QString& name, const QByteArray& extra) {
            // Both names are encoded under the specification's own number. The /F form loses
            // characters outside the ANSI code page, the /UF form keeps them.
            const QByteArray uf = WideCharsToPDFTextString(name.constData(), name.size(), true);
            writeObject(number, "<</Type/Filespec/UF(" + encode(uf, number) + ")/F(" +
                                    encode(WideToAnsiStr(name), number) + ")" + extra + ">>");
        };
        // The caller proposes the number it would use. True means that the key is known and number
        // now names the existing object; false means that the caller must write the object under
        // exactly the number proposed. Without an owner nothing is shared and everything is
        // written.
        auto findOrAdd = [&](const QByteArray& key, int32_t& number) {
            return Owner ? Owner->FindOrAddResource(key, number) : false;
        };

        // On entry c is the annotation's own number, so the default name here equals the one
        // WriteAnnotation gives the first annotation.
        const QByteArray inst = InstanceName.isEmpty() ? "RM" + num(c) : InstanceName;
        const QString instW = CodePageToWideStr(inst, kAnsiCodePage);
        struct TAsset {
            QByteArray Key; // the name as a text string, the order of the name tree
            QString Name;
            int32_t Number;
        };
        std::vector<TAsset> assets;
        QByteArray scripts;
        TRemoveOnExit playlistFile;

        if (!Resources.isEmpty() || !Events.isEmpty() || !PlayListFiles.isEmpty()) {
            // Events: the handlers of lines 1 on as one document script, line
            // 0 the activation script.
            QString activation = QStringLiteral(" ");
            const std::vector<TMMLine> events = SplitMMLines(Events);
            if (!events.empty()) {
                QString s;
                for (size_t i = 1; i < events.size(); ++i)
                    s += events[i].Value + QStringLiteral("\r\n");
                if (!s.isEmpty()) {
                    const QString key = RemoveSemicolons(instW + QStringLiteral("_Events"));
                    // A text string, so that scripts in any script survive.
                    const QByteArray script = WideCharsToPDFTextString(s.constData(), s.size(), true);
                    // A text of more than 100 characters goes into a stream with an action that
                    // refers to it, a shorter one stands in the action itself. The number has to
                    // be known before the lookup: with c at 10, 150 characters give stream 11 and
                    // action 12, while 40 characters give action 11. The test below must stay the
                    // same as this one.
                    int32_t action = s.size() > 100 ? c + 2 : c + 1;
                    if (!findOrAdd("mm-events:" + key.toUtf8(), action)) {
                        if (s.size() > 100) {
                            QString t = s;
                            while (!t.isEmpty() && t.back().isSpace())
                                t.chop(1);
                            const QByteArray trimmed = WideCharsToPDFTextString(t.constData(), t.size(), true);
                            if (!WriteTextStreamObject(trimmed, true, c + 1, output, {}, handler, xref, 0))
                                throw EWriteFailed("the output cannot be written");
                            writeObject(c + 2, "<</S/JavaScript/JS " + num(c + 1) + " 0 R>>");
                            c += 2;
                        } else {
                            writeObject(c + 1, "<</S/JavaScript/JS(" + encode(script, c + 1) + ")>>");
                            c += 1;
                        }
                    }
                    // The action is listed in the catalog's names even when its object was shared,
                    // and the table is made on first need. Without an owner there is no catalog to
                    // list it in.
                    if (Owner) {
                        if (!Owner->CatalogNames)
                            Owner->CatalogNames = std::make_unique<TPDFCatalogNames>();
                        Owner->CatalogNames->AddEntry(2, key, action);
                    }
                }
                activation = events[0].Value;
            }

            // The asset lines; the playlist of two or more tracks travels
            // as a file of its own.
            std::vector<TMMLine> list = SplitMMLines(Resources);
            const std::vector<TMMLine> playlist = SplitMMLines(PlayListFiles);
            if (!playlist.empty()) {
                // The tracks are embedded like resources. With a single track no playlist file is
                // made, since the media alone is enough.
                list.insert(list.end(), playlist.begin(), playlist.end());
                if (playlist.size() >= 2) {
                    // The name goes into the guard at once, so the file is removed on every way
                    // out of this method.
                    playlistFile.File = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".tmp"));
                    QFile f(playlistFile.File);
                    if (!f.open(QIODevice::WriteOnly) || !WriteXSPFPlaylist(playlist, true, f))
                        throw EWriteFailed("the playlist cannot be written");
                    // Closed so that the whole playlist is on disk before the loop below reads it
                    // back as an asset.
                    f.close();
                    list.push_back({QStringLiteral("Playlist.xspf"), playlistFile.File});
                }
            }
            // Runs parallel to the list and tells whether a value is a path or the text itself. It
            // is sized after the last path is added, and the script then goes on the end of both.
            std::vector<bool> isData(list.size(), false);
            if (!activation.isEmpty()) {
                list.push_back({instW + QStringLiteral("_onActivate.js"), activation});
                isData.push_back(true);
            }
            for (size_t i = 0; i < list.size(); ++i) {
                const TMMLine& l = list[i];
                // URLs and files that are not there are passed over without an error; they do not
                // become assets.
                if (!isData[i] && !QFileInfo(l.Value).isFile())
                    continue;
                const QString name = RemoveSemicolons(l.Name);
                // The data stream takes c + 1 and the file specification c + 2, and it is the
                // specification that others refer to.
                int32_t f = c + 2;
                // Files are shared by path and scripts by their text, under different prefixes, so
                // that a script that reads like a path cannot meet a file's entry.
                const QByteArray key = isData[i] ? "mm-data:" + l.Value.toUtf8() : assetKey(l.Value);
                if (!findOrAdd(key, f)) {
                    const QByteArray mime = isData[i] ? QByteArray() : GetMediaMimeType(l.Value);
                    // A slash would end a PDF name, so it is written as #2F: "video/mp4" becomes
                    // /Subtype/video#2Fmp4.
                    const QByteArray extra =
                        "/Type/EmbeddedFile" + (mime.isEmpty() ? QByteArray() : "/Subtype/" + QByteArray(mime).replace("/", "#2F"));
                    if (isData[i]) {
                        QBuffer data;
                        data.setData(l.Value.toUtf8());
                        data.open(QIODevice::ReadOnly);
                        writeStream(c + 1, data, extra);
                    } else {
                        QFile file(l.Value);
                        if (!file.open(QIODevice::ReadOnly))
                            continue;
                        writeStream(c + 1, file, extra);
                    }
                    filespec(c + 2, name, "/EF<</F " + num(c + 1) + " 0 R>>");
                    c += 2;
                }
                // Listed under this stamp's name even when the object was shared with a stamp that
                // calls it otherwise.
                assets.push_back({WideCharsToPDFTextString(name.constData(), name.size(), true), name, f});
                if (isData[i])
                    scripts += num(f) + " 0 R ";
            }
        }

        // The player.
        int32_t player = 0;
        const QString playerName =
            PlayerType == ptFile ? RemoveSemicolons(QFileInfo(PlayerName).fileName()) : PlayerName;
        if (PlayerType == ptResource)
            throw EWriteFailed("no built-in player");
        // A URL needs just a specification at c + 1; a file needs its stream first and the
        // specification at c + 2. As with the assets, the number is settled before the lookup
        // records it.
        player = PlayerType == ptURL ? c + 1 : c + 2;
        if (!findOrAdd("mm-player:" + PlayerName.toUtf8(), player)) {
            if (PlayerType == ptFile) {
                QFile file(PlayerName);
                if (!file.open(QIODevice::ReadOnly))
                    throw EWriteFailed(file.errorString().toStdString());
                writeStream(c + 1, file, "/Type/EmbeddedFile/Subtype/application#2Fx-shockwave-flash");
                filespec(c + 2, playerName, "/EF<</F " + num(c + 1) + " 0 R>>");
                c += 2;
            } else {
                filespec(c + 1, playerName, "/FS/URL");
                c += 1;
            }
        }
        // The player has to be among the assets as well, because the instance written below refers
        // to it by its number.
        assets.push_back({WideCharsToPDFTextString(playerName.constData(), playerName.size(), true), playerName,
                          player});

        // Settings, content, assets, configuration, instance, parameters.
        const int32_t s = c + 1;
        // Six numbers in a row are fixed in advance, so objects can refer to later ones: with c at
        // 20 the settings are 21, the content 22, the assets 23, the configuration 24, the
        // instance 25 and the parameters 26. Moving one of them means changing every offset from
        // s.
        QByteArray settings = "<</Type/RichMediaSettings/Activation<</Condition/" +
                              QByteArray(kActivation[ActivateType]) + "/Configuration " + num(s + 3) +
                              " 0 R/Presentation<</NavigationPane false/PassContextClick " +
                              (SWFPassContextMenuClick ? "true" : "false") + "/Style/";
        if (PlaybackStyle == psEmbeded) {
            settings += "Embedded";
        } else {
            // A style that is neither embedded nor floating still gets a window entry, 1 by 1 with
            // fixed alignment and offsets. The FloatingWindow fields take effect for psFloating
            // alone.
            const bool floating = PlaybackStyle == psFloating;
            settings += "Windowed/Window<</Width<</Default " + num(floating ? FloatingWindowWidth : 1) +
                        "/Max 1000/Min 1>>/Height<</Default " + num(floating ? FloatingWindowHeight : 1) +
                        "/Max 1000/Min 1>>/Position<</HAlign/" + kAlign[floating ? FloatingWindowHAlign : alNear] +
                        "/VAlign/" + kAlign[floating ? FloatingWindowVAlign : alFar] + "/HOffset " +
                        num(floating ? FloatingWindowHOffset : 0) + "/VOffset " +
                        num(floating ? FloatingWindowVOffset : -100) + ">>>>";
        }
        settings += QByteArray("/Toolbar false/Transparent ") + (TransparentBackground ? "true" : "false") + ">>";
        if (!scripts.isEmpty())
            settings += "/Scripts[" + scripts.trimmed() + "]";
        settings += "/Type/RichMediaActivation>>/Deactivation<</Condition/" +
                    QByteArray(kDeactivation[DeactivateType]) + "/Type/RichMediaDeactivation>>>>";
        writeObject(s, settings);
        writeObject(s + 1, "<</Type/RichMediaContent/Assets " + num(s + 2) + " 0 R/Configurations[" + num(s + 3) +
                               " 0 R]>>");
        // A name tree's keys stand in the order of their bytes.
        std::sort(assets.begin(), assets.end(), [](const TAsset& a, const TAsset& b) { return a.Key < b.Key; });
        // The keys are encoded after the sort, because encrypted bytes would no longer show the
        // order of the names.
        QByteArray names;
        for (const TAsset& a : assets)
            names += "(" + encode(a.Key, s + 2) + ")" + num(a.Number) + " 0 R";
        writeObject(s + 2, "<</Names[" + names + "]>>");
        writeObject(s + 3, "<</Type/RichMediaConfiguration/Subtype/Flash/Instances[" + num(s + 4) + " 0 R]>>");
        writeObject(s + 4, "<</Asset " + num(player) + " 0 R/Params " + num(s + 5) + " 0 R>>");
        writeObject(s + 5, QByteArray("<</Binding/") + (TransparentBackground ? "Foreground" : "Background") +
                               "/FlashVars(" + encode(FlashVars, s + 5) + ")>>");
        // The fixed block ends here. The optional objects that follow take their numbers from c +
        // 1 again.
        c = s + 5;
        const int bw = kBorderWidth[Border];
        // Collected apart from RichMediaText, which is set when the last object has been written.
        QByteArray tail = "/F 68/Border[0 0 " + num(bw) + "]/BS<</Type/Border/S/S/W " + num(bw) +
                          ">>/RichMediaContent " + num(s + 1) + " 0 R/RichMediaSettings " + num(s) + " 0 R";

        // The appearance: the poster fitted into the annotation, opacity
        // and border.
        const double w = Width != 0 ? double(Width) : PDFRectWidth(rect);
        // The appearance is written once and used by all annotations that share this text, so with
        // a size of 0 the rectangle of the first annotation decides for them.
        const double h = Height != 0 ? double(Height) : PDFRectHeight(rect);
        QByteArray content, resources;
        if (!PosterFilename.isEmpty() && QFileInfo(PosterFilename).isFile()) {
            const QByteArray key = "mm-poster:" + PosterFilename.toUtf8() + "0";
            TPosterImage* poster = nullptr;
            // Keeps the poster's data alive for the rest of the method when there is no owner to
            // hold it.
            std::unique_ptr<TPosterImage> unshared;
            if (Owner)
                for (auto& o : Owner->OutputObjects)
                    if (auto* p = dynamic_cast<TPosterImage*>(o.get()); p && p->Key == key)
                        poster = p;
            if (!poster) {
                // A temporary image stamp does the work of embedding the picture. It counts by the
                // next free number, so c is converted on the way in and out: c at 30 goes in as
                // 31, and if two objects are written 33 comes back and c becomes 32.
                TStampImageObject image(Owner, ModelVersion);
                image.SetImageFileName(PosterFilename);
                int32_t next = c + 1;
                image.WriteResources(next, xref, output, handler);
                // Without an image object the poster is left out and the annotation is still
                // written.
                if (image.ResourceObject > 0) {
                    auto made = std::make_unique<TPosterImage>();
                    made->Key = key;
                    made->Number = image.ResourceObject;
                    made->PixelWidth = image.ImagePixelWidth;
                    made->PixelHeight = image.ImagePixelHeight;
                    poster = made.get();
                    if (Owner)
                        Owner->OutputObjects.push_back(std::move(made));
                    else
                        unshared = std::move(made);
                    c = std::max(c, next - 1);
                }
            }
            if (poster && poster->PixelWidth > 0 && poster->PixelHeight > 0) {
                const double pw = poster->PixelWidth, ph = poster->PixelHeight, u = ph / pw;
                double x, y, iw, ih;
                // Fits the picture by the tighter side and centres it along the other. A picture
                // of 400 by 100 in an area of 200 by 100 compares 1 with 0.5 and takes the full
                // width: iw is 200, ih is 200 * 0.25 = 50 and y is 25.
                if (h / ph > w / pw) {
                    iw = w;
                    ih = w * u;
                    x = 0;
                    y = (h - ih) / 2;
                } else {
                    iw = h / u;
                    ih = h;
                    x = (w - iw) / 2;
                    y = 0;
                }
                // An image is drawn in a unit square, so the matrix carries the fitted size and
                // position. The enclosing q and Q keep that scale from the border drawn later.
                content = "q " + FormatPDFReal(iw) + " 0 0 " + FormatPDFReal(ih) + ' ' + FormatPDFReal(x) + ' ' +
                          FormatPDFReal(y) + " cm /img0 Do Q ";
                resources = "/XObject<</img0 " + num(poster->Number) + " 0 R>>";
            }
        }
        if (Opacity != 100) {
            const QByteArray alpha = FormatPDFReal(Opacity / 100.0);
            int32_t gs = c + 1;
            // States are shared by their alpha value, so stamps with an opacity of 40 use one
            // object holding 0.4.
            if (!findOrAdd("mm-gs:" + alpha, gs)) {
                writeObject(gs, "<</CA " + alpha + "/ca " + alpha + ">>");
                c = gs;
            }
            resources += "/ExtGState<</a0 " + num(gs) + " 0 R>>";
            // Put in front of the poster and outside its q and Q, so that the border added next is
            // drawn with the same opacity.
            content = "/a0 gs " + content;
        }
        // The line is centred on the edge of the form's box, which clips the outer half: a width
        // of 5 shows 2.5 inside.
        if (bw != 0)
            content += num(bw) + " w 0 0 " + FormatPDFReal(w) + ' ' + FormatPDFReal(h) + " re S";
        // The form is written even when its content is empty, since the annotation's /AP entry
        // refers to it.
        const int32_t ap = c + 1;
        if (!WriteTextStreamObject(content.trimmed(), false, ap, output,
                                   "/Type/XObject/Subtype/Form/Matrix[1 0 0 1 0 0]/BBox[0 0 " + FormatPDFReal(w) +
                                       ' ' + FormatPDFReal(h) + "]/Resources<<" + resources + ">>",
                                   handler, xref, 0))
            throw EWriteFailed("the output cannot be written");
        c = ap;
        tail += "/AP<</N " + num(ap) + " 0 R>>";
        // Set as the very last step. A failure further up leaves it empty, and the next annotation
        // tries again instead of pointing at objects that were not written.
        RichMediaText = tail;
        return true;
    } catch (const EWriteFailed&) {
        return false;
    } catch (const ETempFileNameError&) {
        // A temporary name that cannot be made counts as a failed write, so WriteAnnotation sets
        // Failed for it too.
        return false;
    }
}

void RegisterStampMultimediaKind()
{
    // Hands the stamp registry a factory for this kind, so that a stamp can be made from its kind,
    // owner and model version without naming the class.
    RegisterStampObjectKind(skMultimedia, [](TStampObjectList* owner, int32_t version) {
        return std::make_unique<TStampMultimediaObject>(owner, version);
    });
}

} // namespace tessivo::stamps
