// The PNG, GIF and WebP libraries are opened by the run that meets an image
// of their format, and by no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gif_fixture.h"
#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"
#include "support/webp_fixture.h"

namespace {

struct FormatCase {
    const char* name;
    Bytes file;
    std::vector<std::string> libraries;  // those the run needs
};

std::vector<FormatCase> format_cases()
{
    GifFrame frame;
    frame.width = frame.height = 2;
    frame.indices = {0, 1, 1, 0};
    return {
        {"JPEG", solid_jpeg(4, 4, 200, 100, 50), {}},
        {"PNG", encode_png(2, 2, {0, 0, 0, 9, 9, 9, 90, 90, 90, 255, 255, 255}), {GRIX_PNG_LIBRARY}},
        {"GIF", encode_gif(2, 2, {0, 0, 0, 255, 255, 255}, {frame}),
         {GRIX_GIF_LIBRARY}},
        {"WebP", encode_webp(2, 2, rgba_noise(2, 2, false), true, false), {GRIX_WEBP_LIBRARY, GRIX_WEBPDEMUX_LIBRARY}},
    };
}

const std::vector<std::string> format_libraries = {GRIX_PNG_LIBRARY, GRIX_GIF_LIBRARY, GRIX_WEBP_LIBRARY,
                                                   GRIX_WEBPDEMUX_LIBRARY};

bool needs(const FormatCase& c, const std::string& library)
{
    return std::find(c.libraries.begin(), c.libraries.end(), library) != c.libraries.end();
}

// The dynamic loader's own account of every file it maps, start-up's and
// dlopen's alike.
TEST(FormatLibraries, ARunLoadsOnlyTheLibraryOfItsImagesFormat)
{
    TempDir dir;
    for (const FormatCase& c : format_cases()) {
        const std::string image = dir.write(std::string("image.") + c.name, c.file);
        RunOptions options = without_terminal();
        options.env["LD_DEBUG"] = "files";
        options.env["LD_DEBUG_OUTPUT"] = dir.file("loader");
        const RunResult result = exec_grix({"--width=4", image}, options);
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        ASSERT_FALSE(result.out.empty()) << c.name;
        // The loader writes its account to that name with the process id appended.
        std::string account;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("loader")) {
                account += read_file(entry.path());
                std::filesystem::remove(entry.path());
            }
        ASSERT_NE(account.find("file="), std::string::npos) << c.name << ": the loader wrote no account";
        for (const std::string& library : format_libraries)
            EXPECT_EQ(account.find("file=" + library) != std::string::npos, needs(c, library))
                << c.name << " image, " << library;
    }
}

// A library standing in the loader's path that is no library at all: the
// images that need it end the run with a message naming it, the others
// convert as before.
TEST(FormatLibraries, AnImageWhoseLibraryCannotBeOpenedEndsTheRunWithStatusOne)
{
    TempDir dir;
    TempDir broken;
    for (const std::string& library : format_libraries)
        broken.write(library, std::string("not a shared object\n"));
    for (const FormatCase& c : format_cases()) {
        const std::string image = dir.write(std::string("image.") + c.name, c.file);
        RunOptions options = without_terminal();
        options.env["LD_LIBRARY_PATH"] = broken.path();
        const RunResult result = exec_grix({"--width=4", image}, options);
        if (c.libraries.empty()) {
            EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
            EXPECT_FALSE(result.out.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        const std::string prefix = std::string("Cannot read ") + c.name + " images: ";
        EXPECT_TRUE(result.err.starts_with(prefix)) << c.name << ": " << result.err;
        EXPECT_TRUE(std::any_of(c.libraries.begin(), c.libraries.end(),
                                [&](const std::string& library) { return result.err.find(library) != std::string::npos; }))
            << c.name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << ": " << result.err;
    }
}

}  // namespace
