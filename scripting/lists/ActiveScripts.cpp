/*
 * Keeps ordered lists of scripts with their includes, breakpoints and icons, and reads and writes
 * them as binary list files or single script files. A load checks the header, reads one of two
 * layouts through a value reader whose failures arrive as EReadError, and then sets aside the
 * scripts of other folders; a save puts both groups back together. Changes are noticed by
 * comparing signatures, so loading and saving must end by clearing the modified state. Includes
 * are names, looked up in the library list that the owning list points to. A pair of lists can
 * also be shown as one, with a single run of indexes.
 */
#include "scripting/lists/ActiveScripts.h"

#include "core/files/SafeOutput.h"
#include "core/graphics/PngChunks.h"
#include "core/streaming/ComponentValues.h"
#include "core/text/Encodings.h"
#include "core/text/TextHash.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace tessivo {

namespace {

// Seven bytes of signature and five of version. The reader starts behind them, so its offsets are
// 12 lower than those in the file.
constexpr qint64 kHeaderSize = 12;
// A version-100 script holds at least four 32-bit lengths.
constexpr qint64 kMinVersion100Script = 16;

// The value kinds a script list may hold; anything else is damage.
bool isListValueType(TValueType t)
{
    // vaInt64 is not among them, so a 64-bit integer counts as damage even in a property that
    // nobody reads.
    switch (t) {
    case TValueType::vaNull: case TValueType::vaList: case TValueType::vaInt8:
    case TValueType::vaInt16: case TValueType::vaInt32: case TValueType::vaString:
    case TValueType::vaFalse: case TValueType::vaTrue: case TValueType::vaBinary:
    case TValueType::vaLString: case TValueType::vaNil: case TValueType::vaCollection:
    case TValueType::vaWString: case TValueType::vaUTF8String:
        return true;
    default:
        return false;
    }
}

// Property names match without regard to case, as the class library
// matches them.
bool isProperty(const QByteArray& name, const char* expected)
{
    return name.compare(expected, Qt::CaseInsensitive) == 0;
}

// Goes down through nested lists and collections, so a wrong kind is found at any depth. Fail
// leaves by exception, which the load methods catch.
void checkValueTypes(const TStreamValue& v, const TValueReader& reader)
{
    if (!isListValueType(v.Type))
        reader.Fail("value type " + std::to_string(int(v.Type)) + " has no place in a script list");
    for (const TStreamValue& item : v.List)
        checkValueTypes(item, reader);
    for (const TCollectionItem& item : v.Collection)
        for (const TStreamProperty& p : item.Props)
            checkValueTypes(p.Value, reader);
}

QString textOf(const TStreamValue& v, const TValueReader& reader)
{
    QString text;
    if (!StreamValueToWide(v, text))
        reader.Fail("text expected");
    return text;
}

bool booleanOf(const TStreamValue& v, const TValueReader& reader)
{
    if (v.Type == TValueType::vaTrue)
        return true;
    if (v.Type == TValueType::vaFalse)
        return false;
    // No value is returned after this, so the function relies on Fail not coming back.
    reader.Fail("Boolean expected");
}

int64_t integerOf(const TStreamValue& v, const TValueReader& reader)
{
    int64_t n = 0;
    if (v.Type == TValueType::vaInt64 || !StreamValueToInteger(v, n))
        reader.Fail("integer expected");
    return n;
}

// A string-list item: ASCII as an 8-bit string, anything else as UTF-8.
TStreamValue listItemValue(const QString& text)
{
    if (IsAsciiText(text))
        return AnsiStringValue(text.toLatin1());
    TStreamValue v;
    v.Type = TValueType::vaUTF8String;
    v.Bytes = text.toUtf8();
    return v;
}

void writeTextProperty(TValueWriter& w, const char* name, const QString& text)
{
    // Empty text is not written at all; on reading, the missing property leaves the field as it
    // was.
    if (text.isEmpty())
        return;
    w.WriteShortString(name);
    w.WriteWideString(text);
}

void writeBooleanProperty(TValueWriter& w, const char* name, bool value)
{
    w.WriteShortString(name);
    w.WriteBoolean(value);
}

void writeIntegerProperty(TValueWriter& w, const char* name, int64_t value)
{
    w.WriteShortString(name);
    w.WriteInteger(value);
}

// Adds to the list without clearing it, so callers pass an empty one. Unknown properties of a
// breakpoint are skipped.
void readBreakPoints(const TStreamValue& v, TBreakPointList& list, const TValueReader& reader)
{
    if (v.Type != TValueType::vaCollection)
        reader.Fail("collection expected");
    for (const TCollectionItem& item : v.Collection) {
        // Added before its properties are read, so a failure halfway leaves the breakpoint with
        // what was read so far.
        TBreakPoint* bp = list.Add();
        for (const TStreamProperty& p : item.Props) {
            if (isProperty(p.Name, "Condition"))
                bp->Condition = textOf(p.Value, reader);
            else if (isProperty(p.Name, "Enabled"))
                bp->Enabled = booleanOf(p.Value, reader);
            else if (isProperty(p.Name, "Line")) {
                const int64_t n = integerOf(p.Value, reader);
                bp->Line = int32_t(n);
            } else if (isProperty(p.Name, "PassCount"))
                bp->SetPassCount(int32_t(integerOf(p.Value, reader)));
        }
    }
}

// Lines as the class library's string lists split them.
QStringList splitLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    // A final break ends the last line and does not start another: "a\r\nb\r\n" splits into "a",
    // "b" and an empty string, and the last is dropped. Only one is dropped, so "a\n\n" keeps an
    // empty second line.
    if (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        lines.removeLast();
    return lines;
}

// The text for a Boolean inside ContentSignature; another spelling would change the signatures.
QByteArray flag(bool b) { return b ? "-1" : "0"; }

} // namespace

