// Downloads of a web view. The runtime goes on with one only when shell/download_policy.h takes
// it; every other download is cancelled before it touches the disk, without the runtime's
// download dialog. A taken one is written into a private staging folder inside the user's
// Download folder and moved in when it has finished, under a name that nothing there had
// (shell/download_names.h): the runtime itself would overwrite a file at the path it is given.
// The runtime's download dialog stays hidden: the program shows no downloads.
//
// Lives on the window thread.
#pragma once

#include "shell/webview2/com_ptr.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace nimbrel::webview2 {

// One taken download between its start and its end.
class StagedDownload {
public:
    // A new staging folder in `folder` for a download the runtime would call `suggested`
    // (its suggested file name or path).
    [[nodiscard]] static std::expected<StagedDownload, std::string>
    make(const std::filesystem::path& folder, std::string_view suggested);
    StagedDownload(StagedDownload&& other) noexcept;
    StagedDownload& operator=(StagedDownload&&) = delete;
    StagedDownload(const StagedDownload&) = delete;
    StagedDownload& operator=(const StagedDownload&) = delete;
    // The staging folder goes with it, whatever is left in it.
    ~StagedDownload();

    // Where the runtime is to write the download.
    const std::filesystem::path& file() const { return m_file; }
    // The name it is to get in the folder.
    const std::string& name() const { return m_name; }
    // The finished download goes into the folder under the first numbered form of its name that
    // nothing there has. The path it got, or what failed; the staging folder goes either way.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> move_in();
    // The download failed: its staging folder goes.
    void discard();

private:
    StagedDownload(std::filesystem::path folder, std::filesystem::path staging, std::string name);

    std::filesystem::path m_folder;
    std::filesystem::path m_staging;
    std::filesystem::path m_file;
    std::string m_name;
};

// Whether the download at `uri` goes ahead (shell/download_policy.h, for the view's window).
using TakesDownload = std::function<bool(const std::string& uri)>;

// The downloads of one window's web view: decides each by `takes`, and keeps every taken one
// here, with its operation and staging folder, until it ends: finished (moved in), or failed
// (its staging folder removed). What the program holds does not depend on the runtime keeping
// its handlers. Those still under way when the table goes (the window closes, the program
// ends, the browser process went) are cancelled and their staging folders removed.
//
// An interrupted download that the runtime resumes by itself (the three reasons the IDL names)
// waits; one it can resume is resumed a few times; any other is given up.
class Downloads {
public:
    static constexpr int kResumeTries = 3;

    Downloads() = default;
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;
    ~Downloads();

    // Decides every download of `view` by `takes` from now on. The table must outlive the
    // view's events (the window closes its controller before the table goes).
    void watch(ICoreWebView2_4* view, TakesDownload takes);
    // Cancels what is under way and removes its staging folders.
    void clear();
    std::size_t under_way() const { return m_entries.size(); }

private:
    struct Entry {
        ComPtr<ICoreWebView2DownloadOperation> operation;
        StagedDownload staged;
        EventRegistrationToken token{};
        int resumes = 0;
    };
    HRESULT started(ICoreWebView2DownloadStartingEventArgs* args, const TakesDownload& takes);
    void changed(IUnknown* identity, ICoreWebView2DownloadOperation* operation);
    void end(IUnknown* identity);

    std::map<IUnknown*, std::unique_ptr<Entry>> m_entries;
};

// Whether a download interrupted for `reason` is resumed by the runtime itself.
bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

} // namespace nimbrel::webview2
