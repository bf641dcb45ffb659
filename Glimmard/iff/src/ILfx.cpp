/*
 * Links image nodes into chains and runs the two passes that prepare them for rendering. init
 * first brings the input's description down into desc, publishes it as scope variables and calls
 * setup; it then clips the consumer's rectangle and sends it upstream through setROI. Both passes
 * are stamped with a generation number, so a node reached twice in one render does the work once.
 * Parameter readers evaluate property texts against those variables, so their results depend on
 * the current desc. A chain link is held at both ends, inputNode and output, and the linking
 * methods must change the two together.
 */
#include "ILfx.h"

#include "FLerror.h"
#include "FLlock.h"
#include "ILgraph.h"
#include "ILtee.h"
#include "XLinterpreter.h"
#include "XLparser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

namespace
{

constexpr const char* kErrorDomain = "QelFx";

// The two system error codes have no entry here, because setError and errorText handle them before
// consulting this table.
const char* errorTableText(int code)
{
    switch (code) {
    case kILnoError:
        return "no error";
    case kILnotConnected:
        return "fx node is not connected";
    case kILconnectionFailed:
        return "connection failed";
    case kILnotInitialized:
        return "fx node not initialized";
    case kILnoFile:
        return "no file";
    case kILinterrupted:
        return "interrupted";
    case kILfilterNotFound:
        return "filter not found";
    case kILunknownVariable:
        return "unknown variable";
    case kILinvalidExpression:
        return "invalid expression";
    default:
        return "unknown error";
    }
}

// Only reports the mismatch; callers carry on and repair the links at their own end.
void corruptedChain()
{
    std::fputs("internal error: corrupted fx chain\n", stderr);
}

// Digits and points with an optional leading minus: read as a number without the parser.
bool plainNumber(const char* text)
{
    const char* p = text;
    if (*p == '-')
        ++p;
    // An empty text or a lone minus is not a number and is left to the parser.
    if (!*p)
        return false;
    // Exponent forms such as "1e3" also fail this test and take the slower route through the
    // parser.
    for (; *p; ++p)
        if (!(*p >= '0' && *p <= '9') && *p != '.')
            return false;
    return true;
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Values outside the int range
// saturate; NaN compares false with 0 and so becomes INT32_MAX.
int nearest(float value)
{
    const double v = double(value);
    if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0)
        return v < 0 ? INT32_MIN : INT32_MAX;
    return int(std::lround(v));
}

// Does nothing when the lookup finds no variable or storage cannot be grown, so callers get no
// sign of failure.
void setVariable(XLscope* scope, const char* name, float value)
{
    XLvariable* variable = lookupVariable(scope, name, -1);
    if (!variable)
        return;
    // A variable may exist with no values yet. XLarrayGrow takes the pointer by address and may
    // change it, so the result must be stored back before writing.
    if (XLarrayCount(variable->values) == 0) {
        void* values = variable->values;
        if (!XLarrayGrow(XLpool::Values, &values, 1))
            return;
        variable->values = static_cast<float*>(values);
    }
    variable->values[0] = value;
}

// Rect clipped to an image of width x height as a consumer's request is.
ILrect clipped(ILrect r, int width, int height)
{
    // The cut-off part must come off the width before x is reset: x -10, w 50 becomes x 0, w 40.
    if (r.x < 0) {
        r.w += r.x;
        r.x = 0;
    }
    // With width 100, x 120 becomes x 99 and w 0, which keeps the origin inside the image.
    if (r.x >= width) {
        r.x = std::max(0, width - 1);
        r.w = 0;
    }
    if (r.y < 0) {
        r.h += r.y;
        r.y = 0;
    }
    if (r.y >= height) {
        r.y = std::max(0, height - 1);
        r.h = 0;
    }
    // Catches a width driven below zero by the left cut (x -60, w 50 leaves -10, so 0) and trims
    // what passes the right edge.
    r.w = std::max(0, std::min(r.w, width - r.x));
    r.h = std::max(0, std::min(r.h, height - r.y));
    return r;
}

} // namespace

