// The file-system service: scope decisions per command (also in the bodies,
// behind the capability), round trips in a temporary home, the handle table.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "corvane-ipc/dispatcher.hpp"
#include "corvane-ipc/fs_commands.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "fake_app_context.hpp"
#include "quenza-model/json/writer.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

namespace fs = std::filesystem;
using quenza::json::Value;
using testing::AnswerSlot;
using testing::json;

// The parents are created first, so a caller can name a nested file right away. An existing file
// is truncated. The temporary stream closes at the end of the statement, so the text is on disk
// before the next line runs.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// shows that the file exists.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. With "{home}/docs" and "/t/home" the match is at 0 and the next search starts at
// 7. `from` must not be empty, since an empty pattern matches everywhere and the loop would not
// end.
std::string replace_all(std::string s, std::string_view from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The order of the members matters: the paths derive from `tmp`, and the environment points into
// it before the app and the dispatcher are built. The constructor body fills the folder only after
// all of them exist. Destruction runs the other way, so the dispatcher and the app go before the
// environment and the folder.
class FsCommandsTest : public ::testing::Test {
protected:
    FsCommandsTest() {
        put(home / ".corvane" / "settings.json", "{}");
        put(home / ".corvane" / "credentials.json", "secret");
        put(home / ".corvane" / "credential-backend.json", "\"file\"");
        put(home / ".corvane" / "credential.key", "key");
        put(home / "docs" / "readme.md", "read me\n");
        put(outside / "secret.txt", "outside");
        // A path through this link lies inside .corvane by its spelling but outside it once
        // resolved, which is what the scope cases and the open_no_follow test need.
        fs::create_directory_symlink(outside, home / ".corvane" / "escape");
        fs::create_symlink(home / ".corvane" / "credentials.json", home / "cred-link");
        // Unlike the symbolic link, a hard link resolves to its own name, so a check that compares
        // resolved names alone would not recognise the credentials here.
        fs::create_hard_link(home / ".corvane" / "credentials.json", home / "hard-cred");
        // The umask belongs to the whole process. It is fixed so that the mode checks do not
        // depend on the environment of the test run, and the old one is kept for the destructor.
        old_umask = ::umask(022);
    }
    // The table of open resources is shared by the process, so handles left by one test would show
    // up in the counts of the next. This body runs before the members are destroyed, so the
    // handles go while the app still exists.
    ~FsCommandsTest() override {
        page_resources().release_all();
        ::umask(old_umask);
    }

    // The temporary folder is known only at run time, so the argument texts carry placeholders.
    // The paths go into JSON text unescaped, so they must not contain quotes or backslashes.
    std::string expand(std::string s) const {
        s = replace_all(s, "{home}", home.string());
        s = replace_all(s, "{out}", outside.string());
        return s;
    }
    // Sends one command and blocks until its answer is there, so consecutive calls never overlap.
    // The name comes without its prefix: "fs|exists" is sent as "plugin:fs|exists".
    Answer call(const std::string& command, const std::string& args) {
        AnswerSlot slot;
        dispatcher.invoke({"plugin:" + command, json(expand(args)), "main", "corvane://localhost"}, slot.responder());
        return slot.wait();
    }
    //! A call of `document` of the page.
    Answer call_as(DocumentId document, const std::string& command, const std::string& args) {
        // Unlike `call`, this names the document, which lets a test send a call for one that has
        // already been replaced.
        AnswerSlot slot;
        dispatcher.invoke({"plugin:" + command, json(expand(args)), "main", "corvane://localhost"}, document,
                          slot.responder());
        return slot.wait();
    }
    // A success becomes "<ok ...>" instead of failing on a missing error, so a test that searches
    // for a refusal fails and prints the value it got.
    static std::string error_of(const Answer& a) {
        return a.ok() ? "<ok " + quenza::json::to_compact(*a) + ">" : a.error();
    }

    testing::TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path outside = tmp.path() / "outside";
    testing::ScopedEnv home_env{"HOME", home.string()};
    testing::ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
    mode_t old_umask = 0;
    testing::FakeAppContext app;
    // The log path is worked out when the dispatcher asks for it, not when the fixture is built.
    Dispatcher dispatcher{app, Capability(CapabilitySettings::for_shell()),
                          [this] { return tmp.path() / "shell.log"; }};
};

// Each row runs through the full dispatcher, and a refusal is recognised by a part of its text, so
// the rows also tell which rule refused: scope, protection or a relative path.
TEST_F(FsCommandsTest, ScopeDecisionsPerCommand) {
    const std::string kOutside = "is outside the allowed scope";
    const std::string kProtected = "is protected";
    struct Case {
        const char* what;
        const char* command;
        const char* args;
        std::string refusal;  // empty: allowed
    };
    // The protected files are reached by several spellings: directly, through dots, through
    // /proc/self/root, through a symbolic link and through a hard link. The fs|read rows use rid 1
    // although nothing was opened; they expect the scope refusal, so the path has to be judged
    // before the handle is looked up.
    const Case cases[] = {
        {"exists anywhere", "fs|exists", R"({"path":"{out}/secret.txt"})", ""},
        {"exists of a hard link to the credentials", "fs|exists", R"({"path":"{home}/hard-cred"})", kProtected},
        {"exists relative", "fs|exists", R"({"path":"docs"})", "is not absolute"},
        {"read_text_file anywhere", "fs|read_text_file", R"({"path":"{out}/secret.txt"})", ""},
        {"read_text_file of the credentials", "fs|read_text_file", R"({"path":"{home}/.corvane/credentials.json"})",
         kProtected},
        {"read_text_file through dots", "fs|read_text_file", R"({"path":"{home}/docs/../.corvane/./credential.key"})",
         kProtected},
        {"read_text_file through /proc/self/root", "fs|read_text_file",
         R"({"path":"/proc/self/root{home}/.corvane/credentials.json"})", kProtected},
        {"read_file through a link onto the credentials", "fs|read_file", R"({"path":"{home}/cred-link"})", kProtected},
        {"read_file of the backend choice", "fs|read_file", R"({"path":"{home}/.corvane/credential-backend.json"})",
         kProtected},
        {"write_text_file onto the key", "fs|write_text_file",
         R"({"path":"{home}/.corvane/credential.key","contents":"x"})", kProtected},
        {"write_file onto the hard link", "fs|write_file", R"({"path":"{home}/hard-cred","data":"eA=="})", kProtected},
        {"open of the credentials", "fs|open", R"({"path":"{home}/.corvane/credentials.json"})", kProtected},
        {"mkdir relative", "fs|mkdir", R"({"path":"new"})", "is not absolute"},
        {"read_dir of .corvane", "fs|read_dir", R"({"path":"{home}/.corvane"})", ""},
        {"read on a path outside .corvane", "fs|read", R"({"rid":1,"path":"{home}/docs/readme.md","len":4})", kOutside},
        {"read through a link out of .corvane", "fs|read",
         R"({"rid":1,"path":"{home}/.corvane/escape/secret.txt","len":4})", kOutside},
        {"read with .. out of .corvane", "fs|read", R"({"rid":1,"path":"{home}/.corvane/../docs/readme.md","len":4})",
         kOutside},
        {"read_text_file_lines has no scope", "fs|read_text_file_lines", R"({"path":"{home}/docs/readme.md"})",
         kOutside},
    };
    for (const Case& c : cases) {
        const auto answer = call(c.command, c.args);
        if (c.refusal.empty()) {
            EXPECT_TRUE(answer.ok()) << c.what << ": " << error_of(answer);
        } else {
            // A call that wrongly succeeds yields "<ok ...>", which contains none of the refusal
            // texts, so it fails here as well.
            EXPECT_NE(error_of(answer).find(c.refusal), std::string::npos) << c.what << ": " << error_of(answer);
        }
    }
    // Nothing refused was written.
    EXPECT_EQ(slurp(home / ".corvane" / "credential.key"), "key");
    // The hard link shares its content with this file, so a write through "hard-cred" would show
    // here. The data of that row, "eA==", decodes to "x".
    EXPECT_EQ(slurp(home / ".corvane" / "credentials.json"), "secret");
}

// Runs a command body directly, without the dispatcher's capability check.
Answer run_body(testing::FakeAppContext& app, Task<Answer> body) {
    // Starts empty and is filled by the coroutine; `block_on` returns after the coroutine has
    // finished, so the pointer handed to it stays valid and the value is there to be moved out.
    std::optional<Answer> answer;
    // The lambda captures nothing and takes what it needs as parameters: parameters are copied
    // into the coroutine frame, while captures would stay in the closure object.
    auto wrap = [](Task<Answer> t, std::optional<Answer>* out) -> Task<void> { out->emplace(co_await std::move(t)); };
    app.runtime().block_on(wrap(std::move(body), &answer));
    return std::move(*answer);
}

TEST_F(FsCommandsTest, BodiesJudgeThePathAgainWithoutTheDispatcher) {
    // The body gets its environment built by hand, with the document that is current now, as no
    // dispatcher is there to supply it.
    const CommandEnv env{&app, {}, page_resources().current()};
    const auto cred = (home / ".corvane" / "credentials.json").string();
    // The arguments are positional: path, contents, and a default value in place of the options.
    auto write =
        run_body(app, commands::fs_write_text_file(env, Args({std::string(cred), std::string("stolen"), Value()})));
    EXPECT_NE(error_of(write).find("is protected"), std::string::npos) << error_of(write);
    // The readme lies in the home folder but outside .corvane, and this command is expected to
    // refuse it even when nothing in front of the body has done so.
    auto lines = run_body(app, commands::fs_read_text_file_lines(env, Args({(home / "docs" / "readme.md").string()})));
    EXPECT_NE(error_of(lines).find("is outside the allowed scope"), std::string::npos) << error_of(lines);
    EXPECT_EQ(slurp(cred), "secret");
}

TEST_F(FsCommandsTest, OpeningNeverFollowsALinkOnTheWay) {
    using fs_detail::open_no_follow;
    // The link is a folder in the middle of the path. O_NOFOLLOW on a plain open looks only at the
    // last component, so this case shows that the components before it are checked too.
    const auto through_dir_link = open_no_follow(home / ".corvane" / "escape" / "secret.txt", O_RDONLY);
    EXPECT_EQ(through_dir_link.fd, -1);
    EXPECT_EQ(through_dir_link.err, ELOOP);
    const auto final_link = open_no_follow(home / "cred-link", O_RDONLY);
    EXPECT_EQ(final_link.fd, -1);
    EXPECT_EQ(final_link.err, ELOOP);
    // With O_PATH and O_NOFOLLOW a plain open succeeds and yields a descriptor of the link itself,
    // so the refusal with ELOOP needs its own check for this flag.
    const auto final_link_path = open_no_follow(home / "cred-link", O_PATH);
    EXPECT_EQ(final_link_path.err, ELOOP);
    const auto plain = open_no_follow(home / "docs" / "readme.md", O_RDONLY);
    // An ASSERT, so that the close below is not reached with -1.
    ASSERT_GE(plain.fd, 0);
    ::close(plain.fd);
}

// The steps build on each other: later ones use the folders and files that earlier ones left in
// "work".
TEST_F(FsCommandsTest, RoundTripsInTheHomeFolder) {
    // Text.
    ASSERT_TRUE(call("fs|write_text_file", R"({"path":"{home}/work/a.txt","contents":"héllo\n"})").ok() == false);
    // The write above fails because "work" does not exist yet; writing a file does not create its
    // parents. This call creates "work", "deep" and "er" in one go.
    ASSERT_TRUE(call("fs|mkdir", R"({"path":"{home}/work/deep/er","options":{"recursive":true}})").ok());
    EXPECT_EQ(error_of(call("fs|mkdir", R"({"path":"{home}/work/x/y"})")).find("No such file or directory") !=
                  std::string::npos,
              true);
    // Without `recursive` an existing folder is an error; with it, as in the next call, the same
    // folder is accepted.
    EXPECT_NE(error_of(call("fs|mkdir", R"({"path":"{home}/work"})")).find("File exists"), std::string::npos);
    EXPECT_TRUE(call("fs|mkdir", R"({"path":"{home}/work","options":{"recursive":true}})").ok());
    ASSERT_TRUE(call("fs|write_text_file", R"({"path":"{home}/work/a.txt","contents":"héllo\n"})").ok());
    auto text = call("fs|read_text_file", R"({"path":"{home}/work/a.txt"})");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->as_string(), "héllo\n");
    // Appending keeps the old text, while the write without options after it replaces the whole
    // file, so only "new" remains and no tail of the longer text.
    ASSERT_TRUE(
        call("fs|write_text_file", R"({"path":"{home}/work/a.txt","contents":"more","options":{"append":true}})").ok());
    EXPECT_EQ(slurp(home / "work" / "a.txt"), "héllo\nmore");
    ASSERT_TRUE(call("fs|write_text_file", R"({"path":"{home}/work/a.txt","contents":"new"})").ok());
    EXPECT_EQ(slurp(home / "work" / "a.txt"), "new");
    // `createNew` demands that the file is not there yet; `create` set to false, in the call after
    // it, demands that it is.
    EXPECT_NE(error_of(call("fs|write_text_file",
                            R"({"path":"{home}/work/a.txt","contents":"x","options":{"createNew":true}})"))
                  .find("File exists"),
              std::string::npos);
    EXPECT_NE(error_of(call("fs|write_text_file",
                            R"({"path":"{home}/work/none.txt","contents":"x","options":{"create":false}})"))
                  .find("No such file"),
              std::string::npos);

    // Bytes, as base64: every byte value survives.
    std::string all;
    // The bytes include zero and everything from 0x80 up. The sequence is not valid UTF-8, which
    // the read_text_file check further down relies on.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string b64 = base64_encode(all);
    // The base64 alphabet has no quote or backslash, so the text can be put between JSON quotes as
    // it is.
    ASSERT_TRUE(call("fs|write_file", R"({"path":"{home}/work/bytes.bin","data":")" + b64 + R"("})").ok());
    EXPECT_EQ(slurp(home / "work" / "bytes.bin"), all);
    auto bytes = call("fs|read_file", R"({"path":"{home}/work/bytes.bin"})");
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->as_string(), b64);
    EXPECT_NE(error_of(call("fs|read_text_file", R"({"path":"{home}/work/bytes.bin"})")).find("not valid UTF-8"),
              std::string::npos);
    // Three characters are no complete base64 group. The refusal must also leave no file behind,
    // not even an empty one.
    EXPECT_NE(error_of(call("fs|write_file", R"({"path":"{home}/work/bad.bin","data":"abc"})")).find("not base64"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(home / "work" / "bad.bin"));

    // Modes as the umask (022) allows.
    EXPECT_EQ(fs::status(home / "work" / "a.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0644));
    EXPECT_EQ(fs::status(home / "work" / "deep" / "er").permissions() & fs::perms::all, static_cast<fs::perms>(0755));

    // Exists and listing.
    EXPECT_TRUE(call("fs|exists", R"({"path":"{home}/work/a.txt"})")->as_bool());
    EXPECT_FALSE(call("fs|exists", R"({"path":"{home}/work/missing"})")->as_bool());
    // A path below a regular file fails with a different system error than a missing name, yet the
    // answer must be a plain false and not an error.
    EXPECT_FALSE(call("fs|exists", R"({"path":"{home}/work/a.txt/below"})")->as_bool());
    fs::create_symlink("a.txt", home / "work" / "link");
    // The text is compared as a whole, so the order by name and the order of the fields count too.
    // The link is described as itself: neither file nor directory, although its target is a file.
    auto listing = call("fs|read_dir", R"({"path":"{home}/work"})");
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(quenza::json::to_compact(*listing),
              R"([{"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false},)"
              R"({"name":"bytes.bin","isDirectory":false,"isFile":true,"isSymlink":false},)"
              R"({"name":"deep","isDirectory":true,"isFile":false,"isSymlink":false},)"
              R"({"name":"link","isDirectory":false,"isFile":false,"isSymlink":true}])");
}

