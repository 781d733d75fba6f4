// Downloads of nimbrel.exe's main window with the stand-in runtime: which are taken, where a
// taken one is written, and that no staging folder outlives its download.
#include "driver.h"
#include "platform/folders.h"
#include "shell/webview2/webview2_api.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

// Compared as a whole string with the recorded address, so the closing slash is part of the match.
constexpr char kServiceRoot[] = "https://nimbrel.example/";

// Gives the number of the log entry for the first successful load of the service page in view 1.
// Entries are numbered from 1, so 0 is free to mean that it did not come; the tests pass the
// number on as the point after which to search.
std::uint64_t service_page_loaded(StandInProgram& program) {
    const json completed = program.wait_for(
        {{"what", "navigation completed"}, {"view", 1}, {"uri", kServiceRoot}, {"status", 0}});
    return completed.is_null() ? 0 : completed.at("n").get<std::uint64_t>();
}

// A function that returns a value cannot use ASSERT, so a failed lookup is recorded and an empty
// path returned, and the test carries on with it.
fs::path downloads_folder() {
    auto folder = user_folder(UserFolder::Download);
    EXPECT_TRUE(folder) << folder.error();
    return folder ? *folder : fs::path();
}

// A file name of this test's own in the Download folder, and what the runtime would suggest.
struct Name {
    // The bare name is what the finished file is looked up by; the suggestion is the same name as
    // a full path, in UTF-8 because it travels inside a JSON command.
    std::string file;
    std::string suggested;
};
// The process id and the tick count keep runs apart. Two quick calls can get the same tick, which
// is why names made together need different stems.
Name unique_name(const std::string& stem) {
    const std::string file = "standin-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64()) + "-" + stem;
    return {file, to_utf8((downloads_folder() / to_wide(file)).wstring())};
}

// The download the last entry recorded for `uri`.
json download_entry(StandInProgram& program, const std::string& uri, std::uint64_t after) {
    // This is the first match past `after`, so callers pass the number of an entry recorded before
    // the download was started.
    return program.wait_for({{"what", "download"}, {"uri", uri}}, after);
}

