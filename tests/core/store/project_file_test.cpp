/*
 * Tests how drawings are saved to .ztd files, which are ZIP archives of NPY arrays, and loaded
 * back. Reference files with listed results fix the format, and round trips of one rich sample
 * drawing show what the format keeps or changes. Damaged input comes in two ways: members are
 * edited and packed into a new archive to reach the checks on their contents, or bytes of a
 * finished archive are changed in place to reach the container checks. Further tests cover saves
 * that fail, the naming and pruning of cached files, and the exact text of the JSON lines that the
 * comparisons here rely on.
 */
#include "core/store/project_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/store/feature_json.hpp"
#include "core/store/npy.hpp"
#include "core/store/zip_container.hpp"
#include "support/address_space_limit.hpp"
#include "support/file_size_limit.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The reference files sit directly in this folder, while the crafted and fuzz subfolders hold
// files with tests of their own.
const fs::path DATA = fs::path(DOVIVI_TEST_DATA) / "ztd";

// Opened in binary mode so that no newline translation alters the bytes on Windows; archives are
// compared and parsed from this string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder for one test, removed with its contents when the object goes out of scope, also
// when an assertion returns early.
class TempDir {
  public:
    TempDir() {
        // Seeded once per process, so several folders in one run get different names, and the
        // random seed keeps parallel runs apart.
        static std::mt19937_64 rng{std::random_device{}()};
        m_path = fs::temp_directory_path() / ("ztd_test_" + std::to_string(rng()));
        fs::create_directories(m_path);
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// Points LOCALAPPDATA at a folder of the test's own for its lifetime.
class ScopedLocalAppData {
  public:
    explicit ScopedLocalAppData(const fs::path& dir) {
        // The old value is copied into a string before the variable is set, because the pointer
        // from getenv may not outlive that change. If there was none, m_old stays empty and the
        // destructor removes the variable again.
        if (const char* old = std::getenv("LOCALAPPDATA")) m_old = old;
        testing::set_env("LOCALAPPDATA", dir.string());
    }
    ~ScopedLocalAppData() {
        if (m_old)
            testing::set_env("LOCALAPPDATA", m_old->c_str());
        else
            testing::unset_env("LOCALAPPDATA");
    }

  private:
    std::optional<std::string> m_old;
};

// A feature as the reference dump writes it: our JSON line without "labels" (never stored).
json dumped(const Feature& f) {
    // Parsing into json rather than ojson sorts the keys, so two dumps compare equal whatever
    // order their keys were written in.
    json j = json::parse(feature_json(f));
    j.erase("labels");
    return j;
}

// The members of an archive in stored order, decompressed.
std::vector<std::pair<std::string, std::string>> members_of(std::string_view archive) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : zip::read_directory(archive)) {
        auto b = zip::extract(archive, e);
        // The name and bytes are copied into strings because the extracted buffer ends with each
        // pass of the loop.
        out.emplace_back(e.name, std::string(b.view()));
    }
    return out;
}

// Packs members into a new archive with sizes and checksums that fit the bytes given. A damaged
// member therefore passes the container checks and is refused, if at all, for what it contains.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& members) {
    zip::Writer w(6);
    for (const auto& [name, bytes] : members) w.add(name, {bytes});
    return w.finish();
}

// Leaving cols at 0 describes a one-dimensional array, as most columns are; coordinates need 2.
// The data is not checked against the shape, which lets tests make the two disagree.
std::string npy_member(npy::Dtype t, std::string_view data, std::uint64_t rows, std::uint64_t cols = 0) {
    return npy::header(t, rows, cols) + std::string(data);
}

// A member with a hand-written header dictionary (padded like any other).
std::string custom_npy(std::string dict, std::string_view data) {
    // Ten bytes of magic, version and length come before the dictionary, and the newline adds one
    // more. For 58 characters, 68 % 64 is 4, so 59 spaces are added and the header ends at 10 + 58
    // + 59 + 1 = 128, a multiple of 64.
    dict.append(63 - (10 + dict.size()) % 64, ' ');
    dict += '\n';
    std::string out = "\x93NUMPY\x01";
    out += '\0';
    // The header length is two bytes, low byte first, and counts the padding and the newline too.
    out += static_cast<char>(dict.size() & 0xFF);
    out += static_cast<char>(dict.size() >> 8);
    return out + dict + std::string(data);
}

// The shape is taken from the byte count, so the member is sound as an array and only its text can
// be wrong.
std::string u1(std::string_view text) {
    return npy_member(npy::Dtype::u1, text, text.size());
}

// Copies the values in the machine's own byte order, which agrees with the format's '<i4' columns
// on a little-endian machine.
template <class T>
std::string raw(std::initializer_list<T> values) {
    std::string s;
    for (T v : values) s.append(reinterpret_cast<const char*>(&v), sizeof v);
    return s;
}

// The ordered type keeps the keys as the file lists them; the record comparison needs this because
// it compares dumped text.
ojson expected_json() {
    return ojson::parse(slurp(DATA / "expected.json"));
}

// ------------------------------------------------------------------------ reference files

TEST(ReferenceFiles, EveryFileInTheFolderHasAnExpectation) {
    const ojson expected = expected_json();
    std::set<std::string> listed;
    for (const auto& v : expected["vectors"]) listed.insert(v["file"].get<std::string>());
    // The iterator does not descend into subfolders. A .ztd file added here without an entry in
    // expected.json fails, so a reference file cannot go untested unnoticed.
    for (const auto& entry : fs::directory_iterator(DATA))
        if (entry.path().extension() == ".ztd") {
            EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path();
        }
}

