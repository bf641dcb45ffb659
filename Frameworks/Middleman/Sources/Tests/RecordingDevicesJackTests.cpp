// The recording controller's device dictionaries over a private JACK server: the server is listed
// as an input and a monitor device at its own rate only, named after the server, with our client's
// ports (as jack_lsp lists them) as its channel names.

#include "RecordingManager.h"

#include <JackServer.h>
#include <ToolOutput.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace
{

// Short names of our client's ports whose short names start with prefix, in jack_lsp's order.
QStringList portsOfOurClient(const std::string& prefix)
{
    const std::string listed = lwtest::commandOutput("jack_lsp 2>/dev/null");
    std::istringstream lines(listed);
    QStringList names;
    const std::string client = "Loopwright:";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(client + prefix, 0) == 0)
            names << QString::fromStdString(line.substr(client.size()));
    return names;
}

QStringList texts(const QVariantList& list)
{
    QStringList out;
    for (const QVariant& v : list)
        out << v.toString();
    return out;
}

class RecordingDevicesJackTests : public lwtest::JackServerTest
{
protected:
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
        if (lwtest::commandOutput("command -v jack_lsp").empty())
            GTEST_SKIP() << "jack_lsp is not installed";
    }
};

} // namespace

TEST_F(RecordingDevicesJackTests, TheServerIsDescribedByItsNameAndItsPorts)
{
    RecordingManager manager;
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    ASSERT_NE(server, nullptr);
    struct Case {
        const char* what;
        bool input;
        std::string portPrefix;
    };
    for (const Case& c : { Case { "input", true, "in_" }, Case { "monitor", false, "out_" } }) {
        SCOPED_TRACE(c.what);
        const RecordingManager::DeviceDictionary devices = c.input
            ? manager.inputDevicesForSampleRate(48000.0f)
            : manager.monitorDevicesForSampleRate(48000.0f);
        ASSERT_TRUE(devices.count(m_device)) << "listed at the server's rate";
        const QVariantMap p = devices.at(m_device);
        EXPECT_EQ(p["ID"].toULongLong(), m_device);
        EXPECT_EQ(p["Name"].toString(), QStringLiteral("JACK (%1)").arg(QString::fromUtf8(server)));
        EXPECT_EQ(p["UID String"].toString(), QStringLiteral("jack:%1").arg(QString::fromUtf8(server)));
        EXPECT_EQ(p["Sample Rate"].toDouble(), 48000.0);
        EXPECT_EQ(p["Format ID"].toULongLong(), qulonglong(kAudioFormatLinearPCM));

        const QStringList ports = portsOfOurClient(c.portPrefix);
        ASSERT_FALSE(ports.isEmpty()) << "jack_lsp lists our ports";
        EXPECT_EQ(p["Channels Per Frame"].toUInt(), unsigned(ports.size()));
        EXPECT_EQ(texts(p["Channel Names"].toList()), ports);

        // Not at a rate the server does not run at.
        const RecordingManager::DeviceDictionary other = c.input
            ? manager.inputDevicesForSampleRate(44100.0f)
            : manager.monitorDevicesForSampleRate(44100.0f);
        EXPECT_FALSE(other.count(m_device));
        // Rate 0: every rate.
        const RecordingManager::DeviceDictionary any
            = c.input ? manager.inputDevicesForSampleRate(0.0f) : manager.monitorDevicesForSampleRate(0.0f);
        EXPECT_TRUE(any.count(m_device));
    }
}
