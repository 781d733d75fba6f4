// The program's start-up with the WebView2 backend, without the update client's libraries: the
// setup hook only leaves a mark (in the file NIMBREL_PROBE_SETUP_MARK names) and ends the loop.
#include "main/startup.h"
#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"

#include <fstream>

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(nimbrel::narrow(argv[i]));
    }
    return nimbrel::run_program(std::move(args), {}, [](nimbrel::App& app) {
        wchar_t mark[MAX_PATH] = L"";
        if (::GetEnvironmentVariableW(L"NIMBREL_PROBE_SETUP_MARK", mark, MAX_PATH) > 0) {
            std::ofstream(std::filesystem::path(mark)) << "setup ran\n";
        }
        app.request_exit(0);
    });
}
