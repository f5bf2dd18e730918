/*
 * Holds the actions that run when a stamp is clicked (opening a URI, running a script, playing a
 * sound), stores them in the model stream and writes them out as PDF action objects. In the stream
 * an action is its kind number followed by its writable Qt properties by name, so loading first
 * builds the object from the kind and then fills it through the meta-object. For PDF output,
 * WriteStampActions picks the actions, WriteActionChain links them through /Next, and
 * WriteActionObject wraps the text each WriteAction supplies. All of these draw object numbers
 * from one shared counter, so the order in which they take them matters.
 */
#include "pdf/engine/stamp/StampActions.h"

#include "core/streaming/ComponentValues.h"
#include "core/text/Encodings.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/stamp/StampObject.h"
#include "pdf/engine/stamp/StampStream.h"
#include "pdf/engine/stamp/WavFile.h"
#include "pdf/reader/text/PdfDates.h"

#include <QFile>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QtEndian>

namespace tessivo::pdf::engine {

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Free Pascal's writer stores a UnicodeString property as value type 21
// (a 32-bit count of UTF-16 units, then the units) and a QWord as type 22;
// Delphi's writer gives 21 to a double. Action lists follow Free Pascal.
constexpr uint8_t kFpcUString = 21;
constexpr uint8_t kFpcQWord = 22;

// Scripts this long or longer go into a stream of their own.
constexpr int kInlineScriptLimit = 255;

} // namespace

// ---- Actions ----------------------------------------------------------------------

void TStampObjectOnClickCustomAction::Assign(const TStampObjectOnClickCustomAction& source)
{
    Kind = source.Kind;
    ActionTriggerType = source.ActionTriggerType;
}

// The defaults carry no data. A subclass that overrides one must override the other and read back
// exactly the bytes it wrote, because the data of the next action follows directly.
void TStampObjectOnClickCustomAction::SaveEmbeddedData(QIODevice&, TStampObject*) {}
void TStampObjectOnClickCustomAction::LoadEmbeddedData(QIODevice&, TStampObject*) {}

// NewInstance supplies the dynamic type and the virtual Assign the values, so a new subclass needs
// both; an Assign that forgets a field loses it whenever a list is copied.
std::unique_ptr<TStampObjectOnClickCustomAction> TStampObjectOnClickCustomAction::Clone() const
{
    auto copy = NewInstance();
    copy->Assign(*this);
    return copy;
}

void TStampObjectURIOnClickAction::Assign(const TStampObjectOnClickCustomAction& source)
{
    TStampObjectOnClickCustomAction::Assign(source);
    // A source of another class leaves URI as it was.
    if (auto* s = dynamic_cast<const TStampObjectURIOnClickAction*>(&source))
        URI = s->URI;
}

QByteArray TStampObjectURIOnClickAction::GetTitle() const { return WideToAnsiStr(URI); }

// The key under which writeOne looks for an action already written, so it must hold everything
// WriteAction puts out. The prefix keeps a URI and a script of the same text apart. The trigger is
// not part of it: one action under two triggers can share one object.
QByteArray TStampObjectURIOnClickAction::GetKey() const { return "URI:" + URI.toUtf8(); }

std::unique_ptr<TStampObjectOnClickCustomAction> TStampObjectURIOnClickAction::NewInstance() const
{
    return std::make_unique<TStampObjectURIOnClickAction>();
}

bool TStampObjectURIOnClickAction::WriteAction(int32_t number, int32_t& counter, TPDFXrefObj* xref,
                                               QByteArray& actionText, QIODevice* output,
                                               TPasswordPDFSecurity* handler)
{
    QByteArray encoded;
    // The text is encoded for number, the object it will stand in, because PDF string encryption
    // can depend on the object number.
    if (!EncodeStringForOutput(WideToPDFTextString(URI, true), handler, number, encoded, 0))
        return false;
    actionText = "/S/URI/URI(" + encoded + ")";
    return true;
}

void TStampObjectJavaScriptOnClickAction::Assign(const TStampObjectOnClickCustomAction& source)
{
    TStampObjectOnClickCustomAction::Assign(source);
    if (auto* s = dynamic_cast<const TStampObjectJavaScriptOnClickAction*>(&source)) {
        Script = s->Script;
        Title = s->Title;
    }
}

// Title is left out because WriteAction does not write it: two actions that differ in title alone
// can share an object.
QByteArray TStampObjectJavaScriptOnClickAction::GetKey() const { return "JavaScript:" + Script.toUtf8(); }

