// The operations that hand their arguments to one flashcore export inside the frame and return its result.
#include "flashkit.h"

#include "flashkit/frame.h"
#include "flashkit/guarded.h"

using namespace flashkit;

namespace {

// Binds one export named `name`, opens the camera and returns what `call` makes of the bound export.
template <typename Fn, typename Call>
std::uint8_t forward(const char* name, int32_t skipProtectCheck, Call call) {
    // Every exit of the body, including an exception that guarded turns into 0, destroys the
    // frame, which closes the camera (when opened) and unloads flashcore.
    return guarded([&]() -> std::uint8_t {
        Frame frame;
        // Binding comes before open because a null export makes the frame incomplete and open
        // return false, so call never receives a null pointer.
        Fn* fn = frame.bind<Fn>(name);
        // A refused or failed open answers 0 without calling the export.
        if (!frame.open(skipProtectCheck)) return 0;
        return call(fn);
    });
}

} // namespace

unsigned char ProcWriteToASIC(unsigned short address, unsigned char value, int32_t skipProtectCheck) {
    // lowByte takes a bool, so any nonzero flashcore answer becomes 1 and zero becomes 0.
    return forward<api::ProcWriteToASIC>("ProcWriteToASIC", skipProtectCheck,
                                         [&](auto* fn) { return lowByte(fn(address, value)); });
}

unsigned char ProcReadFromASIC(unsigned short address, unsigned char* value, int32_t skipProtectCheck) {
    return forward<api::ProcReadFromASIC>("ProcReadFromASIC", skipProtectCheck,
                                          [&](auto* fn) { return lowByte(fn(address, value)); });
}

unsigned char ProcWriteToSensor(int slave, int address, int addressWidth, int value, int valueWidth,
                                int32_t skipProtectCheck) {
    return forward<api::ProcWriteToSensor>("ProcWriteToSensor", skipProtectCheck, [&](auto* fn) {
        return lowByte(fn(slave, address, addressWidth, value, valueWidth));
    });
}

unsigned char ProcReadFromSensor(int slave, int address, int addressWidth, unsigned short* value,
                                 int valueWidth, int32_t skipProtectCheck) {
    return forward<api::ProcReadFromSensor>("ProcReadFromSensor", skipProtectCheck, [&](auto* fn) {
        return lowByte(fn(slave, address, addressWidth, value, valueWidth));
    });
}

unsigned char GetCodeVersionFromDevice(unsigned char* buffer, int32_t skipProtectCheck) {
    return forward<api::GetCodeVersion>("GetCodeVersion", skipProtectCheck,
                                        [&](auto* fn) { return lowByte(fn(buffer)); });
}

unsigned char GetVIDFromDevice(unsigned short* value, int32_t skipProtectCheck) {
    // The three device-descriptor getters share the GetIdDevDesc signature and differ only in the
    // export name they bind.
    return forward<api::GetIdDevDesc>("QUELT_GetVIDDevDesc", skipProtectCheck,
                                      [&](auto* fn) { return lowByte(fn(value)); });
}

unsigned char GetPIDFromDevice(unsigned short* value, int32_t skipProtectCheck) {
    return forward<api::GetIdDevDesc>("QUELT_GetPIDDevDesc", skipProtectCheck,
                                      [&](auto* fn) { return lowByte(fn(value)); });
}

unsigned char GetBCDFromDevice(unsigned short* value, int32_t skipProtectCheck) {
    return forward<api::GetIdDevDesc>("QUELT_GetBCDDevDesc", skipProtectCheck,
                                      [&](auto* fn) { return lowByte(fn(value)); });
}

// The image's identifiers: only the image is read, but its layout follows the connected controller.
unsigned char GetVIDFromBinFile(const unsigned char* image, fw_ulong imageLength, unsigned short* value,
                                int32_t skipProtectCheck) {
    // Like the descriptor getters, the three image getters share one signature (GetIdBinFile) and
    // differ only in export name; the camera is still opened before the image is read.
    return forward<api::GetIdBinFile>("QUELT_GetVIDBinFile", skipProtectCheck,
                                      [&](auto* fn) { return lowByte(fn(image, imageLength, value)); });
}

unsigned char GetPIDFromBinFile(const unsigned char* image, fw_ulong imageLength, unsigned short* value,
                                int32_t skipProtectCheck) {
    return forward<api::GetIdBinFile>("QUELT_GetPIDBinFile", skipProtectCheck,
                                      [&](auto* fn) { return lowByte(fn(image, imageLength, value)); });
}

unsigned char GetBCDFromBinFile(const unsigned char* image, fw_ulong imageLength, unsigned short* value,
                                int32_t skipProtectCheck) {
    return forward<api::GetIdBinFile>("QUELT_GetBCDBinFile", skipProtectCheck,
                                      [&](auto* fn) { return lowByte(fn(image, imageLength, value)); });
}

// Only the low byte of flashcore's answer counts: 0x100, for example, gives 0, while 1 or 2 give
// 1.
unsigned char ResetDevice(int32_t skipProtectCheck) {
    // flashcore answers 1 (reset and waited) or 2 (reset sent); both are a reset.
    return forward<api::ResetDevice>("ResetDevice", skipProtectCheck,
                                     [&](auto* fn) { return lowByte((fn() & 0xFF) != 0); });
}

// Writes the serial-number text, then resets the camera only when the write reported success; the
// result is the write's outcome, not the reset's.
unsigned char WriteSerialNumberToDevice(const char* text, int32_t textLength, unsigned short textKind,
                                        int32_t skipProtectCheck, fw_ulong* status) {
    // The same frame sequence as forward, with two exports bound and then called in order.
    return guarded([&]() -> std::uint8_t {
        Frame frame;
        auto* write = frame.bind<api::WriteSerialNumberToDevice>("WriteSerialNumberToDevice");
        // ResetDevice is bound before open even though it runs only after a successful write, so a
        // library lacking it is refused before anything is written.
        auto* reset = frame.bind<api::ResetDevice>("ResetDevice");
        if (!frame.open(skipProtectCheck)) return 0;
        const bool written = write(text, static_cast<fw_ulong>(textLength), textKind, status);
        if (written) reset();
        // The reset's own answer is ignored.
        return lowByte(written);
    });
}
