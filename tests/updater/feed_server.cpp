/*
 * Plays an update server over loopback TCP, giving one fixed answer to whoever connects. The
 * constructor opens the listening socket and starts a thread in Serve, which takes one connection
 * at a time and passes it to Handle. Handle reads up to the blank line that ends the request
 * headers, counts the request, then sends the answer or, if there is none, keeps the connection
 * open. Tests follow the progress through an atomic counter, and the destructor sets the flag that
 * both reading loops poll.
 */
#include "tests/updater/feed_server.h"

#include <ws2tcpip.h>

namespace corvane::test {

namespace {

struct WinsockStart {
    WinsockStart() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

void EnsureWinsock() { static WinsockStart start; }

SOCKET ListenOnLoopback(unsigned short& port) {
    EnsureWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname below reads back which one it was.
    address.sin_port = 0;
    int length = sizeof(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

// Waits up to 50 ms for the socket to become readable.
bool Readable(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // The short wait bounds how long Serve and Handle can go without looking at stop_.
    timeval wait{0, 50 * 1000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

}  // namespace

std::string HttpAnswer(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/rss+xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string RssFeed(const std::vector<FeedEntry>& entries) {
    std::string feed =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:upd=\"urn:example:update-feed\">\n<channel>\n<title>Releases</title>\n";
    for (const FeedEntry& entry : entries) {
        // Version and link go in without XML escaping, so neither may contain & or <.
        feed += "<item><title>Version " + entry.version + "</title><upd:version>" + entry.version +
                "</upd:version><link>" + entry.link + "</link></item>\n";
    }
    return feed + "</channel>\n</rss>\n";
}

FeedServer::FeedServer(std::string answer) : answer_(std::move(answer)) {
    // The socket and port_ are set before the thread starts, so Serve can read listener_ without a
    // lock.
    listener_ = ListenOnLoopback(port_);
    if (listener_ != INVALID_SOCKET) thread_ = std::thread([this] { Serve(); });
}

FeedServer::~FeedServer() {
    stop_ = true;
    // The thread is joined before the listener is closed, because Serve may still be waiting on
    // that socket.
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    std::lock_guard lock(mutex_);
    for (SOCKET s : held_) closesocket(s);
}

std::wstring FeedServer::Address() const { return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/update/feed.xml"; }

bool FeedServer::WaitForRequest(DWORD timeoutMs) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (requests_.load() == 0) {
        if (GetTickCount64() > deadline) return false;
        Sleep(10);
    }
    return true;
}

void FeedServer::Serve() {
    while (!stop_) {
        if (!Readable(listener_)) continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client != INVALID_SOCKET) Handle(client);
    }
}

void FeedServer::Handle(SOCKET client) {
    std::string request;
    char buffer[4096];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
        if (!Readable(client)) continue;
        const int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, got);
    }
    if (request.find("\r\n\r\n") != std::string::npos) ++requests_;
    // With no answer the socket is parked in held_, so the client sees neither data nor a close
    // until the destructor runs.
    if (answer_.empty()) {
        std::lock_guard lock(mutex_);
        held_.push_back(client);
        return;
    }
    size_t sent = 0;
    while (sent < answer_.size()) {
        // send may take only part of the bytes, so the loop goes on from where the last call
        // stopped.
        const int put = send(client, answer_.data() + sent, static_cast<int>(answer_.size() - sent), 0);
        if (put <= 0) break;
        sent += static_cast<size_t>(put);
    }
    shutdown(client, SD_SEND);
    closesocket(client);
}

unsigned short ClosedPort() {
    unsigned short port = 0;
    SOCKET s = ListenOnLoopback(port);
    if (s != INVALID_SOCKET) closesocket(s);
    return port;
}

}  // namespace corvane::test
