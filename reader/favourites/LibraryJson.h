#pragma once
// The JSON of the favourites library: a small document model that keeps
// object keys in the order the file holds them (the change checksum covers
// that order), a reader that checks every bound of its input and a writer
// in two forms, indented for the file and compact for the checksum.

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace tessivo::reader {

struct TJsonNode;
// Nodes are shared so that a favourite or a folder keeps hold of its object
// while the object moves between arrays.
using TJsonRef = std::shared_ptr<TJsonNode>;

enum class TJsonType { Null, Bool, Number, String, Array, Object };

struct TJsonNode {
    TJsonType Type = TJsonType::Null;
    bool Bool = false;
    QByteArray Number; // as written, so that a number passes through unchanged
    QString String;
    std::vector<TJsonRef> Array;
    std::vector<std::pair<QString, TJsonRef>> Members;

    static TJsonRef NewObject();
    static TJsonRef NewArray();
    static TJsonRef NewString(const QString& text);
    static TJsonRef NewNumber(qint64 value);

    // The member of an object (first of that name), nullptr when missing or
    // when this is no object.
    TJsonRef Get(const QString& key) const;
    // Sets a member, appending it when missing.
    void Set(const QString& key, TJsonRef value);
    bool IsObject() const { return Type == TJsonType::Object; }
    bool IsArray() const { return Type == TJsonType::Array; }
};

// Reads one value filling the whole text (white space around it allowed).
// Nesting deeper than 512 levels, bad UTF-8, bad escapes and trailing data
// fail; error then says what and where.
TJsonRef ParseJson(const QByteArray& text, QString* error = nullptr);

// Indented with two spaces, as the file is written.
QByteArray WriteJsonIndented(const TJsonNode& node);
// No spaces; only '"', '\\' and characters below U+0020 escaped (\b \f \n
// \r \t, else \u00xx): the form the change checksum is taken of.
QByteArray WriteJsonCompact(const TJsonNode& node);

} // namespace tessivo::reader
