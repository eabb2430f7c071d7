/*
 * Child lookup and tree building for XmlElement, where each element owns its children through
 * unique_ptr and each child keeps a raw pointer back to its parent.
 */
#include "ldx/plugin/xml/xml_element.h"

namespace korvex {

void XmlElement::clear() {
  parent = nullptr;
  children.clear();
  name.clear();
  attributes.clear();
  text.clear();
}

const XmlElement* XmlElement::getChild(std::u16string_view wanted) const {
  for (const auto& child : children) {
    if (child->name == wanted) return child.get();
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::getChildren(std::u16string_view wanted) const {
  std::vector<const XmlElement*> found;
  for (const auto& child : children) {
    if (child->name == wanted) found.push_back(child.get());
  }
  return found;
}

XmlElement* XmlElement::appendChild() {
  children.push_back(std::make_unique<XmlElement>());
  // The link stays valid because XmlElement cannot be copied or moved.
  children.back()->parent = this;
  return children.back().get();
}

}  // namespace korvex