// ---- TBreakPoint ----------------------------------------------------------------

void TBreakPoint::AssignTo(TBreakPoint& dest) const
{
    dest.Condition = Condition;
    dest.Enabled = Enabled;
    dest.Line = Line;
    dest.SetPassCount(PassCount());
}

TBreakPoint* TBreakPointList::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

// The list owns the breakpoint. Each is allocated on its own, so the pointer stays good while the
// list grows, until the item is removed or the list cleared.
TBreakPoint* TBreakPointList::Add()
{
    FItems.push_back(std::make_unique<TBreakPoint>());
    return FItems.back().get();
}

// Gives the first match only, while RemoveByLine removes every breakpoint on the line.
TBreakPoint* TBreakPointList::FindByLine(int32_t line) const
{
    for (const auto& bp : FItems)
        if (bp->Line == line)
            return bp.get();
    return nullptr;
}

bool TBreakPointList::RemoveByLine(int32_t line)
{
    const auto before = FItems.size();
    FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [line](const auto& bp) { return bp->Line == line; }),
                 FItems.end());
    return FItems.size() != before;
}

void TBreakPointList::AssignTo(TBreakPointList& dest) const
{
    // Without this test, Clear would wipe the source before it is copied.
    if (&dest == this)
        return;
    dest.Clear();
    for (const auto& bp : FItems)
        bp->AssignTo(*dest.Add());
}

// ---- TActiveScript --------------------------------------------------------------

void TActiveScript::SetIconData(const QByteArray& data)
{
    // The bytes are kept as given and decoded at the first GetIcon. The cached image and its flag
    // must be reset whenever the bytes change, or the old icon would go on showing.
    FIconData = data;
    FIcon = QImage();
    FIconDecoded = false;
}

