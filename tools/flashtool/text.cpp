/*
 * Converts between the UTF-8 a user types and the UTF-16 units or single bytes the camera's string
 * slots and the library's text calls use. slotUnits decodes one code point at a time with
 * nextCodePoint, rejects control and non-ASCII characters where they are not allowed, and splits
 * supplementary characters into surrogate pairs. toUtf8 reverses this, and bytesAsUtf8 reads each
 * library byte as a Latin-1 code point before converting it.
 */
#include "text.h"

#include <cstdio>

namespace flashtool {

namespace {

// One code point from `text` at `i` (advanced past it); false for invalid UTF-8: a stray continuation byte,
// a truncated or overlong sequence, a surrogate or a value above U+10FFFF.
bool nextCodePoint(const std::string& text, std::size_t& i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1F, extra = 1, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0F, extra = 2, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07, extra = 3, min = 0x10000;
    } else {
        return false;
    }
    // The sequence's last byte sits at i + extra and must be inside the text, e.g. a 0xE2 lead one
    // byte before the end is refused.
    if (i + extra >= text.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // `i` is advanced even when the value below is rejected; callers stop on false, so this does
    // no harm.
    i += 1 + extra;
    // `min` rejects overlong forms, e.g. C0 80 decodes to 0, which is below 0x80.
    return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

bool isControl(char32_t cp) {
    // C0 controls, DEL and the C1 range.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

std::string codePointName(char32_t cp) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    return name;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

bool slotUnits(const std::string& utf8, bool plain, const std::string& what, std::u16string& units,
               std::string& error) {
    units.clear();
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        if (!nextCodePoint(utf8, i, cp)) {
            error = "the " + what + " is not valid UTF-8";
            return false;
        }
        if (isControl(cp)) {
            error = "the " + what + " holds a control character (" + codePointName(cp) + ")";
            return false;
        }
        if (plain && cp >= 0x80) {
            error = "the plain manufacturer slot holds ASCII only, not " + codePointName(cp);
            return false;
        }
        if (cp >= 0x10000) {
            // E.g. U+1F600: 0x1F600 - 0x10000 = 0xF600, giving high 0xD800 + 0x3D = 0xD83D and low
            // 0xDC00 + 0x200 = 0xDE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    // Counted in units after conversion, so a supplementary character uses two of the 31.
    if (units.size() > kMaxSlotUnits) {
        error = "the " + what + " is " + std::to_string(units.size()) +
                " UTF-16 units long; a string slot holds at most 31";
        return false;
    }
    return true;
}

std::string toUtf8(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // `++i` consumes the low surrogate so it is not visited again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone or reversed surrogate becomes U+FFFD instead of encoding an invalid code
            // point.
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool unitsAsBytes(const std::u16string& units, std::string& bytes) {
    bytes.clear();
    for (char16_t unit : units) {
        // On refusal, `bytes` keeps the units copied so far.
        if (unit > 0xFF) return false;
        bytes.push_back(static_cast<char>(unit));
    }
    return true;
}

std::string bytesAsUtf8(const std::string& bytes) {
    std::u16string units;
    for (char c : bytes)
        units.push_back(static_cast<unsigned char>(c));
    return toUtf8(units);
}

} // namespace flashtool
