// The launcher's start-up and extraction chain on a simulated operating system: a file system in memory,
// resources by type and id, and a failure at any step of the write routine.
#include "launcher/app.h"
#include "launcher/extraction.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using ResourceKey = std::pair<std::u16string, std::uint16_t>;

// The step of the write routine at which a resource's write fails.
enum class Failure { Missing, LoadFails, Empty, LockFails, CreateFails, WriteFails, ShortWrite };

// Implements platform::Launch in memory. Resources live in a map keyed by type and id, and files
// in a map keyed by full path; failure picks one resource and the step at which its write goes
// wrong. Resource handles are pointers to map entries, which stay valid because map nodes never
// move.
class FakeOs final : public platform::Launch {
  public:
    // The system as the launcher finds it.
    std::u16string tempPath = u"C:\\Users\\Camera Maker\\AppData\\Local\\Temp\\";
    bool tempPathFails = false;
    bool tempFileFails = false;
    std::map<ResourceKey, std::string> resources;
    // At most one resource fails, and only at one step.
    std::optional<std::pair<ResourceKey, Failure>> failure;

    // What the launcher did.
    std::map<std::u16string, std::string> files;
    std::vector<ResourceKey> lookups;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> commonControls;
    std::vector<std::pair<std::string, std::uint32_t>> started;
    // Rises with each created file and falls with each close. Tests expect 0 after a run, so every
    // opened file is closed, failures included.
    int openFiles = 0;

    bool initCommonControlsEx(std::uint32_t size, std::uint32_t classes) override {
        commonControls.emplace_back(size, classes);
        return true;
    }

    std::uint32_t getTempPath(std::span<char16_t> buffer) override {
        // getTempPath fails either through the flag or, via copyOut, when the directory does not
        // fit the buffer.
        return tempPathFails ? 0 : copyOut(tempPath, buffer);
    }

    std::uint32_t getTempFileName(const char16_t* directory, const char16_t* prefix,
                                  std::span<char16_t> out) override {
        EXPECT_GE(out.size(), platform::kMaxPath);
        if (tempFileFails) return 0;
        // The name is always the directory, the prefix and "1A2B.tmp", and the unique number
        // returned is 0x1A2B; the chain's first file, FWU1A2B.tmp, is this name. The file is
        // created empty at once, which is why a failure at step 0 still leaves an empty file.
        const std::u16string name = std::u16string(directory) + prefix + u"1A2B.tmp";
        files[name] = "";
        copyOut(name, out);
        return 0x1A2B;
    }

    std::uint32_t getFullPathName(const char16_t* path, std::span<char16_t> out) override {
        const std::u16string_view text(path);
        // An empty path fails with 0; any other path is returned unchanged, as if already full.
        return text.empty() ? 0 : copyOut(text, out);
    }

    platform::ResourceHandle findResource(std::uint16_t id, const char16_t* type) override {
        const ResourceKey key{type, id};
        lookups.push_back(key);
        const auto found = resources.find(key);
        // Every lookup is logged, including one that then fails as Missing.
        if (found == resources.end() || failsAt(key, Failure::Missing)) return nullptr;
        return &*found;
    }

    platform::ResourceMemory loadResource(platform::ResourceHandle resource) override {
        // The memory handle is the same entry pointer as the resource handle.
        return failsAt(entryOf(resource).first, Failure::LoadFails) ? nullptr : resource;
    }

    std::uint32_t sizeofResource(platform::ResourceHandle resource) override {
        const auto& entry = entryOf(resource);
        return failsAt(entry.first, Failure::Empty) ? 0 : static_cast<std::uint32_t>(entry.second.size());
    }

    const void* lockResource(platform::ResourceMemory memory) override {
        const auto& entry = entryOf(memory);
        // Locking records which resource is being written. createFile and writeFile see only paths
        // and handles, so their injected failures reach the right resource only when the lock
        // comes first, as it does in the chain.
        writing_ = entry.first;
        return failsAt(entry.first, Failure::LockFails) ? nullptr : entry.second.data();
    }

