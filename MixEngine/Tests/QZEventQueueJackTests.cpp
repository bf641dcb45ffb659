// The parameter queue on a level unit in a graph playing on a private JACK server: posters,
// flushes and meters coming and going while the server's cycles run.

#include "JackServer.h"
#include "QueueLoad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using QZEventQueueJack = lwtest::JackServerTest;

TEST_F(QZEventQueueJack, PostersAndMetersWhileTheGraphPlays)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    queueload::LevelGraph g;
    {
        queueload::QueueLoad load(g.units[queueload::LevelGraph::level]);
        ASSERT_EQ(AUGraphStart(g.graph), noErr);
        load.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!load.PostersDone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(load.PostersDone());
        while (!load.AllDue() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        load.Stop();
        AUGraphStop(g.graph);
        load.Check();
    }
}
