/*
 * Reads, changes and lists the properties of an XMP packet held as one XML tree. LoadFromString
 * has to succeed before properties can be read or set: it keeps the tree and fRDFNode, a pointer
 * into it where searches begin. Getting and setting both go through FindFieldNode, which records
 * in the field the namespace declaration, prefixed name and node it matched. The setter builds
 * what is lacking from that state and then writes an attribute, plain text or a list. SaveToString
 * turns the changed tree back into bytes, while FillTreeView gives display items that point into
 * the tree.
 */
#include "pdf/content/metadata/XMP2.h"

#include "core/xml/Xml.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/text/PdfDates.h"

#include <QStringList>
#include <array>

namespace tessivo {

using xml::SameXmlName;
using xml::TXML;
using xml::TXmlNode;

namespace {

// The order is part of the result of RDFTermId, which returns the position plus one: "rdf:RDF" is
// 1 and "rdf:Alt" is 15. A term inserted in the middle would shift the numbers after it.
const std::array<const char*, 15> kRdfTerms = {
    "rdf:RDF",         "rdf:ID",  "rdf:about", "rdf:parseType", "rdf:resource",        "rdf:nodeID", "rdf:datatype",
    "rdf:Description", "rdf:li",  "rdf:aboutEach", "rdf:aboutEachPrefix", "rdf:bagID", "rdf:Bag",  "rdf:Seq",
    "rdf:Alt"};

bool isNamed(const TXmlNode* node, const char* name) { return node && SameXmlName(node->Name(), name); }

// With parse type Resource the element's children are properties of a nested resource, with no
// rdf:Description in between. A null node is accepted and gives false.
bool isResource(const TXmlNode* node)
{
    return node && node->HasAttribute("rdf:parseType") && node->GetAttribute("rdf:parseType") == "Resource";
}

bool isContainer(const TXmlNode* node)
{
    return isNamed(node, "rdf:Bag") || isNamed(node, "rdf:Seq") || isNamed(node, "rdf:Alt");
}

// This test and isElement need a node, whereas isNamed and isResource accept null.
bool hasValue(const TXmlNode* node) { return !node->RawValue().empty(); }

bool isElement(const TXmlNode* node) { return node->Kind() == xml::xnElement || node->Kind() == xml::xnEmptyElement; }

bool beginsRdf(const std::string& name) { return name.size() >= 4 && name.compare(0, 4, "rdf:") == 0; }

// A property element: a plain element, not an RDF term.
bool carriesAttribute(const TXmlNode* p, const QByteArray& q)
{
    // Tells the two forms of a property apart. As an attribute, PropertyNode is the element that
    // owns it; as an element, PropertyNode is the property itself. The name check makes an element
    // called q count as the element form even if it also has an attribute q.
    return p->HasAttribute(q.toStdString()) && !SameXmlName(p->Name(), q.toStdString());
}

bool isAncestorOrSelf(const TXmlNode* ancestor, const TXmlNode* node)
{
    for (const TXmlNode* n = node; n; n = n->Parent())
        if (n == ancestor)
            return true;
    return false;
}

// The URI a prefix stands for at node (the nearest declaration), or nothing.
bool prefixBinding(const TXmlNode* node, const std::string& prefix, std::string& uri)
{
    // The walk goes outward and stops at the first declaration, because an inner one hides an
    // outer one of the same prefix. When nothing is found, uri keeps its former content.
    const std::string attr = "xmlns:" + prefix;
    for (const TXmlNode* n = node; n; n = n->Parent()) {
        for (int i = 0; i < n->AttributeCount(); ++i)
            if (n->GetAttributeName(i) == attr) {
                uri = n->GetAttributeValue(i);
                return true;
            }
    }
    return false;
}

// A prefix bound to uri where node stands, or empty.
QByteArray prefixInScope(const TXmlNode* node, const QByteArray& uri)
{
    for (const TXmlNode* n = node; n; n = n->Parent())
        for (int i = 0; i < n->AttributeCount(); ++i) {
            const std::string name = n->GetAttributeName(i);
            if (name.rfind("xmlns:", 0) != 0 || n->GetAttributeValue(i) != uri.toStdString())
                continue;
            const std::string prefix = name.substr(6);
            std::string bound;
            // A prefix declared further out may be bound to another URI nearer to node. It is
            // resolved again from node, so that a hidden prefix is passed over and the walk goes
            // on.
            if (prefixBinding(node, prefix, bound) && bound == uri.toStdString())
                return QByteArray::fromStdString(prefix);
        }
    return {};
}

// A local name XML accepts (letters and any non-ASCII character first; then
// also digits, '-' and '.').
bool isXmlLocalName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    // Works on the UTF-8 bytes: those from 0x80 up pass in any position, so non-ASCII letters need
    // no decoding. "a1" passes, while "1a" and "a:b" fail.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(start || (i > 0 && later)))
            return false;
    }
    return true;
}

