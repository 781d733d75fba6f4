// Which downloads go ahead: only those of the main window's own page on the service origin.
// Frames embedded in a page (of any origin), pages of other origins and other windows never
// save a file. Each backend tells what its engine knows of a download; the rule is one.
#pragma once

#include "shell/origin.h"

#include <optional>
#include <string_view>

namespace nimbrel {

// Where in the page the engine says the download started.
enum class DownloadStart {
    // The top document, or somewhere the engine does not name.
    Page,
    // A frame inside the page: the engine names it.
    Frame,
    // Neither the top document nor a frame can be named (an engine that tells neither, for
    // a download that no navigation led to): never taken.
    Unknown,
};

struct DownloadAsk {
    // The label of the window whose web view started it.
    std::string_view window;
    // The origin of that view's top document; nullopt when it has none.
    std::optional<Origin> page;
    DownloadStart start = DownloadStart::Page;
    // The origin the engine names as the download's initiator (its referrer), or that the
    // download's own address carries (a blob: address is its maker's); nullopt when nothing
    // names one.
    std::optional<Origin> initiator;
};

// Whether the download may go ahead, for the service at `service` (nullopt: no service).
bool takes_download(const DownloadAsk& ask, const std::optional<Origin>& service);

} // namespace nimbrel
