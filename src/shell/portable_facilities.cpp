#include "shell/portable_facilities.h"

namespace nimbrel {

using nlohmann::json;

std::optional<PortableFacilities::Answer> PortableFacilities::handle(Operation operation,
                                                                     const json& args) {
    const std::string command = command_name(operation);
    switch (operation) {
    case Operation::ResourcesClose: {
        const auto id = resource_id_arg(command, args);
        if (!id) {
            return std::unexpected(id.error());
        }
        if (auto closed = m_resources.close(*id); !closed) {
            return std::unexpected(std::move(closed.error()));
        }
        return json(nullptr);
    }
    default:
        return std::nullopt;
    }
}

} // namespace nimbrel