// Decodes once and caches the result, a null image for no data or unreadable data. A non-null
// result is 16 by 16.
QImage TActiveScript::GetIcon() const
{
    if (!FIconDecoded) {
        // Set before the attempt, so that data which cannot be decoded is not tried again at each
        // call.
        FIconDecoded = true;
        FIcon = QImage();
        if (!FIconData.isEmpty()) {
            QBuffer buffer;
            buffer.setData(FIconData);
            buffer.open(QIODevice::ReadOnly);
            // Tested before the image reader sees the data; an icon that does not pass stays a
            // null image.
            if (!PngChunkLengthsFit(buffer))
                return FIcon;
            QImageReader reader(&buffer, "ico");
            // The entry of the list's icon size when the icon has one, else the first.
            QImage first;
            // At least one read is tried, even when the reader reports no count.
            const int n = std::max(1, reader.imageCount());
            for (int i = 0; i < n; ++i) {
                if (i > 0 && !reader.jumpToImage(i))
                    break;
                QImage img = reader.read();
                // An entry that cannot be read is passed over and the next one tried. With entries
                // of 32 and 16 pixels the second is taken; with 32 and 48 the first is scaled
                // down.
                if (img.isNull())
                    continue;
                if (first.isNull())
                    first = img;
                if (img.size() == QSize(16, 16)) {
                    first = img;
                    break;
                }
            }
            if (!first.isNull())
                FIcon = first.size() == QSize(16, 16)
                            ? first
                            : first.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    return FIcon;
}

// Stores the image as ICO bytes, so GetIcon later shows what was really written. A null image, or
// one that cannot be written, removes the icon.
void TActiveScript::SetIcon(const QImage& image)
{
    if (image.isNull()) {
        SetIconData(QByteArray());
        return;
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        SetIconData(QByteArray());
        return;
    }
    SetIconData(buffer.data());
}

// The folder of the owning list's file, ending in a slash: "/data/list" gives "/data/". The root
// folder has its slash already. Empty without an owner or a file name.
QString TActiveScript::GetPath() const
{
    if (!FOwner || FOwner->FileName.isEmpty())
        return QString();
    QString folder = QFileInfo(FOwner->FileName).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// Copies the content but neither the owner nor SourceCookie, so the target stays in its own list
// and keeps its own cookie.
void TActiveScript::AssignTo(TActiveScript& dest) const
{
    if (&dest == this)
        return;
    dest.name = name;
    dest.language = language;
    dest.code = code;
    dest.FIncludes = FIncludes;
    FBreakPoints.AssignTo(dest.FBreakPoints);
    dest.SetIconData(FIconData);
    dest.ShowInToolbar = ShowInToolbar;
    dest.ShowInToolsMenu = ShowInToolsMenu;
    dest.ShortCut = ShortCut;
    dest.HideOutputWindow = HideOutputWindow;
    dest.AvailableToFileExtenssions = AvailableToFileExtenssions;
    dest.RefreshGrid = RefreshGrid;
    dest.IsMergedDefault = IsMergedDefault;
}

// Joins the fields in a fixed order and hashes the result; a new field has to be added here for
// its changes to alter the signature. IsMergedDefault and SourceCookie are not part of it. The
// icon enters as its own hash, or "0" when there is none.
QString TActiveScript::ContentSignature() const
{
    // UTF-8 throughout, so that renaming between characters Windows-1252
    // lacks still counts as a change.
    QByteArray s = name.toUtf8() + language.toUtf8() + code.toUtf8() + QByteArray::number(ShortCut)
                   + flag(ShowInToolbar) + flag(ShowInToolsMenu) + flag(HideOutputWindow) + flag(RefreshGrid)
                   + AvailableToFileExtenssions.toUtf8()
                   + (FIconData.isEmpty() ? QByteArray("0") : TextHashKey(FIconData).toLatin1());
    for (const QString& inc : FIncludes)
        s += inc.toUtf8() + "\r\n";
    for (int i = 0; i < FBreakPoints.Count(); ++i) {
        const TBreakPoint* bp = FBreakPoints.GetItem(i);
        s += bp->Condition.toUtf8() + flag(bp->Enabled) + QByteArray::number(bp->Line)
             + QByteArray::number(bp->PassCount());
    }
    return TextHashKey(s);
}

namespace {

// Walks depth first and calls add for a library after the libraries it includes: if the script
// includes A and A includes B, add gets B, then A. Names that no library has are skipped, and a
// script without a library list succeeds with nothing added. False from add or from a deeper level
// ends the whole walk.
bool walkIncludes(const TActiveScript* script, QStringList& added,
                  const std::function<bool(TActiveScript*)>& add, TIncludeTooDeep* tooDeep, int depth)
{
    const TActiveScriptsList* owner = script->Owner();
    const TActiveScriptsList* libraries = owner ? owner->Libraries : nullptr;
    if (!libraries)
        return true;
    for (const QString& name : script->Includes()) {
        const int index = libraries->IndexOfName(name);
        if (index < 0 || added.contains(name, Qt::CaseInsensitive))
            continue;
        TActiveScript* library = libraries->GetScript(index);
        // The script itself is at depth 0 and its direct includes are walked at depth 1. Were the
        // limit 2, script, A, B would pass, and B including a further library C would fail. The
        // output names the including script and the library refused.
        if (depth >= MaxIncludeDepth) {
            if (tooDeep)
                *tooDeep = {const_cast<TActiveScript*>(script), library};
            return false;
        }
        // Noted before the descent, so libraries that include each other end the walk: with A and
        // B in a circle, B finds A already listed and skips it.
        added.append(name);
        if (!walkIncludes(library, added, add, tooDeep, depth + 1) || !add(library))
            return false;
    }
    return true;
}

} // namespace

// Names already in the caller's list count as added and are skipped. A null script gives false.
bool WalkIncludedLibraries(const TActiveScript* script, QStringList& added,
                           const std::function<bool(TActiveScript*)>& add, TIncludeTooDeep* tooDeep)
{
    return script && walkIncludes(script, added, add, tooDeep, 0);
}

int TActiveScript::GetRunIndex() const
{
    if (!FOwner)
        return -1;
    const int i = FOwner->IndexOf(this);
    if (i < 0)
        return -1;
    // A library list is known by pointing to itself as its Libraries, which reloadOne sets up. The
    // third script of an ordinary list has run index 2, the third of a library list 1002.
    return FOwner->Libraries == FOwner ? i + 1000 : i;
}

// Direct includes only: what a library includes in turn is not followed here. The pointers belong
// to the library list and last only as long as its scripts.
std::vector<TActiveScript*> TActiveScript::includedScripts() const
{
    std::vector<TActiveScript*> out;
    if (!FOwner || !FOwner->Libraries)
        return out;
    for (const QString& inc : FIncludes) {
        const int i = FOwner->Libraries->IndexOfName(inc);
        if (i >= 0)
            out.push_back(FOwner->Libraries->GetScript(i));
    }
    return out;
}

// Compares the whole text, the script's own first and then its direct includes in order, so the
// first match wins when two are equal.
int TActiveScript::FindRunIndexByCode(const QString& text) const
{
    if (code == text)
        return GetRunIndex();
    for (TActiveScript* s : includedScripts())
        if (s->code == text)
            return s->GetRunIndex();
    return -1;
}

int TActiveScript::FindRunIndexByCookie(int32_t cookie) const
{
    if (SourceCookie == cookie)
        return GetRunIndex();
    for (TActiveScript* s : includedScripts())
        if (s->SourceCookie == cookie)
            return s->GetRunIndex();
    return -1;
}

// The inverse of FindRunIndexByCookie, over the same script and direct includes; -1 when none has
// the index.
int32_t TActiveScript::GetCookieByRunIndex(int runIndex) const
{
    if (GetRunIndex() == runIndex)
        return SourceCookie;
    for (TActiveScript* s : includedScripts())
        if (s->GetRunIndex() == runIndex)
            return s->SourceCookie;
    return -1;
}

// The name comes from the caller because SaveToBytes may store it with a folder in front. Empty
// texts, lists and icons and some false flags are left out, which relies on the reader's fields
// starting at those values.
void TActiveScript::WriteProperties(TValueWriter& w, const QString& storedName) const
{
    writeTextProperty(w, "name", storedName);
    writeTextProperty(w, "language", language);
    writeTextProperty(w, "code", code);
    if (!FIncludes.isEmpty()) {
        w.WriteShortString("Includes.Strings");
        w.WriteListBegin();
        for (const QString& inc : FIncludes)
            w.WriteValue(listItemValue(inc));
        w.WriteListEnd();
    }
    w.WriteShortString("BreakPoints");
    // The collection mark is followed by one property list per breakpoint and a closing end mark.
    // It is written even when there are no breakpoints.
    w.WriteValueType(TValueType::vaCollection);
    for (int i = 0; i < FBreakPoints.Count(); ++i) {
        const TBreakPoint* bp = FBreakPoints.GetItem(i);
        w.WriteListBegin();
        writeTextProperty(w, "Condition", bp->Condition);
        writeBooleanProperty(w, "Enabled", bp->Enabled);
        writeIntegerProperty(w, "Line", bp->Line);
        writeIntegerProperty(w, "PassCount", bp->PassCount());
        w.WriteListEnd();
    }
    w.WriteListEnd();
    if (!FIconData.isEmpty()) {
        w.WriteShortString("Icon.Data");
        w.WriteBinary(FIconData);
    }
    writeBooleanProperty(w, "ShowInToolbar", ShowInToolbar);
    if (ShowInToolsMenu)
        writeBooleanProperty(w, "ShowInToolsMenu", true);
    writeIntegerProperty(w, "ShortCut", ShortCut);
    if (HideOutputWindow)
        writeBooleanProperty(w, "HideOutputWindow", true);
    writeTextProperty(w, "AvailableToFileExtenssions", AvailableToFileExtenssions);
    writeBooleanProperty(w, "RefreshGrid", RefreshGrid);
}

// Sets one field from one stored property and fails on a value of the wrong kind. The kinds are
// checked first, so damage is noticed in unknown properties as well.
void TActiveScript::ApplyProperty(const TStreamProperty& p, const TValueReader& reader)
{
    checkValueTypes(p.Value, reader);
    const QByteArray& n = p.Name;
    if (isProperty(n, "name"))
        name = textOf(p.Value, reader);
    else if (isProperty(n, "language"))
        language = textOf(p.Value, reader);
    else if (isProperty(n, "code"))
        code = textOf(p.Value, reader);
    else if (isProperty(n, "Includes.Strings")) {
        if (p.Value.Type != TValueType::vaList)
            reader.Fail("list of strings expected");
        // Cleared first, so a property that occurs twice replaces the earlier list and does not
        // add to it. The breakpoints below are treated the same way.
        FIncludes.clear();
        for (const TStreamValue& item : p.Value.List)
            FIncludes.append(textOf(item, reader));
    } else if (isProperty(n, "BreakPoints")) {
        FBreakPoints.Clear();
        readBreakPoints(p.Value, FBreakPoints, reader);
    } else if (isProperty(n, "Icon.Data")) {
        if (p.Value.Type != TValueType::vaBinary)
            reader.Fail("binary data expected");
        SetIconData(p.Value.Bytes);
    } else if (isProperty(n, "ShowInToolbar"))
        ShowInToolbar = booleanOf(p.Value, reader);
    else if (isProperty(n, "ShowInToolsMenu"))
        ShowInToolsMenu = booleanOf(p.Value, reader);
    else if (isProperty(n, "ShortCut")) {
        const int64_t v = integerOf(p.Value, reader);
        // Checked before the cast to 16 bits, which would turn 65536 into 0.
        if (v < 0 || v > 0xFFFF)
            reader.Fail("shortcut " + std::to_string(v) + " out of range");
        ShortCut = uint16_t(v);
    } else if (isProperty(n, "HideOutputWindow"))
        HideOutputWindow = booleanOf(p.Value, reader);
    else if (isProperty(n, "AvailableToFileExtenssions"))
        AvailableToFileExtenssions = textOf(p.Value, reader);
    else if (isProperty(n, "RefreshGrid"))
        RefreshGrid = booleanOf(p.Value, reader);
    // Anything else was read with its value and is left aside.
}

// Properties are applied to this script as they are read: after a failure halfway the earlier ones
// stay set, and fields the file does not mention keep their values. The five version bytes are
// skipped without a check.
bool TActiveScript::LoadFromScriptFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 7 || std::memcmp(bytes.constData(), ScriptFileSignature, 7) != 0)
        return false;
    QBuffer buffer;
    buffer.setData(bytes.mid(kHeaderSize));
    buffer.open(QIODevice::ReadOnly);
    TValueReader reader(buffer);
    try {
        // Tested inside the try block, so that a file with the signature but a cut header also
        // ends in false.
        if (bytes.size() < kHeaderSize)
            reader.Fail("stream ends early");
        if (reader.ReadValueType() != TValueType::vaList)
            reader.Fail("property list expected");
        TValueReader::TDepth depth(reader);
        while (!reader.EndOfList())
            ApplyProperty(reader.ReadProperty(), reader);
        return true;
    } catch (const EReadError&) {
        return false;
    }
}

// The whole content is built in memory before the file is touched. The error text is optional and
// is set only on failure.
bool TActiveScript::SaveToScriptFile(const QString& fileName, QString* error) const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    buffer.write(ScriptFileSignature, 7);
    buffer.write(ScriptListVersion, 5);
    TValueWriter w(buffer);
    w.WriteListBegin();
    WriteProperties(w, name);
    // One begin mark is followed by two end marks; LoadFromScriptFile stops at the first.
    w.WriteListEnd();
    w.WriteListEnd();
    int err = 0;
    if (!WriteFileSafely(fileName, buffer.data(), {}, &err)) {
        if (error)
            *error = SystemErrorText(err);
        return false;
    }
    return true;
}

