/*
 * Parses a post body into one of two documents. A file root with format push_pipitp is read inline
 * into a WvzFile. Any other root is read by QszReader and then checked by RecordedDataCheck. Both
 * held documents are reset once the pointer and length checks pass, so a failure in loading or
 * reading leaves neither set. The getters answer from the held document, qsz_ first, and return
 * empty or zero values when neither is held.
 */
#include "LdxKestrel/rec/rec_body_parser.h"

#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/moni/model_table.h"
#include "LdxKestrel/moni/moni_data_file.h"
#include "LdxKestrel/rec/recorded_data_check.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/serial_text.h"

namespace {

[[noreturn]] void Fail(int32_t code, int32_t subCode = 0) { throw ldx::Exception(code, subCode); }

}  // namespace

void RecBodyParser::parse(const uint8_t* body, int32_t length) {
  if (body == nullptr) Fail(502200);
  if (length < 1) Fail(502201);
  qsz_.reset();
  wvz_.reset();
  korvex::XmlElement root;
  const korvex::file::ReadResult loaded = korvex::file::LoadXml(body, length, root);
  // Kinds 1 and 2 map to separate codes with LoadXml's code as sub-code; kind 0 continues.
  if (loaded.kind == 1) Fail(502202, loaded.code);
  if (loaded.kind == 2) Fail(502203, loaded.code);

  const auto format = root.attributes.find(u"format");
  if (root.name == u"file" && format != root.attributes.end() && format->second == u"push_pipitp") {
    auto push = std::make_shared<WvzFile>();
    // As in the recorded-data document, sample follows the attribute's presence only.
    push->sample = root.attributes.contains(u"sample");
    if (const auto name = root.attributes.find(u"name"); name != root.attributes.end()) {
      push->name = name->second;
    }
    // A sample push needs no record element, and its serial, unit name and count keep their
    // defaults.
    if (!push->sample) {
      const korvex::XmlElement* record = root.getChild(u"record");
      if (record == nullptr) Fail(502221);
      const korvex::XmlElement* serial = record->getChild(u"serial");
      if (serial == nullptr) Fail(502222);
      const auto value = ldx::Database::SerialFromHex(serial->text, true);
      if (!value) Fail(502223);
      push->serial = *value;
      const korvex::XmlElement* name = record->getChild(u"name");
      if (name == nullptr) Fail(502224);
      push->unitName = name->text;
      // count is optional; when present it must be digits no greater than 0xFFFFFFFF, so the cast
      // to uint32_t keeps the value.
      if (const korvex::XmlElement* count = record->getChild(u"count")) {
        const auto digits = moni_text::Digits(count->text, 0xFFFFFFFFLL);
        if (!digits) Fail(502225);
        push->count = static_cast<uint32_t>(*digits);
      }
    }
    wvz_ = std::move(push);
    return;
  }

  korvex::file::QszReader reader;
  // Every other root, including a file root with another format, goes to QszReader, and its
  // nonzero code becomes the sub-code.
  if (const int code = reader.parse(root); code != 0) Fail(502213, code);
  qsz_ = reader.file();
  // qsz_ is set before the check runs, so a failed check still leaves the document held.
  RecordedDataCheck::run(*qsz_);
}

bool RecBodyParser::isSample() const {
  return (qsz_ && qsz_->sample) || (wvz_ && wvz_->sample);
}

std::u16string RecBodyParser::getDocumentName() const {
  if (qsz_) return qsz_->name.value_or(u"");
  if (wvz_) return wvz_->name;
  return {};
}

std::u16string RecBodyParser::getUnitName() const {
  // The unit name comes from the first channel; a document without channels gives an empty name.
  if (qsz_) return qsz_->channels.empty() ? std::u16string() : qsz_->channels.front().name;
  if (wvz_) return wvz_->unitName;
  return {};
}

std::u16string RecBodyParser::getModelName() const {
  if (qsz_) return qsz_->channels.empty() ? std::u16string() : qsz_->channels.front().model;
  if (wvz_) {
    // Push documents carry no model text, so the name is looked up by the model code derived from
    // the serial with type 0.
    const ModelTable::Row* row = ModelTable::findByCode(ModelCodeFromSerialAndType(wvz_->serial, 0));
    return row != nullptr ? row->name : u"UNKOWN";
  }
  return {};
}

uint32_t RecBodyParser::getSerial() const {
  if (qsz_) return qsz_->getSerial();
  if (wvz_) return wvz_->serial;
  return 0;
}

uint32_t RecBodyParser::getCount() const {
  if (qsz_) return qsz_->channels.empty() ? 0 : qsz_->channels.front().count;
  if (wvz_) return wvz_->count;
  return 0;
}
