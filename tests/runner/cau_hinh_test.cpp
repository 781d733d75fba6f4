#include "base/config.h"
#include "platform/data_folder.h"
#include "runner/cau_hinh.h"
#include "support/scratch_user.h"

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nimbrel {
// Failures show the record's texts rather than its bytes.
void PrintTo(const CauHinh& record, std::ostream* out) {
    *out << "{nut: \"" << record.nut << "\", token: \"" << record.token << "\", trung_tam: \""
         << record.trung_tam << "\"}";
}
} // namespace nimbrel

namespace fs = std::filesystem;
using namespace std::string_literals;
using nimbrel::CauHinh;
using nimbrel::CauHinhFile;
using nimbrel::data_folder;
using nimbrel::format_machine_config;
using nimbrel::load_machine_config;
using nimbrel::parse_machine_config;
using nimbrel::write_machine_config;
using nimbrel::test::read_file;
using nimbrel::test::ScratchUser;
using nimbrel::test::write_file;

namespace {

// One file text and what it must give. The text is a std::string and not a C string, so that it
// can hold a NUL byte; `what` names the row when a check fails.
struct LoadCase {
    const char* what;
    std::string file;
    std::optional<CauHinh> expected; // nullopt: malformed
};

// A file that leaves out trung_tam gives an empty one, so the record does not tell "missing" from
// "empty". The other two keys are required.
const CauHinh kNT{"n", "t", ""};
const CauHinh kNTU{"n", "t", "u"};

// The rows pin down strict JSON plus the rules of this file: an object with unique known keys, or
// an array of two or three strings in the order nut, token, trung_tam. A wrong type, null
// included, makes the whole file malformed; no row expects a partly filled record.
std::vector<LoadCase> load_cases() {
    // Nesting far deeper than a parser that recurses once per level can be expected to survive on
    // its stack. Unclosed, it must be refused. Closed again by 200000 brackets inside an unknown
    // key, it is valid JSON and must be skipped, so a plain depth limit that rejects the file
    // would fail that row.
    std::string deep(200000, '[');
    return {
        {"object with all three keys", R"({"nut":"n","token":"t","trung_tam":"u"})", kNTU},
        {"object without trung_tam", R"({"nut":"n","token":"t"})", kNT},
        {"keys in any order", R"({"trung_tam":"u","token":"t","nut":"n"})", kNTU},
        {"array of three", R"(["n","t","u"])", kNTU},
        {"array of two", R"(["n","t"])", kNT},
        {"array of one", R"(["n"])", std::nullopt},
        {"array of four", R"(["n","t","u","x"])", std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"array with a number", R"(["n",1])", std::nullopt},
        {"array with null", R"(["n","t",null])", std::nullopt},
        {"array with an array", R"(["n",["t"]])", std::nullopt},
        {"token missing", R"({"nut":"n"})", std::nullopt},
        {"nut missing", R"({"token":"t"})", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"trung_tam null", R"({"nut":"n","token":"t","trung_tam":null})", std::nullopt},
        {"nut null", R"({"nut":null,"token":"t"})", std::nullopt},
        {"nut a number", R"({"nut":1,"token":"t"})", std::nullopt},
        {"token a boolean", R"({"nut":"n","token":true})", std::nullopt},
        {"token an array", R"({"nut":"n","token":["t"]})", std::nullopt},
        {"token an object", R"({"nut":"n","token":{"a":"b"}})", std::nullopt},
        {"nut twice", R"({"nut":"n","token":"t","nut":"m"})", std::nullopt},
        {"nut twice, same value", R"({"nut":"n","nut":"n","token":"t"})", std::nullopt},
        {"trung_tam twice", R"({"nut":"n","token":"t","trung_tam":"u","trung_tam":"u"})",
         std::nullopt},
        {"nut twice, once escaped", R"({"nut":"n","token":"t","n\u0075t":"m"})", std::nullopt},
        {"other keys skipped whatever their value, even twice",
         R"({"x":null,"nut":"n","y":[1,{"nut":5}],"token":"t","z":{"token":null},"x":1.5e3})", kNT},
        {"keys compared with case", R"({"Nut":1,"nut":"n","TOKEN":null,"token":"t"})", kNT},
        {"JSON white space around", " \t\r\n{\"nut\":\"n\",\"token\":\"t\"}\n\r\t ", kNT},
        {"text after the value", R"({"nut":"n","token":"t"}x)", std::nullopt},
        {"a second value", R"({"nut":"n","token":"t"} {})", std::nullopt},
        {"form feed after the value", "{\"nut\":\"n\",\"token\":\"t\"}\f", std::nullopt},
        {"NUL after the value", "{\"nut\":\"n\",\"token\":\"t\"}\0"s, std::nullopt},
        {"vertical tab before the value", "\v{\"nut\":\"n\",\"token\":\"t\"}", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"nut\":\"n\",\"token\":\"t\"}", std::nullopt},
        {"invalid UTF-8 in a value", "{\"nut\":\"\xFF\",\"token\":\"t\"}", std::nullopt},
        {"invalid UTF-8 in a skipped value", "{\"nut\":\"n\",\"token\":\"t\",\"x\":\"\xC0\xAF\"}",
         std::nullopt},
        {"UTF-8 encoded surrogate", "{\"nut\":\"\xED\xA0\x80\",\"token\":\"t\"}", std::nullopt},
        {"lone surrogate escape", R"({"nut":"\ud800","token":"t"})", std::nullopt},
        {"raw control character in a string", "{\"nut\":\"a\tb\",\"token\":\"t\"}", std::nullopt},
        {"truncated object", R"({"nut":"n","token":"t")", std::nullopt},
        {"truncated string", R"({"nut":"n","tok)", std::nullopt},
        {"empty file", "", std::nullopt},
        {"only white space", " \n", std::nullopt},
        {"top-level string", R"("n")", std::nullopt},
        {"top-level null", "null", std::nullopt},
        {"top-level number", "1", std::nullopt},
        {"block comment", R"({"nut":"n",/*c*/"token":"t"})", std::nullopt},
        {"line comment", "// c\n{\"nut\":\"n\",\"token\":\"t\"}", std::nullopt},
        {"trailing comma in object", R"({"nut":"n","token":"t",})", std::nullopt},
        {"trailing comma in array", R"(["n","t",])", std::nullopt},
        {"single quotes", "{'nut':'n','token':'t'}", std::nullopt},
        {"escapes decoded", R"({"nut":"a\"b\\c\td\u00e9\ud83d\ude00\/","token":"t\u0000"})",
         CauHinh{"a\"b\\c\td\xC3\xA9\xF0\x9F\x98\x80/", "t\0"s, ""}},
        {"values kept verbatim", R"({"nut":"  n  ","token":" t","trung_tam":"u/ "})",
         CauHinh{"  n  ", " t", "u/ "}},
        {"hostile nesting", deep, std::nullopt},
        {"hostile nesting inside a skipped value",
         R"({"nut":"n","token":"t","x":)" + deep + std::string(deep.size(), ']') + "}", kNT},
        {"hostile nesting where a value belongs", R"({"nut":"n","token":)" + deep, std::nullopt},
    };
}

