#pragma once
// The movie object a view shows: a holder of one QuickTime movie, which it neither owns nor
// disposes of (its maker does). Main thread.

#include <Foundation/Object.h>

// The QuickTime stand-in's movie body; this layer only holds the handle.
struct MovieType;

namespace AppKit
{

class Movie : public Foundation::Object
{
public:
    // movie may be null (a movie object without a movie).
    explicit Movie(MovieType** movie) noexcept
        : m_movie(movie)
    {
    }

    MovieType** QTMovie() const noexcept { return m_movie; }

private:
    MovieType** m_movie;
};

} // namespace AppKit
