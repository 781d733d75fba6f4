// Owners of libcurl's handles. Each adopts the handle it is given.
#pragma once

#include "base/owned.h"

#include <curl/curl.h>

namespace nimbrel {

using CurlEasy = OwnedPtr<CURL, curl_easy_cleanup>;
using CurlSlist = OwnedPtr<curl_slist, curl_slist_free_all>;
using CurlUrl = OwnedPtr<CURLU, curl_url_cleanup>;
using CurlText = OwnedPtr<char, curl_free>;

// A new easy handle, after libcurl's one-time global set-up (done once per process, safely
// from any thread). Null when libcurl cannot make one.
CurlEasy new_curl_easy();

} // namespace nimbrel
