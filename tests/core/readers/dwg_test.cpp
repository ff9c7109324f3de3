#include "core/readers/dwg.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/platform/platform.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string MSG_NO_OUTPUT = "ODA File Converter không chuyển được file DWG này.";
const std::string MSG_INCOMPLETE =
    "ODA File Converter chuyển đổi chưa xong hoặc bị lỗi (file DXF bị cắt cụt). Hãy thử đọc lại.";

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

fs::path u8(const std::string& s) {
    return platform::path_from_utf8(s);
}

// Each test gets its own temporary folder (TMPDIR points into it), its own log of converter
// runs, and the stand-in converter named through the environment.
class DwgConversion : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() / ("dovivi_dwg_test_" + std::to_string(rd()));
        fs::create_directories(m_root / "tmp");
        fs::create_directories(m_root / "drawings");
        for (const char* v : {"TMPDIR", "FAKE_ODA_LOG", "FAKE_ODA_MODE", "FAKE_ODA_SOURCE", ODA_CONVERTER_ENV,
                              "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            const char* old = std::getenv(v);
            m_saved.emplace_back(v, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
        set_env("TMPDIR", m_root.string() + "/tmp");
        set_env("FAKE_ODA_LOG", (m_root / "runs.log").string());
        unset_env("FAKE_ODA_MODE");
        unset_env("FAKE_ODA_SOURCE");
        set_env(ODA_CONVERTER_ENV, FAKE_ODA_CONVERTER);
    }

    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                set_env(name.c_str(), *value);
            } else {
                unset_env(name.c_str());
            }
        }
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path tmp() const { return m_root / "tmp"; }

    fs::path drawing(const std::string& name, const std::string& content = "not really a DWG") {
        fs::path p = m_root / "drawings" / u8(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // The arguments of every converter run so far, one vector per run.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(m_root / "runs.log", std::ios::binary);
        std::string line;
        std::vector<std::string> cur;
        while (std::getline(in, line)) {
            if (line == "---") {
                out.push_back(cur);
                cur.clear();
            } else if (line.rfind("arg=", 0) == 0) {
                cur.push_back(line.substr(4));
            } else if (line.rfind("qt=", 0) == 0) {
                m_qt = line.substr(3);
            }
        }
        return out;
    }

    // Names in the temporary folder other than the cache folder, and the cache's entries.
    std::vector<std::string> tmp_leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp()))
            if (e.path().filename() != "do2vur_cache") out.push_back(e.path().filename().string());
        return out;
    }
    std::vector<std::string> cache_entries() const {
        std::vector<std::string> out;
        if (!fs::exists(tmp() / "do2vur_cache")) return out;
        for (const auto& e : fs::directory_iterator(tmp() / "do2vur_cache"))
            out.push_back(e.path().filename().string());
        return out;
    }

    static OdaLimits fast() {
        OdaLimits l;
        l.timeout = 20s;
        l.wait_rounds = 5;
        l.pause = 10ms;
        return l;
    }

    fs::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    mutable std::string m_qt;
};

TEST_F(DwgConversion, ConvertsOnceAndAnswersTheSecondOpenFromTheCache) {
    fs::path dwg = drawing("Bản vẽ.dwg");
    fs::path dxf = dwg_to_dxf(dwg, fast());
    EXPECT_EQ(dxf.parent_path(), tmp() / "do2vur_cache");
    EXPECT_EQ(dxf.filename().string(), detail::_cache_key(dwg) + ".dxf");
    EXPECT_TRUE(dxf_complete(dxf));

    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 7u);
    EXPECT_EQ(fs::path(r[0][0]).parent_path(), tmp());
    EXPECT_EQ(fs::path(r[0][0]).filename().string().rfind("zt_in_", 0), 0u);
    EXPECT_EQ(fs::path(r[0][1]).filename().string().rfind("zt_out_", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(r[0].begin() + 2, r[0].end()),
              (std::vector<std::string>{"ACAD2018", "DXF", "0", "1", "Bản vẽ.dwg"}));
    EXPECT_TRUE(tmp_leftovers().empty()) << "work folders are removed after a conversion";

    EXPECT_EQ(dwg_to_dxf(dwg, fast()), dxf);
    EXPECT_EQ(runs().size(), 1u) << "the second open must not start the converter";
}