// Declares uri on element under the wanted prefix, or under the wanted
// prefix and the first number that is free there when the prefix already
// stands for another namespace. Returns the prefix used.
QByteArray declarePrefix(TXmlNode* element, QByteArray prefix, const QByteArray& uri)
{
    // "xml" and "xmlns" are bound by XML itself; a prefix must be a name.
    if (!isXmlLocalName(prefix) || prefix == "xml" || prefix == "xmlns")
        prefix = "ns";
    // Gives 1 when the prefix is unbound at element, 0 when it already stands for uri, and -1 when
    // it stands for another namespace, in which case the next number is tried.
    auto freeFor = [&](const QByteArray& p) {
        std::string bound;
        if (!prefixBinding(element, p.toStdString(), bound))
            return 1; // unbound: declare it
        return bound == uri.toStdString() ? 0 : -1;
    };
    QByteArray candidate = prefix;
    for (int n = 1;; ++n) {
        const int state = freeFor(candidate);
        if (state == 0 && element->HasAttribute("xmlns:" + candidate.toStdString()))
            return candidate;
        // A prefix that has the right URI from an ancestor is declared again on element itself. If
        // "pdfx" belongs to another namespace here, the loop tries "pdfx1", then "pdfx2", and so
        // on.
        if (state >= 0) {
            if (!element->HasAttribute("xmlns:" + candidate.toStdString()))
                element->AddAttribute("xmlns:" + candidate.toStdString(), uri.toStdString());
            return candidate;
        }
        candidate = prefix + QByteArray::number(n);
    }
}

QString joinNonEmpty(const QStringList& values)
{
    QStringList kept;
    for (const QString& v : values)
        if (!v.isEmpty())
            kept << v;
    return kept.join(QStringLiteral("; "));
}

// One value per direct child, in document order. Empty ones stay in the list; joinNonEmpty drops
// them later, so they leave no stray separators.
QStringList resourceValues(TXmlNode* item)
{
    QStringList values;
    for (int i = 0; i < item->NodeCount(); ++i)
        values << item->GetNode(i)->GetValueW();
    return values;
}

QString itemValue(TXmlNode* item)
{
    return isResource(item) ? joinNonEmpty(resourceValues(item)) : item->GetValueW();
}

// Children that are not elements are stepped over. The result is null when no element is found,
// and callers have to test for that.
TXmlNode* firstElementChild(const TXmlNode* node)
{
    for (int i = 0; i < node->NodeCount(); ++i)
        if (isElement(node->GetNode(i)))
            return node->GetNode(i);
    return nullptr;
}

// The item of a language alternative that stands for the text in no
// particular language: the one marked x-default (language tags ignore case),
// else one without a language, which readers take for the default as well.
TXmlNode* defaultLanguageItem(const TXmlNode* alt)
{
    // The first item without a language is only remembered while the scan goes on, since an
    // x-default item further down takes precedence over it.
    TXmlNode* unmarked = nullptr;
    for (int i = 0; i < alt->NodeCount(); ++i) {
        TXmlNode* item = alt->GetNode(i);
        if (!isElement(item))
            continue;
        if (!item->HasAttribute("xml:lang")) {
            if (!unmarked)
                unmarked = item;
        } else if (QString::fromStdString(item->GetAttribute("xml:lang")).compare("x-default", Qt::CaseInsensitive) ==
                   0) {
            return item;
        }
    }
    return unmarked;
}

// The namespace URI and local name of a prefixed name as it stands at node.
bool expandedName(const TXmlNode* node, const std::string& name, std::string& uri, std::string& local)
{
    // A prefix is required: "title" and ":title" fail, and so do declarations such as "xmlns:dc".
    // "dc:title" gives the local name "title" and the URI that dc has at node. With an unbound
    // prefix the result is false although local has been set.
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || name.compare(0, colon, "xmlns") == 0)
        return false;
    local = name.substr(colon + 1);
    return prefixBinding(node, name.substr(0, colon), uri);
}

// Two top-level descriptions of one packet speak of one resource unless both
// name one and the names differ; an empty rdf:about stands for the document.
bool sameResource(const TXmlNode* a, const TXmlNode* b)
{
    const std::string aboutA = a->GetAttribute("rdf:about");
    const std::string aboutB = b->GetAttribute("rdf:about");
    return aboutA.empty() || aboutB.empty() || aboutA == aboutB;
}

QString displayName(const std::string& name)
{
    // Two layers of escaping are undone in order: the XML form of "#" is turned back first, since
    // the #xx escapes can be decoded only once their "#" is there.
    return QString::fromUtf8(pdf::DecodeNameEscapes(XMLNameToPDFName(QByteArray::fromStdString(name))));
}

} // namespace

// Returns 1 to 15 for a known term and 0 for other names, so the result can be used as a yes or
// no, as addRdfAttributes does. The comparison with the table is exact.
int RDFTermId(const std::string& name)
{
    if (name.size() <= 4 || !beginsRdf(name))
        return 0;
    for (size_t i = 0; i < kRdfTerms.size(); ++i)
        if (name == kRdfTerms[i])
            return int(i) + 1;
    return 0;
}

