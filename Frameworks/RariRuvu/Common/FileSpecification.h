#pragma once
// File specifications (FSSpec) of files the rest of the system knows by URL or path, for the
// movie layer and the file-kind classifier, and the small file utilities beside them.
//
// A file that does not exist gives false; an existing file whose facts cannot be read throws
// CUtilityException (type 10, subtypes 1 and 0).

#include "CString.h"
#include "CURL.h"

#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/MacTypes.h>
#include <CoreServices/FileRefs.h>

#include <functional>
#include <string>

namespace rurize
{

bool getFSSpecForPath(const char* utf8Path, FSSpec* spec);
bool getFSSpecForStringPath(const CStringRef& path, FSSpec* spec);
// An empty reference throws the null-reference error.
bool getFSSpecForURL(const CURLRef& url, FSSpec* spec);
bool getFSSpecForCFURL(CFURLRef url, FSSpec* spec);
bool getFSSpecForFSRef(const FSRef& ref, FSSpec* spec);

// A URL for a file name that does not exist yet, in folder (the temporary folder when empty).
// Another process may take the name before it is used: createTemporaryFile is the safe form.
CURLRef createUniqueFileURL(const CURLRef& folder);
// Creates a new, empty file exclusively under a unique name and answers its URL; throws type 1
// "could not create temporary file '%s'" when that fails for another reason than the name.
CURLRef createTemporaryFile(const CURLRef& folder);
// The folder of a four-character folder type: 'mdoc' documents, 'temp' temporary items, 'asup'
// application support, 'pref' preferences (the XDG folders). A type we do not know, or a folder
// that does not exist, throws.
CURLRef createFolderURL(OSType folderType);
// The file fileName inside folder: the name is one path component ("/" in it stays escaped);
// "", "." and ".." throw type 1 "not a file name: '%s'".
CURLRef createFileURLInFolder(const CURLRef& folder, const CStringRef& fileName);
// Removes the file; failure throws "failed to delete file %s, error = %d".
void deleteFile(const CURLRef& url);

// Asks the user for one existing file with the standard open dialog (main thread) and writes
// its FSSpec into *spec. Answers noErr; userCanceledErr when the user cancels; the file
// calls' status when no FSSpec can be made for the chosen file (fnfErr when it has gone);
// paramErr for a null spec; unimpErr in a process without a widget application.
OSStatus getFile(FSSpec* spec);

// The dialog behind getFile: answers the chosen file's UTF-8 path, "" when the user cancels.
using FileChooser = std::function<std::string()>;
// Puts chooser in place of the dialog (tests); an empty one puts the dialog back.
void setFileChooserForGetFile(FileChooser chooser);

} // namespace rurize
