#pragma once
// An INI file held in memory: sections and names are found without regard to
// case and keep the case they were written with; the file is read when the
// object is made and written by UpdateFile.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tessivo {

class TMemIniFile {
public:
    explicit TMemIniFile(const QString& fileName);

    const QString& FileName() const { return fileName_; }
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& name) const;
    QString ReadString(const QString& section, const QString& name, const QString& def) const;
    int32_t ReadInteger(const QString& section, const QString& name, int32_t def) const;
    bool ReadBool(const QString& section, const QString& name, bool def) const;
    // Binary values travel as hexadecimal digits.
    QByteArray ReadBinary(const QString& section, const QString& name) const;
    void WriteString(const QString& section, const QString& name, const QString& value);
    void WriteInteger(const QString& section, const QString& name, int32_t value);
    void WriteBool(const QString& section, const QString& name, bool value);
    void WriteBinary(const QString& section, const QString& name, const QByteArray& data);
    void DeleteKey(const QString& section, const QString& name);
    void EraseSection(const QString& section);
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const;
    // Sets the whole content from INI text, and gives it back.
    void SetText(const QString& text);
    QString Text() const;
    // Writes the file (temporary file, then rename); false when that failed.
    bool UpdateFile() const;

private:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> values;
    };
    Section* find(const QString& section);
    const Section* find(const QString& section) const;

    QString fileName_;
    std::vector<Section> sections_;
};

// Integer text as the class library converts it: decimal, or hexadecimal
// after '$' or "0x"; false when it is no number.
bool StrToIntCheck(const QString& text, int32_t& value);

} // namespace tessivo
