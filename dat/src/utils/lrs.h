#pragma once

#include "utils/bytes.h"

namespace dat {

// Expands the stored bytes of an LRS-compressed file: a little-endian u32 announced size,
// then groups of one flag byte (read from bit 7 down) and up to eight items, each a literal
// byte (bit clear) or a two-byte back-reference into the output (bit set). Never fails: an
// early end of the stream gives a shorter result.
[[nodiscard]] Bytes decompress_lrs(ByteView data);

// The same, written into `buffer`, whose storage is reused from call to call (it only grows):
// returns the expanded bytes as a view of buffer's first bytes.
[[nodiscard]] ByteView decompress_lrs(ByteView data, Bytes& buffer);

}  // namespace dat
