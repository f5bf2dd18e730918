#pragma once
// One XMP packet as an XML tree: reads and writes the value of a metadata
// field whatever prefix the packet declares for the field's namespace, and
// whether the property is an element, an attribute of an rdf:Description or
// an RDF container; creates the description, declaration and property nodes
// a new value needs.

#include "pdf/content/metadata/PDFMetadataField.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace tessivo::xml {
class TXML;
class TXmlNode;
}

namespace tessivo {

// One entry of the tree FillTreeView builds; a view shows it as it is.
struct TXMPTreeItem {
    QString text;
    bool selectable = false;
    int stateIndex = -1;                 // 1: can be ticked
    int imageIndex = -1;                 // 1: made from an attribute
    xml::TXmlNode* node = nullptr;       // the element behind a tickable entry or attribute
    std::vector<TXMPTreeItem> children;
};

// Term id of an RDF name (1 rdf:RDF .. 15 rdf:Alt); 0 for any other name.
int RDFTermId(const std::string& name);

class TXMP2 {
public:
    TXMP2();
    ~TXMP2();
    TXMP2(const TXMP2&) = delete;
    TXMP2& operator=(const TXMP2&) = delete;

    bool LoadFromString(const QByteArray& packet);
    bool FindFieldNode(TPDFMetadataField& field);
    bool GetFieldValue(TPDFMetadataField& field, QString& value);
    void SetFieldValue(TPDFMetadataField& field, const QString& value);
    QString GetSubject();
    QString GetMetadataDate();
    void SetSubject(const QString& value);
    void SetMetadataDate(const QString& value);
    QByteArray SaveToString(bool removeEmptyNodes, bool crlf);
    // rdfProperties: the properties of the packet; else every XML node.
    std::vector<TXMPTreeItem> FillTreeView(bool rdfProperties);

    xml::TXML* Document() const { return fDocument.get(); }
    xml::TXmlNode* RDFNode() const { return fRDFNode; }
    TPDFMetadataField& MetadataDateField() { return *fMetadataDateField; }
    TPDFMetadataField& SubjectField() { return *fSubjectField; }

private:
    enum class SearchMode { Start, Up, Down };
    // A statement of a property: an element, or the named attribute of node.
    struct Occurrence {
        xml::TXmlNode* node;
        std::string attribute;
    };
    std::vector<Occurrence> otherOccurrences(TPDFMetadataField& field);
    void writeLanguageDefault(xml::TXmlNode* p, const QString& value);
    bool searchNamespace(xml::TXmlNode* node, xml::TXmlNode* scope, SearchMode mode, TPDFMetadataField& sub);
    bool searchAboveRDF(TPDFMetadataField& sub);
    bool searchProperty(xml::TXmlNode* node, bool deep, TPDFMetadataField& sub);
    void createFieldNode(TPDFMetadataField& sub, TPDFMetadataField* parent);
    QString readContainerValue(xml::TXmlNode* p, uint8_t kind);
    void writeListValue(xml::TXmlNode* p, uint8_t kind, const QString& value);
    xml::TXmlNode* newDescription();

    std::unique_ptr<xml::TXML> fDocument;
    xml::TXmlNode* fRDFNode = nullptr;
    std::unique_ptr<TPDFMetadataField> fMetadataDateField;
    std::unique_ptr<TPDFMetadataField> fSubjectField;
};

} // namespace tessivo