    platform::FileHandle createFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                                    std::uint32_t creation, std::uint32_t attributes) override {
        // Every file must be opened for writing only, unshared, always created and with normal
        // attributes; any other argument fails the test.
        EXPECT_EQ(access, platform::kGenericWrite);
        EXPECT_EQ(shareMode, platform::kShareNone);
        EXPECT_EQ(creation, platform::kCreateAlways);
        EXPECT_EQ(attributes, platform::kFileAttributeNormal);
        if (failsAt(writing_, Failure::CreateFails)) return platform::kInvalidFile;
        handles_.push_back(path);
        // Creating truncates, so a failed write leaves the file empty.
        files[path] = ""; // created or truncated
        ++openFiles;
        // The handle is the path's index in handles_.
        return static_cast<platform::FileHandle>(handles_.size() - 1);
    }

    bool writeFile(platform::FileHandle file, const void* data, std::uint32_t size,
                   std::uint32_t& written) override {
        if (failsAt(writing_, Failure::WriteFails)) return false;
        // A short write succeeds but reports half the bytes, e.g. 8 of the 16 in "resource EXE
        // 131", so only the launcher's comparison of written with size can notice it.
        written = failsAt(writing_, Failure::ShortWrite) ? size / 2 : size;
        files[handles_.at(static_cast<std::size_t>(file))].assign(static_cast<const char*>(data), written);
        return true;
    }

    bool closeHandle(platform::FileHandle) override {
        --openFiles;
        return true;
    }

    // A thread whose code page is UTF-8 (characters of the basic plane only).
    std::uint32_t wideToThreadAnsi(const char16_t* text, std::span<char> out) override {
        std::string ansi;
        // A character below U+0080 takes one byte, below U+0800 two, and otherwise three. For
        // example, U+6E29 becomes E6 B8 A9, that is 0xE0|0x6, 0x80|0x38 and 0x80|0x29.
        for (const char16_t c : std::u16string_view(text)) {
            if (c < 0x80) {
                ansi += static_cast<char>(c);
            } else if (c < 0x800) {
                ansi += static_cast<char>(0xC0 | (c >> 6));
                ansi += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                ansi += static_cast<char>(0xE0 | (c >> 12));
                ansi += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                ansi += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        // An empty buffer asks for the size, terminator included; a buffer too small for the text
        // and its terminator yields 0.
        if (out.empty()) return static_cast<std::uint32_t>(ansi.size() + 1);
        if (ansi.size() + 1 > out.size()) return 0;
        std::copy(ansi.begin(), ansi.end(), out.begin());
        out[ansi.size()] = '\0';
        return static_cast<std::uint32_t>(ansi.size() + 1);
    }

    std::uint32_t winExec(const char* commandLine, std::uint32_t showMode) override {
        started.emplace_back(commandLine, showMode);
        return 33;
    }

  private:
    static std::uint32_t copyOut(std::u16string_view text, std::span<char16_t> out) {
        // On success this returns the copied length without the terminator. When the buffer is too
        // small it returns the size needed with the terminator, which exceeds out.size().
        if (text.size() + 1 > out.size()) return static_cast<std::uint32_t>(text.size() + 1);
        text.copy(out.data(), text.size());
        out[text.size()] = u'\0';
        return static_cast<std::uint32_t>(text.size());
    }

    // Turns a handle back into the map entry it points to.
    static const std::pair<const ResourceKey, std::string>& entryOf(const void* resource) {
        return *static_cast<const std::pair<const ResourceKey, std::string>*>(resource);
    }

    bool failsAt(const ResourceKey& key, Failure step) const {
        return failure && failure->first == key && failure->second == step;
    }

    // The resource whose write is in progress, set by lockResource.
    ResourceKey writing_;
    std::vector<std::u16string> handles_;
};

struct WrittenResource {
    ResourceKey resource;
    std::u16string fileName; // in the temporary directory
};

// The six written resources in chain order, with distinct contents.
const std::vector<WrittenResource> kChain{
    {{u"EXE", 131}, u"FWU1A2B.tmp"}, {{u"DLL", 139}, u"libusb-1.0.dll"}, {{u"EXE", 133}, u"AuxFlasher.tmp"},
    {{u"INI", 137}, u"config.ini"},  {{u"INI", 138}, u"VIDPIDList.ini"}, {{u"INI", 139}, u"VIDPIDTab.ini"},
};
// Resources the module holds that are never written; the first test checks that they are not even
// looked up.
const std::vector<ResourceKey> kCarriedOnly{{u"DLL", 136}, {u"DLL", 137}, {u"DLL", 138}};

// The content is distinct for each resource, e.g. "resource DLL 139", so each file's content shows
// which resource it came from.
std::string contentOf(const ResourceKey& key) {
    return "resource " + std::string(key.first.begin(), key.first.end()) + " " + std::to_string(key.second);
}

class LauncherRun : public testing::Test {
  protected:
    // Every resource exists with its own content; a test makes one fail through os.failure.
    LauncherRun() {
        for (const WrittenResource& written : kChain)
            os.resources[written.resource] = contentOf(written.resource);
        for (const ResourceKey& carried : kCarriedOnly)
            os.resources[carried] = contentOf(carried);
    }

    bool run() {
        launcher::FwUpdaterApp app(os);
        return app.InitInstance();
    }

    // The files that the first `count` chain steps write, with their contents.
    std::map<std::u16string, std::string> firstFiles(std::size_t count) const {
        std::map<std::u16string, std::string> files;
        for (std::size_t i = 0; i < count; ++i)
            files[os.tempPath + kChain[i].fileName] = contentOf(kChain[i].resource);
        return files;
    }

    FakeOs os;
};

TEST_F(LauncherRun, WritesTheKitInChainOrderAndStartsTheQuotedUpdater) {
    launcher::FwUpdaterApp app(os);

    // InitInstance answers false even though the whole chain is written and the updater is
    // started.
    EXPECT_FALSE(app.InitInstance());

    EXPECT_EQ(os.commonControls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 0xFF}}));
    EXPECT_EQ(app.RegistryKey(), u"Local AppWizard-Generated Applications");
    EXPECT_EQ(os.files, firstFiles(kChain.size()));
    std::vector<ResourceKey> chainOrder;
    for (const WrittenResource& written : kChain)
        chainOrder.push_back(written.resource);
    EXPECT_EQ(os.lookups, chainOrder) << "the carried libraries are never even looked up";
    // The updater is started once, with its path in double quotes and show mode 5.
    EXPECT_EQ(os.started, (std::vector<std::pair<std::string, std::uint32_t>>{
                              {"\"C:\\Users\\Camera Maker\\AppData\\Local\\Temp\\FWU1A2B.tmp\"", 5}}));
    EXPECT_EQ(os.openFiles, 0);
}