// Counts how often one file was opened, as the kernel reports it (inotify on its folder): a
// load that reads the file opens it, one that takes the kept record only looks at its identity.
class OpenCount {
public:
    // The watch is on the folder because a watch on the file would follow the old inode and miss a
    // file renamed over it. The folder must exist by now; the file need not.
    explicit OpenCount(const fs::path& file)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(file.filename().string()) {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, file.parent_path().c_str(), IN_OPEN) < 0) {
            throw std::runtime_error("inotify failed");
        }
    }
    // A copy would close the same descriptor a second time.
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;
    ~OpenCount() { ::close(m_fd); }

    // The opens since the last call. The kernel queues an event before open() returns.
    int take() {
        int opens = 0;
        // Events are read in place through a cast, so the buffer needs the alignment of the event
        // type.
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        // The descriptor does not block: once the queue is empty, read() answers -1 and the loop
        // ends instead of waiting for the next event.
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                // An event about the folder itself carries no name and has len 0. Opens of other
                // files in the folder, such as temporaries, are dropped by the name check.
                if ((event->mask & IN_OPEN) != 0 && event->len > 0 && m_name == event->name) {
                    ++opens;
                }
                // Events vary in length: len counts the name together with its padding, so this
                // step lands on the next header.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int m_fd;
    std::string m_name;
};

