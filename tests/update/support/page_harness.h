// A real WebKitGTK web view in a GTK window for page tests: loads one built-in page with a
// chosen system language, colour scheme and initialisation script, evaluates scripts in it
// and takes snapshots. Runs the GTK main loop only while it waits for the engine.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nimbrel::test {

struct PageOptions {
    std::string language = "en-US";         // the engine's language: navigator.language
    bool dark = false;                      // the desktop prefers a dark scheme
    std::optional<std::string> init_script; // run before the page's own scripts
};

class PageHarness {
public:
    // A window of this inner size whose web view will show `page`.
    PageHarness(std::filesystem::path page, int width, int height);
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    // (Re)loads the page with these options and waits until it has loaded.
    void open(const PageOptions& options);

    // Evaluates `expression` in the page and returns JSON.parse(JSON.stringify(result)).
    nlohmann::json eval(const std::string& expression);
    // Runs a script for its effect (as the program's page calls do).
    void run(const std::string& script);
    // Saves what the window shows as a PNG.
    void snapshot(const std::filesystem::path& png);

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace nimbrel::test