TEST_F(DwgConversion, ATouchedDrawingIsConvertedAgainUnderANewKey) {
    fs::path dwg = drawing("a.dwg");
    fs::path first = dwg_to_dxf(dwg, fast());
    fs::last_write_time(dwg, fs::last_write_time(dwg) + 10s);
    fs::path second = dwg_to_dxf(dwg, fast());
    EXPECT_NE(first, second);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_TRUE(fs::exists(first)) << "the old entry stays";
}

TEST_F(DwgConversion, AnIncompleteCachedDxfIsDeletedAndMadeAgain) {
    fs::path dwg = drawing("a.dwg");
    fs::path dxf = dwg_to_dxf(dwg, fast());
    std::ofstream(dxf, std::ios::binary | std::ios::trunc) << "0\nSECTION\n2\nENTITIES\n0\nLINE\n";
    ASSERT_FALSE(dxf_complete(dxf));
    EXPECT_EQ(dwg_to_dxf(dwg, fast()), dxf);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_TRUE(dxf_complete(dxf));
}

TEST_F(DwgConversion, AFailingConverterGivesTheUsersMessageAndLeavesNoCacheEntry) {
    const std::pair<const char*, std::string> cases[] = {
        {"nothing", MSG_NO_OUTPUT},     // exits with an error and writes nothing
        {"truncated", MSG_INCOMPLETE},  // writes half a DXF
        {"crash", MSG_INCOMPLETE},      // writes half a DXF and dies of a signal
    };
    for (const auto& [mode, message] : cases) {
        SCOPED_TRACE(mode);
        set_env("FAKE_ODA_MODE", mode);
        fs::path dwg = drawing(std::string(mode) + ".dwg");
        try {
            dwg_to_dxf(dwg, fast());
            ADD_FAILURE() << "no error";
        } catch (const OdaNotFound&) {
            ADD_FAILURE() << "the converter is there";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
        }
        EXPECT_TRUE(cache_entries().empty());
        EXPECT_TRUE(tmp_leftovers().empty());
    }
}

TEST_F(DwgConversion, AHangingConverterIsStoppedAtTheLimit) {
    set_env("FAKE_ODA_MODE", "hang");
    OdaLimits limits = fast();
    limits.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    try {
        dwg_to_dxf(drawing("a.dwg"), limits);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("ODA File Converter"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("bị dừng"), std::string::npos);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(cache_entries().empty());
    EXPECT_TRUE(tmp_leftovers().empty());
}

TEST_F(DwgConversion, WithoutAConverterTheUserGetsThreeLinesAndNothingIsCreated) {
    set_env(ODA_CONVERTER_ENV, (m_root / "no-such-converter").string());
    fs::path dwg = fs::path(DOVIVI_SHARED_FIXTURES) / "vn" / "vantho_mau_iso_2007_vi_unicode.dwg";
    if (!fs::exists(dwg)) dwg = drawing("a.dwg");
    for (int i = 0; i < 2; ++i) {
        try {
            i == 0 ? (void)dwg_to_dxf(dwg, fast()) : (void)read_dwg(dwg);
            FAIL() << "no error";
        } catch (const OdaNotFound& e) {
            std::string m = e.what();
            EXPECT_EQ(m.substr(0, m.find('\n')), "Cần cài 'ODA File Converter' (miễn phí) để đọc file DWG:");
            EXPECT_EQ(m.substr(m.rfind('\n') + 1), "Hoặc mở bằng AutoCAD và Save As sang DXF.");
            std::string url = m.substr(m.find('\n') + 1, m.rfind('\n') - m.find('\n') - 1);
            EXPECT_EQ(url.rfind("https://", 0), 0u);
        }
    }
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_TRUE(runs().empty());
}

#ifndef _WIN32
TEST_F(DwgConversion, NamesWithSpacesVietnameseAndShellCharactersArriveUnharmed) {
    // Windows forbids some of these characters in file names; Linux allows all but "/".
    const std::string name = "Bản đồ $(touch pwned) ; 'x' & \"y\" `z` *?.dwg";
    fs::path dwg = drawing(name);
    fs::path dxf = dwg_to_dxf(dwg, fast());
    EXPECT_TRUE(dxf_complete(dxf));
    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 7u);
    EXPECT_EQ(r[0][6], name);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(tmp() / "pwned"));
}