timespec modified_time(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        throw std::runtime_error("stat failed");
    }
    return st.st_mtim;
}

void set_modified_time(const fs::path& file, timespec time) {
    // The first entry is the access time, left as it is; only the second, the modification time,
    // is set.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, time};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
        throw std::runtime_error("utimensat failed");
    }
}

// Writes over the file's bytes in place: the same file, the same size when `bytes` is as long.
void overwrite_in_place(const fs::path& file, std::string_view bytes) {
    // Neither O_TRUNC nor O_CREAT: the inode and the length stay, and a missing file is an error.
    // Bytes shorter than the file would leave its old tail in place.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    // A short write counts as a failure too. The result is kept until the descriptor is closed, so
    // the throw below leaks nothing.
    bool ok = fd >= 0 &&
              ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        throw std::runtime_error("pwrite failed");
    }
}

} // namespace

TEST(CauHinhParse, reads_every_file_form_strictly) {
    for (const auto& c : load_cases()) {
        auto got = parse_machine_config(c.file);
        // Stops the test on a mismatch, so that below both sides are known to hold a record before
        // they are dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.what;
        }
    }
}

TEST(CauHinhLoad, gives_the_record_or_the_empty_one_and_leaves_the_file_untouched) {
    ScratchUser user;
    // The lookup also creates the folder, which is why the file can be written straight away.
    fs::path file = data_folder() / "cau-hinh.json";
    for (const auto& c : load_cases()) {
        write_file(file, c.file);
        // A malformed file loads as the empty record, where the parser answers nullopt. Reading
        // the file back afterwards shows that a load neither repairs nor removes what it could not
        // understand.
        EXPECT_EQ(load_machine_config(), c.expected.value_or(CauHinh{})) << c.what;
        EXPECT_EQ(read_file(file), c.file) << c.what;
    }
}

TEST(CauHinhLoad, gives_the_empty_record_for_a_missing_or_unreadable_file) {
    ScratchUser user;
    fs::path file = data_folder() / "cau-hinh.json";
    EXPECT_EQ(load_machine_config(), CauHinh{});
    fs::create_directory(file); // exists, cannot be read as a file
    EXPECT_EQ(load_machine_config(), CauHinh{});
}

// A read looks the data folder up like every other user of it, and that lookup makes it.
TEST(CauHinhLoad, makes_the_data_folder_even_though_it_only_reads) {
    ScratchUser user;
    const fs::path folder = user.root() / "config" / std::string(nimbrel::config::kAppIdentifier);
    const std::vector<std::pair<const char*, std::function<CauHinh()>>> loads = {
        {"load_machine_config", [] { return load_machine_config(); }},
        {"CauHinhFile::load", [] { return CauHinhFile().load(); }},
    };
    for (const auto& [what, load] : loads) {
        fs::remove_all(folder);
        ASSERT_FALSE(fs::exists(folder));
        EXPECT_EQ(load(), CauHinh{}) << what;
        EXPECT_TRUE(fs::is_directory(folder)) << what;
    }
}

