// The demo program as the README runs it: --simulate against simulated
// cameras on loopback. It runs in a network namespace of the test's own
// with only loopback up, so that it cannot reach any adapter of the machine
// whatever it did.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs the demo with args; isolated: in a fresh network namespace with
// loopback up. False in started when the namespace cannot be made.
Outcome RunDemo(const std::vector<std::string>& args, bool isolated, bool* started)
{
    Outcome o;
    int out[2];
    if (pipe(out) != 0)
        return o;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (isolated) {
            if (unshare(CLONE_NEWNET) != 0)
                _exit(125);
            if (std::system("ip link set lo up") != 0)
                _exit(125);
        }
        std::vector<char*> argv;
        std::string program = TARVEX_DEMO_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(126);
    }
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        o.output.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    *started = o.exitCode != 125;
    return o;
}

TEST(DemoProgram, SimulatedCamerasDeliverFramesWithoutLeavingLoopback)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    bool started = false;
    const Outcome o = RunDemo({"--simulate=2", "--seconds", "3", "--no-window", "--size", "640x360"}, true, &started);
    if (!started)
        GTEST_SKIP() << "cannot make a network namespace";
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("ok: every camera delivered frames"), std::string::npos) << o.output;
    // Once a second, per camera: the frame rate and the frames received;
    // the picture read back from the callback is the simulator's.
    EXPECT_NE(o.output.find("camera 1:"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("frames received"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(", picture #"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("picture unreadable"), std::string::npos) << o.output;
}

TEST(DemoProgram, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},                                // nothing to connect
        {"--simulate", "--discover"},      // --simulate never broadcasts
        {"--simulate=0"},
        {"--simulate=26"},
        {"--camera", "not-an-address"},
        {"--camera", "10.0.0.1:70000"},
        {"--simulate", "--size", "8x8"},
        {"--bogus"},
    };
    for (const auto& args : cases) {
        bool started = false;
        std::string joined;
        for (auto& a : args)
            joined += a + " ";
        const Outcome o = RunDemo(args, false, &started);
        EXPECT_EQ(o.exitCode, 2) << joined << "\n" << o.output;
    }
    bool started = false;
    EXPECT_EQ(RunDemo({"--help"}, false, &started).exitCode, 0);
}

} // namespace
