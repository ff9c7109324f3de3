/*
 * Answers map tile requests over loopback HTTP and gives tests scratch folders. A request goes
 * from the route's pattern into a TileRequest, then to the test's handler, which fills the
 * response. Handlers run on the server's threads, so state shared with the test needs
 * synchronising.
 */
#pragma once
// A real HTTP tile server on 127.0.0.1 for the imagery tests: answers every tile path of
// the providers through a handler the test supplies, and counts the requests.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace dovivi::test {

struct TileRequest {
    bool overlay = false;
    int z = 0, y = 0, x = 0;
    std::string user_agent;
};

class TileServer {
  public:
    using Handler = std::function<void(const TileRequest&, httplib::Response&)>;

    explicit TileServer(Handler h) : m_handler(std::move(h)) {
        // The path puts row before column: tile/5/14/25 gives z = 5, y = 14, x = 25.
        m_svr.Get(R"(/ArcGIS/rest/services/(.+)/MapServer/tile/(\d+)/(\d+)/(\d+))",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      TileRequest t;
                      t.overlay = req.matches[1].str().find("Reference") != std::string::npos;
                      t.z = std::stoi(req.matches[2].str());
                      t.y = std::stoi(req.matches[3].str());
                      t.x = std::stoi(req.matches[4].str());
                      t.user_agent = req.get_header_value("User-Agent");
                      // Counted before the handler runs, so a request still being answered is
                      // included.
                      ++m_hits;
                      m_handler(t, res);
                  });
        m_port = m_svr.bind_to_any_port("127.0.0.1");
        // Binding first fixes m_port before the thread starts; the wait below keeps an early
        // stop() from preceding the listen loop.
        m_thread = std::thread([this] { m_svr.listen_after_bind(); });
        while (!m_svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TileServer() {
        // Ends the listen loop, without which join() would block.
        m_svr.stop();
        m_thread.join();
    }
    // The route and thread capture this, so the object must keep its address.
    TileServer(const TileServer&) = delete;
    TileServer& operator=(const TileServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int hits() const { return m_hits.load(); }

  private:
    Handler m_handler;
    httplib::Server m_svr;
    int m_port = 0;
    std::atomic<int> m_hits{0};
    std::thread m_thread;
};

// A fresh folder under the system temporary folder, removed at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        m_path =
            std::filesystem::temp_directory_path() / ("dovivi_imagery_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // With an error_code, file system errors do not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace dovivi::test
