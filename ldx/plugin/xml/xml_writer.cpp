// korvex::XmlHelper::save, write and writeElement on libxml2's xmlTextWriter.
#include <fcntl.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/xml/xml_helper.h"

namespace korvex {
namespace {

// The pointer lives only as long as text; callers pass ToUtf8 temporaries, which last until the
// end of the enclosing full expression, so each call finishes first.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// libxml2 writer calls return a negative value on failure; that value becomes the sub-code under
// the step's own code.
void Check(int result, int32_t code) {
  if (result < 0) throw XmlHelperException(code, result);
}

struct WriterCloser {
  void operator()(xmlTextWriterPtr writer) const { xmlFreeTextWriter(writer); }
};

}  // namespace

void XmlHelper::writeElement(xmlTextWriterPtr writer, const XmlElement& element) {
  Check(xmlTextWriterStartElement(writer, X(ToUtf8(element.name))), 2000);
  for (const auto& [name, value] : element.attributes) {
    Check(xmlTextWriterWriteAttribute(writer, X(ToUtf8(name)), X(ToUtf8(value))), 2010);
  }
  // A leaf always gets a text write, even an empty one, so FullEndElement emits <x></x> rather
  // than <x/>; an element with children has its text ignored.
  if (element.children.empty()) {
    Check(xmlTextWriterWriteString(writer, X(ToUtf8(element.text))), 2020);
  } else {
    for (const auto& child : element.children) writeElement(writer, *child);
  }
  Check(xmlTextWriterFullEndElement(writer), 2030);
}

namespace {

// The document after the writer's output was chosen. Throws
// XmlHelperException.
void WriteDocument(xmlTextWriterPtr writer, const std::string& encoding, const XmlElement& root) {
  Check(xmlTextWriterSetIndent(writer, 1), 1070);
  Check(xmlTextWriterSetIndentString(writer, X("  ")), 1070);
  Check(xmlTextWriterStartDocument(writer, nullptr, encoding.c_str(), nullptr), 1080);
  XmlHelper::writeElement(writer, root);
  Check(xmlTextWriterEndDocument(writer), 1090);
  Check(xmlTextWriterFlush(writer), 1100);
}

struct BufferFree {
  void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};

}  // namespace

int XmlHelper::save(const std::string& encoding, const char16_t* path, const XmlElement& root) {
  if (path == nullptr) return 1000;
  const std::string target = ToUtf8(path);
  // A fresh file of our own beside the target (mkostemp: O_CREAT | O_EXCL,
  // owner-only from the start).
  std::string temp = target + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return 1020;
  // Only the name is needed; libxml2 opens the file again by that name.
  close(fd);
  int result = 0;
  try {
    std::unique_ptr<xmlTextWriter, WriterCloser> writer(xmlNewTextWriterFilename(temp.c_str(), 0));
    if (writer == nullptr) throw XmlHelperException(1010, 0);
    WriteDocument(writer.get(), encoding, root);
    // Freeing the writer flushes and closes the file before the rename, so the target never shows
    // a partly written document.
    writer.reset();  // closes the file
    if (std::rename(temp.c_str(), target.c_str()) != 0) throw XmlHelperException(1100, 0);
    return 0;
  } catch (const XmlHelperException& e) {
    result = e.code;
  } catch (...) {
    // Any other exception, such as an allocation failure, is reported as 1010.
    result = 1010;
  }
  // Every failure after mkostemp reaches here, so no temporary file is left.
  std::remove(temp.c_str());
  return result;
}

int XmlHelper::write(const std::string& encoding, const XmlElement& root, std::string& out) {
  out.clear();
  try {
    const std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (buffer == nullptr) throw XmlHelperException(1010, 0);
    {
      std::unique_ptr<xmlTextWriter, WriterCloser> writer(xmlNewTextWriterMemory(buffer.get(), 0));
      if (writer == nullptr) throw XmlHelperException(1010, 0);
      WriteDocument(writer.get(), encoding, root);
    }
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
               static_cast<size_t>(xmlBufferLength(buffer.get())));
    return 0;
  } catch (const XmlHelperException& e) {
    return e.code;
  } catch (...) {
    return 1010;
  }
}

}  // namespace korvex