// ---- TActiveScriptsList ---------------------------------------------------------

TActiveScriptsList::TActiveScriptsList(const QString& folderPrefix) : FolderPrefix(folderPrefix)
{
    // Takes the signature of the empty list, so a new list does not count as modified.
    SavedNamesSignature = NamesSignature();
}

TActiveScriptsList::~TActiveScriptsList() = default;

TActiveScript* TActiveScriptsList::GetScript(int index) const
{
    return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

// Compares addresses and not names, so scripts with equal names are told apart.
int TActiveScriptsList::IndexOf(const TActiveScript* script) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == script)
            return int(i);
    return -1;
}

void TActiveScriptsList::Clear()
{
    FItems.clear();
}

// Needs no modified mark: the names text gets shorter, which IsModified notices. An index out of
// range does nothing.
void TActiveScriptsList::Delete(int index)
{
    if (index >= 0 && index < Count())
        FItems.erase(FItems.begin() + index);
}

bool TActiveScriptsList::Move(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count())
        return false;
    auto script = std::move(FItems[size_t(from)]);
    FItems.erase(FItems.begin() + from);
    // The target index counts in the list after the removal: moving 0 to 2 in A, B, C leaves B, C,
    // and inserting at 2 gives B, C, A.
    FItems.insert(FItems.begin() + to, std::move(script));
    return true;
}

