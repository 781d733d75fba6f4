/*
 * Exercises a table that gives numbered ids to shared resources, finds them again by type and
 * kind, and closes them, along with the reader that takes such an id from a command's arguments.
 * One test resource counts its own destruction, which makes freeing visible, and another differs
 * in type and kind to provoke a mismatch.
 */
#include "shell/resources.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using nlohmann::json;

// A resource that says when it is freed.
class Counted : public Resource {
public:
    explicit Counted(int& freed, std::string_view kind = "a counted thing")
        : m_freed(freed), m_kind(kind) {}
    ~Counted() override { ++m_freed; }
    std::string_view kind() const override { return m_kind; }

private:
    int& m_freed;
    // A view and not a copy, so the text passed in must outlive the object, as string literals do.
    std::string_view m_kind;
};

class Other : public Resource {
public:
    std::string_view kind() const override { return "a menu"; }
};

TEST(ResourceTable, gives_ids_in_order_never_again_and_frees_on_close) {
    ResourceTable table;
    int freed = 0;
    const ResourceId first = table.add(std::make_shared<Counted>(freed));
    const ResourceId second = table.add(std::make_shared<Counted>(freed));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // The test keeps no pointer of its own, so closing drops the last owner and the destructor has
    // run before the count is read.
    ASSERT_TRUE(table.close(first));
    EXPECT_EQ(freed, 1);
    // A closed id is not given again.
    EXPECT_EQ(table.add(std::make_shared<Counted>(freed)), 3u);
    // Three were added and one closed, so the size counts open resources only.
    EXPECT_EQ(table.size(), 2u);
    ASSERT_TRUE(table.find_as<Counted>(second, "a counted thing"));
}

// The table tells a closed id from one it never gave. Here 1 was given and closed, 2 is the menu,
// 3 is one past the last id given, and 0 lies below the first.
TEST(ResourceTable, names_an_unknown_a_closed_and_a_wrong_kind_of_resource) {
    ResourceTable table;
    int freed = 0;
    const ResourceId counted = table.add(std::make_shared<Counted>(freed));
    const ResourceId menu = table.add(std::make_shared<Other>());
    ASSERT_TRUE(table.close(counted));
    struct Case {
        ResourceId id;
        const char* error;
    } cases[] = {
        {counted, "resource 1 is already closed"},
        {0, "no resource has the id 0"},
        {3, "no resource has the id 3"},
        {menu, "resource 2 is a menu, not a counted thing"},
    };
    for (const auto& c : cases) {
        const auto found = table.find_as<Counted>(c.id, "a counted thing");
        ASSERT_FALSE(found) << c.id;
        EXPECT_EQ(found.error(), c.error);
    }
    const auto again = table.close(counted);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "resource 1 is already closed");
    // The refused second close frees nothing more.
    EXPECT_EQ(freed, 1);
}

// Zero is accepted here although the table never gives it: the reader judges only the form of the
// argument, and the lookup reports an id that does not exist.
TEST(ResourceTable, reads_the_id_argument_as_a_whole_number) {
    const std::string bad = "invalid args `rid` for command `plugin:resources|close`: expected a "
                            "resource id";
    struct Case {
        const char* args;
        std::optional<ResourceId> id;
    } cases[] = {
        {R"({"rid": 7})", 7},
        {R"({"rid": 0})", 0},
        {R"({"rid": -1})", std::nullopt},
        {R"({"rid": 1.5})", std::nullopt},
        {R"({"rid": "7"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"rid": null})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = resource_id_arg("plugin:resources|close", json::parse(c.args));
        if (c.id) {
            EXPECT_EQ(id, *c.id) << c.args;
        } else {
            ASSERT_FALSE(id) << c.args;
            EXPECT_EQ(id.error(), bad);
        }
    }
}

} // namespace
} // namespace nimbrel