TEST(ReferenceFiles, ReadBackExactlyAsListedOrAreRefused) {
    const ojson expected = expected_json();
    for (const auto& v : expected["vectors"]) {
        const std::string file = v["file"];
        SCOPED_TRACE(file);
        const fs::path path = DATA / file;
        if (v["expect"] == "ok") {
            EXPECT_TRUE(is_valid_ztd(path));
            ZtdContent got = load_ztd(path);
            // Both sides keep their key order, so this checks the order of the record's keys as
            // well as their values.
            EXPECT_EQ(got.record.dump(), v["record"].dump());
            ASSERT_EQ(got.features.size(), v["features"].size());
            for (std::size_t i = 0; i < got.features.size(); ++i) {
                SCOPED_TRACE(i);
                // The listed feature is dumped and parsed again to move it from the ordered type
                // to the sorted one that dumped uses; otherwise key order alone could make the
                // texts differ.
                EXPECT_EQ(dumped(got.features[i]).dump(), json::parse(v["features"][i].dump()).dump());
                EXPECT_TRUE(got.features[i].labels.empty());
            }
        } else {
            // The quick check may accept a file that a full load refuses, so the listing can set
            // its answer separately; without an entry, false is expected.
            EXPECT_EQ(is_valid_ztd(path), v.value("is_valid_ztd", false));
            try {
                load_ztd(path);
                ADD_FAILURE() << "loaded a file that must be refused";
            } catch (const Error& e) {
                // Where no exact message is listed, it must at least begin with the common prefix:
                // rfind with position 0 can match only at the start.
                std::string msg = e.what();
                if (v.contains("message"))
                    EXPECT_EQ(msg, v["message"].get<std::string>());
                else
                    EXPECT_EQ(msg.rfind("File .ztd ", 0), 0u) << msg;
            }
        }
    }
}

// A separate type lets a caller tell a file that is too new from one that is damaged.
TEST(ReferenceFiles, NewerVersionIsItsOwnErrorType) {
    EXPECT_THROW(load_ztd(DATA / "version7.ztd"), NewerZtdError);
}

