#pragma once
// loop::IMediaSource: what every media source shares (an audio file, a movie's sound, a movie):
// identity by URL, renaming, the offline state, the cache mark and reloading. Its front peer is
// a MediaSource, which it points back to without owning.

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"

#include <cstdint>

namespace loop
{

class IMediaSource : public CObjectiveCWrappedObject
{
public:
    enum : std::int32_t { kAudioMediaSource = 1, kVideoMediaSource = 2 };

    ~IMediaSource() noexcept(false) override;

    virtual double lengthInBeats() = 0;
    // The URL the source is known by: the registry's key.
    virtual CURLRef getURL() = 0;
    virtual void setURL(const CURLRef& url) = 0;
    virtual void rename(const CURLRef& url) = 0;
    virtual void setUserWord(std::uint32_t word) = 0;
    virtual void noop() = 0;
    virtual void setDontCache(bool dontCache) = 0;
    virtual bool dontCache() = 0;
    virtual std::int32_t mediaSourceType() = 0;
    virtual bool isOffline() = 0;
    // True when the call brought an offline source back online.
    virtual bool setOffline(bool offline) = 0;
    virtual bool isAudioBeingExtracted() = 0;
    virtual void reload() = 0;
};

using IMediaSourceRef = rurize::CSharedObjectRef<IMediaSource>;

} // namespace loop
