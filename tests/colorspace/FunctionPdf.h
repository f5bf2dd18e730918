#pragma once
// A small PDF made for the function tests and the fuzz target: a catalog
// (object 1), an empty page tree (object 2) and the objects given, numbered
// from 3, behind a classic cross-reference table, so that functions can be
// streams and references.

#include <QByteArray>
#include <map>

namespace tessivo::test {

class TFunctionPdf {
public:
    // A plain object: its value's text.
    TFunctionPdf& Object(int number, const QByteArray& value)
    {
        objects_[number] = value;
        return *this;
    }
    // A stream object: the entries of its dictionary (without "<<" and
    // ">>"; /Length is added) and its data.
    TFunctionPdf& Stream(int number, const QByteArray& entries, const QByteArray& data)
    {
        objects_[number] = "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
                           "\nendstream";
        return *this;
    }
    QByteArray Bytes() const
    {
        std::map<int, QByteArray> all = objects_;
        all[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        all[2] = "<< /Type /Pages /Kids [] /Count 0 >>";
        const int size = all.rbegin()->first + 1;
        QByteArray pdf = "%PDF-1.7\n";
        std::map<int, qsizetype> offsets;
        for (const auto& [number, value] : all) {
            offsets[number] = pdf.size();
            pdf += QByteArray::number(number) + " 0 obj\n" + value + "\nendobj\n";
        }
        QByteArray xref = "xref\n0 " + QByteArray::number(size) + "\n";
        for (int n = 0; n < size; ++n) {
            const auto found = offsets.find(n);
            xref += found == offsets.end() ? QByteArray("0000000000 65535 f \n")
                                           : QByteArray::number(found->second).rightJustified(10, '0') + " 00000 n \n";
        }
        return pdf + xref + "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R >>\nstartxref\n" +
               QByteArray::number(pdf.size()) + "\n%%EOF\n";
    }

private:
    std::map<int, QByteArray> objects_;
};

} // namespace tessivo::test