TEST_F(FsCommandsTest, OnlyRegularFilesAreReadOrWritten) {
    // Nobody ever opens the other end of this pipe, so an ordinary blocking open for reading would
    // hang the test.
    ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);
    EXPECT_NE(error_of(call("fs|read_text_file", R"({"path":"{home}/pipe"})")).find("is not a regular file"),
              std::string::npos);
    // Without a reader the open itself fails at once instead of waiting for one.
    EXPECT_FALSE(call("fs|write_text_file", R"({"path":"{home}/pipe","contents":"x"})").ok());
    // A device that never reaches its end: reading it as a file would not finish.
    EXPECT_NE(error_of(call("fs|read_file", R"({"path":"/dev/zero"})")).find("is not a regular file"),
              std::string::npos);
}

TEST_F(FsCommandsTest, HandlesReadAndWriteOnlyWhatTheyWereOpenedOn) {
    // Still holds the placeholder; `call` expands it after the argument text has been put
    // together.
    const std::string file = "{home}/.corvane/state.bin";
    // Asks for writing only, so the same handle can show below that reading is refused.
    auto w = call("fs|open", R"({"path":")" + file + R"(","options":{"write":true,"create":true}})");
    ASSERT_TRUE(w.ok()) << w.error();
    const auto wrid = std::to_string(w->as_u64());
    auto written = call(
        "fs|write", R"({"rid":)" + wrid + R"(,"path":")" + file + R"(","data":")" + base64_encode("abcdef") + R"("})");
    ASSERT_TRUE(written.ok()) << written.error();
    // The count is of decoded bytes: "abcdef" is 6 bytes, while its base64 text has 8 characters.
    EXPECT_EQ(written->as_u64(), 6u);
    // Reading a write-only handle, or naming another path, is refused.
    EXPECT_NE(error_of(call("fs|read", R"({"rid":)" + wrid + R"(,"path":")" + file + R"(","len":2})"))
                  .find("not open for reading"),
              std::string::npos);
    // settings.json lies in .corvane and so within the scope; the refusal has to come from
    // comparing the path with the one the handle was opened on.
    EXPECT_NE(
        error_of(call("fs|write", R"({"rid":)" + wrid + R"(,"path":"{home}/.corvane/settings.json","data":"eA=="})"))
            .find("was not opened on"),
        std::string::npos);
    EXPECT_EQ(slurp(home / ".corvane" / "settings.json"), "{}");

    // Without options the file is opened for reading.
    auto r = call("fs|open", R"({"path":")" + file + R"("})");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto rrid = std::to_string(r->as_u64());
    EXPECT_NE(rrid, wrid);
    // The same arguments are sent three times. The position lives in the handle, so with 4 bytes
    // at a time "abcdef" comes as "abcd", "ef" and then an empty string at the end of the file.
    const std::string read_args = R"({"rid":)" + rrid + R"(,"path":")" + file + R"(","len":4})";
    EXPECT_EQ(call("fs|read", read_args)->as_string(), base64_encode("abcd"));
    EXPECT_EQ(call("fs|read", read_args)->as_string(), base64_encode("ef"));
    EXPECT_EQ(call("fs|read", read_args)->as_string(), "");
    EXPECT_EQ(open_file_handles(), 2u);

    EXPECT_TRUE(call("resources|close", R"({"rid":)" + rrid + "}").ok());
    // A closed number is unknown afterwards, both for reading and for a second close.
    EXPECT_NE(error_of(call("fs|read", read_args)).find("no open file handle"), std::string::npos);
    EXPECT_NE(error_of(call("resources|close", R"({"rid":)" + rrid + "}")).find("no open resource"), std::string::npos);
    // The write handle was not closed by a call, so this is what ends it; what it wrote stays in
    // the file.
    page_resources().release_all();
    EXPECT_EQ(open_file_handles(), 0u);
    EXPECT_NE(error_of(call("fs|write", R"({"rid":)" + wrid + R"(,"path":")" + file + R"(","data":"eA=="})"))
                  .find("no open file handle"),
              std::string::npos);
    EXPECT_EQ(slurp(home / ".corvane" / "state.bin"), "abcdef");
    EXPECT_NE(error_of(call("fs|read_text_file_lines_next", R"({"rid":999999})")).find("no open line reader"),
              std::string::npos);
}

