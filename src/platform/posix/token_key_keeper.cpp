#include "platform/posix/token_key_keeper.h"

#include "platform/posix/secret_service_key.h"

#include <system_error>
#include <thread>

namespace nimbrel::posix {

TokenKeyKeeper& TokenKeyKeeper::instance() {
    // The token protection's one piece of process-wide state. Never destroyed: the keeper's
    // thread, and threads such as the supervisor, may use it until the process ends.
    static TokenKeyKeeper& keeper = *new TokenKeyKeeper;
    return keeper;
}

void TokenKeyKeeper::start() {
    std::lock_guard lock(m_mutex);
    start_locked();
}

void TokenKeyKeeper::start_locked() {
    if (m_phase != Phase::NotStarted) {
        return;
    }
    try {
        // Never joined: it may still wait on a prompt when the program ends.
        std::thread([this] { run(); }).detach();
        m_phase = Phase::AskingBus;
    } catch (const std::system_error&) {
        // No thread to be had: the keyring stays unasked; a later call tries again.
    }
}

void TokenKeyKeeper::run() {
    const bool answers = secret_service_answers();
    {
        std::lock_guard lock(m_mutex);
        m_phase = answers ? Phase::FirstFetch : Phase::NoService;
    }
    m_changed.notify_all();
    if (!answers) {
        return;
    }
    KeyringAnswer answer = look_up_key(Unlock::Yes);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_working = false;
        m_last_attempt_end = Clock::now();
        if (answer) {
            m_key = *answer;
            m_phase = Phase::HaveKey;
        } else {
            switch (answer.error()) {
            case KeyringMiss::NoItem:
                m_phase = Phase::NoItem;
                break;
            case KeyringMiss::Withheld:
                m_phase = Phase::Withheld;
                break;
            case KeyringMiss::NotAKey:
                m_phase = Phase::NotAKey;
                break;
            }
        }
        if (settled()) {
            m_lookup_wanted = false;
            m_creation_wanted = false;
        }
        m_changed.notify_all();
        if (settled()) {
            return;
        }
        // Until a caller asks; a lookup then waits out the interval, a save's creation does not.
        m_changed.wait(lock, [this] { return m_lookup_wanted || m_creation_wanted; });
        m_changed.wait_until(lock, m_last_attempt_end + kRetryInterval,
                             [this] { return m_creation_wanted; });
        const bool create = m_creation_wanted;
        m_lookup_wanted = false;
        m_creation_wanted = false;
        m_working = true;
        lock.unlock();
        // A creation draws a random key: the save that asked for it has initialised libsodium.
        answer = create ? look_up_or_create_key() : look_up_key(Unlock::No);
        lock.lock();
    }
}

std::optional<Key> TokenKeyKeeper::key_for_reading() {
    std::lock_guard lock(m_mutex);
    start_locked();
    if (m_phase == Phase::HaveKey) {
        return m_key;
    }
    if (m_phase == Phase::NoItem || m_phase == Phase::Withheld) {
        m_lookup_wanted = true;
        m_changed.notify_all();
    }
    return std::nullopt;
}

std::expected<std::variant<Key, UseKeyFile>, std::string> TokenKeyKeeper::key_for_sealing() {
    std::unique_lock lock(m_mutex);
    start_locked();
    m_changed.wait_for(lock, kSecretServiceQueryLimit + std::chrono::seconds(1),
                       [this] { return m_phase != Phase::AskingBus; });
    if (m_phase == Phase::NoItem) {
        m_creation_wanted = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, kKeyCreationWait,
                           [this] { return settled() || (!m_creation_wanted && !m_working); });
    }
    switch (m_phase) {
    case Phase::HaveKey:
        return *m_key;
    case Phase::NoService:
    case Phase::NotAKey:
        return UseKeyFile{};
    case Phase::Withheld:
        m_lookup_wanted = true;
        m_changed.notify_all();
        break;
    case Phase::NotStarted:
    case Phase::AskingBus:
    case Phase::FirstFetch:
    case Phase::NoItem:
        break;
    }
    // Neither in clear nor with the key file: where a keyring answers, the key belongs in it.
    return std::unexpected(std::string(kKeyNotYetGiven));
}

bool TokenKeyKeeper::wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    start_locked();
    return m_changed.wait_for(lock, limit, [this] { return idle(); });
}

bool TokenKeyKeeper::settled() const {
    return m_phase == Phase::HaveKey || m_phase == Phase::NoService || m_phase == Phase::NotAKey;
}

bool TokenKeyKeeper::idle() const {
    if (m_phase == Phase::NotStarted || m_phase == Phase::AskingBus ||
        m_phase == Phase::FirstFetch) {
        return false;
    }
    return settled() || (!m_working && !m_lookup_wanted && !m_creation_wanted);
}

} // namespace nimbrel::posix
