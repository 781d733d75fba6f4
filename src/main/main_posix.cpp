/*
 * Hands program_main the argument bytes unconverted.
 */
#include "main/main.h"

int main(int argc, char** argv) {
    // The range stops before argv[argc], which is null.
    return nimbrel::program_main(std::vector<std::string>(argv, argv + argc));
}
