/*
 * Answers a message by searching its XML text for the string tags, and only when both are found
 * clears the atomic flag before calling reopen() on the publisher, a reference that must outlive
 * the handler.
 */
#include "CReWireMessageHandler.h"

#include "CReWire.h"

#include <cstring>

CReWireMessageHandler::CReWireMessageHandler(CReWireIPCServer& publisher)
    : rurize::CInterProcessMessageHandler<CReWireIPCMessage>(CReWireIPCMessage::kType)
    , m_publisher(publisher)
{
}

rurize::CStringRef CReWireMessageHandler::handleMessage(const rurize::CXMLService& message)
{
    const rurize::CStringRef text = message.createXMLString();
    const char* utf8 = text.isNull() ? nullptr : text->getUTF8String();
    if (!utf8 || !std::strstr(utf8, "<string>") || !std::strstr(utf8, "</string>"))
        return {};
    m_flag.store(false);
    m_publisher.reopen();
    return rurize::CStringRef(new rurize::CString("messy", kCFStringEncodingUTF8));
}
