/*
 * Sends a single HTTPS GET to learn whether a service answers, and listens for changes of the
 * network interfaces. Requests run on threads of their own and changes arrive on a system thread,
 * so both hand their results to LoopTasks instead of calling the owner directly. They reach it
 * through a shared Outlet, whose lock guards the task queue pointer and the change handler. The
 * destructor clears that pointer, after which a late answer is dropped.
 */
#include "base/owned.h"
#include "platform/win/wide_text.h"
#include "shell/webview2/service_probe.h"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on
#include <thread>
#include <utility>
#include <winhttp.h>

namespace nimbrel::webview2 {
namespace {

using OwnedInternet = OwnedPtr<void, &::WinHttpCloseHandle>; // HINTERNET is a void*

// Each step's limit: a quiet request gives up well before the next one is due.
constexpr int kStepLimitMs = 10000;

// A change of the network interfaces, on a thread of the system's.
void WINAPI interface_changed(void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
    auto* outlet = static_cast<ServiceProbe::Outlet*>(context);
    // Held across the hand-over too, so that the destructor cannot clear `tasks` between the test
    // and its use.
    std::lock_guard lock(outlet->lock);
    if (outlet->tasks != nullptr && outlet->network_changed) {
        outlet->tasks->run(outlet->network_changed);
    }
}

} // namespace

std::optional<int> ask_quietly(const std::string& url) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for that part as a pointer into `wide`, without a
    // terminating zero; hence the copies below.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return std::nullopt;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra info is the query with its question mark: "/state" and "?x=1" become "/state?x=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) {
        path = L"/";
    }
    OwnedInternet session(::WinHttpOpen(L"Nimbrel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return std::nullopt;
    }
    ::WinHttpSetTimeouts(session.get(), kStepLimitMs, kStepLimitMs, kStepLimitMs, kStepLimitMs);
    OwnedInternet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        return std::nullopt;
    }
    OwnedInternet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               WINHTTP_FLAG_SECURE));
    if (!request ||
        !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
        return std::nullopt;
    }
    // The number flag makes WinHTTP write a DWORD instead of text. Error statuses are answers too:
    // a 503 returns 503, while nullopt means that no status was obtained.
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return static_cast<int>(status);
}

ServiceProbe::ServiceProbe(LoopTasks& tasks) : m_outlet(std::make_shared<Outlet>()) {
    m_outlet->tasks = &tasks;
}

ServiceProbe::~ServiceProbe() {
    if (m_notification != nullptr) {
        // No notification runs once this returns.
        ::CancelMibChangeNotify2(m_notification);
    }
    // Waits for a request thread that is just handing over its answer; those that finish later
    // find null and drop theirs.
    std::lock_guard lock(m_outlet->lock);
    m_outlet->tasks = nullptr;
}

void ServiceProbe::on_network_change(std::function<void()> changed) {
    // While a registration stands, a further call changes nothing and the first handler stays.
    if (m_notification != nullptr) {
        return;
    }
    {
        // Stored before registering, so that the first notification already finds its handler.
        std::lock_guard lock(m_outlet->lock);
        m_outlet->network_changed = std::move(changed);
    }
    // The outlet outlives the notification: it is cancelled before this object lets go of it.
    if (::NotifyIpInterfaceChange(AF_UNSPEC, &interface_changed, m_outlet.get(), FALSE,
                                  &m_notification) != NO_ERROR) {
        m_notification = nullptr;
    }
}

void ServiceProbe::ask(std::string url, std::function<void(std::optional<int>)> answered) {
    // Detached: it holds only the outlet, and ends within its time limits.
    std::thread([outlet = m_outlet, url = std::move(url), answered = std::move(answered)] {
        // Asked without the lock, so that a slow request does not hold up the destructor.
        const auto status = ask_quietly(url);
        std::lock_guard lock(outlet->lock);
        if (outlet->tasks != nullptr) {
            outlet->tasks->run([answered, status] { answered(status); });
        }
    }).detach();
}

} // namespace nimbrel::webview2
