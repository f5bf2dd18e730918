// Q_PROPERTY binding of the component-stream codec: what is stored, in which
// form, and how reading treats properties it does not know or cannot take.

#include "core/streaming/ObjectStreaming.h"
#include "core/text/Encodings.h"

#include <QBuffer>
#include <QObject>
#include <gtest/gtest.h>

using namespace tessivo;

// Checks the binding between a QObject's Q_PROPERTY values and the bytes of a component stream, in
// both directions. Sample carries text, ordinal, enumeration, set, colour and float properties,
// plus one declared secret and one not stored. Most tests either compare writer output with
// hand-built bytes or feed such bytes to a reader and inspect the fields. writeObject and
// readObject wrap the codec around in-memory buffers, and prop builds one stored property. Since a
// fresh Sample already holds known initial values, a skipped property shows up as an unchanged
// field.
class Sample : public QObject, public TStreamable {
    Q_OBJECT
    Q_CLASSINFO("default:Count", "7")
    Q_CLASSINFO("default:Unit", "uMM")
    Q_CLASSINFO("secret:Password", "")
    Q_PROPERTY(QByteArray Name MEMBER name)
    Q_PROPERTY(QString Title MEMBER title)
    Q_PROPERTY(int Count MEMBER count)
    Q_PROPERTY(int Plain MEMBER plain)
    Q_PROPERTY(bool Flag MEMBER flag)
    Q_PROPERTY(Units Unit MEMBER unit)
    Q_PROPERTY(Position Where MEMBER where)
    Q_PROPERTY(TFontStyles Style READ getStyle WRITE setStyle)
    Q_PROPERTY(tessivo::TColor Color MEMBER color)
    Q_PROPERTY(double Scale MEMBER scale)
    Q_PROPERTY(float Ratio MEMBER ratio)
    Q_PROPERTY(QByteArray Password MEMBER password)
    Q_PROPERTY(int Transient MEMBER transient STORED false)
    Q_PROPERTY(qint64 Big MEMBER big)
public:
    enum Units { uMM, uCM, uInch };
    Q_ENUM(Units)
    enum Position { recPTopLeft, recPCenter };
    Q_ENUM(Position)
    enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

    QByteArray name;
    QString title;
    // Equal to the "default:Count" class info, so an untouched Sample leaves Count out; changing
    // one without the other breaks the expected bytes below.
    int count = 7;
    int plain = 0;
    bool flag = false;
    Units unit = uMM;
    Position where = recPCenter;
    TFontStyles style;
    TFontStyles getStyle() const { return style; }
    void setStyle(TFontStyles v) { style = v; }
    TColor color{clNone};
    double scale = 0;
    float ratio = 0;
    QByteArray password;
    int transient = 0;
    qint64 big = 0;
    QByteArray extra;

    void DefineProperties(TPropertyFiler& filer) override
    {
        // extra is no Q_PROPERTY and reaches the stream only through these two callbacks. The last
        // argument keeps an empty value from being written, yet does not stop reading: in the
        // round trip b.extra starts empty and is still filled.
        filer.DefineBinaryProperty(
            "Extra", [this](const QByteArray& b) { extra = b; }, [this] { return extra; }, !extra.isEmpty());
    }
};

namespace {

QByteArray writeObject(const QObject& o)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    TValueWriter w(b);
    WriteComponentObject(o, w);
    return b.data();
}

void readObject(QObject& o, const QByteArray& bytes)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    TValueReader r(b);
    ReadComponentObject(o, r);
    // Reading has to consume the closing zeros and any child components too, not just the
    // properties.
    EXPECT_TRUE(b.atEnd());
}

// The length prefix is one byte, so a name may have at most 255 characters. A value passed as a
// plain literal ends at its first zero byte; values containing zeros therefore come as a
// QByteArray with an explicit length.
QByteArray prop(const char* name, const QByteArray& value)
{
    return QByteArray(1, char(qstrlen(name))) + name + value;
}

} // namespace

// Count is 7 and Unit is uMM, as declared, so both are absent. Plain, Flag, Where, Style, Color
// and Big declare no default and are written even when zero or empty. Empty texts, zero floats and
// the empty Extra leave nothing behind.
TEST(ObjectStreaming, DefaultsGiveOnlyTheOrdinalsThatDifferFromTheirDeclaredDefault)
{
    Sample s;
    s.setObjectName("tpl");
    // The 15 bytes are 4 of signature, 1+6 for the class name and 1+3 for the object name.
    // Literals such as "\x06" "clNone" are split because the c would otherwise be read as another
    // hex digit.
    const QByteArray expected = QByteArray("TPF0\x06Sample\x03tpl", 15)
        + prop("Plain", QByteArray("\x02\x00", 2))
        + prop("Flag", "\x08")
        + prop("Where", QByteArray("\x07\x0arecPCenter"))
        + prop("Style", QByteArray("\x0b\x00", 2))
        + prop("Color", QByteArray("\x07\x06" "clNone"))
        + prop("Big", QByteArray("\x02\x00", 2))
        + QByteArray(2, '\0');
    EXPECT_EQ(writeObject(s).toHex(), expected.toHex());
}