TEST_F(DwgConversion, TheConverterRunsOffscreenWithoutADisplay) {
    unset_env("DISPLAY");
    unset_env("WAYLAND_DISPLAY");
    unset_env("QT_QPA_PLATFORM");
    dwg_to_dxf(drawing("a.dwg"), fast());
    runs();
    EXPECT_EQ(m_qt, "offscreen");

    set_env("DISPLAY", ":0");
    dwg_to_dxf(drawing("b.dwg"), fast());
    runs();
    EXPECT_EQ(m_qt, "");
}
#endif

TEST_F(DwgConversion, ReadDwgReadsTheConvertedDrawing) {
    auto features = read_dwg(drawing("a.dwg"));
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].kind, Kind::line);
    EXPECT_EQ(features[0].coords, (Ring{{0.0, 0.0}, {10.0, 5.0}}));
}

TEST(DwgCacheKey, HashesTheLowerCasedPathWithTimeAndSize) {
    // MD5 values from Python's hashlib over the lower-cased UTF-8 path.
    EXPECT_EQ(detail::_cache_key("C:\\BẢN ĐỒ\\A.DWG", 1700000000, 1234), "220c55b93489_1700000000_1234");
    EXPECT_EQ(detail::_cache_key("c:\\bản đồ\\a.dwg", 1700000000, 1234), "220c55b93489_1700000000_1234");
    EXPECT_EQ(detail::_cache_key("/home/user/bản vẽ/a.dwg", 5, 0), "fb05f434dd13_5_0");
}

TEST(DwgConverterSearch, PicksTheGreatestPathAsText) {
    using P = std::vector<fs::path>;
    const fs::path x64 = "C:\\Program Files\\ODA\\ODAFileConverter 21.3.0\\ODAFileConverter.exe";
    const fs::path x86 = "C:\\Program Files (x86)\\ODA\\ODAFileConverter 25.1.0\\ODAFileConverter.exe";
    EXPECT_EQ(detail::_greatest(P{x86, x64}), x64);
    EXPECT_EQ(detail::_greatest(P{x64, x86}), x64);
    // Text order, not version order: "9" sorts after "2".
    EXPECT_EQ(detail::_greatest(
                  P{"/opt/ODAFileConverter_25.1/ODAFileConverter", "/opt/ODAFileConverter_9.0/ODAFileConverter"}),
              fs::path("/opt/ODAFileConverter_9.0/ODAFileConverter"));
    EXPECT_FALSE(detail::_greatest(P{}));
}

TEST(DwgConverterSearch, FindsTheProgramInsideMatchingInstallFolders) {
    fs::path root = fs::temp_directory_path() / ("dovivi_oda_search_" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "ODAFileConverter_21.3");
    fs::create_directories(root / "ODAFileConverter_25.1");  // no program inside
    fs::create_directories(root / "Other");
    std::ofstream(root / "ODAFileConverter_21.3" / "ODAFileConverter") << "x";
    std::ofstream(root / "Other" / "ODAFileConverter") << "x";
    auto found = detail::_installs_under(root, "ODAFileConverter", "ODAFileConverter");
    EXPECT_EQ(found, (std::vector<fs::path>{root / "ODAFileConverter_21.3" / "ODAFileConverter"}));
    EXPECT_TRUE(detail::_installs_under(root / "missing", "ODAFileConverter", "ODAFileConverter").empty());
    fs::remove_all(root);
}

TEST(DwgDxfComplete, LooksForEofInTheLast64Bytes) {
    fs::path dir = fs::temp_directory_path() / ("dovivi_dxf_complete_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::pair<std::string, bool> cases[] = {
        {"0\nEOF\n", true},
        {"0\nEOF\n" + std::string(70, '\n'), false},
        {std::string(1000, ' ') + "0\nEOF\n", true},
        {std::string(1000, ' '), false},
        {"", false},
    };
    int i = 0;
    for (const auto& [content, want] : cases) {
        fs::path p = dir / (std::to_string(i++) + ".dxf");
        std::ofstream(p, std::ios::binary) << content;
        EXPECT_EQ(dxf_complete(p), want) << content.size();
    }
    EXPECT_FALSE(dxf_complete(dir / "missing.dxf"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace dovivi
