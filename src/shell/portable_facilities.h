// The facilities whose behaviour is the same on every platform: resources, paths and images.
// What differs (the path rules, decoding an image, where the program's files are) comes from
// the backend and the OS layer. Lives on the event-loop thread only.
#pragma once

#include "shell/image.h"
#include "shell/menus.h"
#include "shell/operations.h"
#include "shell/path_rules.h"
#include "shell/resources.h"
#include "shell/tray.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// What the portable facilities need of the backend.
struct FacilityServices {
    PathStyle path_style = PathStyle::Posix;
    // The folder of the program's own files (beside the executable).
    std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
    ImageDecoder decode_image;
    // A menu changed: the backend shows it again where it is shown.
    std::function<void()> menus_changed;
    // Shows a new tray icon, or says why it cannot be shown.
    std::function<std::expected<std::unique_ptr<TrayPresence>, std::string>(TrayIcon& tray)>
        show_tray;
};

class PortableFacilities {
public:
    using Answer = std::expected<nlohmann::json, std::string>;

    explicit PortableFacilities(FacilityServices services);

    // The answer to `operation`, or nothing when it is not one of these facilities'.
    std::optional<Answer> handle(Operation operation, const nlohmann::json& args);

    // Shared with the backend's facilities, whose resources (menus, tray icons) live here too.
    ResourceTable& resources() { return m_resources; }

private:
    Answer path_operation(Operation operation, const nlohmann::json& args) const;
    Answer base_directory(const std::string& command, const nlohmann::json& args) const;
    Answer image_operation(Operation operation, const nlohmann::json& args);
    Answer decoded(std::span<const std::uint8_t> encoded);
    // menu_operations.cpp
    std::optional<Answer> menu_operation(Operation operation, const nlohmann::json& args);
    [[nodiscard]] std::expected<std::shared_ptr<MenuEntry>, std::string>
    entry_arg(const std::string& command, const nlohmann::json& args, std::string_view key) const;
    [[nodiscard]] std::expected<ResourceId, std::string> make_entry(const std::string& command,
                                                                    const nlohmann::json& args);
    [[nodiscard]] std::expected<void, std::string>
    set_accelerator(const std::string& command, MenuEntry& entry, const nlohmann::json& value);
    [[nodiscard]] std::expected<void, std::string> add_entries(const std::string& command,
                                                               MenuContainer& container,
                                                               const nlohmann::json& args,
                                                               std::size_t position);
    ResourceId default_menu();
    // tray_operations.cpp
    std::optional<Answer> tray_operation(Operation operation, const nlohmann::json& args);
    std::shared_ptr<TrayIcon> tray_by_id(std::string_view id);
    void update_trays();
    [[nodiscard]] std::expected<void, std::string> tray_resource(const std::string& command,
                                                                 TrayIcon& tray,
                                                                 const nlohmann::json& args,
                                                                 std::string_view key);

    FacilityServices m_services;
    ResourceTable m_resources;
    std::vector<std::weak_ptr<TrayIcon>> m_trays;
};

} // namespace nimbrel
