#pragma once
// The small PDF files the signing tests sign, the digital IDs they sign
// with, and the outside tools' judgement of a signed file.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace tessivo::test::signing {

// Fixtures. Object numbers: 1 catalog, 2 pages, 3 the first page.
QByteArray OnePagePdf();              // 612 x 792, crop box [50 60 550 760], no form
QByteArray ThreePagesWithTotalPdf();  // "Grand Total due" on page 2 only
QByteArray EmptyFieldPdf(bool xrefStream = false); // field "Approval" (own widget, /TU "Boss") on page 1
QByteArray KidWidgetFieldPdf();       // field "Form.Kid" whose widget is a kid, its /Rect given reversed
QByteArray CertifiedNoChangesPdf();   // certified with DocMDP permission 1

// The page object numbers of a file, in page order, by qpdf.
std::vector<int> QpdfPageObjects(const QString& file);
// Every object of a file by qpdf --json (version 2): "obj:N G R" -> its
// "value".
QJsonObject QpdfObjects(const QString& file, const QString& password = {});
// The widget (or field) object whose /T is name, by qpdf; empty when none.
QJsonObject QpdfFieldNamed(const QJsonObject& objects, const QString& name, QString* key = nullptr);
std::array<double, 4> JsonRect(const QJsonObject& dict);

// A digital ID as a PFX file with password "pw": RSA 2048 made by the
// probe's "cert create" (into a store folder), or EC P-256 by openssl.
struct SigningId {
    QString Pfx;
    QString Certificate; // PEM, for openssl cms -verify
    QString Password = QStringLiteral("pw");
};
std::optional<SigningId> RsaIdFromProbe(const QString& dir, QString* why);
std::optional<SigningId> EcIdFromOpenssl(const QString& dir, QString* why);

// The last signature of a signed file: its byte range, its DER cut from
// /Contents (without the padding zeros) and the bytes it covers.
struct LastSignature {
    std::array<qint64, 4> Range{};
    QByteArray Der;
    QByteArray Covered;
    QString Error; // why the file's last signature cannot be read
};
LastSignature ReadLastSignature(const QByteArray& file);

// Judges a signed file: the source a byte-equal prefix, qpdf --check clean,
// pdfsig listing `count` valid signatures with only the last over the whole
// document, mutool sign -v over every signature, and openssl cms -verify of
// the last over the two ranges with its certificate. Empty when all agree,
// else what failed. mutool and pdfsig read /V from the widget, so a field
// whose widget is a kid is judged by openssl alone (popplerAndMutool false).
QString JudgeSigned(const QString& signedFile, const QByteArray& source, int count, const SigningId& id,
                    bool popplerAndMutool = true, const QString& password = {});

} // namespace tessivo::test::signing
