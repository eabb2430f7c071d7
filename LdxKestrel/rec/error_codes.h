// Error codes of a base unit's recorded-data post (postRecordedData), by
// block; each is raised beside the function its line names. Every code is an
// ldx::Exception with sub-code 0 unless its line says otherwise.
#pragma once

// The post (api_post_recorded_data):
//   502000          a model 269 or 274 unit with other than two channels, no
//                   device id, timeout or cancel before the device look-up or
//                   the store, or (answered 412) settings counters that are
//                   not the stored ones
//   502010          timeout or cancel before a save attempt
// The body (rec_body_parser):
//   502200, 502201  no body, or a length below 1
//   502202          bad input to the XML load (sub-code 1, 2 or 3)
//   502203          the XML reader failed (sub-code: its code)
//   502213          the document was rejected (sub-code: the check's code)
//   502221-502225   a push document without record, serial or name, with a
//                   serial that is not hexadecimal, or a count that is not
//                   decimal
// The per-model check of the blocks (recorded_data_check):
//   502101          a model code without a check
//   502105-502108   the model list, the serial, the first block
//   502110-502117   blocks of one unit disagree
//   502120-502127   one channel block
//   502130-502199   the rules of each model
//   502500-502521   stored channel blocks disagree
// The store (rec_update_db):
//   502300-502303   no connection, start time or parsed body; a push document
//   502310-502313   the remote unit's look-up (502310 a code base), an unknown
//                   unit, no channel rows, channel rows with a gap
//   502356-502359   device id 0, device property id 0, a channel count other
//                   than the unit's, channel property id 0
//   502316-502318, 502346-502369  a document or block that contradicts itself
//   502320-502327   joining earlier blocks while loading (channel count,
//                   interval, count, continuity of times)
//   502330-502333   merge results 3, 4 and 7 (502332, sub-code 7), or another
//   502340-502344   joining earlier blocks after the time correction
//   502385-502399   the update of the latest information (502385, 502396 and
//                   502397 code bases), no channel rows, a row count that
//                   differs
//   502400, 502401  the repair of a warning (502400 a code base)
//   502600-502620   the merge decision: channel counts that differ, an empty
//                   block or post, a record time outside the posted bytes