// Starts seven downloads in one program and compares the answer to each. Two are expected to be
// taken: one the page itself navigated to, and a blob whose address carries the service's origin.
// The others must come back cancelled.
TEST(StandInDownloads, only_the_service_pages_own_downloads_are_taken) {
    StandInProgram program({});
    const std::uint64_t loaded = service_page_loaded(program);
    ASSERT_NE(loaded, 0U);
    // A frame's number is positive, so value_or(0) makes an unsent command fail the same check as
    // a refused one. The first frame just has to be present in the page; the number of the second
    // is used by the "frame-navigate" case below.
    const auto frame =
        program.send({{"do", "frame"}, {"view", 1}, {"uri", "https://other.example/frame.html"}});
    ASSERT_GT(frame.value_or(0), 0);
    const auto same_origin_frame =
        program.send({{"do", "frame"}, {"view", 1}, {"uri", "https://nimbrel.example/inner.html"}});
    ASSERT_GT(same_origin_frame.value_or(0), 0);

    struct Case {
        const char* name;
        json start; // the command that starts it
        std::string uri;
        bool taken;
    };
    const Name names[] = {unique_name("a.bin"), unique_name("b.bin"), unique_name("c.bin"),
                          unique_name("d.bin"), unique_name("e.bin"), unique_name("f.bin"),
                          unique_name("g.bin")};
    // The cases work in contrast. report.bin and direct.bin share an origin, but the first comes
    // from a page navigation and is taken, while the second has no navigation and is not. The two
    // blobs differ in the origin within their address. For framed.bin a navigation does exist, but
    // it belongs to a frame, and the download is started from its "then" list.
    const std::vector<Case> cases = {
        {"the service page goes to a download of its own",
         {{"do", "page-navigate"},
          {"view", 1},
          {"uri", "https://nimbrel.example/report.bin"},
          {"download", names[0].suggested}},
         "https://nimbrel.example/report.bin",
         true},
        {"a blob the service made",
         {{"do", "download"},
          {"view", 1},
          {"uri", "blob:https://nimbrel.example/7f1c"},
          {"path", names[1].suggested}},
         "blob:https://nimbrel.example/7f1c",
         true},
        {"a cross-origin frame's link with a download attribute, of its own origin",
         {{"do", "download"},
          {"view", 1},
          {"uri", "https://other.example/own.bin"},
          {"path", names[2].suggested}},
         "https://other.example/own.bin",
         false},
        {"a data: link (no navigation, no maker named)",
         {{"do", "download"},
          {"view", 1},
          {"uri", "data:application/octet-stream,abc"},
          {"path", names[3].suggested}},
         "data:application/octet-stream,abc",
         false},
        {"a link with a download attribute to the service's own address, no navigation",
         {{"do", "download"},
          {"view", 1},
          {"uri", "https://nimbrel.example/direct.bin"},
          {"path", names[4].suggested}},
         "https://nimbrel.example/direct.bin",
         false},
        {"a frame that navigated to a download of the service",
         {{"do", "frame-navigate"},
          {"frame", *same_origin_frame},
          {"uri", "https://nimbrel.example/framed.bin"},
          {"then", json::array({{{"do", "download"},
                                 {"view", 1},
                                 {"uri", "https://nimbrel.example/framed.bin"},
                                 {"path", names[5].suggested}}})}},
         "https://nimbrel.example/framed.bin",
         false},
        {"a blob another origin made",
         {{"do", "download"},
          {"view", 1},
          {"uri", "blob:https://other.example/99"},
          {"path", names[6].suggested}},
         "blob:https://other.example/99",
         false},
    };
    // Everything is started before anything is checked, so the program has to tell the downloads
    // apart while several are open. An unsent command counts as -1 and fails like a refusal.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_GE(program.send(each.start).value_or(-1), 1) << each.start.dump();
    }
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // One starting point serves all cases, since every download began after the page had
        // loaded and each has its own address.
        const json entry = download_entry(program, each.uri, loaded);
        ASSERT_FALSE(entry.is_null());
        EXPECT_EQ(entry.at("cancel"), !each.taken);
        if (each.taken) {
            // Hidden from the runtime's own dialog, and staged inside the Download folder.
            EXPECT_EQ(entry.at("handled"), true);
            // For a path like Download\.nimbrel-download-x\a.bin, the first parent_path() is the
            // staging folder and the second is the Download folder. Staging inside the target
            // folder is what both checks pin down.
            const fs::path path(to_wide(entry.at("path").get<std::string>()));
            EXPECT_EQ(path.parent_path().parent_path(), downloads_folder());
            EXPECT_TRUE(path.parent_path().filename().wstring().starts_with(L".nimbrel-download-"));
        }
    }
}

