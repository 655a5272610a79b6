/*
 * Holds the failure record and flash phase per calling thread, and maps codes to their texts.
 * `fail` and `flashPhase` update the record and phase, `beginOperation` and `endOperation` frame
 * an operation, and `lastFailure` and `failureText` read the results.
 */
#include "flashcore/connection/failure.h"

#include "flashcore/connection/state.h"

#include <iterator>

namespace flashcore {

namespace {

struct FailureRow {
    int code;
    const char* text;
};

// Searched from the top, so for a duplicated code the first row wins. FC_FAIL_OTHER's row must
// stay, because `failureText` falls back to it for unknown codes.
constexpr FailureRow kFailureTexts[] = {
    {FC_FAIL_NONE, "no failure recorded"},
    {FC_FAIL_NOT_OPEN, "no camera is open"},
    {FC_FAIL_NO_CAMERA, "no camera found"},
    {FC_FAIL_OPEN, "the camera could not be opened"},
    {FC_FAIL_ARGUMENT, "an argument is missing or out of range"},
    {FC_FAIL_IMAGE_LAYOUT, "the image does not hold the layout the camera's controller reads"},
    {FC_FAIL_IMAGE_TOO_LARGE, "the image is larger than the flash"},
    {FC_FAIL_STRING, "the text does not fit the string slot"},
    {FC_FAIL_NO_FIRMWARE, "the flash holds no complete image"},
    {FC_FAIL_FLASH_TABLE, "the parameter table in the flash does not match its CRC"},
    {FC_FAIL_PROTECT_LATCHED, "the controller has latched the flash's write protection"},
    {FC_FAIL_WRITE_PROTECTED, "the flash stays write-protected"},
    {FC_FAIL_WP_CONFIG, "the write-protect configuration does not permit writing"},
    {FC_FAIL_REGISTER, "a register access failed"},
    {FC_FAIL_TRANSFER, "a transfer failed at the address"},
    {FC_FAIL_FLASH_TIMEOUT, "the serial flash did not finish in time"},
    {FC_FAIL_ERASE, "the erase did not take"},
    {FC_FAIL_VERIFY, "the flash differs from the image at the address"},
    {FC_FAIL_NOT_SUPPORTED, "the camera's controller or flash does not support this"},
    {FC_FAIL_OTHER, "the operation failed"},
    {49, "an earlier OTP failure of this open left the OTP state unusable"},
    {50, "the OTP controller is not ready"},
    {51, "no camera running from OTP is open"},
    {52, "the OTP start is not a multiple of 512"},
    {53, "the OTP start lies at or beyond 0x8000, or there is no data"},
    {54, "out of memory"},
    {55, "the OTP remap table is full"},
    {56, "the OTP defect records are full"},
    {57, "no free OTP block, or no room in the write plan"},
    {58, "the OTP write enable was not confirmed"},
    {59, "an OTP transfer failed"},
    {60, "the OTP spare read-back differs"},
    {61, "an OTP spare slot could not be killed"},
    {62, "an OTP read failed"},
    {63, "the OTP defect bit list is full"},
    {64, "a defect lies in a relocated OTP block"},
    {65, "a sixth full-image OTP write in one open"},
    {66, "a programmed OTP block reads a 1 where the image has a 0"},
};

// Being thread_local, each thread sees only its own record and phase, so a failure on one thread
// never overwrites another's.
thread_local FailureRecord record;
thread_local int phase = FC_FLASH_UNTOUCHED;

} // namespace

bool fail(int code, std::uint32_t address) {
    // The phase is copied at the moment of failure, so a later `flashPhase` call does not change
    // what a recorded failure says about the flash.
    record = {code, address, phase};
    return false;
}

void flashPhase(int state) {
    phase = state;
}

void beginOperation() {
    record = {};
    phase = FC_FLASH_UNTOUCHED;
}

// The default reason depends on slot 0 alone, whichever slot the operation used.
void endOperation(bool ok) {
    if (ok)
        record = {};
    else if (record.code == FC_FAIL_NONE)
        fail(slotOpen(0) ? FC_FAIL_OTHER : FC_FAIL_NOT_OPEN);
}

const FailureRecord& lastFailure() {
    return record;
}

const char* failureText(int code) {
    for (const FailureRow& row : kFailureTexts)
        if (row.code == code) return row.text;
    // This recursion ends after one step because FC_FAIL_OTHER has a row.
    return failureText(FC_FAIL_OTHER);
}

} // namespace flashcore
