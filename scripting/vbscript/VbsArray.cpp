/*
 * Creates, reads, writes, resizes and clears the arrays held in script values. Work starts at the
 * variant a reference points to, and a failed safe-array call becomes the out-of-range error.
 * Resizing and erasing put a fresh array in the variant instead of changing the old one in place.
 */
#include "scripting/vbscript/VbsArray.h"

namespace tessivo::scripting::vbs {

namespace {

// Writes only on failure, so the caller's default VbsError stands for success.
HRESULT asError(HRESULT hr, VbsError* error)
{
    if (FAILED(hr))
        *error = VbsError::of(vbsSubscriptOutOfRange);
    return hr;
}

} // namespace

Variant VbsNewArray(const std::vector<SafeArrayBound>& bounds)
{
    return Variant::fromArray(std::make_shared<SafeArray>(bounds));
}

VbsError VbsArrayBound(const Variant& value, int dimension, bool upper, LONG* out)
{
    const Variant& v = value.deref();
    if (!v.isArray())
        return VbsError::of(vbsTypeMismatch);
    VbsError error;
    // Tested before the cast to UINT, which would turn a negative dimension into a huge one.
    if (dimension < 1)
        return VbsError::of(vbsSubscriptOutOfRange);
    asError(upper ? v.arrayValue()->upperBound(UINT(dimension), out) : v.arrayValue()->lowerBound(UINT(dimension), out),
            &error);
    return error;
}

VbsError VbsArrayElement(const Variant& value, const std::vector<LONG>& indices, Variant* out)
{
    const Variant& v = value.deref();
    if (!v.isArray())
        return VbsError::of(vbsTypeMismatch);
    VbsError error;
    asError(v.arrayValue()->getElement(indices, out), &error);
    return error;
}

VbsError VbsArrayStore(Variant& value, const std::vector<LONG>& indices, const Variant& element)
{
    Variant& v = value.deref();
    if (!v.isArray())
        return VbsError::of(vbsTypeMismatch);
    VbsError error;
    asError(v.arrayValue()->putElement(indices, element), &error);
    return error;
}

// The new array is filled aside and assigned last, so a refused ReDim leaves the old value
// untouched.
VbsError VbsReDim(Variant& value, const std::vector<SafeArrayBound>& bounds, bool preserve)
{
    Variant& v = value.deref();
    auto fresh = std::make_shared<SafeArray>(bounds);
    if (preserve && v.isArray() && v.arrayValue()->dimensions() > 0) {
        const SafeArray& old = *v.arrayValue();
        const std::vector<SafeArrayBound>& was = old.bounds();
        if (was.size() != bounds.size())
            return VbsError::of(vbsSubscriptOutOfRange);
        // Compares all dimensions but the last; writing d + 1 avoids an unsigned underflow when
        // bounds is empty.
        for (std::size_t d = 0; d + 1 < bounds.size(); ++d)
            if (was[d].lowerBound != bounds[d].lowerBound || was[d].count != bounds[d].count)
                return VbsError::of(vbsSubscriptOutOfRange);
        // Every element whose index the new bounds still hold keeps its value.
        std::vector<LONG> index(bounds.size());
        // The first index runs fastest: with counts 2 and 3 from 0, position 3 gives 3 % 2 = 1,
        // then 1 % 3 = 1, so index (1, 1).
        for (std::size_t at = 0; at < old.elements().size(); ++at) {
            std::size_t rest = at;
            for (std::size_t d = 0; d < was.size(); ++d) {
                index[d] = LONG(std::int64_t(was[d].lowerBound) + std::int64_t(rest % was[d].count));
                rest /= was[d].count;
            }
            fresh->putElement(index, old.elements()[at]); // outside the new bounds: dropped
        }
    }
    v = Variant::fromArray(std::move(fresh));
    return {};
}

VbsError VbsErase(Variant& value, bool fixed)
{
    Variant& v = value.deref();
    if (!v.isArray())
        return VbsError::of(vbsTypeMismatch);
    // Empty bounds leave an array without dimensions, which VbsReDim takes as having nothing to
    // preserve.
    v = fixed ? VbsNewArray(v.arrayValue()->bounds()) : VbsNewArray({});
    return {};
}

} // namespace tessivo::scripting::vbs