// A failure at any step of the write routine, at any step of the chain: the files before stay, nothing
// later is written and nothing is started.
class LauncherChainFailure : public LauncherRun,
                             public testing::WithParamInterface<std::tuple<std::size_t, Failure>> {};

TEST_P(LauncherChainFailure, StopsTheChainAndStartsNothing) {
    const auto [step, failure] = GetParam();
    // Makes kChain[step] fail at the given step of its write.
    os.failure = {kChain[step].resource, failure};

    EXPECT_FALSE(run());

    std::map<std::u16string, std::string> expected = firstFiles(step);
    const std::u16string failedPath = os.tempPath + kChain[step].fileName;
    if (step == 0) expected[failedPath] = ""; // the unique file exists from its creation on
    // A failed write leaves the file as createFile truncated it.
    if (failure == Failure::WriteFails) expected[failedPath] = "";
    if (failure == Failure::ShortWrite) {
        const std::string content = contentOf(kChain[step].resource);
        // A short write keeps the first half of the content.
        expected[failedPath] = content.substr(0, content.size() / 2);
    }
    EXPECT_EQ(os.files, expected);
    EXPECT_TRUE(os.started.empty());
    EXPECT_EQ(os.openFiles, 0);
    // Lookups stop at the failing resource: one for each step up to and including it.
    EXPECT_EQ(os.lookups.size(), step + 1);
}