ILrect ILclipRect(const ILrect& rect, int width, int height)
{
    return clipped(rect, width, height);
}

// Must run again whenever roi or the channel layout changes. Colour takes four channels even for
// grey: 2 bytes per channel and an ROI 100 wide give 8 bytes per pixel and 800 per line.
void ILimageDesc::computeSizes()
{
    colourPixelBytes = hasColour() ? 4 * bytesPerChannel : 0;
    depthPixelBytes = depth ? 4 : 0;
    auxPixelBytes = auxCount * auxBytes;
    colourLineBytes = colourPixelBytes * roi.w;
    depthLineBytes = depthPixelBytes * roi.w;
    auxLineBytes = auxPixelBytes * roi.w;
}

// The tree is freed through the holder, so it has to go before the holder itself.
void ILexpressionDeleter::operator()(XLexpressionHolder* holder) const
{
    deleteTree(holder);
    delete holder;
}

ILfx::ILfx()
{
    properties.setParent(nullptr);
    initScope(&scope);
    setParent(&scope, globalScope());
    // The resolver gets this node's address as its context, which stays valid because a node can
    // be neither copied nor moved.
    scope.resolver = &ILgraph::resolve;
    scope.resolverContext = this;
    scope.context = nullptr;
    declareScopeVariable();
}

// Stores the address of this node's scope in the variable's float array. Two floats give the eight
// bytes a 64-bit pointer needs, and memcpy moves the bytes without treating them as numbers.
void ILfx::declareScopeVariable()
{
    XLvariable* variable = lookupVariable(&scope, "__scope", -1);
    if (!variable)
        return;
    const std::uint32_t have = XLarrayCount(variable->values);
    if (have < 2) {
        void* values = variable->values;
        if (!XLarrayGrow(XLpool::Values, &values, 2 - have))
            return;
        variable->values = static_cast<float*>(values);
    }
    const XLscope* self = &scope;
    std::memcpy(variable->values, &self, sizeof self);
    variable->type = kXLpointer;
}

