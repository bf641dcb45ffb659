/*
 * Constructs a mixer row of the send bus kind, with an empty name by default.
 */
#include "CSendBus.h"

namespace loop
{

CSendBus::CSendBus()
    : CSendBus(rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8)))
{
}

CSendBus::CSendBus(const rurize::CStringRef& name)
    : CRow(name, kMixerObjectSendBus)
{
}

CSendBus::~CSendBus() noexcept(false) = default;

} // namespace loop
