#pragma once
// The source node a graph reads image files with. It expands its "FileName" for the frame; when
// the expanded name is the label of another node of the graph (a file output's), it reads that
// node's lines through a connector without opening a file; otherwise it owns an ILimgin for the
// file. A "PreviewScale" other than 1 puts a resampler behind it. A name holding '@', '#', '%',
// '|' or ':' makes the node depend on time.

#include "ILfx.h"

namespace Glimmard
{

class ILimgin;
class ILconnector;
class ILresampler;
struct ILlabel;

class ILfilein : public ILfx
{
public:
    ILfilein();
    ~ILfilein() override;

    int setup(float t) override;
    int setROI(ILrect& rect) override;
    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    int finish() override;
    ILfx* instantiate() override;

    ILimgin* innerInput() const { return m_inner; }
    ILresampler* preview() const { return m_preview; }
    ILfx* chainEnd() const { return m_chainEnd; }

private:
    void releaseInner();
    ILimgin* m_inner = nullptr;
    ILresampler* m_preview = nullptr;
    ILconnector* m_source = nullptr;
    ILfx* m_chainEnd = nullptr;
    bool m_supplied = false;
    ILlabel* m_label = nullptr;
    float m_frame = 0;
};

} // namespace Glimmard