// Subject and metadata date get fields of their own here, so that they run through the same
// GetFieldValue and SetFieldValue as fields passed in by callers. Since the subject is a Bag, "a;
// b" is stored as two items.
TXMP2::TXMP2() : fMetadataDateField(std::make_unique<TPDFMetadataField>()), fSubjectField(std::make_unique<TPDFMetadataField>())
{
    fMetadataDateField->Caption = "MetadataDate";
    fMetadataDateField->Prefix = "xmp";
    fMetadataDateField->SetNamespace(XmpBasicNamespace);
    fMetadataDateField->PropertyName = "MetadataDate";
    // Given as a PDF date like the other date fields; stored as ISO 8601.
    fMetadataDateField->ValueType = mvtDate;
    fSubjectField->Caption = "subject";
    fSubjectField->Prefix = "dc";
    fSubjectField->SetNamespace(DublinCoreNamespace);
    fSubjectField->PropertyName = "subject";
    fSubjectField->ContainerKind = mckBag;
}

TXMP2::~TXMP2()
{
    // An exception that left a destructor would end the process, so one thrown while the tree is
    // freed stops here.
    try {
        fDocument.reset();
    } catch (...) {
    }
}

bool TXMP2::LoadFromString(const QByteArray& packet)
{
    // The old tree goes before the new packet is looked at, so a failed load leaves nothing of the
    // former packet behind. fRDFNode points into that tree and has to be cleared with it.
    fDocument.reset();
    fRDFNode = nullptr;
    if (packet.trimmed().isEmpty())
        return false;
    auto doc = std::make_unique<TXML>();
    try {
        doc->ReadFromString(packet.toStdString());
    } catch (const std::exception&) {
        return false;
    }
    TXmlNode* root = doc->Root;
    if (!root)
        return false;
    // rdf:RDF may be the root itself or sit inside a wrapper such as x:xmpmeta.
    fRDFNode = SameXmlName(root->Name(), "rdf:RDF") ? root : xml::FindXmlChildNode(root, "rdf:RDF");
    // The document is kept even when it has no rdf:RDF and the result is false. The raw tree view
    // and SaveToString then still work, while field reads report nothing found and field writes
    // return at once.
    fDocument = std::move(doc);
    return fRDFNode != nullptr;
}

// Looks for sub.QualifiedName at node, as its name or one of its attributes, and then among the
// children of a description or resource. On success PropertyNode is the property element, or the
// owner of the attribute.
bool TXMP2::searchProperty(TXmlNode* node, bool deep, TPDFMetadataField& sub)
{
    const std::string q = sub.QualifiedName.toStdString();
    if (SameXmlName(node->Name(), q) || node->HasAttribute(q)) {
        sub.PropertyNode = node;
        return true;
    }
    // A description or resource is settled by NodeByName alone. The early return keeps the search
    // from going on into the properties it holds.
    if (isNamed(node, "rdf:Description") || isResource(node)) {
        if (TXmlNode* child = node->NodeByName(q)) {
            sub.PropertyNode = child;
            return true;
        }
        return false;
    }
    // The recursive call passes false, so the search goes down one level: from rdf:RDF to its
    // descriptions, or from a property to the description inside it.
    if (deep)
        for (int i = 0; i < node->NodeCount(); ++i)
            if (searchProperty(node->GetNode(i), false, sub))
                return true;
    return false;
}

// Finds declarations of the field's URI, and for each one searches for the property under that
// prefix, because a packet may use another prefix than sub.Prefix. Start looks at node, then its
// ancestors, then its descendants; Up and Down keep to their direction. With a scope, the property
// is searched for there and not at the declaring node.
bool TXMP2::searchNamespace(TXmlNode* node, TXmlNode* scope, SearchMode mode, TPDFMetadataField& sub)
{
    if (!node)
        return false;
    const std::string uri = sub.NamespaceURI.toStdString();
    for (int i = 0; i < node->AttributeCount(); ++i) {
        const std::string name = node->GetAttributeName(i);
        // "xmlns" alone declares the default namespace, which names no prefix.
        if (name.rfind("xmlns:", 0) != 0 || node->GetAttributeValue(i) != uri)
            continue;
        // These two stay set when the property is not found under this prefix. createFieldNode
        // relies on that to put a new property into a description that already declares the
        // namespace.
        sub.NamespaceNode = node;
        sub.QualifiedName = QByteArray::fromStdString(name.substr(6)) + ":" + sub.GetXMLName();
        if (searchProperty(scope ? scope : node, true, sub))
            return true;
    }
    // The climb ends at rdf:RDF; declarations above it are left to searchAboveRDF. In Up mode the
    // function returns before it reaches the children, so branches beside the path are not
    // visited.
    if (mode != SearchMode::Down && node != fRDFNode && node->Parent())
        if (searchNamespace(node->Parent(), scope, SearchMode::Up, sub))
            return true;
    if (mode == SearchMode::Up)
        return false;
    for (int i = 0; i < node->NodeCount(); ++i)
        if (searchNamespace(node->GetNode(i), scope, SearchMode::Down, sub))
            return true;
    return false;
}

