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

#include <string>

#include "ldx/plugin/xml/xml_element.h"

struct _xmlTextWriter;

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

  // Writes `root` as a document file with libxml2's text writer: an XML
  // declaration in `encoding` without standalone, indented, attributes in
  // name order, each element without children written with its text between
  // a start and an end tag (an empty one reads <x></x>). The file is written
  // owner-only (0600) under a temporary name in its folder and renamed over
  // `path` (UTF-16) at the end: readers never see half a file, and a link at
  // the target is replaced, not followed. Returns 0 or the code of the failed step: 1000
  // null path, 1010 writer, 1020 the file cannot be made, 1070 indent, 1080
  // declaration, 1090 end of document, 1100 flush or rename, and the codes of
  // writeElement; nothing is left behind after a failure. Never throws.
  static int save(const std::string& encoding, const char16_t* path, const XmlElement& root);

  // The document save() would write, as bytes in `out`. Returns 0 or the
  // code of the failed step (1010 writer, 1070, 1080, 1090, 1100 and those
  // of writeElement); `out` is empty after a failure. Never throws.
  static int write(const std::string& encoding, const XmlElement& root, std::string& out);

  // Writes one element with its subtree. Throws korvex::XmlHelperException
  // 2000 start tag, 2010 attribute, 2020 text, 2030 end tag (sub-code: the
  // writer's result).
  static void writeElement(_xmlTextWriter* writer, const XmlElement& element);
};

}  // namespace korvex
