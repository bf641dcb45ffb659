#pragma once
// rurize::CIterator: an abstract, copyable position in a collection. Not a shared object: the
// caller owns every iterator it is given (begin, end, clone) and deletes it.

namespace rurize
{

template <class T> class CIterator
{
public:
    virtual ~CIterator() = default;
    // The element at the position; the position must lie inside the collection.
    virtual T getObject() const = 0;
    virtual CIterator& increment() = 0;
    virtual CIterator& decrement() = 0;
    // This position minus the other's; -1 when the two walk different collections.
    virtual long getDistance(const CIterator& other) const = 0;
    virtual CIterator* clone() const = 0;
};

} // namespace rurize
