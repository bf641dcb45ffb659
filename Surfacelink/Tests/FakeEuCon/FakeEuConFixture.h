#pragma once
// The stand-in EuCon library loaded through the seam, and a host client for the EuCon device: it
// logs what the surface tells it and answers the support questions the test sets.

#include "FakeEuConControl.h"
#include "QZEuConPresence.h"
#include "QZEuConProcessors.h"
#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

namespace eucontest
{

using namespace QZControlSurface;

class EuConClient : public surfacetest::MackieClient
{
public:
    using MackieClient::HandleScrubOnce;
    using MackieClient::MackieClient;

    std::optional<std::vector<std::optional<std::string>>> uids; // set: the client supports UIDs
    bool selectLight = false;
    std::set<int> surround; // parameters supported
    std::string data; // handed out as the surface's data; empty: none
    std::function<void(TrackIndex)> afterLevel; // run once a level is reported

    void SetTrackLevel(TrackIndex track, float level) override
    {
        MackieClient::SetTrackLevel(track, level);
        if (afterLevel)
            afterLevel(track);
    }

    bool SupportsTrackUIDs() override { return uids.has_value(); }
    bool GetTrackUID(TrackIndex track, char* buffer, int capacity) override
    {
        if (!uids || track >= uids->size() || !(*uids)[track])
            return false;
        std::snprintf(buffer, std::size_t(capacity), "%s", (*uids)[track]->c_str());
        return true;
    }
    bool SupportsTrackSelectLight() override { return selectLight; }
    bool SupportsSurroundParam(SurroundParameter parameter) override { return surround.count(parameter) > 0; }
    void SetTrackPanXY(TrackIndex track, float x, float y) override
    {
        note("pan xy " + std::to_string(track) + " " + number(x) + " " + number(y));
    }
    void SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value) override
    {
        note("surround " + std::to_string(track) + " " + std::to_string(parameter) + " " + number(value));
    }
    void SetTrackSelect(TrackIndex track, bool on) override
    {
        note("select " + std::to_string(track) + " " + std::to_string(on));
    }
    void HandleScrubOnce(ScrubParameter parameter, bool forward) override
    {
        note("scrub " + std::to_string(parameter) + " " + std::to_string(forward));
    }
    std::uint32_t GetControlSurfaceData(void*& out) override
    {
        out = data.empty() ? nullptr : data.data();
        return std::uint32_t(data.size());
    }
    void SetControlSurfaceData(const void* bytes, unsigned size) override
    {
        note("data \"" + std::string(static_cast<const char*>(bytes), size) + "\"");
    }
};

class FakeEuCon : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("LOOPWRIGHT_EUCON_LIBRARY", LW_FAKE_EUCON_LIBRARY, 1);
        // The same library the seam loads: dlopen answers the one handle.
        s_handle = dlopen(LW_FAKE_EUCON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (s_handle)
            if (auto entry = reinterpret_cast<FakeEuConControlEntry>(dlsym(s_handle, "LWFakeEuConControl")))
                s_fake = entry();
    }
    static void TearDownTestSuite()
    {
        if (s_handle)
            dlclose(s_handle);
    }
    void SetUp() override
    {
        ASSERT_NE(s_fake, nullptr) << dlerror();
        ASSERT_TRUE(IsEuconPresent());
        s_fake->setInitializeStatus(0);
        s_fake->setSurfaceData("", 0);
        s_fake->takeCalls();
    }

    std::vector<std::string> calls() { return s_fake->takeCalls(); }
    std::string name(const EuCommon* object) { return s_fake->nameOf(object->Handle()); }

    // A value set on the surface, from the library's thread.
    void press(const EuCommon* processor, std::uint32_t b, std::uint32_t c = 0, std::uint32_t d = 0,
        std::uint16_t index = 0, double value = 1.0, std::int32_t step = 0)
    {
        s_fake->deliverPrimitive(processor->Handle(), 43, b, c, d, index, value, step);
    }

    static inline void* s_handle = nullptr;
    static inline const FakeEuConControl* s_fake = nullptr;
};

// The calls among calls that start with prefix.
inline std::vector<std::string> starting(const std::vector<std::string>& calls, const std::string& prefix)
{
    return surfacetest::linesStarting(calls, prefix);
}

} // namespace eucontest
