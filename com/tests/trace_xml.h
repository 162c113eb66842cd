// A trace file parsed back with libxml2 into a small element tree.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvx::testing {

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    // The attribute's value; "<none>" when the element has none.
    std::string operator[](const std::string& attribute) const
    {
        for (const auto& [key, value] : attributes) {
            if (key == attribute) {
                return value;
            }
        }
        return "<none>";
    }
    bool Has(const std::string& attribute) const { return (*this)[attribute] != "<none>"; }
    // The children of that name, in order.
    std::vector<const XmlElement*> Children(const std::string& childName) const
    {
        std::vector<const XmlElement*> found;
        for (const XmlElement& child : children) {
            if (child.name == childName) {
                found.push_back(&child);
            }
        }
        return found;
    }
};

inline XmlElement ConvertXmlNode(xmlNode* node)
{
    XmlElement element;
    element.name = reinterpret_cast<const char*>(node->name);
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        element.attributes.emplace_back(reinterpret_cast<const char*>(attribute->name),
                                        value ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
    }
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            element.children.push_back(ConvertXmlNode(child));
        }
    }
    return element;
}

// The root element of a well-formed file; nothing when it does not parse.
inline std::optional<XmlElement> ParseXmlFile(const std::string& path)
{
    xmlDoc* document = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) {
        return std::nullopt;
    }
    std::optional<XmlElement> root;
    if (xmlNode* node = xmlDocGetRootElement(document)) {
        root = ConvertXmlNode(node);
    }
    xmlFreeDoc(document);
    return root;
}

}  // namespace kvx::testing