// Formatting writes the token as it is given; protecting it is left to write_machine_config(). The
// text has five lines joined by four line feeds and none at the end. A malformed byte such as FF
// must become U+FFFD (EF BF BD), because the parser refuses invalid UTF-8 and the file could not
// be loaded again. The case with a NUL needs the s suffix to keep its last character.
TEST(CauHinhFormat, writes_five_lines_with_exactly_the_json_escapes) {
    struct Case {
        const char* what;
        CauHinh record;
        std::string expected;
    } cases[] = {
        {"plain values",
         {"n", "t", "u"},
         "{\n  \"nut\": \"n\",\n  \"token\": \"t\",\n  \"trung_tam\": \"u\"\n}"},
        {"empty record", {}, "{\n  \"nut\": \"\",\n  \"token\": \"\",\n  \"trung_tam\": \"\"\n}"},
        {"quote, backslash and tab",
         {"a\"b\\c\td", "", ""},
         "{\n  \"nut\": \"a\\\"b\\\\c\\td\",\n  \"token\": \"\",\n  \"trung_tam\": \"\"\n}"},
        {"short escapes",
         {"\b\t\n\f\r", "", ""},
         "{\n  \"nut\": \"\\b\\t\\n\\f\\r\",\n  \"token\": \"\",\n  \"trung_tam\": \"\"\n}"},
        {"other controls in lower-case hex",
         {"\x01\x0b\x1f\0"s, "", ""},
         "{\n  \"nut\": \"\\u0001\\u000b\\u001f\\u0000\",\n  \"token\": \"\",\n"
         "  \"trung_tam\": \"\"\n}"},
        {"DEL, slash and non-ASCII as they are",
         {"\x7f", "", "https://m\xC3\xA1y.example/\xF0\x9F\x98\x80</script>"},
         "{\n  \"nut\": \"\x7f\",\n  \"token\": \"\",\n"
         "  \"trung_tam\": \"https://m\xC3\xA1y.example/\xF0\x9F\x98\x80</script>\"\n}"},
        {"malformed UTF-8 replaced so the file reads back",
         {"a\xFF", "", ""},
         "{\n  \"nut\": \"a\xEF\xBF\xBD\",\n  \"token\": \"\",\n  \"trung_tam\": \"\"\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_machine_config(c.record), c.expected) << c.what;
    }
}

TEST(CauHinhWrite, round_trips_every_character_and_protects_the_token) {
    ScratchUser user;
    std::string every_control;
    // Collects all 32 control characters, from NUL to 0x1F.
    for (char ch = 0; ch < 0x20; ++ch) {
        every_control += ch;
    }
    const CauHinh record{"  a\"b\\c\td/\x7f " + every_control,
                         "tok-\xC3\xA9-" + every_control + "-secret",
                         "https://trung-tam.example/\xE1\xBB\x9B/"};
    ASSERT_TRUE(write_machine_config(record));
    EXPECT_EQ(load_machine_config(), record);

    std::string bytes = read_file(data_folder() / "cau-hinh.json");
    // The token ends in a marker word that must not show up in the file, while the load above has
    // already proved that the token can be recovered.
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << bytes;
    // The record holds raw carriage returns and line feeds, and each must be stored as an escape.
    // That leaves only the line breaks of the layout to count: four for five lines.
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    EXPECT_NE(bytes.back(), '\n');
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4);
    // The prefix is what tells a stored, protected token from a plain one in this test.
    EXPECT_NE(bytes.find("\n  \"token\": \"nbk1f:"), std::string::npos) << bytes;
}

TEST(CauHinhWrite, stores_an_empty_token_as_empty) {
    ScratchUser user;
    ASSERT_TRUE(write_machine_config(CauHinh{"n", "", "u"}));
    // An empty token gets no prefix and no protected form, so the exact text can be compared here.
    EXPECT_EQ(read_file(data_folder() / "cau-hinh.json"),
              "{\n  \"nut\": \"n\",\n  \"token\": \"\",\n  \"trung_tam\": \"u\"\n}");
    // The outer parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(load_machine_config(), (CauHinh{"n", "", "u"}));
}