// Loading then saving gives the same arrays (bytes, type, shape) and the same JSON values.
TEST(ReferenceFiles, ResaveGivesTheSameMemberContents) {
    const ojson expected = expected_json();
    for (const auto& v : expected["vectors"]) {
        // Files not marked in the listing are skipped, because saving them again is not expected
        // to give the same contents.
        if (!v.value("resave_identical", false)) continue;
        const std::string file = v["file"];
        SCOPED_TRACE(file);
        ZtdContent got = load_ztd(DATA / file);
        auto ours = members_of(ztd_bytes(got.features, got.record));
        auto theirs = members_of(slurp(DATA / file));
        // Stops here if the counts differ, since the loop below indexes the listed members by our
        // position.
        ASSERT_EQ(ours.size(), v["members"].size());
        for (std::size_t m = 0; m < ours.size(); ++m) {
            const auto& listed = v["members"][m];
            const std::string name = ours[m].first;
            SCOPED_TRACE(name);
            EXPECT_EQ(name, listed[0].get<std::string>());
            npy::Array a = npy::parse(ours[m].second, name);
            EXPECT_EQ(npy::descr(a.dtype), listed[1].get<std::string>());
            std::vector<std::uint64_t> shape(a.shape.begin(), a.shape.begin() + a.ndim);
            EXPECT_EQ(json(shape), json(listed[2]));
            // The length of 8 is given because the expected bytes end in a zero, at which a plain
            // C string would stop.
            EXPECT_EQ(ours[m].second.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
            // What remains after taking away the data is the header, which has to fill whole
            // blocks of 64 bytes.
            EXPECT_EQ((ours[m].second.size() - a.data.size()) % 64, 0u);

            // Looked up by name, so the order of members in the reference archive plays no part;
            // our own order is checked against the listing above.
            auto it = std::find_if(theirs.begin(), theirs.end(), [&](const auto& t) { return t.first == name; });
            ASSERT_NE(it, theirs.end());
            npy::Array b = npy::parse(it->second, name);
            // These three members hold JSON text, in which spacing or the spelling of a number may
            // differ without changing the value. The other members have to match byte for byte.
            if (name == "meta.npy" || name == "dash_table.npy" || name == "hatch_lines.npy")
                EXPECT_EQ(ojson::parse(a.data), ojson::parse(b.data));
            else
                EXPECT_TRUE(a.data == b.data);
        }
    }
}

TEST(CacheNames, MatchTheWorkedExamples) {
    const ojson expected = expected_json();
    for (const auto& c : expected["cache_names"]) {
        // The path goes through path_from_utf8 because the JSON holds UTF-8, while a path built
        // from a plain string on Windows would be read in another encoding.
        SCOPED_TRACE(c["abs_path"].get<std::string>());
        EXPECT_EQ(cache_name(platform::path_from_utf8(c["abs_path"]), c["mtime"].get<long long>(),
                             c["size"].get<unsigned long long>()),
                  c["name"].get<std::string>());
    }
}

// ------------------------------------------------------------------------ round trips

std::vector<Feature> sample_drawing() {
    // Other tests depend on this exact list: seven features, 4 + 4 + 3 + 2 + 1 + 1 + 1 = 16
    // coordinates, four hole coordinates, five layers and one dash pattern after rounding. Adding
    // or reordering a feature means updating the NumPy shapes and the hand-written columns in the
    // damage cases.
    std::vector<Feature> fs;
    // The \x1f byte in the layer name is the one that separates names in the stored list. Kept as
    // it is, it would split this layer into two names.
    Feature poly(Kind::polygon,
                 "Thửa\x1f"
                 "đất",
                 {{550000, 2300000}, {550100, 2300000}, {550100, 2300100}, {550000, 2300000}});
    poly.color = Rgb{255, 0, 128};
    poly.source = "HATCH_PATTERN";
    // Rounded to six decimals this becomes 1.234568 and 0.5, the same as the pattern of the line
    // below, so the two share a table entry.
    poly.dash = std::vector<double>{1.23456789, 0.5};
    poly.holes = std::vector<Ring>{{{550010, 2300010}, {550020, 2300010}, {550020, 2300020}, {550010, 2300010}}};
    poly.hatch = std::vector<HatchLine>{{45, 1.5, -2.25, 0.7071067811865476, -0.7071067811865476, {1, -0.5, 0}},
                                        {135, 0, 0, 1, 1, {}}};
    poly.labels = {"12", "ONT"};
    fs.push_back(poly);
    Feature solid(Kind::polygon, "A", {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    // An empty hatch is not the same as no hatch: unlike the empty hole list, it has to come back
    // as an empty list.
    solid.hatch = std::vector<HatchLine>{};
    solid.holes = std::vector<Ring>{};  // an empty list of holes reads back as none
    solid.source = "HATCH";
    fs.push_back(solid);
    // A tiny value, a negative zero and numbers that need all their digits show that coordinates
    // are kept as full doubles and not rounded as dash lengths are.
    Feature line(Kind::line, "Đường", {{0.1, 0.2}, {1e-300, -0.0}, {586512.3000000002, 2318842.6999999997}});
    line.dash = std::vector<double>{1.2345679, 0.5000001};  // same six-decimal pattern as the polygon's
    line.dash_screen = true;
    line.source = "LWPOLYLINE";
    fs.push_back(line);
    Feature nodash(Kind::line, "Đường", {{0, 0}, {5, 5}});
    nodash.dash = std::vector<double>{};  // empty means solid
    // With no pattern to apply to, this flag is not kept and reads back as false.
    nodash.dash_screen = true;
    fs.push_back(nodash);
    Feature text(Kind::text, "Chữ", {{5, 6}});
    text.text = "Xã\x1fNghi Trường\nDòng 2";
    text.height = 2.5;
    text.angle = 359.9;
    text.anchor = "ne";
    fs.push_back(text);
    Feature odd(Kind::text, "Chữ", {{7, 8}});
    odd.text = "x";
    odd.anchor = "middle";  // outside the table: stored as "sw"
    fs.push_back(odd);
    Feature pt(Kind::point, "Điểm", {{1, 2}});
    // Black packs to 0, which has to stay distinct from the -1 that marks a missing colour.
    pt.color = Rgb{0, 0, 0};
    fs.push_back(pt);
    return fs;
}

TEST(RoundTrip, KeepsEveryFieldTheFormatStores) {
    TempDir tmp;
    auto drawing = sample_drawing();
    // The caller's version of 2 is replaced by the format's own 6, but stays in second place, as
    // the dumped text below shows.
    ZtdRecord rec = {
        {"source", "C:\\Quy hoạch\\bản đồ.dwg"}, {"version", 2}, {"dx", 12.345678901234567}, {"swap_xy", true}};
    save_ztd(tmp.path() / "a.ztd", drawing, rec);
    ZtdContent got = load_ztd(tmp.path() / "a.ztd");

    EXPECT_EQ(got.record.dump(),
              R"({"source":"C:\\Quy hoạch\\bản đồ.dwg","version":6,"dx":12.345678901234567,"swap_xy":true})");
    ASSERT_EQ(got.features.size(), drawing.size());
    // What the format changes on the way: separators become spaces, patterns are rounded to
    // six decimals, heights and angles pass through float32, empty lists read as none.
    drawing[0].layer = "Thửa đất";
    drawing[0].dash = std::vector<double>{1.234568, 0.5};
    drawing[0].labels.clear();
    drawing[1].holes.reset();
    drawing[2].dash = std::vector<double>{1.234568, 0.5};
    drawing[3].dash.reset();
    drawing[3].dash_screen = false;
    drawing[4].text = "Xã Nghi Trường\nDòng 2";
    drawing[4].angle = static_cast<double>(359.9f);
    drawing[5].anchor = "sw";
    for (std::size_t i = 0; i < drawing.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(feature_json(got.features[i]), feature_json(drawing[i]));
    }
    // Both patterns share one entry of the table.
    auto members = members_of(slurp(tmp.path() / "a.ztd"));
    auto table = std::find_if(members.begin(), members.end(), [](auto& m) { return m.first == "dash_table.npy"; });
    // The polygon and the line differ in dash_screen, yet one row is enough because that flag has
    // a column of its own outside the table.
    EXPECT_EQ(npy::parse(table->second, "dash_table").data, "[[1.234568, 0.5]]");
}

TEST(RoundTrip, ColourPacksAsOneInteger) {
    auto bytes = ztd_bytes(sample_drawing());
    auto members = members_of(bytes);
    auto color = std::find_if(members.begin(), members.end(), [](auto& m) { return m.first == "color.npy"; });
    npy::Array a = npy::parse(color->second, "color");
    std::int32_t first, second;
    // Copied out with memcpy because the data is a view of plain bytes, which need not be aligned
    // for an integer.
    std::memcpy(&first, a.data.data(), 4);
    std::memcpy(&second, a.data.data() + 4, 4);
    // Red is in the highest of three bytes: 255 * 65536 + 0 * 256 + 128 = 16711808. The second
    // feature has no colour and gets -1.
    EXPECT_EQ(first, 16711808);
    EXPECT_EQ(second, -1);
}

TEST(RoundTrip, EmptyDrawingAndEmptySources) {
    ZtdContent empty = load_ztd_bytes(ztd_bytes({}));
    EXPECT_TRUE(empty.features.empty());
    // Even with no features and no record from the caller, the version is written.
    EXPECT_EQ(empty.record.dump(), R"({"version":6})");

    std::vector<Feature> dgn{Feature(Kind::line, "Level 1", {{0, 0}, {1, 1}}),
                             Feature(Kind::point, "Level 2", {{3, 3}})};
    auto bytes = ztd_bytes(dgn);
    for (const auto& [name, member] : members_of(bytes))
        if (name == "sources.npy") {
            // When all sources are empty the member holds no bytes at all, and the features still
            // read back with an empty source.
            EXPECT_EQ(npy::parse(member, name).data.size(), 0u);
        }
    auto back = load_ztd_bytes(bytes).features;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].source, "");
    EXPECT_EQ(back[1].layer, "Level 2");
}

TEST(RoundTrip, SourceColumnWidensAt256Names) {
    // The empty source of the first feature counts as a name too. Indexes for 256 names would
    // still fit in a byte, but the switch goes by the count: fewer than 256 names use one byte,
    // 256 or more use four.
    for (int names : {255, 256}) {
        SCOPED_TRACE(names);
        std::vector<Feature> fs;
        for (int i = 0; i < names; ++i) {
            Feature f(Kind::point, "L", {{double(i), 0}});
            f.source = i == 0 ? "" : "S" + std::to_string(i);
            fs.push_back(f);
        }
        auto bytes = ztd_bytes(fs);
        for (const auto& [name, member] : members_of(bytes))
            if (name == "source.npy") {
                EXPECT_EQ(npy::descr(npy::parse(member, name).dtype), names < 256 ? "|u1" : "<i4");
            }
        auto back = load_ztd_bytes(bytes).features;
        EXPECT_EQ(back.back().source, "S" + std::to_string(names - 1));
    }
}

TEST(RoundTrip, TextThatIsNotUtf8IsRepairedRatherThanMakingAnUnreadableFile) {
    Feature t(Kind::text, "L\xff", {{0, 0}});
    // \xc3 opens a two-byte sequence that the bracket cannot finish. Only the bad byte becomes
    // U+FFFD, stored as EF BF BD, and the bracket stays.
    t.text = "a\xc3(b";
    auto back = load_ztd_bytes(ztd_bytes({t}, {{"source", "x\xfe"}}));
    EXPECT_EQ(back.features[0].text, "a\xEF\xBF\xBD(b");
    EXPECT_EQ(back.features[0].layer, "L\xEF\xBF\xBD");
    EXPECT_EQ(back.record["source"], "x\xEF\xBF\xBD");
}

// Our files must open with numpy itself, member by member.
TEST(RoundTrip, NumpyLoadsOurFiles) {
    std::string python;
    // Each candidate is tried by importing numpy, so an interpreter without it is passed over. If
    // none works the test is skipped, not failed.
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(candidate) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    if (python.empty()) GTEST_SKIP() << "python3 with numpy is not installed";
    TempDir tmp;
    fs::path file = tmp.path() / "n.ztd";
    save_ztd(file, sample_drawing(), {{"source", "bản đồ"}});
    fs::path out = tmp.path() / "out.txt";
    // Loading with allow_pickle=False makes numpy refuse object arrays, so success also shows that
    // the members are plain data. The script writes types, shapes and some decoded values to a
    // JSON file, which the test reads back.
    std::string script =
        "import json, sys, numpy\n"
        "z = numpy.load(sys.argv[1], allow_pickle=False)\n"
        "r = {k: [z[k].dtype.str, list(z[k].shape)] for k in z.files}\n"
        "r['order'] = z.files\n"
        "r['coords0'] = z['coords'][2].tolist()\n"
        "r['meta'] = json.loads(z['meta'].tobytes().decode('utf-8'))\n"
        "r['layers'] = z['layers'].tobytes().decode('utf-8').split('\\x1f')\n"
        "open(sys.argv[2], 'w', encoding='utf-8').write(json.dumps(r, ensure_ascii=False))\n";
    spit(tmp.path() / "check.py", script);
    std::string cmd = python + " " + (tmp.path() / "check.py").string() + " " + file.string() + " " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    json r = json::parse(slurp(out));
    // numpy lists the members in archive order with the .npy ending removed, so this fixes the
    // order in which they are written.
    EXPECT_EQ(r["order"],
              json({"kind",       "layer",      "color",     "height",      "source",     "npts",        "coords",
                    "angle",      "anchor",     "texts",     "layers",      "sources",    "dash_idx",    "dash_screen",
                    "dash_table", "hole_owner", "hole_npts", "hole_coords", "hatch_kind", "hatch_lines", "meta"}));
    EXPECT_EQ(r["kind"], json({"|u1", {7}}));
    // One row for each of the 16 coordinates of all features together; npts tells how many belong
    // to each.
    EXPECT_EQ(r["coords"], json({"<f8", {16, 2}}));
    EXPECT_EQ(r["height"], json({"<f4", {7}}));
    EXPECT_EQ(r["hole_coords"], json({"<f8", {4, 2}}));
    EXPECT_EQ(r["coords0"], json({550100.0, 2300100.0}));
    EXPECT_EQ(r["meta"].dump(), R"({"source":"bản đồ","version":6})");
    // Seven features use five distinct layers. They are stored sorted by their UTF-8 bytes, which
    // puts names starting with Đ after the ASCII ones, and the separator inside the first name has
    // become a space.
    EXPECT_EQ(r["layers"], json({"A", "Chữ", "Thửa đất", "Điểm", "Đường"}));
}

// ------------------------------------------------------------------------ damaged files

struct Damage {
    const char* what;
    // Edits the members in place; the runner hands each case its own copy of a good archive's
    // members.
    std::function<void(std::vector<std::pair<std::string, std::string>>&)> apply;
    // A fragment of the message that names the cause, so that a file refused for some other reason
    // does not count as a pass.
    const char* expect_in_message;
};

// Throws for an unknown name, so a case aimed at a renamed member fails loudly rather than testing
// an undamaged file. The edits run outside the try block, so this cannot pass for a refusal.
std::string& member(std::vector<std::pair<std::string, std::string>>& ms, const std::string& name) {
    for (auto& m : ms)
        if (m.first == name) return m.second;
    throw std::runtime_error("no member " + name);
}

TEST(DamagedFiles, AreRefusedWithAClearError) {
    // Each case breaks one rule and keeps the rest plausible. In the first, 28 zero bytes are
    // seven four-byte values, the right count and size for the layer column, so only the element
    // type is wrong.
    const std::vector<Damage> cases = {
        {"layer of another type",
         [](auto& ms) { member(ms, "layer.npy") = npy_member(npy::Dtype::f4, std::string(28, '\0'), 7); },
         "kiểu dữ liệu"},
        {"shape longer than the data",
         [](auto& ms) { member(ms, "color.npy") = npy::header(npy::Dtype::i4, 8) + std::string(28, '\0'); },
         "kích thước"},
        {"object dtype",
         [](auto& ms) {
             // '|O' stands for Python objects, which have no fixed byte layout to read.
             member(ms, "layer.npy") = custom_npy("{'descr': '|O', 'fortran_order': False, 'shape': (7,), }", "");
         },
         "'|O'"},
        {"unknown NPY version", [](auto& ms) { member(ms, "kind.npy")[6] = '\x04'; }, "phiên bản NPY"},
        {"a shape that is a number",
         [](auto& ms) {
             // In Python (7) is just a number, and only (7,) is a tuple with one element. The
             // seven data bytes are right, so the header alone is at fault.
             member(ms, "kind.npy") =
                 custom_npy("{'descr': '|u1', 'fortran_order': False, 'shape': (7), }", std::string(7, '\0'));
         },
         "phần đầu"},
        {"texts not UTF-8", [](auto& ms) { member(ms, "texts.npy") = u1("x\x1f\xc3("); }, "UTF-8"},
        {"meta not JSON", [](auto& ms) { member(ms, "meta.npy") = u1("{\"version\": 6"); }, "JSON"},
        {"meta not an object", [](auto& ms) { member(ms, "meta.npy") = u1("[6]"); }, "đối tượng"},
        {"meta not UTF-8", [](auto& ms) { member(ms, "meta.npy") = u1("{\"a\": \"\xe1\x80\"}"); }, "UTF-8"},
        {"meta nested too deep",
         [](auto& ms) {
             // The brackets balance, so the text is well-formed JSON and only its depth is wrong.
             member(ms, "meta.npy") = u1("{\"a\": " + std::string(5000, '[') + std::string(5000, ']') + "}");
         },
         "sâu"},
        {"kind code outside the table", [](auto& ms) { member(ms, "kind.npy").back() = '\x07'; }, "loại"},
        {"layer index out of range",
         [](auto& ms) {
             // The other six indexes are valid, which leaves the -1 at the end as the only reason
             // to refuse.
             member(ms, "layer.npy") = npy_member(npy::Dtype::i4, raw<std::int32_t>({0, 0, 0, 0, 0, 0, -1}), 7);
         },
         "lớp"},
        {"source index out of range", [](auto& ms) { member(ms, "source.npy").back() = '\x09'; }, "nguồn"},
        {"npts summing past coords",
         [](auto& ms) {
             // The last count is 2 where the sample has 1, so the sum is 17 against 16 stored
             // coordinates.
             member(ms, "npts.npy") = npy_member(npy::Dtype::i4, raw<std::int32_t>({4, 4, 3, 2, 1, 1, 2}), 7);
         },
         "số điểm"},
        {"negative npts",
         [](auto& ms) {
             // These counts add up to 15, so the total is wrong as well, but the message has to
             // name the negative count.
             member(ms, "npts.npy") = npy_member(npy::Dtype::i4, raw<std::int32_t>({4, 4, 3, 2, 1, 2, -1}), 7);
         },
         "âm"},
        {"coords not pairs",
         [](auto& ms) { member(ms, "coords.npy") = npy_member(npy::Dtype::f8, std::string(120, '\0'), 15); }, "chiều"},
        {"coords in Fortran order",
         [](auto& ms) {
             // The space after True keeps the replacement five characters long, so the header
             // length stays right and the data still starts at the same place.
             std::string& c = member(ms, "coords.npy");
             c.replace(c.find("False"), 5, "True ");
         },
         "fortran_order"},
        {"fewer texts than text features", [](auto& ms) { member(ms, "texts.npy") = u1("x"); }, "chữ"},
        {"hole owner out of range",
         [](auto& ms) { member(ms, "hole_owner.npy") = npy_member(npy::Dtype::i4, raw<std::int32_t>({7}), 1); }, "lỗ"},
        {"dash index beyond the table",
         [](auto& ms) {
             // The table has a single entry, index 0, so 1 is the first index past its end.
             member(ms, "dash_idx.npy") = npy_member(npy::Dtype::i4, raw<std::int32_t>({0, -1, 0, -1, -1, -1, 1}), 7);
         },
         "mẫu nét"},
        {"hatch lines of the wrong shape", [](auto& ms) { member(ms, "hatch_lines.npy") = u1("{\"0\": [[1, 2]]}"); },
         "hatch_lines"},
        {"dash table not JSON", [](auto& ms) { member(ms, "dash_table.npy") = u1("[[1.0,]]"); }, "dash_table"},
        {"required member missing",
         [](auto& ms) { std::erase_if(ms, [](auto& m) { return m.first == "coords.npy"; }); },
         "thiếu thành phần coords"},
        {"group member missing",
         [](auto& ms) { std::erase_if(ms, [](auto& m) { return m.first == "hatch_kind.npy"; }); },
         "thiếu thành phần hatch_kind"},
    };
    const auto good = members_of(ztd_bytes(sample_drawing()));
    // Shows that unpacking and repacking alone do no harm, so a refusal below is due to the
    // damage.
    ASSERT_NO_THROW(load_ztd_bytes(archive_of(good)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ms = good;
        c.apply(ms);
        try {
            load_ztd_bytes(archive_of(ms));
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect_in_message), std::string::npos) << e.what();
        }
    }
}

