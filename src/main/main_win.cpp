// Windows hands a program its arguments in UTF-16 (the program is linked with -municode).
#include "main/main.h"
#include "platform/win/wide_text.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(nimbrel::narrow(argv[i]));
    }
    return nimbrel::program_main(std::move(args));
}
