// Images from files and bytes through the Windows Imaging Component, under Wine: the files
// ImageMagick made at build time from known pixels (make_test_images.py), through the same
// portable facility as on Linux.
#include "shell/portable_facilities.h"
#include "shell/webview2/image_decoder.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel::webview2 {
namespace {

using nlohmann::json;

std::filesystem::path images() {
    return test::programs_folder() / L"test-images";
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& file) {
    const std::string text = test::read_file(file);
    return {text.begin(), text.end()};
}

class ImageDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_TRUE(std::filesystem::exists(images() / L"made")) << images();
    }
    void TearDown() override { ::CoUninitialize(); }

    // The answer of one call: its value, or {"error": text}.
    json call(Operation operation, const json& args) {
        auto answer = facilities.handle(operation, args);
        if (!answer) {
            return "not handled";
        }
        return *answer ? **answer : json{{"error", answer->error()}};
    }

    PortableFacilities facilities{FacilityServices{.path_style = PathStyle::Windows,
                                                   .resource_dir = {},
                                                   .decode_image = decode_image,
                                                   .menus_changed = {},
                                                   .show_tray = {}}};
};

TEST_F(ImageDecoderTest, png_jpeg_ico_and_bmp_files_become_straight_rgba_pixels) {
    struct Case {
        const wchar_t* file;
        int width;
        int height;
        const wchar_t* pixels; // the exact pixels, or none for a lossy format
    } cases[] = {
        {L"small.png", 3, 2, L"small.rgba"}, // a palette with transparency
        {L"small.bmp", 3, 2, L"small.rgba"},
        {L"icon.png", 16, 16, L"icon.rgba"},
        {L"icon.ico", 16, 16, L"icon.rgba"},
        {L"sizes.ico", 16, 16, L"icon.rgba"}, // the larger of its two images
        {L"red.jpg", 8, 4, nullptr},
    };
    for (const auto& c : cases) {
        const auto file = images() / c.file;
        SCOPED_TRACE(file.string());
        // From the path and from the bytes, the same image.
        for (const auto& made : {call(Operation::ImageFromPath, {{"path", file.string()}}),
                                 call(Operation::ImageFromBytes, {{"bytes", bytes_of(file)}})}) {
            ASSERT_TRUE(made.is_number_unsigned()) << made;
            EXPECT_EQ(call(Operation::ImageSize, {{"rid", made}}),
                      (json{{"width", c.width}, {"height", c.height}}));
            const json rgba = call(Operation::ImageRgba, {{"rid", made}});
            if (c.pixels != nullptr) {
                EXPECT_EQ(rgba, json(bytes_of(images() / c.pixels)));
                continue;
            }
            ASSERT_EQ(rgba.size(), static_cast<std::size_t>(c.width * c.height * 4));
            const std::uint8_t red[] = {250, 10, 20, 255};
            for (std::size_t i = 0; i < rgba.size(); ++i) {
                EXPECT_NEAR(rgba[i].get<int>(), red[i % 4], 8) << "byte " << i;
            }
        }
    }
}

TEST_F(ImageDecoderTest, bytes_that_are_no_image_are_refused_in_the_shared_words) {
    const std::vector<std::uint8_t> png = bytes_of(images() / L"small.png");
    const std::string refused = "the bytes are not an image this shell reads";
    struct Case {
        const char* what;
        json args;
        Operation operation;
        std::string error; // exact, or a prefix when it ends in ": "
    } cases[] = {
        {"text",
         {{"path", (images() / L"text.png").string()}},
         Operation::ImageFromPath,
         refused + ": Unrecognized image file format"},
        {"nothing",
         {{"bytes", json::array()}},
         Operation::ImageFromBytes,
         refused + ": there are none"},
        {"a cut PNG",
         {{"bytes", std::vector<std::uint8_t>(png.begin(), png.begin() + 40)}},
         Operation::ImageFromBytes,
         refused + ": "},
        {"a missing file",
         {{"path", (images() / L"none.png").string()}},
         Operation::ImageFromPath,
         "cannot read the image `" + (images() / L"none.png").string() + "`: "},
    };
    for (const auto& c : cases) {
        const json answer = call(c.operation, c.args);
        ASSERT_TRUE(answer.contains("error")) << c.what << ": " << answer;
        const std::string error = answer["error"];
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size())
                << c.what << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
    // Nothing refused took an id: the next image gets the first.
    EXPECT_EQ(call(Operation::ImageFromBytes, {{"bytes", png}}), 1);
}

} // namespace
} // namespace nimbrel::webview2
