// The launcher's start-up against an operating system whose answers come from the input: the temporary
// directory (its text, or a failure, or a size larger than the buffer), the unique file, the full paths, the
// kit's resources (missing, empty or any bytes), short or failed writes and the code-page conversion. The
// answers keep to the contracts of the calls they stand for; the launcher must stay inside its buffers,
// start the updater only once the whole kit is written, and quote its path.
#include "launcher/app.h"
#include "launcher/kit.h"
#include "platform/launch.h"
#include "records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::size_t terminatedLength(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Copies `text` and its terminator into `out`; the size needed when `out` is too small.
std::uint32_t answerText(const std::u16string& text, std::span<char16_t> out) {
    if (text.size() + 1 > out.size()) return static_cast<std::uint32_t>(text.size() + 1);
    std::copy(text.begin(), text.end(), out.begin());
    out[text.size()] = 0;
    return static_cast<std::uint32_t>(text.size());
}

class FuzzedLaunch final : public platform::Launch {
  public:
    explicit FuzzedLaunch(fuzz::Records& in) : in_(in) {
        resources_.reserve(launcher::kKitInventory.size()); // handles stay valid: no reallocation
    }

    bool initCommonControlsEx(std::uint32_t, std::uint32_t) override { return in_.u8() & 1; }

    std::uint32_t getTempPath(std::span<char16_t> buffer) override {
        if (in_.u8() == 0) return 0;
        return answerText(text(in_.u16() % 400) + u"\\", buffer);
    }

    std::uint32_t getTempFileName(const char16_t* directory, const char16_t* prefix,
                                  std::span<char16_t> out) override {
        const std::u16string name = std::u16string(directory, terminatedLength(directory)) +
                                    std::u16string(prefix, terminatedLength(prefix)) + u"1A2B.tmp";
        if ((in_.u8() & 1) || name.size() + 1 > platform::kMaxPath || out.size() < platform::kMaxPath)
            return 0;
        answerText(name, out);
        return 0x1A2B;
    }

    std::uint32_t getFullPathName(const char16_t* path, std::span<char16_t> out) override {
        const std::u16string relative(path, terminatedLength(path));
        if (in_.u8() & 1) return 0;
        return answerText(u"C:\\" + relative, out);
    }

    platform::ResourceHandle findResource(std::uint16_t id, const char16_t* type) override {
        terminatedLength(type);
        if (in_.u8() & 1) return nullptr;
        resources_.push_back(in_.bytes(in_.u16() % 2048));
        resources_.back().push_back(static_cast<std::uint8_t>(id)); // never empty unless asked below
        if (in_.u8() & 1) resources_.back().clear();
        return &resources_.back();
    }
    platform::ResourceMemory loadResource(platform::ResourceHandle resource) override {
        return (in_.u8() & 1) ? nullptr : resource;
    }
    std::uint32_t sizeofResource(platform::ResourceHandle resource) override {
        return static_cast<std::uint32_t>(bytesOf(resource).size());
    }
    const void* lockResource(platform::ResourceMemory memory) override {
        return (in_.u8() & 1) ? nullptr : bytesOf(memory).data();
    }

    platform::FileHandle createFile(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t) override {
        if (terminatedLength(path) >= platform::kMaxPath || (in_.u8() & 1)) return platform::kInvalidFile;
        return 3;
    }
    bool writeFile(platform::FileHandle, const void* data, std::uint32_t size,
                   std::uint32_t& written) override {
        written = 0;
        const std::uint8_t answer = in_.u8();
        if (answer & 1) return false;
        // The whole buffer is read, as the OS reads it; a full disk writes less.
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data),
                                       static_cast<const std::uint8_t*>(data) + size);
        written = (answer & 2) ? size / 2 : size;
        ++filesWritten;
        return true;
    }
    bool closeHandle(platform::FileHandle) override { return true; }

    std::uint32_t wideToThreadAnsi(const char16_t* text, std::span<char> out) override {
        // Up to three bytes per unit, as UTF-8 needs: every unit here takes (unit % 3) + 1 bytes.
        std::string ansi;
        for (std::size_t i = 0, n = terminatedLength(text); i < n; ++i)
            ansi.append(text[i] % 3 + 1, static_cast<char>('A' + text[i] % 26));
        if (in_.u8() == 0xFF) return 0;
        if (out.empty()) return static_cast<std::uint32_t>(ansi.size() + 1);
        if (out.size() < ansi.size() + 1) return 0;
        std::memcpy(out.data(), ansi.c_str(), ansi.size() + 1);
        return static_cast<std::uint32_t>(ansi.size() + 1);
    }

    std::uint32_t winExec(const char* commandLine, std::uint32_t) override {
        const std::size_t n = std::strlen(commandLine);
        if (n < 2 || commandLine[0] != '"' || commandLine[n - 1] != '"') __builtin_trap(); // unquoted path
        ++started;
        return 33;
    }

    int filesWritten = 0;
    int started = 0;

  private:
    std::u16string text(std::size_t length) {
        std::u16string t;
        for (std::size_t i = 0; i < length; ++i)
            t.push_back(static_cast<char16_t>(std::max<std::uint16_t>(in_.u16(), 1)));
        return t;
    }
    static const std::vector<std::uint8_t>& bytesOf(const void* handle) {
        return *static_cast<const std::vector<std::uint8_t>*>(handle);
    }

    fuzz::Records& in_;
    std::vector<std::vector<std::uint8_t>> resources_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Records in(data, size);
    FuzzedLaunch os(in);
    launcher::FwUpdaterApp app(os);
    app.InitInstance();
    const auto written = std::count_if(
        launcher::kKitInventory.begin(), launcher::kKitInventory.end(),
        [](const launcher::KitResource& r) { return r.destination != launcher::Destination::NotWritten; });
    if (os.started > 1 || (os.started == 1 && os.filesWritten != written)) __builtin_trap();
    return 0;
}
