#pragma once
// rurize::CSurroundGroupMovieInstance: one surround movie assembled from a group of files, one
// mono (or stereo) sound file per surround channel and optionally a movie for the picture. Each
// member's first enabled sound track is copied in and relabelled as the channel it stands for.
// The members stay open as long as the group movie.

#include "CMovieInstance.h"
#include "SurroundGroupDescription.h"

#include <map>
#include <utility>
#include <vector>

namespace rurize
{

class CSurroundGroupMovieInstance : public CMovieInstance
{
public:
    // Members by channel label (-1: the picture). Raises what opening a member or copying its
    // track raises.
    explicit CSurroundGroupMovieInstance(const std::map<SInt32, CURLRef>& group);
    // From a description file; a file that is missing, too large or not a surround-group
    // description gives an empty movie.
    explicit CSurroundGroupMovieInstance(const CURLRef& descriptionFile);
    ~CSurroundGroupMovieInstance() noexcept(false) override;

    // Every member opened, with its label, in the order opened.
    const std::vector<std::pair<SInt32, CMovieInstanceRef>>& getMembers() const noexcept { return m_members; }

private:
    void build(const std::map<SInt32, CURLRef>& group);
    void relabel(Track track, SInt32 label);

    std::vector<std::pair<SInt32, CMovieInstanceRef>> m_members;
};

} // namespace rurize
