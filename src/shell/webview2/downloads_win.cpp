/*
 * Takes each download from the runtime's starting event to a saved file or to its removal.
 * started() refuses it or stages it and files an Entry under the operation's IUnknown pointer;
 * state changes then reach changed(), which looks the entry up and moves the file in, waits,
 * resumes or gives up. An entry leaves through end() or clear(), which drop the handler, the
 * staging folder and the reference held for the key. Both take the entry out of the map before
 * anything that could call back into it.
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
    // Built from the members, because the parameters have already been moved from.
    m_file = m_staging / widen(m_name);
}

// The exchange leaves the source's m_staging empty for certain, so its destructor does not remove
// the folder that now belongs to the new object.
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
    // Hiding is best effort: when the attributes cannot be read the folder stays visible and the
    // download goes on. The other attributes are kept.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        ::SetFileAttributesW(staging->c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    // The staged file keeps the name it will have, extension and all, so that what looks into
    // a download as it is written (a virus scanner) sees it for what it is.
    return StagedDownload(folder, std::move(*staging),
                          safe_file_name(suggested, PathStyle::Windows));
}

std::expected<std::filesystem::path, std::string> StagedDownload::move_in() {
    // Empty once discard() has run or the object was moved from.
    if (m_staging.empty()) {
        return std::unexpected(std::string("the download is gone"));
    }
    // The move comes before discard(), which deletes the staging folder with whatever is still in
    // it, including the file itself if the move failed.
    auto moved = move_in_as_new(m_file, m_folder, m_name);
    discard();
    return moved;
}

void StagedDownload::discard() {
    if (!m_staging.empty()) {
        std::error_code ignored;
        // The member is emptied first, so a later call, such as the destructor's after move_in(),
        // does nothing. Removal errors are dropped, since the destructor has nobody to tell.
        std::filesystem::remove_all(std::exchange(m_staging, {}), ignored);
    }
}

bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
}

Downloads::~Downloads() {
    clear();
}

void Downloads::clear() {
    // The exchange empties m_entries before the loop, so a state change reported during it finds
    // no entry in changed().
    for (auto& [identity, entry] : std::exchange(m_entries, {})) {
        entry->operation->remove_StateChanged(entry->token);
        COREWEBVIEW2_DOWNLOAD_STATE state{};
        if (SUCCEEDED(entry->operation->get_State(&state)) &&
            state != COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
            entry->operation->Cancel();
        }
        entry->staged.discard();
        identity->Release();
    }
}

// The registration token is not kept: the handler, which holds `this`, stays on the view.
void Downloads::watch(ICoreWebView2_4* view, TakesDownload takes) {
    EventRegistrationToken token{};
    with_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                 ICoreWebView2DownloadStartingEventArgs*>(
        IID_ICoreWebView2DownloadStartingEventHandler,
        [this, takes = std::move(takes)](ICoreWebView2*,
                                         ICoreWebView2DownloadStartingEventArgs* args) {
            return started(args, takes);
        },
        [&](auto* handler) { return view->add_DownloadStarting(handler, &token); });
}

// Each way out answers S_OK, as a refusal is told through `args`. Once a staging folder exists, an
// early return removes it with the local `staged`.
HRESULT Downloads::started(ICoreWebView2DownloadStartingEventArgs* args,
                           const TakesDownload& takes) {
    ComPtr<ICoreWebView2DownloadOperation> download;
    if (FAILED(args->get_DownloadOperation(download.out())) || !download) {
        refuse(args);
        return S_OK;
    }
    // The policy is asked before any folder is made, so a download it turns down leaves nothing on
    // disk.
    const std::string uri = read_text([&](LPWSTR* out) { return download->get_Uri(out); });
    if (!takes(uri)) {
        refuse(args);
        return S_OK;
    }
    const auto folder = user_folder(UserFolder::Download);
    // The runtime's own choice of path names the file as the server or page suggests.
    const std::string suggested =
        read_text([&](LPWSTR* out) { return args->get_ResultFilePath(out); });
    auto staged = folder
                      ? StagedDownload::make(*folder, suggested)
                      : std::expected<StagedDownload, std::string>(std::unexpected(folder.error()));
    if (!staged) {
        std::fprintf(stderr, "a download of %s has nowhere to go: %s\n", uri.c_str(),
                     staged.error().c_str());
        refuse(args);
        return S_OK;
    }
    if (FAILED(args->put_ResultFilePath(staged->file().c_str()))) {
        refuse(args);
        return S_OK;
    }
    // COM gives the same IUnknown pointer for an object whichever interface is asked, which makes
    // it a usable key. The reference taken here keeps that address from being reused while it is
    // in the map.
    IUnknown* identity = nullptr;
    if (FAILED(download->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) {
        refuse(args);
        return S_OK;
    }
    args->put_Handled(TRUE);
    auto entry = std::make_unique<Entry>(
        Entry{.operation = std::move(download), .staged = std::move(*staged)});
    // The handler captures the key, not the entry, so a call that arrives after the entry has gone
    // finds nothing and returns.
    with_handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*, IUnknown*>(
        IID_ICoreWebView2StateChangedEventHandler,
        [this, identity](ICoreWebView2DownloadOperation* sender, IUnknown*) {
            changed(identity, sender);
            return S_OK;
        },
        [&](auto* handler) { return entry->operation->add_StateChanged(handler, &entry->token); });
    // Only now may `entry` be moved, since the registration above still used its operation and
    // token.
    m_entries.emplace(identity, std::move(entry));
    return S_OK;
}

void Downloads::changed(IUnknown* identity, ICoreWebView2DownloadOperation* operation) {
    const auto found = m_entries.find(identity);
    if (found == m_entries.end()) {
        return;
    }
    Entry& entry = *found->second;
    COREWEBVIEW2_DOWNLOAD_STATE state{};
    operation->get_State(&state);
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
        // The program shows no downloads: a failure here is told only to standard error.
        if (auto moved = entry.staged.move_in(); !moved) {
            std::fprintf(stderr, "a finished download stays unsaved: %s\n", moved.error().c_str());
        }
        // Destroys the entry, so the reference `entry` must not be used after this.
        end(identity);
        return;
    }
    if (state != COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
        return;
    }
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason{};
    operation->get_InterruptReason(&reason);
    BOOL resumable = FALSE;
    operation->get_CanResume(&resumable);
    if (resumable && resumes_by_itself(reason)) {
        return; // the runtime goes on with it, into the same staging folder
    }
    // The count covers the whole download and is not reset by progress. With three tries,
    // interruptions at counts 0, 1 and 2 are resumed and the next is given up. A Resume() that
    // fails gives up at once.
    if (resumable && entry.resumes < kResumeTries) {
        // Nothing else would resume it: no one sees the program's downloads.
        ++entry.resumes;
        if (SUCCEEDED(operation->Resume())) {
            return;
        }
    }
    std::fprintf(stderr, "a download was given up (interrupted, reason %d)\n",
                 static_cast<int>(reason));
    // end() drops the entry's reference to the operation, so this one keeps it alive for the
    // Cancel() that follows. Cancelling after end() means the resulting state change has no entry
    // to act on.
    auto given_up = ComPtr<ICoreWebView2DownloadOperation>::retain(operation);
    end(identity);
    if (resumable) {
        given_up->Cancel(); // the runtime would keep it for a resume that never comes
    }
}

void Downloads::end(IUnknown* identity) {
    const auto found = m_entries.find(identity);
    if (found == m_entries.end()) {
        return;
    }
    // Taken out first: the runtime may report the cancel's state change at once.
    auto entry = std::move(found->second);
    m_entries.erase(found);
    entry->operation->remove_StateChanged(entry->token);
    entry->staged.discard();
    // Gives back the reference that QueryInterface took in started().
    identity->Release();
}

} // namespace nimbrel::webview2
