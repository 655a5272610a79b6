// The strings a user types for a camera's string slots: UTF-8 on the command line, UTF-16 units in a
// descriptor slot, plain bytes in the plain manufacturer slot.
#pragma once

#include <string>

namespace flashtool {

// The most UTF-16 units a string slot holds.
constexpr std::size_t kMaxSlotUnits = 31;

// Decodes `utf8` into the UTF-16 units a slot stores. Refused, with a one-line reason naming `what`: invalid
// UTF-8, a control character, more than 31 units, and characters the slot cannot hold (`plain`: the plain
// manufacturer slot keeps one byte per character, so only ASCII).
bool slotUnits(const std::string& utf8, bool plain, const std::string& what, std::u16string& units,
               std::string& error);

// UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(const std::u16string& units);

// Units for the library's text entry points, which store one unit per byte: false when a unit is above 0xFF.
bool unitsAsBytes(const std::u16string& units, std::string& bytes);
// The bytes of the library's text results as the units they stand for, in UTF-8.
std::string bytesAsUtf8(const std::string& bytes);

} // namespace flashtool
