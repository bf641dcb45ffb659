#pragma once
// What the document model's tests share: the exception bridge installed as at start-up, a
// recording assertion handler, a fake document that records every call, and test objects.

#include "CNSExceptionBridge.h"
#include "LoopModelDocument.h"
#include "SequencedObject.h"

#include <Foundation/AssertionHandler.h>
#include <Foundation/Object.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace doctest
{

struct AssertionReport {
    std::string file;
    int line;
    std::string description;
};

// Installs the bridge and an assertion handler that records instead of throwing.
class DocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallCNSExceptionBridge();
        Foundation::AssertionHandler::currentHandler().setHandler(
            [this](const QString& file, int line, const QString& description) {
                assertions.push_back({ file.toStdString(), line, description.toStdString() });
            });
    }
    void TearDown() override { Foundation::AssertionHandler::currentHandler().setHandler({}); }

    std::vector<AssertionReport> assertions;
};

// Records the announcements made to it, as "will items" / "did items".
class RecordingObserver : public Foundation::KeyValueObserver
{
public:
    void observeValueForKey(const QString& key, Foundation::Object*, bool prior) override
    {
        log.push_back((prior ? "will " : "did ") + key.toStdString());
    }
    std::vector<std::string> log;
};

// A document that records every call and answers a clip provider that can be observed.
class FakeDocument : public LoopModelDocument
{
public:
    Kind kind() const override { return Kind::Other; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource* source) override
    {
        calls.push_back("itemProxyForSource");
        return proxyFor ? proxyFor(source) : nullptr;
    }
    std::shared_ptr<Foundation::Object> clipProvider() override
    {
        calls.push_back("clipProvider");
        return clips;
    }
    std::shared_ptr<Foundation::Object> sourceProvider() override
    {
        calls.push_back("sourceProvider");
        return nullptr;
    }
    void setNeedsToRecalculateSources(bool) override { calls.push_back("setNeedsToRecalculateSources"); }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return nullptr; }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    void stopTransport(Foundation::Object*) override { calls.push_back("stopTransport"); }
    void startTransport(Foundation::Object*) override { calls.push_back("startTransport"); }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }

    std::shared_ptr<Foundation::Object> clips = std::make_shared<Foundation::Object>();
    std::function<std::shared_ptr<Foundation::Object>(AudioSource*)> proxyFor;
    std::vector<std::string> calls;
};

// A sequenced object that copies itself, as every real subclass does; counts live instances.
class TestPoint : public SequencedObject
{
public:
    TestPoint(double positionInBeats = 0.0, double durationInBeats = 0.0)
        : SequencedObject(
            loop::CSequencedObjectRef(new loop::CSequencedObject(positionInBeats, durationInBeats)))
    {
        ++live;
    }
    explicit TestPoint(const loop::CSequencedObjectRef& ref)
        : SequencedObject(ref)
    {
        ++live;
    }
    ~TestPoint() override { --live; }
    std::shared_ptr<SequencedObject> copy() const override
    {
        return std::make_shared<TestPoint>(
            loop::CSequencedObjectRef(new loop::CSequencedObject(*objectRef().get())));
    }
    static inline int live = 0;
};

// A sequenced object standing for an audio section of a source (never dereferenced).
class TestSection : public TestPoint
{
public:
    TestSection(double positionInBeats, AudioSource* source)
        : TestPoint(positionInBeats, 1.0)
        , m_source(source)
    {
    }
    AudioSource* itemSource() const override { return m_source; }
    std::shared_ptr<SequencedObject> copy() const override
    {
        return std::make_shared<TestSection>(position(), m_source);
    }

private:
    AudioSource* m_source;
};

inline std::shared_ptr<TestPoint> point(double positionInBeats, double durationInBeats = 0.0)
{
    return std::make_shared<TestPoint>(positionInBeats, durationInBeats);
}

} // namespace doctest
