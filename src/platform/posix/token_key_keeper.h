// The Secret Service's token key for this run, fetched away from the callers' threads.
//
// A locked keyring answers a lookup only once the user has dealt with the desktop's unlock
// prompt, which may take for ever. So the keyring is only ever asked on the keeper's own thread,
// and the callers (the window's thread among them) take what the keeper has at that moment:
// - the first fetch asks the bus whether a Secret Service answers, then looks the key up,
//   letting the desktop prompt to unlock it (once per run);
// - when it ends without the key, later calls ask for a fresh lookup that never prompts, at
//   most one at a time and at most one every kRetryInterval, so that a keyring unlocked by any
//   means gives its key to the next lookup;
// - the key is made only for a save (key_for_sealing), when the keyring answered that it holds
//   none.
// Once had, the key is kept for the rest of the run.
#pragma once

#include "platform/posix/token_key.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace nimbrel::posix {

// How long a save waits for the keeper to make a missing key: the one wait on the keyring that
// a caller makes, so that the save's lock on the configuration file covers the making and two
// instances never make two keys. An unlocked keyring makes it at once; a locked one prompts, and
// the save fails meanwhile.
inline constexpr std::chrono::milliseconds kKeyCreationWait{3000};
// The least time between two lookups after the first.
inline constexpr std::chrono::milliseconds kRetryInterval{3000};

// The text of a save that finds the Secret Service without its key.
inline constexpr const char* kKeyNotYetGiven =
    "the keyring has not given its key yet (it may be locked): unlock it and save again";

// Sealing uses the key file: no Secret Service answers, or its item holds no key.
struct UseKeyFile {};

class TokenKeyKeeper {
public:
    // The process-wide keeper (a function-local static), made on first use and never destroyed:
    // its thread may still wait on a prompt when the program ends. The key goes with the process.
    static TokenKeyKeeper& instance();

    TokenKeyKeeper(const TokenKeyKeeper&) = delete;
    TokenKeyKeeper& operator=(const TokenKeyKeeper&) = delete;

    // Starts the first fetch on the keeper's thread, unless it has started. Never waits.
    void start();

    // The key when the keeper has it; otherwise nullopt, and a fresh lookup is asked for when the
    // last one ended without the key. Never waits.
    std::optional<Key> key_for_reading();

    // The key to seal with, UseKeyFile, or kKeyNotYetGiven while a Secret Service answers but
    // has not given its key. Waits, bounded, only for the bus to say whether a Secret Service
    // answers (kSecretServiceQueryLimit) and for a missing key to be made (kKeyCreationWait).
    [[nodiscard]] std::expected<std::variant<Key, UseKeyFile>, std::string> key_for_sealing();

    // Waits at most `limit` until the keeper has nothing in hand: no lookup running or asked
    // for. True when it came to that. For threads that may wait (never the window's).
    bool wait_until_idle(std::chrono::milliseconds limit);

private:
    enum class Phase {
        NotStarted,
        AskingBus,  // the first fetch: does a Secret Service answer?
        FirstFetch, // the first fetch: the lookup that may prompt
        HaveKey,    // final
        NoService,  // final: the key file serves
        NotAKey,    // final: the item holds no key; the key file serves, as it always has
        NoItem,     // the keyring holds no key: a save makes one
        Withheld,   // locked or failed: later calls ask again
    };
    using Clock = std::chrono::steady_clock;

    TokenKeyKeeper() = default;

    void start_locked();
    void run();
    // With m_mutex held: the answer is final (the key, or the key file for good).
    bool settled() const;
    // With m_mutex held: no lookup or creation is running or asked for.
    bool idle() const;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // All below are guarded by m_mutex.
    Phase m_phase = Phase::NotStarted;
    std::optional<Key> m_key;
    bool m_lookup_wanted = false;
    bool m_creation_wanted = false;
    bool m_working = false; // a lookup or a creation after the first fetch is running
    Clock::time_point m_last_attempt_end{};
};

} // namespace nimbrel::posix
