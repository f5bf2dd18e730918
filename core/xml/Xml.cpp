/*
 * Keeps an XML document as a tree of nodes that own their children, with typed reading and writing
 * on top. A node holds its value and attributes as escaped markup text; setters escape on the way
 * in, and GetAttributeValue decodes on the way out. The document's settings steer its nodes
 * through their fDocument pointer: encoding, layout, end tags and whether defaults are written.
 * Copies of nodes and documents pass through markup text instead of going field by field. The free
 * routines search, prune and sort children through the public node methods. A node that is created
 * or extracted without a parent belongs to the caller.
 */
#include "core/xml/Xml.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace tessivo::xml {

namespace {

// The general floating-point format: up to 15 significant digits, an exponent
// only when the number needs one (as "1E20" or "1.5E-6"), '.' as separator.
std::string formatFloatGeneral(double value)
{
    // Zero is answered here, so negative zero is written as "0" too; infinities and NaN have no
    // digits to lay out.
    if (value == 0 || !std::isfinite(value))
        return value == 0 ? "0" : (std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF"));
    // to_chars, not the C library: a decimal-comma locale must not reach
    // the text (it would read back as the default value).
    char buf[64];
    // One digit and 14 decimals make 15 significant digits: 1234.5 gives "1.23450000000000e+03",
    // from which exponent 3 and the digits "12345" are taken.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string s(buf, res.ptr);
    const size_t e = s.find('e');
    const char* expText = s.c_str() + e + 1;
    // from_chars reads a minus sign but no plus, so without this skip the exponent would stay 0.
    if (*expText == '+')
        ++expText;
    int exponent = 0;
    std::from_chars(expText, s.c_str() + s.size(), exponent);
    std::string mantissa = s.substr(0, e);
    const bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    // 1E14 is still written out in full, while 1E15 takes the exponent form; at the small end
    // 0.0001, with exponent -4, is still plain and 0.00001 becomes "1E-5".
    if (exponent >= 15 || exponent < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        // 0.00015 has exponent -4 and the digits "15", so three zeros stand between the point and
        // the digits.
        out = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else {
        // 1200 has the digits "12" and exponent 3, so two zeros are appended; 1234.5 has more
        // digits than places before the point and is split after the fourth.
        if (digits.size() <= size_t(exponent) + 1) {
            out = digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
        } else {
            out = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
        }
    }
    return negative ? "-" + out : out;
}

// The whole text must be one finite number, without blanks around it; on failure out keeps its old
// value.
bool textToFloat(std::string text, double& out)
{
    // Only the first comma becomes a point, so "1,5" reads as 1.5, while "1,234,5" still holds a
    // comma and is refused below.
    const size_t comma = text.find(',');
    if (comma != std::string::npos)
        text[comma] = '.';
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+')
        ++first;
    if (first == last)
        return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // The INF and NAN texts that formatFloatGeneral can write are refused here, so ValueAsFloat
    // answers them with its default.
    if (ec != std::errc() || ptr != last || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

} // namespace

// ---- TXmlNode: construction and tree ----

TXmlNode::TXmlNode(TXML* document) : fDocument(document) {}

// SetName throws when the name holds a blank, so the node is guarded until it is complete; from
// then on the caller owns it until a parent takes it.
TXmlNode* TXmlNode::CreateNamed(TXML* document, const std::string& name)
{
    auto node = std::make_unique<TXmlNode>(document);
    node->SetName(name);
    return node.release();
}

TXmlNode* TXmlNode::CreateNameValue(TXML* document, const std::string& name, const std::string& value)
{
    auto node = std::make_unique<TXmlNode>(document);
    node->SetName(name);
    node->SetValue(value);
    return node.release();
}

TXmlNode* TXmlNode::CreateKind(TXML* document, uint8_t kind)
{
    auto* node = new TXmlNode(document);
    node->fKind = kind;
    return node;
}

// The children go with their node, but the parent's list is not touched, so a node still hanging
// in a tree must be removed through Delete or NodeRemove.
TXmlNode::~TXmlNode()
{
    NodesClear();
    ClearAttributes();
}

// Replaces the name, value, attributes and children alike. When reading throws, the document's
// format is restored, but the node may already be cleared or partly read.
void TXmlNode::Assign(const TXmlNode& source)
{
    if (&source == this)
        return;
    // Through the compact markup form, so the copy is read as the reader would.
    // The text is taken before clearing, as the source may hang below this node.
    const uint8_t saved = fDocument ? fDocument->XmlFormat : 1;
    // Format 1 gives no indents and no line feeds, so the copy picks up no layout blanks.
    if (fDocument)
        fDocument->XmlFormat = 1;
    try {
        const std::string text = const_cast<TXmlNode&>(source).WriteToString();
        Clear();
        ReadFromString(text);
    } catch (...) {
        if (fDocument)
            fDocument->XmlFormat = saved;
        throw;
    }
    if (fDocument)
        fDocument->XmlFormat = saved;
}

// An index out of range answers null, so NodeByName and the typed readers can pass on the -1 of a
// failed search unchecked.
TXmlNode* TXmlNode::GetNode(int index) const
{
    if (index < 0 || index >= NodeCount())
        return nullptr;
    return fChildren[size_t(index)];
}

// An empty text leaves the node as it is; it does not clear it.
void TXmlNode::ReadFromString(const std::string& text)
{
    if (text.empty())
        return;
    TMemoryStream stream(QByteArray(text.data(), qsizetype(text.size())));
    ReadStream(stream);
}

std::string TXmlNode::DecodeText(const std::string& text) const
{
    return IsUtf8() ? UnescapeXmlUtf8(text) : UnescapeXmlAnsi(text);
}

// The entries already hold quoted and escaped values, so they are joined as they are, each after a
// blank; the slash marks a node that needs no end tag.
std::string TXmlNode::AttributeText() const
{
    std::string s;
    for (const std::string& a : fAttributes) {
        s += ' ';
        s += a;
    }
    if (IsSelfClosing())
        s += '/';
    return s;
}

// The parent destroys this node, so nothing of it may be used after the call; a node without a
// parent, such as Root, is left alone.
void TXmlNode::Delete()
{
    if (fParent)
        fParent->NodeRemove(this);
}

void TXmlNode::Clear()
{
    fName.clear();
    fValue.clear();
    ClearAttributes();
    NodesClear();
}

// Takes ownership but does not remove the node from a former parent; extract it there first, or
// two lists would delete the same node.
int TXmlNode::NodeAdd(TXmlNode* node)
{
    if (!node)
        return -1;
    node->fParent = this;
    fChildren.push_back(node);
    return int(fChildren.size()) - 1;
}

TXmlNode* TXmlNode::NodeByName(const std::string& name) const
{
    return GetNode(NodeIndexByName(name));
}

void TXmlNode::NodeDelete(int index)
{
    if (index < 0 || index >= NodeCount())
        return;
    TXmlNode* child = fChildren[size_t(index)];
    fChildren.erase(fChildren.begin() + index);
    delete child;
}

// Hands ownership back to the caller. Only a direct child is found; for any other node the answer
// is null.
TXmlNode* TXmlNode::NodeExtract(TXmlNode* node)
{
    const int index = IndexOfNode(node);
    if (index < 0)
        return nullptr;
    fChildren.erase(fChildren.begin() + index);
    // The extracted node no longer hangs below this one.
    node->fParent = nullptr;
    return node;
}

TXmlNode* TXmlNode::NodeFindOrCreate(const std::string& name)
{
    TXmlNode* node = NodeByName(name);
    return node ? node : NodeNew(name);
}

// To walk through children of the same name, pass the previous result + 1; a negative start counts
// as 0.
int TXmlNode::NodeIndexByNameFrom(const std::string& name, int from) const
{
    for (int i = std::max(from, 0); i < NodeCount(); ++i)
        if (SameXmlName(fChildren[size_t(i)]->fName, name))
            return i;
    return -1;
}

// An index equal to NodeCount appends. When the index is refused, the node still belongs to the
// caller.
void TXmlNode::NodeInsert(int index, TXmlNode* node)
{
    if (!node || index < 0 || index > NodeCount())
        return;
    node->fParent = this;
    fChildren.insert(fChildren.begin() + index, node);
}

TXmlNode* TXmlNode::NodeNew(const std::string& name)
{
    TXmlNode* node = CreateNamed(fDocument, name);
    NodeAdd(node);
    return node;
}

TXmlNode* TXmlNode::NodeNewAtIndex(int index, const std::string& name)
{
    // The range is checked before the node is made, as NodeInsert would refuse it silently and
    // leave it without an owner.
    if (index < 0 || index > NodeCount())
        return nullptr;
    TXmlNode* node = CreateNamed(fDocument, name);
    NodeInsert(index, node);
    return node;
}

void TXmlNode::NodesClear()
{
    // The list is emptied before the first child is destroyed, so it holds no pointer to a deleted
    // node.
    std::vector<TXmlNode*> children;
    children.swap(fChildren);
    for (TXmlNode* c : children)
        delete c;
}

// ---- attributes ----

void TXmlNode::AddAttribute(const std::string& name, const std::string& value)
{
    // Existing names are not checked here: adding one twice leaves two entries, of which
    // IndexOfAttribute finds the first. SetAttribute replaces the value instead.
    fAttributes.push_back(name + "=" + QuoteXmlValue(EscapeXmlAttribute(value)));
}

void TXmlNode::SetAttribute(const std::string& name, const std::string& value)
{
    const int index = IndexOfAttribute(name);
    if (index >= 0)
        SetAttributeValue(index, value);
    else
        AddAttribute(name, value);
}

void TXmlNode::SetAttributeValue(int index, const std::string& value)
{
    if (index < 0 || index >= AttributeCount())
        return;
    // The name comes from the stored entry, so its spelling and its place among the attributes
    // stay.
    fAttributes[size_t(index)] = GetAttributeName(index) + "=" + QuoteXmlValue(EscapeXmlAttribute(value));
}

void TXmlNode::DeleteAttribute(int index)
{
    if (index < 0 || index >= AttributeCount())
        return;
    fAttributes.erase(fAttributes.begin() + index);
}

int TXmlNode::IndexOfAttribute(const std::string& name) const
{
    for (int i = 0; i < AttributeCount(); ++i)
        if (SameXmlName(GetAttributeName(i), name))
            return i;
    return -1;
}

std::string TXmlNode::GetAttribute(const std::string& name) const
{
    const int index = IndexOfAttribute(name);
    return index < 0 ? std::string() : GetAttributeValue(index);
}

std::string TXmlNode::GetAttributeName(int index) const
{
    if (index < 0 || index >= AttributeCount())
        return {};
    const std::string& entry = fAttributes[size_t(index)];
    const size_t eq = entry.find('=');
    return eq == std::string::npos ? std::string() : entry.substr(0, eq);
}

// "xlink:href" gives "xlink" here and "href" from GetAttributeLocalName; a name without a colon is
// returned whole by both.
std::string TXmlNode::GetAttributePrefix(int index) const
{
    const std::string name = GetAttributeName(index);
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(0, colon);
}

std::string TXmlNode::GetAttributeLocalName(int index) const
{
    const std::string name = GetAttributeName(index);
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string TXmlNode::GetAttributePair(int index) const
{
    if (index < 0 || index >= AttributeCount())
        return {};
    return fAttributes[size_t(index)];
}

std::string TXmlNode::GetAttributeValue(int index) const
{
    if (index < 0 || index >= AttributeCount())
        return {};
    const std::string& entry = fAttributes[size_t(index)];
    // Only the first '=' separates name and value, so a value that itself holds "x=y" stays whole.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos)
        return {};
    // The quotes come off before decoding, so an escaped quote at the end of the text is not taken
    // for the closing one.
    return DecodeText(UnquoteXmlValue(entry.substr(eq + 1)));
}

// Only the first letter counts, in either case. An empty value, "1" or "0" throws, whereas
// ValueAsBool answers those with its default.
bool TXmlNode::GetAttributeBool(int index) const
{
    const std::string v = GetAttributeValue(index);
    const char c = v.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(v[0])));
    if (c == 'F' || c == 'N')
        return false;
    if (c == 'T' || c == 'Y')
        return true;
    throw EXmlException("attribute value is not a Boolean");
}

// ---- name, value, conversions ----

void TXmlNode::SetName(const std::string& name)
{
    if (name == fName)
        return;
    // In markup a blank ends the name, and the rest would read as attributes. The old name stays
    // when this throws.
    if (name.find_first_of("\t\n\r ") != std::string::npos)
        throw EXmlException("name holds a blank");
    fName = name;
}

// fValue holds the escaped form; ValueAsBool, ValueAsFloat and ValueAsInteger read it without
// decoding.
void TXmlNode::SetValue(const std::string& text) { fValue = EscapeXmlValue(text); }

std::string TXmlNode::WideToNodeStr(const QString& text) const
{
    return IsUtf8() ? WideToUtf8Str(text) : WideToAnsiStr(text);
}

QString TXmlNode::NodeStrToWide(const std::string& text) const
{
    return IsUtf8() ? Utf8ToWideStr(text) : AnsiToWideStr(text);
}

// A node without a document counts as ANSI, does not force full end tags and writes its defaults.
bool TXmlNode::IsUtf8() const { return fDocument && fDocument->Utf8Encoded; }
bool TXmlNode::FullEndTags() const { return fDocument && fDocument->FullEndTags; }
bool TXmlNode::WriteDefaults() const { return !fDocument || fDocument->WriteDefaults; }

bool TXmlNode::IsSelfClosing() const { return fValue.empty() && fChildren.empty() && !FullEndTags(); }

// ---- tree position ----

int TXmlNode::IndexOfNode(const TXmlNode* node) const
{
    if (!node)
        return -1;
    for (size_t i = 0; i < fChildren.size(); ++i)
        if (fChildren[i] == node)
            return int(i);
    return -1;
}

// Destroys the child, unlike NodeExtract; the index returned is the one it had, or -1 when it is
// not a direct child.
int TXmlNode::NodeRemove(TXmlNode* node)
{
    const int index = IndexOfNode(node);
    if (index >= 0)
        NodeDelete(index);
    return index;
}

void TXmlNode::NodeExchange(int index1, int index2)
{
    if (index1 < 0 || index1 >= NodeCount() || index2 < 0 || index2 >= NodeCount())
        return;
    std::swap(fChildren[size_t(index1)], fChildren[size_t(index2)]);
}

// The count stops below the document's parse container, so a root has depth 0 while it is being
// read, just as it has without a parent.
int TXmlNode::TreeDepth() const
{
    int depth = 0;
    for (const TXmlNode* n = this;
         n->fParent && n->fDocument && n->fParent != n->fDocument->ParseContainer(); n = n->fParent)
        ++depth;
    return depth;
}

// The chain is gathered from this node upward and joined in reverse, so an item below the root
// gives "/root/item".
std::string TXmlNode::GetFullPath() const
{
    std::vector<const TXmlNode*> chain;
    for (const TXmlNode* n = this; n; n = n->fParent)
        chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += "/" + (*it)->fName;
    return path;
}

std::string TXmlNode::GetIndent() const
{
    if (!fDocument || fDocument->XmlFormat != 0)
        return {};
    // With the default IndentString of three blanks, a node at depth 2 is indented by six.
    std::string indent;
    for (int i = TreeDepth(); i > 0; --i)
        indent += fDocument->IndentString;
    return indent;
}

std::string TXmlNode::GetLineFeed() const
{
    if (!fDocument)
        return {};
    switch (fDocument->XmlFormat) {
    case 0: return "\r\n";
    case 1: return {};
    default: return "\n";
    }
}

// ---- typed reads and writes ----

int TXmlNode::ReadAttributeInteger(const std::string& name, int def) const
{
    int v;
    return XmlStrToInt(GetAttribute(name), v) ? v : def;
}

// An attribute that is present but empty counts as missing here, while ReadString returns an
// existing child's value even when it is empty.
std::string TXmlNode::ReadAttributeString(const std::string& name, const std::string& def) const
{
    const std::string v = GetAttribute(name);
    return v.empty() ? def : v;
}

bool TXmlNode::ReadBool(const std::string& name, bool def) const
{
    const TXmlNode* child = GetNode(NodeIndexByName(name));
    return child ? child->ValueAsBool(def) : def;
}

// A missing child hands an empty text to ParseXmlDateDef, with def as the fallback.
TDateTime TXmlNode::ReadDateTime(const std::string& name, TDateTime def) const
{
    return ParseXmlDateDef(ReadString(name, std::string()), def);
}

double TXmlNode::ReadFloat(const std::string& name, double def) const
{
    const TXmlNode* child = GetNode(NodeIndexByName(name));
    return child ? child->ValueAsFloat(def) : def;
}

int TXmlNode::ReadInteger(const std::string& name, int def) const
{
    const TXmlNode* child = GetNode(NodeIndexByName(name));
    return child ? child->ValueAsInteger(def) : def;
}

std::string TXmlNode::ReadString(const std::string& name, const std::string& def) const
{
    const TXmlNode* child = GetNode(NodeIndexByName(name));
    return child ? child->GetValue() : def;
}

QString TXmlNode::ReadWidestring(const std::string& name, const QString& def) const
{
    return NodeStrToWide(ReadString(name, WideToNodeStr(def)));
}

bool TXmlNode::ValueAsBool(bool def) const
{
    if (fValue.empty())
        return def;
    const char c = char(std::toupper(static_cast<unsigned char>(fValue[0])));
    if (c == 'F' || c == 'N')
        return false;
    if (c == 'T' || c == 'Y')
        return true;
    return def;
}

TDateTime TXmlNode::ValueAsDateTime(TDateTime def) const { return ParseXmlDateDef(GetValue(), def); }

double TXmlNode::ValueAsFloat(double def) const
{
    double v;
    return textToFloat(fValue, v) ? v : def;
}

int TXmlNode::ValueAsInteger(int def) const
{
    int v;
    return XmlStrToInt(fValue, v) ? v : def;
}

void TXmlNode::WriteAttributeInteger(const std::string& name, int value)
{
    WriteAttributeString(name, std::to_string(value));
}

void TXmlNode::WriteAttributeString(const std::string& name, const std::string& value)
{
    const int index = IndexOfAttribute(name);
    if (index >= 0)
        SetAttributeValue(index, value);
    else
        AddAttribute(name, value);
}

// With defaults left out, a value equal to def is not written, so whoever reads it must pass the
// same def to get it back. The other typed writers follow this rule too.
void TXmlNode::WriteBool(const std::string& name, bool value, bool def)
{
    if (!WriteDefaults() && value == def)
        return;
    NodeFindOrCreate(name)->SetValue(value ? "True" : "False");
}

void TXmlNode::WriteDateTime(const std::string& name, TDateTime value, TDateTime def)
{
    if (!WriteDefaults() && value == def)
        return;
    // The comparison with the real default is done above, so WriteString gets an empty one that a
    // formatted date does not match.
    WriteString(name, FormatXmlDate(value), std::string());
}

// Fifteen digits do not hold each double exactly: the sum 0.1 + 0.2 is stored as "0.3".
void TXmlNode::WriteFloat(const std::string& name, double value, double def)
{
    if (!WriteDefaults() && value == def)
        return;
    NodeFindOrCreate(name)->SetValue(formatFloatGeneral(value));
}

void TXmlNode::WriteHex(const std::string& name, int value, int digits, int def)
{
    if (!WriteDefaults() && value == def)
        return;
    char buf[16];
    // The value is printed as unsigned, so -1 gives "$FFFFFFFF"; 255 with digits 4 gives "$00FF",
    // and a number longer than digits is not cut.
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
    std::string hex = buf;
    if (int(hex.size()) < digits)
        hex.insert(0, size_t(digits) - hex.size(), '0');
    NodeFindOrCreate(name)->SetValue("$" + hex);
}

void TXmlNode::WriteInteger(const std::string& name, int value, int def)
{
    if (!WriteDefaults() && value == def)
        return;
    NodeFindOrCreate(name)->SetValue(std::to_string(value));
}

void TXmlNode::WriteString(const std::string& name, const std::string& value, const std::string& def)
{
    if (!WriteDefaults() && value == def)
        return;
    NodeFindOrCreate(name)->SetValue(value);
}

std::string TXmlNode::WriteToString()
{
    TMemoryStream stream;
    WriteStream(stream);
    return stream.Data().toStdString();
}

void TXmlNode::WriteWidestring(const std::string& name, const QString& value, const QString& def)
{
    WriteString(name, WideToNodeStr(value), WideToNodeStr(def));
}

// ---- free routines: search and sort ----

TXmlNode* FindXmlChildNode(TXmlNode* node, const std::string& text)
{
    if (!node)
        return nullptr;
    // Searches depth first: each child is tested before its own descendants, by name or by full
    // path such as "/root/item". The starting node itself is not tested.
    for (int i = 0; i < node->NodeCount(); ++i) {
        TXmlNode* child = node->GetNode(i);
        if (SameXmlName(child->Name(), text) || SameXmlName(child->GetFullPath(), text))
            return child;
        if (TXmlNode* found = FindXmlChildNode(child, text))
            return found;
    }
    return nullptr;
}

void FindXmlChildNodes(TXmlNode* node, const std::string& name, std::vector<TXmlNode*>* list)
{
    if (!list)
        return;
    // The list is emptied even when node is null, so old results do not remain. Only direct
    // children are collected, not deeper ones.
    list->clear();
    if (!node)
        return;
    for (int i = 0; i < node->NodeCount(); ++i)
        if (SameXmlName(node->GetNode(i)->Name(), name))
            list->push_back(node->GetNode(i));
}

void DeleteEmptyXmlNodes(TXmlNode* node)
{
    if (!node)
        return;
    // Going from the back keeps the remaining indexes valid after a deletion.
    for (int i = node->NodeCount() - 1; i >= 0; --i) {
        TXmlNode* child = node->GetNode(i);
        // The child's own children are pruned first, so a child left empty by that goes in the
        // same pass; the starting node is kept.
        DeleteEmptyXmlNodes(child);
        if (child->IsEmpty())
            node->NodeDelete(i);
    }
}

// Sorts direct children only, and children that compare equal may change their order. A compare
// function must order consistently, as the scans below rely on the pivot to stop them.
void SortXmlChildNodes(TXmlNode* node, const TXML::NodeCompare& compare, void* info)
{
    if (!node || node->NodeCount() < 2)
        return;
    TXML* doc = node->Document();
    // The compare argument wins over the document's OnNodeCompare, and names without regard to
    // case come last; when one name starts the other, the shorter goes first.
    auto cmp = [&](TXmlNode* a, TXmlNode* b) -> int {
        if (compare)
            return compare(a, b, info);
        if (doc && doc->OnNodeCompare)
            return doc->OnNodeCompare(doc, a, b, info);
        const std::string& x = a->Name();
        const std::string& y = b->Name();
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            const int cx = std::toupper(static_cast<unsigned char>(x[i]));
            const int cy = std::toupper(static_cast<unsigned char>(y[i]));
            if (cx != cy)
                return cx - cy;
        }
        return int(x.size()) - int(y.size());
    };
    // Quicksort over the child indexes; the smaller part recurses and the
    // larger one loops, so the stack stays shallow for any order.
    std::function<void(int, int)> sort = [&](int l, int r) {
        while (l < r) {
            int i = l, j = r, p = (l + r) / 2;
            do {
                while (cmp(node->GetNode(i), node->GetNode(p)) < 0)
                    ++i;
                while (cmp(node->GetNode(j), node->GetNode(p)) > 0)
                    --j;
                if (i <= j) {
                    node->NodeExchange(i, j);
                    // The pivot is held by index, not by pointer, so when an exchange moves it p
                    // has to follow.
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                    ++i;
                    --j;
                }
            } while (i <= j);
            // For 0 to 9 split into 0 to 2 and 3 to 9, the first part is sorted by recursion and
            // the loop goes on with the second.
            if (j - l < r - i) {
                if (l < j)
                    sort(l, j);
                l = i;
            } else {
                if (i < r)
                    sort(i, r);
                r = j;
            }
        }
    };
    sort(0, node->NodeCount() - 1);
}

// ---- TXML: model ----

TXML::TXML()
{
    ResetDefaults();
    Root = new TXmlNode(this);
}

TXML::TXML(const std::string& rootName) : TXML() { Root->SetName(rootName); }

// The document owns Root and the processing nodes, so node pointers taken from them end with it.
TXML::~TXML()
{
    delete Root;
    ClearProcessingNodes();
}

// A null source leaves this document cleared; assigning a document to itself changes nothing.
void TXML::AssignDocument(const TXML* source)
{
    if (source == this)
        return;
    Clear();
    if (!source)
        return;
    TMemoryStream stream;
    const_cast<TXML*>(source)->WriteToStream(stream);
    // Writing leaves the position at the end, so without going back to 0 the reader would find no
    // text.
    stream.SetPosition(0);
    ReadFromStream(stream);
}

// FullEndTags and the event handlers are not reset, so they outlast Clear and AssignDocument.
void TXML::ResetDefaults()
{
    EncodingString = "windows-1252";
    ExternalEncoding = encAnsi;
    VersionString = "1.0";
    XmlFormat = 1;
    WriteDefaults = true;
    Utf8Encoded = true;
    IndentString = "   ";
    Comments.clear();
    StyleSheet.clear();
}

// Root is emptied, not replaced, so a pointer to it stays valid, while pointers to its descendants
// do not.
void TXML::Clear()
{
    ResetDefaults();
    if (Root)
        Root->Clear();
    ClearProcessingNodes();
}

void TXML::ClearProcessingNodes()
{
    std::vector<TXmlNode*> nodes;
    nodes.swap(ProcessingNodes);
    for (TXmlNode* n : nodes)
        delete n;
}

TXmlNode* TXML::GetRootNode() const
{
    if (!fParseContainer)
        return Root;
    // While a parse container is set, its last node is the root only if it is an element; an empty
    // container gives index -1 and so null.
    TXmlNode* last = fParseContainer->GetNode(fParseContainer->NodeCount() - 1);
    return last && (last->Kind() == xnElement || last->Kind() == xnEmptyElement) ? last : nullptr;
}

TXmlNode* TXML::GetProcessingNode(int index) const
{
    if (index < 0 || index >= ProcessingNodeCount())
        return nullptr;
    return ProcessingNodes[size_t(index)];
}

// Without a handler the event has no effect, so callers need no check; the three routines below
// work the same way.
void TXML::DoNodeNew(TXmlNode* node)
{
    if (OnNodeNew)
        OnNodeNew(this, node);
}

void TXML::DoNodeLoaded(TXmlNode* node)
{
    if (OnNodeLoaded)
        OnNodeLoaded(this, node);
}

void TXML::DoProgress(int64_t position)
{
    if (OnProgress)
        OnProgress(this, position);
}

void TXML::DoUnicodeLoss()
{
    if (OnUnicodeLoss)
        OnUnicodeLoss(this);
}

} // namespace tessivo::xml
