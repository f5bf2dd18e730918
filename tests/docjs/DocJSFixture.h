#pragma once
// The documents of the editor's tests: scripts in every category, one
// document-level script shared by two names; and what qpdf and pdfinfo
// find in a written file.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <map>

namespace tessivo::test {

// Names "A" and "B" share one action (script "shared();"), "C" runs
// "docC();"; an open action, a page-open action, a text field's keystroke
// action and a link's action.
inline QByteArray scriptsPdf()
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names 3 0 R/OpenAction 8 0 R/AcroForm<</Fields[20 0 R]>>>>");
    b.obj(2, "<</Type/Pages/Kids[10 0 R]/Count 1>>");
    b.obj(3, "<</JavaScript 4 0 R>>");
    b.obj(4, "<</Names[(A) 5 0 R (B) 5 0 R (C) 6 0 R]>>");
    b.obj(5, "<</S/JavaScript/JS 7 0 R>>");
    b.obj(6, "<</S/JavaScript/JS(docC\\(\\);)>>");
    b.obj(7, "(shared\\(\\);)");
    b.obj(8, "<</S/JavaScript/JS(opened\\(\\);)>>");
    b.obj(10, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[20 0 R 21 0 R]"
              "/AA<</O<</S/JavaScript/JS(pageOpen\\(\\);)>>>>>>");
    b.obj(20, "<</Type/Annot/Subtype/Widget/FT/Tx/T(field)/Rect[10 10 90 30]/P 10 0 R"
              "/AA<</K<</S/JavaScript/JS(keystroke\\(\\);)>>>>>>");
    b.obj(21, "<</Type/Annot/Subtype/Link/Rect[100 100 150 120]/Border[0 0 0]/A<</S/JavaScript/JS(clicked\\(\\);)>>>>");
    b.classic(b.allInUse(22), "/Size 22/Root 1 0 R");
    return b.bytes();
}

// Three pages, no script.
inline QByteArray plainPdf()
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>");
    for (int i = 3; i <= 5; ++i)
        b.obj(i, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.classic(b.allInUse(6), "/Size 6/Root 1 0 R");
    return b.bytes();
}

// qpdf's JSON view of a file: objects by "obj:N G R".
class QpdfView {
public:
    explicit QpdfView(const QString& file)
    {
        const ProcessResult r =
            runProcess(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=qpdf"), file});
        const QJsonArray qpdf = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
        const QJsonObject objects = qpdf.size() > 1 ? qpdf[1].toObject() : QJsonObject();
        for (auto it = objects.begin(); it != objects.end(); ++it)
            objects_[it.key()] = it.value().toObject().value("value");
        trailer_ = objects.value("trailer").toObject().value("value").toObject();
    }
    QJsonValue resolve(const QJsonValue& v) const
    {
        if (v.isString() && v.toString().endsWith(" R")) {
            auto it = objects_.find("obj:" + v.toString());
            return it == objects_.end() ? QJsonValue() : it->second;
        }
        return v;
    }
    QJsonObject catalog() const { return resolve(trailer_.value("/Root")).toObject(); }
    // A JavaScript action's text ("u:" strings only: the scripts are short).
    QString actionScript(const QJsonValue& action) const
    {
        const QString js = resolve(resolve(action).toObject().value("/JS")).toString();
        return js.startsWith("u:") ? js.mid(2) : js;
    }
    // The document-level scripts by name (a flat or one-level tree).
    std::map<QString, QString> nameTree() const
    {
        std::map<QString, QString> out;
        const QJsonObject names = resolve(catalog().value("/Names")).toObject();
        collect(resolve(names.value("/JavaScript")).toObject(), out);
        return out;
    }
    // The page's (first page) additional action of key.
    QString pageAction(const QString& key) const
    {
        const QJsonObject pages = resolve(catalog().value("/Pages")).toObject();
        const QJsonObject page = resolve(pages.value("/Kids").toArray().first()).toObject();
        return actionScript(resolve(page.value("/AA")).toObject().value(key));
    }

private:
    void collect(const QJsonObject& node, std::map<QString, QString>& out) const
    {
        const QJsonArray names = resolve(node.value("/Names")).toArray();
        for (int i = 0; i + 1 < names.size(); i += 2)
            out[names[i].toString().mid(2)] = actionScript(names[i + 1]);
        for (const QJsonValue& kid : resolve(node.value("/Kids")).toArray())
            collect(resolve(kid).toObject(), out);
    }
    std::map<QString, QJsonValue> objects_;
    QJsonObject trailer_;
};

inline QString pdfinfoScripts(const QString& file)
{
    return QString::fromUtf8(runProcess(QStringLiteral("pdfinfo"), {QStringLiteral("-js"), file}).out);
}

inline QString qpdfCheck(const QString& file)
{
    const ProcessResult r = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    return r.exitCode == 0 ? QString() : QString::fromUtf8(r.out + r.err);
}

// The number of cross-reference sections: one more with each update.
inline int updateCount(const QString& file) { return int(readFileBytes(file).count("startxref")); }

} // namespace tessivo::test
