// The capability check: who may call, which framework services, and which
// paths and URLs those services may reach.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "corvane-ipc/capability.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

namespace fs = std::filesystem;
using testing::json;
using testing::TempDir;

void write_file(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string replace_all(std::string s, std::string_view from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A home folder with the shell's files, an application data folder, and a
// folder outside both; links that lead out of the scopes and onto the
// credential files.
class CapabilityTest : public ::testing::Test {
protected:
    CapabilityTest() {
        home = tmp.path() / "home";
        outside = tmp.path() / "outside";
        write_file(home / ".corvane" / "settings.json");
        write_file(home / ".corvane" / "credentials.json", R"({"k":"secret"})");
        write_file(home / ".corvane" / "credential-backend.json");
        write_file(home / ".corvane" / "credential.key");
        write_file(home / ".local" / "share" / "com.corvane.studio" / "data.json");
        write_file(home / "docs" / "readme.md");
        write_file(home / "notes" / ".markview" / "a.md");
        write_file(outside / "secret.txt");
        fs::create_directory_symlink(outside, home / ".corvane" / "escape");
        fs::create_directory_symlink("../../outside", home / ".corvane" / "relative-escape");
        fs::create_symlink(home / ".corvane" / "credentials.json", home / "cred-link");
        fs::create_symlink("escape/../home/.corvane/credential.key", home / ".corvane" / "key-link");
        fs::create_hard_link(home / ".corvane" / "credentials.json", home / "hard-cred");
        fs::create_directory_symlink(home, tmp.path() / "home-link");
        fs::create_symlink("loop-b", tmp.path() / "loop-a");
        fs::create_symlink("loop-a", tmp.path() / "loop-b");
    }

    CapabilitySettings settings(fs::path home_var) const {
        CapabilitySettings s;
        s.origins = {std::string(kEmbeddedOrigin)};
        s.vars.home = home_var;
        s.vars.app_data = home_var / ".local" / "share" / "com.corvane.studio";
        s.protected_files = credential_files(home / ".corvane");
        s.api_base_urls.assign(kApiBaseUrls.begin(), kApiBaseUrls.end());
        return s;
    }

    TempDir tmp;
    fs::path home;
    fs::path outside;
};

struct Case {
    const char* what;
    std::string command;
    std::string args;          // JSON; {home}, {out} and {tmp} stand for the fixture's folders
    std::string refusal = {};  // a part of the refusal text; empty: allowed
    std::string window = "main";
    std::string origin = "corvane://localhost/index.html";
};

TEST_F(CapabilityTest, AllowsAndRefusesCalls) {
    const std::string kOutside = "is outside the allowed scope";
    const std::string kProtected = "is protected";
    const Case cases[] = {
        // Who calls.
        {"shell command from the main window", "get_api_url", "{}"},
        {"any window but main", "get_api_url", "{}", "IPC refused: window settings may not call commands", "settings"},
        {"a foreign origin", "get_api_url", "{}", "IPC refused: the page's origin", "main", "https://evil.example/"},
        {"a look-alike host", "get_api_url", "{}", "IPC refused", "main", "corvane://localhost.evil.example/"},
        {"user information before the host", "get_api_url", "{}", "IPC refused", "main", "corvane://evil@localhost/"},
        {"no origin", "get_api_url", "{}", "IPC refused", "main", ""},
        {"opaque origin", "get_api_url", "{}", "IPC refused", "main", "null"},
        {"the embedded origin alone", "get_api_url", "{}", "", "main", "corvane://localhost"},
        {"the development server outside development mode", "get_api_url", "{}", "IPC refused", "main",
         "http://localhost:1420/"},
        {"a refused origin gets no service either", "plugin:event|listen", "{}", "IPC refused", "main",
         "http://127.0.0.1:8765/"},
        // Which services.
        {"a listed service", "plugin:event|listen", "{}"},
        {"the framework's version", "plugin:app|framework_version", "{}"},
        {"a service that is not listed", "plugin:fs|remove", R"({"path":"{home}/docs/readme.md"})",
         "command plugin:fs|remove not allowed by the window's capability"},
        {"an unknown area", "plugin:registry|write", "{}", "not allowed by the window's capability"},
        {"area names are exact", "plugin:FS|exists", R"({"path":"/"})", "not allowed by the window's capability"},
        {"no command after the area", "plugin:fs", "{}", "not allowed by the window's capability"},
        {"names that are not services pass to the dispatcher", "not_a_command", "{}"},
        // File-system paths.
        {"read inside .corvane", "plugin:fs|read", R"({"path":"{home}/.corvane/settings.json"})"},
        {"read inside the application data", "plugin:fs|read",
         R"({"path":"{home}/.local/share/com.corvane.studio/data.json"})"},
        {"read of a file that does not exist yet, judged by its folder", "plugin:fs|read",
         R"({"path":"{home}/.corvane/new/deeper/file.json"})"},
        {"read elsewhere in the home folder", "plugin:fs|read", R"({"path":"{home}/docs/readme.md"})", kOutside},
        {"read with .. out of .corvane", "plugin:fs|read", R"({"path":"{home}/.corvane/../docs/readme.md"})", kOutside},
        {"read with .. far out", "plugin:fs|read", R"({"path":"{home}/.corvane/../../outside/secret.txt"})", kOutside},
        {"read with .. below a folder that does not exist", "plugin:fs|read",
         R"({"path":"{home}/.corvane/missing/../../docs/readme.md"})", kOutside},
        {".. that stays inside", "plugin:fs|read", R"({"path":"{home}/.corvane/missing/../settings.json"})"},
        {"read through a link that leads out", "plugin:fs|read", R"({"path":"{home}/.corvane/escape/secret.txt"})",
         kOutside},
        {"read through a relative link that leads out", "plugin:fs|read",
         R"({"path":"{home}/.corvane/relative-escape/secret.txt"})", kOutside},
        {".. after a link is taken from the link's target", "plugin:fs|read",
         R"({"path":"{home}/.corvane/escape/../outside/secret.txt"})", kOutside},
        {"a new file below a link that leads out", "plugin:fs|read", R"({"path":"{home}/.corvane/escape/new.txt"})",
         kOutside},
        {"a relative path", "plugin:fs|read_text_file", R"({"path":"docs/readme.md"})", "is not absolute"},
        {"a path relative to the home folder", "plugin:fs|read_text_file", R"({"path":"~/.corvane/settings.json"})",
         "is not absolute"},
        {"an empty path", "plugin:fs|exists", R"({"path":""})", "is not absolute"},
        {"a link loop", "plugin:fs|read_text_file", R"({"path":"{tmp}/loop-a/x"})", "cannot be resolved"},
        {"anywhere for read_text_file", "plugin:fs|read_text_file", R"({"path":"{out}/secret.txt"})"},
        {"the root folder for read_dir", "plugin:fs|read_dir", R"({"path":"/"})"},
        {"a .markview folder", "plugin:fs|mkdir", R"({"path":"{home}/notes/.markview"})"},
        {"read_text_file_lines has no scope of its own", "plugin:fs|read_text_file_lines",
         R"({"path":"{home}/docs/readme.md"})", kOutside},
        {"read_text_file_lines_next works on a handle", "plugin:fs|read_text_file_lines_next", R"({"rid":3})"},
        // The credential files, whatever the pattern.
        {"credentials.json", "plugin:fs|read_text_file", R"({"path":"{home}/.corvane/credentials.json"})", kProtected},
        {"credentials.json with read's own scope", "plugin:fs|read", R"({"path":"{home}/.corvane/credentials.json"})",
         kProtected},
        {"credential-backend.json", "plugin:fs|write", R"({"path":"{home}/.corvane/credential-backend.json"})",
         kProtected},
        {"credential.key through dots", "plugin:fs|write_text_file",
         R"({"path":"{home}/docs/.././.corvane/credential.key"})", kProtected},
        {"a link onto credentials.json", "plugin:fs|read_file", R"({"path":"{home}/cred-link"})", kProtected},
        {"a link through a link onto credential.key", "plugin:fs|read", R"({"path":"{home}/.corvane/key-link"})",
         kProtected},
        {"a hard link of credentials.json", "plugin:fs|exists", R"({"path":"{home}/hard-cred"})", kProtected},
        {"the home folder through a link", "plugin:fs|open", R"({"path":"{tmp}/home-link/.corvane/credentials.json"})",
         kProtected},
        {"the path argument is required", "plugin:fs|exists", R"({"paths":"/"})",
         "command plugin:fs|exists missing required key path"},
        {"the path argument is a string", "plugin:fs|exists", R"({"path":5})",
         "invalid args `path` for command `plugin:fs|exists`: invalid type: integer `5`, expected a string"},
        // HTTP fetch.
        {"loopback by name", "plugin:http|fetch", R"({"url":"http://localhost:8765/health"})"},
        {"loopback by address with a query", "plugin:http|fetch", R"({"url":"http://127.0.0.1:4096/x?y=1#z"})"},
        {"loopback without a port", "plugin:http|fetch", R"({"url":"http://127.0.0.1/"})"},
        {"an API base URL", "plugin:http|fetch", R"({"url":"https://api.openai.com/v1/chat/completions"})"},
        {"an API host with its default port", "plugin:http|fetch", R"({"url":"https://API.GitHub.com:443/repos"})"},
        {"an API host over plain http", "plugin:http|fetch", R"({"url":"http://api.anthropic.com/v1"})",
         "url is outside the allowed scope"},
        {"an API host on another port", "plugin:http|fetch", R"({"url":"https://api.openai.com:8443/v1"})",
         "url is outside the allowed scope"},
        {"a look-alike API host", "plugin:http|fetch", R"({"url":"https://api.openai.com.evil.example/v1"})",
         "url is outside the allowed scope"},
        {"user information in front of a loopback host", "plugin:http|fetch",
         R"({"url":"http://127.0.0.1:80@evil.example/"})", "url must not carry user information"},
        {"user information with a password", "plugin:http|fetch", R"({"url":"https://user:pw@api.github.com/"})",
         "url must not carry user information"},
        {"a backslash before the host", "plugin:http|fetch", R"({"url":"http://localhost:80\\@evil.example/"})",
         "url is not a valid URL"},
        {"a fragment that looks like a host", "plugin:http|fetch",
         R"({"url":"https://evil.example/#@api.openai.com/"})", "url is outside the allowed scope"},
        {"a percent-encoded host", "plugin:http|fetch", R"({"url":"http://127.0.0.%31:8765/"})",
         "url is not a valid URL"},
        {"another spelling of the loopback address", "plugin:http|fetch", R"({"url":"http://127.1:8765/"})",
         "url is outside the allowed scope"},
        {"another scheme", "plugin:http|fetch", R"({"url":"file:///etc/passwd"})", "url is not a valid URL"},
        {"the url argument is required", "plugin:http|fetch", R"({"method":"GET"})",
         "command plugin:http|fetch missing required key url"},
        {"other HTTP commands work on a handle", "plugin:http|fetch_send", R"({"rid":1})"},
    };
    const Capability capability(settings(home));
    for (const Case& c : cases) {
        std::string args = replace_all(c.args, "{home}", home.string());
        args = replace_all(args, "{out}", outside.string());
        args = replace_all(args, "{tmp}", tmp.path().string());
        const Call call{c.command, json(args), c.window, c.origin};
        const auto result = capability.check(call);
        if (c.refusal.empty()) {
            EXPECT_TRUE(result.ok()) << c.what << ": " << (result.ok() ? "" : result.error());
        } else if (result.ok()) {
            ADD_FAILURE() << c.what << ": allowed";
        } else {
            EXPECT_NE(result.error().find(c.refusal), std::string::npos) << c.what << ": " << result.error();
        }
    }
}

TEST_F(CapabilityTest, RefusalNamesTheCommandAndPathButNeverTheUrl) {
    const Capability capability(settings(home));
    const std::string path = (home / "docs/readme.md").string();
    auto refused =
        capability.check({"plugin:fs|read", json(R"({"path":")" + path + R"("})"), "main", "corvane://localhost"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "command plugin:fs|read not allowed: path " + path + " is outside the allowed scope");

    refused =
        capability.check({"plugin:http|fetch", json(R"({"url":"https://user:hunter2@api.github.com/?token=abc"})"),
                          "main", "corvane://localhost"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "command plugin:http|fetch not allowed: url must not carry user information");
}

TEST_F(CapabilityTest, HomeGivenThroughALinkStillMatchesItsPatterns) {
    const Capability capability(settings(tmp.path() / "home-link"));
    const auto check = [&](const fs::path& p) {
        return capability.check(
            {"plugin:fs|read", json(R"({"path":")" + p.string() + R"("})"), "main", "corvane://localhost"});
    };
    EXPECT_TRUE(check(home / ".corvane" / "settings.json").ok());
    EXPECT_TRUE(check(tmp.path() / "home-link" / ".corvane" / "settings.json").ok());
    EXPECT_FALSE(check(tmp.path() / "home-link" / ".corvane" / "credentials.json").ok());
    EXPECT_FALSE(check(tmp.path() / "home-link" / "docs" / "readme.md").ok());
}

TEST_F(CapabilityTest, WithoutAHomeFolderItsPatternsMatchNothing) {
    CapabilitySettings s = settings(home);
    s.vars = {};
    const Capability capability(std::move(s));
    const auto read =
        capability.check({"plugin:fs|read", json(R"({"path":")" + (home / ".corvane/settings.json").string() + R"("})"),
                          "main", "corvane://localhost"});
    EXPECT_FALSE(read.ok());
    // Patterns without a variable still apply.
    EXPECT_TRUE(capability.check({"plugin:fs|exists", json(R"({"path":"/"})"), "main", "corvane://localhost"}).ok());
}

TEST(CapabilityOrigins, DevelopmentModeAllowsOnlyTheDevelopmentServer) {
    const Capability dev(CapabilitySettings::for_shell("http://localhost:1420"));
    const auto from = [&](std::string origin) {
        return dev.check({"get_api_url", json("{}"), "main", std::move(origin)}).ok();
    };
    EXPECT_TRUE(from("http://localhost:1420"));
    EXPECT_TRUE(from("http://LOCALHOST:1420/src/main.tsx"));
    EXPECT_FALSE(from("http://localhost:1421/"));
    EXPECT_FALSE(from("https://localhost:1420/"));
    EXPECT_FALSE(from("http://127.0.0.1:1420/"));
    EXPECT_FALSE(from("corvane://localhost/index.html"));

    const Capability shipped(CapabilitySettings::for_shell());
    EXPECT_TRUE(shipped.check({"get_api_url", json("{}"), "main", "corvane://localhost/index.html"}).ok());
    EXPECT_FALSE(shipped.check({"get_api_url", json("{}"), "main", "http://localhost:1420/"}).ok());
}

TEST(CapabilitySettingsForShell, TakesTheFoldersFromTheEnvironment) {
    TempDir tmp;
    const testing::ScopedEnv home("HOME", tmp.path().string());
    {
        const testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        const auto s = CapabilitySettings::for_shell();
        EXPECT_EQ(s.vars.home, tmp.path());
        EXPECT_EQ(s.vars.app_data, tmp.path() / ".local/share/com.corvane.studio");
        EXPECT_EQ(s.protected_files, credential_files(tmp.path() / ".corvane"));
    }
    {
        const testing::ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(CapabilitySettings::for_shell().vars.app_data, fs::path("/srv/data/com.corvane.studio"));
    }
    {
        // A relative XDG_DATA_HOME is not a data folder.
        const testing::ScopedEnv data("XDG_DATA_HOME", "data");
        EXPECT_EQ(CapabilitySettings::for_shell().vars.app_data, tmp.path() / ".local/share/com.corvane.studio");
    }
}

}  // namespace
}  // namespace corvane::ipc
