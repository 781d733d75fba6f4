#include "platform/log_file.h"

namespace nimbrel {
namespace {

class LogFile final : public LogSink {
public:
    LogFile(std::filesystem::path path, std::uint64_t limit)
        : m_path(std::move(path)), m_limit(limit) {}

    void append(std::string_view line) const override {
        // Nobody to tell: a log that cannot be written must not stop what it describes.
        (void)append_log_line(m_path, line, m_limit);
    }
    const std::filesystem::path& path() const override { return m_path; }

private:
    const std::filesystem::path m_path;
    const std::uint64_t m_limit;
};

} // namespace

std::shared_ptr<const LogSink> log_file(std::filesystem::path path, std::uint64_t limit) {
    return std::make_shared<const LogFile>(std::move(path), limit);
}

} // namespace nimbrel
