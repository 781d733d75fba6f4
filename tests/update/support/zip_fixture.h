// ZIP archives for tests, made by Python's zipfile (support/make_zip.py): entries with any
// name, links, folders, as hostile as the case needs.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

namespace nimbrel::test {

// Writes the archive of `entries` ([{"name", "data"} | {"name", "symlink"} | {"name", "dir"}])
// to `out` and returns `out`. Throws when the archive cannot be made.
std::filesystem::path write_zip(const std::filesystem::path& out, const nlohmann::json& entries);

} // namespace nimbrel::test
