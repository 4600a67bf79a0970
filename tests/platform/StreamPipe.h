// Runs a call with standard output or standard error on a pipe of the
// test's own: one the test reads meanwhile, or one nobody reads (full, or
// with its read end closed), to see that the call comes back and what it
// wrote.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace streampipe {

// Fills the pipe whose write end this is, leaving the end blocking.
inline bool FillPipe(int writeFd)
{
    if (::fcntl(writeFd, F_SETFL, O_NONBLOCK) != 0)
        return false;
    const std::string chunk(4096, 'x');
    while (::write(writeFd, chunk.data(), chunk.size()) > 0) {
    }
    return ::fcntl(writeFd, F_SETFL, 0) == 0;
}

struct PipeRun {
    bool returned = false;  // within the deadline
    std::string written;    // all the read end held, filler included
};

// Puts the write end of fds on stream (STDOUT_FILENO or STDERR_FILENO) while
// call runs, then puts the stream back and closes both ends. With
// readMeanwhile a thread reads the pipe all along; without it nobody reads
// until the call has come back or the deadline has passed (fds[0] may be -1:
// a pipe with no reader at all). Nothing in call may print through gtest.
inline PipeRun RunWithStreamOnPipe(int stream, int fds[2], bool readMeanwhile, const std::function<void()>& call,
                                   std::chrono::seconds deadline = std::chrono::seconds(20))
{
    PipeRun run;
    std::fflush(nullptr);
    const int saved = ::dup(stream);
    if (saved < 0 || ::dup2(fds[1], stream) < 0)
        return run;

    const auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            run.written.append(buffer, size_t(n));
    };
    std::thread reader;
    if (readMeanwhile)
        reader = std::thread(drain);

    auto done = std::async(std::launch::async, call);
    run.returned = done.wait_for(deadline) == std::future_status::ready;

    if (!readMeanwhile && fds[0] >= 0) {
        // Drain the pipe so that a call that is held up can finish.
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        do
            drain();
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
        drain();
    }
    done.wait();
    ::dup2(saved, stream);
    ::close(saved);
    ::close(fds[1]);
    if (reader.joinable())
        reader.join();  // the last write end is closed: it reads to the end
    if (fds[0] >= 0)
        ::close(fds[0]);
    return run;
}

} // namespace streampipe
