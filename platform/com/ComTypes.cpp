#include "platform/com/ComTypes.h"

#include <cstdlib>

// Defined out of line so that a library and its host, each with its own copy
// of this file, still share the C library's heap.
void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void* CoTaskMemRealloc(void* block, SIZE_T size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }
