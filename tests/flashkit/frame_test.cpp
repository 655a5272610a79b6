// flashkit's frame and operations against a stand-in flashcore that records every call: the order of the
// calls, their arguments, the camera lookup, and what happens when flashcore, an export or the open fails.
#include "camsim/world.h"
#include "flashcore_stub.h"
#include "flashkit.h"
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// The open as it appears when no record matched and the skip flag is clear: compareLength 260,
// useRecord 0, waitMs 1500, skipProtectCheck 0.
const std::string kOpen = "Initialize_DriverInterface_Multi(260, 0, 1500, 0)";
// Operations that opened the camera end with this close, including after a failed step.
const std::string kClose = "UnInitialize_DriverInterface()";

class FlashkitFrame : public ::testing::Test {
  protected:
    camsim::World& world = camsim::World::global();
    platform::Module stubModule = nullptr;
    FlashcoreStub* stub = nullptr;

    void SetUp() override {
        world.clear();
        // Loads of flashcore.dll by flashkit resolve to the recording library, so the flashkit
        // operations below reach the FlashcoreStub.
        world.libraryStandIns()["flashcore.dll"] = "flashcore_stub.dll";
        // The test keeps the stand-in loaded, so its record outlives flashkit's load and unload.
        stubModule = platform::modules().loadLibrary(u"flashcore_stub.dll");
        ASSERT_NE(stubModule, nullptr);
        using Access = FlashcoreStub* (*)();
        // Calls the exported accessor to reach the library's shared FlashcoreStub; tests then
        // preset it and read its calls directly.
        stub = reinterpret_cast<Access>(platform::modules().getProcAddress(stubModule, "flashcoreStub"))();
        *stub = FlashcoreStub{};
        // Resets flashkit's device ID and mode. These configuring exports call nothing in the
        // library, so the record stays empty.
        SetDeviceId(u"");
        EnableXU6(0);
    }
    void TearDown() override {
        // One live module means only the test's own load of the library remains.
        EXPECT_EQ(world.liveModules(), 1) << "flashkit unloads flashcore before it returns";
        platform::modules().freeLibrary(stubModule);
        world.clear();
    }

    // At most the field's size is copied. A shorter path keeps the zero bytes of r{} after it as a
    // terminator; a path of the full size has none.
    static USBDeviceInfo record(const std::string& path) {
        USBDeviceInfo r{};
        std::memcpy(r.devicePath, path.data(), std::min(path.size(), sizeof r.devicePath));
        return r;
    }
    // The calls that reach a camera, after the enumeration and the mode.
    Calls afterOpen() const {
        Calls calls = stub->calls;
        EXPECT_GE(calls.size(), 3u);
        // The first three entries are GetISPDevList, EnableModeXU6 and the open. The guard keeps a
        // short record from being erased past its end once the expectation above has already
        // failed.
        if (calls.size() >= 3) calls.erase(calls.begin(), calls.begin() + 3);
        return calls;
    }
};

TEST_F(FlashkitFrame, EveryOperationRunsTheFrameInOrder) {
    const std::u16string id =
        u"\\\\?\\usb#vid_fff2&pid_0100&mi_00#7&1.0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    // The ID's part before "{" occurs only in the second record's path, because the first has
    // pid_0101. So the open gets useRecord 1 and that record's path, even though the GUID tails
    // differ.
    stub->ispDevices = {record("\\\\?\\usb#vid_fff2&pid_0101&mi_00#7&2.0#{fa040730}"),
                        record("\\\\?\\usb#vid_fff2&pid_0100&mi_00#7&1.0#{fa040731}")};
    SetDeviceId(id.c_str());
    EXPECT_EQ(EnableXU6(1), 1);
    // The last argument 7 reaches the open as skipProtectCheck 1, and 0x1234 and 0x56 are logged
    // as 4660 and 86.
    EXPECT_EQ(ProcWriteToASIC(0x1234, 0x56, 7), 1);
    EXPECT_EQ(stub->calls, (Calls{"GetISPDevList()", "EnableModeXU6(1)",
                                  "Initialize_DriverInterface_Multi(260, 1, 1500, 1)",
                                  "ProcWriteToASIC(4660, 86)", kClose}));
    EXPECT_EQ(stub->openedPath, id);
    EXPECT_EQ(stub->openedRecordPath, "\\\\?\\usb#vid_fff2&pid_0100&mi_00#7&1.0#{fa040731}");
}

TEST_F(FlashkitFrame, CameraLookup) {
    struct Case {
        const char16_t* id;
        std::vector<std::string> paths;
        bool found;
        const char* match;
    };
    const std::string a = "\\\\?\\usb#vid_fff2&pid_0100&mi_00#7&1.0#{fa040701}";
    const std::string b = "\\\\?\\usb#vid_fff2&pid_0200&mi_00#7&2.0#{fa040702}";
    const Case cases[] = {
        {u"", {a, b}, true, a.c_str()},                      // the empty ID matches the first record
        {u"usb#vid_fff2&pid_0200", {a, b}, true, b.c_str()}, // an ID without "{" counts whole
        {u"\\\\?\\usb#vid_fff2&pid_0200&mi_00#7&2.0#{other}", {a, b}, true, b.c_str()},
        {u"USB#VID_FFF2&PID_0200", {a, b}, false, ""}, // the search is case-sensitive
        {u"usb#vid_fff2", {}, false, ""},              // no filter devices: the open still runs
        {u"pid_0300", {a, b}, false, ""},
    };
    // Each case starts from a fresh record and its own device list; the ID set by SetDeviceId
    // stays in force for the read.
    for (const Case& c : cases) {
        *stub = FlashcoreStub{};
        for (const auto& p : c.paths)
            stub->ispDevices.push_back(record(p));
        SetDeviceId(c.id);
        unsigned char value = 0;
        EXPECT_EQ(ProcReadFromASIC(0x1000, &value, 0), 1);
        ASSERT_GE(stub->calls.size(), 3u);
        // The open's second argument shows whether any record matched. When it is 0 the stub
        // stores an empty record path, which a match of "" checks.
        EXPECT_EQ(stub->calls[2], std::string("Initialize_DriverInterface_Multi(260, ") +
                                      (c.found ? "1" : "0") + ", 1500, 0)")
            << std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id));
        EXPECT_EQ(stub->openedRecordPath, c.match);
    }
}

// Every byte of devicePath is 'x' with no terminator, and instance holds 'z' bytes. "xz" could
// only be found by reading past the field, where the last 'x' meets the first 'z'. So a useRecord
// of 0 in the open shows that the search stops at the field's end.
TEST_F(FlashkitFrame, RecordPathWithoutTerminatorIsReadWithinItsField) {
    USBDeviceInfo full{};
    std::memset(full.devicePath, 'x', sizeof full.devicePath);
    full.instance = 0x7A7A7A7A; // 'zzzz' right behind the field
    stub->ispDevices = {full};
    SetDeviceId(u"xz");
    unsigned char value = 0;
    EXPECT_EQ(ProcReadFromASIC(0x1000, &value, 0), 1);
    EXPECT_EQ(stub->calls[2], kOpen) << "the path ends at its field";
}

TEST_F(FlashkitFrame, LongDeviceIdIsCutTo259Characters) {
    const std::u16string longId(300, u'a');
    SetDeviceId(longId.c_str());
    EXPECT_EQ(ResetDevice(0), 1);
    // Of the 300 characters, the open receives the first 259.
    EXPECT_EQ(stub->openedPath, std::u16string(259, u'a'));
    SetDeviceId(nullptr); // changes nothing
    EXPECT_EQ(ResetDevice(0), 1);
    EXPECT_EQ(stub->openedPath, std::u16string(259, u'a'));
}

// Open results of 0, -1 and -2 all count as failures: the operation returns 0 right after the
// open, with no close. The default initializeResult of 2 counts as success.
TEST_F(FlashkitFrame, FailedOpenIsNeverClosed) {
    for (int result : {0, -1, -2}) {
        *stub = FlashcoreStub{};
        stub->initializeResult = result;
        EXPECT_EQ(ProcWriteToASIC(0x1000, 1, 0), 0);
        EXPECT_EQ(stub->calls, (Calls{"GetISPDevList()", "EnableModeXU6(0)", kOpen}));
    }
    // A failed operation after a successful open is closed.
    *stub = FlashcoreStub{};
    // Here the write itself fails after a good open, so the close follows the failed write.
    stub->failingRegisterWrites = {0x1000};
    EXPECT_EQ(ProcWriteToASIC(0x1000, 1, 0), 0);
    EXPECT_EQ(afterOpen(), (Calls{"ProcWriteToASIC(4096, 1)", kClose}));
}

// For each export the operation needs, its absence makes the call fail with nothing recorded. So
// flashkit resolves all of them before its first call into the library.
TEST_F(FlashkitFrame, MissingExportStopsBeforeAnyDeviceIo) {
    for (const char* name : {"ProcWriteToASIC", "GetISPDevList", "EnableModeXU6",
                             "Initialize_DriverInterface_Multi", "UnInitialize_DriverInterface"}) {
        *stub = FlashcoreStub{};
        world.hostFaults().missingExports = {name};
        EXPECT_EQ(ProcWriteToASIC(0x1000, 1, 0), 0) << name;
        EXPECT_TRUE(stub->calls.empty()) << name;
    }
    // An export the operation does not use may be missing.
    world.hostFaults().missingExports = {"EraseSF"};
    EXPECT_EQ(ProcWriteToASIC(0x1000, 1, 0), 1);
}

TEST_F(FlashkitFrame, FlashcoreAbsent) {
    world.hostFaults().missingLibraries = {"flashcore.dll"};
    unsigned char value = 0;
    unsigned short word = 0;
    fw_wchar list[24 * 260];
    int32_t count = 0;
    EXPECT_EQ(ProcReadFromASIC(0x1000, &value, 0), 0);
    EXPECT_EQ(GetVIDFromDevice(&word, 0), 0);
    EXPECT_EQ(EraseDeviceFW(0, nullptr), 0);
    EXPECT_EQ(GetDeviceList(list, &count), 0);
    // The configuring exports need no library.
    EXPECT_EQ(EnableXU6(5), 5);
    SetDeviceId(u"usb#vid_fff2");
    EXPECT_TRUE(stub->calls.empty());
    world.hostFaults().missingLibraries.clear();
    // The configuration stored while the library was missing still applies. The earlier
    // EnableXU6(5) reaches the library as EnableModeXU6(1), and the earlier ID becomes the open's
    // path.
    EXPECT_EQ(ProcReadFromASIC(0x1000, &value, 0), 1);
    EXPECT_EQ(stub->calls[1], "EnableModeXU6(1)");
    EXPECT_EQ(stub->openedPath, u"usb#vid_fff2");
}

TEST_F(FlashkitFrame, SkipProtectCheckReachesTheOpen) {
    // The 0x100 argument reaches the open as skipProtectCheck 1.
    EXPECT_EQ(ResetDevice(0x100), 1);
    EXPECT_EQ(stub->calls[2], "Initialize_DriverInterface_Multi(260, 0, 1500, 1)");
}

TEST_F(FlashkitFrame, DeviceListNeedsNoCamera) {
    fw_wchar list[24 * 260] = {};
    int32_t count = 0;
    // Listing skips the device list, the mode and the open; the logged 24 and 260 match the shape
    // of list.
    EXPECT_EQ(GetDeviceList(list, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(stub->calls, (Calls{"GetDeviceList(24, 260)"}));
    // A null count makes the listing fail.
    EXPECT_EQ(GetDeviceList(list, nullptr), 0);
}

TEST_F(FlashkitFrame, ResetIsOneForEveryReset) {
    // The reset's answer maps to the result case by case: 0 gives 0, 1 and 2 give 1, and 0x100
    // gives 0.
    for (const auto& [answer, result] : {std::pair{0, 0}, {1, 1}, {2, 1}, {0x100, 0}}) {
        stub->resetResult = answer;
        EXPECT_EQ(ResetDevice(0), result) << answer;
    }
}

// Kinds 0 and 2 read the manufacturer descriptor and kind 1 the serial descriptor, each with the
// caller's capacity of 40. Kind 3 or a negative length reads nothing, but the open camera is still
// closed.
TEST_F(FlashkitFrame, StringReadMapsTheKind) {
    char text[40];
    const std::pair<unsigned short, const char*> kinds[] = {{0, "QUELT_GetManufacturerDevDesc(40)"},
                                                            {1, "QUELT_GetSerialNumberDevDesc(40)"},
                                                            {2, "QUELT_GetManufacturerDevDesc(40)"}};
    for (const auto& [kind, call] : kinds) {
        *stub = FlashcoreStub{};
        EXPECT_EQ(ReadSerialNumberFromDevice(text, 40, kind, 0), 1);
        EXPECT_EQ(afterOpen(), (Calls{call, kClose}));
    }
    for (const auto& [kind, length] : {std::pair<unsigned short, int32_t>{3, 40}, {1, -1}}) {
        *stub = FlashcoreStub{};
        EXPECT_EQ(ReadSerialNumberFromDevice(text, length, kind, 0), 0);
        EXPECT_EQ(afterOpen(), (Calls{kClose})) << "the close still runs";
    }
}

TEST_F(FlashkitFrame, StringWriteResetsOnlyAfterSuccess) {
    // A successful string write is followed by ResetDevice before the close, and a failed one
    // skips the reset. Setting operationResult to false does not stop the open, whose answer comes
    // from initializeResult.
    EXPECT_EQ(WriteSerialNumberToDevice("SN1", 3, 1, 0, nullptr), 1);
    EXPECT_EQ(afterOpen(), (Calls{"WriteSerialNumberToDevice(3, 1)", "ResetDevice()", kClose}));
    *stub = FlashcoreStub{};
    stub->operationResult = false;
    EXPECT_EQ(WriteSerialNumberToDevice("SN1", 3, 1, 0, nullptr), 0);
    EXPECT_EQ(afterOpen(), (Calls{"WriteSerialNumberToDevice(3, 1)", kClose}));
}

TEST_F(FlashkitFrame, EraseSequenceStopsAtItsFirstFailure) {
    // 0x5008 reaches ReqToDriver as address 20488. The byte 0x1B (27) it answers becomes
    // SetWriteProtect's third argument, and 65535 is the value flashkit passes as gpioRegister.
    stub->wpAddress = 0x5008;
    const Calls sequence = {"QUELT_GetWPAddrDevice()",       "ReqToDriver(7, 20488, 1)",
                            "SetWriteProtect(0, 65535, 27)", "EraseSF()",
                            "SetWriteProtect(1, 65535, 27)", "ResetDevice()"};
    EXPECT_EQ(EraseDeviceFW(0, nullptr), 1);
    Calls expected = sequence;
    expected.push_back(kClose);
    EXPECT_EQ(afterOpen(), expected);

    // A failing step ends the erase there (no reset), and restores nothing.
    for (std::size_t failing : {1, 2, 3}) {
        *stub = FlashcoreStub{};
        stub->wpAddress = 0x5008;
        const std::string& call = sequence[failing];
        // failingCall takes the export name before "(", so indices 1 to 3 fail ReqToDriver, the
        // first SetWriteProtect and EraseSF in turn. The record then ends with that call and the
        // close, without the second SetWriteProtect or the reset.
        stub->failingCall = call.substr(0, call.find('('));
        EXPECT_EQ(EraseDeviceFW(0, nullptr), 0) << call;
        expected.assign(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(failing) + 1);
        expected.push_back(kClose);
        EXPECT_EQ(afterOpen(), expected) << call;
    }
    // The address lookup's answer is not examined: the byte is read at address 0 then.
    *stub = FlashcoreStub{};
    // The lookup is made to fail, but the stub still writes wpAddress, which is 0 after the reset.
    // So the read goes to address 0 and the erase succeeds.
    stub->failingCall = "QUELT_GetWPAddrDevice";
    EXPECT_EQ(EraseDeviceFW(0, nullptr), 1);
    EXPECT_EQ(afterOpen()[1], "ReqToDriver(7, 0, 1)");
}

// One burn scenario: the ROM model written to romSignature, the image length, the register
// argument and the calls expected before the burn.
struct PatchCase {
    const char* model;
    fw_ulong length;
    unsigned short reg;
    Calls calls; // between the open and the burn
};

TEST_F(FlashkitFrame, BurnPatch) {
    const std::string burn128 = "BurnBinFileAndStringToDevice(131072, 3, 1)";
    // T430M, T460M and T430X patch only 0x1234, while T435M first also patches 0x151A. T465M reads
    // the ROM version but patches nothing, and a 64 KiB image or a register of 0 skips even the
    // version read.
    const PatchCase cases[] = {
        {"T430M",
         0x20000,
         0x1234,
         {"GetRomVersion()", "ProcReadFromASIC(4660)", "ProcWriteToASIC(4660, 175)"}},
        {"T460M",
         0x20000,
         0x1234,
         {"GetRomVersion()", "ProcReadFromASIC(4660)", "ProcWriteToASIC(4660, 175)"}},
        {"T435M",
         0x20000,
         0x1234,
         {"GetRomVersion()", "ProcReadFromASIC(5402)", "ProcWriteToASIC(5402, 67)", "ProcReadFromASIC(4660)",
          "ProcWriteToASIC(4660, 175)"}},
        {"T430X",
         0x20000,
         0x1234,
         {"GetRomVersion()", "ProcReadFromASIC(4660)", "ProcWriteToASIC(4660, 175)"}},
        {"T465M", 0x20000, 0x1234, {"GetRomVersion()"}}, // another family: no patch
        {"T430M", 0x10000, 0x1234, {}},                  // a 64 KiB image never gets the patch
        {"T430M", 0x20000, 0, {}},                       // no patch register
    };
    std::vector<unsigned char> image(0x20000);
    for (const PatchCase& c : cases) {
        *stub = FlashcoreStub{};
        std::memcpy(stub->romSignature.data(), c.model, 5);
        // With these seeded values, the patch writes 0xAF (175) to 0x1234 (4660), where 0xA5 was
        // read, and 0x43 (67) to 0x151A (5402), where 0x42 was read.
        stub->registers[0x1234] = 0xA5;
        stub->registers[0x151A] = 0x42;
        EXPECT_EQ(BurnBinFileAndStringToDevice(image.data(), c.length, "SN1", 3, 1, c.reg, 0x1F, 0, nullptr),
                  1);
        Calls expected = c.calls;
        // The burn logs the image length, 3 for the length of "SN1" and kind 1, e.g. 131072 for
        // 0x20000; a reset and the close follow it.
        expected.push_back("BurnBinFileAndStringToDevice(" + std::to_string(c.length) + ", 3, 1)");
        expected.push_back("ResetDevice()");
        expected.push_back(kClose);
        EXPECT_EQ(afterOpen(), expected) << c.model << " " << c.length;
    }
}

TEST_F(FlashkitFrame, BurnFailures) {
    std::vector<unsigned char> image(0x20000);
    // A failing patch step ends the burn before it starts; the camera is still closed.
    for (unsigned short failing : {0x151A, 0x1234}) {
        *stub = FlashcoreStub{};
        std::memcpy(stub->romSignature.data(), "T435M", 5);
        // For T435M, a failed read of either patch register ends the operation before any
        // BurnBinFileAndStringToDevice call, yet the close is still last.
        stub->failingRegisterReads = {failing};
        EXPECT_EQ(BurnBinFileAndStringToDevice(image.data(), 0x20000, "S", 1, 1, 0x1234, 1, 0, nullptr), 0);
        EXPECT_EQ(afterOpen().back(), kClose);
        for (const auto& call : stub->calls)
            EXPECT_EQ(call.find("BurnBin"), std::string::npos);
    }
    // A failed burn is not followed by a reset.
    *stub = FlashcoreStub{};
    // Setting operationResult to false fails the burn. A 64 KiB image skips the patch, so the burn
    // follows the open directly, and the close comes without a reset.
    stub->operationResult = false;
    EXPECT_EQ(BurnBinFileAndStringToDevice(image.data(), 0x10000, "S", 1, 1, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(afterOpen(), (Calls{"BurnBinFileAndStringToDevice(65536, 1, 1)", kClose}));
}

} // namespace
