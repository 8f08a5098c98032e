#include "clienttext/TextSink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace parcelwick::clienttext;

TEST(clienttextTextSink, FdSinkDeliversAWholeTextThroughInterruptedAndShortWrites)
{
    // No SA_RESTART: each signal ends the writer's blocked write(2) early, with EINTR or with
    // only part of the text taken.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);

    std::string text(2 << 20, '\0'); // many times what the pipe holds
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 131 % 251);
    std::thread writer([&] {
        FdSink(fds[1]).write(text);
        close(fds[1]);
    });
    std::string received;
    std::vector<char> buffer(4096);
    for (;;) {
        // The first signal cuts a write short; the second, once the writer waits in its next
        // write with nothing taken yet, makes that one fail with EINTR.
        pthread_kill(writer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        pthread_kill(writer.native_handle(), SIGUSR1);
        const ssize_t n = read(fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    writer.join();
    close(fds[0]);
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST(clienttextTextSink, FdSinkDropsATextItCannotWrite)
{
    // Retrying these would never end; the call has to come back.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    FdSink(full).write("no space\n");
    FdSink(-1).write("no descriptor\n");
    close(full);
}
