// The launcher services on Linux, and fwcarrier run as a Linux program with its embedded kit.
#include "kit_files.h"

#include "platform/launch.h"
#include "platform/posix/launch_resources.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

// The process environment, copied when the fwcarrier child is started so that it keeps everything
// but TMPDIR.
extern char** environ;

// This test program's own resources: the same id under two types.
namespace platform::posix {

namespace {
// Four bytes, the size the resource lookup test expects for the EXE entry.
const unsigned char kProgram[] = {'M', 'Z', 0x90, 0x00};
// A string literal, so sizeof counts its trailing null; the table entry subtracts one so the
// resource is 10 bytes, without the null.
const unsigned char kSettings[] = "[Config]\r\n";
} // namespace

// Supplies this test program's embedded resources under the same id 131 with two types. The table
// is a function-local static, so the returned span stays valid and every call yields the same
// entry addresses, which the lock test compares by pointer.
std::span<const EmbeddedResource> embeddedResources() {
    static const EmbeddedResource table[] = {
        {u"EXE", 131, 0x0404, kProgram, sizeof kProgram},
        {u"INI", 131, 0x0404, kSettings, sizeof kSettings - 1},
    };
    return table;
}

} // namespace platform::posix

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so a
// missing file shows up as a content mismatch.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks up the expected bytes of a kit resource by both type and id, since ids repeat across types
// (DLL 139 and INI 139); an unknown pair records a failure and returns empty.
std::string kitBytes(std::u16string_view type, std::uint16_t id) {
    for (const KitFile& file : kKitFiles) {
        if (file.type == type && file.id == id) return readFile(file.path);
    }
    ADD_FAILURE() << "no kit file for resource " << id;
    return {};
}

// Widens each byte to one UTF-16 unit, so it matches the platform's conversion only for ASCII
// text.
std::u16string utf16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

class LauncherPosix : public testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own directory named after it, and the last component holds a space so
        // that paths with spaces are exercised.
        directory_ = fs::path(kWorkDirectory) /
                     testing::UnitTest::GetInstance()->current_test_info()->name() / "temp dir";
        // Clears what an earlier run left, so directory listings and file sizes start from
        // nothing.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }

    platform::Launch& os = platform::launch();
    fs::path directory_;
};

TEST_F(LauncherPosix, FindsResourcesByTypeAndId) {
    // A lookup must match both id and type: 131 is found as EXE and as INI, while DLL 131 and EXE
    // 132 are not.
    const platform::ResourceHandle program = os.findResource(131, u"EXE");
    const platform::ResourceHandle settings = os.findResource(131, u"INI");
    ASSERT_NE(program, nullptr);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(os.sizeofResource(program), 4u);
    // Loading and locking give back the table's own data pointer, not a copy of the bytes.
    EXPECT_EQ(os.lockResource(os.loadResource(program)), platform::posix::embeddedResources()[0].data);
    EXPECT_EQ(os.sizeofResource(settings), 10u);
    EXPECT_EQ(os.findResource(131, u"DLL"), nullptr);
    EXPECT_EQ(os.findResource(132, u"EXE"), nullptr);
}

