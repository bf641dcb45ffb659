#pragma once
// The base of the image library's processing nodes. Nodes form chains that stream scanlines: a
// consumer pulls a node's result one line at a time and the node pulls what it needs from its
// single input. init sets a chain up for a frame and carries the region of interest (ROI) from
// the consumers to the sources, once per node and render generation. Parameters are texts in the
// node's property list, read as numbers or evaluated as expressions in the node's scope. A graph
// (ILgraph.h) owns nodes; one thread builds and renders a graph at a time.

#include "ILproplist.h"
#include "XLnode.h"
#include "XLscope.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Glimmard
{

class FLtaglist;
class ILgraph;
class ILtee;

struct ILrect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    bool operator==(const ILrect&) const = default;
};

// What a node delivers. Set-up copies it whole from the input before the node's own setup().
struct ILimageDesc {
    std::int32_t width = 0; // pixels
    std::int32_t height = 0;
    std::uint32_t channels = 0; // bit 0 alpha; 14 three colour channels, 4 grey
    std::int32_t bytesPerChannel = 0; // 1, 2 or 4
    std::int32_t depth = 0; // a float depth channel exists
    std::int32_t auxCount = 0;
    std::int32_t auxBytes = 0; // per aux channel
    std::uint32_t colourSpace = 0;
    float time = 0;
    std::int32_t timeDependent = 1;
    ILrect roi; // what this node delivers in the current pass
    ILrect dataWindow; // where the non-zero pixels are
    std::int32_t colourPixelBytes = 0;
    std::int32_t depthPixelBytes = 0;
    std::int32_t auxPixelBytes = 0;
    std::int32_t colourLineBytes = 0; // pixel bytes x ROI width
    std::int32_t depthLineBytes = 0;
    std::int32_t auxLineBytes = 0;
    float aspect = 1.0f;
    std::shared_ptr<const FLtaglist> extras; // header items travelling with the image

    bool hasColour() const { return (channels & 15u) != 0; }
    // Fills the pixel and line byte counts from the channels and the ROI width.
    void computeSizes();
};

// One line of the ROI; a node fills only the lines its description has.
struct ILlines {
    void* colour = nullptr; // four channels of bytesPerChannel per pixel
    float* depth = nullptr;
    void* aux = nullptr;
};

// The rectangle clipped to a width x height image as init clips a consumer's request: a part
// left of or above the image is cut off; one wholly right of (below) it becomes an empty
// rectangle at the last column (row).
ILrect ILclipRect(const ILrect& rect, int width, int height);

// init's rectangle: none for the whole image, or this for set-up only.
inline const ILrect* const kILsetupOnly = reinterpret_cast<const ILrect*>(~std::uintptr_t(0));
// init's generation that clears the node's generations and runs again with the old one.
constexpr std::uint32_t kILrestart = ~std::uint32_t(0);

enum ILfxType : std::int32_t {
    kILfxBase = 0,
    kILfxSetBytes = 3,
    kILfxCrop = 9,
    kILfxFileIn = 15,
    kILfxFileOut = 16,
    kILfxFit = 17,
    kILfxResampler = 35,
    kILfxTee = 45,
    kILfxBranch = 46,
};

enum ILfxError : std::int32_t {
    kILnoError = 0,
    kILnotConnected = 1,
    kILconnectionFailed = 2,
    kILnotInitialized = 3,
    kILnoFile = 4,
    kILinterrupted = 5,
    kILfilterNotFound = 6,
    kILunknownVariable = 7,
    kILinvalidExpression = 8,
    kILsystemError = 50,
    kILsystemError2 = 51,
};

struct ILexpressionDeleter {
    void operator()(XLexpressionHolder* holder) const;
};
using ILexpression = std::unique_ptr<XLexpressionHolder, ILexpressionDeleter>;

class ILfx
{
public:
    ILfx();
    // Splices the node's input to its consumer, drops its labels and its tee, and leaves the
    // graph's node list.
    virtual ~ILfx();
    ILfx(const ILfx&) = delete;
    ILfx& operator=(const ILfx&) = delete;

