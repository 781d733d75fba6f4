#include "update/curl_handles.h"

#include <mutex>

namespace nimbrel {

CurlEasy new_curl_easy() {
    static std::once_flag once;
    // Never undone with curl_global_cleanup: the supervisor thread may be inside a transfer
    // when the process ends.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlEasy(curl_easy_init());
}

} // namespace nimbrel