TEST_F(LauncherPosix, TempPathFollowsTmpdirAndEndsInASlash) {
    const char* saved = std::getenv("TMPDIR");
    // TMPDIR is saved so it can be restored, or removed again if it was unset.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", directory_.c_str(), 1);
    std::array<char16_t, platform::kMaxPath> buffer{};
    const std::u16string expected = utf16(directory_.string() + "/");

    // A buffer of kMaxPath units receives the path and the call returns its length without the
    // terminator.
    const std::uint32_t length = os.getTempPath(buffer);
    std::array<char16_t, 4> small{};
    // A four-unit buffer is too small, so the call instead returns the size needed including the
    // terminator: for "/x/temp dir/" that is 12 + 1 = 13.
    const std::uint32_t needed = os.getTempPath(small);

    // The environment is restored before any check, so later tests see the original TMPDIR
    // whatever the outcome.
    saved != nullptr ? ::setenv("TMPDIR", previous.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(std::u16string(buffer.data(), length), expected);
    EXPECT_EQ(needed, expected.size() + 1);
}

TEST_F(LauncherPosix, TempFileNamesAreNewUniqueAndExecutable) {
    const std::u16string directory = utf16(directory_.string() + "/");
    std::array<char16_t, platform::kMaxPath> first{};
    std::array<char16_t, platform::kMaxPath> second{};

    // Two calls with the same directory and prefix must each create a new file, so their numbers
    // differ.
    const std::uint32_t firstNumber = os.getTempFileName(directory.c_str(), u"FWU", first);
    const std::uint32_t secondNumber = os.getTempFileName(directory.c_str(), u"FWU", second);

    EXPECT_NE(firstNumber, 0u);
    EXPECT_NE(secondNumber, 0u);
    EXPECT_NE(firstNumber, secondNumber);
    for (const auto& name : {first, second}) {
        // Narrows each UTF-16 unit back to one char up to the first null, the reverse of utf16 for
        // ASCII paths.
        const std::string path(name.data(), name.data() + std::u16string_view(name.data()).size());
        // The name is the prefix, four upper-case hex digits and ".tmp".
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex("FWU[0-9A-F]{4}\\.tmp")));
        EXPECT_EQ(fs::path(path).parent_path(), directory_);
        EXPECT_EQ(fs::file_size(path), 0u);
        // The created file is empty but already executable by its owner, so an updater written
        // into it can be run directly.
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(LauncherPosix, CreateWithoutSharingTruncatesAndFailsWhileTheFileIsHeld) {
    const fs::path path = directory_ / "libusb-1.0.dll";
    // Leaves earlier content so the test can see that creating the file again truncates it.
    std::ofstream(path) << "content of an earlier run";
    const std::u16string name = utf16(path.string());
    auto create = [&] {
        // Exclusive write access with create-always: the file is truncated, and a second open
        // fails while the first handle is open.
        return os.createFile(name.c_str(), platform::kGenericWrite, platform::kShareNone,
                             platform::kCreateAlways, platform::kFileAttributeNormal);
    };

    const platform::FileHandle held = create();
    ASSERT_NE(held, platform::kInvalidFile);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(create(), platform::kInvalidFile);
    std::uint32_t written = 0;
    EXPECT_TRUE(os.writeFile(held, "new", 3, written));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(os.closeHandle(held));

    // Once the handle is closed the name can be created again.
    const platform::FileHandle again = create();
    EXPECT_NE(again, platform::kInvalidFile);
    os.closeHandle(again);
}

// The thread's code page is UTF-8 on Linux: one to four bytes per character, and the size is asked first.
TEST_F(LauncherPosix, ThreadAnsiIsUtf8AndTellsItsSizeFirst) {
    // 250 UTF-16 units: a path of characters from one to three bytes and one outside the basic plane.
    std::u16string path = u"/tmp/";
    // Each pass adds three units, so 81 passes take the path from 5 to 248 units, and the
    // surrogate pair brings it to 250.
    while (path.size() < 246)
        path += u"\u00E9\u6E29x";
    path += u"\U0001F4F7";
    ASSERT_EQ(path.size(), 250u);
    std::string expected = "/tmp/";
    // The same 81 groups in UTF-8 take 2 + 3 + 1 = 6 bytes each; with "/tmp/" and the 4-byte
    // character the text is 5 + 486 + 4 = 495 bytes.
    for (int i = 0; i < 81; ++i)
        expected += "\xC3\xA9\xE6\xB8\xA9x";
    expected += "\xF0\x9F\x93\xB7";

    // An empty buffer asks only for the size, which counts the terminating null: 496 here.
    const std::uint32_t size = os.wideToThreadAnsi(path.c_str(), {});
    ASSERT_EQ(size, expected.size() + 1);
    std::vector<char> exact(size, 'z');
    // An exact-size buffer is filled including the null, overwriting every 'z'.
    EXPECT_EQ(os.wideToThreadAnsi(path.c_str(), exact), size);
    EXPECT_EQ(std::string(exact.data()), expected);
    // One byte short is not truncated: the call writes nothing useful and returns 0.
    std::vector<char> short_(size - 1);
    EXPECT_EQ(os.wideToThreadAnsi(path.c_str(), short_), 0u);
}

// Runs a program with TMPDIR set and reaps it and every process it leaves behind; returns how many ran.
int runAndReapAll(const std::string& program, const fs::path& tempDirectory) {
    // Orphans of the run become this process's children, so the wait below also ends with them.
    EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // TMPDIR goes first and any inherited TMPDIR entry is dropped, so the child sees exactly one
    // value.
    std::vector<std::string> environment{"TMPDIR=" + tempDirectory.string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, 7) != "TMPDIR=") environment.emplace_back(*entry);
    }
    // The pointers point into the strings of environment, which must not change until the spawn
    // has copied them.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A writable copy, because argv takes non-const char pointers.
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t child = 0;
    EXPECT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int reaped = 0;
    int status = 0;
    // Waits for any child until none is left, counting fwcarrier and each orphan adopted through
    // the subreaper flag.
    while (::waitpid(-1, &status, 0) > 0)
        ++reaped;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    return reaped;
}

