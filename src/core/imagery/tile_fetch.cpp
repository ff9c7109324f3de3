/*
 * Downloads one URL into memory through libcurl and reports the outcome as a FetchResult. http_get
 * sets up a handle for each call; during the transfer curl calls back into on_data, which fills
 * the result's body through a Sink, and on_progress, which polls the caller's cancel flag.
 * Afterwards the Sink's flag, the curl code and the HTTP status, looked at in that order, decide
 * between a body and an error text. Apart from this, tile_server picks the server's base address.
 */
#include "core/imagery/tile_fetch.hpp"

#include <curl/curl.h>

#include <mutex>
#include <regex>

#include "core/platform/platform.hpp"

namespace dovivi::imagery {

namespace {

// curl's global set-up belongs to the whole process and is not guaranteed to be thread-safe, so
// concurrent first calls wait here until one has done it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    std::size_t max_bytes;
    bool too_large = false;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * nmemb;
    // Tested before the append, so the body never grows past max_bytes; exactly max_bytes still
    // passes.
    if (sink->body->size() + n > sink->max_bytes) {
        sink->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body->append(ptr, n);
    return n;
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which kind_of turns into
// "cancelled".
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

std::string kind_of(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return "timeout";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "dns";
        case CURLE_COULDNT_CONNECT:
            return "connection refused";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return "connection closed";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return "ssl";
        case CURLE_ABORTED_BY_CALLBACK:
            return "cancelled";
        default:
            return std::string("curl: ") + curl_easy_strerror(rc);
    }
}

}  // namespace

std::string tile_server() {
    static const std::regex PLAIN(R"(^https?://[A-Za-z0-9.\-]+(:[0-9]{1,5})?/?$)");
    auto v = platform::env("DOVIVI_TILE_SERVER");
    // The pattern must match the whole value: one ending in ":8080/" is taken and loses its slash,
    // one ending in ":8080/tiles" yields the default.
    if (!v || !std::regex_match(*v, PLAIN)) return DEFAULT_TILE_SERVER;
    std::string s = *v;
    if (s.back() == '/') s.pop_back();
    return s;
}

FetchResult http_get(const std::string& url, const std::string& user_agent, std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancel, std::size_t max_bytes) {
    global_init();
    FetchResult r;
    CURL* c = curl_easy_init();
    if (!c) {
        r.error = "curl";
        return r;
    }
    Sink sink{&r.body, max_bytes};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // Limits the whole transfer, connecting included; curl reads 0 as no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // pool threads: no SIGALRM for DNS time-outs
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
#ifdef _WIN32
    // A user's Windows machine has no CA bundle where OpenSSL looks for one; its own
    // certificate store is the one to trust.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // curl leaves the progress callback off unless NOPROGRESS is cleared. The flag must outlive
    // the call.
    if (cancel) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    // The size test comes first because a stop by on_data reaches rc as a plain write error.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        r.error = "too large";
    } else if (rc != CURLE_OK) {
        r.error = kind_of(rc);
    } else if (r.status != 200) {
        r.error = std::to_string(r.status);
    } else {
        r.ok = true;
    }
    // A transfer that broke off can still carry status 200, so ok is the field to test.
    if (!r.ok) r.body.clear();
    return r;
}

}  // namespace dovivi::imagery