// Each case takes one download through the same steps in the same program: start, some bytes, the
// listed interruptions, then perhaps completion. What is compared is how often the program called
// Resume and Cancel, and what is left on disk.
TEST(StandInDownloads, a_finished_download_is_moved_in_and_an_interrupted_one_leaves_nothing) {
    StandInProgram program({});
    const std::uint64_t loaded = service_page_loaded(program);
    ASSERT_NE(loaded, 0U);
    using R = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON;
    struct Case {
        const char* name;
        // The interruptions the runtime reports, each with whether it can resume.
        std::vector<std::pair<R, bool>> interruptions;
        bool completes; // then the runtime finishes it
        int resumes;    // times the program resumes it
        bool cancelled; // the program gives it up
    };
    // In the case that keeps coming back, the first three interruptions are each answered with
    // Resume and the fourth with Cancel, hence 3 and true. A file too short is resumable too, yet
    // expects 0 resumes, so the reason matters as well as the flag. The interruptions that cannot
    // be resumed expect no Cancel either.
    const std::vector<Case> cases = {
        {"finished at once", {}, true, 0, false},
        {"a network failure it cannot resume",
         {{COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, false}},
         false,
         0,
         false},
        {"a network failure it can resume, once",
         {{COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, true}},
         true,
         1,
         false},
        {"a network failure that keeps coming back",
         {{COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, true},
          {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, true},
          {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, true},
          {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, true}},
         false,
         3,
         true},
        {"a file too short, which the runtime resumes by itself",
         {{COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT, true}},
         true,
         0,
         false},
        {"a user-cancel from the runtime's side",
         {{COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, false}},
         false,
         0,
         false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const Name name = unique_name("report.txt");
        const std::string uri = "https://nimbrel.example/" + name.file;
        // The log cannot be empty here, as the page's load was found in it. Searching from its
        // last entry keeps the earlier cases out of this one's counts.
        const std::uint64_t before = program.entries().back().at("n");
        ASSERT_EQ(
            program.send(
                {{"do", "page-navigate"}, {"view", 1}, {"uri", uri}, {"download", name.suggested}}),
            1);
        const json started = download_entry(program, uri, before);
        ASSERT_FALSE(started.is_null());
        // Stops the case if the download was refused, because the path read below is a staging
        // path just for a download that was taken.
        ASSERT_EQ(started.at("cancel"), false);
        const std::uint64_t id = started.at("download");
        const fs::path staged(to_wide(started.at("path").get<std::string>()));
        // Puts a partial file on disk, so the later check for a missing staging folder also proves
        // that a folder with something in it was removed.
        program.send(
            {{"do", "download-step"}, {"download", id}, {"state", "progress"}, {"bytes", "par"}});
        EXPECT_TRUE(fs::exists(staged));
        for (const auto& [reason, can_resume] : each.interruptions) {
            program.send({{"do", "download-step"},
                          {"download", id},
                          {"state", "interrupted"},
                          {"reason", reason},
                          {"can_resume", can_resume}});
        }
        if (each.completes) {
            EXPECT_EQ(program.send({{"do", "download-step"},
                                    {"download", id},
                                    {"state", "completed"},
                                    {"bytes", "the report"}}),
                      1);
        }
        // all() does not wait. The counts hold because send() returns after the command has run in
        // the program, when the calls made in answer to it have been recorded.
        EXPECT_EQ(program.all({{"what", "download Resume"}, {"download", id}}, before).size(),
                  static_cast<std::size_t>(each.resumes));
        EXPECT_EQ(program.all({{"what", "download Cancel"}, {"download", id}}, before).size(),
                  each.cancelled ? 1U : 0U);
        // The staging folder is gone whatever the end; a finished download is in the folder.
        EXPECT_FALSE(fs::exists(staged.parent_path())) << to_utf8(staged.parent_path().wstring());
        const fs::path saved = downloads_folder() / to_wide(name.file);
        EXPECT_EQ(fs::exists(saved), each.completes);
        if (each.completes) {
            // The saved file must hold the bytes of the completed step alone, without the "par"
            // written earlier. It is then deleted, because this is the user's real Download
            // folder.
            EXPECT_EQ(read_file(saved), "the report");
            fs::remove(saved);
        }
    }
}

// Here no step ends the download: the program is closed in the middle of it and has to cancel it
// and clear up on its way out.
TEST(StandInDownloads, a_download_under_way_when_the_program_ends_leaves_no_staging_folder) {
    StandInProgram program({});
    ASSERT_NE(service_page_loaded(program), 0U);
    const Name name = unique_name("late.txt");
    const std::string uri = "https://nimbrel.example/" + name.file;
    program.send(
        {{"do", "page-navigate"}, {"view", 1}, {"uri", uri}, {"download", name.suggested}});
    const json started = download_entry(program, uri, 0);
    ASSERT_FALSE(started.is_null());
    const fs::path staged(to_wide(started.at("path").get<std::string>()));
    program.send({{"do", "download-step"},
                  {"download", started.at("download")},
                  {"state", "progress"},
                  {"bytes", "half"}});
    // Without this, the check after the exit would also pass if the folder had not been there at
    // all.
    ASSERT_TRUE(fs::exists(staged.parent_path()));
    // The log keeps the controller's parent window as a number, which is turned back into a handle
    // so that WM_CLOSE can start an ordinary exit. Terminating the process would give the program
    // no chance to clean up.
    const json created = program.wait_for({{"what", "CreateCoreWebView2Controller"}, {"view", 1}});
    ::PostMessageW(reinterpret_cast<HWND>(created.at("parent").get<std::uintptr_t>()), WM_CLOSE, 0,
                   0);
    // A program that does not end in time gives nullopt, which is not equal to 0, so a hang fails
    // here too. The folder is looked at after this wait because it may exist until the process has
    // ended.
    EXPECT_EQ(program.wait_exit(), 0U) << program.output();
    EXPECT_FALSE(fs::exists(staged.parent_path()));
    EXPECT_EQ(
        program.all({{"what", "download Cancel"}, {"download", started.at("download")}}).size(),
        1U);
}

} // namespace
} // namespace nimbrel::test