// Second attempt for the first subfield, after searchNamespace has failed inside rdf:RDF. If this
// fails too, the earlier lookup is put back: createFieldNode climbs from NamespaceNode to a
// description, and a node above rdf:RDF would make it add a new description instead of using the
// one that declares the namespace.
bool TXMP2::searchAboveRDF(TPDFMetadataField& sub)
{
    // A namespace declared on x:xmpmeta is in force inside rdf:RDF as well.
    TXmlNode* const namespaceNode = sub.NamespaceNode;
    const QByteArray qualifiedName = sub.QualifiedName;
    const std::string uri = sub.NamespaceURI.toStdString();
    for (TXmlNode* n = fRDFNode->Parent(); n; n = n->Parent())
        for (int i = 0; i < n->AttributeCount(); ++i) {
            const std::string name = n->GetAttributeName(i);
            if (name.rfind("xmlns:", 0) != 0 || n->GetAttributeValue(i) != uri)
                continue;
            sub.NamespaceNode = n;
            sub.QualifiedName = QByteArray::fromStdString(name.substr(6)) + ":" + sub.GetXMLName();
            if (searchProperty(fRDFNode, true, sub))
                return true;
        }
    sub.NamespaceNode = namespaceNode;
    sub.QualifiedName = qualifiedName;
    return false;
}

// Resolves the subfields from the outermost to the innermost and succeeds when the last one has a
// PropertyNode. After a failure the subfields already found keep their lookup, which lets
// SetFieldValue create just the missing ones.
bool TXMP2::FindFieldNode(TPDFMetadataField& field)
{
    field.ResetLookup();
    if (!fRDFNode)
        return false;
    const int count = field.SubFieldCount();
    if (!searchNamespace(fRDFNode, nullptr, SearchMode::Start, *field.GetSubField(0)) &&
        !searchAboveRDF(*field.GetSubField(0)))
        return false;
    // A nested property is searched for inside the node of the one before it, while its namespace
    // is searched for from that one's declaration. The loop cannot go on without a predecessor
    // that was found.
    for (int i = 1; i < count && field.GetSubField(i - 1)->NamespaceNode; ++i) {
        TPDFMetadataField* prev = field.GetSubField(i - 1);
        if (!searchNamespace(prev->NamespaceNode, prev->PropertyNode, SearchMode::Start, *field.GetSubField(i)))
            return false;
    }
    return field.GetSubField(count - 1)->PropertyNode != nullptr;
}

// Reads a list by what the packet holds, not only by the kind the field expects: a field defined
// as Seq whose property holds an rdf:Bag is read as a Bag. Kind must not be mckSimple, which has
// no container name.
QString TXMP2::readContainerValue(TXmlNode* p, uint8_t kind)
{
    TXmlNode* cur = p;
    auto containerName = [&] { return std::string("rdf:") + ContainerNames[kind]; };
    // Goes down through first children until a container turns up. It stops early at a node with
    // text or without children, and the text of that node is then the result.
    while (!SameXmlName(cur->Name(), containerName())) {
        if (isNamed(cur, "rdf:Bag")) {
            kind = mckBag;
            break;
        }
        if (isNamed(cur, "rdf:Seq")) {
            kind = mckSeq;
            break;
        }
        if (isNamed(cur, "rdf:Alt")) {
            kind = mckAlt;
            break;
        }
        if (hasValue(cur) || cur->NodeCount() == 0)
            break;
        cur = cur->GetNode(0);
    }
    if (kind == mckLangAlt && SameXmlName(cur->Name(), containerName())) {
        // One text in several languages: the default one, not all of them.
        TXmlNode* item = defaultLanguageItem(cur);
        if (!item)
            item = firstElementChild(cur);
        return item ? itemValue(item) : QString();
    }
    // Bag and Seq give their non-empty items joined, so "a", "" and "b" read as "a; b". A plain
    // Alt gives its first element alone.
    if (kind != mckSimple && SameXmlName(cur->Name(), containerName())) {
        QStringList values;
        for (int i = 0; i < cur->NodeCount(); ++i) {
            TXmlNode* item = cur->GetNode(i);
            if (!isElement(item))
                continue;
            values << itemValue(item);
            if (kind == mckAlt)
                break;
        }
        return joinNonEmpty(values);
    }
    return hasValue(cur) ? cur->GetValueW() : QString();
}

