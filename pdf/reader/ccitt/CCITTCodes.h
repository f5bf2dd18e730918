#pragma once
// Direct lookup tables of the fax codes, indexed by the next bits of input:
// 12 bits for white runs, 13 for black runs, 7 for two-dimensional modes. An
// entry of length 0 is a bit pattern that begins no code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The same codes for an encoder, by value: per colour the terminating codes
// of runs 0 to 63 (at index run) and the make-up codes of runs 64 to 2560
// (at index 63 + run / 64); the mode codes at their TMode value.
struct TRunCode {
    uint16_t Bits = 0;  // the code, right-aligned
    uint8_t Length = 0; // bits of the code
};
inline constexpr int RunCodeCount = 64 + 40;
struct TEncodeTables {
    std::array<TRunCode, RunCodeCount> White{};
    std::array<TRunCode, RunCodeCount> Black{};
    std::array<TRunCode, ModeVL3 + 1> Mode{};
};

const TEncodeTables& EncodeTables();

// Sets pixels a..b-1 of a row of pixels packed eight to a byte, the first
// in the high bit: how the fax decoders write a decoded run (inline: it runs
// once a run).
inline void SetRowBits(uint8_t* row, int32_t a, int32_t b)
{
    if (a >= b)
        return;
    const int32_t first = a >> 3, last = (b - 1) >> 3;
    const uint8_t head = uint8_t(0xFFu >> (a & 7));
    const uint8_t tail = uint8_t(0xFFu << (7 - ((b - 1) & 7)));
    if (first == last) {
        row[first] |= uint8_t(head & tail);
        return;
    }
    row[first] |= head;
    if (last > first + 1)
        std::memset(row + first + 1, 0xFF, size_t(last - first - 1));
    row[last] |= tail;
}

} // namespace tessivo::pdf::ccitt
