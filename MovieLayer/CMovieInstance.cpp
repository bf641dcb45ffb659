#include "CMovieInstance.h"

namespace rurize
{

CMovieInstance::CMovieInstance(Movie movie, bool borrowed) noexcept
    : m_movie(movie)
    , m_borrowed(borrowed)
{
}

CMovieInstance::~CMovieInstance() noexcept(false) = default;

CTimeCode CMovieInstance::getStartTimeCode()
{
    return CTimeCode(CRate::kUnknown, false);
}

CStringRef CMovieInstance::getTimeCodeSourceName()
{
    return CStringRef();
}

bool CMovieInstance::hasTimeCodeTrack()
{
    return !getStartTimeCode().m_rate.isUnknown();
}

} // namespace rurize
