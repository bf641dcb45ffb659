#pragma once
// Helpers for writing and calling component entry routines: packing arguments into a
// ComponentParameters block and reading them back. Argument 0 is the first argument of the call;
// in the block it sits in the last slot. Floats travel as their bits in the low half of a slot.

#include <AudioUnit/Components.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace componentdispatch
{

template <class T> long toSlot(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<long>(value);
    else if constexpr (std::is_same_v<T, float>)
        return static_cast<long>(std::bit_cast<uint32_t>(value));
    else
        return static_cast<long>(value);
}

template <class T> T fromSlot(long slot)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(slot);
    else if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<float>(static_cast<uint32_t>(slot));
    else
        return static_cast<T>(slot);
}

inline int argumentCount(const ComponentParameters* cp)
{
    return cp->paramSize / int(sizeof(long));
}

// Argument `index` (0 = first) of the call carried by cp.
template <class T> T argument(const ComponentParameters* cp, int index)
{
    return fromSlot<T>(cp->params[argumentCount(cp) - 1 - index]);
}

// A block with room for N arguments.
template <int N> struct Block {
    UInt8 flags = 0;
    UInt8 paramSize = N * sizeof(long);
    SInt16 what = 0;
    UInt32 padding = 0;
    long params[N > 0 ? N : 1] = {};
    ComponentParameters* get() { return reinterpret_cast<ComponentParameters*>(this); }
};

template <class... Args> ComponentResult call(ComponentInstance ci, SInt16 what, Args... args)
{
    constexpr int n = sizeof...(Args);
    Block<n> block;
    block.what = what;
    const long packed[n > 0 ? n : 1] = { toSlot(args)... };
    for (int i = 0; i < n; ++i)
        block.params[n - 1 - i] = packed[i];
    return CallComponentDispatch(ci, block.get());
}

} // namespace componentdispatch