// The iterator that walks the folder holds a descriptor of its own, which is counted as well. Only
// differences between two calls mean anything, and other threads' descriptors are included.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// What a document opened is closed when the main frame shows the next one. A
// call of the document before, however late, neither opens a file that stays
// nor reaches what the next document opened.
TEST_F(FsCommandsTest, ADocumentsHandlesCloseWhenItGoes) {
    // A JSON member without braces, so that it fits into the arguments of both open and read.
    const std::string file = R"("path":"{home}/.corvane/settings.json")";
    const DocumentId first = page_resources().next_document();
    const auto before = open_descriptors();
    auto handle = call_as(first, "fs|open", "{" + file + "}");
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(open_file_handles(), 1u);

    // The descriptor count is checked right after this call without waiting, so the handles have
    // to be closed by the time it returns.
    const DocumentId second = page_resources().next_document();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(open_file_handles(), 0u);
    const std::string read = R"(,"len":2})";
    EXPECT_NE(error_of(call_as(first, "fs|read", R"({"rid":)" + std::to_string(handle->as_u64()) + "," + file + read))
                  .find("no open file handle"),
              std::string::npos);
    // The late open is refused with its own message, and the descriptor count after it shows that
    // no file stayed open.
    EXPECT_EQ(error_of(call_as(first, "fs|open", "{" + file + "}")), "the document that made the call is gone");
    EXPECT_EQ(open_descriptors(), before);

    auto current = call_as(second, "fs|open", "{" + file + "}");
    ASSERT_TRUE(current.ok()) << current.error();
    const std::string rid = R"({"rid":)" + std::to_string(current->as_u64());
    // The number is valid, but for the second document only. The first gets the same answer as for
    // a number that does not exist.
    EXPECT_NE(error_of(call_as(first, "fs|read", rid + "," + file + read)).find("no open file handle"),
              std::string::npos);
    EXPECT_NE(error_of(call_as(first, "resources|close", rid + "}")).find("no open resource"), std::string::npos);
    // Reading still works and starts at the beginning, so the attempts of the first document
    // neither closed the handle nor moved its position.
    EXPECT_EQ(call_as(second, "fs|read", rid + "," + file + read)->as_string(), base64_encode("{}"));
}