std::unique_ptr<TStampObjectOnClickCustomAction> TStampObjectJavaScriptOnClickAction::NewInstance() const
{
    return std::make_unique<TStampObjectJavaScriptOnClickAction>();
}

bool TStampObjectJavaScriptOnClickAction::WriteAction(int32_t number, int32_t& counter, TPDFXrefObj* xref,
                                                      QByteArray& actionText, QIODevice* output,
                                                      TPasswordPDFSecurity* handler)
{
    const QByteArray script = WideToPDFTextString(Script, true);
    // The size is that of the converted text in bytes, not of Script in characters: 254 bytes stay
    // inline, 255 go into a stream.
    if (script.size() >= kInlineScriptLimit) {
        // The stream is written at once, ahead of the action object that refers to it. With action
        // number 10 and the counter at 11, object 11 goes out first and object 10 follows with
        // "/JS 11 0 R".
        const int32_t stream = counter++;
        if (!WriteTextStreamObject(script, true, stream, output, QByteArray(), handler, xref, 0))
            return false;
        actionText = "/S/JavaScript/JS " + num(stream) + " 0 R";
        return true;
    }
    QByteArray encoded;
    if (!EncodeStringForOutput(script, handler, number, encoded, 0))
        return false;
    actionText = "/S/JavaScript/JS(" + encoded + ")";
    return true;
}

void TStampObjectPlaySoundOnClickAction::Assign(const TStampObjectOnClickCustomAction& source)
{
    TStampObjectOnClickCustomAction::Assign(source);
    if (auto* s = dynamic_cast<const TStampObjectPlaySoundOnClickAction*>(&source))
        SoundFilename = s->SoundFilename;
}

QByteArray TStampObjectPlaySoundOnClickAction::GetTitle() const
{
    // Stored names may come from either kind of path.
    const qsizetype cut = std::max(SoundFilename.lastIndexOf(QLatin1Char('/')), SoundFilename.lastIndexOf(QLatin1Char('\\')));
    // With no separator cut is -1, and mid(0) keeps the whole name.
    return WideToAnsiStr(SoundFilename.mid(cut + 1));
}

QByteArray TStampObjectPlaySoundOnClickAction::GetKey() const { return "Sound:" + SoundFilename.toUtf8(); }

std::unique_ptr<TStampObjectOnClickCustomAction> TStampObjectPlaySoundOnClickAction::NewInstance() const
{
    return std::make_unique<TStampObjectPlaySoundOnClickAction>();
}

bool TStampObjectPlaySoundOnClickAction::WriteAction(int32_t number, int32_t& counter, TPDFXrefObj* xref,
                                                     QByteArray& actionText, QIODevice* output,
                                                     TPasswordPDFSecurity* handler)
{
    // The answer for a sound that is unnamed, cannot be opened or cannot be read as WAV data.
    // Those cases return true, so one missing file does not fail the whole stamp; only a failed
    // write of the sound stream returns false.
    actionText = "/S/Sound/Sound null";
    QFile f(SoundFilename);
    if (SoundFilename.isEmpty() || !f.open(QIODevice::ReadOnly))
        return true;
    TWAVfile wav;
    TPDFSoundData sound;
    if (!wav.ReadHeader(f) || !ReadPDFSoundData(f, wav, sound))
        return true;
    // Taken only once the samples are in memory, so a sound that falls back to null uses up no
    // object number.
    const int32_t stream = counter++;
    if (!WriteTextStreamObject(sound.Samples, true, stream, output, sound.DictionaryEntries(wav), handler, xref, 0))
        return false;
    actionText = "/S/Sound/Sound " + num(stream) + " 0 R";
    return true;
}

void TStampObjectPlaySoundOnClickAction::SaveEmbeddedData(QIODevice& stream, TStampObject* object)
{
    // A file that cannot be carried leaves an empty entry, so that what
    // follows in the stream still reads.
    if (!WriteEmbeddedFileData(object, SoundFilename, stream))
        StampWriteInt32(stream, 0);
}

void TStampObjectPlaySoundOnClickAction::LoadEmbeddedData(QIODevice& stream, TStampObject* object)
{
    char count[4];
    // Peeking leaves the count in place for ReadEmbeddedFileDataW. A count of zero is the empty
    // entry from SaveEmbeddedData: it is consumed here and SoundFilename stays as loaded.
    if (stream.peek(count, 4) == 4 && qFromLittleEndian<qint32>(count) == 0) {
        stream.read(count, 4);
        return;
    }
    ReadEmbeddedFileDataW(object, SoundFilename, stream);
}