// False means that the packet lacks the property; a property that is present but empty gives true
// with an empty value. In both cases the caller's old text is gone.
bool TXMP2::GetFieldValue(TPDFMetadataField& field, QString& value)
{
    value.clear();
    if (!FindFieldNode(field))
        return false;
    TPDFMetadataField* last = field.GetSubField(field.SubFieldCount() - 1);
    TXmlNode* p = last->PropertyNode;
    const QByteArray& q = last->QualifiedName;
    // An attribute's owner is the description: its children are other properties.
    if (carriesAttribute(p, q))
        // The packet's own encoding, not the ANSI page.
        value = p->NodeStrToWide(p->GetAttribute(q.toStdString()));
    else if (field.ContainerKind != mckSimple && p->NodeCount() > 0)
        value = readContainerValue(p, field.ContainerKind);
    else
        value = p->GetValueW();
    return true;
}

TXmlNode* TXMP2::newDescription()
{
    TXmlNode* d = fRDFNode->NodeNew("rdf:Description");
    // XMP wants every description of a packet about the same resource.
    std::string about;
    // The first rdf:about found on another description is taken over. The new node is already
    // among the children by now and has to be skipped. With no other to copy from, the name stays
    // empty.
    for (int i = 0; i < fRDFNode->NodeCount(); ++i) {
        TXmlNode* other = fRDFNode->GetNode(i);
        if (other != d && isNamed(other, "rdf:Description") && other->HasAttribute("rdf:about")) {
            about = other->GetAttribute("rdf:about");
            break;
        }
    }
    d->AddAttribute("rdf:about", about);
    return d;
}

// Adds an empty property element for sub and fills its lookup, so the next subfield can be created
// inside it. With a parent, its PropertyNode must already be set; SetFieldValue sees to that by
// creating from the outside inward.
void TXMP2::createFieldNode(TPDFMetadataField& sub, TPDFMetadataField* parent)
{
    // The element the new property goes into: an rdf:Description, or a
    // property of parse type Resource. Never rdf:RDF itself.
    TXmlNode* container = nullptr;
    TXmlNode* declareOn = nullptr;
    if (parent) {
        TXmlNode* pp = parent->PropertyNode;
        if (isNamed(pp, "rdf:Description") || isResource(pp)) {
            container = pp;
        } else if (TXmlNode* d = pp->NodeByName("rdf:Description")) {
            container = d;
        } else {
            // A property holds either text or a description, not both.
            pp->SetValue(std::string());
            container = pp->NodeNew("rdf:Description");
        }
        // The declaration goes beside the parent's if that node encloses the container. Elsewhere
        // it would not be in force where the property stands, so the container takes it.
        declareOn = parent->NamespaceNode && isAncestorOrSelf(parent->NamespaceNode, container) ? parent->NamespaceNode
                                                                                                : container;
    } else {
        // Climbs from the declaration to the top-level description around it. If the URI is
        // declared on rdf:RDF or nowhere, there is none, and a new description is added.
        TXmlNode* ns = sub.NamespaceNode;
        while (ns && ns != fRDFNode && !(isNamed(ns, "rdf:Description") && ns->Parent() == fRDFNode))
            ns = ns->Parent();
        container = ns && ns != fRDFNode ? ns : newDescription();
        declareOn = container;
    }
    // A prefix already bound to the URI at this place is used as it is; sub.Prefix is just the
    // wish for a new declaration.
    QByteArray prefix = prefixInScope(container, sub.NamespaceURI);
    if (prefix.isEmpty())
        prefix = declarePrefix(declareOn, sub.Prefix, sub.NamespaceURI);
    // The declaration in force where the property stands.
    for (TXmlNode* n = container; n; n = n->Parent())
        if (n->HasAttribute("xmlns:" + prefix.toStdString())) {
            sub.NamespaceNode = n;
            break;
        }
    sub.QualifiedName = prefix + ":" + sub.GetXMLName();
    sub.PropertyNode = container->NodeNew(sub.QualifiedName.toStdString());
}

// Replaces the default text of a language alternative and leaves the items in other languages as
// they are. If the property has no rdf:Alt, its content is cleared and one is built.
void TXMP2::writeLanguageDefault(TXmlNode* p, const QString& value)
{
    TXmlNode* alt = nullptr;
    for (int i = 0; i < p->NodeCount() && !alt; ++i)
        if (isNamed(p->GetNode(i), "rdf:Alt") && isElement(p->GetNode(i)))
            alt = p->GetNode(i);
    TXmlNode* item = nullptr;
    if (!alt) {
        p->NodesClear();
        alt = p->NodeNew("rdf:Alt");
    } else {
        // The translations stay; the property holds the alternative alone.
        for (int i = p->NodeCount() - 1; i >= 0; --i)
            if (p->GetNode(i) != alt)
                p->NodeDelete(i);
        item = defaultLanguageItem(alt);
        if (!item) {
            // Only translations: the text read was the first of them, and
            // giving it back must not turn it into a default.
            TXmlNode* first = firstElementChild(alt);
            // With a single item in "fr" reading "Titre", GetFieldValue returns "Titre". Writing
            // that back unchanged ends here, while another text adds an x-default item ahead of
            // the French one.
            if (first && itemValue(first) == value)
                return;
        }
    }
    if (!item)
        // The default comes first, where readers look for it.
        item = alt->NodeNewAtIndex(0, "rdf:li");
    // Every item of a language alternative names its language; the value
    // is one text, semicolons and all.
    if (!item->HasAttribute("xml:lang"))
        item->AddAttribute("xml:lang", "x-default");
    // itemValue reads an item of parse type Resource from its children. If the marker stayed after
    // the children are cleared, the new text would not be read back.
    if (item->HasAttribute("rdf:parseType"))
        item->DeleteAttribute(item->IndexOfAttribute("rdf:parseType"));
    item->NodesClear();
    item->SetValueW(value);
}

