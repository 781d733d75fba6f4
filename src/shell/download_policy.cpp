#include "shell/download_policy.h"

#include "base/config.h"

namespace nimbrel {

bool takes_download(const DownloadAsk& ask, const std::optional<Origin>& service) {
    if (ask.window != config::kMainWindow.label || !service || ask.page != service) {
        return false;
    }
    if (ask.start != DownloadStart::Page) {
        return false;
    }
    // A page that a frame of another origin leads away, or a blob that frame made, names it.
    return !ask.initiator || ask.initiator == service;
}

} // namespace nimbrel
