#include "commands/dispatch.h"

#include "base/app.h"
#include "base/version.h"
#include "commands/command_args.h"
#include "commands/identity.h"
#include "runner/cau_hinh.h"
#include "runner/launcher.h"
#include "runner/tinh_hinh.h"
#include "update/marker.h"

#include <array>
#include <mutex>
#include <string_view>

namespace nimbrel {
namespace {

// Every command runs to its end on the calling thread (the event loop) and settles the call,
// except khoi_dong_lai, which never does. Result objects are nlohmann::json objects, whose keys
// come out in ascending byte order: for both objects here that is also their documented order.

void cap_nhat_xem(App& app, CommandCall& call) {
    std::string hien = running_version().text();
    std::string vua_len = consume_just_updated_marker(hien);
    std::string moi;
    {
        TinhHinh& state = app.shared_state();
        std::lock_guard lock(state.announced_lock);
        moi = state.announced;
    }
    call.resolve({{"hien", hien}, {"moi", moi}, {"vua_len", vua_len}});
}

void dau_may(App&, CommandCall& call) {
    call.resolve(machine_guid());
}

void dau_may_thanh_phan(App&, CommandCall& call) {
    call.resolve(machine_components());
}

void khoi_dong_lai(App& app, CommandCall&) {
    // The runner has ended before the new instance starts; the call is never settled.
    stop_runner(app);
    app.restart();
}

void luu_may(App& app, CommandCall& call) {
    // Taken in parameter order: the first that fails is the one reported, and nothing runs.
    auto nut = string_argument(call, "nut");
    if (!nut) {
        return call.reject(nut.error());
    }
    auto token = string_argument(call, "token");
    if (!token) {
        return call.reject(token.error());
    }
    auto trung_tam = optional_string_argument(call, "trungTam");
    if (!trung_tam) {
        return call.reject(trung_tam.error());
    }
    auto saved =
        save_machine_config(app, std::move(*nut), std::move(*token), std::move(*trung_tam));
    if (!saved) {
        return call.reject(saved.error());
    }
    call.resolve(nullptr);
}

void may_chay_song(App& app, CommandCall& call) {
    call.resolve(runner_alive(app));
}

void ten_may(App&, CommandCall& call) {
    call.resolve(machine_name());
}

void xem_may(App& app, CommandCall& call) {
    CauHinh cau_hinh = app.shared_state().cau_hinh.load();
    call.resolve(
        {{"nut", cau_hinh.nut}, {"token", cau_hinh.token}, {"trung_tam", cau_hinh.trung_tam}});
}

struct Command {
    std::string_view name;
    void (*run)(App&, CommandCall&);
};

constexpr std::array<Command, 8> kCommands = {{
    {"cap_nhat_xem", cap_nhat_xem},
    {"dau_may", dau_may},
    {"dau_may_thanh_phan", dau_may_thanh_phan},
    {"khoi_dong_lai", khoi_dong_lai},
    {"luu_may", luu_may},
    {"may_chay_song", may_chay_song},
    {"ten_may", ten_may},
    {"xem_may", xem_may},
}};

} // namespace

bool handle_command(App& app, CommandCall& call) {
    for (const auto& command : kCommands) {
        if (command.name == call.name) {
            command.run(app, call);
            return true;
        }
    }
    return false;
}

} // namespace nimbrel
