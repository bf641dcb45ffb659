#pragma once
// Display helpers for one node of a parsed XML tree (an iXML document, as CiXMLMetadata holds
// it): the name a browser shows for a node and whether it is a leaf.

#include "CSharedObjectRef.h"
#include "CXMLService.h"

#include <CoreFoundation/CFXMLNode.h>

#include <string>

namespace loop
{

// The text of the node and all its descendants, in document order (the node's string value).
std::string xmlStringValue(CFXMLTreeRef tree);

// The node's name (element, processing instruction, entity reference, document type); for a
// node without one (text, comment, document), its string value.
rurize::CStringRef displayName(const rurize::CXMLService& node);
// The only child's displayName; the empty string unless there is exactly one child.
rurize::CStringRef displayChildName(const rurize::CXMLService& node);
// A text node (CDATA and white space included), or a node whose only child has no children.
bool isLeaf(const rurize::CXMLService& node);

} // namespace loop
