#pragma once
// Whether the playback framework previews a file or plays its timeline, for the code below it that
// draws differently while audio plays. The framework installs its answer at start; with none
// installed, nothing plays.

#include <functional>

// Any thread; an empty query removes it.
void InstallPlaybackActivityQuery(std::function<bool()> isAnythingPlaying);
bool isAnythingPlaying();