TEST(CauHinhWrite, protects_a_plain_token_on_the_next_write_and_drops_other_keys) {
    ScratchUser user;
    fs::path file = data_folder() / "cau-hinh.json";
    write_file(file, R"({"nut":"n","token":"plain-token-42","extra":[1,2],"trung_tam":"u"})");
    CauHinh loaded = load_machine_config();
    // A token without protection is accepted as it stands, so files written by hand keep working.
    // The load itself changes nothing on disk; the write below replaces the plain text. The extra
    // key is lost then because the record has no place for it.
    EXPECT_EQ(loaded, (CauHinh{"n", "plain-token-42", "u"}));

    ASSERT_TRUE(write_machine_config(loaded));
    std::string bytes = read_file(file);
    EXPECT_EQ(bytes.find("plain-token-42"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("extra"), std::string::npos) << bytes;
    EXPECT_EQ(load_machine_config(), loaded);
}

TEST(CauHinhWrite, reports_the_system_error_and_keeps_the_old_file) {
    ScratchUser user;
    write_file(user.root() / "a-file", "x");

    // The data folder cannot exist below a plain file.
    user.env().set("XDG_CONFIG_HOME", (user.root() / "a-file").string());
    EXPECT_EQ(write_machine_config(CauHinh{"n", "t", "u"}).error(),
              "Not a directory (os error 20)");

    // The key cannot be kept: the write fails rather than store the token in clear.
    user.env().set("XDG_CONFIG_HOME", (user.root() / "config").string());
    // An empty token is stored as empty, so this write leaves a known file behind for the
    // comparison at the end.
    ASSERT_TRUE(write_machine_config(CauHinh{"old", "", ""}));
    std::string before = read_file(data_folder() / "cau-hinh.json");
    // Only the data home breaks; the configuration folder stays writable. The next write can
    // therefore fail on the key alone, and the old bytes must survive although replacing them was
    // possible.
    user.env().set("XDG_DATA_HOME", (user.root() / "a-file").string());
    // The key folder's failure names the folder: it is not the configuration's own.
    EXPECT_EQ(write_machine_config(CauHinh{"n", "secret", "u"}).error(),
              (user.root() / "a-file" / std::string(nimbrel::config::kAppIdentifier)).string() +
                  " could not be created: Not a directory (os error 20)");
    EXPECT_EQ(read_file(data_folder() / "cau-hinh.json"), before);
}

TEST(CauHinhWrite, removes_temporaries_a_killed_writer_left) {
    ScratchUser user;
    // The name follows the pattern of a temporary beside the real file, and its content stops in
    // the middle of a string. The loop below also makes sure that the successful write left no
    // temporary of its own.
    fs::path stale = data_folder() / ".cau-hinh.json.tmp-Ab12Cd";
    write_file(stale, "{\n  \"nut\": \"half");
    ASSERT_TRUE(write_machine_config(CauHinh{"n", "t", "u"}));
    EXPECT_FALSE(fs::exists(stale));
    for (const auto& entry : fs::directory_iterator(data_folder())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
    }
}

// Two threads load while a third writes `a` and `b` in turn, 60 times (write(i) for
// i = 0..59); every load must see one of the two records whole. Answers the number of loads.
int race_loads_against_writes(const CauHinh& a, const CauHinh& b,
                              const std::function<CauHinh()>& load,
                              const std::function<bool(int)>& write) {
    // Before the call the file must already hold `a` or `b`: a load that finds no file gives the
    // empty record and counts as wrong. Both functions are called from several threads at once.
    std::atomic<bool> writing{true};
    std::atomic<int> loads{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (writing.load()) {
                CauHinh got = load();
                if (got != a && got != b) {
                    ++wrong;
                }
                ++loads;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 60; ++i) {
            // A failed write counts as wrong as well, so the race cannot pass with writes that did
            // nothing.
            if (!write(i)) {
                ++wrong;
            }
        }
    });
    // The order matters: readers loop until the flag is cleared, so joining them before that would
    // never end, and clearing it before the writer is done would cut the race short.
    writer.join();
    writing = false;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(wrong.load(), 0) << "of " << loads.load() << " loads";
    return loads.load();
}

TEST(CauHinhConcurrency, a_load_during_writes_sees_the_old_or_the_new_record) {
    ScratchUser user;
    const CauHinh a{"nut-a", "token-a", "https://a.example"};
    // The records differ in every field and in length, so a mix of the two, or one cut short,
    // equals neither.
    const CauHinh b{"nut-b-is-longer-than-a", "token-b", ""};
    ASSERT_TRUE(write_machine_config(a));
    // Even rounds write `b` and odd ones `a`; with `a` on disk at the start, the very first write
    // already changes the file. Requiring at least one load keeps the test from passing without
    // having observed anything.
    EXPECT_GT(race_loads_against_writes(
                  a, b, [] { return load_machine_config(); },
                  [&](int i) { return bool(write_machine_config(i % 2 ? a : b)); }),
              0);
}