// Returns the index of the new script. Duplicate names are not refused; IndexOfName then finds the
// first.
int TActiveScriptsList::AddScript(const QString& name, const QString& language, const QString& code)
{
    auto s = std::make_unique<TActiveScript>(this);
    s->name = name;
    s->language = language;
    s->code = code;
    FItems.push_back(std::move(s));
    return Count() - 1;
}

int TActiveScriptsList::IndexOfName(const QString& name) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (QString::compare(FItems[i]->name, name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString TActiveScriptsList::GetNamesText() const
{
    QString text;
    for (const auto& s : FItems)
        text += s->name + QStringLiteral("\r\n");
    return text;
}

// Covers the names and their order, so adding, deleting, renaming and moving a script show up
// here, while changes inside one are left to the script's own IsModified.
QString TActiveScriptsList::NamesSignature() const
{
    return TextHashKey(GetNamesText().toUtf8());
}

bool TActiveScriptsList::IsModified() const
{
    if (NamesSignature() != SavedNamesSignature)
        return true;
    for (const auto& s : FItems)
        if (s->IsModified())
            return true;
    return false;
}

// A fresh UUID takes the place of the signature, so the names no longer match it until
// ClearModified.
void TActiveScriptsList::MarkModified()
{
    SavedNamesSignature = QUuid::createUuid().toString();
}

void TActiveScriptsList::LoadFromFile(const QString& fileName)
{
    // Set even when the file cannot be opened, so GetPath already gives its folder.
    FileName = fileName;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        // Loading no bytes resets the list; the result is set afterwards because the call itself
        // leaves Empty.
        LoadFromBytes(QByteArray());
        FLoadResult = TScriptListLoad::NoFile;
        return;
    }
    const QByteArray bytes = f.readAll();
    LoadFromBytes(bytes);
    // Set after the load, which clears it. SaveToFile uses it to decide whether the old file needs
    // a backup.
    if (FLoadResult == TScriptListLoad::Damaged)
        FDamagedFile = fileName;
}

// Starts from a clean state, so nothing of an earlier load remains. Bytes that are too short, have
// another signature or an unknown version give an empty list with the result Empty; only a failure
// behind a good header counts as Damaged.
void TActiveScriptsList::LoadFromBytes(const QByteArray& bytes)
{
    FItems.clear();
    FOtherFolderItems.clear();
    FLoadedVersion = 0;
    FDamageReason.clear();
    FDamageOffset = -1;
    FDamagedFile.clear();
    ClearModified();
    FLoadResult = TScriptListLoad::Empty;
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.constData(), ScriptListSignature, 7) != 0)
        return;
    // The dots are taken out before the number is read: "1.0.1" becomes 101.
    const QByteArray version = bytes.mid(7, 5).replace('.', QByteArray());
    bool ok = false;
    const int v = version.toInt(&ok);
    if (!ok || (v != 100 && v != 101))
        return;
    FLoadedVersion = v;
    QBuffer buffer;
    buffer.setData(bytes.mid(kHeaderSize));
    buffer.open(QIODevice::ReadOnly);
    TValueReader reader(buffer);
    try {
        if (v == 100)
            readVersion100(reader, buffer.size());
        else
            readVersion101(reader);
    } catch (const EReadError& e) {
        FLoadResult = TScriptListLoad::Damaged;
        FDamageReason = QString::fromStdString(e.Reason);
        if (!e.Property.isEmpty())
            FDamageReason += QStringLiteral(" (property %1)").arg(QString::fromLatin1(e.Property));
        // Counted from the start of the file: a failure at reader offset 100 is at byte 112.
        FDamageOffset = e.Offset + kHeaderSize;
        if (v == 101) {
            // The list no longer matches the bytes it came from, so it must count as changed.
            MarkModified();
            return;
        }
        // Version 100 drops the script that failed and stops there: the scripts
        // before it are whole, so the folder view applies as after a full read.
    }
    if (FLoadResult != TScriptListLoad::Damaged)
        FLoadResult = TScriptListLoad::Ok;
    applyFolderView();
    for (const auto& s : FItems)
        s->ClearModified();
    // Comes after the folder view, which shortens names and removes scripts; a signature taken
    // earlier would make a freshly loaded list look modified.
    ClearModified();
}