// These numbers are what the loader finds in saved lists, so they must not be reassigned. An
// unknown kind gives null, which LoadOnClickActions reports as an error.
std::unique_ptr<TStampObjectOnClickCustomAction> NewOnClickAction(uint8_t kind)
{
    switch (kind) {
    case 0: return std::make_unique<TStampObjectURIOnClickAction>();
    case 1: return std::make_unique<TStampObjectJavaScriptOnClickAction>();
    case 2: return std::make_unique<TStampObjectPlaySoundOnClickAction>();
    default: return nullptr;
    }
}

// ---- The list ------------------------------------------------------------------------

void TStampObjectOnClickActionList::Add(std::unique_ptr<TStampObjectOnClickCustomAction> action)
{
    // Null is refused here and in Insert because copying, saving and writing dereference the
    // entries without a check.
    if (!action)
        return;
    items_.push_back(std::move(action));
    changed();
}

void TStampObjectOnClickActionList::Insert(int index, std::unique_ptr<TStampObjectOnClickCustomAction> action)
{
    if (!action)
        return;
    // An index out of range is moved to the nearest end: in a list of 3, -5 inserts at 0 and 9
    // appends at 3.
    index = std::clamp(index, 0, Count());
    items_.insert(items_.begin() + index, std::move(action));
    changed();
}

void TStampObjectOnClickActionList::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    items_.erase(items_.begin() + index);
    changed();
}

void TStampObjectOnClickActionList::Clear()
{
    if (items_.empty())
        return;
    items_.clear();
    changed();
}

void TStampObjectOnClickActionList::Assign(const TStampObjectOnClickActionList& other)
{
    // Without this test the clear below would destroy the source of a self-assignment.
    if (&other == this)
        return;
    items_.clear();
    // Entries are cloned, since each list owns its actions; changed() then runs once for the whole
    // copy.
    for (const auto& a : other.items_)
        items_.push_back(a->Clone());
    changed();
}

TStampObjectOnClickCustomAction* GetOnClickAction(const TStampObjectOnClickActionList& list, int index)
{
    return index >= 0 && index < list.Count() ? list[index] : nullptr;
}

// ---- The list in the model stream ----------------------------------------------------

namespace {

void writeFpcUString(TValueWriter& w, const QString& text)
{
    // The count is in UTF-16 units, not bytes, and the byte order is fixed as little-endian. "ab"
    // becomes 21, then 02 00 00 00, then 61 00 62 00.
    w.WriteByte(kFpcUString);
    char count[4];
    qToLittleEndian<qint32>(qint32(text.size()), count);
    w.WriteRaw(QByteArray(count, 4));
    QByteArray units(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), units.data() + 2 * i);
    w.WriteRaw(units);
}

// An 8-bit text as Free Pascal writes it: its bytes, short or long.
void writeFpcAnsiString(TValueWriter& w, const QByteArray& text)
{
    TStreamValue v;
    // The length of a vaString is a single byte, so 255 bytes still fit and 256 need vaLString.
    v.Type = text.size() < 256 ? TValueType::vaString : TValueType::vaLString;
    v.Bytes = text;
    w.WriteValue(v);
}

// The published properties in declaration order: enumerations always (as
// identifiers), texts when not empty.
void writeProperties(const QObject& action, TValueWriter& w)
{
    const QMetaObject* mo = action.metaObject();
    // The count includes inherited properties, so those of the base classes come first. Only
    // enumerations, QString and QByteArray are handled below: a property of another type is
    // skipped without an error and would need a branch here and in readProperty.
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (qstrcmp(p.name(), "objectName") == 0 || !p.isWritable())
            continue;
        const QVariant v = p.read(&action);
        if (p.isEnumType()) {
            w.WriteShortString(p.name());
            const char* key = p.enumerator().valueToKey(v.toInt());
            if (key)
                w.WriteIdent(key);
            else
                w.WriteInteger(v.toInt());
        } else if (p.metaType().id() == QMetaType::QString) {
            const QString s = v.toString();
            // Nothing is written for an empty text, so after loading the property has whatever a
            // newly built action gives it.
            if (s.isEmpty())
                continue;
            w.WriteShortString(p.name());
            writeFpcUString(w, s);
        } else if (p.metaType().id() == QMetaType::QByteArray) {
            const QByteArray s = v.toByteArray();
            if (s.isEmpty())
                continue;
            w.WriteShortString(p.name());
            writeFpcAnsiString(w, s);
        }
    }
}

