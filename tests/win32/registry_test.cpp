// The registry on the real Windows side of the seam, read from a key every Windows (and Wine) has.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A two-step read: a null buffer asks for the size, a buffer one byte short gets more-data, and
// the exact size succeeds.
TEST(WindowsRegistry, StringValueWithSizeQueryAndShortBuffer) {
    std::unique_ptr<platform::RegistryKey> key;
    ASSERT_EQ(
        platform::registry().openKey(platform::RootKey::LocalMachine, kVersionKey, platform::kKeyRead, key),
        platform::kRegSuccess);
    ASSERT_NE(key, nullptr);
    // `type` starts at 0xFFFF, so the check below proves the query wrote it.
    std::uint32_t type = 0xFFFF, size = 0;
    ASSERT_EQ(key->queryValue("CurrentVersion", type, nullptr, size), platform::kRegSuccess);
    EXPECT_EQ(type, platform::kRegSz);
    ASSERT_GT(size, 1u);
    // Filled with 0xEE, so the final zero proves the read wrote the last byte and that `size`
    // counts the terminator.
    std::vector<std::uint8_t> data(size, 0xEE);
    std::uint32_t shortSize = size - 1;
    // Only the result code is checked after the short read, not the buffer contents.
    EXPECT_EQ(key->queryValue("CurrentVersion", type, data.data(), shortSize), platform::kRegMoreData);
    std::uint32_t fullSize = size;
    ASSERT_EQ(key->queryValue("CurrentVersion", type, data.data(), fullSize), platform::kRegSuccess);
    EXPECT_EQ(fullSize, size);
    EXPECT_EQ(data.back(), 0) << "stored with its terminator";
    EXPECT_FALSE(std::string(reinterpret_cast<const char*>(data.data())).empty());
}

TEST(WindowsRegistry, MissingKeysAndValues) {
    std::unique_ptr<platform::RegistryKey> key;
    EXPECT_EQ(platform::registry().openKey(platform::RootKey::LocalMachine, "SOFTWARE\\NoSuchKey-5F0A",
                                           platform::kKeyRead, key),
              platform::kRegFileNotFound);
    // A failed open leaves the key null; the same pointer is then reused for the real open.
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(
        platform::registry().openKey(platform::RootKey::LocalMachine, kVersionKey, platform::kKeyRead, key),
        platform::kRegSuccess);
    std::uint8_t data[8] = {};
    std::uint32_t type = 0xFFFF, size = sizeof data;
    // A missing value in an existing key gives the same not-found code as a missing key.
    EXPECT_EQ(key->queryValue("NoSuchValue-5F0A", type, data, size), platform::kRegFileNotFound);
}

} // namespace
