/*
 * Shares one zero-filled heap layout among copies: construction starts the count at 1, copying and
 * assigning add a holder, and destruction or reassignment lets one go.
 */
#include "CAAudioChannelLayout.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
constexpr UInt32 kSmallestLayoutSize = 12; // tag, bitmap and a zero description count
}

CAAudioChannelLayout::ACLRefCounter::ACLRefCounter(UInt32 size)
    : mByteSize(std::max(size, kSmallestLayoutSize))
{
    // calloc keeps the room of at least one description the struct declares.
    mLayout = static_cast<AudioChannelLayout*>(
        std::calloc(1, std::max<std::size_t>(mByteSize, sizeof(AudioChannelLayout))));
    if (!mLayout)
        throw std::bad_alloc();
}

CAAudioChannelLayout::ACLRefCounter::~ACLRefCounter()
{
    std::free(mLayout);
}

CAAudioChannelLayout::CAAudioChannelLayout()
    : mLayout(new ACLRefCounter(kSmallestLayoutSize))
{
}

CAAudioChannelLayout::CAAudioChannelLayout(const CAAudioChannelLayout& other)
    : mLayout(other.mLayout)
{
    if (mLayout)
        mLayout->retain();
}

CAAudioChannelLayout& CAAudioChannelLayout::operator=(const CAAudioChannelLayout& other)
{
    // Retained before the old layout is released, so self-assignment by a sole holder goes from 1
    // to 2 and back to 1 instead of freeing the storage it is about to keep.
    if (other.mLayout)
        other.mLayout->retain();
    if (mLayout)
        mLayout->release();
    mLayout = other.mLayout;
    return *this;
}

CAAudioChannelLayout::~CAAudioChannelLayout()
{
    if (mLayout)
        mLayout->release();
}
