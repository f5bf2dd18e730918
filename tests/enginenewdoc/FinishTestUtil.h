#pragma once
// What the tests of finished files share: small documents made from object
// texts (pages with their text, an outline, named destinations, layers,
// fields), and the readings of a written file by qpdf and pdfinfo.

#include "NewDocTestUtil.h"
#include "engine/EngineTestUtil.h"
#include "engine/OutlineTestUtil.h"

#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QFileInfo>
#include <map>

namespace tessivo::test::finish {

using namespace tessivo::test::engine;
using namespace tessivo::test::newdoc;

inline QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// A document of pages whose content shows "TEXT k" (k from 1): catalog 1,
// page tree 2, font 3, page k object 10 + 2k and its content 11 + 2k; the
// catalog takes catalogExtra, page k (from 0) pageExtra[k] (resources of
// its own unless those name /Resources), and the further
// objects (numbered from 500) come as given.
struct Fixture {
    int Pages = 1;
    QByteArray Text = "Page";
    QByteArray CatalogExtra;
    std::map<int, QByteArray> PageExtra;
    std::map<int, QByteArray> Objects;
    QByteArray TrailerExtra;
};

// A written file opened again, without prompts.
inline std::unique_ptr<pdf::engine::TPDFDocument> openPath(const QString& path, const QString& password = {})
{
    auto doc = std::make_unique<pdf::engine::TPDFDocument>();
    if (!doc->OpenFile(path, engine::noPromptParams(), password.isEmpty() ? nullptr : &password))
        ADD_FAILURE() << path.toStdString() << " not opened";
    return doc;
}

inline int pageObject(int index) { return 10 + 2 * index; }
inline QByteArray pageRef(int index) { return num(pageObject(index)) + " 0 R"; }

inline QByteArray makeFixture(const Fixture& f)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R" + f.CatalogExtra + ">>");
    QByteArray kids;
    for (int k = 0; k < f.Pages; ++k)
        kids += pageRef(k) + ' ';
    b.obj(2, "<</Type/Pages/Kids[" + kids + "]/Count " + num(f.Pages) + "/MediaBox[0 0 300 400]>>");
    b.obj(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    int size = 4;
    for (int k = 0; k < f.Pages; ++k) {
        const auto found = f.PageExtra.find(k);
        const QByteArray extra = found == f.PageExtra.end() ? QByteArray() : found->second;
        // Resources of its own where the page's entries give none.
        const QByteArray resources = extra.contains("/Resources") ? QByteArray() : QByteArray("/Resources<</Font<</F1 3 0 R>>>>");
        b.obj(pageObject(k), "<</Type/Page/Parent 2 0 R/Contents " + num(pageObject(k) + 1) + " 0 R" + resources +
                                 extra + ">>");
        b.stream(pageObject(k) + 1, "", "BT /F1 20 Tf 30 300 Td (" + f.Text + " " + num(k + 1) + ") Tj ET");
        size = pageObject(k) + 2;
    }
    for (const auto& [n, body] : f.Objects) {
        b.obj(n, body);
        size = std::max(size, n + 1);
    }
    // Numbers nothing uses are free.
    std::vector<PdfBuilder::Entry> entries;
    entries.push_back({0, 0, 65535, 'f'});
    for (int n = 1; n < size; ++n) {
        bool used = n <= 3 || f.Objects.count(n) || (n >= 10 && n < pageObject(f.Pages));
        entries.push_back(used ? PdfBuilder::Entry{n, b.offset(n), 0, 'n'} : PdfBuilder::Entry{n, 0, 0, 'f'});
    }
    b.classic(entries, "/Size " + num(size) + " /Root 1 0 R" + f.TrailerExtra);
    return b.bytes();
}

// Outline items under parent from first on: bodies without their links.
inline void addOutline(Fixture& f, int root, int first, const std::vector<QByteArray>& bodies)
{
    const auto items = chainItems(root, first, bodies);
    f.Objects.insert(items.begin(), items.end());
    f.Objects[root] = "<</Type/Outlines/First " + num(first) + " 0 R/Last " + num(first + int(bodies.size()) - 1) +
                      " 0 R/Count " + num(int(bodies.size())) + ">>";
    f.CatalogExtra += "/Outlines " + num(root) + " 0 R";
}

inline bool writeFixture(const QString& path, const Fixture& f) { return writeFileBytes(path, makeFixture(f)); }

// ---- Readings of written files -------------------------------------------------

// qpdf's outline as lines "title|page" (page from 1, "-" for none), kids
// indented by two blanks per level.
inline QStringList qpdfOutline(const QString& path, const QString& password = {})
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-key=outlines"} + passwordArgs(password) +
                                          QStringList{path});
    QStringList lines;
    std::function<void(const QJsonArray&, int)> walk = [&](const QJsonArray& items, int depth) {
        for (const QJsonValue& v : items) {
            const QJsonObject o = v.toObject();
            const QJsonValue page = o.value("destpageposfrom1");
            lines << QString(depth * 2, QLatin1Char(' ')) + o.value("title").toString() + "|" +
                         (page.isNull() || page.isUndefined() ? QStringLiteral("-") : QString::number(page.toInt()));
            if (depth < 50)
                walk(o.value("kids").toArray(), depth + 1);
        }
    };
    walk(QJsonDocument::fromJson(r.out).object().value("outlines").toArray(), 0);
    return lines;
}

// pdfinfo -dests: name (UTF-8 as poppler prints it) to page from 1.
inline std::map<QString, int> popplerDests(const QString& path, const QString& password = {})
{
    QStringList args{"-dests"};
    if (!password.isEmpty())
        args << "-upw" << password;
    const auto r = runProcess("pdfinfo", args << path);
    static const QRegularExpression line(R"re(^\s*(\d+)\s+\[.*\]\s+"(.*)"\s*$)re");
    std::map<QString, int> dests;
    for (const QByteArray& l : r.out.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (m.hasMatch())
            dests[m.captured(2)] = m.captured(1).toInt();
    }
    return dests;
}

// The catalog of a written file as qpdf reads it.
inline QJsonObject catalogOf(const QJsonObject& objects)
{
    return dictAt(objects, objects.value("trailer").toObject().value("value").toObject().value("/Root"));
}

// qpdf --check passes without warnings.
inline void expectClean(const QString& path, const QString& password = {})
{
    QByteArray check;
    EXPECT_EQ(qpdfCheck(path, password, &check), 0) << check.toStdString();
    EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
}

} // namespace tessivo::test::finish
