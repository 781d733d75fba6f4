// The runner's start, stop and save operations, and the liveness query. The runner slot lives
// in TinhHinh; its lock is held across process creation and the "may-chay-doi" broadcast, and
// across the wait for the runner's end when stopping it.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace nimbrel {

class App;

// Starts the runner with the saved configuration unless the token is empty, a runner (running
// or ended) is already in the slot, or the program is ending. Broadcasts "may-chay-doi" with
// `true` after a start. Errors: "khong xac dinh duoc thu muc app", "thieu Node dong kem (<path>)",
// "khong bat duoc may chay: <system text>", or the system's text when the executable's path or
// the resource folder is unavailable.
[[nodiscard]] std::expected<void, std::string> start_runner(App& app);

// Saves the machine configuration and starts the runner. The runner is stopped first when a
// token was saved before and the token or `nut` changes; when the write fails it stays stopped
// and the write's error is returned. An absent trung_tam is saved as "".
[[nodiscard]] std::expected<void, std::string>
save_machine_config(App& app, std::string nut, std::string token,
                    std::optional<std::string> trung_tam);

// Empties the runner slot, terminates the runner and waits for it; nothing when the slot is
// empty. Never reports anything.
void stop_runner(App& app);

// Marks the program as ending and stops the runner: a start that comes later starts nothing.
// Used by the exit handlers.
void stop_runner_for_exit(App& app);

// Whether the runner in the slot still runs: a zero-timeout check under the slot's lock that
// never reaps and leaves the slot as it is. False for an empty slot.
bool runner_alive(App& app);

} // namespace nimbrel
