#pragma once
// Base of every front class. Front objects are held by std::shared_ptr; what must not keep an
// object alive (delegates, observers, back pointers) holds a weak_ptr or a plain pointer.

#include <QString>

#include <memory>

namespace Foundation
{

class Object : public std::enable_shared_from_this<Object>
{
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    // Text for logs and debugging; the class name and address by default.
    virtual QString description() const;

    // shared_from_this cast to a derived type; null when the object is not held by a shared_ptr.
    template <class T> std::shared_ptr<T> sharedAs()
    {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }
};

using ObjectRef = std::shared_ptr<Object>;

} // namespace Foundation
