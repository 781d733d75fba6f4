#include "shell/gtk/downloads.h"

#include "platform/file_io.h"
#include "shell/download_names.h"
#include "shell/gtk/download_folder.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace nimbrel::gtk {
namespace {

// The one file in a staging folder; the engine keeps its partial and backup files beside it.
constexpr char kStagedName[] = "download";

// One taken download: where the engine writes it and what it will be called. Owned by the
// download object.
struct Transfer {
    std::filesystem::path folder;
    std::filesystem::path staging;
    std::string name;
    bool failed = false;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { remove_staging(); }

    void remove_staging() {
        if (!staging.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(std::exchange(staging, {}), ignored);
        }
    }
};

gboolean stage(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    transfer->folder = user_download_folder();
    std::error_code ignored;
    std::filesystem::create_directories(transfer->folder, ignored);
    auto staging = make_private_folder(transfer->folder, ".nimbrel-download-");
    if (!staging) {
        webkit_download_cancel(download);
        return TRUE;
    }
    transfer->staging = std::move(*staging);
    transfer->name =
        safe_file_name(suggested_name != nullptr ? suggested_name : "", PathStyle::Posix);
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, (transfer->staging / kStagedName).c_str());
    return TRUE;
}

void note_failure(WebKitDownload*, GError*, gpointer data) {
    static_cast<Transfer*>(data)->failed = true;
}

void move_in(WebKitDownload*, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    if (!transfer->failed && !transfer->staging.empty()) {
        // The program shows no downloads, so a failure here has no one to be told to; the
        // staging folder goes either way.
        (void)move_in_as_new(transfer->staging / kStagedName, transfer->folder, transfer->name);
    }
    transfer->remove_staging();
}

// A refused download goes nowhere: cancelled where the engine asks for its destination.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

} // namespace

Downloads::Downloads(WebKitNetworkSession* session, FindWindow find)
    : m_session(GObjectPtr<WebKitNetworkSession>::retain(session)), m_find(std::move(find)) {
    m_handler =
        g_signal_connect(session, "download-started", G_CALLBACK(&Downloads::started), this);
}

Downloads::~Downloads() {
    g_signal_handler_disconnect(m_session.get(), m_handler);
}

void Downloads::started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebWindow* window = view != nullptr ? static_cast<Downloads*>(self)->m_find(view) : nullptr;
    if (window == nullptr || !window->policy().takes(download)) {
        // Cancelled when the engine asks where it goes: then its network side exists and waits
        // for the answer. A download that a page starts itself (a link with a download
        // attribute) may be announced before its network side is there; cancelled at once, the
        // cancel could reach nothing, and the network side would later ask a download that is
        // gone, holding its connection open for good.
        g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
        return;
    }
    auto* transfer = new Transfer;
    g_object_set_data_full(G_OBJECT(download), "nimbrel-transfer", transfer,
                           [](gpointer data) { delete static_cast<Transfer*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(stage), transfer);
    g_signal_connect(download, "failed", G_CALLBACK(note_failure), transfer);
    g_signal_connect(download, "finished", G_CALLBACK(move_in), transfer);
}

} // namespace nimbrel::gtk
