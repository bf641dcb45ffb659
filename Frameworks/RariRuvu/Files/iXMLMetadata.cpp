/*
 * Reads single values out of a parsed iXML document by small path queries. Each accessor hands a
 * fixed path to _queryDoc, for the first match, or to _multiqueryDoc, for a joined list. Both go
 * through select, which parses the path into steps, searches the whole tree for the first step and
 * then narrows child by child. Nothing is cached, so each call searches the tree again.
 */
#include "iXMLMetadata.h"

#include "CString.h"
#include "XMLNodeAdditions.h"

#include <CoreFoundation/CFStringUTF8.h>
#include <CoreFoundation/CFTree.h>
#include <CoreFoundation/CFXMLNode.h>

#include <string>
#include <syslog.h>
#include <vector>

namespace
{

struct Step {
    std::string name;
    int position; // 1-based; 0 for all
};

// Understands a small part of XPath: names separated by slashes, each with an optional [n].
// ".//A[1]/B" gives A at position 1 and B at position 0. A null query gives no steps.
std::vector<Step> parseQuery(const char* query)
{
    std::vector<Step> steps;
    std::string text(query ? query : "");
    // The prefix is dropped without being recorded, because select looks for the first step at any
    // depth with or without it.
    if (text.rfind(".//", 0) == 0)
        text = text.substr(3);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        Step step { part, 0 };
        const size_t bracket = part.find('[');
        if (bracket != std::string::npos) {
            step.name = part.substr(0, bracket);
            // atoi stops at the closing bracket and answers 0 for text that is not a number, which
            // then selects every match.
            step.position = std::atoi(part.c_str() + bracket + 1);
        }
        if (!step.name.empty())
            steps.push_back(step);
        start = end + 1;
    }
    return steps;
}

bool isElementNamed(CFTreeRef tree, const std::string& name)
{
    CFXMLNodeRef node = CFXMLTreeGetNode(tree);
    // The type test keeps out text, comments and other nodes whose string happens to equal the
    // name. The comparison is case-sensitive.
    return node && CFXMLNodeGetTypeCode(node) == kCFXMLNodeTypeElement
        && rurize::utf8Of(CFXMLNodeGetString(node)) == name;
}

// The children of parent named step.name, or only the step.position-th of them.
void matchChildren(CFTreeRef parent, const Step& step, std::vector<CFTreeRef>& out)
{
    int seen = 0;
    const CFIndex n = CFTreeGetChildCount(parent);
    for (CFIndex i = 0; i < n; ++i) {
        CFTreeRef child = CFTreeGetChildAtIndex(parent, i);
        if (!isElementNamed(child, step.name))
            continue;
        // Only children with the right name are counted, so TRACK[2] is the second TRACK whatever
        // stands between them. The count starts afresh for each parent.
        ++seen;
        if (step.position == 0 || seen == step.position)
            out.push_back(child);
    }
}

// Descendant-or-self search for the first step, in document order.
void matchDescendants(CFTreeRef tree, const Step& step, std::vector<CFTreeRef>& out, int depth)
{
    // The limit bounds the recursion and with it the stack use; anything nested deeper is not
    // searched.
    if (depth > 256) // a hostile document nests without end
        return;
    matchChildren(tree, step, out);
    const CFIndex n = CFTreeGetChildCount(tree);
    for (CFIndex i = 0; i < n; ++i)
        matchDescendants(CFTreeGetChildAtIndex(tree, i), step, out, depth + 1);
}

// Keeps a set of matching nodes and replaces it at each step with their matching children, so one
// step without a match leaves an empty result. The nodes are borrowed from the document's tree,
// and only their text leaves this function.
std::vector<std::string> select(const rurize::CXMLServiceRef& document, const char* query)
{
    std::vector<std::string> values;
    if (document.isNull() || !document->getXMLTree())
        return values;
    const std::vector<Step> steps = parseQuery(query);
    if (steps.empty())
        return values;
    std::vector<CFTreeRef> nodes;
    matchDescendants(document->getXMLTree(), steps[0], nodes, 0);
    for (size_t s = 1; s < steps.size(); ++s) {
        std::vector<CFTreeRef> next;
        for (CFTreeRef node : nodes)
            matchChildren(node, steps[s], next);
        nodes.swap(next);
    }
    for (CFTreeRef node : nodes) {
        values.push_back(loop::xmlStringValue(node));
    }
    return values;
}

