// The facilities whose behaviour is the same on every platform: resources, paths and images.
// What differs (decoding an image, where the base folders are) comes from the backend and the
// OS layer. Lives on the event-loop thread only.
#pragma once

#include "shell/operations.h"
#include "shell/resources.h"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nimbrel {

class PortableFacilities {
public:
    using Answer = std::expected<nlohmann::json, std::string>;

    // The answer to `operation`, or nothing when it is not one of these facilities'.
    std::optional<Answer> handle(Operation operation, const nlohmann::json& args);

    // Shared with the backend's facilities, whose resources (menus, tray icons) live here too.
    ResourceTable& resources() { return m_resources; }

private:
    ResourceTable m_resources;
};

} // namespace nimbrel
