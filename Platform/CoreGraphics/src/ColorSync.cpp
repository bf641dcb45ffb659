/*
 * Opens colour profiles through Little CMS and hands out their tagged elements as raw bytes. Bytes
 * from memory, a file or the X server's root window all pass through one helper, which builds the
 * profile object around them. The element calls then query the handle in that object until
 * CMCloseProfile ends both. Open calls clear the caller's pointer once their arguments are found
 * non-null, so a later failure leaves it null.
 */
#include <ColorSync/ColorSync.h>

#include <lcms2.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

struct OpaqueCMProfileRef {
    std::vector<uint8_t> bytes; // kept for as long as the profile reads from them
    cmsHPROFILE handle = nullptr;
};

namespace
{

// The largest profile property read from the X server, in 32-bit units (64 MB).
constexpr uint32_t kMaxPropertyWords = 16u << 20;

// Takes over the bytes and stores a profile only on success. The size limit is there because
// Little CMS takes a 32-bit length, which a larger size would be cut down to.
CMError openBytes(CMProfileRef* profile, std::vector<uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return cmProfileError;
    auto* p = new (std::nothrow) OpaqueCMProfileRef;
    if (!p)
        return cmProfileError;
    // Moved into the object before opening, so the address given to Little CMS belongs to storage
    // that lives as long as the handle.
    p->bytes = std::move(bytes);
    p->handle = cmsOpenProfileFromMem(p->bytes.data(), cmsUInt32Number(p->bytes.size()));
    if (!p->handle) {
        delete p;
        return cmProfileError;
    }
    *profile = p;
    return noErr;
}

// The root window's _ICC_PROFILE property of screen 0; empty when there is none.
std::vector<uint8_t> rootWindowProfile()
{
    std::vector<uint8_t> bytes;
    if (!std::getenv("DISPLAY"))
        return bytes;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect reports failure through the connection's error state, and even a failed
    // connection must be disconnected to free it.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return bytes;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem > 0) {
        const xcb_window_t root = screens.data->root;
        static const char kName[] = "_ICC_PROFILE";
        // The 1 asks for the atom only if it already exists, so looking does not create it. sizeof
        // counts the terminating zero, hence the - 1.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr), &std::free);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(c,
                    xcb_get_property(c, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyWords),
                    nullptr),
                &std::free);
            // Format 8 means the value is a run of bytes; an absent property has format 0.
            if (reply && reply->format == 8) {
                const int length = xcb_get_property_value_length(reply.get());
                const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
                if (length > 0 && value)
                    bytes.assign(value, value + length);
            }
        }
    }
    xcb_disconnect(c);
    return bytes;
}

} // namespace

CMError CMOpenProfile(CMProfileRef* profile, const CMProfileLocation* location)
{
    if (!profile || !location)
        return cmParameterError;
    *profile = nullptr;
    if (location->locType == cmBufferBasedProfile) {
        if (!location->buffer)
            return cmParameterError;
        const auto* begin = static_cast<const uint8_t*>(location->buffer);
        return openBytes(profile, std::vector<uint8_t>(begin, begin + location->size));
    }
    if (location->locType == cmPathBasedProfile && location->path) {
        std::ifstream in(location->path, std::ios::binary);
        if (!in)
            return cmProfileError;
        // Stream buffer iterators read each byte unaltered, with no skipping of whitespace. An
        // empty file ends as cmProfileError in openBytes.
        return openBytes(profile, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    return cmParameterError;
}

CMError CMGetProfileByAVID(CMDisplayIDType, CMProfileRef* profile)
{
    if (!profile)
        return cmParameterError;
    *profile = nullptr;
    std::vector<uint8_t> bytes = rootWindowProfile();
    if (bytes.empty())
        return cmProfileNotFound;
    return openBytes(profile, std::move(bytes));
}

CMError CMProfileElementExists(CMProfileRef profile, OSType tag, Boolean* found)
{
    if (!profile || !found)
        return cmParameterError;
    *found = cmsIsTag(profile->handle, cmsTagSignature(tag)) ? 1 : 0;
    return noErr;
}

CMError CMGetTaggedElement(CMProfileRef profile, OSType tag, UInt32* elementSize, void* elementData)
{
    if (!profile || !elementSize)
        return cmParameterError;
    // Asked first because cmsReadRawTag returns 0 for a missing tag and for a failed read alike;
    // after this check, 0 means damage.
    if (!cmsIsTag(profile->handle, cmsTagSignature(tag)))
        return cmElementTagNotFound;
    const cmsUInt32Number size = cmsReadRawTag(profile->handle, cmsTagSignature(tag), nullptr, 0);
    if (size == 0)
        return cmProfileError;
    if (!elementData) {
        *elementSize = size;
        return noErr;
    }
    // A buffer that is too small gets nothing written, and *elementSize keeps the caller's value.
    if (*elementSize < size)
        return cmParameterError;
    const cmsUInt32Number copied = cmsReadRawTag(profile->handle, cmsTagSignature(tag), elementData, size);
    if (copied == 0)
        return cmProfileError;
    *elementSize = copied;
    return noErr;
}

CMError CMCloseProfile(CMProfileRef profile)
{
    if (!profile)
        return cmParameterError;
    // The handle goes before the bytes it was opened on.
    cmsCloseProfile(profile->handle);
    delete profile;
    return noErr;
}
