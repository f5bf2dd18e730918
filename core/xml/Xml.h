#pragma once
// The program's own XML document model: TXmlNode, one node of a tree, and
// TXML, a document that owns a root element, the settings of the XML
// declaration and the nodes that stand outside the root. XMP packets, property
// descriptions and help texts are read, edited and written through it.
//
// Node texts are 8-bit strings in the document's encoding (UTF-8 when
// Utf8Encoded, else Windows-1252). Values and attribute entries are held in
// markup form (entity references unresolved, attribute values with their
// quotes); the accessors decode and encode them.
//
// Failures raise EFilerError (markup), EStreamError (codecs, streams) or
// EXmlException (names, Booleans); see XmlErrors.h.

#include "core/xml/XmlErrors.h"
#include "core/xml/XmlStreams.h"
#include "core/xml/XmlText.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessivo::xml {

class TXML;

// Node kinds.
enum XmlNodeKind : uint8_t {
    xnElement = 0,
    xnEndTag = 1,
    xnEmptyElement = 2,
    xnComment = 3,
    xnCData = 4,
    xnDeclaration = 5,
    xnStyleSheet = 6,
    xnDocType = 7,
    xnElementDecl = 8,
    xnAttListDecl = 9,
    xnEntityDecl = 10,
    xnNotationDecl = 11,
    xnSpecial = 12,
    xnProcessing = 13,
    xnCharData = 14,
    xnRaw = 15,
};

// Elements nested deeper than this are refused by the reader: packets inside
// PDF files come from outside, and reading recurses once per level.
constexpr int XmlMaxDepth = 256;

class TXmlNode {
public:
    explicit TXmlNode(TXML* document = nullptr);
    static TXmlNode* CreateNamed(TXML* document, const std::string& name);
    static TXmlNode* CreateNameValue(TXML* document, const std::string& name, const std::string& value);
    static TXmlNode* CreateKind(TXML* document, uint8_t kind);
    virtual ~TXmlNode();
    TXmlNode(const TXmlNode&) = delete;
    TXmlNode& operator=(const TXmlNode&) = delete;

    // Fields.
    uint8_t Kind() const { return fKind; }
    void SetKind(uint8_t kind) { fKind = kind; }
    const std::string& Name() const { return fName; }
    // The value in markup form, as stored.
    const std::string& RawValue() const { return fValue; }
    void SetRawValue(const std::string& value) { fValue = value; }
    TXmlNode* Parent() const { return fParent; }
    TXML* Document() const { return fDocument; }
    const std::vector<std::string>& Attributes() const { return fAttributes; }
    // A top-level node that stood after the root element when read.
    bool StandsAfterRoot() const { return fAfterRoot; }
    void SetStandsAfterRoot(bool after) { fAfterRoot = after; }

    virtual void Assign(const TXmlNode& source);
    TXmlNode* GetNode(int index) const;
    int NodeCount() const { return int(fChildren.size()); }
    virtual void ReadStream(TStream& stream);
    void ReadFromString(const std::string& text);
    std::string DecodeText(const std::string& text) const;
    std::string AttributeText() const;
    virtual void WriteStream(TStream& stream);

    void Delete();
    void ClearAttributes() { fAttributes.clear(); }
    void Clear();
    bool HasAttribute(const std::string& name) const { return IndexOfAttribute(name) >= 0; }
    bool IsEmptyUnnamed() const { return fName.empty() && IsEmpty(); }
    bool IsEmpty() const { return fValue.empty() && fChildren.empty() && fAttributes.empty(); }
    // Takes ownership of a node that has no parent yet.
    int NodeAdd(TXmlNode* node);
    TXmlNode* NodeByName(const std::string& name) const;
    void NodeDelete(int index);
    TXmlNode* NodeExtract(TXmlNode* node);
    TXmlNode* NodeFindOrCreate(const std::string& name);
    int NodeIndexByName(const std::string& name) const { return NodeIndexByNameFrom(name, 0); }
    int NodeIndexByNameFrom(const std::string& name, int from) const;
    void NodeInsert(int index, TXmlNode* node);
    TXmlNode* NodeNew(const std::string& name);
    TXmlNode* NodeNewAtIndex(int index, const std::string& name);
    void NodesClear();

