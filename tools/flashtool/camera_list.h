// The cameras flashtool can pick from: what `list` shows, and how `--device PATH|N` opens one of them.
#pragma once

#include "commands.h"

#include <string>
#include <vector>

namespace flashtool {

// One camera of the list: how the host reaches it and its device path.
struct ListedDevice {
    const char* kind; // "capture": a video capture device; "filter": an interface of the camera filter driver
    std::string path;
};

// The cameras in list order: the capture devices whose controller answers the chip identification, then the
// filter driver's interfaces.
std::vector<ListedDevice> listDevices();

// Opens the camera that `choice` names on slot 0: a list position (1, 2, ...) or a device path. Returns the
// open's result (-2 when no listed camera has that position); a failure's reason is printed.
int openChosen(const std::string& choice, int waitMs);

int runList(const Options& options);

} // namespace flashtool
