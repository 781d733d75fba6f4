/*
 * Answers the facility operations that need little from the platform, turning JSON arguments into
 * typed values and results back into JSON. handle() picks the facility, whose method reads the
 * arguments with the helpers at the top and returns either a value or an error text. Path
 * operations change nothing and rely on the path rules for the configured style. Image operations
 * share the resource table: creating an image adds it there, later calls look it up by id, and
 * closing a resource goes through the same table.
 */
#include "shell/portable_facilities.h"

#include "base/command_call.h"
#include "base/config.h"
#include "platform/file_io.h"
#include "platform/folders.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace nimbrel {
namespace {

using nlohmann::json;

// u8string() gives UTF-8 on every platform, which JSON strings need; string() would use the narrow
// encoding on Windows. The copy turns char8_t into char.
std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

std::expected<std::string, std::string> string_arg(const std::string& command, const json& args,
                                                   std::string_view key) {
    // find() on a JSON value that is not an object returns end(), so malformed arguments get the
    // same refusal as a missing key.
    const auto value = args.find(key);
    if (value == args.end() || !value->is_string()) {
        return std::unexpected(argument_error(command, key, "expected a string"));
    }
    return value->get<std::string>();
}

std::expected<std::vector<std::string>, std::string>
strings_arg(const std::string& command, const json& args, std::string_view key) {
    const auto value = args.find(key);
    // The element check runs before the conversion below, which would throw on an item that is not
    // a string.
    if (value == args.end() || !value->is_array() ||
        !std::ranges::all_of(*value, [](const json& item) { return item.is_string(); })) {
        return std::unexpected(argument_error(command, key, "expected an array of strings"));
    }
    return value->get<std::vector<std::string>>();
}

// The base folders by the names pages use. The program's own folders are the user's folders
// joined with its identifier.
struct BaseFolder {
    std::string_view name;
    UserFolder folder;
    // Anything else is a path below the folder named by the program's identifier; "." stands for
    // that folder itself, because "" is already taken.
    std::string_view under; // "" for the user's folder itself
};

// base_directory() searches this by name. The "app" entries reuse an ordinary user folder and
// differ in `under`; "resource" is not listed because it comes from a service.
constexpr std::array<BaseFolder, 22> kBaseFolders = {{
    {"home", UserFolder::Home, ""},         {"config", UserFolder::Config, ""},
    {"data", UserFolder::Data, ""},         {"localData", UserFolder::LocalData, ""},
    {"cache", UserFolder::Cache, ""},       {"runtime", UserFolder::Runtime, ""},
    {"temp", UserFolder::Temp, ""},         {"executable", UserFolder::Executable, ""},
    {"font", UserFolder::Font, ""},         {"desktop", UserFolder::Desktop, ""},
    {"document", UserFolder::Document, ""}, {"download", UserFolder::Download, ""},
    {"audio", UserFolder::Music, ""},       {"picture", UserFolder::Picture, ""},
    {"public", UserFolder::Public, ""},     {"template", UserFolder::Template, ""},
    {"video", UserFolder::Video, ""},       {"appConfig", UserFolder::Config, "."},
    {"appData", UserFolder::Data, "."},     {"appLocalData", UserFolder::LocalData, "."},
    {"appCache", UserFolder::Cache, "."},   {"appLog", UserFolder::LocalData, "logs"},
}};

// An array of numbers from 0 to 255.
std::expected<std::vector<std::uint8_t>, std::string>
bytes_arg(const std::string& command, const json& args, std::string_view key) {
    const auto value = args.find(key);
    const auto bad = [&] {
        return std::unexpected(
            argument_error(command, key, "expected an array of bytes (0 to 255)"));
    };
    if (value == args.end() || !value->is_array()) {
        return bad();
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value->size());
    for (const auto& item : *value) {
        const auto byte = whole_number(item);
        // The upper bound must be checked before the cast, which would turn 256 into 0.
        if (!byte || *byte > 255) {
            return bad();
        }
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

// A width or height: a whole number from 1 on, such that the pixels fit in memory's terms.
std::expected<int, std::string> side_arg(const std::string& command, const json& args,
                                         std::string_view key) {
    const auto value = args.find(key);
    const auto side = value != args.end() ? whole_number(*value) : std::nullopt;
    // The upper bound also keeps the value within int for the cast below.
    if (!side || *side == 0 || *side > 65535) {
        return std::unexpected(
            argument_error(command, key, "expected a whole number from 1 to 65535"));
    }
    return static_cast<int>(*side);
}

} // namespace

PortableFacilities::PortableFacilities(FacilityServices services)
    : m_services(std::move(services)) {
}

// An empty optional means the operation is not handled here, which differs from an answer holding
// an error: that one was handled and refused.
std::optional<PortableFacilities::Answer> PortableFacilities::handle(Operation operation,
                                                                     const json& args) {
    const std::string command = command_name(operation);
    // Whole facilities are handed over first, so the switch below is left with operations outside
    // these four.
    if (entry(operation).facility == "path") {
        return path_operation(operation, args);
    }
    if (entry(operation).facility == "image") {
        return image_operation(operation, args);
    }
    if (entry(operation).facility == "menu") {
        return menu_operation(operation, args);
    }
    if (entry(operation).facility == "tray") {
        return tray_operation(operation, args);
    }
    switch (operation) {
    case Operation::ResourcesClose: {
        const auto id = resource_id_arg(command, args);
        if (!id) {
            return std::unexpected(id.error());
        }
        if (auto closed = m_resources.close(*id); !closed) {
            return std::unexpected(std::move(closed.error()));
        }
        // Closing has no result to report, so success is answered with a JSON null.
        return json(nullptr);
    }
    default:
        return std::nullopt;
    }
}

PortableFacilities::Answer PortableFacilities::path_operation(Operation operation,
                                                              const json& args) const {
    const std::string command = command_name(operation);
    const PathStyle style = m_services.path_style;
    // This operation takes "directory" and an optional "path", so it has to branch off before the
    // shared argument reading below, which would demand a "path" string.
    if (operation == Operation::PathResolveDirectory) {
        return base_directory(command, args);
    }
    if (operation == Operation::PathJoin || operation == Operation::PathResolve) {
        const auto parts = strings_arg(command, args, "paths");
        if (!parts) {
            return std::unexpected(parts.error());
        }
        // Joining is answered before the current folder is read, so it still works when that
        // folder cannot be determined.
        if (operation == Operation::PathJoin) {
            return json(join_paths(style, *parts));
        }
        // With an error_code, current_path() reports failure here instead of throwing, and the
        // page gets a refusal text.
        std::error_code error;
        const auto current = std::filesystem::current_path(error);
        if (error) {
            return std::unexpected("the current folder is not known: " + error.message());
        }
        return json(resolve_paths(style, *parts, path_text(current)));
    }
    // The remaining operations all work on one required "path" string.
    const auto path = string_arg(command, args, "path");
    if (!path) {
        return std::unexpected(path.error());
    }
    switch (operation) {
    case Operation::PathNormalize:
        return json(normalize_path(style, *path));
    case Operation::PathDirname:
        return json(path_dirname(style, *path));
    case Operation::PathExtname:
        return json(path_extname(style, *path));
    case Operation::PathIsAbsolute:
        return json(path_is_absolute(style, *path));
    case Operation::PathBasename: {
        // A missing or null "ext" leaves this empty, which path_basename() takes as nothing to
        // strip.
        std::string suffix;
        if (const auto ext = args.find("ext"); ext != args.end() && !ext->is_null()) {
            if (!ext->is_string()) {
                return std::unexpected(argument_error(command, "ext", "expected a string"));
            }
            suffix = ext->get<std::string>();
        }
        return json(path_basename(style, *path, suffix));
    }
    default:
        return std::unexpected("command `" + command + "` not found");
    }
}

// The shared end of loading an image from bytes and from a file: decode, store the image in the
// resource table and answer with what the table returns for it. A failure at any step adds nothing
// to the table.
PortableFacilities::Answer PortableFacilities::decoded(std::span<const std::uint8_t> encoded) {
    // The decoder is an optional service, and calling an empty std::function would throw.
    if (!m_services.decode_image) {
        return std::unexpected(std::string("this shell reads no image files"));
    }
    // Empty input is refused here, so the decoder is given at least one byte.
    if (encoded.empty()) {
        return std::unexpected(undecodable_image("there are none"));
    }
    auto image = m_services.decode_image(encoded);
    if (!image) {
        return std::unexpected(std::move(image.error()));
    }
    return json(m_resources.add(std::make_shared<Image>(std::move(*image))));
}

PortableFacilities::Answer PortableFacilities::image_operation(Operation operation,
                                                               const json& args) {
    const std::string command = command_name(operation);
    switch (operation) {
    case Operation::ImageNew: {
        // Not const, so that the pixels can be moved into the image below instead of copied.
        auto rgba = bytes_arg(command, args, "rgba");
        const auto width = side_arg(command, args, "width");
        const auto height = side_arg(command, args, "height");
        if (!rgba || !width || !height) {
            // All three arguments are read before any is judged; if several are wrong, the page
            // hears of the pixels first, then the width, then the height.
            return std::unexpected(!rgba ? rgba.error() : !width ? width.error() : height.error());
        }
        // Four bytes per pixel, so 2 by 3 needs 24. The sides are widened before multiplying
        // because 65535 by 65535 by 4 is 17179344900, far beyond int.
        const auto expected =
            static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 4;
        // An exact match is required, so an image's pixel data agrees with its stated sides.
        if (rgba->size() != expected) {
            return std::unexpected(argument_error(command, "rgba",
                                                  "expected " + std::to_string(expected) +
                                                      " bytes (width * height * 4), got " +
                                                      std::to_string(rgba->size())));
        }
        return json(m_resources.add(std::make_shared<Image>(*width, *height, std::move(*rgba))));
    }
    case Operation::ImageFromBytes: {
        const auto bytes = bytes_arg(command, args, "bytes");
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        return decoded(*bytes);
    }
    case Operation::ImageFromPath: {
        const auto path = string_arg(command, args, "path");
        if (!path) {
            return std::unexpected(path.error());
        }
        // Building the path from a u8string makes it read as UTF-8, whatever narrow encoding the
        // platform uses.
        const auto content =
            read_whole_file(std::filesystem::path(std::u8string(path->begin(), path->end())));
        if (!content) {
            return std::unexpected("cannot read the image `" + *path + "`: " + content.error());
        }
        // The span only views the bytes in `content`, which lives until decoded() has returned.
        return decoded({reinterpret_cast<const std::uint8_t*>(content->data()), content->size()});
    }
    case Operation::ImageRgba:
    // Both operations need the same lookup, which fails with an error text, and differ just in
    // what they report of the image.
    case Operation::ImageSize: {
        const auto id = resource_id_arg(command, args);
        if (!id) {
            return std::unexpected(id.error());
        }
        const auto image = m_resources.find_as<Image>(*id, "an image");
        if (!image) {
            return std::unexpected(image.error());
        }
        if (operation == Operation::ImageSize) {
            return json{{"width", (*image)->width()}, {"height", (*image)->height()}};
        }
        return json((*image)->rgba());
    }
    default:
        return std::unexpected("command `" + command + "` not found");
    }
}

// Finds the folder a name stands for, then appends the optional "path" to it. The result is text
// worked out from the names; nothing here creates the folder or checks that it exists.
PortableFacilities::Answer PortableFacilities::base_directory(const std::string& command,
                                                              const json& args) const {
    const auto name = string_arg(command, args, "directory");
    if (!name) {
        return std::unexpected(name.error());
    }
    // Starts out as the refusal for an unknown name; the branches below replace it when the name
    // is known, so no separate fallback is needed.
    std::expected<std::filesystem::path, std::string> folder = std::unexpected(
        argument_error(command, "directory", "no base folder is called `" + *name + "`"));
    if (*name == "resource") {
        // The resource folder is an optional service too, so its absence is answered with an error
        // rather than a call.
        folder = m_services.resource_dir
                     ? m_services.resource_dir()
                     : std::unexpected(std::string("this shell has no resource folder"));
    } else if (const auto base = std::ranges::find(kBaseFolders, *name, &BaseFolder::name);
               base != kBaseFolders.end()) {
        folder = user_folder(base->folder);
        // user_folder() can fail, so the result is tested before it is dereferenced; the error is
        // passed on below.
        if (folder && !base->under.empty()) {
            // "appLog" becomes the local data folder, then the identifier, then "logs". For
            // "appData" the last step adds ".", which the normalising join at the end removes.
            folder = *folder / std::string(config::kAppIdentifier) / std::string(base->under);
        }
    }
    if (!folder) {
        return std::unexpected(folder.error());
    }
    std::vector<std::string> parts = {path_text(*folder)};
    // A missing or null "path" both mean the folder itself.
    if (const auto path = args.find("path"); path != args.end() && !path->is_null()) {
        if (!path->is_string()) {
            return std::unexpected(argument_error(command, "path", "expected a string"));
        }
        parts.push_back(path->get<std::string>());
    }
    // Parts are joined, not resolved, so a "path" with a leading separator still lands under the
    // folder: "/home/u" and "/x" give "/home/u/x". Joining also normalises the folder when it
    // stands alone.
    return json(join_paths(m_services.path_style, parts));
}

} // namespace nimbrel
