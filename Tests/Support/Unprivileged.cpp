/*
 * Clears the permission-bypassing bits from the calling thread's effective capabilities and puts
 * the saved effective set back on destruction.
 */
#include "Unprivileged.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lwtest
{

namespace
{

// Reading and searching any file, writing any file, and acting as any file's owner.
constexpr unsigned kPermissionBypass
    = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool readCaps(__user_cap_data_struct (&caps)[2])
{
    // Version 3 splits 64-bit sets over two structs, hence the array; pid 0 is the calling thread.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    return ::syscall(SYS_capget, &header, caps) == 0;
}

bool writeCaps(__user_cap_data_struct (&caps)[2])
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    return ::syscall(SYS_capset, &header, caps) == 0;
}

} // namespace

UnprivilegedScope::UnprivilegedScope()
{
    __user_cap_data_struct caps[2] {};
    if (!readCaps(caps)) {
        m_ok = false;
        return;
    }
    // Nothing to drop: m_ok stays true and m_dropped false, so the destructor leaves the
    // capabilities alone.
    if ((caps[0].effective & kPermissionBypass) == 0)
        return;
    m_effective[0] = caps[0].effective;
    m_effective[1] = caps[1].effective;
    // The permitted set keeps these bits, so the destructor can raise them again.
    caps[0].effective &= ~kPermissionBypass;
    m_dropped = writeCaps(caps);
    m_ok = m_dropped;
}

UnprivilegedScope::~UnprivilegedScope()
{
    if (!m_dropped)
        return;
    __user_cap_data_struct caps[2] {};
    if (!readCaps(caps))
        return;
    caps[0].effective = m_effective[0];
    caps[1].effective = m_effective[1];
    writeCaps(caps);
}

} // namespace lwtest
