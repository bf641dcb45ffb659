#pragma once
// The document model's time base for audio sources: each source converts its sync points through
// a LoopTimeMapper at the file's tempo and rate and keeps them in a LoopMarkerContainer. The
// program calls this once at start-up, before it opens files; tests call it in their set-up.

void InstallDocumentAudioSourceTimeBase();
