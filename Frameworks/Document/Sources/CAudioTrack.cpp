/*
 * Builds a track as a row marked kMixerObjectAudioTrack; the default form passes on an empty name.
 */
#include "CAudioTrack.h"

namespace loop
{

CAudioTrack::CAudioTrack()
    : CAudioTrack(rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8)))
{
}

CAudioTrack::CAudioTrack(const rurize::CStringRef& name)
    : CRow(name, kMixerObjectAudioTrack)
{
}

CAudioTrack::~CAudioTrack() noexcept(false) = default;

} // namespace loop
