// The launcher's parts, open to tests: the runner's environment, and the operations with the
// executable's path handed in, so that a test can put its own "node" beside a folder of its own.
#pragma once

#include "runner/cau_hinh.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

class App;

// The full path of the running executable, or the system's description of the failure.
using ExecutableLookup = std::function<std::expected<std::filesystem::path, std::string>()>;

// ZR_TRUNG_TAM_URL: trung_tam without any trailing "/"; the service origin (without a trailing
// "/") when trung_tam is empty. A trung_tam of slashes alone gives "".
std::string runner_central_url(std::string_view trung_tam);

// The five variables added to the runner's environment, in a fixed order.
std::vector<std::pair<std::string, std::string>>
runner_environment(const CauHinh& cau_hinh, const std::filesystem::path& home);

// The start operation with the configuration already loaded and the executable looked up
// through `executable` (called under the slot's lock, only when a process is to be made).
[[nodiscard]] std::expected<void, std::string>
start_runner_with(App& app, const CauHinh& cau_hinh, const ExecutableLookup& executable);

// The save operation, starting the runner through start_runner_with.
[[nodiscard]] std::expected<void, std::string>
save_machine_config_with(App& app, CauHinh record, const ExecutableLookup& executable);

} // namespace nimbrel
