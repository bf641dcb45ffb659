/*
 * Stubs that stand in for a document and an application delegate. The document answers null, false
 * or 0 to nearly everything and ignores the transport calls, so only its kind and its one model
 * carry information. The delegate returns whatever a test has put in its public fields.
 */
#pragma once
// The document and application delegate the video controller's tests and benchmarks bind it to:
// a bare document around one model, and a delegate with a fixed configuration and middleman.

#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <MiddleManProtocol.h>

#include <memory>

class FakeDocument : public LoopModelDocument
{
public:
    Kind kind() const override { return Kind::Other; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return nullptr; }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    void stopTransport(Foundation::Object*) override { }
    void startTransport(Foundation::Object*) override { }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }
    std::shared_ptr<LoopModel> model() override { return m_model; }

    // Built with this document's address; a copy of the document would share a model made for the
    // original.
    std::shared_ptr<LoopModel> m_model = std::make_shared<LoopModel>(this);
};

class FakeDelegate : public MiddleManProtocol
{
public:
    bool isTerminating() override { return terminating; }
    std::shared_ptr<Configuration> configuration() override { return config; }
    std::shared_ptr<MiddleMan> middleMan() override { return mm; }

    bool terminating = false;
    // This and mm are null until a test sets them.
    std::shared_ptr<Configuration> config;
    std::shared_ptr<MiddleMan> mm;
};
