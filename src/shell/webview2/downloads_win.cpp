/*
 * Hooks the view's download-starting event and takes each accepted download through a staging
 * folder. The starting handler asks `takes`, makes a StagedDownload, points the runtime at the
 * staged file and then subscribes to the operation's state changes. That second handler shares
 * ownership of the StagedDownload: it moves the file in on completion and discards it after an
 * interruption that cannot be resumed. An empty m_staging marks an object that no longer owns a
 * folder, which is what lets moves, move_in(), discard() and the destructor follow one another.
 */
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/win/wide_text.h"
#include "shell/download_names.h"
#include "shell/webview2/callback.h"
#include "shell/webview2/com_ptr.h"
#include "shell/webview2/downloads.h"

#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace nimbrel::webview2 {
namespace {

void refuse(ICoreWebView2DownloadStartingEventArgs* args) {
    // Cancelled here, no dialog is shown either.
    args->put_Cancel(TRUE);
}

} // namespace

StagedDownload::StagedDownload(std::filesystem::path folder, std::filesystem::path staging,
                               std::string name)
    : m_folder(std::move(folder)), m_staging(std::move(staging)), m_name(std::move(name)) {
    // Built from the members because the parameters have been moved from by now. It also fixes the
    // path for good: a staging folder S and the name a.pdf give S/a.pdf.
    m_file = m_staging / widen(m_name);
}

// A moved-from path is valid but not promised to be empty, so m_staging is exchanged for an empty
// one. Otherwise the source's destructor could delete the folder that the new object now owns.
StagedDownload::StagedDownload(StagedDownload&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_staging(std::exchange(other.m_staging, {})),
      m_file(std::move(other.m_file)), m_name(std::move(other.m_name)) {
}

StagedDownload::~StagedDownload() {
    discard();
}

std::expected<StagedDownload, std::string> StagedDownload::make(const std::filesystem::path& folder,
                                                                std::string_view suggested) {
    auto staging = make_private_folder(folder, ".nimbrel-download-");
    if (!staging) {
        return std::unexpected(staging.error());
    }
    // A leading dot hides nothing on Windows: the attribute does.
    const DWORD attributes = ::GetFileAttributesW(staging->c_str());
    // The failure value has every bit set, so it must not be combined and written back. When the
    // query fails, the folder simply stays visible.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        ::SetFileAttributesW(staging->c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    // The staged file keeps the name it will have, extension and all, so that what looks into
    // a download as it is written (a virus scanner) sees it for what it is.
    return StagedDownload(folder, std::move(*staging),
                          safe_file_name(suggested, PathStyle::Windows));
}

std::expected<std::filesystem::path, std::string> StagedDownload::move_in() {
    // Empty after an earlier move_in() or discard(), so a second completed event ends in this
    // error and does not try the move again.
    if (m_staging.empty()) {
        return std::unexpected(std::string("the download is gone"));
    }
    auto moved = move_in_as_new(m_file, m_folder, m_name);
    // Must follow the move, since m_file lies inside the staging folder. After a failed move,
    // whatever is still staged goes too.
    discard();
    return moved;
}

void StagedDownload::discard() {
    if (!m_staging.empty()) {
        std::error_code ignored;
        // The member is emptied before the removal runs, so a later call finds nothing to do even
        // if the removal fails. The error-code overload reports a failure without a
        // filesystem_error, which matters because the destructor comes through here.
        std::filesystem::remove_all(std::exchange(m_staging, {}), ignored);
    }
}

void watch_downloads(ICoreWebView2_4* view, TakesDownload takes) {
    // The token is local and not kept, so nothing here unregisters the handler: it and `takes`
    // live as long as the view holds them.
    EventRegistrationToken token{};
    with_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                 ICoreWebView2DownloadStartingEventArgs*>(
        IID_ICoreWebView2DownloadStartingEventHandler,
        [takes = std::move(takes)](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            ComPtr<ICoreWebView2DownloadOperation> download;
            if (FAILED(args->get_DownloadOperation(download.out())) || !download) {
                refuse(args);
                return S_OK;
            }
            // A getter that fails reads as "", so `takes` can be asked about an empty uri.
            const std::string uri = read_text([&](LPWSTR* out) { return download->get_Uri(out); });
            if (!takes(uri)) {
                refuse(args);
                return S_OK;
            }
            const auto folder = user_folder(UserFolder::Download);
            // The runtime's own choice of path names the file as the server or page suggests.
            const std::string suggested =
                read_text([&](LPWSTR* out) { return args->get_ResultFilePath(out); });
            auto staged =
                folder
                    ? StagedDownload::make(*folder, suggested)
                    : std::expected<StagedDownload, std::string>(std::unexpected(folder.error()));
            if (!staged) {
                std::fprintf(stderr, "a download of %s has nowhere to go: %s\n", uri.c_str(),
                             staged.error().c_str());
                refuse(args);
                return S_OK;
            }
            // On failure the return destroys `staged`, and its destructor removes the folder just
            // made.
            if (FAILED(args->put_ResultFilePath(staged->file().c_str()))) {
                refuse(args);
                return S_OK;
            }
            args->put_Handled(TRUE);
            // std::function needs a callable that can be copied and StagedDownload cannot be,
            // hence the shared pointer. When the last copy of the handler goes, the destructor
            // clears any staging folder still there.
            auto kept = std::make_shared<StagedDownload>(std::move(*staged));
            EventRegistrationToken state_token{};
            with_handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*,
                         IUnknown*>(
                IID_ICoreWebView2StateChangedEventHandler,
                [kept](ICoreWebView2DownloadOperation* sender, IUnknown*) {
                    COREWEBVIEW2_DOWNLOAD_STATE state{};
                    sender->get_State(&state);
                    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
                        // The program shows no downloads: a failure here is told only to
                        // standard error.
                        if (auto moved = kept->move_in(); !moved) {
                            std::fprintf(stderr, "a finished download stays unsaved: %s\n",
                                         moved.error().c_str());
                        }
                    } else if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                        // One the runtime resumes by itself keeps its staging folder.
                        BOOL resumable = FALSE;
                        // The flag starts as FALSE, so a query that fails counts as not resumable
                        // and the staging folder goes.
                        sender->get_CanResume(&resumable);
                        if (!resumable) {
                            kept->discard();
                        }
                    }
                    return S_OK;
                },
                [&](auto* handler) { return download->add_StateChanged(handler, &state_token); });
            return S_OK;
        },
        [&](auto* handler) { return view->add_DownloadStarting(handler, &token); });
}

} // namespace nimbrel::webview2
