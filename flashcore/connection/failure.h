// The reason of the last failure, kept per calling thread: a code of the FC_FAIL_* table (flashcore.h), the
// flash address it names and what the flash holds after it. The exports that record reasons open an
// operation, which clears the record; the code that finds a fault records it where it finds it (a later
// record replaces an earlier one, so the failure that ended the operation is the one kept), and the
// operation's phase says what the flash holds should it fail now.
#pragma once

#include "flashcore.h"

#include <cstdint>

namespace flashcore {

struct FailureRecord {
    int code = FC_FAIL_NONE;
    std::uint32_t address = 0;
    int flashState = FC_FLASH_UNTOUCHED;
};

// Records `code` at `address` with the flash state of the current phase; returns false, so that a failure
// path reads `return fail(...)`.
bool fail(int code, std::uint32_t address = 0);
// What the flash holds from now on should the operation fail: FC_FLASH_UNTOUCHED until the first erase,
// FC_FLASH_PARTIAL from it, FC_FLASH_WRITTEN once the whole image is written.
void flashPhase(int state);

// An operation's start: clears the record and the phase.
void beginOperation();
// An operation's end: a success clears what its steps recorded on the way (a probe whose failure it
// tolerated), a failure without a recorded reason gets FC_FAIL_NOT_OPEN when slot 0 is not open and
// FC_FAIL_OTHER otherwise.
void endOperation(bool ok);

const FailureRecord& lastFailure();
// The fixed English text of a code; an unknown code gives the text of FC_FAIL_OTHER.
const char* failureText(int code);

} // namespace flashcore
