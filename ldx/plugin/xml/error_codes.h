// Result codes of the XML reader (korvex::XmlHelper::parse), carried by
// korvex::XmlHelperException inside the reader.
#pragma once

#include <cstdint>

namespace korvex::xml_error {

inline constexpr int32_t kElementName = 4200;     // reading an element's name failed
inline constexpr int32_t kFirstAttribute = 4400;  // moving to an element's first attribute failed
inline constexpr int32_t kAttributeName = 4410;   // reading an attribute's name failed
inline constexpr int32_t kAttributeValue = 4420;  // reading an attribute's value failed
inline constexpr int32_t kTextValue = 4600;       // reading a text's value failed
inline constexpr int32_t kUnclosedElements =
    4601;                                       // the document ended or broke off inside an element
inline constexpr int32_t kNoData = 6001;        // no data (or a negative size)
inline constexpr int32_t kCreateReader = 6010;  // the reader could not be created

// The writer's results (korvex::XmlHelper::save and write, xml_helper.h):
// 1000 a null path, 1010 the writer cannot be made, 1020 the file cannot be
// made, 1070 indenting, 1080 the declaration, 1090 the end of the document,
// 1100 the flush or the rename, and the codes of writeElement.

}  // namespace korvex::xml_error
