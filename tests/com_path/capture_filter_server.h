// The test-only capture filter server (camfilter.dll): its classes, one per camera of the virtual world, and
// the count of its COM objects still alive.
#pragma once

#include <windows.h>

struct CaptureFilterClass {
    CLSID clsid;
    const wchar_t* text; // the CLSID as the registry names it
};

// Class 0 is the filter of the world's camera 0, class 1 of camera 1.
inline constexpr CaptureFilterClass kCaptureFilterClasses[] = {
    {{0x5B0E7A21, 0x3C4D, 0x4E8F, {0x9A, 0x61, 0x2D, 0x7B, 0x10, 0xC4, 0xE5, 0x01}},
     L"{5B0E7A21-3C4D-4E8F-9A61-2D7B10C4E501}"},
    {{0x5B0E7A21, 0x3C4D, 0x4E8F, {0x9A, 0x61, 0x2D, 0x7B, 0x10, 0xC4, 0xE5, 0x02}},
     L"{5B0E7A21-3C4D-4E8F-9A61-2D7B10C4E502}"},
};

// Filters and controls created and not yet released.
long captureFilterObjects();