// Reads one value of any type. The two Free Pascal codes must be caught before ReadValueOfType
// sees them, and lists are walked here rather than there so that such values are also recognised
// inside a list.
TStreamValue readValue(TValueReader& r)
{
    const uint8_t type = r.ReadByte();
    if (type == kFpcUString) {
        char b[4];
        r.ReadExact(b, 4);
        const qint32 n = qFromLittleEndian<qint32>(b);
        if (n < 0)
            r.Fail("negative length " + std::to_string(n));
        // The byte count is formed in 64 bits: 1,500,000,000 units make 3,000,000,000 bytes, which
        // is beyond a 32-bit integer.
        const QByteArray raw = r.ReadBytes(int64_t(n) * 2);
        TStreamValue v;
        v.Type = TValueType::vaWString;
        v.Wide.resize(size_t(n));
        for (qint32 i = 0; i < n; ++i)
            v.Wide[size_t(i)] = qFromLittleEndian<quint16>(raw.constData() + 2 * i);
        return v;
    }
    if (type == kFpcQWord) {
        char b[8];
        r.ReadExact(b, 8);
        TStreamValue v;
        v.Type = TValueType::vaInt64;
        v.Int = qFromLittleEndian<qint64>(b);
        return v;
    }
    if (type == uint8_t(TValueType::vaList)) {
        // Counts the nesting, as this function calls itself for every inner list.
        TValueReader::TDepth depth(r);
        TStreamValue v;
        v.Type = TValueType::vaList;
        while (!r.EndOfList())
            v.List.push_back(readValue(r));
        return v;
    }
    return r.ReadValueOfType(TValueType(type));
}

// Reads one property into the action; unknown names are passed over. A
// value that does not fit a known property is damage.
void readProperty(QObject& action, TValueReader& r)
{
    const QByteArray name = r.ReadShortString();
    // Names the property for errors raised while its value is read; rethrow adds that name to the
    // message. It is cleared again on both normal ways out.
    r.SetProperty(name);
    // The value is read before the name is looked up, so that an unknown property is consumed
    // whole and the reader stands at the next name.
    const TStreamValue v = readValue(r);
    const QMetaObject* mo = action.metaObject();
    const int index = mo->indexOfProperty(name.constData());
    if (index < 0 || name == "objectName" || !mo->property(index).isWritable()) {
        r.SetProperty(QByteArray());
        return;
    }
    const QMetaProperty p = mo->property(index);
    bool fits = false;
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        int64_t i = 0;
        // Identifiers are compared without regard to case, as Pascal does.
        if (v.Type == TValueType::vaIdent) {
            for (int k = 0; k < e.keyCount() && !fits; ++k)
                if (v.Bytes.compare(e.key(k), Qt::CaseInsensitive) == 0)
                    fits = p.write(&action, e.value(k));
        } else if (StreamValueToInteger(v, i) && i >= 0 && i < e.keyCount() && e.valueToKey(int(i))) {
            // A number is taken only when it lies below the count of names and has a name itself:
            // with six names numbered from 0, 5 passes and 6 counts as damage.
            fits = p.write(&action, int(i));
        }
    } else if (p.metaType().id() == QMetaType::QString) {
        QString s;
        fits = StreamValueToWide(v, s) && p.write(&action, s);
    } else if (p.metaType().id() == QMetaType::QByteArray) {
        // 8-bit texts are kept byte for byte; only other text values go through the conversion
        // from wide to ANSI.
        if (v.Type == TValueType::vaString || v.Type == TValueType::vaLString) {
            fits = p.write(&action, v.Bytes);
        } else {
            QString s;
            fits = StreamValueToWide(v, s) && p.write(&action, WideToAnsiStr(s));
        }
    }
    if (!fits)
        r.Fail("value that does not fit the property");
    r.SetProperty(QByteArray());
}

// Turns a reader error into the stamp stream's own type. The reader counts from where the list
// began, so start is added: an offset of 24 in a list that begins at 1000 is reported as 1024.
[[noreturn]] void rethrow(const EReadError& e, qint64 start)
{
    std::string what = "action list: " + e.Reason;
    if (!e.Property.isEmpty())
        what += " (property " + e.Property.toStdString() + ")";
    throw EStampStreamError(start + e.Offset, what);
}

} // namespace