// The neighbours are joined to each other first, then labels, tee, clones, scope and graph entry
// are released. The graph steps come last because they still need this node's predecessor.
ILfx::~ILfx()
{
    // On a corrupted link the other end keeps what it really has.
    if (ILfx* in = inputNode) {
        if (in->output != this) {
            corruptedChain();
        } else {
            in->output = output;
            if (!output && in->isBranch())
                dropBranch(static_cast<ILbranch*>(in));
        }
    }
    if (ILfx* out = output) {
        if (out->inputNode != this)
            corruptedChain();
        else
            out->inputNode = inputNode;
    }
    inputNode = output = nullptr;
    ILgraph::dropLabels(this);
    // A branch's tee is its tee's, not its own.
    if (tee && !isBranch()) {
        ILtee* own = tee;
        tee = nullptr;
        delete own;
    }
    if (prototype != this) {
        auto& list = prototype->instances;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // Surviving clones become their own prototypes; otherwise their destructors would reach into
    // this node's freed instances list.
    for (ILfx* instance : instances)
        instance->prototype = instance;
    destroyScope(&scope);
    if (graph) {
        graph->unlink(this);
        // Nodes that were added after this one step over it.
        for (ILfx* n = graph->nodes; n; n = n->nextNode)
            if (n->predecessor == this)
                n->predecessor = predecessor;
    }
}

// Without an input, a generator reports success and leaves the buffers untouched, while another
// node fails.
int ILfx::getLine(const ILlines& lines)
{
    if (inputNode)
        return inputNode->getLine(lines);
    return generator ? 0 : -1;
}

int ILfx::skipLines(int n)
{
    return inputNode ? inputNode->skipLines(n) : 0;
}

int ILfx::finish()
{
    return inputNode ? inputNode->finish() : 0;
}

ILfx* ILfx::instantiate()
{
    std::fprintf(stderr, "internal error: node %d doesn't have an instanciation method\n", type);
    return nullptr;
}

ILfx* ILfx::input(int i)
{
    return i == 0 ? inputNode : nullptr;
}

int ILfx::setup(float)
{
    return 0;
}

int ILfx::setROI(ILrect&)
{
    return 0;
}

// Runs set-up at most once per generation, then the ROI pass at most once. A kILsetupOnly call
// stops between the two, and a later call in the same generation can still supply the rectangle.
int ILfx::init(float t, const ILrect* rect, std::uint32_t wanted)
{
    // Clearing the stamps makes both passes run again under the same generation number, so
    // upstream nodes already set up for it are not repeated.
    if (wanted == kILrestart) {
        const std::uint32_t old = generation;
        generation = setupGeneration = roiGeneration = 0;
        return init(t, rect, old);
    }
    // Zero is skipped on wrap-around because as an argument it means "the next one".
    if (wanted == 0) {
        wanted = generation + 1;
        if (wanted == 0)
            wanted = 1;
    }
    generation = wanted;
    if (setupGeneration != wanted) {
        desc.time = t;
        upstreamSnapshot = upstream();
        if (inputNode) {
            if (inputNode->isTee() || inputNode->isBranch()) {
                ILtee* shared = inputNode->isTee() ? static_cast<ILtee*>(inputNode) : inputNode->tee;
                ILfx* source = shared ? shared->inputNode : nullptr;
                // Example: another consumer set the source up for frame 10 and this node now asks
                // for frame 12 in the same generation. Reusing the source would deliver frame 10,
                // so a clone is sought, but only if the source is time dependent.
                if (source && source->graph && source->setupGeneration == wanted && source->desc.time != t
                    && source->desc.timeDependent) {
                    // The shared source already holds another time: this node needs a chain of
                    // its own. Without a clone it reads the shared one as it is.
                    std::uint32_t id = instanceId;
                    if (id == source->instanceId)
                        id = ILgraph::nextInstanceId();
                    if (ILfx* clone = ILgraph::instanceFor(inputNode, true, false, id);
                        clone && !clone->isBranch()) {
                        (void)disconnect();
                        (void)connect(clone);
                        // The new input has to be set up and copied from the beginning, hence the
                        // restart.
                        return init(t, rect, kILrestart);
                    } else if (clone) {
                        delete clone;
                    }
                }
            }
            // The consumer's rectangle is not known yet, so the input is set up alone and given
            // its full image as a provisional ROI. The ROI pass replaces it later.
            if (inputNode->setupGeneration != wanted) {
                if (inputNode->init(t, kILsetupOnly, wanted) != 0)
                    return -1;
                inputNode->desc.roi = ILrect { 0, 0, inputNode->desc.width, inputNode->desc.height };
                inputNode->desc.computeSizes();
            }
            desc = inputNode->desc;
            // The input may hold another time than the one asked for, so the copied value is
            // overwritten.
            desc.time = t;
            if (desc.bytesPerChannel == 0 || desc.width == 0 || desc.height == 0)
                std::fputs("internal error: null image node\n", stderr);
            desc.computeSizes();
            // Variables are refreshed here so that setup's expressions see the input's size, and
            // again after setup, which may have changed it.
            updateVariables();
        } else {
            // Deliberately oversized; the trimming after setup cuts it to the real image size.
            desc.dataWindow = ILrect { 0, 0, 65535, 65535 };
        }
        // Overrides the value copied from the input, so a node counts as time dependent unless its
        // setup says otherwise.
        desc.timeDependent = 1;
        if (setup(t) != 0)
            return -1;
        ILrect& window = desc.dataWindow;
        // A negative size stands for the full extent. It is replaced before the origin is
        // corrected, so x -5, w -1 in a width of 100 ends as x 0, w 95.
        if (window.w < 0)
            window.w = desc.width;
        if (window.h < 0)
            window.h = desc.height;
        if (window.x < 0) {
            window.w += window.x;
            window.x = 0;
        }
        if (window.x >= desc.width)
            window.x = window.w = 0;
        if (window.y < 0) {
            window.h += window.y;
            window.y = 0;
        }
        if (window.y >= desc.height)
            window.y = window.h = 0;
        window.w = std::min(window.w, desc.width - window.x);
        window.h = std::min(window.h, desc.height - window.y);
        desc.computeSizes();
        updateVariables();
        // Stamped only on success, so after a failed setup another call in the same generation
        // tries again.
        setupGeneration = wanted;
    }
    // The first rectangle of a generation wins; later ones are not looked at.
    if (rect == kILsetupOnly || roiGeneration == wanted)
        return 0;
    roiGeneration = wanted;
    const ILrect target
        = rect ? clipped(*rect, desc.width, desc.height) : ILrect { 0, 0, desc.width, desc.height };
    FL_ASSERT(target.w >= 0, "init", "ILfx");
    FL_ASSERT(target.h >= 0, "init", "ILfx");
    desc.roi = target;
    desc.computeSizes();
    // setROI rewrites a copy, because desc.roi must keep what this node delivers while request
    // becomes what it needs from its input.
    ILrect request = target;
    const int handled = setROI(request);
    if (handled == 0)
        return inputNode ? inputNode->init(t, &request, wanted) : 0;
    if (handled < 0)
        return -1;
    // A positive answer from setROI is accepted only from a node that has a tee or is transparent.
    return tee || transparent ? 0 : -1;
}

// Drops the old input first, so a null source simply detaches. A source without a consumer is
// linked directly; otherwise this node reads a new branch of the source's tee, which is made if
// there is none.
int ILfx::connect(ILfx* source)
{
    if (source == inputNode)
        return 0;
    if (ILfx* old = inputNode) {
        if (old->output != this)
            corruptedChain();
        // The detached input no longer feeds anything: handing it this node's consumer would
        // leave two nodes claiming one consumer.
        if (old->output == this)
            old->output = nullptr;
        inputNode = nullptr;
        // A branch exists to feed one consumer, so it is dropped once it has none.
        if (!old->output && old->isBranch())
            dropBranch(static_cast<ILbranch*>(old));
    }
    if (!source)
        return 0;
    if (!source->output) {
        inputNode = source;
        source->output = this;
        return 0;
    }
    ILtee* shared = source->isTee() ? static_cast<ILtee*>(source) : source->tee;
    if (!shared)
        shared = ILtee::make(source);
    ILbranch* branch = shared->newBranch();
    inputNode = branch;
    branch->output = this;
    return 0;
}

int ILfx::disconnect()
{
    ILfx* in = inputNode;
    if (!in)
        return 0;
    int status = 0;
    if (in->output != this) {
        corruptedChain();
        status = -1;
    } else {
        in->output = nullptr;
    }
    inputNode = nullptr;
    if (!in->output && in->isBranch())
        dropBranch(static_cast<ILbranch*>(in));
    return status;
}

// Overwrites both links without detaching old neighbours, so the node must be unconnected when
// this is called.
void ILfx::insertAfter(ILfx* source)
{
    if (!source)
        return;
    inputNode = source;
    output = source->output;
    if (output)
        output->inputNode = this;
    source->output = this;
}

void ILfx::remove()
{
    ILfx* in = inputNode;
    ILfx* out = output;
    if (in)
        in->output = out;
    if (out)
        out->inputNode = in;
    inputNode = output = nullptr;
    if (in && !out && in->isBranch())
        dropBranch(static_cast<ILbranch*>(in));
}

void ILfx::deleteChain(ILfx* node)
{
    // The nodes are collected before deletion starts, because each destructor rewrites the links
    // being walked.
    std::vector<ILfx*> chain;
    for (ILfx* n = node; n; n = n->inputNode)
        chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        ILfx* n = *it;
        n->release();
        if (n->isBranch() && !n->output) {
            dropBranch(static_cast<ILbranch*>(n));
        } else if (n->isBranch()) {
            // Its consumer is deleted next; the branch goes first so the tee can go with it.
            ILfx* consumer = n->output;
            consumer->inputNode = nullptr;
            n->output = nullptr;
            dropBranch(static_cast<ILbranch*>(n));
        } else {
            delete n;
        }
    }
}