    // Attributes.
    int AttributeCount() const { return int(fAttributes.size()); }
    void AddAttribute(const std::string& name, const std::string& value);
    void SetAttribute(const std::string& name, const std::string& value);
    void SetAttributeValue(int index, const std::string& value);
    void DeleteAttribute(int index);
    int IndexOfAttribute(const std::string& name) const;
    std::string GetAttribute(const std::string& name) const;
    std::string GetAttributeName(int index) const;
    std::string GetAttributePrefix(int index) const;
    std::string GetAttributeLocalName(int index) const;
    std::string GetAttributePair(int index) const;
    std::string GetAttributeValue(int index) const;
    bool GetAttributeBool(int index) const;

    // Name, value and text conversion.
    void SetName(const std::string& name);
    void SetValue(const std::string& text);
    std::string GetValue() const { return DecodeText(fValue); }
    void SetValueW(const QString& text) { SetValue(WideToNodeStr(text)); }
    QString GetValueW() const { return NodeStrToWide(GetValue()); }
    std::string WideToNodeStr(const QString& text) const;
    QString NodeStrToWide(const std::string& text) const;
    bool IsUtf8() const;
    bool FullEndTags() const;
    bool WriteDefaults() const;
    bool IsSelfClosing() const;

    // Tree position.
    int IndexOfNode(const TXmlNode* node) const;
    int NodeRemove(TXmlNode* node);
    void NodeExchange(int index1, int index2);
    int TreeDepth() const;
    std::string GetFullPath() const;
    std::string GetIndent() const;
    std::string GetLineFeed() const;
    void ParseTag(const std::string& text, int from, int to);

    // Typed reads and writes.
    int ReadAttributeInteger(const std::string& name, int def) const;
    std::string ReadAttributeString(const std::string& name, const std::string& def) const;
    bool ReadBool(const std::string& name, bool def) const;
    TDateTime ReadDateTime(const std::string& name, TDateTime def) const;
    double ReadFloat(const std::string& name, double def) const;
    int ReadInteger(const std::string& name, int def) const;
    std::string ReadString(const std::string& name, const std::string& def) const;
    QString ReadWidestring(const std::string& name, const QString& def) const;
    bool ValueAsBool(bool def) const;
    TDateTime ValueAsDateTime(TDateTime def) const;
    double ValueAsFloat(double def) const;
    int ValueAsInteger(int def) const;
    void WriteAttributeInteger(const std::string& name, int value);
    void WriteAttributeString(const std::string& name, const std::string& value);
    void WriteBool(const std::string& name, bool value, bool def);
    void WriteDateTime(const std::string& name, TDateTime value, TDateTime def);
    void WriteFloat(const std::string& name, double value, double def);
    void WriteHex(const std::string& name, int value, int digits, int def);
    void WriteInteger(const std::string& name, int value, int def);
    void WriteString(const std::string& name, const std::string& value, const std::string& def);
    std::string WriteToString();
    void WriteWidestring(const std::string& name, const QString& value, const QString& def);

private:
    friend class TXML;
    void readAt(TStream& stream, int depth);
    void readContent(TStream& stream, int depth);
    void writeAt(TStream& stream, int depth);

    std::vector<std::string> fAttributes;
    TXML* fDocument;
    uint8_t fKind = xnElement;
    std::string fName;
    std::vector<TXmlNode*> fChildren;
    TXmlNode* fParent = nullptr;
    std::string fValue;
    bool fAfterRoot = false;
};

class TXML {
public:
    using NodeCompare = std::function<int(TXmlNode* node1, TXmlNode* node2, void* info)>;