TEST(FsLineSplitter, SplitsLikeTheLineReader) {
    struct Case {
        std::vector<std::string> feeds;
        std::vector<std::string> lines;
    };
    // A line break at the end opens no further empty line, but "a\n\n" holds an empty second one.
    // In "ab", "c\r", "\nd" the "\r\n" is split over two feeds and still counts as one break:
    // "abc" comes out after the third feed. A lone "\r" at the very end is dropped.
    const Case cases[] = {
        {{"a\r\nb\nc"}, {"a", "b", "c"}},     {{"a\n"}, {"a"}}, {{"a\n\n"}, {"a", ""}}, {{""}, {}},
        {{"ab", "c\r", "\nd"}, {"abc", "d"}}, {{"x\r"}, {"x"}},
    };
    for (const auto& c : cases) {
        fs_detail::LineSplitter s;
        std::vector<std::string> got;
        for (const auto& f : c.feeds) {
            // After each feed only finished lines are taken; `next(true)` after the last one also
            // hands out the rest that has no line break, such as "c" in the first case.
            s.feed(f);
            while (auto line = s.next(false)) got.push_back(*line);
        }
        while (auto line = s.next(true)) got.push_back(*line);
        EXPECT_EQ(got, c.lines) << c.feeds.front();
    }
}

TEST(FsBase64, RoundTripsAndRefusesNonCanonicalText) {
    // The last pair has the bits 11111111 11111110: they split into 63, 63 and 1110, filled up to
    // 56, which gives "//4" and one "=".
    const std::pair<std::string, std::string> known[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& [plain, encoded] : known) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain);
    }
    // "Zh==" looks well formed but has a bit set that belongs to no byte: "h" is 33, and only its
    // upper two bits count, so a lenient decoder would read it as "f" like "Zg==". The others lack
    // padding, pad in the wrong place or use a character outside the alphabet.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!A==", "=Zm9", "Zg==Zg=="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace corvane::ipc
