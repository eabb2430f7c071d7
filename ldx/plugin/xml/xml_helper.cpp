#include "ldx/plugin/xml/xml_helper.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/xml/error_codes.h"
#include "platform/utf.h"

namespace korvex {
namespace {

// No network, no DTD, no entity substitution, no size override; errors are
// reported through results, not printed by the library.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ReaderDeleter {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderDeleter>;

std::u16string Wide(const xmlChar* text) {
  return platform::Utf8ToUtf16(reinterpret_cast<const char*>(text));
}

// libxml2 is one library for the whole process: initialise it once, and
// never clean it up from here.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void ReadAttributes(xmlTextReaderPtr reader, XmlElement& element) {
  int more = xmlTextReaderMoveToFirstAttribute(reader);
  if (more < 0) throw XmlHelperException(xml_error::kFirstAttribute, more);
  while (more == 1) {
    const xmlChar* name = xmlTextReaderConstLocalName(reader);
    if (name == nullptr) throw XmlHelperException(xml_error::kAttributeName, 0);
    const xmlChar* value = xmlTextReaderConstValue(reader);
    if (value == nullptr) throw XmlHelperException(xml_error::kAttributeValue, 0);
    element.attributes[Wide(name)] = Wide(value);
    more = xmlTextReaderMoveToNextAttribute(reader);
    if (more < 0) throw XmlHelperException(xml_error::kAttributeName, more);
  }
  xmlTextReaderMoveToElement(reader);
}

// Copies what the parser built of an element before it stopped, by the
// rules of ReadTree: local names, attributes (namespace declarations
// included, as the reader reports them), the last text of a leaf.
void CopyPartial(const xmlNode* node, XmlElement& element) {
  element.name = Wide(node->name);
  for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
    const xmlChar* name = ns->prefix != nullptr ? ns->prefix : BAD_CAST "xmlns";
    element.attributes[Wide(name)] = Wide(ns->href != nullptr ? ns->href : BAD_CAST "");
  }
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
    element.attributes[Wide(attr->name)] = Wide(value != nullptr ? value : BAD_CAST "");
    xmlFree(value);
  }
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      CopyPartial(child, *element.appendChild());
    } else if (child->type == XML_TEXT_NODE && child->content != nullptr) {
      element.text = Wide(child->content);
    }
  }
  if (!element.children.empty()) element.text.clear();
}

struct DocDeleter {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

// Builds the tree node by node; `open` holds the elements not yet closed.
void ReadTree(xmlTextReaderPtr reader, XmlElement& root) {
  std::vector<XmlElement*> open;
  bool seen_node = false;
  bool refused = false;
  int result;
  while (!refused && (result = xmlTextReaderRead(reader)) == 1) {
    seen_node = true;
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_ELEMENT: {
        const int depth = xmlTextReaderDepth(reader);
        if (depth >= 0 && static_cast<size_t>(depth) < open.size())
          open.resize(static_cast<size_t>(depth));
        XmlElement* element = open.empty() ? &root : open.back()->appendChild();
        open.push_back(element);
        const xmlChar* name = xmlTextReaderConstLocalName(reader);
        if (name == nullptr) throw XmlHelperException(xml_error::kElementName, 0);
        element->name = Wide(name);
        const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
        ReadAttributes(reader, *element);
        if (empty) open.pop_back();
        break;
      }
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
        if (open.empty()) break;
        const xmlChar* value = xmlTextReaderConstValue(reader);
        if (value == nullptr) throw XmlHelperException(xml_error::kTextValue, 0);
        open.back()->text = Wide(value);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        if (open.empty()) break;
        if (!open.back()->children.empty()) open.back()->text.clear();
        open.pop_back();
        break;
      case XML_READER_TYPE_DOCUMENT_TYPE:
        // A DTD could declare entities; devices never send one. Stop here as
        // at a parser error.
        refused = true;
        break;
      default:
        break;
    }
  }
  if (!open.empty()) throw XmlHelperException(xml_error::kUnclosedElements, 0);
  // The reader parses ahead, so an error early in a short document stops it
  // before it hands out a single node. The document counts as refused before
  // its first element only when the parser never started one.
  if (result < 0 && !seen_node) {
    const std::unique_ptr<xmlDoc, DocDeleter> partial(xmlTextReaderCurrentDoc(reader));
    // A DOCTYPE is refused wherever the parser stopped.
    const bool doctype =
        partial && (partial->intSubset != nullptr || partial->extSubset != nullptr);
    const xmlNode* element = partial && !doctype ? xmlDocGetRootElement(partial.get()) : nullptr;
    if (element != nullptr) {
      CopyPartial(element, root);
      throw XmlHelperException(xml_error::kUnclosedElements, 0);
    }
  }
}

}  // namespace

int XmlHelper::parse(const void* data, int size, XmlElement& root) {
  root.clear();
  try {
    if (data == nullptr || size < 0) throw XmlHelperException(xml_error::kNoData, 0);
    if (size == 0) return 0;
    InitLibxml();
    Reader reader(
        xmlReaderForMemory(static_cast<const char*>(data), size, nullptr, nullptr, kReaderOptions));
    if (!reader) throw XmlHelperException(xml_error::kCreateReader, 0);
    ReadTree(reader.get(), root);
  } catch (const XmlHelperException& e) {
    return e.code;
  }
  return 0;
}

}  // namespace korvex
