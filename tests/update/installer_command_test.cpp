/*
 * Pins how an update's installer is started on Windows, by tables of exact expected text. Two
 * quoting functions turn one argument into its command-line form; two launch builders put a whole
 * start together: the program in `file`, the arguments as a list in `argv` and as one string in
 * `parameters`. The quoting is tested first on single arguments, then seen again in the joined
 * strings.
 */
#include "update/installer_command.h"

#include <gtest/gtest.h>

using nimbrel::installer_package_launch;
using nimbrel::quote_package_argument;
using nimbrel::quote_setup_argument;
using nimbrel::setup_program_launch;
using nimbrel::config::InstallMode;

// A backslash is doubled only where a quote follows: `C:\dir\` stays bare, but `C:\dir name\` gets
// wrapped for its space, and its last backslash would escape the closing quote. In `a\\"b` two
// backslashes become four and a fifth escapes the quote.
TEST(InstallerCommand, quotes_setup_program_arguments_by_the_windows_rules) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {"/flag", R"("/flag")"},
        {"https://x.example/p", R"("https://x.example/p")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"(a\"b)"},
        {R"(C:\dir name\)", R"("C:\dir name\\")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(a\b c)", R"("a\b c")"},
        {"-x=y", "-x=y"},
        {"--name=a b", R"("--name=a b")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_setup_argument(c.arg), c.quoted) << c.arg;
    }
}

// The result goes inside the quoted LAUNCHAPPARGS value, so a wrapping quote is written twice and
// a quote of the argument itself four times. With a leading dash and an equals sign, only what
// follows the first `=` is wrapped: `--a=b=c d` gives `--a=""b=c d""`.
TEST(InstallerCommand, quotes_installer_package_arguments_by_the_msiexec_rules) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", R"("""")"},
        {"a b", R"(""a b"")"},
        {R"(a"b)", R"(""a""""b"")"},
        {"-x=y", "-x=y"},
        {"-x=a b", R"(-x=""a b"")"},
        {R"(-x="q")", R"(-x=""""""q"""""")"},
        {"--a=b=c d", R"(--a=""b=c d"")"},
        {R"(-a"b=c d)", R"(-a""""b=""c d"")"},
        {"x=a b", R"(""x=a b"")"},
        {"-no-equals space", R"(""-no-equals space"")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {"/flag", "/flag"},
        {"a\tb", "a\tb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_package_argument(c.arg), c.quoted) << c.arg;
    }
}

// The first argument is the program's own path and is not handed on; an empty list must give the
// same result as that path alone.
TEST(InstallerCommand, starts_the_setup_program_with_the_mode_and_the_handed_on_arguments) {
    const std::vector<std::string> args{"/opt/nimbrel/nimbrel", "--flag", "a b", "", R"(q"t)"};
    const std::vector<std::string> exe_only{"/opt/nimbrel/nimbrel"};
    const std::vector<std::string> none{};
    struct Case {
        InstallMode mode;
        const std::vector<std::string>* args;
        std::vector<std::string> argv;
        const char* parameters;
    } cases[] = {
        {InstallMode::Quiet,
         &args,
         {"/S", "/UPDATE", "/R", "/ARGS", "--flag", "a b", "", R"(q"t)"},
         R"(/S /UPDATE /R /ARGS --flag "a b" "" q\"t)"},
        {InstallMode::Passive, &exe_only, {"/P", "/UPDATE", "/R", "/ARGS"}, "/P /UPDATE /R /ARGS"},
        {InstallMode::BasicUi, &exe_only, {"/UPDATE", "/ARGS"}, "/UPDATE /ARGS"},
        {InstallMode::Quiet, &none, {"/S", "/UPDATE", "/R", "/ARGS"}, "/S /UPDATE /R /ARGS"},
    };
    for (const auto& c : cases) {
        auto launch = setup_program_launch("/tmp/x/nimbrel-setup", c.mode, *c.args);
        EXPECT_EQ(launch.file, "/tmp/x/nimbrel-setup");
        EXPECT_EQ(launch.argv, c.argv);
        // The switches are joined as they stand: `/S` stays bare here, though the quoting function
        // would wrap `/flag`.
        EXPECT_EQ(launch.parameters, c.parameters);
    }
}

TEST(InstallerCommand, runs_msiexec_with_the_package_the_mode_and_launchappargs) {
    const std::vector<std::string> args{"C:\\Nimbrel\\nimbrel.exe", "--flag", "a b", "-x=y z"};
    const std::vector<std::string> exe_only{"C:\\Nimbrel\\nimbrel.exe"};
    auto quiet = installer_package_launch("C:\\Temp dir\\nimbrel-setup.msi", InstallMode::Quiet,
                                          args, std::string("C:\\Windows"));
    EXPECT_EQ(quiet.file, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(quiet.parameters,
              R"(/i "C:\Temp dir\nimbrel-setup.msi" /quiet /promptrestart AUTOLAUNCHAPP=True )"
              R"(LAUNCHAPPARGS="--flag ""a b"" -x=""y z""")");
    EXPECT_EQ(quiet.argv,
              (std::vector<std::string>{"/i", "C:\\Temp dir\\nimbrel-setup.msi", "/quiet",
                                        "/promptrestart", "AUTOLAUNCHAPP=True",
                                        R"(LAUNCHAPPARGS="--flag ""a b"" -x=""y z""")"}));

    // Without a Windows folder the bare program name is used. LAUNCHAPPARGS is still passed,
    // empty, when there is nothing to hand on.
    auto passive = installer_package_launch("p.msi", InstallMode::Passive, exe_only, std::nullopt);
    EXPECT_EQ(passive.file, "msiexec.exe");
    EXPECT_EQ(passive.parameters,
              R"(/i "p.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");

    // A folder that already ends in a backslash must not get a second one.
    auto basic =
        installer_package_launch("p.msi", InstallMode::BasicUi, exe_only, std::string("D:\\Win\\"));
    EXPECT_EQ(basic.file, "D:\\Win\\System32\\msiexec.exe");
    EXPECT_EQ(basic.parameters,
              R"(/i "p.msi" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}