TEST(ObjectStreaming, EveryKindRoundTrips)
{
    Sample a;
    a.name = QByteArray("caf\xe9", 4); // Windows-1252
    a.title = QString::fromUtf16(u"\u4e00\u4e8c");
    // Too large for 16 bits, so the value needs a wider integer form than the small numbers
    // elsewhere.
    a.count = 70000;
    a.flag = true;
    a.unit = Sample::uInch;
    a.where = Sample::recPTopLeft;
    a.style = Sample::TFontStyles(Sample::fsBold) | Sample::fsUnderline;
    a.color = TColor{0x123456};
    a.scale = 0.1;
    a.ratio = 2.5f;
    a.password = "hunter2";
    a.transient = 5;
    // Outside the 32-bit range, which makes the round trip depend on a 64-bit form and on keeping
    // the sign.
    a.big = -(1LL << 40);
    a.extra = QByteArray("\x00\x01", 2);
    const QByteArray bytes = writeObject(a);
    EXPECT_FALSE(bytes.contains("Password"));
    EXPECT_FALSE(bytes.contains("hunter2"));
    EXPECT_FALSE(bytes.contains("Transient"));
    // The single Windows-1252 byte E9 becomes the UTF-8 pair C3 A9, so four characters are stored
    // with a length of 5.
    EXPECT_TRUE(bytes.contains(prop("Name", QByteArray("\x14\x05\x00\x00\x00" "caf\xc3\xa9", 10))));
    // A set is a run of length-prefixed names closed by an empty one. The first 0x0b is the kind
    // of value, the second the length of "fsUnderline", 11.
    EXPECT_TRUE(bytes.contains(prop("Style", QByteArray("\x0b\x06" "fsBold\x0b" "fsUnderline\x00", 21))));
    // A colour stored as a number rather than a name: 0x123456 in four bytes, lowest first.
    EXPECT_TRUE(bytes.contains(prop("Color", QByteArray("\x04\x56\x34\x12\x00", 5))));
    // A ten-byte extended value, lowest byte first: exponent 0x4000 less the bias 0x3FFF gives 1,
    // and the mantissa 0xA0... is 1.25, so 1.25 * 2 = 2.5.
    EXPECT_TRUE(bytes.contains(prop("Ratio", QByteArray::fromHex("0500000000000000a00040"))));
    // Looks at the kind byte alone; the exact value of 0.1 is compared after reading it back.
    EXPECT_TRUE(bytes.contains(prop("Scale", QByteArray(1, '\x05'))));
    EXPECT_TRUE(bytes.contains(prop("Extra", QByteArray("\x0a\x02\x00\x00\x00\x00\x01", 7))));

    Sample b;
    readObject(b, bytes);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.title, a.title);
    EXPECT_EQ(b.count, 70000);
    EXPECT_TRUE(b.flag);
    EXPECT_EQ(b.unit, Sample::uInch);
    EXPECT_EQ(b.where, Sample::recPTopLeft);
    EXPECT_EQ(b.style, a.style);
    EXPECT_EQ(b.color.Value, 0x123456);
    EXPECT_EQ(b.scale, 0.1);
    EXPECT_EQ(b.ratio, 2.5f);
    EXPECT_TRUE(b.password.isEmpty());
    EXPECT_EQ(b.transient, 0);
    EXPECT_EQ(b.big, a.big);
    EXPECT_EQ(b.extra, a.extra);
    EXPECT_EQ(b.objectName(), QString()); // the stored name does not rename
}

