// libFuzzer target: node parameters as a script reads them from outside. Each input line is
// "<op><key>=<value>": d defines, s sets, n defines as none, e erases, p defines in the graph's
// list; then every key is read back through the parent chain, and values made of arithmetic
// alone are read as node parameters (numbers or expressions over the node's variables), which
// rules out loops, so every evaluation ends.

#include "ILfx.h"
#include "ILproplist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace Glimmard;

class Node : public ILfx
{
public:
    int setup(float) override
    {
        desc.width = 64;
        desc.height = 32;
        desc.channels = 15;
        desc.bytesPerChannel = 1;
        return 0;
    }
};

// No loop or call can be written with these: evaluation ends.
bool arithmeticOnly(const std::string& text)
{
    for (const char c : text)
        if (!std::strchr("0123456789.+-*/() whtcxy", c) || c == '\0')
            return false;
    return text.size() < 256;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    ILproplist graph;
    Node node;
    node.properties.setParent(&graph);
    if (node.init(1.0f, kILsetupOnly, 1) != 0)
        std::abort();
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.size() < 2)
            continue;
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            continue;
        keys.push_back(key);
        switch (line[0]) {
        case 'd':
            if (node.properties.define(key.c_str(), value.c_str()) != 0 || !node.properties.find(key.c_str()))
                std::abort();
            break;
        case 's':
            (void)node.properties.set(key.c_str(), value.c_str());
            break;
        case 'n':
            (void)node.properties.define(key.c_str(), nullptr);
            if (node.properties.get(key.c_str()))
                std::abort();
            break;
        case 'e':
            if (ILproplist::Entry* entry = node.properties.find(key.c_str()))
                node.properties.erase(entry);
            break;
        case 'p':
            (void)graph.define(key.c_str(), value.c_str());
            break;
        default:
            break;
        }
    }
    for (const std::string& key : keys) {
        const char* value = node.properties.get(key.c_str());
        if (value && arithmeticOnly(value)) {
            float number = 0;
            (void)node.number(key.c_str(), number);
        }
    }
    ILproplist copy;
    (void)copy.inherit(node.properties);
    for (const std::string& key : keys)
        if (copy.holds(key.c_str()) != node.properties.holds(key.c_str()))
            std::abort();
    // "::name = ..." makes process-wide variables; each input starts without them.
    destroyScope(globalScope());
    return 0;
}
