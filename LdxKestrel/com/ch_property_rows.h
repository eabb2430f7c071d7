// MakeChPropertyRows: the channel-property row of one channel of a remote
// unit, built from the unit's registration record.
//
// The row describes how the channel's raw values are read: recording
// interval, channel type code, optional scale (from the scale text of some
// PipitE models) and the upper and lower warning limits as raw words (0 when
// the limit's switch is off). The caller finds or creates the row in
// t_ch_property. Pure; thread-safe on a finished record.
#pragma once

#include "LdxKestrel/com/reg_info_v2_remote_units.h"
#include "ldx/plugin/db/t_ch_property.h"

// The row of channel `channel` (counted from 1) of `unit`, with name,
// interval, type, the four scale columns and the four limit columns set;
// id, created_at and updated_at unset.
// Throws ldx::Exception (sub-code 0) with the kChProp* codes of
// error_codes.h: by record type, an unknown model code (507100, 507110,
// 507130, 507140), a channel out of range (507101, 507111, 507131, 507141),
// a PipitE model without rows (507112), a malformed scale text
// (507113-507120), a type byte that disagrees with the record's class
// (507151-507154), a record without channels (507155, PipitP included).
// A model code of another family can reach a channel the record has no
// field for: the record's ComLibException then leaves.
ldx::Database::t_ch_property::Row MakeChPropertyRows(
    const korvex::com::KestrelB::RegInfoV2RemoteUnit& unit, int channel);