// Offset of a member's central directory entry in an archive written by zip::Writer.
std::size_t central_entry(const std::string& archive, const std::string& name) {
    std::size_t pos = archive.find("PK\x01\x02");
    while (pos != std::string::npos) {
        // The name follows the 46 fixed bytes of an entry. Comparing it finds the wanted member
        // and also passes over a signature that merely turns up in compressed data.
        if (archive.compare(pos + 46, name.size(), name) == 0) return pos;
        pos = archive.find("PK\x01\x02", pos + 4);
    }
    throw std::runtime_error("no entry");
}

// ZIP numbers are stored low byte first: 2000 is 0x7D0 and is written as D0 07 00 00. The four
// bytes are overwritten, so the archive keeps its length and its offsets stay true.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(DamagedFiles, ContainerLiesAreCaughtWithoutTrustingDeclaredSizes) {
    // These cases change a finished archive in place, because packing the members again would
    // write correct sizes and checksums.
    const std::string good = ztd_bytes(sample_drawing());
    struct Lie {
        const char* what;
        std::size_t field;  // offset in the central entry
        std::uint32_t value;
        const char* expect;
    };
    // In a ZIP directory entry, offset 10 holds the method, 16 the checksum, 20 the compressed
    // size, 24 the unpacked size and 42 the position of the local header. The coordinates unpack
    // to 256 bytes plus a header, so 2000 claims too much and 10 too little.
    const Lie lies[] = {
        {"size larger than the data", 24, 2000, "ngắn hơn"},
        {"size smaller than the data", 24, 10, "dài hơn"},
        {"size no deflated data of this size may unpack to", 24, 0xFFFFFFF0u, "kích thước vô lý"},
        {"wrong checksum", 16, 0x12345678u, "CRC"},
        {"compressed size past the end", 20, 0x7FFFFFFFu, "cắt cụt"},
        {"unknown method", 10, 12, "kiểu nén"},
        {"local header offset past the end", 42, 0x7FFFFFFFu, "ngoài tệp"},
    };
    for (const auto& lie : lies) {
        SCOPED_TRACE(lie.what);
        std::string bad = good;
        std::size_t at = central_entry(bad, "coords.npy") + lie.field;
        // The method field has only two bytes; writing four would also change the time field that
        // follows it.
        if (lie.field == 10)
            bad[at] = static_cast<char>(lie.value), bad[at + 1] = 0;
        else
            put32(bad, at, lie.value);
        try {
            load_ztd_bytes(bad);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(lie.expect), std::string::npos) << e.what();
        }
    }
}

