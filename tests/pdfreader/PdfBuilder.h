#pragma once
// Builds small PDF files in memory for the reader's tests: objects at known
// offsets, classic sections and cross-reference streams, incremental updates.

#include <QByteArray>
#include <map>
#include <vector>

namespace tessivo::test {

class PdfBuilder {
public:
    explicit PdfBuilder(const QByteArray& header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : out_(header) {}

    // "num gen obj" body "endobj"; returns the object's offset.
    int obj(int num, const QByteArray& body, int gen = 0)
    {
        const int at = int(out_.size());
        offsets_[num] = at;
        out_ += QByteArray::number(num) + headSeparator_ + QByteArray::number(gen) + headSeparator_ + "obj\n" + body +
                "\nendobj\n";
        return at;
    }
    // White space between the tokens of the objects' heads written from now on.
    void setHeadSeparator(const QByteArray& separator) { headSeparator_ = separator; }
    // A stream object; dict is the dictionary's inside, /Length is added.
    int stream(int num, const QByteArray& dictInside, const QByteArray& data, int gen = 0)
    {
        return obj(num,
                   "<<" + dictInside + " /Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data +
                       "\nendstream",
                   gen);
    }
    void raw(const QByteArray& bytes) { out_ += bytes; }
    int offset(int num) const { return offsets_.at(num); }
    int size() const { return int(out_.size()); }

    struct Entry {
        int num;
        long long f2; // offset, or object stream number
        int f3;       // generation, or index
        char type;    // 'n', 'f' or 'c' (compressed, streams only)
    };

    // A classic section: one subsection per run of consecutive numbers.
    int classic(std::vector<Entry> entries, const QByteArray& trailerInside)
    {
        const int at = int(out_.size());
        out_ += "xref\n";
        size_t i = 0;
        while (i < entries.size()) {
            size_t j = i;
            while (j + 1 < entries.size() && entries[j + 1].num == entries[j].num + 1)
                ++j;
            out_ += QByteArray::number(entries[i].num) + " " + QByteArray::number(int(j - i + 1)) + "\n";
            for (size_t k = i; k <= j; ++k)
                out_ += QByteArray::number(entries[k].f2).rightJustified(10, '0') + " " +
                        QByteArray::number(entries[k].f3).rightJustified(5, '0') + " " + entries[k].type + "\r\n";
            i = j + 1;
        }
        out_ += "trailer\n<<" + trailerInside + ">>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
        return at;
    }
    // Entries of every object written so far ("n"), object 0 free.
    std::vector<Entry> allInUse(int size) const
    {
        std::vector<Entry> e{{0, 0, 65535, 'f'}};
        for (int n = 1; n < size; ++n)
            e.push_back(offsets_.count(n) ? Entry{n, offsets_.at(n), 0, 'n'} : Entry{n, 0, 0, 'f'});
        return e;
    }
    // A cross-reference stream object num with /W [1 4 2].
    int xrefStream(int num, std::vector<Entry> entries, const QByteArray& dictInside, bool writeStartxref = true)
    {
        QByteArray data, index;
        size_t i = 0;
        while (i < entries.size()) {
            size_t j = i;
            while (j + 1 < entries.size() && entries[j + 1].num == entries[j].num + 1)
                ++j;
            index += QByteArray::number(entries[i].num) + " " + QByteArray::number(int(j - i + 1)) + " ";
            i = j + 1;
        }
        for (const Entry& e : entries) {
            const int type = e.type == 'f' ? 0 : e.type == 'n' ? 1 : 2;
            data.append(char(type));
            for (int s = 24; s >= 0; s -= 8)
                data.append(char((e.f2 >> s) & 0xFF));
            data.append(char((e.f3 >> 8) & 0xFF));
            data.append(char(e.f3 & 0xFF));
        }
        const int at = stream(num, "/Type /XRef /W [1 4 2] /Index [" + index + "] " + dictInside, data);
        if (writeStartxref)
            out_ += "startxref\n" + QByteArray::number(at) + "\n%%EOF\n";
        return at;
    }
    QByteArray bytes() const { return out_; }

private:
    QByteArray out_;
    QByteArray headSeparator_ = " ";
    std::map<int, int> offsets_;
};

} // namespace tessivo::test