// Rebuilds the property's content from semicolon-separated text. For a Bag, "a; b;;c" gives the
// items "a", "b" and "c", since empty pieces are skipped and the others trimmed. Existing items
// are discarded, except for language alternatives, which take their own path.
void TXMP2::writeListValue(TXmlNode* p, uint8_t kind, const QString& value)
{
    if (kind == mckLangAlt) {
        writeLanguageDefault(p, value);
        return;
    }
    p->NodesClear();
    TXmlNode* container = p->NodeNew(std::string("rdf:") + ContainerNames[kind]);
    TXmlNode* first = container->NodeNew("rdf:li");
    if (!value.contains(QLatin1Char(';'))) {
        first->SetValueW(value);
        return;
    }
    int next = 0;
    for (const QString& piece : value.split(QLatin1Char(';'))) {
        if (piece.isEmpty())
            continue;
        // The item made above takes the first piece, and later pieces get new ones. A value of
        // semicolons alone thus leaves one empty item.
        TXmlNode* item = next < container->NodeCount() ? container->GetNode(next) : container->NodeNew("rdf:li");
        ++next;
        item->SetValueW(piece.trimmed());
    }
}

// Collects further statements of the property FindFieldNode has just found, so that a write leaves
// one. It needs the lookup of the last subfield and changes nothing itself. An entry with an
// attribute name means that attribute of the node; an empty name means the node itself.
std::vector<TXMP2::Occurrence> TXMP2::otherOccurrences(TPDFMetadataField& field)
{
    TPDFMetadataField* last = field.GetSubField(field.SubFieldCount() - 1);
    TXmlNode* p = last->PropertyNode;
    const QByteArray& q = last->QualifiedName;
    const bool attribute = carriesAttribute(p, q);
    TXmlNode* holder = attribute ? p : p->Parent();
    if (!holder)
        return {};
    std::vector<TXmlNode*> holders;
    // Only an unnested property directly in a top-level description is looked for in the other
    // descriptions. A nested one is compared within its own holder.
    if (field.SubFieldCount() == 1 && isNamed(holder, "rdf:Description") && holder->Parent() == fRDFNode) {
        // A packet may split what it says of the document over several descriptions.
        for (int i = 0; i < fRDFNode->NodeCount(); ++i) {
            TXmlNode* d = fRDFNode->GetNode(i);
            if (isNamed(d, "rdf:Description") && isElement(d) && sameResource(d, holder))
                holders.push_back(d);
        }
    } else {
        holders.push_back(holder);
    }
    const std::string uri = last->NamespaceURI.toStdString();
    const std::string local = last->GetXMLName().toStdString();
    // Names are compared by URI and local name, as two descriptions may give the same namespace
    // different prefixes.
    auto same = [&](const TXmlNode* at, const std::string& name) {
        std::string u, l;
        return expandedName(at, name, u, l) && u == uri && SameXmlName(l, local);
    };
    std::vector<Occurrence> others;
    for (TXmlNode* h : holders) {
        for (int i = 0; i < h->AttributeCount(); ++i) {
            const std::string name = h->GetAttributeName(i);
            // The statement that was found is left out of the list, or SetFieldValue would delete
            // the very place it writes to.
            if (same(h, name) && !(attribute && h == p && SameXmlName(name, q.toStdString())))
                others.push_back({h, name});
        }
        for (int i = 0; i < h->NodeCount(); ++i) {
            TXmlNode* c = h->GetNode(i);
            if (c != p && isElement(c) && same(c, c->Name()))
                others.push_back({c, {}});
        }
    }
    return others;
}

