#pragma once
// iXMLMetadata: the take queries on an iXML document (as CiXMLMetadata::document answers it).
// Every answer is a string, empty when the document is absent or the query selects nothing.

#include "CSharedObjectRef.h"
#include "CXMLService.h"

class iXMLMetadata
{
public:
    static rurize::CStringRef iXMLProject(const rurize::CXMLServiceRef& document);
    static rurize::CStringRef iXMLScene(const rurize::CXMLServiceRef& document);
    static rurize::CStringRef iXMLTake(const rurize::CXMLServiceRef& document);
    static rurize::CStringRef iXMLTape(const rurize::CXMLServiceRef& document);
    static rurize::CStringRef iXMLCircled(const rurize::CXMLServiceRef& document);
    static rurize::CStringRef iXMLNote(const rurize::CXMLServiceRef& document);
    // One name alone, or "(a, b, c)" for several.
    static rurize::CStringRef iXMLTrackName(const rurize::CXMLServiceRef& document);
    static rurize::CStringRef iXMLChannelIndex(const rurize::CXMLServiceRef& document);
    static rurize::CStringRef iXMLFamilyUID(const rurize::CXMLServiceRef& document);

    // Path queries of the form ".//A[1]/B[1]/C": the first step matches elements at any depth,
    // the others children; [n] picks the n-th element of that name among its siblings.
    // The first selected node's text.
    static rurize::CStringRef _queryDoc(const rurize::CXMLServiceRef& document, const char* query);
    // Empty, one text, or "(" texts joined by ", " ")".
    static rurize::CStringRef _multiqueryDoc(const rurize::CXMLServiceRef& document, const char* query);

    // One summary entry in the system log.
    static void print(const rurize::CXMLServiceRef& document);

    iXMLMetadata() = delete;
};
