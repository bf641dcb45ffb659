#pragma once
// What the mixer plays on the private JACK server, recorded with jack_capture and measured by sox.

#include "JackServer.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace mixtest
{

// A test on the private JACK server that records what the mixer plays.
class JackCaptureTest : public lwtest::JackServerTest
{
protected:
    // The server is reached and jack_capture can record it; else m_whyNot says why not.
    bool readyToCapture()
    {
        if (!reachServer())
            return false;
        if (lwtest::commandOutput("command -v jack_capture").empty()) {
            m_whyNot = "jack_capture is not installed";
            return false;
        }
        return true;
    }
};

// Records what the mixer's output ports play for `seconds` into the WAV file at path.
inline void captureOutput(const std::string& path, const std::string& seconds)
{
    // jack_capture sometimes fails to join a busy server; a second try then records.
    std::string capture;
    for (int attempt = 0; attempt < 3; ++attempt) {
        capture = lwtest::commandOutput("jack_capture --daemon -d " + seconds
            + " --port 'Loopwright:out_*' -fn '" + path + "' 2>&1; echo \"status $?\"");
        if (capture.find("status 0") != std::string::npos)
            break;
    }
    EXPECT_NE(capture.find("status 0"), std::string::npos) << capture;
}

// The RMS levels in dB of what the mixer's output ports play for about half a second: the
// whole, then each channel.
inline std::vector<double> capturedRMSDecibels()
{
    lwtest::ScratchDir scratch;
    const std::string file = (scratch.path() / "capture.wav").string();
    captureOutput(file, "1");
    const std::string stats = lwtest::commandOutput("sox '" + file + "' -n trim 0.3 0.5 stats 2>&1");
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(R"(RMS lev dB([ \t\S]*))"))) {
        ADD_FAILURE() << stats;
        return { 0.0, 0.0, 0.0 };
    }
    std::vector<double> levels;
    std::istringstream words(m[1].str());
    for (std::string word; words >> word;)
        levels.push_back(word == "-inf" ? -INFINITY : std::stod(word));
    EXPECT_EQ(levels.size(), 3u) << stats;
    levels.resize(3, 0.0);
    return levels;
}

} // namespace mixtest
