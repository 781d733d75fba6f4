// The commands' argument extraction on any JSON value (the bytes parsed as JSON, else taken
// as one JSON string): a required string argument is taken exactly when the object holds a
// string under its key, an optional one also when the key is missing or null; every failure is
// the bridge's argument error for that key and command. luu_may, given arguments it refuses,
// reports the first failing one in parameter order and settles the call once.
#include "base/app.h"
#include "commands/command_args.h"
#include "commands/dispatch.h"
#include "runner/tinh_hinh.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// luu_may refuses its arguments before it touches anything, so this handle is never asked for
// more than its state.
class FuzzApp : public nimbrel::App {
public:
    nimbrel::TinhHinh& shared_state() override { return m_state; }
    const nimbrel::Log& log() const override { return m_log; }
    const std::vector<std::string>& args() const override { return m_args; }
    void create_window(nimbrel::WindowOptions) override { std::abort(); }
    void hide_window(std::string) override { std::abort(); }
    void show_window(std::string) override { std::abort(); }
    void focus_window(std::string) override { std::abort(); }
    void close_window(std::string) override { std::abort(); }
    bool has_window(std::string_view) const override { std::abort(); }
    void eval(std::string, std::string) override { std::abort(); }
    void broadcast(std::string, std::string) override { std::abort(); }
    void request_exit(int) override { std::abort(); }
    [[noreturn]] void restart() override { std::abort(); }
    std::expected<std::filesystem::path, std::string> resource_dir() const override {
        std::abort();
    }

private:
    nimbrel::TinhHinh m_state;
    nimbrel::Log m_log;
    std::vector<std::string> m_args{"nimbrel"};
};

constexpr std::string_view kCommand = "luu_may";

bool is_argument_error(const std::string& text, std::string_view key) {
    return text.starts_with("invalid args `" + std::string(key) + "` for command `" +
                            std::string(kCommand) + "`: ");
}

const json* member(const json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

void check_key(const nimbrel::CommandCall& call, std::string_view key) {
    const json* value = member(call.args, key);

    auto required = nimbrel::string_argument(call, key);
    check(required.has_value() == (value && value->is_string()));
    if (required) {
        check(*required == value->get_ref<const std::string&>());
    } else {
        check(is_argument_error(required.error(), key));
    }

    auto optional = nimbrel::optional_string_argument(call, key);
    if (!value || value->is_null()) {
        check(optional && !optional->has_value());
    } else if (value->is_string()) {
        check(optional && *optional == value->get_ref<const std::string&>());
    } else {
        check(!optional && is_argument_error(optional.error(), key));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    json args = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
        args = std::string(bytes);
    }
    nimbrel::CommandCall call{
        .name = std::string(kCommand), .args = args, .resolve = {}, .reject = {}};

    std::vector<std::string> keys{"nut", "token", "trungTam", ""};
    if (args.is_object()) {
        for (const auto& [key, value] : args.items()) {
            if (keys.size() == 12) {
                break;
            }
            keys.push_back(key);
        }
    }
    for (const auto& key : keys) {
        check_key(call, key);
    }

    // The command itself, when one of its arguments is refused: the first refused one, in
    // parameter order, is the call's one answer.
    auto nut = nimbrel::string_argument(call, "nut");
    auto token = nimbrel::string_argument(call, "token");
    auto trung_tam = nimbrel::optional_string_argument(call, "trungTam");
    if (nut && token && trung_tam) {
        return 0; // accepted arguments save the configuration: not this target's business
    }
    std::string expected = !nut ? nut.error() : !token ? token.error() : trung_tam.error();
    int answers = 0;
    std::string rejected;
    call.resolve = [&](json) {
        ++answers;
        check(false);
    };
    call.reject = [&](std::string text) {
        ++answers;
        rejected = std::move(text);
    };
    FuzzApp app;
    check(nimbrel::handle_command(app, call));
    check(answers == 1 && rejected == expected);
    return 0;
}
