// Scripting.Dictionary: items under unique keys in insertion order. Keys
// compare by kind and value: numbers of any type by their value, text
// exactly (CompareMode 0) or without regard to case (1), objects by identity.

#include "scripting/runtime/ScriptRuntime.h"

#include <QHash>
#include <memory>
#include <vector>

namespace tessivo::scripting::runtime {

namespace dictionary_detail {

using platform::com::ComPtr;

// Pairs a key as the script gave it with its item. Listings hand back this original key, while
// lookups go through the normalised text in State::index.
struct Entry {
    Variant key;
    Variant item;
};

// The data behind one dictionary object. The vector holds the insertion order and the hash finds a
// position by normalised key. Both must change together: the value stored for a key has to equal
// its entry's position in the vector.
struct State {
    std::vector<Entry> entries;
    QHash<QString, std::size_t> index; // normalised key -> position
    int compareMode = 0;

    // The key as one text that equal keys share; false for a key that
    // cannot be one (an array).
    bool normalise(const Variant& key, QString* out) const
    {
        const Variant& k = key.deref();
        if (k.isArray())
            return false;
        // The leading character keeps the kinds apart: the text "1" becomes "s1" and the number 1
        // becomes "#1", so both can be keys at the same time.
        switch (k.type()) {
        case VarType::Empty: *out = QStringLiteral("e"); return true;
        case VarType::Null: *out = QStringLiteral("n"); return true;
        // In mode 1 "Key" and "KEY" both fold to "skey"; in mode 0 they stay "sKey" and "sKEY",
        // two separate keys.
        case VarType::String:
            *out = QLatin1Char('s') + (compareMode == 0 ? k.stringValue() : k.stringValue().toCaseFolded());
            return true;
        case VarType::Dispatch:
        case VarType::Unknown:
            *out = QStringLiteral("o%1").arg(quintptr(k.unknownValue()), 0, 16);
            return true;
        // A date has its own prefix, so it does not match a plain number with the same double
        // value.
        case VarType::Date: *out = QStringLiteral("d%1").arg(k.doubleValue(), 0, 'g', 17); return true;
        case VarType::Bool: *out = k.boolValue() ? QStringLiteral("b1") : QStringLiteral("b0"); return true;
        // Numeric types meet here as doubles: an integer 2 and a double 2.0 both give "#2".
        // Seventeen significant digits keep two different doubles from sharing a text. A value
        // that does not convert is refused as a key.
        default: {
            double d = 0;
            if (FAILED(k.toDouble(&d)))
                return false;
            *out = QStringLiteral("#%1").arg(d, 0, 'g', 17);
            return true;
        }
        }
    }

