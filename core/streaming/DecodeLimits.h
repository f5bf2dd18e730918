#pragma once
// The one cap on the bytes that one compressed stream of outside input may
// decode to: a PDF filter chain (the PDF reader's limits record starts from
// it) and a zlib component stream (templates and what follows them). Past
// it the read fails; nothing is sized from a length the data states alone.

#include <cstdint>

namespace tessivo {

inline constexpr std::int64_t MaxDecodedStreamBytes = std::int64_t(512) << 20;

} // namespace tessivo