TEST_F(LauncherPosix, FwcarrierWritesItsKitAndStartsTheUpdaterFromADirectoryWithSpaces) {
    // Two processes: fwcarrier and the updater it started.
    EXPECT_EQ(runAndReapAll(kFwcarrier, directory_), 2);

    std::set<std::string> names;
    fs::path updater;
    // The updater's name has random hex digits, so it is found by pattern while every name is
    // collected for an exact comparison with no extra files allowed.
    for (const auto& entry : fs::directory_iterator(directory_)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, std::regex("FWU[0-9A-F]{4}\\.tmp"))) updater = entry.path();
        names.insert(name);
    }
    ASSERT_FALSE(updater.empty());
    EXPECT_EQ(names,
              (std::set<std::string>{updater.filename().string(), "libusb-1.0.dll", "AuxFlasher.tmp",
                                     "config.ini", "VIDPIDList.ini", "VIDPIDTab.ini", "updater-run.log"}));
    // Each written file must hold exactly the kit resource of its type and id.
    EXPECT_EQ(readFile(updater), kitBytes(u"EXE", 131));
    EXPECT_EQ(readFile(directory_ / "libusb-1.0.dll"), kitBytes(u"DLL", 139));
    EXPECT_EQ(readFile(directory_ / "AuxFlasher.tmp"), kitBytes(u"EXE", 133));
    EXPECT_EQ(readFile(directory_ / "config.ini"), kitBytes(u"INI", 137));
    EXPECT_EQ(readFile(directory_ / "VIDPIDList.ini"), kitBytes(u"INI", 138));
    EXPECT_EQ(readFile(directory_ / "VIDPIDTab.ini"), kitBytes(u"INI", 139));
    // The updater ran from its own path, given as one word, with no arguments.
    EXPECT_EQ(readFile(directory_ / "updater-run.log"),
              "module: " + updater.string() + "\ncommand line: " + updater.string() + "\n");
}

// A temporary directory of near MAX_PATH characters that take three bytes each in UTF-8. It sits in the
// system's temporary directory, whose short path leaves the most characters for the non-ASCII names.
TEST_F(LauncherPosix, FwcarrierStartsTheUpdaterFromALongNonAsciiDirectory) {
    // mkdtemp replaces the six X characters in place, hence the writable buffer.
    std::string base = (fs::temp_directory_path() / "fwcarrier-XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const fs::path root = base;
    // Leave room for the longest kit file name, "libusb-1.0.dll", within MAX_PATH; each name stays below the
    // file system's 255 bytes.
    fs::path directory = root;
    // Counts UTF-16 units, as the platform does, plus one for the terminator.
    std::size_t length = directory.u16string().size() + 1;
    // One separator and the 14 characters of "libusb-1.0.dll" must still fit. With a kMaxPath of
    // 260 and a 20-unit root, length goes 21, 102, 183, then takes min(80, 260 - 183 - 16) = 61
    // characters to 245, and 245 + 15 is no longer below 260.
    while (length + 1 + 14 < platform::kMaxPath) {
        // At most 80 characters of 3 bytes each keeps a component at 240 bytes.
        const std::size_t characters = std::min<std::size_t>(80, platform::kMaxPath - length - 16);
        std::string name;
        for (std::size_t i = 0; i < characters; ++i)
            name += "\xE6\xB8\xA9";
        directory /= name;
        length += characters + 1;
    }
    // The UTF-8 form is far longer than kMaxPath while the UTF-16 form fits, so byte-based limits
    // would fail this path.
    ASSERT_GT(directory.string().size(), 2 * platform::kMaxPath + 50);
    fs::create_directories(directory);

    // Runs with this directory as TMPDIR, so the kit and updater are written under the long name.
    EXPECT_EQ(runAndReapAll(kFwcarrier, directory), 2);

    fs::path updater;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (std::regex_match(entry.path().filename().string(), std::regex("FWU[0-9A-F]{4}\\.tmp"))) {
            updater = entry.path();
        }
    }
    ASSERT_FALSE(updater.empty());
    EXPECT_EQ(readFile(directory / "VIDPIDTab.ini"), kitBytes(u"INI", 139));
    EXPECT_EQ(readFile(directory / "updater-run.log"),
              "module: " + updater.string() + "\ncommand line: " + updater.string() + "\n");
    fs::remove_all(root);
}

} // namespace
