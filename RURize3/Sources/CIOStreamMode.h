#pragma once
// rurize::CIOStreamMode: how a stream is opened: access bits and the permission bits of a file
// that the open creates. A small value, copied into the streams that use it.

#include <CoreFoundation/MacTypes.h>

namespace rurize
{

class CIOStreamMode
{
public:
    enum : UInt32 { kRead = 1, kWrite = 2, kAppend = 8, kTruncate = 16, kCreate = 32 };

    explicit CIOStreamMode(UInt32 mode, UInt32 permissions = 0664)
        : m_mode(mode)
        , m_permissions(permissions)
    {
    }
    virtual ~CIOStreamMode() = default;
    CIOStreamMode(const CIOStreamMode&) = default;
    CIOStreamMode& operator=(const CIOStreamMode&) = default;

    UInt32 getMode() const { return m_mode; }
    UInt32 getPermissions() const { return m_permissions; }
    // open(2) flags: write alone O_WRONLY, read and write O_RDWR, otherwise O_RDONLY; append,
    // truncate and create add O_APPEND, O_TRUNC and O_CREAT. Other bits mean nothing.
    int getOpenFlags() const;

    UInt32 m_mode;
    UInt32 m_permissions;
};

} // namespace rurize
