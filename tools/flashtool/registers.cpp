// flashtool's register and sensor commands: a controller register, and an image-sensor register on the
// controller's I2C master.
#include "commands.h"

#include "flashcore.h"

#include <cstdio>

namespace flashtool {

// JSON output carries address and value, plus slave for a sensor. Text output pads a sensor value
// to two hex digits per byte, for example 0x%04X when width is 2. A controller register always
// prints as two hex digits.
void printRegister(const Options& options, const RegisterArgs& r, bool sensor, unsigned value, int width) {
    if (options.json) {
        nlohmann::json document = {{"address", r.address}, {"value", value}};
        if (sensor) document["slave"] = r.slave;
        printJson(document);
    } else if (sensor) {
        std::printf("sensor 0x%02llX register 0x%04llX = 0x%0*X\n", r.slave, r.address, width * 2, value);
    } else {
        std::printf("register 0x%04llX = 0x%02X\n", r.address, value);
    }
}

int runRegister(const Options& options, const RegisterArgs& r) {
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    // The address is narrowed to 16 bits and the value to one byte, which matches the ranges
    // enforced when the command line is parsed.
    const auto address = static_cast<unsigned short>(r.address);
    if (r.write) {
        if (!ProcWriteToASIC(address, static_cast<unsigned char>(r.value)))
            return fail("the register cannot be written");
        say(options, "register written");
        return 0;
    }
    unsigned char value = 0;
    if (!ProcReadFromASIC(address, &value)) return fail("the register cannot be read");
    printRegister(options, r, false, value, 1);
    return 0;
}

int runSensor(const Options& options, const RegisterArgs& r) {
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    const int slave = static_cast<int>(r.slave), address = static_cast<int>(r.address);
    if (r.write) {
        if (!ProcWriteToSensor(slave, address, options.addressWidth, static_cast<int>(r.value),
                               options.valueWidth))
            return fail("the sensor register cannot be written (no answer from the sensor)");
        say(options, "sensor register written");
        return 0;
    }
    // The sensor value is read into 16 bits whatever valueWidth is, and printRegister pads it to
    // valueWidth bytes.
    unsigned short value = 0;
    if (!ProcReadFromSensor(slave, address, options.addressWidth, &value, options.valueWidth))
        return fail("the sensor register cannot be read (no answer from the sensor)");
    printRegister(options, r, true, value, options.valueWidth);
    return 0;
}

} // namespace flashtool
