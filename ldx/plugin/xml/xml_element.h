// One element of a parsed XML document, owning its subtree.
//
// The reader (xml_helper.h) fills a tree of these; request handlers then walk
// it by child name. Names are local names (no prefix); attribute values and
// texts are UTF-16. An element's text is the content of a leaf element; an
// element with children has an empty text.
//
// Not copyable or movable: children point to their parent. A tree belongs to
// one request; concurrent reads of a finished tree are safe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class XmlElement {
 public:
  XmlElement() = default;
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;

  // Deletes all children and empties name, attributes and text; the parent
  // link becomes null.
  void clear();

  // The first child named `name` (exact, case-sensitive), or null.
  const XmlElement* getChild(std::u16string_view name) const;
  // Every child named `name`, in document order.
  std::vector<const XmlElement*> getChildren(std::u16string_view name) const;

  // Appends a new child whose parent is this element; returns it.
  XmlElement* appendChild();

  XmlElement* parent = nullptr;  // null for the root
  std::vector<std::unique_ptr<XmlElement>> children;
  std::u16string name;
  // A later attribute of the same name replaces an earlier one.
  std::map<std::u16string, std::u16string> attributes;
  std::u16string text;
};

}  // namespace korvex