// Writes an outer list of pairs, each a kind and a list of properties; the kind comes first
// because the loader needs it to create the object. With embed a True precedes the list, and the
// data of the actions follows it in list order. Throws EStampStreamError when the list cannot be
// written.
void SaveOnClickActions(const TStampObjectOnClickActionList& list, QIODevice& stream, bool embed,
                        TStampObject* object)
{
    TValueWriter w(stream);
    // Without embedding no flag is written at all; the loader takes a missing flag as False.
    if (embed)
        w.WriteBoolean(true);
    w.WriteListBegin();
    for (int i = 0; i < list.Count(); ++i) {
        w.WriteInteger(list[i]->Kind);
        w.WriteListBegin();
        writeProperties(*list[i], w);
        w.WriteListEnd();
    }
    w.WriteListEnd();
    if (w.Failed())
        throw EStampStreamError(stream.pos(), "the stream cannot be written");
    if (embed)
        for (int i = 0; i < list.Count(); ++i)
            list[i]->SaveEmbeddedData(stream, object);
}

// Replaces the list by what the stream holds. On any exception the list is emptied before the
// error goes on, so a caller does not see half of the actions.
void LoadOnClickActions(TStampObjectOnClickActionList& list, QIODevice& stream, TStampObject* object)
{
    list.Clear();
    const qint64 start = stream.pos();
    bool embed = false;
    try {
        TValueReader r(stream);
        // Only looked at, because a list saved without the flag starts directly with the list
        // marker, which the next read must still find.
        const uint8_t first = r.PeekByte();
        if (first == uint8_t(TValueType::vaTrue) || first == uint8_t(TValueType::vaFalse))
            embed = r.ReadByte() == uint8_t(TValueType::vaTrue);
        if (r.ReadByte() != uint8_t(TValueType::vaList))
            r.Fail("no action list");
        while (!r.EndOfList()) {
            // Kept from before the kind is read, so that the error for an unknown kind points at
            // the kind itself.
            const qint64 at = r.Offset();
            int64_t kind = -1;
            if (!StreamValueToInteger(readValue(r), kind))
                r.Fail("action kind is no integer");
            // The range is tested before the cast, since 256 would otherwise wrap to 0 and load as
            // a URI action.
            auto action = kind >= 0 && kind <= 255 ? NewOnClickAction(uint8_t(kind)) : nullptr;
            if (!action)
                throw EStampStreamError(start + at, "action list: unknown action kind " + std::to_string(kind));
            if (r.ReadByte() != uint8_t(TValueType::vaList))
                r.Fail("no property list of the action");
            {
                TValueReader::TDepth depth(r);
                while (!r.EndOfList())
                    readProperty(*action, r);
            }
            list.Add(std::move(action));
        }
    } catch (const EReadError& e) {
        list.Clear();
        rethrow(e, start);
    } catch (...) {
        // Other errors, such as the one for an unknown kind, already carry their stream position
        // and pass unchanged.
        list.Clear();
        throw;
    }
    if (embed) {
        try {
            // Same order as in SaveOnClickActions; the entries hold no index, so position alone
            // ties the data to its action.
            for (int i = 0; i < list.Count(); ++i)
                list[i]->LoadEmbeddedData(stream, object);
        } catch (...) {
            list.Clear();
            throw;
        }
    }
}

// ---- Output ----------------------------------------------------------------------------

bool WriteActionObject(TStampObjectOnClickCustomAction& action, int32_t& counter, TPDFXrefObj* xref,
                       const QByteArray& next, QIODevice* output, TPasswordPDFSecurity* handler)
{
    if (!output)
        return false;
    // The action takes its number before WriteAction runs, because its strings are encoded for
    // that number and WriteAction may draw further numbers for streams.
    const int32_t n = counter++;
    QByteArray text;
    if (!action.WriteAction(n, counter, xref, text, output, handler))
        return false;
    // Taken only after WriteAction, which may have written a stream object of its own; an earlier
    // position would put the wrong offset into the xref.
    const int64_t at = output->pos();
    // next brings its own delimiter, a leading space or a bracket, so that it can follow /Next
    // directly.
    const QByteArray object = num(n) + " 0 obj\r\n<<" + text + (next.isEmpty() ? QByteArray() : "/Next" + next) +
                              ">>\nendobj\r\n";
    if (output->write(object) != object.size())
        return false;
    if (xref)
        xref->AddEntry(n, 0, xtInUse, at);
    return true;
}