TEST(ObjectStreaming, UnknownPropertiesAndUnfittingValuesAreSkipped)
{
    // A newer version's extra properties, values of the wrong kind, an
    // identifier the enumeration lacks and an integer too large for int.
    const QByteArray bytes = QByteArray("TPF0\x06Sample\x00", 12)
        + prop("NewerSetting", QByteArray("\x01\x06\x01x\x02\x05\x00", 7))
        + prop("Count", QByteArray("\x06\x02" "12"))
        + prop("Unit", QByteArray("\x07\x05uFeet"))
        + prop("Style", QByteArray("\x0b\x06" "fsBold\x06" "fsWavy\x00", 16))
        + prop("Plain", QByteArray("\x13\x00\x00\x00\x00\x01\x00\x00\x00", 9))
        + prop("Flag", "\x09")
        + prop("Password", QByteArray("\x06\x03pw1"))
        + prop("Color", QByteArray("\x07\x05" "clRed"))
        + prop("Title", QByteArray("\x06\x03" "abc"))
        + QByteArray(1, '\0')
        // a child component is read and left aside
        + QByteArray("\x06TChild\x02" "c1\x00\x00", 12)
        + QByteArray(1, '\0');
    Sample s;
    // Skipping must consume exactly the bytes of the rejected value, or the next name would be
    // read from the wrong place. The end-of-data check in readObject covers the child component as
    // well.
    readObject(s, bytes);
    // Count arrived as the text "12", which is not converted to a number.
    EXPECT_EQ(s.count, 7);
    EXPECT_EQ(s.unit, Sample::uMM);
    // One unknown name rejects the whole set: fsBold is not kept although it is known.
    EXPECT_EQ(s.style, Sample::TFontStyles());
    EXPECT_EQ(s.plain, 0);
    EXPECT_TRUE(s.flag);
    EXPECT_EQ(s.password, "pw1"); // reading still takes a secret
    // Red sits in the lowest byte of a TColor.
    EXPECT_EQ(s.color.Value, 0x0000FF);
    EXPECT_EQ(s.title, "abc");
}

// Stored names bind to properties without regard to case, as the class
// library binds them: published and defined ones alike.
TEST(ObjectStreaming, PropertyNamesMatchWithoutCase)
{
    const QByteArray bytes = QByteArray("TPF0\x06Sample\x00", 12)
        + prop("count", QByteArray("\x02\x0c", 2))
        + prop("TITLE", QByteArray("\x06\x03" "abc"))
        + prop("uNIT", QByteArray("\x07\x03uCM"))
        + prop("extra", QByteArray("\x0a\x02\x00\x00\x00xy", 7))
        + QByteArray(2, '\0');
    Sample s;
    readObject(s, bytes);
    EXPECT_EQ(s.count, 12);
    EXPECT_EQ(s.title, "abc");
    EXPECT_EQ(s.unit, Sample::uCM);
    EXPECT_EQ(s.extra, "xy");
    // Written back with the declared names.
    const QByteArray written = writeObject(s);
    // The byte 5 in front is the name's length, which ties the match to a stored name rather than
    // to text inside a value.
    EXPECT_TRUE(written.contains("\x05" "Count"));
    EXPECT_TRUE(written.contains("\x05" "Extra"));
    EXPECT_FALSE(written.contains("count"));
}

// Unlike a value of the wrong kind, a length running past the end leaves no next property to go on
// with, so reading throws. Title declares 16 bytes and only 3 follow.
TEST(ObjectStreaming, StructuralDamageNamesTheProperty)
{
    const QByteArray bytes = QByteArray("TPF0\x06Sample\x00", 12)
        + prop("Flag", "\x09") + prop("Title", QByteArray("\x0c\x10\x00\x00\x00" "abc", 8));
    Sample s;
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    TValueReader r(b);
    try {
        ReadComponentObject(s, r);
        // Without this, a read that throws nothing would pass the test.
        ADD_FAILURE() << "damaged stream read";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Property, "Title");
        // The offset is where the text's data begins, just after its length: 32 bytes in all, less
        // the 3 present, gives 29.
        EXPECT_EQ(e.Offset, bytes.size() - 3);
    }
    EXPECT_TRUE(s.flag); // read before the damage
}

TEST(ObjectStreaming, PersistentPropertiesUseTheCodec)
{
    Sample a;
    a.scale = 1.5;
    a.title = QString::fromUtf16(u"\u00e9");
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    WritePersistentProperties(a, buf);
    const QByteArray bytes = buf.data();
    EXPECT_EQ(bytes.at(0), 1);
    EXPECT_TRUE(bytes.endsWith(QByteArray(2, '\0')));
    // Floats are extended values; wide text with two UTF-8 bytes a character is UTF-16.
    EXPECT_TRUE(bytes.contains(prop("Scale", QByteArray::fromHex("0500000000000000c0ff3f"))));
    // The length counts UTF-16 units, not bytes: 1 for the two bytes E9 00.
    EXPECT_TRUE(bytes.contains(prop("Title", QByteArray("\x12\x01\x00\x00\x00\xe9\x00", 7))));
    // Writing left the position at the end, where there would be nothing to read.
    buf.seek(0);
    Sample b;
    ASSERT_TRUE(ReadPersistentProperties(b, buf));
    EXPECT_EQ(b.scale, 1.5);
    EXPECT_EQ(b.title, a.title);
    EXPECT_TRUE(buf.atEnd());
}

#include "ObjectStreamingTest.moc"