// Finds or creates the property, reduces it to one statement and writes the value in the form the
// packet or the field calls for. Empty text removes the property, and does nothing if it is
// absent. Throws EXmlException when a property has to be created under a name XML does not accept.
void TXMP2::SetFieldValue(TPDFMetadataField& field, const QString& text)
{
    if (!fRDFNode)
        return;
    QString value = text;
    const int count = field.SubFieldCount();
    // A property stated twice (as an attribute and as an element, or in two
    // descriptions) reads differently from reader to reader: the first
    // statement takes the value, the others go.
    std::vector<Occurrence> others;
    if (FindFieldNode(field)) {
        others = otherOccurrences(field);
    } else {
        if (value.isEmpty())
            return;
        // Checked before anything is added, so a refused value leaves the packet as it was.
        for (int i = 0; i < count; ++i)
            if (!isXmlLocalName(field.GetSubField(i)->GetXMLName()))
                throw xml::EXmlException("property name \"" + field.GetSubField(i)->PropertyName.toStdString() +
                                         "\" cannot be an XML element name");
        // A failed search may have found the outer subfields already, so those with a node are
        // kept and the rest are added inside them.
        if (!field.GetSubField(0)->PropertyNode)
            createFieldNode(*field.GetSubField(0), nullptr);
        for (int i = 1; i < count; ++i)
            if (!field.GetSubField(i)->PropertyNode)
                createFieldNode(*field.GetSubField(i), field.GetSubField(i - 1));
    }
    TPDFMetadataField* last = field.GetSubField(count - 1);
    TXmlNode* p = last->PropertyNode;
    // A copy is needed: QualifiedName may be replaced below, when the value moves from an
    // attribute to an element, yet the attribute is still addressed by its old name.
    const QByteArray q = last->QualifiedName;
    const std::string qs = q.toStdString();
    if (!value.isEmpty() && field.ContainerKind != mckSimple && carriesAttribute(p, q)) {
        // A list goes into an element; one that the packet already has keeps
        // its items (the translations of a title).
        for (auto it = others.begin(); it != others.end(); ++it)
            if (it->attribute.empty()) {
                // The attribute goes and the element takes its place as the property, with its own
                // name and namespace declaration in the lookup. It must also leave the list of
                // others, or the loop below would delete it.
                p->DeleteAttribute(p->IndexOfAttribute(qs));
                p = it->node;
                last->PropertyNode = p;
                last->QualifiedName = QByteArray::fromStdString(p->Name());
                const std::string declaration = "xmlns:" + p->Name().substr(0, p->Name().find(':'));
                for (TXmlNode* n = p; n; n = n->Parent())
                    if (n->HasAttribute(declaration)) {
                        last->NamespaceNode = n;
                        break;
                    }
                others.erase(it);
                break;
            }
    }
    // Attributes are recorded by name and their index is looked up at the moment of deletion,
    // because removing one shifts those behind it.
    for (const Occurrence& o : others) {
        if (o.attribute.empty())
            o.node->Delete();
        else
            o.node->DeleteAttribute(o.node->IndexOfAttribute(o.attribute));
    }
    // For an attribute just that attribute is removed, since p is its owner and holds other
    // properties. For an element the node itself is deleted, and the lookup is reset so that the
    // field does not keep a pointer to freed memory.
    if (value.isEmpty()) {
        if (carriesAttribute(p, q)) {
            p->DeleteAttribute(p->IndexOfAttribute(qs));
        } else {
            // Removing from the parent frees the node.
            if (p->Parent())
                p->Delete();
            field.ResetLookup();
        }
        return;
    }
    if (field.ValueType == mvtDate) {
        const QString iso = PDFDateToISO8601(value.toLatin1());
        // A value that is no PDF date (already ISO 8601) is kept as given.
        if (!iso.isEmpty())
            value = iso;
    }
    // A simple value stays in the attribute form the packet used. A list cannot be held by an
    // attribute, so it takes the next branch.
    if (last->ContainerKind == mckSimple && field.ContainerKind == mckSimple && carriesAttribute(p, q)) {
        p->SetAttribute(qs, p->WideToNodeStr(value));
    } else if (field.ContainerKind != mckSimple) {
        if (carriesAttribute(p, q)) {
            // The attribute's owner is the description: the list goes into a
            // property element of its own, not over the description's content.
            p->DeleteAttribute(p->IndexOfAttribute(qs));
            p = p->NodeNew(qs);
            last->PropertyNode = p;
        }
        // The text is cleared first, because the property is to hold the container and not text
        // beside it.
        p->SetValue(std::string());
        writeListValue(p, field.ContainerKind, value);
    } else {
        // A plain value replaces whatever structure the property held.
        p->NodesClear();
        p->SetValueW(value);
    }
}

QString TXMP2::GetSubject()
{
    QString v;
    GetFieldValue(*fSubjectField, v);
    return v;
}

QString TXMP2::GetMetadataDate()
{
    QString v;
    GetFieldValue(*fMetadataDateField, v);
    return v;
}

void TXMP2::SetSubject(const QString& value) { SetFieldValue(*fSubjectField, value); }
void TXMP2::SetMetadataDate(const QString& value) { SetFieldValue(*fMetadataDateField, value); }

// Gives an empty result when no document is loaded. Removing empty nodes works on the loaded tree
// itself, not on a copy, so they are gone for later reads as well.
QByteArray TXMP2::SaveToString(bool removeEmptyNodes, bool crlf)
{
    if (!fDocument)
        return {};
    if (removeEmptyNodes)
        xml::DeleteEmptyXmlNodes(fDocument->Root);
    fDocument->XmlFormat = crlf ? 0 : 2;
    return QByteArray::fromStdString(fDocument->WriteToString(true));
}

