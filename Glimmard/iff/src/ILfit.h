#pragma once
// A node that scales its input to fit "XSize" x "YSize" keeping the aspect ratio, through an
// inner resampler, and centres the result in that size through an inner crop (padding with
// transparent black). The inner nodes exist only while the sizes differ; the fit owns them.

#include "ILfx.h"

namespace Glimmard
{

class ILcrop;
class ILresampler;

class ILfit : public ILfx
{
public:
    ILfit();
    ~ILfit() override;
    int setup(float t) override;
    int setROI(ILrect& rect) override;
    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    ILfx* instantiate() override;

    ILresampler* resampler() const { return m_resampler; }
    ILcrop* crop() const { return m_crop; }

private:
    void deleteInner();
    ILresampler* m_resampler = nullptr;
    ILcrop* m_crop = nullptr;
};

} // namespace Glimmard