TEST(DamagedFiles, FilesThatWouldUnpackOrBuildBeyondWhatTheyHoldOrMemoryAllowsAreRefusedFirst) {
    // Made by crafted/make_hostile_ztd.py; each is refused before the large part is inflated
    // or built, with a sentence that says why.
    const struct {
        const char* file;
        // Only the start is compared, because the size at the end of the last message is an
        // estimate and may change.
        std::string message_start;
    } rows[] = {
        {"inflate_bomb.ztd",
         "File .ztd bị hỏng: thành phần coords khai báo 67.1 MB, nhiều hơn số phần tử mà các thành phần khác cho "
         "biết."},
        {"coords_beyond_npts.ztd",
         "File .ztd bị hỏng: thành phần coords khai báo 8.4 MB, nhiều hơn số phần tử mà các thành phần khác cho biết."},
        // A tebibyte of copied layer names: more than any machine holds.
        {"long_layer_name.ztd", "Không đủ bộ nhớ để đọc bản vẽ này (cần khoảng 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        try {
            load_ztd(DATA / "crafted" / row.file);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(row.message_start)) << e.what();
        }
    }

    // A real drawing that compresses far better than most still reads: 100,000 points on a
    // grid, one layer, no texts.
    std::vector<Feature> grid;
    // Columns come from i % 1000 and rows from the integer division i / 1000, which gives 1000 by
    // 100 points. This guards the other side of the limits: very regular data has to load as well.
    for (int i = 0; i < 100000; ++i) grid.emplace_back(Kind::point, "MOC", Ring{{500000.0 + i % 1000, 2e6 + i / 1000}});
    TempDir tmp;
    save_ztd(tmp.path() / "grid.ztd", grid);
    EXPECT_EQ(load_ztd(tmp.path() / "grid.ztd").features.size(), grid.size());
}

