// The quiet request to the service, with WinHTTP under Wine, against a local listener that
// answers in plain HTTP: the request must speak TLS, so such an answer is no answer. (A trusted
// HTTPS answer needs a certificate that Wine's store vouches for: not shown here.)
#include "shell/webview2/service_probe.h"
#include "win_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace nimbrel::webview2 {
namespace {

// A listener on 127.0.0.1 that answers each of `connections` connections with a plain HTTP
// 200 and closes it.
class PlainListener {
public:
    explicit PlainListener(int connections) {
        WSADATA data;
        EXPECT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_socket, 4), 0);
        int size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                SOCKET peer = ::accept(m_socket, nullptr, nullptr);
                if (peer == INVALID_SOCKET) {
                    return; // closed by the destructor
                }
                ++m_reached;
                char buffer[4096];
                ::recv(peer, buffer, sizeof buffer, 0);
                static constexpr char kAnswer[] =
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                ::send(peer, kAnswer, sizeof kAnswer - 1, 0);
                ::shutdown(peer, SD_BOTH);
                ::closesocket(peer);
            }
        });
    }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;
    ~PlainListener() {
        ::closesocket(m_socket); // ends a wait for a connection that never came
        m_thread.join();
        ::WSACleanup();
    }
    std::string url(const char* scheme = "https") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + "/";
    }
    // Connections taken so far; counted before anything is answered on them.
    int reached() const { return m_reached; }

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_reached{0};
};

TEST(ServiceProbe, a_plain_http_answer_on_the_service_port_is_no_answer) {
    PlainListener listener(1);
    EXPECT_EQ(ask_quietly(listener.url()), std::nullopt);
    EXPECT_EQ(listener.reached(), 1) << "the request never reached the listener";
}

TEST(ServiceProbe, only_https_addresses_are_asked) {
    // Asked in plain HTTP, the listener would answer 200.
    PlainListener listener(1);
    for (const std::string& url : {listener.url("http"), listener.url("ftp"),
                                   std::string("not an address"), std::string()}) {
        EXPECT_EQ(ask_quietly(url), std::nullopt) << url;
    }
    EXPECT_EQ(listener.reached(), 0);
}

TEST(ServiceProbe, the_outcome_reaches_the_window_thread) {
    auto tasks = LoopTasks::make();
    ASSERT_TRUE(tasks) << tasks.error();
    PlainListener listener(1);
    ServiceProbe probe(**tasks);
    const DWORD window_thread = ::GetCurrentThreadId();
    std::optional<std::optional<int>> outcome;
    DWORD answered_on = 0;
    probe.ask(listener.url(), [&](std::optional<int> status) {
        outcome = status;
        answered_on = ::GetCurrentThreadId();
    });
    MSG message;
    while (!outcome && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(answered_on, window_thread);
}

} // namespace
} // namespace nimbrel::webview2