namespace {

// Shows the XML as it stands: attributes come first as bracketed children, then the child nodes. A
// node that is no element is marked with "*" if it has children and is left out otherwise. These
// items carry no node and are not made selectable.
void addRawNode(TXmlNode* node, std::vector<TXMPTreeItem>& into)
{
    TXMPTreeItem item;
    if (isElement(node)) {
        item.text = QString::fromUtf8(node->Name());
        if (hasValue(node))
            item.text += QStringLiteral(" = ") + node->GetValueW();
    } else if (node->NodeCount() > 0) {
        item.text = QStringLiteral("*") + QString::fromUtf8(node->Name());
    } else {
        return;
    }
    for (int i = 0; i < node->AttributeCount(); ++i) {
        TXMPTreeItem a;
        const QString name = QString::fromUtf8(node->GetAttributeName(i));
        const QString v = node->NodeStrToWide(node->GetAttributeValue(i));
        a.text = v.isEmpty() ? "[" + name + "]" : "[" + name + " = " + v + "]";
        item.children.push_back(std::move(a));
    }
    for (int i = 0; i < node->NodeCount(); ++i)
        addRawNode(node->GetNode(i), item.children);
    into.push_back(std::move(item));
}

// Lists attributes that state properties. Namespace declarations, RDF terms such as rdf:about, and
// empty values are passed over.
void addRdfAttributes(TXmlNode* node, std::vector<TXMPTreeItem>& into)
{
    for (int i = 0; i < node->AttributeCount(); ++i) {
        const std::string name = node->GetAttributeName(i);
        if (node->GetAttributePrefix(i) == "xmlns" || RDFTermId(name) != 0)
            continue;
        const QString v = node->NodeStrToWide(node->GetAttributeValue(i));
        if (v.isEmpty())
            continue;
        TXMPTreeItem a;
        a.text = displayName(name) + QStringLiteral(" = ") + v;
        a.selectable = true;
        a.stateIndex = 1;
        a.imageIndex = 1;
        // An attribute is no node of its own, so the item points to its owner. The image index set
        // above marks it off from element items, which leave theirs alone.
        a.node = node;
        into.push_back(std::move(a));
    }
}

// Builds the property view. An rdf:Description gets no item: its attributes and children go
// straight into the list of the level above, so properties from several descriptions appear side
// by side.
void addRdfNode(TXmlNode* node, std::vector<TXMPTreeItem>& into)
{
    if (!isElement(node))
        return;
    if (isNamed(node, "rdf:Description")) {
        addRdfAttributes(node, into);
        for (int i = 0; i < node->NodeCount(); ++i)
            addRdfNode(node->GetNode(i), into);
        return;
    }
    TXMPTreeItem item;
    const std::string& name = node->Name();
    item.text = displayName(name);
    const bool valued = hasValue(node);
    if (valued)
        item.text += QStringLiteral(" = ") + node->GetValueW();
    const bool selfClosing = node->Kind() == xml::xnEmptyElement;
    bool selectable = false;
    // Selectable items are those that stand for a property. A dc:creator that holds an rdf:Seq
    // qualifies through its first child; the rdf:Seq, whose first child is an rdf:li, does not,
    // nor does an rdf:li with text. Self-closing elements are excluded.
    if (!selfClosing) {
        if (valued)
            selectable = !beginsRdf(name);
        else if (node->NodeCount() > 0)
            selectable = isContainer(node->GetNode(0));
        else
            selectable = isNamed(node->Parent(), "rdf:Description") || !beginsRdf(name);
    }
    if (selectable) {
        item.selectable = true;
        item.stateIndex = 1;
        item.node = node;
    }
    const bool hasContent = valued || node->NodeCount() > 0;
    // An RDF element with content, such as an rdf:li with text, does not show its attributes, so
    // its xml:lang stays out of this view.
    if (!(hasContent && beginsRdf(name)))
        addRdfAttributes(node, item.children);
    for (int i = 0; i < node->NodeCount(); ++i)
        addRdfNode(node->GetNode(i), item.children);
    into.push_back(std::move(item));
}

} // namespace

// The items' node pointers lead into the tree owned by fDocument and are valid only while those
// nodes exist: loading another packet or deleting a property ends that. The property view is empty
// without an rdf:RDF, while the raw view needs just a root.
std::vector<TXMPTreeItem> TXMP2::FillTreeView(bool rdfProperties)
{
    std::vector<TXMPTreeItem> items;
    if (!fDocument)
        return items;
    if (rdfProperties) {
        if (fRDFNode)
            for (int i = 0; i < fRDFNode->NodeCount(); ++i)
                addRdfNode(fRDFNode->GetNode(i), items);
    } else if (fDocument->Root) {
        addRawNode(fDocument->Root, items);
    }
    return items;
}

} // namespace tessivo
