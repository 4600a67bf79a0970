// tarvex-camsim starts, serves on loopback and stops cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "ClientSockets.h"
#include "LoopbackCamera.h"

// Starts the simulator executable as a child process and checks it from outside, through its
// output, its exit status and its GVCP and RTSP sockets. Spawn puts the program's output on a pipe
// owned by Child, and ReadUntil waits on that pipe for a marker word. Child's destructor kills and
// reaps a process that a failed assertion left running. A test that has reaped the process itself
// must set pid back to -1 first.
extern char** environ;

using namespace camsim_test;
using tarvex::testsupport::LoopbackLease;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
    ~Child()
    {
        // The guard matters beyond tidiness: kill with -1 would signal all processes this user may
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }
};

// argv points into the strings of args, so args must stay alive and unchanged until posix_spawn
// returns.
bool Spawn(Child& c, std::vector<std::string> args)
{
    int fds[2];
    // The close-on-exec flag keeps the raw pipe ends out of the child, while the copies dup2 makes
    // on 1 and 2 lose the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // Stored even when the spawn failed, so that Child's destructor closes the read end.
    c.out = fds[0];
    return rc == 0;
}

// The time limit applies to each wait, not to the whole call. On timeout, end of file or error the
// text gathered so far is returned, so callers must look for the marker themselves.
std::string ReadUntil(int fd, const std::string& marker, int ms)
{
    std::string out;
    char buf[512];
    while (out.find(marker) == std::string::npos && Readable(fd, ms)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

} // namespace

TEST(Program, ServesOnLoopbackAndStopsOnSigterm)
{
    LoopbackLease a, b;
    ASSERT_TRUE(a.Acquire());
    ASSERT_TRUE(b.Acquire());
    Child child;
    ASSERT_TRUE(Spawn(child, {CAMSIM_EXE, "--address", a.address(), "--address", b.address(), "--model", "SNB47-X",
                              "--fps", "10", "--size", "160x96"}));
    // Reading stops at the marker, so both URLs must be printed before it or arrive in the same
    // read.
    const std::string banner = ReadUntil(child.out, "serving", 5000);
    ASSERT_NE(banner.find("serving"), std::string::npos) << banner;
    EXPECT_NE(banner.find("rtsp://" + a.address() + ":8554/webcam"), std::string::npos) << banner;
    EXPECT_NE(banner.find("rtsp://" + b.address() + ":8554/webcam"), std::string::npos) << banner;

    UniqueFd udp = Udp("127.0.0.1");
    for (const std::string& ip : {a.address(), b.address()}) {
        ASSERT_TRUE(SendTo(udp.get(), GvcpCommand(0x0002, 0, 1, {0x0B, 0, 0, 0}), ip, 3956));
        auto ack = RecvFrom(udp.get(), 2000);
        ASSERT_TRUE(ack) << ip;
        ASSERT_EQ(ack->bytes.size(), 256u);
        EXPECT_STREQ(reinterpret_cast<const char*>(ack->bytes.data() + 112), "SNB47-X");
        EXPECT_EQ(ack->fromIp, ip);
    }
    UniqueFd rtsp = TcpConnect(a.address(), 8554);
    ASSERT_TRUE(rtsp.valid());
    ASSERT_TRUE(SendText(rtsp.get(), "DESCRIBE rtsp://" + a.address() + ":8554/webcam RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    const std::string text = RecvAnswer(rtsp.get());
    EXPECT_EQ(text.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("a=x-dimensions:160,96"), std::string::npos);
    rtsp.reset();

    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // The process is reaped and its pid may be reused, so the destructor must not signal it.
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Output written before the exit stays readable in the pipe.
    EXPECT_NE(ReadUntil(child.out, "stopped", 1000).find("stopped (SIGTERM)"), std::string::npos);
}

TEST(Program, RejectsBadArguments)
{
    for (std::vector<std::string> args : {std::vector<std::string>{CAMSIM_EXE, "--size", "big"},
                                          std::vector<std::string>{CAMSIM_EXE, "--address", "not-an-ip"},
                                          std::vector<std::string>{CAMSIM_EXE, "--bogus"}}) {
        Child child;
        ASSERT_TRUE(Spawn(child, args));
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        child.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[1];
    }
}