// The layout is a 32-bit count, then for each script four strings with a length in front, and
// breakpoints if there are any.
void TActiveScriptsList::readVersion100(TValueReader& reader, qint64 size)
{
    char b[4];
    reader.ReadExact(b, 4);
    const qint32 count = qFromLittleEndian<qint32>(b);
    // Refuses an absurd count before the loop starts. With 50 bytes left, 3 scripts (48 bytes)
    // pass and 4 (64 bytes) fail. The product is taken in 64 bits, so a large count cannot
    // overflow it.
    if (count < 0 || qint64(count) * kMinVersion100Script > size - reader.Offset())
        reader.Fail("script count " + std::to_string(count) + " larger than the file can hold");
    // A length that cannot be read (the file ends) gives an empty string.
    auto readString = [&]() -> QByteArray {
        if (size - reader.Offset() < 4)
            return {};
        char l[4];
        reader.ReadExact(l, 4);
        return reader.ReadBytes(qFromLittleEndian<qint32>(l));
    };
    for (qint32 i = 0; i < count; ++i) {
        auto s = std::make_unique<TActiveScript>(this);
        // The order of the four reads is the file's order. The code is UTF-8, while name, language
        // and includes are in the ANSI code page.
        s->name = CodePageToWideStr(readString(), kAnsiCodePage);
        s->language = CodePageToWideStr(readString(), kAnsiCodePage);
        s->code = QString::fromUtf8(readString());
        s->GetIncludes() = splitLines(CodePageToWideStr(readString(), kAnsiCodePage));
        if (size > reader.Offset() && reader.PeekByte() == uint8_t(TValueType::vaCollection)) {
            // Names the property while its value is read, so that a failure can be told with it;
            // it is reset afterwards, as the strings have no property name.
            reader.SetProperty("BreakPoints");
            const TStreamValue v = reader.ReadValue();
            checkValueTypes(v, reader);
            readBreakPoints(v, s->GetBreakPoints(), reader);
            reader.SetProperty(QByteArray());
        }
        // Appended only when complete, so a failure above frees the script and leaves the list
        // with whole ones.
        FItems.push_back(std::move(s));
    }
}

