#include "base/errno_text.h"

#include <system_error>

namespace nimbrel {

std::string errno_text(int err) {
    // The category's message is thread-safe where strerror() need not be.
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::string errno_text(std::string_view operation, int err) {
    return std::string(operation) + ": " + errno_text(err);
}

} // namespace nimbrel
