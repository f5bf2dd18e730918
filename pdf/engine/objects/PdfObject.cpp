/*
 * Wraps one PDF object as its raw text and answers questions by scanning that text anew, so an
 * edit is a splice of bytes and what was not touched is written back as it stood. Objects come
 * from the document by number, or are cut out of a parent as direct children that inherit the
 * number and generation its strings are decrypted with. Stream data stays in the file: an object
 * holds just its offset, and reading, decoding and writing all seek the one shared document
 * device. Writing re-encrypts strings first, then the data, and corrects /Filter, /DecodeParms and
 * /Length before the dictionary goes out.
 */
#include "pdf/engine/objects/PdfObject.h"

#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfStreamStages.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QBuffer>
#include <algorithm>

namespace tessivo::pdf::engine {

namespace {

// Upper bound on what copyBytes holds in memory at once: 2.5 MiB is copied in reads of at most 1,
// 1 and 0.5 MiB.
constexpr int64_t kCopyChunk = 1 << 20;

QByteArray numBytes(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Position (0-based) where a new key goes: after the first "<<", or after the
// first two characters when there is none or a "/" comes before it.
int32_t insertionPointOf(const QByteArray& text)
{
    // In "<</Type/Page>>" the "<<" is at 0 and the first "/" at 4 or so, later than it, and the
    // result is 2. In "[/A<</B 1>>]" the "/" at 1 comes before the "<<" at 3, so the fallback of 2
    // is used, cut to the text's size for shorter texts.
    const int32_t open = int32_t(text.indexOf("<<"));
    const int32_t slash = int32_t(text.indexOf('/'));
    if (open < 0 || (slash >= 0 && slash < open))
        return std::min<int32_t>(2, int32_t(text.size()));
    return open + 2;
}

// Removes key's whole entry and puts replacement at its place, or at the
// insertion point for a key that was absent.
void replaceEntryIn(QByteArray& text, const QByteArray& key, const std::optional<QByteArray>& replacement)
{
    int32_t length = 0;
    const int32_t start = FindDictEntryRange(text, key, length);
    // The finder counts from 1 and leaves start at 0 or below for an absent key, while QByteArray
    // counts from 0, hence the start - 1 below. In "<</A 1/B 2>>" the entry /A starts at 3 and is
    // removed from index 2. An absent key with no replacement leaves the text as it is.
    if (start > 0) {
        text.remove(start - 1, length);
        if (replacement)
            text.insert(start - 1, *replacement);
    } else if (replacement) {
        text.insert(insertionPointOf(text), *replacement);
    }
}

// Reads a name written directly in the dictionary. A missing key, another type and a reference all
// give an empty name, so a /Type given by reference counts as no type for the callers that
// classify objects.
QByteArray topLevelName(const QByteArray& text, const QByteArray& key)
{
    int32_t pos = 0;
    QByteArray name;
    if (FindTopLevelKey(text, key, pos) == vtName)
        ReadPDFName(text, pos, name);
    return name;
}

// Name of the crypt filter a stream's first /Crypt filter names
// (Identity when /DecodeParms names none); false without /Crypt first. The
// entries may be given by reference, as everywhere in a dictionary.
bool cryptFilterOf(const TPDFObject& object, QByteArray& name)
{
    // GetKeyObject and GetItem follow references, and GetItem(0) of an empty array gives null,
    // which the next test takes as no crypt filter.
    auto filter = object.GetKeyObject("/Filter");
    if (filter && filter->Kind == vtArray)
        filter = filter->GetItem(0);
    // AsName gives names without their slash, whereas filterLists keeps the raw item, so the same
    // filter is compared as "/Crypt" elsewhere.
    if (!filter || filter->Kind != vtName || filter->AsName() != "Crypt")
        return false;
    name = "Identity";
    auto parms = object.GetKeyObject("/DecodeParms");
    if (parms && parms->Kind == vtArray)
        parms = parms->GetItem(0);
    if (parms && parms->Kind == vtDictionary) {
        const auto named = parms->GetKeyObject("/Name");
        if (named && named->Kind == vtName)
            name = named->AsName();
    }
    return true;
}

// The /Filter and /DecodeParms lists of a stream dictionary, one parameter
// element per filter ("null" where none).
void filterLists(const QByteArray& text, std::vector<QByteArray>& filters, std::vector<QByteArray>& parms)
{
    // Callers reuse the same vectors for a second pass over the text, so old contents must go
    // first.
    filters.clear();
    parms.clear();
    int32_t pos = 0;
    uint8_t t = FindTopLevelKey(text, "/Filter", pos);
    if (t == vtName) {
        QByteArray n;
        ReadValueText(t, text, pos, n);
        filters.push_back(n);
    } else if (t == vtArray) {
        ReadArrayItems(text, pos, filters);
    }
    pos = 0;
    t = FindTopLevelKey(text, "/DecodeParms", pos);
    if (t == vtDictionary) {
        QByteArray d;
        ReadValueText(t, text, pos, d);
        parms.push_back(d);
    } else if (t == vtArray) {
        ReadArrayItems(text, pos, parms);
    }
    // Keeps both lists the same length, padding with "null" or dropping surplus elements. Two
    // filters with one /DecodeParms dictionary become that dictionary and "null". Callers rely on
    // this when they erase or insert the first element of both lists together.
    parms.resize(filters.size(), "null");
}

// Writes both entries in array form, even for a single filter. Filters {"/Crypt", "/FlateDecode"}
// give "/Filter[/Crypt /FlateDecode]". An empty filter list removes /Filter, and parameters that
// are all "null" remove /DecodeParms, since they say nothing.
void setFilterLists(QByteArray& text, const std::vector<QByteArray>& filters, const std::vector<QByteArray>& parms)
{
    auto joined = [](const std::vector<QByteArray>& v) {
        QByteArray s = "[";
        for (size_t i = 0; i < v.size(); ++i)
            s += (i ? " " : "") + v[i];
        return s + "]";
    };
    const bool anyParms = std::any_of(parms.begin(), parms.end(), [](const QByteArray& p) { return p != "null"; });
    replaceEntryIn(text, "/Filter",
                   filters.empty() ? std::nullopt : std::optional<QByteArray>("/Filter" + joined(filters)));
    replaceEntryIn(text, "/DecodeParms",
                   anyParms ? std::optional<QByteArray>("/DecodeParms" + joined(parms)) : std::nullopt);
}

bool writeAll(QIODevice* out, const QByteArray& bytes)
{
    // A device may report -1 or take fewer bytes than given, and both count as failure.
    return out->write(bytes) == bytes.size();
}

// Copies count bytes from offset of in to out; false when either side comes
// short.
bool copyBytes(QIODevice* in, int64_t offset, int64_t count, QIODevice* out)
{
    // Nothing to copy is a success, and neither device is touched.
    if (count <= 0)
        return true;
    // The whole range is checked against the input's size before the first write, so a range that
    // runs past the end leaves the output untouched.
    if (offset < 0 || offset + count > in->size() || !in->seek(offset))
        return false;
    while (count > 0) {
        const QByteArray chunk = in->read(std::min(count, kCopyChunk));
        // An empty chunk must end the loop: count would not shrink any more and the loop would
        // never finish.
        if (chunk.isEmpty() || !writeAll(out, chunk))
            return false;
        count -= chunk.size();
    }
    return true;
}

} // namespace

// ---- Construction -------------------------------------------------------

std::unique_ptr<TPDFObject> TPDFObject::Create(const TPDFDocStateRef& state, TPDFObjectRef ref)
{
    // The result is never null. Where the document is unreadable or the object has no text, the
    // caller gets an object with its number and an empty Text, so callers test Kind and not just
    // the pointer.
    auto o = std::make_unique<TPDFObject>();
    o->State = state;
    o->Number = ref.Number;
    o->Generation = ref.Generation;
    if (!o->readable())
        return o;
    TPDFStruct& doc = state->Doc;
    int32_t generation = ref.Generation;
    int64_t dataOffset = 0;
    TStreamDict dict;
    // One call fills the text, the stream dictionary and the data offset. The generation variable
    // is handed in with the requested value and is copied to the object afterwards, once text was
    // found.
    GetObjectWithStreamDict(doc, ref.Number, generation, dict, dataOffset, o->Text);
    if (o->Text.isEmpty())
        return o;
    // A page its node's /Kids give in place: its strings read with the key
    // of the object that holds it.
    if (FindDirectKid(doc, ref.Number))
        o->Container = DirectKidStringKey(doc, ref.Number);
    o->Generation = generation;
    o->StreamOffset = dataOffset;
    // A positive offset is what marks an object as a stream. The other methods test StreamOffset
    // for this, as the text of a stream is a plain dictionary.
    if (dataOffset > 0) {
        o->LengthKnown = ParseStreamDict(doc, o->Text, o->StreamDict);
        // A stream whose length alone could not be found can still be decoded, because its filters
        // are known. When FiltersKnown stays false, the reading methods refuse the data.
        o->FiltersKnown = o->LengthKnown || o->StreamDict.LengthUnknown;
    }
    o->Kind = pdf::GetValueType(o->Text);
    return o;
}

std::unique_ptr<TPDFObject> TPDFObject::CreateFromNumber(const TPDFDocStateRef& state, int32_t number)
{
    return Create(state, MakeObjectRef(number, 0));
}

std::unique_ptr<TPDFObject> TPDFObject::CreateFromNumGen(const TPDFDocStateRef& state, int32_t number,
                                                         int32_t generation)
{
    return Create(state, MakeObjectRef(number, generation));
}

// Makes an object without number or stream offset. Its strings are decrypted only if the caller
// then sets Container, as directChild does.
std::unique_ptr<TPDFObject> TPDFObject::CreateDirect(const TPDFDocStateRef& state, const QByteArray& text)
{
    auto o = std::make_unique<TPDFObject>();
    o->State = state;
    o->Text = text;
    o->Kind = pdf::GetValueType(text);
    return o;
}

std::unique_ptr<TPDFObject> TPDFObject::CreateFromText(const QByteArray& text) { return CreateDirect(nullptr, text); }

// Gives a text made or changed by the caller the identity of a numbered object, so WriteTo can
// write it. No stream offset is set, so it goes out without data. If the number has a file offset
// in the cross-reference table, stringKeyRef yields that number, and the strings in the text are
// then treated as encrypted with it.
std::unique_ptr<TPDFObject> TPDFObject::CreateWithRef(const TPDFDocStateRef& state, const QByteArray& text,
                                                      TPDFObjectRef ref)
{
    auto o = CreateDirect(state, text);
    o->Number = ref.Number;
    o->Generation = ref.Generation;
    return o;
}

void TPDFObject::CopyFrom(const TPDFObject& other)
{
    State = other.State;
    Number = other.Number;
    Generation = other.Generation;
    Kind = other.Kind;
    StreamDict = other.StreamDict;
    LengthKnown = other.LengthKnown;
    FiltersKnown = other.FiltersKnown;
    StreamOffset = other.StreamOffset;
    KeepStrings = other.KeepStrings;
    Text = other.Text;
    Container = other.Container;
    ClearStrings = other.ClearStrings;
    // The cached items were cut from the old Text, so they are dropped, and ItemCount builds them
    // again when next asked.
    Items.reset();
}

// ---- What the object is -------------------------------------------------

bool TPDFObject::IsSignatureDictionary() const
{
    if (!isDictionary())
        return false;
    const QByteArray type = topLevelName(Text, "/Type");
    if (type == "Sig" || type == "DocTimeStamp")
        return true;
    int32_t pos = 0;
    // /Type is optional in a signature dictionary, so the presence of /ByteRange, whatever its
    // value, is also taken as proof. The answer matters because /Contents of such a dictionary is
    // never decrypted or encrypted.
    return FindTopLevelKey(Text, "/ByteRange", pos) != vtNone;
}

// Tells the two kinds of object that stay unencrypted in an encrypted file: cross-reference
// streams and the encryption dictionary itself, which a reader needs before it has a key.
bool TPDFObject::IsAlwaysClear() const
{
    if (isDictionary() && topLevelName(Text, "/Type") == "XRef")
        return true;
    if (!State || Number <= 0)
        return false;
    // A cross-reference stream is known by its /Type above: a later update
    // may give the number of an older one to another object.
    const TPDFObjectRef encrypt = State->Doc.Trailer.Encrypt;
    return encrypt.Number == Number && encrypt.Generation == Generation;
}

// Picks the handler kind from /Type. Metadata can be left clear and embedded files can have a
// filter of their own, so treating either as a plain stream could apply the wrong cipher. A
// missing or unknown type is a plain stream.
int32_t TPDFObject::StreamKind() const
{
    const QByteArray type = topLevelName(Text, "/Type");
    if (type == "Metadata")
        return dkMetadata;
    if (type == "EmbeddedFile")
        return dkEmbeddedFile;
    return dkStream;
}

bool TPDFObject::IsGivenInPlace() const { return State && Number > 0 && FindDirectKid(State->Doc, Number); }

bool TPDFObject::StoredAtOffset() const
{
    // CreateWithRef accepts any number, so it is checked against the table's size before it is
    // used as an index.
    if (!State || Number <= 0 || size_t(Number) >= State->Doc.Xref.size())
        return false;
    const TXrefObj e = State->Doc.Xref[size_t(Number)];
    return e.First > 0 && e.Second < 0;
}

// Decides which object's number and generation the strings here are decrypted with; number 0 means
// they are read as they stand. Object 12 stored at an offset gives 12, and a dictionary inside it
// gives 12 through Container. A numbered object without an offset of its own gives 0, since
// strings in an object stream are covered by the encryption of that stream.
TPDFObjectRef TPDFObject::stringKeyRef() const
{
    if (ClearStrings)
        return {};
    // A page given in place has a number but is stored inside another object, so it must fall
    // through to Container and not use its own number.
    if (Number != 0 && !IsGivenInPlace())
        return StoredAtOffset() && !IsAlwaysClear() ? MakeObjectRef(Number, Generation) : TPDFObjectRef{};
    return Container;
}

QByteArray TPDFObject::decryptString(const QByteArray& raw) const
{
    // Without a key, a document or a security handler the bytes are returned unchanged, so the
    // same path serves clear files.
    const TPDFObjectRef key = stringKeyRef();
    if (key.Number == 0 || !State || !State->Doc.Security || raw.isEmpty())
        return raw;
    return State->Doc.Security->DecryptString(raw, dkString, key.Number, key.Generation, false);
}

std::unique_ptr<TPDFObject> TPDFObject::directChild(const QByteArray& text, bool clearStrings) const
{
    auto o = CreateDirect(State, text);
    // The key is passed on already resolved, so a string several levels down is still decrypted
    // with the number of the outermost object.
    o->Container = stringKeyRef();
    // Once set, the clear mark is inherited by each deeper child; otherwise a value below a
    // signature's /Contents would be decrypted again.
    o->ClearStrings = ClearStrings || clearStrings;
    return o;
}

// ---- Reading a dictionary -------------------------------------------------

int32_t TPDFObject::FindKeyPosition(const QByteArray& key) const
{
    if (!isDictionary())
        return -1;
    int32_t pos = 0;
    // The position is that of the value and counts from 1, the form ReadReferenceAt expects; -1
    // stands for an absent key or an object that is no dictionary.
    return FindTopLevelKey(Text, key, pos) == vtNone ? -1 : pos;
}

// Gives the type as written: a value given by reference is vtReference here, while GetKeyObject
// gives the object behind it.
uint8_t TPDFObject::GetValueType(const QByteArray& key) const
{
    if (!isDictionary())
        return vtNone;
    int32_t pos = 0;
    return FindTopLevelKey(Text, key, pos);
}

// Null means that the key is absent or this is no dictionary. A reference gives a non-null object
// even where its target has no text, so check Kind before using the value.
std::unique_ptr<TPDFObject> TPDFObject::GetKeyObject(const QByteArray& key) const
{
    if (!isDictionary())
        return nullptr;
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKey(Text, key, pos);
    if (t == vtNone)
        return nullptr;
    if (t == vtReference) {
        TPDFObjectRef ref;
        ReadReference(Text, pos, ref);
        return Create(State, ref);
    }
    QByteArray value;
    ReadValueText(t, Text, pos, value);
    // The value of a signature's /Contents is marked clear here, so AsString on the child returns
    // the stored bytes.
    return directChild(value, key == "/Contents" && IsSignatureDictionary());
}

QByteArray TPDFObject::GetNameValue(const QByteArray& key) const
{
    if (!isDictionary())
        return {};
    return topLevelName(Text, key);
}

// Differs from GetNameValue in that it follows a reference to the name. The name is emptied first,
// so a false result never leaves an old value behind.
bool TPDFObject::GetResolvedName(const QByteArray& key, QByteArray& name) const
{
    name.clear();
    const auto o = GetKeyObject(key);
    if (!o || o->Kind != vtName)
        return false;
    name = o->AsName();
    return true;
}

namespace {
// An array object's text past its "[" through its "]"; empty for another kind.
QByteArray arrayTextOf(const TPDFObject& o)
{
    if (o.Kind != vtArray)
        return {};
    // Text positions start at 1. For "[1 2 3]" the result is "1 2 3]": the closing bracket stays
    // and is cut by withoutClosingBracket where just the items are wanted.
    int32_t pos = 1;
    pdf::GetNextValueType(o.Text, pos);
    QByteArray s;
    ReadArrayText(o.Text, pos, s);
    return s;
}

QByteArray withoutClosingBracket(const QByteArray& s) { return s.isEmpty() ? s : s.left(s.size() - 1).trimmed(); }
} // namespace

QByteArray TPDFObject::GetArrayText(const QByteArray& key) const
{
    const auto o = GetKeyObject(key);
    return o ? arrayTextOf(*o) : QByteArray();
}

QByteArray TPDFObject::GetArrayItemsText(const QByteArray& key) const
{
    return withoutClosingBracket(GetArrayText(key));
}

QByteArray TPDFObject::ArrayItemsText() const { return withoutClosingBracket(arrayTextOf(*this)); }

// Takes a dictionary written in place and gives its raw text. A reference gives an empty result
// here, unlike in GetArrayText, which follows one.
QByteArray TPDFObject::GetDictionaryText(const QByteArray& key) const
{
    if (!isDictionary())
        return {};
    int32_t pos = 0;
    if (FindTopLevelKey(Text, key, pos) != vtDictionary)
        return {};
    QByteArray s;
    ReadDictionaryRaw(Text, pos, s);
    return s;
}

// Absent, of another type and really 0 all look the same here; TryGetInteger tells them apart by
// its result.
int64_t TPDFObject::GetInteger(const QByteArray& key) const
{
    int64_t v = 0;
    TryGetInteger(key, v);
    return v;
}

bool TPDFObject::TryGetInteger(const QByteArray& key, int64_t& value) const
{
    value = 0;
    const auto o = GetKeyObject(key);
    // A real number such as 3.0 is not accepted as an integer. GetNumber takes both.
    if (!o || o->Kind != vtInteger)
        return false;
    value = o->AsInteger();
    return true;
}

double TPDFObject::GetNumber(const QByteArray& key, double defaultValue) const
{
    const auto o = GetKeyObject(key);
    // The default stands in for an absent key alone. A value that is there but is not a number
    // gives 0, so with a default of 1 the text "/W/None" still gives 0.
    if (!o)
        return defaultValue;
    if (!IsNumberType(o->Kind))
        return 0;
    int32_t pos = 1;
    const uint8_t t = pdf::GetNextValueType(o->Text, pos);
    return ReadNumberValue(t, o->Text, pos);
}

bool TPDFObject::GetBoolean(const QByteArray& key, bool defaultValue) const
{
    if (!isDictionary())
        return defaultValue;
    int32_t pos = 0;
    // The type is checked without following references, so a boolean given by reference yields the
    // default.
    if (FindTopLevelKey(Text, key, pos) != vtBoolean)
        return defaultValue;
    int32_t p = pos;
    // Five characters are enough for "false" and may run past "true" into the next entry: "/A
    // true/B 1" gives "true/", which is why the tests compare beginnings. The - 1 turns the
    // position, counted from 1, into an index.
    QByteArray word = Text.mid(p - 1, 5);
    if (word.startsWith("true"))
        return true;
    if (word.startsWith("false"))
        return false;
    return defaultValue;
}

// The result says whether a string was found and could be decrypted, so a caller can tell a
// failure from an empty string. With follow off, a reference counts as no string.
bool TPDFObject::TryGetString(const QByteArray& key, QByteArray& text, bool follow) const
{
    text.clear();
    if (!isDictionary())
        return false;
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKey(Text, key, pos);
    if (t == vtLiteralString || t == vtHexString) {
        QByteArray raw;
        ReadStringValue(t, Text, pos, raw);
        // A signature's /Contents is stored unencrypted, and decrypting it would destroy the
        // signature value.
        if (key == "/Contents" && IsSignatureDictionary()) {
            text = raw;
            return true;
        }
        const TPDFObjectRef k = stringKeyRef();
        if (k.Number != 0 && State && State->Doc.Security && !raw.isEmpty()) {
            bool ok = false;
            text = State->Doc.Security->DecryptString(raw, dkString, k.Number, k.Generation, false, &ok);
            // A failed decryption must not hand out half-decrypted bytes, so the text is emptied
            // and false is returned.
            if (!ok)
                text.clear();
            return ok;
        }
        text = raw;
        return true;
    }
    if (t == vtReference && follow) {
        // The target decrypts the string with its own number and not with this object's. The
        // result is true whatever the target is, and the text is empty if it is no string.
        const auto o = GetKeyObject(key);
        if (o)
            text = o->AsString();
        return true;
    }
    return false;
}

QByteArray TPDFObject::GetString(const QByteArray& key, bool follow) const
{
    QByteArray s;
    TryGetString(key, s, follow);
    return s;
}

// Gives the reference itself without loading its target. A missing key or a direct value leaves
// the result as default-constructed.
TPDFObjectRef TPDFObject::GetReference(const QByteArray& key) const
{
    TPDFObjectRef ref;
    if (!isDictionary())
        return ref;
    int32_t pos = 0;
    if (FindTopLevelKey(Text, key, pos) == vtReference)
        ReadReference(Text, pos, ref);
    return ref;
}

// ---- Reading the object itself -----------------------------------------------

int64_t TPDFObject::AsInteger() const
{
    if (Kind != vtInteger)
        return 0;
    int32_t pos = 1;
    // The type is known from Kind already; the call is made to bring pos to the value. AsName does
    // the same.
    pdf::GetNextValueType(Text, pos);
    return ReadPDFInteger(Text, pos);
}

QByteArray TPDFObject::AsName() const
{
    if (Kind != vtName)
        return {};
    int32_t pos = 1;
    pdf::GetNextValueType(Text, pos);
    QByteArray s;
    ReadPDFName(Text, pos, s);
    return s;
}

QByteArray TPDFObject::AsString() const
{
    if (Kind != vtLiteralString && Kind != vtHexString)
        return {};
    int32_t pos = 1;
    const uint8_t t = pdf::GetNextValueType(Text, pos);
    QByteArray raw;
    ReadStringValue(t, Text, pos, raw);
    // A string that is an object of its own uses its own number, and one cut from a parent uses
    // the parent's key, both through stringKeyRef.
    return decryptString(raw);
}

// The items are parsed on first use and kept in Items. A dictionary is listed as keys and values
// in turn, so "<</A 1/B 2>>" counts 4 and not 2.
int32_t TPDFObject::ItemCount()
{
    if (Kind != vtArray && Kind != vtDictionary)
        return 0;
    if (!Items) {
        Items = std::make_unique<TPDFArrayObj>();
        int32_t pos = 1;
        pdf::GetNextValueType(Text, pos);
        Items->Count = ReadArrayItems(Text, pos, Items->Items);
    }
    return Items->Count;
}

std::unique_ptr<TPDFObject> TPDFObject::GetItem(int32_t index)
{
    // The range check also has a task: ItemCount fills Items, which the lines below use without a
    // test.
    if (index < 0 || index >= ItemCount())
        return nullptr;
    const QByteArray& item = Items->Items[size_t(index)];
    if (pdf::GetValueType(item) == vtReference) {
        int32_t pos = 1;
        pdf::GetNextValueType(item, pos);
        TPDFObjectRef ref;
        ReadReference(item, pos, ref);
        return Create(State, ref);
    }
    // In a dictionary's list the values have odd indexes, each after its key. For
    // "<</Type/Sig/Contents<00>>>" the value at index 3 follows "/Contents" at index 2 and is
    // therefore kept clear.
    const bool contents = Kind == vtDictionary && index % 2 == 1 && Items->Items[size_t(index - 1)] == "/Contents" &&
                          IsSignatureDictionary();
    return directChild(item, contents);
}

// The position counts from 1, as FindKeyPosition gives it. Where no reference stands there, the
// result is default-constructed.
TPDFObjectRef TPDFObject::ReadReferenceAt(int32_t position) const
{
    TPDFObjectRef ref;
    int32_t pos = position;
    if (pdf::GetNextValueType(Text, pos) == vtReference)
        ReadReference(Text, pos, ref);
    return ref;
}

// ---- Editing ---------------------------------------------------------------------

bool TPDFObject::SetValue(const QByteArray& key, const std::optional<QByteArray>& value)
{
    if (!isDictionary())
        return false;
    // Key and value are joined without a space, so the value must bring its own where it does not
    // begin with a delimiter: "/Count" with " 5" gives "/Count 5", but with "5" the name
    // "/Count5". An empty optional removes the entry.
    replaceEntryIn(Text, key, value ? std::optional<QByteArray>(key + *value) : std::nullopt);
    return true;
}

bool TPDFObject::ReplaceEntry(const QByteArray& key, const std::optional<QByteArray>& entry)
{
    if (!isDictionary())
        return false;
    // Here the replacement is the complete entry, key included, and is spliced in as given.
    replaceEntryIn(Text, key, entry);
    return true;
}

bool TPDFObject::InsertEntries(const QByteArray& text)
{
    if (!isDictionary())
        return false;
    // The text goes in front of the existing entries, and no key is looked up. The caller has to
    // make sure that none of the keys is there already and that the text ends so that the next
    // entry stays separate.
    const qsizetype open = Text.indexOf("<<");
    if (open < 0)
        return false;
    Text.insert(open + 2, text);
    return true;
}

// Changes the target of a reference that is already there. A missing key or a direct value is left
// alone and gives false.
bool TPDFObject::SetReference(const QByteArray& key, int32_t number, int32_t generation)
{
    if (!isDictionary())
        return false;
    int32_t pos = 0;
    if (FindTopLevelKey(Text, key, pos) != vtReference)
        return false;
    const qsizetype r = Text.indexOf('R', pos - 1);
    if (r < 0)
        return false;
    // The span from the first digit up to the "R" is replaced and the letter stays: in "/Parent 12
    // 0 R" the part "12 0 " becomes "7 0 " for object 7.
    Text.replace(pos - 1, r - (pos - 1), numBytes(number) + ' ' + numBytes(generation) + ' ');
    return true;
}

// ---- Stream data ------------------------------------------------------------------

int64_t TPDFObject::dataLength() const
{
    // Callers must have checked readable() first, as State is used without a test. An unknown
    // length is passed as -1, and the result can differ from /Length, which WriteTo uses to notice
    // a wrong entry.
    return StreamDataLength(State->Doc.Stream, StreamOffset, LengthKnown ? StreamDict.Length : -1);
}

// Loads the stored bytes and then decrypts and decodes them in place. An empty stream gives false
// here, whereas DecodeStreamInto treats it as a success.
bool TPDFObject::ReadStreamBytes(TBigByteArray& data, int32_t kind) const
{
    data.clear();
    if (!readable() || StreamOffset <= 0 || !FiltersKnown)
        return false;
    TPDFStruct& doc = State->Doc;
    if (!LengthKnown)
        StreamLengthUnknownWarning(doc, Number);
    QIODevice* in = doc.Stream;
    const int64_t length = dataLength();
    // The limit is applied to the stored length before the read, so a huge /Length cannot make the
    // program allocate that much memory.
    if (length <= 0 || length > doc.Limits.MaxDecodedLength)
        return false;
    if (!in->seek(StreamOffset))
        return false;
    data = in->read(length);
    // A short read means the stream is cut off, and a partial result is discarded and not decoded.
    if (data.size() != length) {
        data.clear();
        return false;
    }
    // A plain stream kind follows what the object is: metadata and embedded
    // files have handlers of their own.
    if (kind == dkStream)
        kind = StreamKind();
    // These streams were never encrypted, so the filters run without a decryption step; decrypting
    // would turn the data to garbage.
    if (IsAlwaysClear())
        return ApplyStreamFilters(data, StreamDict.Filter, StreamDict.DecodeParms, nullptr, doc.Limits);
    return DecryptAndDecodeStream(doc, StreamDict, kind, Generation, Number, data);
}

// Sends the data through a chain of stages into sink, so the decoded result need not fit in
// memory. The status pointer may be null, and the returned bool says whether the status is Ok.
bool TPDFObject::DecodeStreamInto(TStreamStage& sink, int32_t kind, TFilterStatus* status) const
{
    auto result = [&](TFilterStatus s) {
        if (status)
            *status = s;
        return s == TFilterStatus::Ok;
    };
    if (!readable() || StreamOffset <= 0 || !FiltersKnown)
        return result(TFilterStatus::Unreadable);
    TPDFStruct& doc = State->Doc;
    if (!LengthKnown)
        StreamLengthUnknownWarning(doc, Number);
    const int64_t length = dataLength();
    // With no data the chain is not built, but the sink must still be finished so that it can
    // complete its output or report an error.
    if (length == 0)
        return result(sink.Finish() ? TFilterStatus::Ok : sink.Status());
    if (length < 0)
        return result(TFilterStatus::Unreadable);
    if (kind == dkStream)
        kind = StreamKind();
    TStreamChain chain;
    TFilterStatus st = TFilterStatus::Ok;
    // The chain is told whether to decrypt, and its first failure is returned before a byte of the
    // stream is read.
    if (!BuildStreamChain(doc, StreamDict, kind, Generation, Number, !IsAlwaysClear(), sink, chain, &st))
        return result(st);
    RunStreamChain(doc, StreamOffset, length, chain, &st);
    return result(st);
}

int64_t TPDFObject::StoredDataLength() const
{
    // The length before decoding, or -1 for an object that is no stream or cannot be read.
    return readable() && StreamOffset > 0 ? dataLength() : -1;
}

bool TPDFObject::SaveStreamDataTo(QIODevice* stream, int32_t kind) const
{
    // An object without data has nothing to save, which counts as success and writes nothing.
    if (StreamOffset <= 0)
        return true;
    if (!readable())
        return false;
    // The decoded output has a limit of its own, MaxStreamedLength, separate from the one for data
    // held in memory.
    TSinkStage sink(stream, State->Doc.Limits.MaxStreamedLength);
    return DecodeStreamInto(sink, kind);
}

bool TPDFObject::GetStreamDataText(QByteArray& text, int32_t kind) const
{
    return ReadStreamBytes(text, kind);
}

// ---- Writing --------------------------------------------------------------------------

QByteArray TPDFObject::ReencryptStrings(TPasswordPDFSecurity* source, TPasswordPDFSecurity* target,
                                        bool encryptForTarget, int32_t outputNumber, bool* ok) const
{
    if (ok)
        *ok = true;
    // The handlers first: most objects come from and go to clear files.
    const bool sourceStrings = source && source->HasStringHandler();
    const bool encrypt = encryptForTarget && target && target->HasStringHandler();
    // With no handler on either side the text can go out untouched, and the same holds for objects
    // that stay clear in an encrypted file.
    if (KeepStrings || (!sourceStrings && !encrypt) || IsAlwaysClear())
        return Text;
    const TPDFObjectRef own = stringKeyRef();
    // A source with encryption can still hold objects whose strings are clear, such as those from
    // object streams. They skip decryption but are encrypted for the target all the same.
    const bool decrypt = sourceStrings && own.Number != 0;
    if (!decrypt && !encrypt)
        return Text;
    // The key depends on the number and generation the object will have in the output, so these
    // must match the header WriteTo writes: object 12 written as 40 is decrypted as 12 and
    // encrypted as 40 with generation 0.
    const int32_t outNumber = outputNumber > 0 ? outputNumber : Number;
    const int32_t outGeneration = outputNumber > 0 ? 0 : Generation;
    if (encrypt && outNumber <= 0) {
        if (ok)
            *ok = false;
        return Text;
    }

    QByteArray text = Text;
    // A signature's /Contents keeps its bytes on both sides.
    int32_t clearStart = 0, clearLength = 0;
    // The start counts from 1 and remains 0 where there is no /Contents, which turns the range
    // test below off.
    if (IsSignatureDictionary())
        clearStart = FindDictEntryRange(text, "/Contents", clearLength);
    int32_t pos = 0;
    int32_t end = 0;
    QByteArray s;
    while (FindNextPDFString(text, pos, end, s)) {
        // An empty string has nothing to convert, and a skipped one moves pos to its end so that
        // the search goes on behind it.
        const bool keep = s.isEmpty() || ClearStrings ||
                          (clearStart > 0 && pos >= clearStart && pos < clearStart + clearLength);
        if (keep) {
            pos = end;
            continue;
        }
        bool good = true;
        if (decrypt)
            s = source->DecryptString(s, dkString, own.Number, own.Generation, false, &good);
        if (good && encrypt)
            s = target->EncryptString(s, dkString, outNumber, outGeneration, false, &good);
        // One bad string fails the whole object: the caller gets the original text with ok set to
        // false, never a text converted in part.
        if (!good) {
            if (ok)
                *ok = false;
            return Text;
        }
        // The result is written as an escaped literal string, also where the source had a hex
        // string, since encrypted bytes can hold brackets and backslashes.
        const QByteArray literal = "(" + EscapePDFString(s) + ")";
        const int32_t oldLength = end - pos + 1;
        text.replace(pos - 1, oldLength, literal);
        // A new string in front of /Contents moves that entry. If 10 characters become 26, a
        // clearStart of 100 must become 116, or the range would protect the wrong bytes.
        if (clearStart > pos)
            clearStart += int32_t(literal.size()) - oldLength;
        // Moves to the closing bracket of the new literal. For a string at 10 replaced by 20
        // characters pos becomes 29; from the old position the search would find the new string
        // and convert it again.
        pos = pos + int32_t(literal.size()) - 1;
    }
    return text;
}

// Writes the complete object and returns the position where it starts, as a cross-reference entry
// needs it, or -1 on failure. A failure during the writes can leave part of the object in the
// output. An outputNumber of 0 or less keeps the object's own number.
int64_t TPDFObject::WriteTo(QIODevice* stream, TPasswordPDFSecurity* source, TPasswordPDFSecurity* target,
                            int32_t outputNumber, bool encryptForTarget)
{
    const int32_t outNumber = outputNumber > 0 ? outputNumber : Number;
    if (!stream || outNumber <= 0)
        return -1;
    // Under its own number an object keeps its generation; a new number
    // starts at 0.
    const int32_t outGeneration = outputNumber > 0 ? 0 : Generation;
    const int64_t start = stream->pos();
    bool ok = true;
    QByteArray text = ReencryptStrings(source, target, encryptForTarget, outputNumber, &ok);
    if (!ok)
        return -1;
    const QByteArray head = numBytes(outNumber) + ' ' + numBytes(outGeneration) + " obj\r\n";

    // An object without data needs no readable document, so texts made in memory can be written
    // too.
    if (StreamOffset <= 0)
        return writeAll(stream, head + text + "\nendobj\r\n") ? start : -1;

    if (!readable())
        return -1;
    QIODevice* in = State->Doc.Stream;
    // A /Length that does not end at "endstream" is replaced by the length
    // of the data there.
    const int64_t length = dataLength();
    // True also when /Length was there but disagrees with the data: 500 in the dictionary and 480
    // bytes before "endstream" lead to "/Length 480".
    const bool repaired = !LengthKnown || length != StreamDict.Length;
    static const QByteArray tail("\nendstream\nendobj\r\n");
    // Where no data was found the stream is written as an empty one, and /Length must say 0 to
    // agree with that.
    if (length <= 0) {
        if (repaired)
            replaceEntryIn(text, "/Length", QByteArray("/Length 0"));
        return writeAll(stream, head + text + "stream\n" + tail) ? start : -1;
    }

    // With a handler on either side the data may change, so it is read whole into memory. Without
    // one it is copied in chunks further down.
    if (source || target) {
        if (!in->seek(StreamOffset))
            return -1;
        QByteArray data = in->read(length);
        if (data.size() != length)
            return -1;
        const int32_t kind = StreamKind();
        const bool clear = IsAlwaysClear();
        QByteArray cryptName;
        const bool crypt = cryptFilterOf(*this, cryptName);
        // Embedded files may have a handler of their own (/EFF) where streams
        // have none.
        auto handles = [](const TPasswordPDFSecurity* h, int32_t k) {
            // Metadata is left out where the handler does not encrypt it, so such a stream stays
            // readable on both sides.
            return h && (k == dkEmbeddedFile ? h->HasAnyHandler() : h->HasStreamHandler()) &&
                   !(k == dkMetadata && !h->EncryptMetadata());
        };
        // A stream's own crypt filter decides how its data was encrypted,
        // whatever the kind and the document's filters (Identity: not at
        // all).
        if (!clear && source && (crypt || handles(source, kind))) {
            const bool good = crypt ? source->DecryptCryptFilterBytes(data, cryptName, kind, Number, Generation)
                                    : source->DecryptBytes(data, kind, Number, Generation, false);
            if (!good)
                return -1;
        }
        // The data now follows the output's handler alone: a /Crypt filter
        // of the source (Identity included, which readers of files without
        // crypt filters do not all honour) is taken out.
        std::vector<QByteArray> filters, parms;
        // A stream that stays clear keeps its filter list as it is, since its data was not
        // decrypted above.
        if (crypt && !clear) {
            filterLists(text, filters, parms);
            if (!filters.empty() && filters.front() == "/Crypt") {
                filters.erase(filters.begin());
                // Both lists have the same length after filterLists, so the parameters of the
                // remaining filters stay in step.
                parms.erase(parms.begin());
                setFilterLists(text, filters, parms);
            }
        }
        // Data that had a crypt filter of its own is an embedded file's:
        // the target encrypts it with its embedded-file filter.
        const int32_t targetKind = crypt && cryptName != "Identity" && kind == dkStream ? dkEmbeddedFile : kind;
        if (!clear && encryptForTarget && handles(target, targetKind)) {
            QBuffer buffer;
            buffer.setData(data);
            if (!buffer.open(QIODevice::ReadWrite) ||
                !target->EncryptMemoryStream(&buffer, targetKind, outNumber, outGeneration, false))
                return -1;
            // The buffer works on its own copy, so the encrypted bytes have to be fetched back.
            data = buffer.data();
            // Named on the stream where the target's embedded-file filter is
            // not its stream filter: a reader that does not know the stream
            // for an embedded file still reads it with the right one.
            const QByteArray fileFilter = targetKind == dkEmbeddedFile ? target->EmbeddedFileCryptName() : QByteArray();
            if (!fileFilter.isEmpty()) {
                filterLists(text, filters, parms);
                filters.insert(filters.begin(), "/Crypt");
                parms.insert(parms.begin(), "<</Name/" + EscapePDFName(fileFilter) + ">>");
                setFilterLists(text, filters, parms);
            }
        }
        // Comes last because encryption can change the size. A /Length given by reference becomes
        // a direct number here, so the object it pointed to no longer matters.
        replaceEntryIn(text, "/Length", "/Length " + numBytes(data.size()));
        return writeAll(stream, head + text + "stream\n") && writeAll(stream, data) && writeAll(stream, tail)
                   ? start
                   : -1;
    }
    if (repaired)
        replaceEntryIn(text, "/Length", "/Length " + numBytes(length));
    // The stored bytes go out with their filters untouched; nothing is decoded or compressed
    // again.
    if (!writeAll(stream, head + text + "stream\n") || !copyBytes(in, StreamOffset, length, stream) ||
        !writeAll(stream, tail))
        return -1;
    return start;
}

// Writes the object under its own number with the data handled as an embedded file, whatever its
// /Type says. Any /Crypt in front is rebuilt to suit the target. It returns the start position, or
// -1.
int64_t TPDFObject::WriteEmbeddedFileTo(QIODevice* stream, TPasswordPDFSecurity* source, TPasswordPDFSecurity* target)
{
    if (!stream || Number <= 0)
        return -1;
    const int64_t start = stream->pos();
    const QByteArray head = numBytes(Number) + ' ' + numBytes(Generation) + " obj\r\n";

    // Strings: decrypted and encrypted whatever the keep-strings flag and
    // the storage place say.
    QByteArray text = Text;
    const bool srcStrings = source && source->HasStringHandler();
    const bool tgtStrings = target && target->HasStringHandler();
    if (srcStrings || tgtStrings) {
        int32_t pos = 0, end = 0;
        QByteArray s;
        while (FindNextPDFString(text, pos, end, s)) {
            if (s.isEmpty()) {
                pos = end;
                continue;
            }
            bool good = true;
            // Decryption and encryption use the same number and generation because the object is
            // not renumbered here.
            if (srcStrings)
                s = source->DecryptString(s, dkString, Number, Generation, false, &good);
            if (good && tgtStrings)
                s = target->EncryptString(s, dkString, Number, Generation, false, &good);
            // Nothing has been written at this point, so a string that fails leaves the output
            // unchanged.
            if (!good)
                return -1;
            const QByteArray literal = "(" + EscapePDFString(s) + ")";
            text.replace(pos - 1, end - pos + 1, literal);
            // Steps over the new literal as in ReencryptStrings, so it is not converted twice.
            pos = pos + int32_t(literal.size()) - 1;
        }
    }
    static const QByteArray tail("\nendstream\nendobj\r\n");
    if (StreamOffset <= 0)
        return writeAll(stream, head + text + "\nendobj\r\n") ? start : -1;
    if (!readable())
        return -1;
    QIODevice* in = State->Doc.Stream;
    const int64_t length = dataLength();
    if (!LengthKnown || length != StreamDict.Length)
        replaceEntryIn(text, "/Length", "/Length " + numBytes(length));
    if (length <= 0)
        return writeAll(stream, head + text + "stream\n" + tail) ? start : -1;
    // With no handler on either side the bytes are copied in chunks, and a /Crypt filter already
    // there stays.
    if (!source && !target) {
        if (!writeAll(stream, head + text + "stream\n") || !copyBytes(in, StreamOffset, length, stream) ||
            !writeAll(stream, tail))
            return -1;
        return start;
    }
    if (!in->seek(StreamOffset))
        return -1;
    QByteArray data = in->read(length);
    if (data.size() != length)
        return -1;
    QByteArray cryptName;
    const bool crypt = cryptFilterOf(*this, cryptName);
    // A crypt filter named by the stream takes precedence over the source's general handlers, as
    // in WriteTo.
    if (source && (crypt || source->HasAnyHandler())) {
        const bool good = crypt ? source->DecryptCryptFilterBytes(data, cryptName, dkEmbeddedFile, Number, Generation)
                                : source->DecryptBytes(data, dkEmbeddedFile, Number, Generation, false);
        if (!good)
            return -1;
    }

    // The stream's own filters stay; only a /Crypt in front (and its
    // /DecodeParms element) is taken out or put in.
    std::vector<QByteArray> filters, parms;
    filterLists(text, filters, parms);
    if (!filters.empty() && filters.front() == "/Crypt") {
        filters.erase(filters.begin());
        parms.erase(parms.begin());
    }
    const bool encrypt = target && target->HasAnyHandler();
    if (encrypt) {
        filters.insert(filters.begin(), "/Crypt");
        // The name is fixed, so the target's encryption dictionary must define a crypt filter
        // called StdCF. A stream with /FlateDecode gets "/Filter[/Crypt /FlateDecode]" and
        // "/DecodeParms[<</Name/StdCF>> null]": a reader undoes filters from the front, so
        // decryption comes before decompression.
        parms.insert(parms.begin(), "<</Name/StdCF>>");
        QBuffer buffer;
        buffer.setData(data);
        if (!buffer.open(QIODevice::ReadWrite) ||
            !target->EncryptMemoryStream(&buffer, dkEmbeddedFile, Number, Generation, false))
            return -1;
        data = buffer.data();
    }
    setFilterLists(text, filters, parms);
    // Taken from the data as it is now, after encryption, and set before the dictionary is
    // written, since the output is not revisited.
    replaceEntryIn(text, "/Length", "/Length " + numBytes(data.size()));
    return writeAll(stream, head + text + "stream\n") && writeAll(stream, data) && writeAll(stream, tail) ? start
                                                                                                          : -1;
}

} // namespace tessivo::pdf::engine