std::string nameOf(const testing::TestParamInfo<LauncherChainFailure::ParamType>& info) {
    static const char* const kFailures[] = {"Missing",     "LoadFails",  "Empty",     "LockFails",
                                            "CreateFails", "WriteFails", "ShortWrite"};
    const auto [step, failure] = info.param;
    // Builds test names such as Step3_LockFails for step index 2 and Failure::LockFails.
    return "Step" + std::to_string(step + 1) + "_" + kFailures[static_cast<int>(failure)];
}

// Six chain steps times seven failures give 42 instances.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, LauncherChainFailure,
    testing::Combine(testing::Range<std::size_t>(0, 6),
                     testing::Values(Failure::Missing, Failure::LoadFails, Failure::Empty, Failure::LockFails,
                                     Failure::CreateFails, Failure::WriteFails, Failure::ShortWrite)),
    nameOf);

TEST_F(LauncherRun, WithoutATemporaryDirectoryWritesAndStartsNothing) {
    for (const bool tooLong : {false, true}) {
        SCOPED_TRACE(tooLong ? "directory longer than the buffer" : "GetTempPath fails");
        // First GetTempPath fails outright. Then a 301-character directory does not fit, copyOut
        // reports the larger size, and the run treats that as a failure too. Both iterations share
        // os, and the first writes nothing, so the second's empty checks still hold.
        os.tempPathFails = !tooLong;
        os.tempPath = std::u16string(tooLong ? 300 : 10, u'd') + u"\\";

        EXPECT_FALSE(run());

        EXPECT_TRUE(os.files.empty());
        EXPECT_TRUE(os.lookups.empty());
        EXPECT_TRUE(os.started.empty());
    }
}

TEST_F(LauncherRun, WithoutAUniqueFileTheUpdatersWriteFailsAndNothingIsStarted) {
    os.tempFileFails = true;

    EXPECT_FALSE(run());

    EXPECT_TRUE(os.files.empty());
    // Only the updater's resource is looked up, and without a unique name nothing is written.
    EXPECT_EQ(os.lookups, std::vector<ResourceKey>{kChain[0].resource});
    EXPECT_TRUE(os.started.empty());
}

TEST_F(LauncherRun, StartsTheUpdaterFromALongNonAsciiPathInAUtf8CodePage) {
    // The updater path has 250 characters, 230 of which take three bytes in UTF-8: 711 bytes with the
    // terminator, more than two bytes per character.
    os.tempPath = u"C:\\" + std::u16string(230, u'\u6E29') + u"\\Temp\\";
    // 3 + 230 + 6 = 239 characters; adding "FWU1A2B.tmp" gives the 250-character updater path.
    ASSERT_EQ(os.tempPath.size(), 239u);

    EXPECT_FALSE(run());

    EXPECT_EQ(os.files, firstFiles(kChain.size()));
    // The expected command line holds the UTF-8 bytes of the same path, with each of the 230
    // characters as E6 B8 A9.
    const std::string directory = "C:\\" + [] {
        std::string name;
        for (int i = 0; i < 230; ++i)
            name += "\xE6\xB8\xA9";
        return name;
    }() + "\\Temp\\";
    EXPECT_EQ(os.started,
              (std::vector<std::pair<std::string, std::uint32_t>>{{'"' + directory + "FWU1A2B.tmp\"", 5}}));
}

TEST_F(LauncherRun, FileNamesThatMakeThePathLongerThanMaxPathStopTheChain) {
    // 247 + "FWU1A2B.tmp" is 258 characters; 247 + "libusb-1.0.dll" is 261, beyond MAX_PATH.
    os.tempPath = u"C:\\" + std::u16string(243, u't') + u"\\";
    ASSERT_EQ(os.tempPath.size(), 247u);

    EXPECT_FALSE(run());

    // Only the updater file is written. Its 258-character path fits, but the library's
    // 261-character path does not, and the chain stops there.
    EXPECT_EQ(os.files, firstFiles(1));
    EXPECT_TRUE(os.started.empty());
}

} // namespace