// Drawings of every shape class our readers make, each far more regular than most, large
// enough that what they unpack to is tens or a thousand times their file: whatever save
// writes, load reads back.
TEST(Saving, EveryShapeClassReopensHoweverWellItCompresses) {
    const struct {
        const char* what;
        // A function rather than a ready list, so each large drawing is built only when its row
        // runs and is freed before the next one.
        std::vector<Feature> (*make)();
    } rows[] = {
        {"400,000 short lines repeating a 20 by 20 pattern",
         [] {
             std::vector<Feature> fs;
             // The position repeats after 20 * 20 = 400 lines, so the same 400 lines occur a
             // thousand times.
             for (int i = 0; i < 400000; ++i) {
                 const double x = 500000.0 + i % 20, y = 2e6 + (i / 20) % 20;
                 fs.emplace_back(Kind::line, "RANH THUA", Ring{{x, y}, {x + 0.5, y}});
             }
             return fs;
         }},
        {"500,000 points on a grid",
         [] {
             std::vector<Feature> fs;
             for (int i = 0; i < 500000; ++i)
                 fs.emplace_back(Kind::point, "MOC", Ring{{500000.0 + i % 1000, 2e6 + i / 1000}});
             return fs;
         }},
        {"600,000 points at one place",
         [] {
             return std::vector<Feature>(600000, Feature(Kind::point, "MOC", Ring{{500000.0, 2e6}}));
         }},
        {"three texts of eight million letters",
         [] {
             std::vector<Feature> fs;
             // Each text is one letter repeated, a different one for each of the three, so a
             // mix-up between texts would show.
             for (int i = 0; i < 3; ++i) {
                 Feature t(Kind::text, "CHU", Ring{{500000.0 + i, 2e6}});
                 t.text = std::string(8'000'000, static_cast<char>('a' + i));
                 fs.push_back(std::move(t));
             }
             return fs;
         }},
        {"200,000 layers of one point each",
         [] {
             std::vector<Feature> fs;
             // Counting from 1000000 gives all the names the same length, while no two are equal.
             for (int i = 0; i < 200000; ++i)
                 fs.emplace_back(Kind::point, "Lớp " + std::to_string(1000000 + i), Ring{{500000.0, 2e6 + i}});
             return fs;
         }},
        {"100,000 hatched polygons with a hole and a line pattern",
         [] {
             Feature p(Kind::polygon, "DAT", Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
             p.holes = std::vector<Ring>{Ring{{2, 2}, {4, 2}, {4, 4}, {2, 2}}};
             p.dash = std::vector<double>{1.0, 0.5};
             p.hatch = std::vector<HatchLine>{{45.0, 0.0, 0.0, 0.0, 1.0, {}}};
             return std::vector<Feature>(100000, p);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<Feature> drawing = row.make();
        const std::string bytes = ztd_bytes(drawing, {{"source", "x.dxf"}});
        ZtdContent back;
        ASSERT_NO_THROW(back = load_ztd_bytes(bytes));
        ASSERT_EQ(back.features.size(), drawing.size());
        // Comparing half a million features as JSON would be slow, so only every 997th is checked.
        // That step shares no factor with the 20 and 1000 by which the patterns repeat, so the
        // samples fall on different positions within them.
        for (std::size_t i = 0; i < drawing.size(); i += 997)
            ASSERT_EQ(feature_json(back.features[i]), feature_json(drawing[i])) << i;
        // The steps rarely end on the last feature, where an error in running offsets would be
        // most likely to show, so it is compared separately.
        EXPECT_EQ(feature_json(back.features.back()), feature_json(drawing.back()));
    }
}

TEST(DamagedFiles, AProjectNeedingMoreMemoryThanTheProcessMayHaveIsRefusedBeforeItIsUnpacked) {
    // A null result means the limit can be used here; otherwise the text gives the reason for
    // skipping.
    if (const char* why = testing::AddressSpaceLimit::unusable()) GTEST_SKIP() << why;
    // Half a million points: a hundred kilobytes of file, over a hundred megabytes of features.
    std::string bytes;
    {
        // The drawing lives in an inner block so that its memory is released before the limit is
        // set and only the packed bytes remain.
        const std::vector<Feature> drawing(500'000, Feature(Kind::point, "MOC", Ring{{500000.0, 2e6}}));
        bytes = ztd_bytes(drawing);
    }
    try {
        // 48u << 20 is 48 MiB. The limit is declared inside the try block, so it has been lifted
        // by the time the handler builds its strings.
        const testing::AddressSpaceLimit limit(0, 48u << 20);
        load_ztd_bytes(bytes);
        ADD_FAILURE() << "accepted";
    } catch (const OutOfMemory& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Không đủ bộ nhớ để đọc bản vẽ này (cần khoảng ")) << e.what();
    }
}

// Every cut of a real file, and every single-byte change, gives features or an Error.
TEST(DamagedFiles, TruncatedOrFlippedBytesNeverCrash) {
    const std::string good = slurp(DATA / "all_kinds.ztd");
    // Starts with an empty input and stops one byte short of the whole file. The end record of a
    // ZIP archive comes last, so each cut damages it, and an Error is required every time.
    for (std::size_t len = 0; len < good.size(); ++len)
        EXPECT_THROW(load_ztd_bytes(std::string_view(good).substr(0, len)), Error) << len;
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        // XOR with a value other than zero changes the byte every time, so no pass tests the good
        // file by accident.
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        // Some changed bytes do no harm, so loading is allowed to succeed. An exception other than
        // Error is not caught and fails the test.
        try {
            load_ztd_bytes(bad);
        } catch (const Error&) {
        }
    }
}

TEST(DamagedFiles, FuzzerFindingsStayFixed) {
    // The fuzzing build skips the CRC check, so a finding is kept twice: as found (the CRC
    // refuses it here) and with its CRCs made right, which reaches the code it once broke.
    struct Row {
        const char* file;
        std::string error;     // empty: it loads
        std::size_t features;  // when it loads
    };
    const Row rows[] = {
        {"dash_table_unrounded.ztd", "File .ztd bị hỏng: thành phần meta.npy sai mã kiểm tra CRC.", 0},
        {"dash_table_unrounded_sound_crc.ztd", "", 23},
    };
    std::size_t files = 0;
    // The comparison adds 1 for each .ztd file, so a finding put into the folder without a row
    // here is noticed.
    for (const auto& entry : fs::directory_iterator(DATA / "fuzz")) files += entry.path().extension() == ".ztd";
    EXPECT_EQ(files, std::size(rows)) << "every kept finding needs its row";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string bytes = slurp(DATA / "fuzz" / r.file);
        if (!r.error.empty()) {
            try {
                load_ztd_bytes(bytes);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), r.error);
            }
            continue;
        }
        ZtdContent c = load_ztd_bytes(bytes);
        EXPECT_EQ(c.features.size(), r.features);
        // Dash lengths no writer of ours would round to: read back exactly as stored.
        bool found = false;
        // Rounding to six decimals would turn 3e-86 into 0. Finding it intact shows that rounding
        // belongs to saving and is not repeated on loading.
        for (const Feature& f : c.features)
            found = found || (f.dash && *f.dash == std::vector<double>{3.0, 1.5, 3e-86, 5e-86, 3e-86, 0.007812});
        EXPECT_TRUE(found);
    }
}

// ------------------------------------------------------------------------ saving

TEST(Saving, FailureLeavesTheExistingFileUntouched) {
    TempDir tmp;
    const fs::path target = tmp.path() / "project.ztd";
    save_ztd(target, sample_drawing());
    const std::string before = slurp(target);

#ifndef _WIN32  // Windows has no file size limit to stand in for a full disk
    {
        // Even an empty drawing needs more than 64 bytes, so the write breaks off part way. The
        // inner block lifts the limit before the checks that follow.
        testing::FileSizeLimit limit(64);  // the new file cannot be written whole
        EXPECT_THROW(save_ztd(target, {}), Error);
    }
#endif
    EXPECT_EQ(slurp(target), before);
    // A failed save also has to clear away its temporary file, not just spare the target.
    EXPECT_EQ(testing::temp_files_in(tmp.path()), std::vector<std::string>{});

    // The record has to be a JSON object. An array is refused, and the next line shows that the
    // existing file was not touched.
    EXPECT_THROW(save_ztd(target, {}, ZtdRecord::array({1, 2})), Error);
    EXPECT_EQ(slurp(target), before);
    // The parent folder does not exist, and saving reports that as an error rather than creating
    // it.
    EXPECT_THROW(save_ztd(tmp.path() / "missing" / "x.ztd", {}), Error);
    EXPECT_EQ(load_ztd(target).features.size(), sample_drawing().size());
}

TEST(Saving, RecordKeepsCallerOrderAndVersionPlace) {
    auto bytes = ztd_bytes({}, {{"version", 1}, {"b", "ồ"}, {"a", 0.1}});
    std::string meta;
    for (const auto& [name, m] : members_of(bytes))
        if (name == "meta.npy") meta = std::string(npy::parse(m, name).data);
    // Compared as text, since parsing would hide what matters here: version keeps its first place
    // with the new value, Vietnamese letters are not escaped, and a space follows each comma and
    // colon.
    EXPECT_EQ(meta, R"({"version": 6, "b": "ồ", "a": 0.1})");
}

// ------------------------------------------------------------------------ validity check

TEST(IsValidZtd, AnswersWithoutThrowing) {
    TempDir tmp;
    EXPECT_FALSE(is_valid_ztd(tmp.path() / "missing.ztd"));
    EXPECT_FALSE(is_valid_ztd(DATA / "not_zip.ztd"));
    // A folder passed in place of a file also has to give false, not an exception.
    EXPECT_FALSE(is_valid_ztd(tmp.path()));
    zip::Writer w(1);
    // A well-formed archive with no meta member, so being a readable ZIP is not enough.
    w.add("kind.npy", {"x"});
    spit(tmp.path() / "nometa.ztd", w.finish());
    EXPECT_FALSE(is_valid_ztd(tmp.path() / "nometa.ztd"));
    save_ztd(tmp.path() / "ok.ztd", sample_drawing());
    EXPECT_TRUE(is_valid_ztd(tmp.path() / "ok.ztd"));
}

// ------------------------------------------------------------------------ cache

TEST(Cache, NameFollowsPathCaseInsensitivelyAndTheDrawingsTimeAndSize) {
    const fs::path p = platform::path_from_utf8("/srv/Bản Đồ/QH.DWG");
    const std::string base = cache_name(p, 1700000000, 1000);
    // The capitals include Đ and Ồ, so case folding has to cover Vietnamese letters and not just
    // ASCII.
    EXPECT_EQ(base, cache_name(platform::path_from_utf8("/srv/bản đồ/qh.dwg"), 1700000000, 1000));
    EXPECT_NE(base, cache_name(p, 1700000001, 1000));
    EXPECT_NE(base, cache_name(p, 1700000000, 1001));
    // Time, size and format version are readable at the end of the name, so a new format version
    // would not pick up files cached by an old one.
    EXPECT_TRUE(base.ends_with("_1700000000_1000_v6.ztd")) << base;
}

TEST(Cache, PathForADrawingLivesInTheCacheFolderAndFollowsItsChanges) {
    TempDir tmp;
    // Declared after tmp, so the variable is restored before the folder it points to is deleted.
    ScopedLocalAppData env(tmp.path());
    const fs::path drawing = tmp.path() / "ban_do.dxf";
    spit(drawing, "0\nEOF\n");
    const auto t = fs::file_time_type::clock::now();
    // The time is set explicitly so that the later step is a full second; names carry whole
    // seconds and would not show a smaller change.
    fs::last_write_time(drawing, t);
    fs::path first = cache_path_for(drawing);
    EXPECT_EQ(first.parent_path(), tmp.path() / "do2vur" / "cache");
    EXPECT_TRUE(fs::is_directory(first.parent_path()));
    // The path is normalised before it is hashed or named, so another spelling of the same file
    // gets the same cache entry.
    EXPECT_EQ(cache_path_for(tmp.path() / "." / "ban_do.dxf"), first);
    fs::last_write_time(drawing, t + std::chrono::seconds(1));
    EXPECT_NE(cache_path_for(drawing), first);
    EXPECT_THROW(cache_path_for(tmp.path() / "missing.dxf"), Error);
}

TEST(Cache, PruningKeepsTheNewestFilesOnly) {
    TempDir tmp;
    ScopedLocalAppData env(tmp.path());
    const fs::path dir = cache_dir();
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 25; ++i) {
        fs::path f = dir / ("c" + std::to_string(i) + "_v6.ztd");
        spit(f, "x");
        // The times are set by hand because files written this quickly could share one: c0 is 100
        // minutes old and c24 is 76.
        fs::last_write_time(f, now - std::chrono::minutes(100 - i));  // c24 is the newest
    }
    spit(dir / "old.ztd.tmp", "x");
    // Far older than the rest, yet it has to survive, because pruning looks only at finished .ztd
    // files.
    fs::last_write_time(dir / "old.ztd.tmp", now - std::chrono::hours(100));
    clear_old_cache();
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    std::set<std::string> want{"old.ztd.tmp"};
    // The default keeps 20 files, so of the 25 the oldest five, c0 to c4, are gone.
    for (int i = 5; i < 25; ++i) want.insert("c" + std::to_string(i) + "_v6.ztd");
    EXPECT_EQ(left, want);
    clear_old_cache(3);
    // Keeping three leaves c22, c23 and c24, so these two lines check both sides of the cut.
    EXPECT_FALSE(fs::exists(dir / "c21_v6.ztd"));
    EXPECT_TRUE(fs::exists(dir / "c22_v6.ztd"));
}

