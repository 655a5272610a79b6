// A stand-in for flashcore that records every call flashkit makes and answers as the test sets it, so the
// frame's order of calls and its arguments can be checked exactly. Tests reach its state through the
// export flashcoreStub().
#pragma once

#include "usbgate.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FlashcoreStub {
    std::vector<std::string> calls; // "Name(arg, ...)" in call order
    // What the camera-side calls answer.
    std::vector<USBDeviceInfo> ispDevices;
    int initializeResult = 2;
    bool operationResult = true; // every bool operation
    int resetResult = 1;
    std::array<char, 8> romSignature{};
    std::map<unsigned short, unsigned char> registers;
    std::vector<unsigned short> failingRegisterWrites;
    std::vector<unsigned short> failingRegisterReads;
    std::string failingCall; // this export answers false
    std::uint32_t wpAddress = 0;
    // What Initialize_DriverInterface_Multi received.
    std::u16string openedPath;
    std::string openedRecordPath;
};

extern "C" FW_EXPORT FlashcoreStub* flashcoreStub();
