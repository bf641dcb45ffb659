#pragma once
// A writer node that stores the lines it passes on in an image file named by "FileName" expanded
// for the frame, and labels itself with that name. The file is always written whole: lines the
// render does not read are written at finish. With "Passthrough" 1 (its clones) it writes nothing.

#include "ILfx.h"

#include <cstdint>
#include <memory>

namespace Glimmard
{

class ILimage;
struct ILlabel;

class ILfileout : public ILfx
{
public:
    ILfileout();
    ~ILfileout() override;

    int setup(float t) override;
    int setROI(ILrect& rect) override;
    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    int finish() override;
    ILfx* instantiate() override;

private:
    // Takes the input's next line and writes it; copies the ROI part into `to` when given.
    int writeNext(const ILlines* to);
    std::unique_ptr<ILimage> m_image;
    std::int32_t m_linesWritten = 0;
    ILlabel* m_label = nullptr;
    float m_frame = 0;
    bool m_passthrough = false;
};

} // namespace Glimmard
