// The movie wrapper over a movie made elsewhere: it holds the handle as given and, until movies
// are read here, reports neither a timecode track nor a reel name.

#include "CMovieInstance.h"

#include <gtest/gtest.h>

TEST(MovieInstance, AWrappedMovieKeepsItsHandleAndReportsNoTimecodeOrReel)
{
    // Any address stands for a movie: the wrapper must never dereference or dispose of it.
    static MovieType* body = nullptr;
    for (Movie movie : { Movie(nullptr), Movie(&body) }) {
        const rurize::CMovieInstanceRef instance(new rurize::CMovieInstance(movie, true));
        EXPECT_EQ(instance->getMovie(), movie);
        EXPECT_FALSE(instance->hasTimeCodeTrack());
        EXPECT_TRUE(instance->getStartTimeCode().m_rate.isUnknown());
        EXPECT_FALSE(instance->getStartTimeCode().m_isDropFrame);
        EXPECT_FALSE(instance->getTimeCodeSourceName());
    }
}
