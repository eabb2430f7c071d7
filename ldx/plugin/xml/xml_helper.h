// Reads an XML document from a byte buffer into a tree of XmlElements.
//
// Device documents are untrusted: the reader never touches the network,
// never loads a DTD or an external entity and never expands entities of its
// own, and a document that declares a DOCTYPE is refused at that point. Any
// encoding the document declares and the C library's iconv knows is read;
// comments, processing instructions, CDATA sections and namespaces are
// dropped.
//
// Thread-safe: each call has its own parser; the tree belongs to the caller.
#pragma once

#include "ldx/plugin/xml/xml_element.h"

namespace korvex {

class XmlHelper {
 public:
  // Parses `size` bytes at `data` into `root` (cleared first). Returns 0, or
  // a code of xml/error_codes.h; never throws for bad input. Empty data gives
  // 0 with an empty root. A document the parser refuses before its first
  // element (a DOCTYPE, bytes that are no XML) gives 0 and an empty root;
  // one that breaks off inside an element gives kUnclosedElements. After a
  // failure `root` holds what was read before it.
  static int parse(const void* data, int size, XmlElement& root);
};

}  // namespace korvex
