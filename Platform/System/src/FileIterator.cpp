// Folder iterators over readdir: one directory stream per iterator, read as the caller asks.

#include <CoreServices/FileRefs.h>

#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>

// Owned by the caller from FSOpenIterator until FSCloseIterator. The folder stream keeps the read
// position between bulk calls.
struct OpaqueFSIterator {
    DIR* folder = nullptr;
    std::string path; // with a trailing slash
};

extern "C" {

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator)
{
    if (!iterator)
        return paramErr;
    *iterator = nullptr;
    // The path must end inside the record, because stat and opendir read it as a C string.
    if (!container || iteratorFlags != kFSIterateFlat
        || !std::memchr(container->path, 0, sizeof container->path))
        return paramErr;
    const char* path = reinterpret_cast<const char*>(container->path);
    struct stat info {
    };
    // stat follows symbolic links, so a link to a folder can be opened too.
    if (::stat(path, &info) != 0)
        return fnfErr;
    if (!S_ISDIR(info.st_mode))
        return dirNFErr;
    auto* opened = new (std::nothrow) OpaqueFSIterator;
    if (!opened)
        return memFullErr;
    opened->folder = ::opendir(path);
    if (!opened->folder) {
        delete opened;
        return fnfErr;
    }
    opened->path = path;
    if (opened->path.empty() || opened->path.back() != '/')
        opened->path += '/';
    *iterator = opened;
    return noErr;
}

// Fills the caller's arrays from where the last call stopped. With five entries and room for
// three, the calls yield three, then two, both with noErr, and the third returns errFSNoMoreItems.
// The specs and names arrays are not filled.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
    Boolean* containerChanged, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfos, FSRef* refs,
    FSSpec* /*specs*/, HFSUniStr255* /*names*/)
{
    if (!iterator || !actualObjects)
        return paramErr;
    *actualObjects = 0;
    if (containerChanged)
        *containerChanged = false;
    while (*actualObjects < maximumObjects) {
        const dirent* entry = ::readdir(iterator->folder);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string full = iterator->path + entry->d_name;
        FSRef ref;
        // An entry whose path and terminator do not fit into an FSRef is left out.
        if (full.size() >= sizeof ref.path)
            continue;
        std::memcpy(ref.path, full.c_str(), full.size() + 1);
        // On failure the counter has not moved, so the next entry reuses this slot and the arrays
        // stay free of gaps.
        if (catalogInfos && whichInfo != kFSCatInfoNone
            && FSGetCatalogInfo(&ref, whichInfo, &catalogInfos[*actualObjects], nullptr, nullptr, nullptr)
                != noErr)
            continue; // gone meanwhile
        if (refs)
            refs[*actualObjects] = ref;
        ++*actualObjects;
    }
    return *actualObjects == 0 ? OSErr(errFSNoMoreItems) : OSErr(noErr);
}

OSErr FSCloseIterator(FSIterator iterator)
{
    if (!iterator)
        return paramErr;
    ::closedir(iterator->folder);
    delete iterator;
    return noErr;
}

} // extern "C"
