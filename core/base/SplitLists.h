#pragma once
// Small containers shared by the whole program: splitters that cut a text
// into parts, and lists keyed by integers.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessivo {

// Raised for an index outside a list, like the class library's list error.
class EListError : public std::out_of_range {
public:
    explicit EListError(int index);
};

// ---- Splitters ----------------------------------------------------------

class ISplitList {
public:
    virtual ~ISplitList() = default;
    virtual int Count() const = 0;
    virtual void Put(int index, const QByteArray& text) = 0; // raises EListError out of range
    virtual QByteArray Get(int index) const = 0;              // raises EListError out of range
};
using ISplitListPtr = std::shared_ptr<ISplitList>;

class TSplitList : public ISplitList {
public:
    // Two or more delimiter characters: exact split, empty parts left out.
    // Empty delimiter: the whole text as the only item.
    // One character, line mode: one item per line after the delimiter became
    // a line break. One character otherwise: delimited-text rules (blanks and
    // control characters also separate, double quotes group).
    static void Split(const QByteArray& text, const QByteArray& delimiter, ISplitListPtr& out,
                      bool lineMode);

    int Count() const override { return int(items_.size()); }
    void Put(int index, const QByteArray& text) override;
    QByteArray Get(int index) const override;

private:
    std::vector<QByteArray> items_;
};

class IWideSplitList {
public:
    virtual ~IWideSplitList() = default;
    virtual int Count() const = 0;
    virtual void Put(int index, const QString& text) = 0; // caller keeps index in 0..Count-1
    virtual QString Get(int index) const = 0;             // empty outside the list
    virtual QString Join(const QString& separator) const = 0;
};
using IWideSplitListPtr = std::shared_ptr<IWideSplitList>;

class TWideSplitList : public IWideSplitList {
public:
    // Parts are trimmed (codes up to 32 at both ends); empty parts and, unless
    // allowed, repeats of an earlier part are dropped.
    static void Split(const QString& text, const QString& delimiter, IWideSplitListPtr& out,
                      bool allowDuplicates);
    static void SplitByChars(const QString& text, const std::vector<QChar>& chars,
                             IWideSplitListPtr& out, bool allowDuplicates);

    int Count() const override { return int(parts_.size()); }
    void Put(int index, const QString& text) override;
    QString Get(int index) const override;
    QString Join(const QString& separator) const override;

private:
    explicit TWideSplitList(bool allowDuplicates) : allowDuplicates_(allowDuplicates) {}
    void offer(const QString& part);

    std::vector<QString> parts_;
    bool allowDuplicates_;
};

// Exact split at a delimiter text; empty parts are left out; no trimming.
QStringList SplitToStringArray(const QString& text, const QString& delimiter);
std::vector<QByteArray> SplitToStringArray(const QByteArray& text, const QByteArray& delimiter);

// The class library's delimited-text and line rules, also used elsewhere.
std::vector<QByteArray> SplitDelimitedText(const QByteArray& text, char delimiter, char quote = '"');
std::vector<QByteArray> SplitLines(const QByteArray& text);

// ---- Integer-keyed lists ------------------------------------------------

class TSimpleIntegerList {
public:
    bool Unique = false;

    void Add(int32_t value);
    int32_t Get(int index) const;
    int IndexOf(int32_t value) const;
    int Count() const { return int(items_.size()); }
    void Delete(int index);
    void Clear() { items_.clear(); }

private:
    std::vector<int32_t> items_;
};

// Keys with parallel untyped values (object references or integers); owns nothing.
class TIntegerPairsList {
public:
    using Value = std::intptr_t;

    int Add(int32_t key, Value value);
    void Delete(int index);
    void Clear();
    void Exchange(int i, int j);
    int32_t GetKey(int index) const;
    Value GetValue(int index) const;
    void SetKey(int index, int32_t key);
    void SetValue(int index, Value value);
    int IndexOf(int32_t key) const;
    int Count() const { return int(keys_.size()); }
    void SortByKey();

private:
    void check(int index) const;
    void quickSort(int l, int r);

    std::vector<int32_t> keys_;
    std::vector<Value> values_;
};