// Sizes are published in pixel-size units: a width of 1920 with XPixelSize 2 gives w 960 and cx
// 480.
void ILfx::updateVariables()
{
    float xps = 1;
    float yps = 1;
    // Evaluated before the variables are set, so a pixel size expression that reads w sees its
    // previous value. pixelSize avoids number(), which would call back into this method without
    // end.
    pixelSizes(xps, yps);
    const float w = float(desc.width) / xps;
    const float h = float(desc.height) / yps;
    setVariable(&scope, "w", w);
    setVariable(&scope, "h", h);
    setVariable(&scope, "t", desc.time);
    setVariable(&scope, "frame", desc.time);
    setVariable(&scope, "cx", w * 0.5f);
    setVariable(&scope, "cy", h * 0.5f);
    setVariable(&scope, "bytes", float(desc.bytesPerChannel));
    setVariable(&scope, "space", float(desc.colourSpace));
    setVariable(&scope, "xps", xps);
    setVariable(&scope, "yps", yps);
    setVariable(&scope, "aspect", desc.aspect);
}

// Plain numbers skip the parser. The holder lives on the stack, so its tree is released by hand on
// both paths.
int ILfx::evaluateText(const char* text, float& out)
{
    if (plainNumber(text)) {
        out = std::strtof(text, nullptr);
        return 0;
    }
    XLexpressionHolder holder;
    const int parsed = XlexParse(&holder, text, &scope, 0);
    if (parsed != 0 || !holder.tree) {
        deleteTree(&holder);
        return -1;
    }
    out = evaluateHolder(&holder);
    deleteTree(&holder);
    return 0;
}

