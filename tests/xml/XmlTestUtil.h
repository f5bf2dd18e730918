#pragma once
// Helpers of the XML tests: a compact description of a node tree that tables
// can state expected results in.

#include "core/xml/Xml.h"

#include <string>

namespace tessivo::xml::test {

// kind:name[attr entries]{value}(children...) ; empty parts are left out.
inline std::string describe(const TXmlNode* node)
{
    if (!node)
        return "nil";
    std::string s = std::to_string(int(node->Kind())) + ":" + node->Name();
    if (node->AttributeCount() > 0) {
        s += "[";
        for (int i = 0; i < node->AttributeCount(); ++i)
            s += (i ? " " : "") + node->GetAttributePair(i);
        s += "]";
    }
    if (!node->RawValue().empty())
        s += "{" + node->RawValue() + "}";
    if (node->NodeCount() > 0) {
        s += "(";
        for (int i = 0; i < node->NodeCount(); ++i)
            s += (i ? "," : "") + describe(node->GetNode(i));
        s += ")";
    }
    return s;
}

inline std::string bytes(const QByteArray& b) { return b.toStdString(); }

} // namespace tessivo::xml::test
