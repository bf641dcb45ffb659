#pragma once
// rurize::CAutoreleasePool: the scope in which core code on a worker thread may hand out
// autoreleased front objects. The front layer here owns its objects through shared_ptr and
// has no autorelease pools, so the scope holds nothing; it is kept so callers read the same.

namespace rurize
{

class CAutoreleasePool
{
public:
    CAutoreleasePool() = default;
    ~CAutoreleasePool() = default;
    CAutoreleasePool(const CAutoreleasePool&) = delete;
    CAutoreleasePool& operator=(const CAutoreleasePool&) = delete;
};

} // namespace rurize
