/*
 * Builds a test archive by running a Python script with the target path and the entries as one
 * JSON argument, and turns a non-zero status into an exception.
 */
#include "update/support/zip_fixture.h"

#include "support/child.h"

#include <stdexcept>

namespace nimbrel::test {

std::filesystem::path write_zip(const std::filesystem::path& out, const nlohmann::json& entries) {
    auto made = run_tool({NIMBREL_PYTHON3,
                          std::string(NIMBREL_SOURCE_DIR) + "/tests/update/support/make_zip.py",
                          out.string(), entries.dump()});
    if (made.status != 0) {
        throw std::runtime_error("make_zip.py could not write " + out.string());
    }
    return out;
}

} // namespace nimbrel::test
