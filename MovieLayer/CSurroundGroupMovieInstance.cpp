/*
 * Builds a single movie by opening the members of a group, copying one track from each and giving
 * each sound track its channel label. Both constructors end in build, one with a ready map and the
 * other with a map parsed from a description file. The copied tracks refer to samples in the
 * members, so m_members has to outlive the tracks, and the destructor takes them down in that
 * order.
 */
#include "CSurroundGroupMovieInstance.h"

#include "CAudioChannelLayout.h"
#include "CException.h"
#include "CHandle.h"

#include <CoreFoundation/CFScoped.h>
#include <QuickTime/MovieEditing.h>
#include <QuickTime/MovieText.h>

#include <filesystem>
#include <string>

namespace rurize
{

namespace
{

// CoreAudio labels: 1 is left and 5 left surround; isRight takes 2 and 6, their right-hand
// partners.
bool isLeft(UInt32 label)
{
    return label == 1 || label == 5;
}

bool isRight(UInt32 label)
{
    return label == 2 || label == 6;
}

} // namespace

CSurroundGroupMovieInstance::CSurroundGroupMovieInstance(const std::map<SInt32, CURLRef>& group)
    : CMovieInstance(false)
{
    build(group);
}

CSurroundGroupMovieInstance::CSurroundGroupMovieInstance(const CURLRef& descriptionFile)
    : CMovieInstance(false)
{
    std::string path;
    try {
        path = descriptionFile->getPath(kCFURLPOSIXPathStyle)->getUTF8String();
    } catch (const CException&) {
        return;
    }
    std::error_code error;
    // The error_code overload reports a missing file without throwing, and the size is checked
    // before the contents are read into memory.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxSurroundGroupDescriptionBytes)
        return;
    CFScoped<CFStringRef> cfPath(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(path.data()),
        CFIndex(path.size()), kCFStringEncodingUTF8, false));
    CFScoped<CFURLRef> url(cfPath.get()
            ? CFURLCreateWithFileSystemPath(nullptr, cfPath.get(), kCFURLPOSIXPathStyle, false)
            : nullptr);
    CFDataRef read = nullptr;
    SInt32 status = 0;
    if (!url.get()
        || !CFURLCreateDataAndPropertiesFromResource(nullptr, url.get(), &read, nullptr, nullptr, &status))
        return;
    CFScoped<CFDataRef> data(read);
    if (!data.get())
        return;
    std::map<SInt32, CURLRef> group;
    for (const auto& [label, memberPath] :
        surroundGroupMembers(CFDataGetBytePtr(data.get()), std::size_t(CFDataGetLength(data.get())))) {
        group[label]
            = CURLRef(new CURL(CStringRef(new CString(memberPath.c_str(), kCFStringEncodingUTF8)), false));
    }
    build(group);
}

CSurroundGroupMovieInstance::~CSurroundGroupMovieInstance() noexcept(false)
{
    // The copied tracks go before the members whose samples they refer to.
    if (Movie movie = getMovie()) {
        // Index 1 is taken each time because the remaining tracks move down after a disposal.
        while (Track track = GetMovieIndTrack(movie, 1))
            DisposeMovieTrack(track);
    }
    m_members.clear();
}

void CSurroundGroupMovieInstance::build(const std::map<SInt32, CURLRef>& group)
{
    // Walks the fixed label list rather than the map, so members open in that order and a label
    // outside the list is ignored.
    for (const SInt32 label : kSurroundGroupLabels) {
        const auto found = group.find(label);
        if (found == group.end())
            continue;
        CMovieInstanceRef member(new CMovieInstance(found->second, true, 5, false));
        // Recorded before the track is looked for, so a member with nothing to copy is still
        // listed and kept open.
        m_members.emplace_back(label, member);
        const OSType kind = label == -1 ? 'eyes' : 'ears';
        Track source = GetMovieIndTrackType(
            member->getMovie(), 1, kind, movieTrackCharacteristic | movieTrackEnabledOnly);
        if (!source)
            continue; // nothing of that kind to copy
        Track copied = copyTrack(source, nullptr, 0, 0, -1, 0, false);
        if (label != -1)
            relabel(copied, label);
    }
}

// Marks one channel of the track's first sample description as label and sets the others to 0,
// CoreAudio's unused label. A layout without channels is left alone.
void CSurroundGroupMovieInstance::relabel(Track track, SInt32 label)
{
    Media media = track ? GetTrackMedia(track) : nullptr;
    if (!media)
        return;
    CHandleRef description(new CHandle(0));
    auto sound = reinterpret_cast<SoundDescriptionHandle>(description->getHandle());
    GetMediaSampleDescription(media, 1, description->getHandle());
    CAudioChannelLayoutRef layout(new CAudioChannelLayout(sound));
    // One description per channel, whether the layout is given by tag, bitmap or descriptions.
    CAudioChannelLayoutRef expanded
        = CAudioChannelLayout::createFromLayout(layout->getLayout(), layout->getSize());
    AudioChannelLayout* channels = expanded->getLayout();
    channels->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    const UInt32 count = channels->mNumberChannelDescriptions;
    if (count == 0)
        return;
    UInt32 chosen = count;
    for (UInt32 i = 0; i < count && chosen == count; ++i)
        if (SInt32(channels->mChannelDescriptions[i].mChannelLabel) == label)
            chosen = i;
    // With no exact match, a channel of the same side will do. Label 5 on a stereo file labelled
    // 1, 2 picks the first channel, and the labels become 5, 0.
    for (UInt32 i = 0; i < count && chosen == count; ++i) {
        const UInt32 has = channels->mChannelDescriptions[i].mChannelLabel;
        if ((isLeft(has) && isLeft(UInt32(label))) || (isRight(has) && isRight(UInt32(label))))
            chosen = i;
    }
    // Failing both, the first channel is used, as for a one-channel file labelled 42 that is to
    // become 3.
    if (chosen == count)
        chosen = 0;
    for (UInt32 i = 0; i < count; ++i)
        channels->mChannelDescriptions[i].mChannelLabel = i == chosen ? AudioChannelLabel(label) : 0;
    // This changes the local copy of the description; the media sees the new layout when the copy
    // is set on it.
    QTSoundDescriptionSetProperty(sound, 'sdes', 'clay', expanded->getSize(), channels);
    SetMediaSampleDescription(media, 1, description->getHandle());
}

} // namespace rurize
