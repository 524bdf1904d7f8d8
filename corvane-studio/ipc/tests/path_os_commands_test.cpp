// The path, OS and application services.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane-ipc/dispatcher.hpp"
#include "corvane-ipc/os_app_commands.hpp"
#include "corvane-ipc/path_commands.hpp"
#include "fake_app_context.hpp"
#include "quenza-model/json/writer.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

using testing::AnswerSlot;
using testing::json;

// Checks the path functions, the named folders and the OS and app answers, first by direct calls
// and then as commands through a Dispatcher, where each answer is compared as compact JSON or as
// an error text. Whatever the machine would decide, such as the home folder or the locale, is
// pinned through environment variables before the call that reads it. The direct tests cover the
// rules in tables; the dispatcher test adds argument checks and the error wording.
TEST(PathText, TableOfCases) {
    struct Case {
        const char* path;
        const char* normalized;
        std::optional<std::string> base, dir, ext;
    };
    // normalize resolves "." and ".." as text, while dirname just collapses repeated slashes:
    // "//a//./b/../c" normalizes to "/a/c", but its dirname is "/a/./b/..". Above the root ".." is
    // dropped, whereas a relative path keeps it, as in "../../b". An extension needs text on both
    // sides of the last dot, so ".bashrc" and "a." have none.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/c.txt", "c.txt", "/a/b", "txt"},
        {"/a/b/", "/a/b", "b", "/a", std::nullopt},
        {"/", "/", std::nullopt, std::nullopt, std::nullopt},
        {"", ".", std::nullopt, std::nullopt, std::nullopt},
        {"a", "a", "a", ".", std::nullopt},
        {"/a", "/a", "a", "/", std::nullopt},
        {"//a//./b/../c", "/a/c", "c", "/a/./b/..", std::nullopt},
        {"/../../x", "/x", "x", "/../..", std::nullopt},
        {"../a/../../b", "../../b", "b", "../a/../..", std::nullopt},
        {"/x/.bashrc", "/x/.bashrc", ".bashrc", "/x", std::nullopt},
        {"/x/a.tar.gz", "/x/a.tar.gz", "a.tar.gz", "/x", "gz"},
        {"/x/a.", "/x/a.", "a.", "/x", std::nullopt},
        {"/x/..", "/", std::nullopt, "/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::normalize(c.path), c.normalized) << c.path;
        EXPECT_EQ(paths::basename(c.path), c.base) << c.path;
        EXPECT_EQ(paths::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(paths::extname(c.path), c.ext) << c.path;
    }
    // The given ending is cut off unless it is the whole name: "readme.md" becomes "readme", but
    // ".md" stays.
    EXPECT_EQ(paths::basename("/x/readme.md", ".md"), "readme");
    EXPECT_EQ(paths::basename("/x/.md", ".md"), ".md");
    // join doesn't start afresh at an absolute part: "/d" lands below what came before, and the
    // empty part adds nothing.
    EXPECT_EQ(paths::join({"/a", "b/../c", "", "/d"}), "/a/c/d");
    EXPECT_EQ(paths::join({}), ".");
    // resolve does start afresh at an absolute part: "/b" discards "a", then "c/./d" and ".."
    // leave "/b/c". With no absolute part the working folder goes in front, so the next case is
    // "/cwd/x/a/../b", thus "/cwd/x/b".
    EXPECT_EQ(paths::resolve({"a", "/b", "c/./d", ".."}, "/cwd"), "/b/c");
    EXPECT_EQ(paths::resolve({"a", "../b"}, "/cwd/x"), "/cwd/x/b");
    EXPECT_EQ(paths::resolve({}, "/cwd"), "/cwd");
}

// Each folder comes from its own variable if that is set and usable, then for the user folders
// from user-dirs.dirs, then from a default below HOME.
TEST(PathDirectories, FollowTheXdgFolders) {
    testing::TempDir tmp;
    const std::string home = tmp.path().string();
    const testing::ScopedEnv h("HOME", home);
    const testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const testing::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/me");
    const testing::ScopedEnv docs("XDG_DOCUMENTS_DIR", std::nullopt);
    const testing::ScopedEnv dl("XDG_DOWNLOAD_DIR", std::nullopt);
    // A relative value doesn't count, so the desktop folder falls back to "Desktop" below HOME.
    const testing::ScopedEnv desk("XDG_DESKTOP_DIR", "relative/ignored");
    const testing::ScopedEnv tmpdir("TMPDIR", std::nullopt);
    const testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    std::filesystem::create_directories(tmp.path() / ".config");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first lookup. It names just the download folder, with $HOME to be expanded; the document
    // folder still gets its default.
    std::ofstream(tmp.path() / ".config" / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    const std::pair<const char*, std::string> cases[] = {
        {"home", home},
        {"appData", home + "/.local/share/com.corvane.studio"},
        {"appLocalData", home + "/.local/share/com.corvane.studio"},
        {"appConfig", home + "/.config/com.corvane.studio"},
        {"appCache", "/var/cache/me/com.corvane.studio"},
        {"appLog", home + "/.local/share/com.corvane.studio/logs"},
        {"data", home + "/.local/share"},
        {"document", home + "/Documents"},
        {"download", home + "/Fetched"},
        {"desktop", home + "/Desktop"},
        {"temp", "/tmp"},
    };
    for (const auto& [name, want] : cases) {
        auto got = paths::directory(name);
        // Must stop the test here on failure, since the next line dereferences the result.
        ASSERT_TRUE(got.ok()) << name << ": " << got.error();
        EXPECT_EQ(*got, want) << name;
    }
    // The runtime folder has no default: without its variable the lookup fails. Folder names are
    // matched by case, so "Home" is unknown.
    EXPECT_FALSE(paths::directory("runtime").ok());
    EXPECT_EQ(paths::directory("Home").error(), "unknown directory Home");
}

TEST(PathAndOsCommands, ThroughTheDispatcher) {
    testing::TempDir tmp;
    const testing::ScopedEnv h("HOME", tmp.path().string());
    const testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const testing::ScopedEnv lc_all("LC_ALL", std::nullopt);
    // With LC_ALL out of the way this value decides the locale. The encoding and the modifier are
    // cut off and the underscore becomes a hyphen: "de-AT".
    const testing::ScopedEnv lc_msg("LC_MESSAGES", "de_AT.UTF-8@euro");
    testing::FakeAppContext app;
    // The callback refers to tmp, which is declared earlier and therefore outlives the dispatcher.
    Dispatcher dispatcher{app, Capability(CapabilitySettings::for_shell()), [&] { return tmp.path() / "shell.log"; }};
    const auto call = [&](const std::string& command, const std::string& args) {
        AnswerSlot slot;
        dispatcher.invoke({"plugin:" + command, json(args), "main", "corvane://localhost"}, slot.responder());
        // Asked before wait(), which could otherwise hide an answer that came later: these
        // commands must have answered by the time invoke returns.
        EXPECT_TRUE(slot.ready()) << command;  // inline
        auto a = slot.wait();
        return a.ok() ? quenza::json::to_compact(*a) : "error: " + a.error();
    };
    const std::string app_data = tmp.path().string() + "/.local/share/com.corvane.studio";
    EXPECT_EQ(call("path|basename", R"({"path":"/a/b.md","ext":".md"})"), R"("b")");
    EXPECT_EQ(call("path|basename", R"({"path":"/"})"), "error: path / has no last component");
    EXPECT_EQ(call("path|dirname", R"({"path":"/a/b"})"), R"("/a")");
    EXPECT_EQ(call("path|extname", R"({"path":"x.json"})"), R"("json")");
    EXPECT_EQ(call("path|is_absolute", R"({"path":"/x"})"), "true");
    EXPECT_EQ(call("path|is_absolute", R"({"path":"x/y"})"), "false");
    EXPECT_EQ(call("path|join", R"({"paths":["/a","b","../c"]})"), R"("/a/c")");
    EXPECT_EQ(call("path|join", R"({"paths":"/a"})"),
              "error: invalid args `paths` for command `plugin:path|join`: expected an array of strings");
    EXPECT_EQ(call("path|normalize", R"({"path":"/a/./b/../../.."})"), R"("/")");
    EXPECT_EQ(call("path|resolve", R"({"paths":["/x","y"]})"), R"("/x/y")");
    EXPECT_EQ(call("path|resolve_directory", R"({"directory":"appData"})"), "\"" + app_data + "\"");
    // The extra path is appended to the folder and normalized; one that climbs out or is absolute
    // is refused rather than resolved, as the next two cases show.
    EXPECT_EQ(call("path|resolve_directory", R"({"directory":"appData","path":"db/./x.json"})"),
              "\"" + app_data + "/db/x.json\"");
    EXPECT_EQ(call("path|resolve_directory", R"({"directory":"appData","path":"../escape"})"),
              "error: path ../escape must stay inside the folder");
    EXPECT_EQ(call("path|resolve_directory", R"({"directory":"appData","path":"/etc"})"),
              "error: path /etc must stay inside the folder");

    EXPECT_EQ(call("os|exe_extension", "{}"), R"("")");
    EXPECT_EQ(call("os|family", "{}"), R"("unix")");
    EXPECT_EQ(call("os|os_type", "{}"), R"("linux")");
    EXPECT_EQ(call("os|platform", "{}"), R"("linux")");
    EXPECT_EQ(call("os|locale", "{}"), R"("de-AT")");
    // Architecture and OS version depend on the machine, so the one is just checked to be
    // non-empty and the other to be a JSON string, neither null nor an error.
    EXPECT_NE(call("os|arch", "{}"), R"("")");
    EXPECT_EQ(call("os|version", "{}").substr(0, 1), "\"");
    EXPECT_EQ(call("app|name", "{}"), R"("Corvane Studio")");
    EXPECT_EQ(call("app|version", "{}"), R"("0.70.0-alpha.2")");
    EXPECT_EQ(call("app|identifier", "{}"), R"("com.corvane.studio")");
    EXPECT_EQ(call("app|framework_version", "{}"), R"("0.70.0-alpha.2")");
    {
        // The same dispatcher answers differently in the two blocks, so APPIMAGE has to be read at
        // the call and not once at construction.
        const testing::ScopedEnv appimage("APPIMAGE", std::nullopt);
        EXPECT_EQ(call("app|bundle_type", "{}"), "null");
    }
    {
        const testing::ScopedEnv appimage("APPIMAGE", "/opt/Corvane.AppImage");
        EXPECT_EQ(call("app|bundle_type", "{}"), R"("appimage")");
    }
}

TEST(OsInfo, LocaleTagsAndArchitectures) {
    // "C" and "POSIX" name no language, with or without an encoding, and give no tag, as does the
    // empty text.
    const std::pair<const char*, std::optional<std::string>> locales[] = {
        {"en_US.UTF-8", "en-US"},  {"de_DE@euro", "de-DE"}, {"fr", "fr"},      {"C", std::nullopt},
        {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt}};
    for (const auto& [in, want] : locales) EXPECT_EQ(os_info::locale_tag(in), want) << in;
    // Kernel machine names map to family names where they differ: "i686" to "x86", "armv7l" to
    // "arm". The others pass through unchanged.
    const std::pair<const char*, const char*> arches[] = {
        {"x86_64", "x86_64"}, {"i686", "x86"}, {"aarch64", "aarch64"}, {"armv7l", "arm"}, {"riscv64", "riscv64"}};
    for (const auto& [in, want] : arches) EXPECT_EQ(os_info::arch_name(in), want) << in;
}

}  // namespace
}  // namespace corvane::ipc
