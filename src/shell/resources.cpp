/*
 * Keeps shared resources under numeric ids and turns an id from a page's arguments back into its
 * resource or an error text. Both close and the typed lookup go through find, so they report a
 * closed or unknown id in the same words.
 */
#include "shell/resources.h"

#include "base/command_call.h"

namespace nimbrel {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    const ResourceId id = m_next++;
    m_open.emplace(id, std::move(resource));
    return id;
}

std::expected<void, std::string> ResourceTable::close(ResourceId id) {
    if (auto found = find(id); !found) {
        return std::unexpected(std::move(found.error()));
    }
    m_open.erase(id);
    return {};
}

std::expected<std::shared_ptr<Resource>, std::string> ResourceTable::find(ResourceId id) const {
    if (const auto found = m_open.find(id); found != m_open.end()) {
        return found->second;
    }
    // Ids are given in order: one below the next id was given and has been closed.
    if (id != 0 && id < m_next) {
        return std::unexpected("resource " + std::to_string(id) + " is already closed");
    }
    return std::unexpected("no resource has the id " + std::to_string(id));
}

std::string ResourceTable::kind_error(ResourceId id, const Resource& found, std::string_view kind) {
    return "resource " + std::to_string(id) + " is " + std::string(found.kind()) + ", not " +
           std::string(kind);
}

std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // A signed integer can still hold a whole number: 3 passes, while -1 and the float 3.0 give
    // nothing.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::expected<ResourceId, std::string>
resource_id_arg(std::string_view command, const nlohmann::json& args, std::string_view key) {
    const auto value = args.find(key);
    // A missing key and a wrong type give the same error. Whether the id is open is not checked
    // here; the table's lookup does that.
    const auto id = value != args.end() ? whole_number(*value) : std::nullopt;
    if (!id) {
        return std::unexpected(argument_error(command, key, "expected a resource id"));
    }
    return *id;
}

} // namespace nimbrel