    TXML();
    explicit TXML(const std::string& rootName); // CreateName
    virtual ~TXML();
    TXML(const TXML&) = delete;
    TXML& operator=(const TXML&) = delete;

    std::vector<std::string> Comments;
    bool DropComments = false;
    std::string EncodingString;
    uint8_t ExternalEncoding = encAnsi;
    std::vector<TXmlNode*> ProcessingNodes; // owned
    std::string IndentString;
    TXmlNode* Root = nullptr;               // owned
    std::string StyleSheet;
    bool FullEndTags = false;
    bool Utf8Encoded = true;
    std::string VersionString;
    bool WriteDefaults = true;
    uint8_t XmlFormat = 1;

    std::function<int(TXML* sender, TXmlNode* node1, TXmlNode* node2, void* info)> OnNodeCompare;
    std::function<void(TXML* sender, TXmlNode* node)> OnNodeNew;
    std::function<void(TXML* sender, TXmlNode* node)> OnNodeLoaded;
    std::function<void(TXML* sender, int64_t position)> OnProgress;
    std::function<void(TXML* sender)> OnUnicodeLoss;

    void Assign(const TXML& source) { AssignDocument(&source); }
    void AssignDocument(const TXML* source);
    std::string LineBreak() const { return XmlFormat == 0 ? "\r\n" : "\n"; }
    void ParseDTD(TXmlNode* node, TStream& stream);
    void ReadFromStream(TStream& stream);
    void WriteToStream(TStream& stream);
    void WriteXPacketToStream(TStream& stream);
    void ResetDefaults();
    void Clear();
    void ClearProcessingNodes();
    bool IsEmpty() const { return !Root || Root->IsEmptyUnnamed(); }
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const QString& fileName);
    void ReadFromString(const std::string& text);
    void SaveToStream(TStream& stream);
    // Writes a temporary file beside the target and renames it over the target
    // only when complete; a failed save leaves the target as it was.
    void SaveToFile(const QString& fileName);
    std::string WriteToString(bool xpacket);

    TXmlNode* GetRootNode() const;
    int ProcessingNodeCount() const { return int(ProcessingNodes.size()); }
    TXmlNode* GetProcessingNode(int index) const;
    void DoNodeNew(TXmlNode* node);
    void DoNodeLoaded(TXmlNode* node);
    void DoProgress(int64_t position);
    void DoUnicodeLoss();

    // The codec of a running load or save; nil otherwise.
    TCodecStream* Codec() const { return fCodec; }
    TXmlNode* ParseContainer() const { return fParseContainer; }

private:
    friend class TXmlNode;
    void parseDtdAt(TXmlNode* node, TStream& stream, int depth);
    void takeDeclaration(TXmlNode* node);
    std::string declarationEncodingName() const;

    TCodecStream* fCodec = nullptr;
    TXmlNode* fParseContainer = nullptr;
};

// The reader's helpers.
int MatchXmlStartToken(TStream& stream);
bool ReadUntilToken(TStream& stream, const std::string& token, std::string& text);
bool ReadUntilCharOutsideQuotes(TStream& stream, char token, std::string& text);
// Reads up to the first token that stands outside a quoted value.
bool ReadUntilTokenOutsideQuotes(TStream& stream, const std::string& token, std::string& text);
void SplitXmlTagItems(const std::string& text, int from, int to, std::vector<std::string>& items);
bool TrimXmlRange(const std::string& text, int& from, int& to);

// Search and sort.
TXmlNode* FindXmlChildNode(TXmlNode* node, const std::string& text);
void FindXmlChildNodes(TXmlNode* node, const std::string& name, std::vector<TXmlNode*>* list);
void DeleteEmptyXmlNodes(TXmlNode* node);
void SortXmlChildNodes(TXmlNode* node, const TXML::NodeCompare& compare, void* info);

} // namespace tessivo::xml