// ------------------------------------------------------------------------ JSON lines

TEST(FeatureJson, NumbersReadBackExactlyInPythonsForm) {
    // The text is the shortest one that reads back as the same double. The rows sit on both sides
    // of the switches to exponents: 0.0001 is written out but 1e-05 is not, and 1e15 is written
    // out but 1e+16 is not. Exponents have at least two digits, and whole numbers keep their .0.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {550000.0, "550000.0"},
        {0.1, "0.1"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {3e-06, "3e-06"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e-300, "1e-300"},
        {0.10000000149011612, "0.10000000149011612"},
        {586512.3000000002, "586512.3000000002"},
        {-2.5e-7, "-2.5e-07"},
        {1.5e300, "1.5e+300"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {std::nan(""), "NaN"},
    };
    for (const auto& [v, text] : cases) {
        std::string out;
        append_json_number(out, v);
        EXPECT_EQ(out, text);
    }
}

TEST(FeatureJson, StringsAreEscapedLikePythonsJson) {
    std::string out;
    // By default, control characters below a space are escaped, while \x7f and letters outside
    // ASCII go through unchanged.
    append_json_string(out, "a\"b\\c\n\x1f\x7f đ");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u001f\x7f đ\"");
    out.clear();
    // With the third argument true, the output is plain ASCII. The emoji U+1F600 lies beyond four
    // hex digits and so becomes the surrogate pair d83d and de00, and \x7f is escaped too.
    append_json_string(out, "đ😀\x7f", true);
    EXPECT_EQ(out, "\"\\u0111\\ud83d\\ude00\\u007f\"");
}