    // The next line of the ROI, going up in y: 0, or -1 on failure.
    virtual int getLine(const ILlines& lines);
    // Passes over n lines without producing them.
    virtual int skipLines(int n);
    // The render pass is over.
    virtual int finish();
    // Called on each node of a chain before the chain is deleted.
    virtual void release() { }
    // A new node of the same class, default parameters, unconnected; none when the class has
    // no way to make one.
    virtual ILfx* instantiate();
    // Proxies answer for the node they stand for.
    virtual ILfx* input(int i);
    // The image description for time t, from the parameters and the input's description
    // already copied in: 0 on success.
    virtual int setup(float t);
    // rect (already clipped to this image) is what the consumer reads; rewrite it into what
    // is needed from the input. 0: propagate it; above 0: handled here; below 0: failure.
    virtual int setROI(ILrect& rect);
    ILfx* upstream() { return inputNode; }

    // Sets the node up for time t and propagates rect (none: the whole image; kILsetupOnly:
    // set-up only) in generation (0: the next one; kILrestart: run again). 0 or -1.
    int init(float t, const ILrect* rect, std::uint32_t generation);

    // Chain operations. connect shares a source that has a consumer through a tee; 0.
    int connect(ILfx* source);
    // Detaches the input; -1 when the chain was inconsistent (it is repaired), else 0.
    int disconnect();
    // Puts this node between source and source's consumer.
    void insertAfter(ILfx* source);
    // Splices this node out of its chain, leaving it unconnected.
    void remove();
    // Deletes the node and everything upstream of it, the farthest first.
    static void deleteChain(ILfx* node);

    // Parameters; each updates the node's variables first. -1 with error 7 (missing) or 8
    // (does not parse) and out = 0.
    int number(const char* name, float& out);
    int integer(const char* name, int& out);
    int lengthX(const char* name, float& out);
    int lengthY(const char* name, float& out);
    int pixelsX(const char* name, int& out);
    int pixelsY(const char* name, int& out);
    bool degrade();
    ILexpression expression(const char* name);
    // "XPixelSize" and "YPixelSize"; 1 when missing, invalid or not above 0.
    void pixelSizes(float& x, float& y);
    static void scalePixelSizes(ILproplist& properties, float sx, float sy);
    void updateVariables();

    void setError(int code);
    int error() const { return errorCode; }
    // "(QelFx<code>) <text>"; valid until the next error text is asked for on this thread.
    const char* errorText() const;
    void printError(const char* prefix) const;

    bool isTee() const { return type == kILfxTee; }
    bool isBranch() const { return type == kILfxBranch; }

    // The chain and the graph. Fields are open to the node classes and the graph.
    ILfx* nextNode = nullptr; // graph's node list
    ILfx* previousNode = nullptr;
    ILproplist properties;
    ILfx* inputNode = nullptr;
    ILfx* upstreamSnapshot = nullptr;
    ILfx* predecessor = nullptr;
    ILfx* output = nullptr;
    ILgraph* graph = nullptr;
    std::int32_t generator = 0;
    std::int32_t writer = 0;
    std::int32_t transparent = 0;
    XLscope scope;
    ILimageDesc desc;
    std::int32_t unitOverride = 0;
    ILtee* tee = nullptr; // on a shared node its tee; on a branch the tee it reads
    std::uint32_t generation = 0;
    std::int32_t type = kILfxBase;
    std::int32_t errorCode = 0;
    std::vector<ILfx*> instances; // clones made from this node
    ILfx* prototype = this;
    std::uint32_t instanceId = 0;
    std::uint32_t setupGeneration = 0;
    std::uint32_t roiGeneration = 0;

    // Re-declares "__scope" after the scope's variables were replaced.
    void declareScopeVariable();

private:
    int evaluateText(const char* text, float& out);
    float pixelSize(const char* name);
};

// A stand-in for a source node, connected to it at once; upstream walks pass through it.
class ILconnector : public ILfx
{
public:
    // In source's graph.
    static ILconnector* make(ILfx* source);
    ILconnector();
    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    int finish() override;
    ILfx* instantiate() override;
    ILfx* input(int i) override;
    int setup(float t) override;
    int setROI(ILrect&) override { return 0; }
};

// i / 255 and i / 65535, made on first use.
const float* byteToFloat();
const float* wordToFloat();

} // namespace Glimmard
