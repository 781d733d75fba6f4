// What pages hold by number: images, menus and their items, tray icons. A page names a
// resource by the id it was given; resources.close (or the program's end) frees it.
// Lives on the event-loop thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

class Resource {
public:
    virtual ~Resource() = default;
    // What it is, as error texts name it: "an image", "a menu".
    virtual std::string_view kind() const = 0;
};

// Ids count up from 1 and are never given twice while the program runs, so that a page that
// kept a closed id can never reach the resource made after it. They stay below 2^53, exact in
// a page's numbers.
using ResourceId = std::uint64_t;

class ResourceTable {
public:
    ResourceId add(std::shared_ptr<Resource> resource);

    // Frees the table's hold on it; what another resource holds of it (a menu's items) stays
    // until that goes too.
    [[nodiscard]] std::expected<void, std::string> close(ResourceId id);

    [[nodiscard]] std::expected<std::shared_ptr<Resource>, std::string> find(ResourceId id) const;

    // The resource as a T, or the error that names what it is instead.
    template <typename T>
    [[nodiscard]] std::expected<std::shared_ptr<T>, std::string>
    find_as(ResourceId id, std::string_view kind) const {
        auto found = find(id);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        auto as = std::dynamic_pointer_cast<T>(*found);
        if (!as) {
            return std::unexpected(kind_error(id, **found, kind));
        }
        return as;
    }

    std::size_t size() const { return m_open.size(); }

private:
    static std::string kind_error(ResourceId id, const Resource& found, std::string_view kind);

    std::map<ResourceId, std::shared_ptr<Resource>> m_open;
    ResourceId m_next = 1;
};

// A whole number from 0 on, however the JSON reader kept it.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

// The resource id argument `key` of `command`.
[[nodiscard]] std::expected<ResourceId, std::string>
resource_id_arg(std::string_view command, const nlohmann::json& args, std::string_view key = "rid");

} // namespace nimbrel
