// The channel value type of a channel type code (the `type` column of
// t_ch_property, the type byte of a remote-unit record).
//
// Thread-safe; no allocation.
#pragma once

#include "ldx/plugin/chtype/kx_ch_type_base.h"

namespace korvex {
namespace detail {

// The constant instance of the type of `code`; KxChTypeNull for every code
// without a type of its own. Never null, never fails; the pointer stays
// valid while the library is loaded and is not to be deleted.
const KxChTypeBase* KxChTypeByCode(int code);

}  // namespace detail
}  // namespace korvex