TEST(FeatureJson, OneLineInTheAgreedKeyOrder) {
    Feature f(Kind::polygon, "Thửa", {{1, 2}, {3, 4}, {5, 6}, {1, 2}});
    f.color = Rgb{1, 2, 3};
    f.labels = {"12"};
    f.source = "HATCH_PATTERN";
    f.dash = std::vector<double>{2, 1};
    f.holes = std::vector<Ring>{{{0, 0}, {1, 0}, {0, 0}}};
    f.hatch = std::vector<HatchLine>{{45, 0, 0, 1, -1, {0.5, -0.25}}};
    // The whole line is compared, so the order of keys, the spacing and the .0 on whole numbers
    // are all fixed. Other tests here compare features through this text, and a field missing from
    // it would go unchecked there.
    EXPECT_EQ(
        feature_json(f),
        R"({"kind": "polygon", "layer": "Thửa", "coords": [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0], [1.0, 2.0]], )"
        R"("text": "", "color": [1, 2, 3], "height": 0.0, "labels": ["12"], "source": "HATCH_PATTERN", )"
        R"("angle": 0.0, "anchor": "sw", "dash": [2.0, 1.0], "dash_screen": false, )"
        R"("holes": [[[0.0, 0.0], [1.0, 0.0], [0.0, 0.0]]], "hatch": [[45.0, 0.0, 0.0, 1.0, -1.0, [0.5, -0.25]]]})");
    Feature plain(Kind::point, "0", {{0, 0}});
    // A feature without colour, dash, holes or hatch still writes those keys, with null as their
    // value, so each line has the same set of keys.
    EXPECT_NE(feature_json(plain).find(R"("color": null, )"), std::string::npos);
    EXPECT_NE(feature_json(plain).find(R"("dash": null, "dash_screen": false, "holes": null, "hatch": null})"),
              std::string::npos);
}

}  // namespace
}  // namespace dovivi
