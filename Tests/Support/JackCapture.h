#pragma once
// What the program's JACK client plays on the private server, recorded with jack_capture and
// measured by sox. Start recording only once the client's ports exist (its device runs): ports
// of a client that is not yet active cannot be connected.

#include "JackServer.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lwtest
{

// A test on the private JACK server that records what the program plays.
class JackCaptureTest : public JackServerTest
{
protected:
    // The server is reached and jack_capture can record it; else m_whyNot says why not.
    bool readyToCapture()
    {
        if (!reachServer())
            return false;
        if (commandOutput("command -v jack_capture").empty()) {
            m_whyNot = "jack_capture is not installed";
            return false;
        }
        return true;
    }
};

// Records what the program's output ports play for `seconds` into the WAV file at path, one
// channel per port in port order.
inline void captureOutput(const std::string& path, const std::string& seconds)
{
    // jack_capture sometimes fails to join a busy server; a second try then records.
    std::string capture;
    for (int attempt = 0; attempt < 3; ++attempt) {
        capture = commandOutput("jack_capture --daemon -d " + seconds + " --port 'Loopwright:out_*' -fn '"
            + path + "' 2>&1; echo \"status $?\"");
        if (capture.find("status 0") != std::string::npos)
            break;
    }
    EXPECT_NE(capture.find("status 0"), std::string::npos) << capture;
}

// The RMS levels in dB of half a second of the recording at `file` (0.3 s in): the whole, then
// each of its `channels` channels (two or more). `statistic` names the row of sox's stats:
// "RMS Pk dB", the loudest 50 ms window, ignores server periods a loaded machine drops.
inline std::vector<double> recordedRMSDecibels(
    const std::string& file, std::size_t channels = 2, const std::string& statistic = "RMS lev dB")
{
    const std::string stats = commandOutput("sox '" + file + "' -n trim 0.3 0.5 stats 2>&1");
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(statistic + R"(([ \t\S]*))"))) {
        ADD_FAILURE() << stats;
        return std::vector<double>(channels + 1, 0.0);
    }
    std::vector<double> levels;
    std::istringstream words(m[1].str());
    for (std::string word; words >> word;)
        levels.push_back(word == "-inf" ? -INFINITY : std::stod(word));
    EXPECT_EQ(levels.size(), channels + 1) << stats;
    levels.resize(channels + 1, 0.0);
    return levels;
}

// The same levels of what the program's output ports play.
inline std::vector<double> capturedRMSDecibels(
    std::size_t channels = 2, const std::string& statistic = "RMS lev dB")
{
    ScratchDir scratch;
    const std::string file = (scratch.path() / "capture.wav").string();
    captureOutput(file, "1");
    return recordedRMSDecibels(file, channels, statistic);
}

} // namespace lwtest
