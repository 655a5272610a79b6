// flashtool's register and sensor commands: a controller register, and an image-sensor register on the
// controller's I2C master.
#include "commands.h"

#include "flashcore.h"

#include <cstdio>
#include <cstdlib>

namespace flashtool {

bool parseNumber(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return *end == '\0';
}

bool parseRegisterArgs(const std::vector<std::string>& args, RegisterArgs& out) {
    // args: reg|sensor, read|write, [slave,] address [, value]
    const bool sensor = args[0] == "sensor";
    const std::size_t fixed = sensor ? 4 : 3;
    if (args.size() < fixed) return false;
    out.write = args[1] == "write";
    if (!out.write && args[1] != "read") return false;
    if (args.size() != fixed + (out.write ? 1 : 0)) return false;
    std::size_t i = 2;
    if (sensor && !parseNumber(args[i++], out.slave)) return false;
    if (!parseNumber(args[i++], out.address)) return false;
    return !out.write || parseNumber(args[i], out.value);
}

void printRegister(const RegisterArgs& r, bool sensor, unsigned value, int width) {
    if (sensor) {
        std::printf("sensor 0x%02lX register 0x%04lX = 0x%0*X\n", r.slave, r.address, width * 2, value);
    } else {
        std::printf("register 0x%04lX = 0x%02X\n", r.address, value);
    }
}

int runRegister(const Options& options, const std::vector<std::string>& args) {
    RegisterArgs r;
    if (!parseRegisterArgs(args, r)) return fail("reg takes read ADDRESS or write ADDRESS VALUE");
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    const auto address = static_cast<unsigned short>(r.address);
    if (r.write) {
        if (!ProcWriteToASIC(address, static_cast<unsigned char>(r.value)))
            return fail("the register cannot be written");
        std::puts("register written");
        return 0;
    }
    unsigned char value = 0;
    if (!ProcReadFromASIC(address, &value)) return fail("the register cannot be read");
    printRegister(r, false, value, 1);
    return 0;
}

int runSensor(const Options& options, const std::vector<std::string>& args) {
    RegisterArgs r;
    if (!parseRegisterArgs(args, r))
        return fail("sensor takes read SLAVE ADDRESS or write SLAVE ADDRESS VALUE");
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    const int slave = static_cast<int>(r.slave), address = static_cast<int>(r.address);
    if (r.write) {
        if (!ProcWriteToSensor(slave, address, options.addressWidth, static_cast<int>(r.value),
                               options.valueWidth))
            return fail("the sensor register cannot be written (no answer from the sensor)");
        std::puts("sensor register written");
        return 0;
    }
    unsigned short value = 0;
    if (!ProcReadFromSensor(slave, address, options.addressWidth, &value, options.valueWidth))
        return fail("the sensor register cannot be read (no answer from the sensor)");
    printRegister(r, true, value, options.valueWidth);
    return 0;
}

} // namespace flashtool
