#pragma once
// A node that reads one image file line by line, by a name expanded for the frame (the library's
// own name syntax: pipes and standard streams too), or an image handed over already open.

#include "ILfx.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Glimmard
{

class ILimage;

// Header items the file nodes add to the image's own: the path, the version and the revision.
constexpr std::uint32_t kILtagName = 0x4E414D01; // NAM
constexpr std::uint32_t kILtagVersion = 0x56525304; // VRS
constexpr std::uint32_t kILtagRevision = 0x52455604; // REV

// The channel mask of an image file's flags, and the file flags of a mask (-1: none fits).
std::uint32_t ILmaskOfFileFlags(int flags);
int ILfileFlagsOfMask(std::uint32_t mask, bool depth);

class ILimgin : public ILfx
{
public:
    ILimgin();
    // Reads this image, already open, instead of opening one by name.
    explicit ILimgin(std::unique_ptr<ILimage> image);
    ~ILimgin() override;

    int setup(float t) override;
    int setROI(ILrect& rect) override;
    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    int finish() override;
    ILfx* instantiate() override { return nullptr; } // never cloned

    int users = 1; // file inputs reading through this one
    bool isOpen() const { return m_image != nullptr; }

private:
    void fail();
    std::unique_ptr<ILimage> m_image;
    bool m_supplied = false;
    std::int32_t m_linesRead = 0;
    std::int32_t m_pendingSkip = 0;
    float m_frame = 0;
    std::string m_path;
};

} // namespace Glimmard