int ILfx::number(const char* name, float& out)
{
    updateVariables();
    out = 0;
    const char* text = properties.get(name);
    if (!text) {
        setError(kILunknownVariable);
        return -1;
    }
    if (evaluateText(text, out) != 0) {
        out = 0;
        setError(kILinvalidExpression);
        return -1;
    }
    return 0;
}

int ILfx::integer(const char* name, int& out)
{
    float value = 0;
    const int status = number(name, value);
    out = nearest(value);
    return status;
}

// Falls back to 1 without recording an error; requiring a positive finite value keeps the
// divisions in updateVariables valid.
float ILfx::pixelSize(const char* name)
{
    const char* text = properties.get(name);
    float value = 1;
    if (!text || evaluateText(text, value) != 0 || !std::isfinite(value) || value <= 0)
        return 1;
    return value;
}

void ILfx::pixelSizes(float& x, float& y)
{
    if (unitOverride) {
        x = y = 1;
        return;
    }
    x = pixelSize("XPixelSize");
    y = pixelSize("YPixelSize");
}

// Converts a length in units to pixels: 10 with XPixelSize 2 gives 20. unitOverride means the text
// is already in pixels. After a failure the result stays 0.
int ILfx::lengthX(const char* name, float& out)
{
    const int status = number(name, out);
    if (!unitOverride)
        out *= pixelSize("XPixelSize");
    return status;
}

int ILfx::lengthY(const char* name, float& out)
{
    const int status = number(name, out);
    if (!unitOverride)
        out *= pixelSize("YPixelSize");
    return status;
}

// Rounds after scaling: 1.5 at pixel size 3 is 4.5 and gives 5, where rounding first would give 6.
int ILfx::pixelsX(const char* name, int& out)
{
    float length = 0;
    const int status = lengthX(name, length);
    out = nearest(length);
    return status;
}

int ILfx::pixelsY(const char* name, int& out)
{
    float length = 0;
    const int status = lengthY(name, length);
    out = nearest(length);
    return status;
}

bool ILfx::degrade()
{
    // Tested first because a missing "Degrade" is normal, and integer() would record it as an
    // unknown variable.
    if (!properties.get("Degrade"))
        return false;
    int value = 0;
    return integer("Degrade", value) == 0 && value != 0;
}