bool WriteActionChain(const std::vector<TStampObjectOnClickCustomAction*>& actions, int32_t& first,
                      const TStampActionContext& context)
{
    if (actions.empty() || !context.Counter || !context.Object)
        return false;
    int32_t& counter = *context.Counter;
    auto writeOne = [&](TStampObjectOnClickCustomAction& action, const QByteArray& key, const QByteArray& next,
                        int32_t& number) {
        // number starts as the value WriteActionObject takes from the counter next, so a newly
        // registered key and the object written for it agree. If the key is already known, number
        // is that of the existing object and nothing is written.
        number = counter;
        if (context.Object->FindOrAddResource(key, counter, number))
            return true;
        return WriteActionObject(action, counter, context.Xref, next, context.Output, context.Handler);
    };
    if (actions.size() == 1)
        return writeOne(*actions[0], actions[0]->GetKey(), QByteArray(), first);

    std::vector<int32_t> numbers;
    // The head stands for the whole chain: its key holds its followers'.
    QByteArray headKey = actions[0]->GetKey();
    // The followers go out before the head, which needs their numbers for /Next. They get no /Next
    // of their own, so each can be shared with the same action used alone. For "URI:a" and "URI:b"
    // the head's key is "URI:a", the separator and "URI:b"; a lone "URI:a" therefore does not pick
    // up an object that goes on to b.
    for (size_t i = 1; i < actions.size(); ++i) {
        const QByteArray key = actions[i]->GetKey();
        headKey += '\x1F' + key;
        int32_t number = 0;
        if (!writeOne(*actions[i], key, QByteArray(), number))
            return false;
        numbers.push_back(number);
    }
    QByteArray next;
    // One follower is written as a reference, " 12 0 R"; several as an array in list order, "[12 0
    // R 13 0 R]".
    if (numbers.size() == 1) {
        next = " " + num(numbers[0]) + " 0 R";
    } else {
        next = "[";
        for (size_t i = 0; i < numbers.size(); ++i)
            next += (i ? " " : "") + num(numbers[i]) + " 0 R";
        next += "]";
    }
    return writeOne(*actions[0], headKey, next, first);
}

// Returns true with the object to refer to in ActionObjectNumber. False has two meanings told
// apart by Failed: clear when the stamp has no actions, set when writing went wrong.
bool WriteStampActions(TStampObject& object, int32_t& counter, TPDFXrefObj* xref, QIODevice* output,
                       TPasswordPDFSecurity* handler)
{
    object.ActionObjectNumber = 0;
    object.Failed = false;
    const TStampActionContext context{&counter, xref, &object, output, handler};
    const TStampObjectOnClickActionList& list = object.OnClickActions;
    if (list.Count() == 0)
        return false;
    // Here triggers play no part: the whole list becomes one chain, and ActionObjectNumber is its
    // head.
    if (object.AnnotationKind != 1) {
        std::vector<TStampObjectOnClickCustomAction*> all;
        for (int i = 0; i < list.Count(); ++i)
            all.push_back(list[i]);
        int32_t first = 0;
        if (!WriteActionChain(all, first, context)) {
            object.Failed = true;
            return false;
        }
        object.ActionObjectNumber = first;
        return true;
    }
    // Indexed by the numeric value of ActionTriggerType: mouse up, down, enter, exit, focus and
    // blur in PDF terms. The order must match that enumeration, and a new trigger also needs the
    // loop bound raised.
    static const char* const keys[] = {"/U", "/D", "/E", "/X", "/Fo", "/Bl"};
    QByteArray entries;
    for (int trigger = 0; trigger < 6; ++trigger) {
        std::vector<TStampObjectOnClickCustomAction*> chain;
        for (int i = 0; i < list.Count(); ++i)
            if (int(list[i]->ActionTriggerType) == trigger)
                chain.push_back(list[i]);
        if (chain.empty())
            continue;
        int32_t first = 0;
        if (!WriteActionChain(chain, first, context)) {
            object.Failed = true;
            return false;
        }
        // Collects one entry per trigger in use, such as "/U 14 0 R/E 16 0 R".
        entries += keys[trigger] + (" " + num(first) + " 0 R");
    }
    // The dictionary of triggers is numbered and written after its chains, when their numbers are
    // known; in this branch ActionObjectNumber refers to it and not to an action.
    const int32_t n = counter++;
    const int64_t at = output ? output->pos() : -1;
    const QByteArray text = num(n) + " 0 obj\r\n<<" + entries + ">>\nendobj\r\n";
    if (!output || output->write(text) != text.size()) {
        object.Failed = true;
        return false;
    }
    if (xref)
        xref->AddEntry(n, 0, xtInUse, at);
    object.ActionObjectNumber = n;
    return true;
}

} // namespace tessivo::pdf::engine
