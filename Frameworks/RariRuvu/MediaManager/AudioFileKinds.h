#pragma once
// The audio file kinds a caller takes together. Main thread or any.

#include <QString>

// Whether AudioSource::isFileAIFF, isFileWAVE or isFileCAF answers yes, with the file read at
// most once (for its type code, when the extension names none of them): a folder walk over many
// other files asks this once per file.
bool IsFileAIFFWAVEOrCAF(const QString& path);
