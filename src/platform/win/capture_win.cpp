// reg and powershell: started by bare name through the usual program search, no window, NUL as
// standard input, standard output and error read through pipes until they end. Every wait is
// bounded by the caller's time limit, so a hung tool cannot freeze the calling thread.
#include "platform/capture.h"
#include "platform/win/command_line.h"
#include "platform/win/process_start.h"
#include "platform/win/wide_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbrel {
namespace {

// The reading end of a pipe whose writing end the child inherits. The reading end is a named
// pipe opened for overlapped I/O, which is what lets the waits be bounded (an anonymous pipe
// only reads synchronously). Not movable: the OVERLAPPED must stay in place while a read is
// pending, and the destructor cancels such a read and waits for it before anything is freed.
class PipeReader {
public:
    PipeReader() {
        SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                    .lpSecurityDescriptor = nullptr,
                                    .bInheritHandle = TRUE};
        LARGE_INTEGER counter{};
        ::QueryPerformanceCounter(&counter);
        // The name only has to be unused: FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that
        // someone else holds, and then the next one is tried.
        for (int attempt = 0; attempt < 8 && !m_pipe; ++attempt) {
            std::wstring name =
                L"\\\\.\\pipe\\nimbrel-capture-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetCurrentThreadId()) + L"-" + std::to_wstring(counter.QuadPart) +
                L"-" + std::to_wstring(reinterpret_cast<std::uintptr_t>(this)) + L"-" +
                std::to_wstring(attempt);
            m_pipe = UniqueHandle(::CreateNamedPipeW(
                name.c_str(),
                PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                kBufferSize, 0, nullptr));
            if (m_pipe) {
                m_write_end = UniqueHandle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit,
                                                         OPEN_EXISTING, 0, nullptr));
            }
        }
        m_event = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_overlapped.hEvent = m_event.get();
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() {
        if (m_pending) {
            ::CancelIoEx(m_pipe.get(), &m_overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(m_pipe.get(), &m_overlapped, &ignored, TRUE);
        }
    }

    bool ready() const { return m_pipe && m_write_end && m_event; }
    // The child's end: inheritable; closed here once the child holds its own copy.
    HANDLE write_end() const { return m_write_end.get(); }
    void close_write_end() { m_write_end.reset(); }

    bool ended() const { return m_ended; }
    bool pending() const { return m_pending; }
    HANDLE event() const { return m_event.get(); }
    std::string take_data() { return std::move(m_data); }

    // Reads until a read is left pending or the pipe has ended.
    void pump() {
        while (!m_pending && !m_ended) {
            if (::ReadFile(m_pipe.get(), m_buffer->data(), kBufferSize, nullptr, &m_overlapped)) {
                collect();
            } else if (::GetLastError() == ERROR_IO_PENDING) {
                m_pending = true;
            } else {
                m_ended = true; // ERROR_BROKEN_PIPE: every writer has closed its end
            }
        }
    }

    // After the event was signalled: takes the finished read's bytes.
    void finish() {
        m_pending = false;
        collect();
    }

private:
    static constexpr DWORD kBufferSize = 64 * 1024;

    void collect() {
        DWORD count = 0;
        if (::GetOverlappedResult(m_pipe.get(), &m_overlapped, &count, FALSE)) {
            m_data.append(m_buffer->data(), count);
        } else {
            m_ended = true;
        }
    }

    UniqueHandle m_pipe;
    UniqueHandle m_write_end;
    UniqueHandle m_event;
    OVERLAPPED m_overlapped{};
    std::unique_ptr<std::array<char, kBufferSize>> m_buffer =
        std::make_unique<std::array<char, kBufferSize>>();
    std::string m_data;
    bool m_pending = false;
    bool m_ended = false;
};

// Milliseconds until the deadline, for a wait (never INFINITE).
DWORD remaining(ULONGLONG deadline) {
    ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 0
                           : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
}

// Reads both pipes to their end before the deadline; false on timeout or a failed wait.
bool read_to_end(PipeReader& output, PipeReader& error, ULONGLONG deadline) {
    PipeReader* readers[] = {&output, &error};
    while (true) {
        std::vector<HANDLE> events;
        std::vector<PipeReader*> waiting;
        for (PipeReader* reader : readers) {
            reader->pump();
            if (reader->pending()) {
                events.push_back(reader->event());
                waiting.push_back(reader);
            }
        }
        if (events.empty()) {
            return true;
        }
        DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                              FALSE, remaining(deadline));
        if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + events.size()) {
            waiting[woke - WAIT_OBJECT_0]->finish();
        } else {
            return false;
        }
    }
}

} // namespace

std::optional<std::string> run_and_capture(const CaptureOptions& options) {
    auto limit = options.timeout.count() > 0 ? static_cast<ULONGLONG>(options.timeout.count()) : 0;
    ULONGLONG deadline = ::GetTickCount64() + limit;

    std::vector<std::wstring> arguments;
    for (const auto& argument : options.args) {
        arguments.push_back(widen(argument));
    }
    auto command_line = build_command_line(widen(options.program), arguments);
    if (options.program.empty() || !command_line) {
        return std::nullopt;
    }

    UniqueHandle input = open_null_device(GENERIC_READ);
    PipeReader output;
    PipeReader error;
    if (!input || !output.ready() || !error.ready()) {
        return std::nullopt;
    }
    // No application name: the system finds the program from the command line's first word.
    auto started = start_process({.application = nullptr,
                                  .command_line = std::move(*command_line),
                                  .environment = nullptr,
                                  .flags = CREATE_NO_WINDOW,
                                  .std_input = input.get(),
                                  .std_output = output.write_end(),
                                  .std_error = error.write_end()});
    // The pipes end only when every writing end is closed, this process's copies included.
    output.close_write_end();
    error.close_write_end();
    input.reset();
    if (!started) {
        return std::nullopt;
    }
    HANDLE process = started->process.get();

    bool finished = read_to_end(output, error, deadline);
    if (finished) {
        finished = ::WaitForSingleObject(process, remaining(deadline)) == WAIT_OBJECT_0;
    }
    if (!finished) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
        return std::nullopt;
    }
    return output.take_data();
}

} // namespace nimbrel
