// What the tests of the GTK/WebKitGTK shell share: a shell with the real engine under Xvfb,
// pages served over real local HTTPS with a test CA trusted inside a private mount namespace.
#pragma once

#include "e2e/support/web_test.h"
#include "e2e/support/x11_drop.h"
#include "e2e/support/x11_probe.h"
#include "platform/file_io.h"
#include "platform/log_file.h"
#include "runner/launcher_test_support.h"
#include "runner/tinh_hinh.h"
#include "shell/builder.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/shell.h"
#include "support/scratch_dir.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <webkit/webkit.h>

namespace nimbrel::shell_test {

inline std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string page_script(std::string_view name) {
    return file_text(test::pages_folder() / name);
}

// `text` escaped to stand as one value in a URL's query.
inline std::string query_value(const std::string& text) {
    gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string value(escaped);
    g_free(escaped);
    return value;
}

// The files in `folder` by name, each with its content ("<folder>" for a folder).
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_directory() ? "<folder>" : file_text(entry.path());
    }
    return files;
}

inline const std::vector<std::string> kProgramCommands = {
    "cap_nhat_xem", "dau_may", "dau_may_thanh_phan", "khoi_dong_lai", "luu_may", "may_chay_song",
    "ten_may",      "xem_may"};

class GtkShellTest : public ::testing::Test {
protected:
    using json = nlohmann::json;
    using TestServer = test::TestServer;

    static test::TlsFiles& tls() {
        static test::TlsFiles files = [] {
            auto made = test::make_test_tls();
            test::enter_test_namespace(made, {});
            return made;
        }();
        return files;
    }

    void SetUp() override {
        server.emplace(tls(), test::pages_folder());
        service = "https://localhost:" + std::to_string(server->port());
        other = "https://127.0.0.1:" + std::to_string(server->port());

        ShellPlan plan;
        plan.args = {"gtk_shell_test"};
        plan.log = Log(log_file(log_path));
        plan.service_origin = service;
        plan.facilities = {process_shell_facility(), updater_facility(), deep_link_facility()};
        plan.state = std::make_unique<TinhHinh>();
        plan.command_handler = [this](App&, CommandCall& call) {
            if (std::ranges::find(kProgramCommands, call.name) == kProgramCommands.end()) {
                return false;
            }
            handled.push_back(call.name);
            call.resolve(json{{"handled", call.name}});
            return true;
        };
        plan.window_event_handler = [this](App&, const WindowEvent& event) {
            destroyed.push_back(event.label);
            destroyed_on_loop_thread =
                destroyed_on_loop_thread && std::this_thread::get_id() == loop_thread;
        };
        auto built = make_shell(std::move(plan));
        ASSERT_TRUE(built) << built.error();
        shell = std::move(*built);
    }

    static void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    json report() { return server->next_report(pump); }

    // The shown or hidden top-level window titled `title`.
    static GtkWidget* top_level(const char* title) {
        GListModel* toplevels = gtk_window_get_toplevels();
        GtkWidget* found = nullptr;
        for (guint i = 0; i < g_list_model_get_n_items(toplevels) && found == nullptr; ++i) {
            auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
            if (g_strcmp0(gtk_window_get_title(window), title) == 0) {
                found = GTK_WIDGET(window);
            }
            g_object_unref(window);
        }
        return found;
    }

    // Pumps the loop until `done` holds; false when it never does.
    static bool pump_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        return true;
    }

    // Options for a window whose page reports to the test server through `probes`, which run
    // before the page's own scripts.
    WindowOptions window(std::string label, std::string url,
                         std::vector<std::string_view> probes = {}) {
        WindowOptions options;
        options.label = std::move(label);
        options.url = std::move(url);
        options.title = "test";
        options.width = 1000;
        options.height = 700;
        if (!probes.empty()) {
            options.init_script = "window.__reportUrl = " + json(service + "/report").dump() + ";";
            for (const auto probe : probes) {
                options.init_script += "\n" + page_script(probe);
            }
        }
        return options;
    }

    // The view of the window titled "test".
    static WebKitWebView* test_view() {
        GtkWidget* window = top_level("test");
        return window != nullptr ? WEBKIT_WEB_VIEW(gtk_window_get_child(GTK_WINDOW(window)))
                                 : nullptr;
    }

    // A new, empty Download folder for the engine and the shell, in place of the user's own.
    static std::filesystem::path use_new_download_folder() {
        const auto folder = make_private_folder(tls().folder, "Downloads-").value();
        std::ofstream(std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
        g_reload_user_special_dirs_cache();
        EXPECT_STREQ(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), folder.c_str());
        return folder;
    }

    void close(const std::string& label) {
        const auto before = destroyed.size();
        shell->close_window(label);
        ASSERT_TRUE(pump_until([&] { return destroyed.size() > before; }));
    }

    std::optional<TestServer> server;
    // The shell's diagnostic log.
    test::ScratchDir log_folder;
    std::filesystem::path log_path = log_folder / "nimbrel.log";
    std::string service;
    std::string other;
    std::unique_ptr<Shell> shell;
    std::vector<std::string> handled;
    std::vector<std::string> destroyed;
    std::thread::id loop_thread = std::this_thread::get_id();
    bool destroyed_on_loop_thread = true;
};

} // namespace nimbrel::shell_test
