// Writes the seed corpora of the fuzz targets into DIR/TARGET: images of every controller family from the
// image builder, world files the virtual camera saves, and the property calls, filter-driver requests and
// hub requests flashcore sends while it opens, identifies, reads and burns a virtual camera.
//
// usage: fuzz_seeds DIR
#include "camsim/catalogue.h"
#include "camsim/hub.h"
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashcore.h"
#include "records.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path root;

void seed(const std::string& target, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(root / target);
    std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The smallest of a few image sizes that holds the family's layout, so the fuzzers mutate small inputs.
std::vector<std::uint8_t> smallImage(const camsim::ControllerModel& model) {
    for (std::size_t size : {0x6000u, 0xA000u, 0xD000u, 0x10000u}) {
        camsim::ImageDescription d;
        d.chip = std::string(model.model);
        d.variant = model.variant;
        d.size = size;
        if (model.layout == camsim::LayoutGroup::Default)
            d.plainManufacturer.reset();
        else
            d.plainManufacturer = "Plain Maker";
        try {
            return camsim::buildImage(d);
        } catch (const std::invalid_argument&) {
        }
    }
    return {};
}

void imageSeeds() {
    const auto& models = camsim::controllerModels();
    for (std::size_t family = 0; family < models.size(); ++family) {
        std::vector<std::uint8_t> image = smallImage(models[family]);
        if (image.empty()) continue;
        const std::string name = std::string(models[family].model) + "-" + std::to_string(family);
        seed("fuzz_image_layout", name, image);
        image.insert(image.begin(), static_cast<std::uint8_t>(family));
        seed("fuzz_image_locators", name, image);
    }
}

// Saves the world and keeps its world file as a seed (the fuzzer brings its own flash and OTP files).
void worldSeed(camsim::World& world, const std::string& name) {
    const fs::path scratch = root / "world-scratch";
    fs::create_directories(scratch);
    std::string error;
    if (!world.save((scratch / "world.json").string(), error)) throw std::runtime_error(error);
    std::ifstream in(scratch / "world.json", std::ios::binary);
    seed("fuzz_world_file", name, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    fs::remove_all(scratch);
}

void worldSeeds(camsim::World& world) {
    world.clear();
    world.attach({});
    worldSeed(world, "one-camera.json");

    world.clear();
    camsim::CameraConfig otp;
    otp.family = 10;
    otp.otp = true;
    otp.registerMap = 'A';
    world.attach(otp);
    worldSeed(world, "otp-camera.json");

    world.clear();
    camsim::CameraConfig filter;
    filter.filterInstance = 3;
    filter.ports = {3, 2};
    filter.wpPin = 1;
    filter.flash.idAnswers[0x9F] = {0xEF, 0x40, 0x15};
    filter.registers[0x1005] = 0x7F;
    world.attach(filter).faults().shortFilterReplies[4] = 2;
    world.hostFaults().interfaceEnumFailures = 2;
    world.registrySetup().strings["SYSTEM\\Key"]["Name"] = "text";
    world.registrySetup().failOpen.push_back("SYSTEM\\Other");
    worldSeed(world, "filter-hub-registry.json");
}

// At most `files` seeds of 48 requests each, their starts spread evenly over the run of requests.
template <typename Records, typename Encode>
void trafficSeeds(const std::string& target, const Records& records, std::size_t files, Encode encode) {
    const std::size_t step = std::max<std::size_t>(48, records.size() / files);
    for (std::size_t first = 0, n = 0; first < records.size() && n < files; first += step, ++n) {
        fuzz::RecordWriter w;
        for (std::size_t i = first; i < records.size() && i < first + 48; ++i)
            encode(w, records[i]);
        seed(target, "traffic-" + std::to_string(n), w.data());
    }
}

void trafficSeeds(camsim::World& world) {
    const std::vector<std::uint8_t> image = camsim::buildImage({});
    for (bool filterDriver : {false, true}) {
        world.clear();
        world.hubLog().clear();
        camsim::CameraConfig config;
        config.firmware = image;
        config.ports = {3, 2};
        config.filterInstance = filterDriver ? 1 : 0;
        camsim::Camera& camera = world.attach(config);
        IsUseFilterDriver(filterDriver);
        if (Initialize_DriverInterface(0, false) <= 0) throw std::runtime_error("the camera does not open");
        unsigned char id[16];
        GetFlashIdBytes(id);
        char serial[64];
        ReadSerialNumberFromDevice(serial, sizeof serial, 1);
        std::vector<std::uint8_t> burn = image;
        fw_ulong protectedOut = 0;
        BurnBinFileAndStringToDevice(burn.data(), static_cast<fw_ulong>(burn.size()), "SN-SEED", 7, 1,
                                     &protectedOut);
        UnInitialize_DriverInterface();

        if (filterDriver) {
            trafficSeeds("fuzz_camera_filter_driver", camera.filterLog(), 12,
                         [](fuzz::RecordWriter& w, const camsim::FilterRecord& r) {
                             w.u32(r.code);
                             w.u8(0);
                             w.u16(static_cast<std::uint16_t>(r.in.size()));
                             w.u16(static_cast<std::uint16_t>(std::max(r.out.size(), r.in.size())));
                             w.bytes(r.in);
                         });
        } else {
            trafficSeeds("fuzz_camera_property", camera.log(), 24,
                         [](fuzz::RecordWriter& w, const camsim::PropertyRecord& r) {
                             w.u8(static_cast<std::uint8_t>(r.id));
                             w.u8(r.set ? 1 : 0);
                             w.u16(static_cast<std::uint16_t>(r.payload.size()));
                             if (r.set) w.bytes(r.payload);
                         });
            const std::vector<camsim::HubChain> hubs = camsim::hubsOf(world);
            trafficSeeds("fuzz_camera_hub", world.hubLog(), 6,
                         [&hubs](fuzz::RecordWriter& w, const camsim::HubRequest& r) {
                             std::size_t index = 0;
                             while (index < hubs.size() && hubs[index] != r.hub)
                                 ++index;
                             w.u8(static_cast<std::uint8_t>(index));
                             w.u32(r.code);
                             w.u8(0);
                             w.u16(static_cast<std::uint16_t>(r.in.size()));
                             w.u16(static_cast<std::uint16_t>(r.outSize));
                             w.bytes(r.in);
                         });
        }
    }
}

// The launcher's operating system answering every call as a working system does: a short temporary
// directory, resources of a few bytes, whole writes.
void launcherSeeds() {
    fuzz::RecordWriter w;
    w.u8(1);  // common controls
    w.u8(1);  // a temporary directory
    w.u16(6); // of six characters
    for (char16_t c : std::u16string(u"C:\\Tmp"))
        w.u16(c);
    w.u8(0); // the unique file
    for (int resource = 0; resource < 6; ++resource) {
        w.u8(0);  // found
        w.u16(4); // four bytes
        w.bytes({'M', 'Z', 0x90, 0x00});
        w.u8(0); // not emptied
        w.u8(0); // loaded
        w.u8(0); // locked
        w.u8(0); // full path
        w.u8(0); // created
        w.u8(0); // written whole
    }
    w.u8(0);
    w.u8(0); // the code-page conversions
    seed("fuzz_launcher_kit", "whole-kit", w.data());
}

// OTP contents: the block to write, the spare header, the main array. A programmed OTP without records; one
// with remap entries (one killed) and defect records (one invalid); a blank one.
void otpSeeds() {
    camsim::ImageDescription d;
    d.chip = "T415M";
    d.size = 0x8000;
    const std::vector<std::uint8_t> image = camsim::buildImage(d);
    auto contents = [&image](std::uint8_t block, const std::vector<std::uint8_t>& spare, bool programmed) {
        std::vector<std::uint8_t> bytes{block};
        bytes.insert(bytes.end(), spare.begin(), spare.end());
        if (programmed) bytes.insert(bytes.end(), image.begin(), image.end());
        return bytes;
    };
    std::vector<std::uint8_t> spare(128, 0);
    seed("fuzz_otp_spare_header", "programmed", contents(60, spare, true));
    seed("fuzz_otp_spare_header", "blank", contents(0, spare, false));
    const std::uint8_t remaps[][2] = {{3, 40}, {3, 41}, {0x85, 42}};
    for (int i = 0; i < 3; ++i) {
        spare[2 * i + 1] = remaps[i][0];
        spare[2 * i + 2] = remaps[i][1];
    }
    const std::uint8_t defects[][3] = {{0x20, 0x12, 0x34}, {0xE0, 0x00, 0x01}};
    for (int i = 0; i < 2; ++i)
        std::copy_n(defects[i], 3, spare.begin() + 109 + 3 * i);
    seed("fuzz_otp_spare_header", "records", contents(3, spare, true));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    root = argv[1];
    try {
        camsim::World& world = camsim::World::global();
        imageSeeds();
        worldSeeds(world);
        trafficSeeds(world);
        launcherSeeds();
        otpSeeds();
        world.clear();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
