#pragma once
// The fuzz entries of the engine read their input through the engine's block
// reader; this gives them one bounds-checked reader over the input bytes.

#include "imaging/pdfium/PdfiumBinding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessivo::fuzz {

struct MemoryInput {
    const uint8_t* data;
    size_t size;

    static int read(void* param, unsigned long pos, unsigned char* buf, unsigned long size)
    {
        const auto* in = static_cast<const MemoryInput*>(param);
        if (pos > in->size || size > in->size - pos)
            return 0;
        std::memcpy(buf, in->data + pos, size);
        return 1;
    }

    FPDF_FILEACCESS access() { return FPDF_FILEACCESS{static_cast<unsigned long>(size), &MemoryInput::read, this}; }
};

} // namespace tessivo::fuzz
