// A small HTTP server on 127.0.0.1 for the update check's tests, run on a thread of its own.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

// A whole HTTP/1.1 answer with the given status line text ("200 OK") and body.
std::string HttpAnswer(const std::string& status, const std::string& body);

// An RSS feed with one item per (version, link) pair, in the order given.
struct FeedEntry {
    std::string version;
    std::string link;
};
std::string RssFeed(const std::vector<FeedEntry>& entries);

class FeedServer {
  public:
    // Answers every request with these bytes; with no bytes, accepts and reads requests but never answers.
    explicit FeedServer(std::string answer);
    // Stops, closing every connection still open.
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    unsigned short Port() const { return port_; }
    // "http://127.0.0.1:<port>/update/feed.xml"
    std::wstring Address() const;
    // Requests received so far.
    int Requests() const { return requests_.load(); }
    // Waits until a request has arrived.
    bool WaitForRequest(DWORD timeoutMs) const;

  private:
    void Serve();
    void Handle(SOCKET client);

    std::string answer_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::vector<SOCKET> held_;  // connections of a server that never answers
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
unsigned short ClosedPort();

}  // namespace corvane::test
