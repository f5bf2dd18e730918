#pragma once
// VBScript arrays as values: a Variant holding a safe-array of Variants.
// Assignment copies the array (Variant's copy is deep); bounds and elements
// outside the array are error 9, and a value that is no array 13.

#include "scripting/vbscript/VbsValue.h"

#include <vector>

namespace tessivo::scripting::vbs {

// A new array of Empty values over the bounds (upper bounds are inclusive:
// Dim a(2) is one bound {0, 3}).
Variant VbsNewArray(const std::vector<SafeArrayBound>& bounds);

// LBound / UBound of a dimension counted from 1.
VbsError VbsArrayBound(const Variant& array, int dimension, bool upper, LONG* out);
VbsError VbsArrayElement(const Variant& array, const std::vector<LONG>& indices, Variant* out);
VbsError VbsArrayStore(Variant& array, const std::vector<LONG>& indices, const Variant& value);

// ReDim: new bounds; with preserve the values stay where their indices
// still are, and only the last dimension may change (else 9).
VbsError VbsReDim(Variant& array, const std::vector<SafeArrayBound>& bounds, bool preserve);

// Erase: a fixed array's elements become Empty; a dynamic array loses its
// storage (its bounds are then 9).
VbsError VbsErase(Variant& array, bool fixed);

} // namespace tessivo::scripting::vbs