void TActiveScriptsList::readVersion101(TValueReader& reader)
{
    if (reader.ReadValueType() != TValueType::vaCollection)
        reader.Fail("script collection expected");
    TValueReader::TDepth collection(reader);
    while (!reader.EndOfList()) {
        TValueType t = reader.ReadValueType();
        // An integer may stand before an item's property list; it is read to get past it and its
        // value is not used.
        if (t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32) {
            reader.ReadValueOfType(t);
            t = reader.ReadValueType();
        }
        if (t != TValueType::vaList)
            reader.Fail("script without its property list");
        TValueReader::TDepth item(reader);
        // Appended first: a script cut short by damage stays as far as it was read.
        FItems.push_back(std::make_unique<TActiveScript>(this));
        TActiveScript& s = *FItems.back();
        while (!reader.EndOfList()) {
            const TStreamProperty p = reader.ReadProperty();
            s.ApplyProperty(p, reader);
        }
    }
}

// Keeps the scripts whose folder, the text before the last backslash, equals FolderPrefix, and
// takes the folder off their names. With the prefix "Tools", "Tools\a" becomes "a", while "b" and
// "Tools\Sub\c" are set aside with their full names. An empty prefix keeps the names without a
// folder. The comparison minds case.
void TActiveScriptsList::applyFolderView()
{
    if (FolderPrefix == QLatin1String(ScriptsAllFolders))
        return;
    // Runs backwards so that erasing does not shift the items still to be visited; inserting at
    // the front then keeps the set-aside scripts in their old order.
    for (int i = Count() - 1; i >= 0; --i) {
        TActiveScript& s = *FItems[size_t(i)];
        const int cut = s.name.lastIndexOf(QLatin1Char('\\'));
        const QString folder = cut < 0 ? QString() : s.name.left(cut);
        if (folder == FolderPrefix) {
            if (cut >= 0)
                s.name = s.name.mid(cut + 1);
        } else {
            FOtherFolderItems.insert(FOtherFolderItems.begin(), std::move(FItems[size_t(i)]));
            FItems.erase(FItems.begin() + i);
        }
    }
}

// Undoes the folder view: the shown scripts get their folder back in front of the name. They are
// written first and the set-aside ones after them, so scripts of different folders may change
// places in the file.
QByteArray TActiveScriptsList::SaveToBytes(bool dropMergedDefaults) const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    buffer.write(ScriptListSignature, 7);
    buffer.write(ScriptListVersion, 5);
    TValueWriter w(buffer);
    const bool inFolder = !FolderPrefix.isEmpty() && FolderPrefix != QLatin1String(ScriptsAllFolders);
    auto keep = [&](const TActiveScript& s) {
        // A merged default is dropped on request, unless it is shown in the tools menu.
        return !(dropMergedDefaults && s.IsMergedDefault && !s.ShowInToolsMenu);
    };
    w.WriteValueType(TValueType::vaCollection);
    for (const auto& s : FItems) {
        if (!keep(*s))
            continue;
        w.WriteListBegin();
        s->WriteProperties(w, inFolder ? FolderPrefix + QLatin1Char('\\') + s->name : s->name);
        w.WriteListEnd();
    }
    for (const auto& s : FOtherFolderItems) {
        if (!keep(*s))
            continue;
        w.WriteListBegin();
        // These names were never shortened, so they are written as they are.
        s->WriteProperties(w, s->name);
        w.WriteListEnd();
    }
    w.WriteListEnd();
    return buffer.data();
}

// Takes the new file name before writing, and keeps it even if the save fails. The modified state
// is cleared only after the write has succeeded.
bool TActiveScriptsList::SaveToFile(const QString& fileName, bool dropMergedDefaults, QString* error)
{
    FileName = fileName;
    const QByteArray bytes = SaveToBytes(dropMergedDefaults);
    int err = 0;
    const bool overDamaged = !FDamagedFile.isEmpty() && IsSameFile(FDamagedFile, fileName);
    if (overDamaged) {
        // The list holds only what came before the damage: keep the whole old file.
        QFile old(fileName);
        if (!old.open(QIODevice::ReadOnly)) {
            if (error)
                *error = old.errorString();
            return false;
        }
        // The backup must succeed before the file is overwritten; if it does not, the save ends
        // here and the old file stays as it was.
        if (!WriteFileSafely(fileName + QStringLiteral(".bak"), old.readAll(), {}, &err)) {
            if (error)
                *error = SystemErrorText(err);
            return false;
        }
    }
    if (!WriteFileSafely(fileName, bytes, {}, &err)) {
        if (error)
            *error = SystemErrorText(err);
        return false;
    }
    // Forgotten only after a successful save. A failed one will make the backup again, and a later
    // save does not replace the backup with the new, shorter list.
    if (overDamaged)
        FDamagedFile.clear();
    for (const auto& s : FItems)
        s->ClearModified();
    for (const auto& s : FOtherFolderItems)
        s->ClearModified();
    ClearModified();
    return true;
}

