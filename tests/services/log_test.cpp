// The one log function, its sink, and the assert for programmer mistakes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "services/log.h"
#include "support/log_recorder.h"

namespace {

// What a sink of its own was handed: the calls in order, and the user pointer of each.
struct SinkCalls {
    std::vector<std::string> tags;
    std::vector<std::string> messages;
    std::vector<void*> users;
};

void recordCall(const char* tag, const char* message, void* user)
{
    auto* calls = static_cast<SinkCalls*>(user);
    calls->tags.push_back(tag);
    calls->messages.push_back(message);
    calls->users.push_back(user);
}

}  // namespace

// The default sink: stderr is where a person running kiro hears it, so these two read stderr.
TEST(Log, TheDefaultSinkWritesOneLineOnStderrWithTheTagInFront)
{
    testing::internal::CaptureStderr();
    logMessage("shader", "cannot compile (%s:%d)", "data/pig.fp", 12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shader: cannot compile (data/pig.fp:12)\n");
}

TEST(Log, CutsAnOverlongMessageButKeepsItOneLine)
{
    const std::string name(5000, 'x');
    testing::internal::CaptureStderr();
    logMessage("texture", "no such file (%s)", name.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("texture: no such file (xxx", 0), 0u);
    EXPECT_LT(out.size(), name.size());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(Log, AnInstalledSinkGetsEachLineInsteadOfStderrAndTheDefaultComesBack)
{
    SinkCalls calls;
    testing::internal::CaptureStderr();
    const LogSink replaced = setLogSink(LogSink{recordCall, &calls});
    logMessage("texture", "cannot load image (%s)", "data/creds.jpg");
    logMessage("kiro", "no display to play on");
    const LogSink mine = setLogSink(replaced);
    logMessage("shader", "after (%d)", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shader: after (1)\n");

    EXPECT_EQ(replaced.function, &logToStderr);
    EXPECT_EQ(mine.function, &recordCall);
    EXPECT_EQ(mine.user, &calls);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"texture", "kiro"}));
    EXPECT_EQ(calls.messages, (std::vector<std::string>{"cannot load image (data/creds.jpg)", "no display to play on"}));
    EXPECT_EQ(calls.users, (std::vector<void*>{&calls, &calls}));

    // A sink without a function is the default again.
    setLogSink(LogSink{recordCall, &calls});
    EXPECT_EQ(setLogSink(LogSink{}).function, &recordCall);
    testing::internal::CaptureStderr();
    logMessage("music_player", "no audio device, the music plays silently");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "music_player: no audio device, the music plays silently\n");
    EXPECT_EQ(calls.messages.size(), 2u);
}

TEST(Log, RecordersNestAndPutBackTheSinkTheyReplaced)
{
    LogRecorder outer;
    logMessage("database", "first (%s)", "a.txt");
    {
        LogRecorder inner;
        logMessage("archive", "second (%s)", "b.txt");
        EXPECT_EQ(inner.lines(), (std::vector<std::string>{"archive: second (b.txt)"}));
    }
    logMessage("database", "third (%s)", "c.txt");
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"database: first (a.txt)", "database: third (c.txt)"}));
    EXPECT_EQ(outer.text(), "database: first (a.txt)\ndatabase: third (c.txt)\n");
    EXPECT_EQ(outer.count("database: "), 2u);
    EXPECT_EQ(outer.count("(c.txt)"), 1u);
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

// The sink is called one line at a time, whichever threads log: a sink with no lock of its own
// never runs twice at once, and every line reaches it whole.
TEST(Log, LinesOfManyThreadsReachTheSinkOneAtATimeAndWhole)
{
    struct Watch {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::vector<std::string> messages;  // no lock: the log's own serialises the calls
    } watch;
    const auto sink = [](const char*, const char* message, void* user) {
        auto* w = static_cast<Watch*>(user);
        if (w->inside.fetch_add(1) != 0)
            w->overlapped = true;
        w->messages.push_back(message);
        std::this_thread::yield();
        w->inside.fetch_sub(1);
    };
    const LogSink replaced = setLogSink(LogSink{sink, &watch});
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                logMessage("capture", "thread %d line %d of a long enough message to be cut if torn", t, i);
        });
    for (std::thread& thread : threads)
        thread.join();
    setLogSink(replaced);

    EXPECT_FALSE(watch.overlapped);
    ASSERT_EQ(watch.messages.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& message : watch.messages) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d of a long", &t, &i), 2) << message;
        ASSERT_TRUE(t >= 0 && t < kThreads) << message;
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << "lines of one thread arrive in the order said";
        EXPECT_EQ(message, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                               " of a long enough message to be cut if torn");
    }
}

TEST(LogDeathTest, AFailedAssertSaysWhatAndWhereAndAborts)
{
    const int layers = 0;
    EXPECT_DEATH(KIRO_ASSERT(layers > 0, "the engine needs a layer"),
                 "assertion failed: layers > 0 \\(the engine needs a layer\\) at .*log_test.cpp");
}

// A test that records the log still sees an assert: it goes to stderr, not to the sink.
TEST(LogDeathTest, AnAssertReachesStderrWhileARecorderHoldsTheLog)
{
    EXPECT_DEATH(
        {
            LogRecorder recorder;
            KIRO_ASSERT(recorder.lines().size() == 1, "a recorded line");
        },
        "assertion failed: recorder.lines\\(\\).size\\(\\) == 1 \\(a recorded line\\)");
}