rurize::CStringRef make(const std::string& text)
{
    return rurize::CStringRef(new rurize::CString(text.c_str(), kCFStringEncodingUTF8));
}

} // namespace

// No match gives an empty string object rather than a null reference, which lets print use the
// results directly.
rurize::CStringRef iXMLMetadata::_queryDoc(const rurize::CXMLServiceRef& document, const char* query)
{
    const std::vector<std::string> values = select(document, query);
    return make(values.empty() ? std::string() : values.front());
}

// The form depends on the number of matches: none gives an empty string, one gives the bare value,
// and two or more give "(Boom, Lav)". Commas inside a value are not escaped.
rurize::CStringRef iXMLMetadata::_multiqueryDoc(const rurize::CXMLServiceRef& document, const char* query)
{
    const std::vector<std::string> values = select(document, query);
    if (values.empty())
        return make({});
    if (values.size() == 1)
        return make(values.front());
    std::string joined = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            joined += ", ";
        joined += values[i];
    }
    return make(joined + ")");
}

rurize::CStringRef iXMLMetadata::iXMLProject(const rurize::CXMLServiceRef& d)
{
    return _queryDoc(d, ".//BWFXML[1]/PROJECT[1]");
}

rurize::CStringRef iXMLMetadata::iXMLScene(const rurize::CXMLServiceRef& d)
{
    return _queryDoc(d, ".//BWFXML[1]/SCENE[1]");
}

rurize::CStringRef iXMLMetadata::iXMLTake(const rurize::CXMLServiceRef& d)
{
    return _queryDoc(d, ".//BWFXML[1]/TAKE[1]");
}

rurize::CStringRef iXMLMetadata::iXMLTape(const rurize::CXMLServiceRef& d)
{
    return _queryDoc(d, ".//BWFXML[1]/TAPE[1]");
}

rurize::CStringRef iXMLMetadata::iXMLCircled(const rurize::CXMLServiceRef& d)
{
    return _queryDoc(d, ".//BWFXML[1]/CIRCLED[1]");
}

rurize::CStringRef iXMLMetadata::iXMLNote(const rurize::CXMLServiceRef& d)
{
    return _queryDoc(d, ".//BWFXML[1]/NOTE[1]");
}

rurize::CStringRef iXMLMetadata::iXMLTrackName(const rurize::CXMLServiceRef& d)
{
    // TRACK has no position, so the names of all tracks in the first list are collected.
    return _multiqueryDoc(d, ".//BWFXML[1]/TRACK_LIST[1]/TRACK/NAME");
}

rurize::CStringRef iXMLMetadata::iXMLChannelIndex(const rurize::CXMLServiceRef& d)
{
    return _multiqueryDoc(d, ".//BWFXML[1]/TRACK_LIST[1]/TRACK/CHANNEL_INDEX");
}

rurize::CStringRef iXMLMetadata::iXMLFamilyUID(const rurize::CXMLServiceRef& d)
{
    // The last step has no position, but _queryDoc keeps only the first match.
    return _queryDoc(d, ".//BWFXML[1]/FILE_SET[1]/FAMILY_UID");
}

void iXMLMetadata::print(const rurize::CXMLServiceRef& d)
{
    // The string objects are temporaries that live until the end of this statement, so their
    // character pointers stay valid during the call. Moving the pointers into variables beforehand
    // would leave them dangling.
    syslog(LOG_NOTICE, "iXML Data\n------------\n%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n-------------",
        iXMLProject(d)->getUTF8String(), iXMLScene(d)->getUTF8String(), iXMLTake(d)->getUTF8String(),
        iXMLTape(d)->getUTF8String(), iXMLCircled(d)->getUTF8String(), iXMLNote(d)->getUTF8String(),
        iXMLTrackName(d)->getUTF8String(), iXMLChannelIndex(d)->getUTF8String());
}