// ---- TActiveScriptsListsEx ------------------------------------------------------

TActiveScriptsListsEx::TActiveScriptsListsEx(const QString& firstFile, const QString& firstLibFile,
                                             const QString& secondFile, const QString& secondLibFile,
                                             const QString& folderPrefix)
    : FirstFile(firstFile), FirstLibFile(firstLibFile), SecondFile(secondFile), SecondLibFile(secondLibFile),
      FolderPrefix(folderPrefix)
{
    Reload();
}

TActiveScriptsListsEx::~TActiveScriptsListsEx() = default;

// Loads into the existing list object where it can, so a pointer to the list stays good while
// pointers to its scripts do not. An empty file name leaves both lists as they are.
void TActiveScriptsListsEx::reloadOne(std::unique_ptr<TActiveScriptsList>& list,
                                      std::unique_ptr<TActiveScriptsList>& lib, const QString& file,
                                      const QString& libFile)
{
    if (file.isEmpty())
        return;
    // The prefix is given to a list when it is made, so another prefix needs a new list.
    if (list && list->FolderPrefix != FolderPrefix)
        list.reset();
    if (!list)
        list = std::make_unique<TActiveScriptsList>(FolderPrefix);
    list->LoadFromFile(file);
    if (!libFile.isEmpty()) {
        if (!lib)
            lib = std::make_unique<TActiveScriptsList>(QString());
        lib->LoadFromFile(libFile);
        // The library list points to itself, so libraries can include each other and GetRunIndex
        // can recognise them.
        lib->Libraries = lib.get();
        // The scripts' includes are looked up in this library.
        list->Libraries = lib.get();
    }
}

void TActiveScriptsListsEx::Reload()
{
    reloadOne(FFirst, FFirstLib, FirstFile, FirstLibFile);
    reloadOne(FSecond, FSecondLib, SecondFile, SecondLibFile);
}

int TActiveScriptsListsEx::toolbarCount() const
{
    int n = 0;
    if (FSecond)
        for (int i = 0; i < FSecond->Count(); ++i)
            n += FSecond->GetScript(i)->ShowInToolbar ? 1 : 0;
    return n;
}

// The toolbar filter applies to the second list only. With 3 scripts in the first and 5 in the
// second, 2 of them for the toolbar, the count is 5 with the filter and 8 without.
int TActiveScriptsListsEx::GetCount() const
{
    const int first = FFirst ? FFirst->Count() : 0;
    if (!FSecond)
        return first;
    return first + (ToolbarFilter ? toolbarCount() : FSecond->Count());
}

// Indexes run through the first list and on into the second, by the same rule as GetCount. Null
// for an index outside.
TActiveScript* TActiveScriptsListsEx::GetScript(int index) const
{
    if (index < 0)
        return nullptr;
    const int first = FFirst ? FFirst->Count() : 0;
    if (index < first)
        return FFirst->GetScript(index);
    if (!FSecond)
        return nullptr;
    int rest = index - first;
    if (!ToolbarFilter)
        return FSecond->GetScript(rest);
    for (int i = 0; i < FSecond->Count(); ++i) {
        TActiveScript* s = FSecond->GetScript(i);
        // The counter goes down only at toolbar scripts, since the left test comes first. With 3
        // scripts in the first list, index 4 leaves 1 and so gives the second toolbar script.
        if (s->ShowInToolbar && rest-- == 0)
            return s;
    }
    return nullptr;
}

// Gives an index that GetScript understands. A name in the first list hides the same name in the
// second.
int TActiveScriptsListsEx::IndexOfName(const QString& name) const
{
    const int first = FFirst ? FFirst->Count() : 0;
    if (FFirst) {
        const int i = FFirst->IndexOfName(name);
        if (i >= 0)
            return i;
    }
    if (!FSecond)
        return -1;
    const int j = FSecond->IndexOfName(name);
    if (j < 0)
        return -1;
    if (!ToolbarFilter)
        return first + j;
    // A script that the filter hides has no index, so it counts as not found.
    if (!FSecond->GetScript(j)->ShowInToolbar)
        return -1;
    int before = 0;
    // Only visible scripts take up an index: with 3 in the first list and one toolbar script
    // before the match, the result is 4.
    for (int i = 0; i < j; ++i)
        before += FSecond->GetScript(i)->ShowInToolbar ? 1 : 0;
    return first + before;
}

QString TActiveScriptsListsEx::GetNamesText() const
{
    QString text;
    // GetScript is not null here, because it counts by the same rule as GetCount.
    for (int i = 0; i < GetCount(); ++i)
        text += GetScript(i)->name + QStringLiteral("\r\n");
    return text;
}

} // namespace tessivo
