#pragma once
// What the new-document tests share: qpdf's JSON of a file and the page list
// it gives, the references that name no object, and files encrypted by qpdf.

#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <functional>

namespace tessivo::test::newdoc {

inline QString work(const QString& name)
{
    const QString dir = testTempDir() + QStringLiteral("/work/");
    QDir().mkpath(dir);
    return dir + name;
}

inline QStringList passwordArgs(const QString& password)
{
    return password.isEmpty() ? QStringList() : QStringList{"--password=" + password};
}

inline int qpdfCheck(const QString& path, const QString& password, QByteArray* output = nullptr)
{
    const auto r = runProcess("qpdf", QStringList{"--check"} + passwordArgs(password) + QStringList{path});
    if (output)
        *output = r.out + r.err;
    return r.exitCode;
}

// The objects of qpdf's JSON (version 2), strings decrypted with the password.
inline QJsonObject qpdfObjects(const QString& path, const QString& password)
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-key=qpdf"} + passwordArgs(password) +
                                          QStringList{path});
    if (r.exitCode != 0 && r.exitCode != 3)
        return {};
    const QJsonArray qpdf = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
    return qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
}

inline bool isReference(const QJsonValue& v)
{
    static const QRegularExpression ref(R"(^\d+ \d+ R$)");
    return v.isString() && ref.match(v.toString()).hasMatch();
}

// An object's value (a stream's dictionary), following a reference.
inline QJsonValue resolved(const QJsonObject& objects, const QJsonValue& v)
{
    if (!isReference(v))
        return v;
    const QJsonObject o = objects.value("obj:" + v.toString()).toObject();
    return o.contains("stream") ? o.value("stream").toObject().value("dict") : o.value("value");
}

inline QJsonObject dictAt(const QJsonObject& objects, const QJsonValue& v) { return resolved(objects, v).toObject(); }

// The page references in order, from the trailer's /Root down /Kids.
inline QStringList pageRefs(const QJsonObject& objects)
{
    QStringList pages;
    const QJsonObject trailer = objects.value("trailer").toObject().value("value").toObject();
    const QJsonObject catalog = dictAt(objects, trailer.value("/Root"));
    QSet<QString> seen;
    std::function<void(const QJsonValue&, int)> walk = [&](const QJsonValue& node, int depth) {
        if (!isReference(node) || depth > 50 || seen.contains(node.toString()))
            return;
        seen.insert(node.toString());
        const QJsonObject d = dictAt(objects, node);
        if (d.contains("/Kids")) {
            for (const QJsonValue& kid : resolved(objects, d.value("/Kids")).toArray())
                walk(kid, depth + 1);
        } else {
            pages << node.toString();
        }
    };
    walk(catalog.value("/Pages"), 0);
    return pages;
}

// Every reference in the file's objects that names no object of it.
inline QStringList danglingReferences(const QJsonObject& objects)
{
    QStringList out;
    std::function<void(const QJsonValue&)> visit = [&](const QJsonValue& v) {
        if (isReference(v)) {
            if (!objects.contains("obj:" + v.toString()))
                out << v.toString();
        } else if (v.isArray()) {
            for (const QJsonValue& x : v.toArray())
                visit(x);
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it)
                visit(it.value());
        }
    };
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it.key() != "trailer")
            visit(it.value());
    return out;
}

// qpdf's encryption of in: "aes256" (revision 6), "aes128" (revision 4,
// crypt filters) or "rc4" (revision 3, 128 bits); user password "user".
inline bool encryptWithQpdf(const QString& in, const QString& out, const QString& kind)
{
    QStringList args;
    if (kind != "aes256")
        args << "--allow-weak-crypto";
    args << "--encrypt" << "user" << "owner";
    if (kind == "aes256")
        args << "256";
    else if (kind == "aes128")
        args << "128" << "--use-aes=y";
    else
        args << "128" << "--use-aes=n";
    args << "--" << in << out;
    const auto r = runProcess("qpdf", args);
    if (r.exitCode != 0 && r.exitCode != 3) // 3: written, with warnings
        ADD_FAILURE() << "qpdf " << args.join(' ').toStdString() << ": " << r.err.toStdString();
    return r.exitCode == 0 || r.exitCode == 3;
}

// The text of each page, trimmed, by one run of pdftotext (pages end with a
// form feed).
inline QStringList pageTexts(const QString& path, const QString& password)
{
    QStringList args;
    if (!password.isEmpty())
        args << "-upw" << password;
    args << "-enc" << "UTF-8" << path << "-";
    const auto r = runProcess("pdftotext", args);
    if (r.exitCode != 0)
        return {};
    QStringList pages = QString::fromUtf8(r.out).split(QChar('\f'));
    pages.removeLast(); // after the last form feed
    for (QString& p : pages)
        p = p.trimmed();
    return pages;
}

// The number part of a page label of style "/D", "/R", "/r", "/A" or "/a"
// (anything else: none), computed here from the standard's rules: Roman
// numbers up to 3999, letters repeated (A..Z, AA..ZZ, ...) up to 100.
inline QString labelNumber(const QString& style, int64_t n)
{
    if (style == "/D")
        return QString::number(n);
    if ((style == "/R" || style == "/r") && n >= 1 && n <= 3999) {
        static const std::pair<int, const char*> parts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"},
                                                            {100, "C"},  {90, "XC"},  {50, "L"},  {40, "XL"},
                                                            {10, "X"},   {9, "IX"},   {5, "V"},   {4, "IV"},
                                                            {1, "I"}};
        QString s;
        for (const auto& [v, t] : parts)
            for (; n >= v; n -= v)
                s += QLatin1String(t);
        return style == "/R" ? s : s.toLower();
    }
    if ((style == "/A" || style == "/a") && n >= 1 && (n - 1) / 26 < 100)
        return QString(int((n - 1) / 26 + 1), QChar(char16_t((style == "/A" ? 'A' : 'a') + (n - 1) % 26)));
    return {};
}

// The label of every page of qpdf's "pages" (the "label" of each page). In
// a file without labels each page is labelled by its number; in one whose
// ranges begin after page 1, a page before them has an empty label, as the
// engine reads such a tree (qpdf gives those pages none).
inline QStringList pageLabelsOf(const QJsonArray& pages)
{
    bool any = false;
    for (const QJsonValue& page : pages)
        any = any || page.toObject().value("label").isObject();
    QStringList labels;
    for (const QJsonValue& page : pages) {
        const QJsonValue label = page.toObject().value("label");
        if (!label.isObject()) {
            labels << (any ? QString() : QString::number(labels.size() + 1));
            continue;
        }
        const QJsonObject l = label.toObject();
        const QString prefix = l.value("/P").toString();
        labels << (prefix.startsWith("u:") ? prefix.mid(2) : QString()) +
                      labelNumber(l.value("/S").toString(), int64_t(l.value("/St").toDouble(1)));
    }
    return labels;
}

// The same by one run of qpdf on a file.
inline QStringList qpdfPageLabels(const QString& path, const QString& password = {})
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-key=pages"} + passwordArgs(password) +
                                          QStringList{path});
    return pageLabelsOf(QJsonDocument::fromJson(r.out).object().value("pages").toArray());
}

} // namespace tessivo::test::newdoc