    // Restores the positions after an erase. With keys a, b, c, removing b moves c from position 2
    // to 1, and reindexFrom(1) records that. Inserting an existing key replaces its value, so no
    // second copy arises. After removing the last entry the loop has nothing to do.
    void reindexFrom(std::size_t from)
    {
        for (std::size_t i = from; i < entries.size(); ++i) {
            QString n;
            // The result can be ignored: the key passed this test when it was stored, and the
            // compare mode cannot change while entries exist, so the same text comes out again.
            normalise(entries[i].key, &n);
            index.insert(n, i);
        }
    }
};

// Turns an argument into its lookup text. A missing argument and an unusable key raise the same
// error, and callers return that failure before they touch the state.
HRESULT keyOf(MemberCall& c, const State& s, std::size_t argIndex, QString* out)
{
    if (!c.has(argIndex))
        return c.raiseNumber(rtInvalidCall, runtimeErrorText(rtInvalidCall));
    if (!s.normalise(c.arg(argIndex), out))
        return c.raiseNumber(rtInvalidCall, runtimeErrorText(rtInvalidCall));
    return S_OK;
}

// Copies the keys or the items into a new array in insertion order, so later changes to the
// dictionary do not add or remove elements in an array already handed out.
Variant arrayOf(const std::vector<Entry>& entries, bool keys)
{
    std::vector<Variant> values;
    values.reserve(entries.size());
    for (const Entry& e : entries)
        values.push_back(keys ? e.key : e.item);
    return Variant::fromArray(SafeArray::fromValues(std::move(values)));
}

} // namespace dictionary_detail

platform::com::ComPtr<IDispatch> createDictionary()
{
    using namespace dictionary_detail;
    // The member handlers capture this pointer, so they work on one state, which lives as long as
    // one of them does.
    auto s = std::make_shared<State>();
    std::vector<DispatchMember> m;
    m.push_back({QStringLiteral("Add"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     QString k;
                     if (HRESULT hr = keyOf(c, *s, 0, &k); FAILED(hr))
                         return hr;
                     if (s->index.contains(k))
                         return c.raiseNumber(rtKeyExists, runtimeErrorText(rtKeyExists));
                     // The size is taken before the push, which makes it the position of the new
                     // entry: with three entries present the new one is at 3.
                     s->index.insert(k, s->entries.size());
                     s->entries.push_back({Variant(c.arg(0)), Variant(c.arg(1))});
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Exists"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     QString k;
                     if (HRESULT hr = keyOf(c, *s, 0, &k); FAILED(hr))
                         return hr;
                     *c.result = Variant::fromBool(s->index.contains(k));
                     return S_OK;
                 }});
    m.push_back(defaultMember(QStringLiteral("Item"),
                        [s](MemberCall& c) -> HRESULT {
                            QString k;
                            if (HRESULT hr = keyOf(c, *s, 0, &k); FAILED(hr))
                                return hr;
                            // A read can therefore grow the dictionary and change its count;
                            // Exists is the member that tests for a key without adding it.
                            auto it = s->index.constFind(k);
                            if (it == s->index.constEnd()) {
                                // Reading a missing key adds it with Empty.
                                s->index.insert(k, s->entries.size());
                                s->entries.push_back({Variant(c.arg(0)), Variant()});
                                return S_OK;
                            }
                            *c.result = s->entries[*it].item;
                            return S_OK;
                        },
                        [s](MemberCall& c) -> HRESULT {
                            QString k;
                            if (HRESULT hr = keyOf(c, *s, 0, &k); FAILED(hr))
                                return hr;
                            auto it = s->index.constFind(k);
                            if (it == s->index.constEnd()) {
                                s->index.insert(k, s->entries.size());
                                s->entries.push_back({Variant(c.arg(0)), c.value});
                            } else {
                                // The entry keeps its place and its first key text. With case
                                // ignored, assigning to "KEY" leaves a stored "Key" as it was.
                                s->entries[*it].item = c.value;
                            }
                            return S_OK;
                        },
                        1));
    m.push_back({QStringLiteral("Key"), {},
                 [s](MemberCall& c) -> HRESULT {
                     QString oldKey, newKey;
                     if (HRESULT hr = keyOf(c, *s, 0, &oldKey); FAILED(hr))
                         return hr;
                     if (!s->normalise(c.value, &newKey))
                         return c.raiseNumber(rtInvalidCall, runtimeErrorText(rtInvalidCall));
                     auto it = s->index.constFind(oldKey);
                     if (it == s->index.constEnd())
                         return c.raiseNumber(rtElementNotFound, runtimeErrorText(rtElementNotFound));
                     // A new key that normalises to the old one is allowed. In mode 1 this lets a
                     // script change "key" to "KEY" without meeting its own entry as a duplicate.
                     if (newKey != oldKey && s->index.contains(newKey))
                         return c.raiseNumber(rtKeyExists, runtimeErrorText(rtKeyExists));
                     // The position is copied out because removing from the hash invalidates the
                     // iterator.
                     const std::size_t at = *it;
                     // Remove comes before insert: when both texts are equal, the other order
                     // would delete the value just stored and leave the entry unreachable.
                     s->index.remove(oldKey);
                     s->index.insert(newKey, at);
                     s->entries[at].key = c.value;
                     return S_OK;
                 },
                 {}});
    m.push_back({QStringLiteral("Keys"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     *c.result = arrayOf(s->entries, true);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Items"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     *c.result = arrayOf(s->entries, false);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Remove"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     QString k;
                     if (HRESULT hr = keyOf(c, *s, 0, &k); FAILED(hr))
                         return hr;
                     auto it = s->index.constFind(k);
                     if (it == s->index.constEnd())
                         return c.raiseNumber(rtElementNotFound, runtimeErrorText(rtElementNotFound));
                     const std::size_t at = *it;
                     s->index.remove(k);
                     // Erasing moves the later entries down by one, so their stored positions are
                     // wrong until the reindexing below. The cost grows with the number of entries
                     // behind the removed one.
                     s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(at));
                     s->reindexFrom(at);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("RemoveAll"), {}, {}, [s](MemberCall&) -> HRESULT {
                     s->entries.clear();
                     s->index.clear();
                     return S_OK;
                 }});
    m.push_back(countMember([s] { return s->entries.size(); }));
    m.push_back({QStringLiteral("CompareMode"),
                 [s](MemberCall& c) -> HRESULT {
                     *c.result = Variant::fromInt(s->compareMode);
                     return S_OK;
                 },
                 [s](MemberCall& c) -> HRESULT {
                     std::int32_t mode = 0;
                     // The mode is fixed while entries exist, because their index texts were made
                     // under the old rule and would no longer be found. RemoveAll makes a change
                     // possible again.
                     if (FAILED(c.value.deref().toInt32(&mode)) || mode < 0 || !s->entries.empty())
                         return c.raiseNumber(rtInvalidCall, runtimeErrorText(rtInvalidCall));
                     // Values above 1 are stored as 1, so a script that sets 2 reads back 1.
                     s->compareMode = mode == 0 ? 0 : 1;
                     return S_OK;
                 }});
    // Enumeration yields the keys, not the items, from a copy built when the handler runs.
    m.push_back(newEnumMember([s] {
        std::vector<Variant> keys;
        keys.reserve(s->entries.size());
        for (const Entry& e : s->entries)
            keys.push_back(e.key);
        return keys;
    }));
    return DispatchObject::create(QStringLiteral("Dictionary"), std::move(m));
}

} // namespace tessivo::scripting::runtime
