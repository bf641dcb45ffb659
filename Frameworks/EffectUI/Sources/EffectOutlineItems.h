#pragma once
// The effect outline's items are the model's front objects (effects, preset managers,
// parameters) passed as opaque pointers; these turn them back.

#include <Foundation/Object.h>

inline Foundation::Object* objectOf(void* item)
{
    return static_cast<Foundation::Object*>(item);
}

// The item as a T; null when it is none.
template <class T> T* itemAs(void* item)
{
    return item ? dynamic_cast<T*>(objectOf(item)) : nullptr;
}

inline void* itemOf(const Foundation::Object* object)
{
    return const_cast<Foundation::Object*>(object);
}
