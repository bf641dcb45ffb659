#pragma once
// CReWireMessageHandler: answers the string message a ReWire party may send by mapping the shared
// record again. Nothing in the program makes one; the base classes are the least such a handler
// needs: the message type it serves and the operation that handles one.

#include <CString.h>
#include <CXMLService.h>

#include <atomic>
#include <cstdint>

class CReWireIPCServer;

namespace rurize
{

class CInterProcessMessageBaseHandler
{
public:
    explicit CInterProcessMessageBaseHandler(std::int32_t messageType)
        : m_messageType(messageType)
    {
    }
    virtual ~CInterProcessMessageBaseHandler() = default;
    std::int32_t messageType() const { return m_messageType; }
    // The answer to the message, or null for none.
    virtual CStringRef handleMessage(const CXMLService& message) = 0;

private:
    std::int32_t m_messageType;
};

template <class Message> class CInterProcessMessageHandler : public CInterProcessMessageBaseHandler
{
public:
    using CInterProcessMessageBaseHandler::CInterProcessMessageBaseHandler;
    using MessageType = Message;
};

} // namespace rurize

// The ReWire party's message kind.
struct CReWireIPCMessage {
    static constexpr std::int32_t kType = 8;
};

class CReWireMessageHandler final : public rurize::CInterProcessMessageHandler<CReWireIPCMessage>
{
public:
    explicit CReWireMessageHandler(CReWireIPCServer& publisher);
    // A message holding one string element: clears the flag, maps the record again and answers
    // "messy". Anything else: no answer, nothing done.
    rurize::CStringRef handleMessage(const rurize::CXMLService& message) override;
    bool flag() const { return m_flag.load(); }
    void setFlag() { m_flag.store(true); }

private:
    CReWireIPCServer& m_publisher;
    std::atomic<bool> m_flag { false };
};
