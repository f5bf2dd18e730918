#pragma once
// Direct lookup tables of the fax codes, indexed by the next bits of input:
// 12 bits for white runs, 13 for black runs, 7 for two-dimensional modes. An
// entry of length 0 is a bit pattern that begins no code.

#include <array>
#include <cstdint>

namespace tessivo::pdf::ccitt {

struct TCode {
    uint16_t Value = 0; // run length, or a mode
    uint8_t Length = 0; // bits of the code; 0: no code
};

enum TMode : uint16_t {
    ModePass = 1,
    ModeHorizontal,
    ModeV0,
    ModeVR1,
    ModeVR2,
    ModeVR3,
    ModeVL1,
    ModeVL2,
    ModeVL3,
};

inline constexpr int WhiteLookBits = 12;
inline constexpr int BlackLookBits = 13;
inline constexpr int ModeLookBits = 7;

struct TTables {
    std::array<TCode, 1 << WhiteLookBits> White{};
    std::array<TCode, 1 << BlackLookBits> Black{};
    std::array<TCode, 1 << ModeLookBits> Mode{};
};

const TTables& Tables();

} // namespace tessivo::pdf::ccitt
