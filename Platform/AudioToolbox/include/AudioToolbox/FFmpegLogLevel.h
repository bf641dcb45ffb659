#pragma once
// Our own: FFmpeg's log level, one for the whole process. FFmpeg prints what its level lets
// through to standard error, whoever called it; the audio-file decoders set it as they load the
// libraries, and every other user of FFmpeg calls this before its first FFmpeg call. Errors and
// worse reach the terminal, nothing below them.

namespace ffmpegfile
{

// Loads the libraries when no decoder has yet; any thread, any number of times.
void setProcessLogLevel();

} // namespace ffmpegfile
