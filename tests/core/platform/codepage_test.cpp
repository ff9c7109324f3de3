#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/platform_codepage.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

// The code pages a DXF file's $DWGCODEPAGE names: ANSI_*, DOS*, ISO8859-1 to -9, the
// double-byte ones under their other names too (BIG5, GB2312, KSC5601, JOHAB), MAC-ROMAN.
constexpr unsigned CODE_PAGES[] = {437,   850,   852,   855,   857,   860,   861,  863,   864,   865,
                                   866,   869,   874,   932,   936,   949,   950,  1250,  1251,  1252,
                                   1253,  1254,  1255,  1256,  1257,  1258,  1361, 10000, 28591, 28592,
                                   28593, 28594, 28595, 28596, 28597, 28598, 28599};

bool is_double_byte(unsigned cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361;
}

// "U+0041 U+FFFD": the code points of UTF-8 text, which a diff of two tables shows plainly.
std::string code_points(const std::string& u) {
    std::string out;
    for (std::size_t i = 0; i < u.size();) {
        auto c = static_cast<unsigned char>(u[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < u.size(); ++k)
            v = v << 6 | (static_cast<unsigned char>(u[i + k]) & 0x3F);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(v));
        out += buf;
        i += n;
    }
    return out;
}

std::string hex(unsigned v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, v);
    return buf;
}

// 64-bit FNV-1a, in hexadecimal: stands for a long text in the table.
std::string digest(const std::string& s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return hex(static_cast<unsigned>(h >> 32), 8) + hex(static_cast<unsigned>(h), 8);
}

// Every answer of the system's converter that the DXF reader relies on, one line each: the
// 256 single bytes in rows of 16 (codepage_byte_table), all 256 bytes as one text (the text
// path, where a converter's state could carry from one character to the next), and for the
// double-byte code pages every pair under each lead byte; long texts as a digest.
std::vector<std::string> table_lines() {
    std::vector<std::string> lines;
    for (unsigned cp : CODE_PAGES) {
        const std::string name = std::to_string(cp);
        auto table = platform::codepage_byte_table(cp);
        if (!table) {
            lines.push_back(name + " no converter");
            continue;
        }
        for (unsigned row = 0; row < 256; row += 16) {
            std::string line = name + " bytes " + hex(row, 2) + ":";
            for (unsigned b = row; b < row + 16; ++b) line += " " + code_points((*table)[b]);
            lines.push_back(line);
        }
        std::string all;
        for (unsigned b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
        lines.push_back(name + " text: " + digest(platform::codepage_to_utf8(cp, all).value_or("-")));
        // Johab's pairs are left out: for its jamo glibc answers compatibility letters where
        // Windows answers conjoining ones. Korean drawings use 949.
        if (!is_double_byte(cp) || cp == 1361) continue;
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            std::string pairs;
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                pairs.push_back(static_cast<char>(lead));
                pairs.push_back(static_cast<char>(trail));
            }
            lines.push_back(name + " pairs " + hex(lead, 2) + ": " +
                            digest(platform::codepage_to_utf8(cp, pairs).value_or("-")));
        }
    }
    return lines;
}

// The table as the Linux build made it (see the file's first line); both systems must give it.
TEST(Codepage, EverySupportedCodePageReadsAsTheLinuxBuildRecordedIt) {
    const auto path = platform::path_from_utf8(DOVIVI_TEST_DATA "/platform/codepages.txt");
    const auto lines = table_lines();
    if (auto out = testing::get_env("DOVIVI_WRITE_CODEPAGE_TABLE")) {
        std::ofstream f(platform::path_from_utf8(*out), std::ios::binary);
        f << "# Made on Linux by codepage_test with DOVIVI_WRITE_CODEPAGE_TABLE=<this file>.\n";
        for (const auto& l : lines) f << l << '\n';
        GTEST_SKIP() << "table written to " << *out;
    }
    std::istringstream in(read_file(path));
    std::vector<std::string> expected;
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') expected.push_back(l);
    ASSERT_EQ(lines.size(), expected.size());
    int shown = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == expected[i]) continue;
        ADD_FAILURE() << "recorded: " << expected[i] << "\nhere:     " << lines[i];
        if (++shown == 20) break;
    }
}

TEST(Codepage, UndefinedBytesAndCutSequencesBecomeOneReplacementCharacterEach) {
    struct Case {
        const char* name;
        unsigned cp;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"undefined byte of 1252", 1252, "a\x81z", "a\uFFFDz"},
        {"undefined byte of 874, which Windows maps into the private-use area", 874, "\xDB", "\uFFFD"},
        {"a letter before an undefined byte is kept", 1258, "\x8C\x8D\x9C", "Œ\uFFFDœ"},
        {"a tone mark after a letter stays a character of its own", 1258, "a\xEC", "a\u0301"},
        {"a lead byte at the end", 932, "\x93\xFA\x93", "日\uFFFD"},
        {"a lead byte before a byte that cannot follow it", 936, "\xD6\x20", "\uFFFD "},
        {"C1 controls are ISO 8859's own", 28591, "\x85", "\u0085"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::codepage_to_utf8(c.cp, c.bytes).value_or("no converter"), c.expected);
    }
    EXPECT_FALSE(platform::codepage_to_utf8(4242, "x").has_value());
}

}  // namespace
}  // namespace dovivi