// The caller owns the returned holder and its tree. On failure the result is null, the error code
// is set and a partly built tree is freed by the deleter.
ILexpression ILfx::expression(const char* name)
{
    updateVariables();
    const char* text = properties.get(name);
    if (!text) {
        setError(kILunknownVariable);
        return nullptr;
    }
    ILexpression holder(new XLexpressionHolder);
    if (XlexParse(holder.get(), text, &scope, 0) != 0 || !holder->tree) {
        setError(kILinvalidExpression);
        return nullptr;
    }
    return holder;
}

// Missing sizes count as 1, so the factor itself is stored. An expression is evaluated without a
// node's scope and replaced by the resulting number.
void ILfx::scalePixelSizes(ILproplist& properties, float sx, float sy)
{
    const auto scale = [&](const char* key, float factor) {
        if (const char* text = properties.get(key)) {
            const float value
                = plainNumber(text) ? std::strtof(text, nullptr) : float(XlexEvalFloat(text, nullptr));
            (void)properties.defineFloat(key, value * factor);
        } else {
            (void)properties.defineFloat(key, factor);
        }
    };
    scale("XPixelSize", sx);
    scale("YPixelSize", sy);
}

// System codes record the system's own error instead of a table text, and errorText makes the same
// distinction when reading it back.
void ILfx::setError(int code)
{
    errorCode = code;
    if (code == kILsystemError || code == kILsystemError2)
        FLsetSystemError();
    else
        FLsetError(code, kErrorDomain, errorTableText(code));
}

const char* ILfx::errorText() const
{
    if (errorCode == kILsystemError || errorCode == kILsystemError2)
        return FLerrorText();
    return FLerrorText(errorCode, kErrorDomain, errorTableText(errorCode));
}

void ILfx::printError(const char* prefix) const
{
    std::fprintf(stderr, "%s%s%s\n", prefix ? prefix : "", prefix ? ": " : "", errorText());
}

ILconnector::ILconnector()
{
    transparent = 1;
}

// The connector joins the source's graph before connecting. If the source already has a consumer,
// connect links it through a branch, so inputNode need not be the source itself.
ILconnector* ILconnector::make(ILfx* source)
{
    auto* connector = new ILconnector;
    if (source && source->graph) {
        connector->graph = source->graph;
        source->graph->adopt(connector);
        source->graph->linkFront(connector);
    }
    (void)connector->connect(source);
    return connector;
}

int ILconnector::getLine(const ILlines& lines)
{
    if (inputNode)
        return inputNode->getLine(lines);
    return generator ? 0 : -1;
}

int ILconnector::skipLines(int n)
{
    return inputNode ? inputNode->skipLines(n) : 0;
}

int ILconnector::finish()
{
    return inputNode ? inputNode->finish() : 0;
}

// Yields a new node of the input's class, not another connector.
ILfx* ILconnector::instantiate()
{
    return inputNode ? inputNode->instantiate() : nullptr;
}

ILfx* ILconnector::input(int i)
{
    return inputNode ? inputNode->input(i) : nullptr;
}

int ILconnector::setup(float)
{
    // init treats a nonzero result as failure, so an unconnected connector cannot be set up.
    if (!inputNode)
        return 1;
    // init has just forced this flag to 1; copying the input's value back keeps a still image from
    // being treated as changing with time.
    desc.timeDependent = inputNode->desc.timeDependent;
    return 0;
}

// The static is built once, even with concurrent first calls, and the pointer stays valid until
// program exit. Both ends are exact: 0 gives 0 and 255 gives 1.
const float* byteToFloat()
{
    static const auto table = [] {
        std::array<float, 256> values {};
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = float(i) / 255.0f;
        return values;
    }();
    return table.data();
}

const float* wordToFloat()
{
    static const auto table = [] {
        // At 65536 floats, 256 KB, the table is kept on the heap; the static owner holds it until
        // exit.
        auto values = std::make_unique<float[]>(65536);
        for (std::size_t i = 0; i < 65536; ++i)
            values[i] = float(i) / 65535.0f;
        return values;
    }();
    return table.get();
}

} // namespace Glimmard