// A list of objects that frees them or not, as it was created.
template <class T>
class TObjectList {
public:
    explicit TObjectList(bool ownsObjects = true) : owns_(ownsObjects) {}
    ~TObjectList() { Clear(); }
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    void Add(T* object) { items_.push_back(object); }
    T* Get(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError(index);
        return items_[size_t(index)];
    }
    int Count() const { return int(items_.size()); }
    bool OwnsObjects() const { return owns_; }
    void Clear()
    {
        if (owns_)
            for (T* p : items_)
                delete p;
        items_.clear();
    }

private:
    std::vector<T*> items_;
    bool owns_;
};

template <class T>
class TIntegerObjectList {
public:
    explicit TIntegerObjectList(bool ownsObjects) : objects_(ownsObjects) {}

    void Add(int32_t key, T* object)
    {
        keys_.push_back(key);
        objects_.Add(object);
    }
    void Clear()
    {
        keys_.clear();
        objects_.Clear();
    }
    int Count() const { return int(keys_.size()); }
    int32_t GetKey(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError(index);
        return keys_[size_t(index)];
    }
    T* GetObject(int index) const { return objects_.Get(index); }
    int IndexOf(int32_t key) const
    {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == key)
                return int(i);
        return -1;
    }
    T* FindObject(int32_t key) const
    {
        const int i = IndexOf(key);
        return i < 0 ? nullptr : objects_.Get(i);
    }

private:
    std::vector<int32_t> keys_;
    TObjectList<T> objects_;
};

template <class T>
class TIntegerArrayObjList {
public:
    using List = TObjectList<T>;

    explicit TIntegerArrayObjList(bool ownsObjects) : owns_(ownsObjects) {}
    ~TIntegerArrayObjList()
    {
        for (auto& e : lists_)
            delete e.second;
    }
    TIntegerArrayObjList(const TIntegerArrayObjList&) = delete;
    TIntegerArrayObjList& operator=(const TIntegerArrayObjList&) = delete;

    void AddObject(int32_t key, T* object)
    {
        List* list = FindList(key);
        if (!list) {
            list = new List(owns_);
            lists_.emplace_back(key, list);
        }
        list->Add(object);
    }
    int Count() const { return int(lists_.size()); }
    int32_t GetKey(int index) const { return at(index).first; }
    List* GetList(int index) const { return at(index).second; }
    int IndexOfKey(int32_t key) const
    {
        for (size_t i = 0; i < lists_.size(); ++i)
            if (lists_[i].first == key)
                return int(i);
        return -1;
    }
    List* FindList(int32_t key) const
    {
        const int i = IndexOfKey(key);
        return i < 0 ? nullptr : lists_[size_t(i)].second;
    }
    void Delete(int index)
    {
        delete at(index).second;
        lists_.erase(lists_.begin() + index);
    }
    void ReplaceList(int index, List* list)
    {
        auto& e = at(index);
        if (e.second != list)
            delete e.second;
        e.second = list;
    }
    void SetList(int32_t key, List* list)
    {
        const int i = IndexOfKey(key);
        if (i < 0)
            lists_.emplace_back(key, list);
        else
            ReplaceList(i, list);
    }

private:
    std::pair<int32_t, List*>& at(int index)
    {
        if (index < 0 || index >= Count())
            throw EListError(index);
        return lists_[size_t(index)];
    }
    const std::pair<int32_t, List*>& at(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError(index);
        return lists_[size_t(index)];
    }

    std::vector<std::pair<int32_t, List*>> lists_;
    bool owns_;
};

// A string list that owns the object attached to each line.
template <class T>
class TOwnedObjectsStringList {
public:
    ~TOwnedObjectsStringList() { Clear(); }
    int Add(const QString& line, std::unique_ptr<T> object = nullptr)
    {
        lines_.push_back({line, std::move(object)});
        return Count() - 1;
    }
    int Count() const { return int(lines_.size()); }
    const QString& Get(int index) const { return at(index).first; }
    T* GetObject(int index) const { return at(index).second.get(); }
    void Clear()
    {
        for (auto& l : lines_)
            l.second.reset();
        lines_.clear();
    }

private:
    const std::pair<QString, std::unique_ptr<T>>& at(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError(index);
        return lines_[size_t(index)];
    }
    std::vector<std::pair<QString, std::unique_ptr<T>>> lines_;
};

// ---- Wide null-terminated strings ----------------------------------------

const char16_t* WideStrPos(const char16_t* str, const char16_t* sub);
const char16_t* WideStrEnd(const char16_t* str);
void WideStrMove(char16_t* dest, const char16_t* source, size_t count);

} // namespace tessivo