TEST(CauHinhFileKept, reads_the_file_again_exactly_when_its_identity_changed) {
    // The two files are equally long, so only the file number or the times tell them apart.
    const std::string a_bytes = R"({"nut":"n-a","token":"t-a"})";
    const std::string b_bytes = R"({"nut":"n-b","token":"t-b"})";
    const CauHinh a{"n-a", "t-a", ""};
    const CauHinh b{"n-b", "t-b", ""};
    // Guards the premise of the rows below: were the lengths different, the size alone could give
    // a change away.
    ASSERT_EQ(a_bytes.size(), b_bytes.size());

    struct Case {
        const char* what;
        std::function<void(CauHinhFile& kept, const fs::path& file)> change;
        CauHinh expected;
        // A deleted file expects 0, since an open that fails raises no event. Both write rows
        // expect 1: even after a write through the same object, the next load reads the file
        // again.
        int opens; // by the load after the change
    } cases[] = {
        {"unchanged", [](CauHinhFile&, const fs::path&) {}, a, 0},
        {"rewritten in place, modified in the same second, a nanosecond apart",
         [&](CauHinhFile&, const fs::path& file) {
             timespec before = modified_time(file);
             overwrite_in_place(file, b_bytes);
             // Stays within the same second: 999999999 steps down to 999999998, because one more
             // would leave the valid range and utimensat would refuse it.
             before.tv_nsec += before.tv_nsec == 999999999 ? -1 : 1;
             set_modified_time(file, before);
         },
         b, 1},
        {"replaced by a rename with a file of the same size and times",
         [&](CauHinhFile&, const fs::path& file) {
             // Made in the same folder, so that the rename stays on one file system and replaces
             // the target in one step. With size and modification time copied, the new inode still
             // gives it away.
             fs::path other = file.parent_path() / "other.json";
             write_file(other, b_bytes);
             set_modified_time(other, modified_time(file));
             fs::rename(other, file);
         },
         b, 1},
        {"deleted", [](CauHinhFile&, const fs::path& file) { fs::remove(file); }, CauHinh{}, 0},
        {"written by another instance",
         [&](CauHinhFile&, const fs::path&) { ASSERT_TRUE(write_machine_config(b)); }, b, 1},
        {"written through the same object",
         [&](CauHinhFile& kept, const fs::path&) { ASSERT_TRUE(kept.write(b)); }, b, 1},
    };
    for (const auto& c : cases) {
        // A new user for each row, so no file or environment change carries over to the next.
        ScratchUser user;
        const fs::path file = data_folder() / "cau-hinh.json";
        write_file(file, a_bytes);
        // Starts after the file was written and before the first load, so the setup's own open is
        // not seen.
        OpenCount opens(file);
        CauHinhFile kept;
        EXPECT_EQ(kept.load(), a) << c.what;
        EXPECT_EQ(kept.load(), a) << c.what;
        EXPECT_EQ(opens.take(), 1) << c.what << ": the second load reads nothing";

        c.change(kept, file);
        // Discards the opens the change itself caused; rewriting in place, for one, opens the
        // file.
        opens.take();
        EXPECT_EQ(kept.load(), c.expected) << c.what;
        EXPECT_EQ(opens.take(), c.opens) << c.what;
        // What was read again is kept in turn.
        EXPECT_EQ(kept.load(), c.expected) << c.what;
        EXPECT_EQ(opens.take(), 0) << c.what;
    }
}

TEST(CauHinhConcurrency, loads_through_one_object_see_the_old_or_the_new_record) {
    ScratchUser user;
    const CauHinh a{"nut-a", "token-a", "https://a.example"};
    const CauHinh b{"nut-b-is-longer-than-a", "token-b", ""};
    CauHinhFile kept;
    ASSERT_TRUE(kept.write(a));
    // Through the same object and around it, as another instance would.
    EXPECT_GT(race_loads_against_writes(
                  a, b, [&] { return kept.load(); },
                  [&](int i) {
                      // Every third round, starting with i = 0, goes around the object, 20 of the
                      // 60 in all. Since i = 0, 3, 6 and so on alternate between even and odd,
                      // both records are written both ways.
                      return bool(i % 3 == 0 ? write_machine_config(i % 2 ? a : b)
                                             : kept.write(i % 2 ? a : b));
                  }),
              0);
    // A load that raced with the end and kept an older record under the newer file's identity
    // would show here as `b`, which round 58 wrote.
    EXPECT_EQ(kept.load(), a); // the last write (i = 59) went through the object
}
