#pragma once
// A one-pass walk over objects.

#include <Foundation/Object.h>

namespace Foundation
{

class Enumerator : public Object
{
public:
    // The next object, or null once the walk is over.
    virtual std::shared_ptr<Object> nextObject() = 0;
};

} // namespace Foundation
