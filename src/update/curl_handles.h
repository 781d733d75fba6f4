// Move-only owners of libcurl's handles. Each adopts the handle it is given.
#pragma once

#include <curl/curl.h>
#include <memory>

namespace nimbrel {

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
    void operator()(char* s) const { curl_free(s); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// A new easy handle, after libcurl's one-time global set-up (done once per process, safely
// from any thread). Null when libcurl cannot make one.
CurlEasy new_curl_easy();

} // namespace nimbrel
