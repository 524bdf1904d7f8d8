// `--reset`: which arguments ask for it, what goes and what stays in
// .corvane, and what is written to the console.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvane-ipc/factory_reset.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

namespace fs = std::filesystem;

// These two lines frame the output of a reset that ran. Tests compare the whole text, so an extra,
// missing or reordered line fails them.
constexpr const char* kFirst = "Resetting Corvane Studio to factory defaults...\n";
constexpr const char* kLast = "Reset complete. Starting with clean slate...\n\n";

// Creates missing parent folders first, since ofstream does not. The temporary stream closes at
// the end of the statement, so the file is complete before a reset looks at it.
void write_file(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Looks at the entry itself, not at what it points to. A plain exists() follows links and would
// call a dangling link absent even if the reset had left it behind.
bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

class FactoryResetTest : public ::testing::Test {
protected:
    // The temporary folder plays the home folder, and both streams are captured. They keep their
    // text between calls, so a test that resets twice has to clear them.
    void reset() { factory_reset(tmp.path(), out, err); }

    testing::TempDir tmp;
    fs::path dir = tmp.path() / ".corvane";
    std::ostringstream out;
    std::ostringstream err;
};

TEST(ResetRequested, OnlyTheExactSwitchAnywhere) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        bool requested;
    };
    // The whole argument must match, case included. Position and repetition do not matter.
    const Case cases[] = {
        {{}, false},
        {{"--reset"}, true},
        {{"--debug", "--reset"}, true},
        {{"--reset", "x", "--reset"}, true},
        {{"--RESET"}, false},
        {{"--reset=1"}, false},
        {{"-reset"}, false},
        {{" --reset"}, false},
        {{"reset"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(reset_requested(c.args), c.requested) << ::testing::PrintToString(c.args);
}

TEST_F(FactoryResetTest, NothingToRemoveWritesOnlyTheFirstAndLastLines) {
    reset();
    EXPECT_EQ(out.str(), std::string(kFirst) + kLast);
    EXPECT_EQ(err.str(), "");

    // The first run had no .corvane folder at all; this one finds it empty. Neither counts as an
    // error.
    fs::create_directories(dir);
    out.str("");
    reset();
    EXPECT_EQ(out.str(), std::string(kFirst) + kLast);
}

TEST_F(FactoryResetTest, RemovesTheListedItemsInOrderAndKeepsTheRest) {
    // Written in the reverse of the expected removal order, so output that followed creation order
    // would fail the comparison.
    for (auto name : {"sonar.json", "neo4j.json", "analytics_config.json", "settings.json", "database.json"})
        write_file(dir / name);
    write_file(dir / "agents" / "a.json");
    // Nested and empty folders check that agents is removed as a whole tree, while the output
    // still gives it a single line.
    write_file(dir / "agents" / "nested" / "deeper" / "b.md");
    fs::create_directories(dir / "agents" / "empty");
    write_file(dir / "uploads" / "file.csv");
    // notes.txt is no known item at all: the reset removes by name and does not empty the folder.
    const fs::path kept[] = {dir / "logs" / "shell.log", dir / "credentials.json", dir / "credential-backend.json",
                             dir / "quenza-output" / "run.csv", dir / "notes.txt"};
    for (const auto& p : kept) write_file(p);

    reset();
    EXPECT_EQ(out.str(), std::string(kFirst) +
                             "  Removed database.json\n"
                             "  Removed settings.json\n"
                             "  Removed analytics_config.json\n"
                             "  Removed neo4j.json\n"
                             "  Removed sonar.json\n"
                             "  Removed agents/\n"
                             "  Removed uploads/\n" +
                             kLast);
    EXPECT_EQ(err.str(), "");
    for (auto name :
         {"database.json", "settings.json", "analytics_config.json", "neo4j.json", "sonar.json", "agents", "uploads"})
        EXPECT_FALSE(present(dir / name)) << name;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(FactoryResetTest, AnItemThatCannotBeRemovedIsReportedAndTheOthersStillGo) {
    // Named like a file but a folder with contents; named like a folder but a file.
    write_file(dir / "database.json" / "inside.txt");
    write_file(dir / "settings.json");
    write_file(dir / "agents");
    write_file(dir / "uploads" / "u.txt");

    reset();
    // 21 and 20 are the Linux error numbers EISDIR and ENOTDIR. An item of the wrong kind is left
    // in place, with its contents, instead of being removed by the other method.
    EXPECT_EQ(err.str(),
              "Failed to remove database.json: Is a directory (os error 21)\n"
              "Failed to remove agents/: Not a directory (os error 20)\n");
    // The failures fall before settings.json and before uploads, so each is followed by a removal
    // that still succeeds, and the closing line is written regardless.
    EXPECT_EQ(out.str(), std::string(kFirst) + "  Removed settings.json\n  Removed uploads/\n" + kLast);
    EXPECT_TRUE(fs::exists(dir / "database.json" / "inside.txt"));
    EXPECT_FALSE(present(dir / "settings.json"));
    EXPECT_FALSE(present(dir / "uploads"));
}

TEST_F(FactoryResetTest, LinksAreRemovedAndNeverFollowed) {
    // Lies outside .corvane, so anything missing from it afterwards was reached through a link.
    const fs::path elsewhere = tmp.path() / "elsewhere";
    write_file(elsewhere / "keep" / "data.txt");
    write_file(elsewhere / "settings-target.json");
    fs::create_directories(dir);
    fs::create_directory_symlink(elsewhere / "keep", dir / "uploads");
    fs::create_symlink(elsewhere / "settings-target.json", dir / "settings.json");
    fs::create_symlink(elsewhere / "gone.json", dir / "neo4j.json");  // dangling
    write_file(dir / "agents" / "own.txt");
    // A link inside a folder that is removed recursively: the walk must delete the link and not
    // descend into it, or all of elsewhere would go.
    fs::create_directory_symlink(elsewhere, dir / "agents" / "link-to-elsewhere");

    reset();
    // Each link is reported like an ordinary item, the dangling one included. Listed items that do
    // not exist, such as database.json here, get no line.
    EXPECT_EQ(out.str(), std::string(kFirst) +
                             "  Removed settings.json\n"
                             "  Removed neo4j.json\n"
                             "  Removed agents/\n"
                             "  Removed uploads/\n" +
                             kLast);
    EXPECT_EQ(err.str(), "");
    for (auto name : {"uploads", "settings.json", "neo4j.json", "agents"}) EXPECT_FALSE(present(dir / name)) << name;
    EXPECT_TRUE(fs::exists(elsewhere / "keep" / "data.txt"));
    EXPECT_TRUE(fs::exists(elsewhere / "settings-target.json"));
}

TEST_F(FactoryResetTest, WithoutAHomeFolderNothingAtAll) {
    write_file(dir / "settings.json");
    // With no home folder even the first and last lines are left out, and the file shows that no
    // other location was tried in its place.
    factory_reset(std::nullopt, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(fs::exists(dir / "settings.json"));
}

TEST_F(FactoryResetTest, TheEntryResetsOnceWhenAskedAndOtherwiseNotAtAll) {
    // reset_if_requested() is given no folder and finds it through HOME. Without this override the
    // test would reset the .corvane of whoever runs it.
    const testing::ScopedEnv home("HOME", tmp.path().string());
    write_file(dir / "settings.json");

    reset_if_requested(std::vector<std::string>{"--verbose"}, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(fs::exists(dir / "settings.json"));

    reset_if_requested(std::vector<std::string>{"--reset", "x", "--reset"}, out, err);
    // The switch is given twice, yet the first and last lines appear once: one run, not one per
    // occurrence.
    EXPECT_EQ(out.str(), std::string(kFirst) + "  Removed settings.json\n" + kLast);
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

}  // namespace
}  // namespace corvane::ipc
