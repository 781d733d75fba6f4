// The runtime's user data folder: the identifier's own in the user's local application data,
// never the runtime's default beside the executable.
#include "base/config.h"
#include "platform/win/wide_text.h"
#include "shell/webview2/runtime.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel::webview2 {
namespace {

namespace fs = std::filesystem;

TEST(Runtime, the_data_folder_is_the_identifiers_own_in_the_local_application_data) {
    std::wstring local(MAX_PATH, L'\0');
    ASSERT_EQ(
        ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local.data()),
        S_OK);
    local.resize(std::wcslen(local.c_str()));
    const fs::path expected = fs::path(local) / widen(config::kAppIdentifier) / L"webview2";
    // Asked twice: the second time takes the same folder again.
    for (int time = 0; time < 2; ++time) {
        const fs::path folder = runtime_data_folder();
        EXPECT_EQ(folder, expected) << test::to_utf8(folder.wstring());
        EXPECT_TRUE(fs::is_directory(folder));
    }
    // Not the program's folder, where the runtime would put it by default.
    const auto beside = test::programs_folder();
    EXPECT_NE(fs::weakly_canonical(expected).wstring().find(fs::weakly_canonical(beside).wstring()),
              0u);
    fs::remove(expected);
}

} // namespace
} // namespace nimbrel::webview2
