#include "desktop/app/export_workflow.hpp"

#include <gtest/gtest.h>

#include "desktop/app/qt_text.hpp"
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "core/model/error.hpp"
#include "core/readers/dxf_writer.hpp"
#include "core/store/project_file.hpp"
#include "core/store/zip_container.hpp"
#include "desktop/app/crs_panel.hpp"
#include "desktop/support/save_dialog_answer.hpp"
#include "desktop/support/window_fixture.hpp"
#include "support/cli_run.hpp"
#include "support/file_size_limit.hpp"

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;
using testing::answer_box;
using testing::answer_file_dialog;
using testing::read_text;
using testing::take_boxes;

const fs::path SAMPLE = fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf";

// The KML text of an export: doc.kml of a KMZ archive, or the file itself.
std::string kml_of(const fs::path& p) {
    const std::string bytes = read_text(p);
    if (bytes.rfind("PK", 0) != 0) return bytes;
    const auto entries = zip::read_directory(bytes);
    const zip::Entry* doc = zip::find(entries, "doc.kml");
    if (doc == nullptr) return {};
    return std::string(zip::extract(bytes, *doc).view());
}

// The identity of a file (its inode, or its file index on Windows): a new one each time a writer
// replaces it.
std::uint64_t inode(const fs::path& p) {
#ifdef _WIN32
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok ? (std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : 0;
#else
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
#endif
}

// Parcels in degrees around (105.25 E, 23.5 N), every coordinate exact in binary.
fs::path write_degrees(const fs::path& dir) {
    dxf::Writer w;
    w.layer("THUA", 7);
    dxf::Props props;
    props.layer = "THUA";
    const double d = 1.0 / 128;
    for (int i = -2; i < 2; ++i) {
        const double x = 105.25 + i * d / 2, y = 23.5 - d / 4;
        const Point square[] = {{x, y}, {x + d / 2, y}, {x + d / 2, y + d / 2}, {x, y + d / 2}};
        w.lwpolyline(square, true, props);
    }
    const fs::path p = dir / "do.dxf";
    w.save(p);
    return p;
}

// One parcel and `texts` number texts on a grid, the province named by one of them.
fs::path write_many_texts(const fs::path& dir, int texts) {
    dxf::Writer w("ANSI_1252", "AC1021");  // 2007 and later: texts are UTF-8
    w.layer("SO", 7);
    dxf::Props props;
    props.layer = "SO";
    const Point parcel[] = {{560000, 2070000}, {560400, 2070000}, {560400, 2070400}, {560000, 2070400}};
    w.lwpolyline(parcel, true, props);
    w.text({560010, 2070010}, 2.0, "UBND TỈNH NGHỆ AN", props);
    for (int i = 1; i < texts; ++i)
        w.text({560000 + (i % 200) * 2.0, 2070000 + (i / 200) * 2.0}, 0.5, std::to_string(i), props);
    const fs::path p = dir / "nhieu_chu.dxf";
    w.save(p);
    return p;
}

// Heights are stored as 32-bit floats in a project file.
bool same_feature(const Feature& a, const Feature& b) {
    return a.kind == b.kind && a.layer == b.layer && a.coords == b.coords && a.text == b.text && a.color == b.color &&
           float(a.height) == float(b.height) && a.labels == b.labels && a.angle == b.angle && a.anchor == b.anchor &&
           a.dash == b.dash && a.holes == b.holes && a.hatch == b.hatch;
}

class ExportTest : public testing::WindowTest {
  protected:
    ExportWorkflow* ew() const { return m_app->export_workflow(); }
    QPushButton* header_google_earth() const { return m_app->header_buttons()[4]; }

    // Exports through the dialog to target and declines opening it; the dialog's title.
    QString export_through_dialog(const fs::path& target) {
        QString title;
        answer_file_dialog(target, &title);
        m_app->export_kmz();
        wait_idle();
        EXPECT_EQ(answer_box(QMessageBox::No), QStringLiteral("Đã xuất KMZ. Mở bằng Google Earth ngay?"));
        return title;
    }
    // Clicks "🌏  Google Earth" and waits for the export, if one runs.
    void google_earth() {
        header_google_earth()->click();
        wait_idle();
    }
};

TEST_F(ExportTest, TheCardHoldsTheOptionsWithTheirDefaults) {
    EXPECT_EQ(ew()->labels_box()->text(), QStringLiteral("Gán số thửa, loại đất vào vùng"));
    EXPECT_EQ(ew()->text_box()->text(), QStringLiteral("Xuất cả chữ (nặng với bản đồ lớn)"));
    for (QCheckBox* b : {ew()->labels_box(), ew()->fill_box(), ew()->symbols_box(), ew()->tiles_box()})
        EXPECT_TRUE(b->isChecked()) << b->text().toStdString();
    EXPECT_FALSE(ew()->text_box()->isChecked());
    EXPECT_EQ(ew()->opacity_slider()->minimum(), 5);
    EXPECT_EQ(ew()->opacity_slider()->maximum(), 100);
    EXPECT_EQ(ew()->opacity_slider()->value(), 35);
    EXPECT_EQ(ew()->export_button()->text(), QStringLiteral("🌏  Xuất KMZ…"));
    EXPECT_EQ(ew()->open_button()->text(), QStringLiteral("🌏  Mở trong Google Earth"));
}

TEST_F(ExportTest, AnExportWritesTheSameKmlAsTheCommandLineTool) {
    load(SAMPLE);
    ASSERT_EQ(m_app->crs().province, "Nghệ An");
    const std::vector<std::string> layers = m_app->layers();
    ASSERT_GE(layers.size(), 3u);
    struct Row {
        const char* what;
        const char* target;
        bool labels, fill, symbols, tiles, text;
        int opacity;
        bool hide_first_layer;
        Point shift;
        std::vector<std::string> cli_flags;
    };
    const Row rows[] = {
        {"the defaults", "mac_dinh.kmz", true, true, true, true, false, 35, false, {0, 0}, {}},
        {"texts, no fill, no tiles",
         "chu.KMZ",
         true,
         false,
         true,
         false,
         true,
         60,
         false,
         {0, 0},
         {"--text", "--no-fill", "--no-tiles", "--opacity", "60"}},
        {"plain KML of some layers, shifted",
         "mot_phan.kml",
         false,
         true,
         false,
         true,
         false,
         5,
         true,
         {12.5, -7.25},
         {"--no-labels", "--keep-symbols", "--opacity", "5", "--shift", "12.5,-7.25"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ew()->labels_box()->setChecked(r.labels);
        ew()->fill_box()->setChecked(r.fill);
        ew()->symbols_box()->setChecked(r.symbols);
        ew()->tiles_box()->setChecked(r.tiles);
        ew()->text_box()->setChecked(r.text);
        ew()->opacity_slider()->setValue(r.opacity);
        std::set<std::string> visible(layers.begin(), layers.end());
        if (r.hide_first_layer) visible.erase(layers.front());
        m_app->map_view()->set_visible(visible);
        m_app->crs_panel()->set_shift(r.shift);

        const fs::path ours = m_env.root() / r.target;
        EXPECT_EQ(export_through_dialog(ours), QStringLiteral("Xuất KMZ"));
        ASSERT_TRUE(fs::exists(ours)) << log_text();
        // The letter case of the extension does not matter: .KMZ is an archive, .kml text.
        EXPECT_EQ(read_text(ours).rfind("PK", 0) == 0, ours.extension() != ".kml");
        EXPECT_TRUE(any_line(QStringLiteral("Đã xuất ") + QString::fromUtf8(r.target) +
                             QStringLiteral(" \\(\\d+\\.\\d MB, gán \\d+ nhãn\\)\\.")))
            << log_text();
        EXPECT_EQ(*ew()->last_output(), ours);

        const fs::path theirs = m_env.root() / (std::string("cli_") + r.target);
        std::vector<std::string> args = {"export", SAMPLE.string(), theirs.string(), "--province", "Nghệ An"};
        args.insert(args.end(), r.cli_flags.begin(), r.cli_flags.end());
        if (r.hide_first_layer) {
            std::string list;
            for (const std::string& l : visible) list += (list.empty() ? "" : ",") + l;
            args.insert(args.end(), {"--layers", list});
        }
        const auto cli = testing::run_cli(m_env.root(), args);
        ASSERT_EQ(cli.code, 0) << cli.err;
        const std::string kml = kml_of(ours);
        EXPECT_FALSE(kml.empty());
        EXPECT_TRUE(kml == kml_of(theirs)) << "the window's and the tool's KML differ";
    }
}

TEST_F(ExportTest, GoogleEarthReopensAnUnchangedCopyAndRewritesItAfterAnyChange) {
    load(SAMPLE);
    google_earth();
    const fs::path copy = ew()->google_earth_copy();
    EXPECT_EQ(copy, m_env.data() / "google_earth" / "sample.kmz");
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_TRUE(any_line(QStringLiteral("Đã tạo bản Google Earth \\(\\d+\\.\\d MB\\) – đang mở…")));
    ASSERT_TRUE(wait_opened(1));
    EXPECT_EQ(opened().back(), qpath(copy));

    // Nothing changed: reopened, not written.
    std::uint64_t written = inode(copy);
    google_earth();
    EXPECT_TRUE(has_line(QStringLiteral("Mở lại bản Google Earth đã xuất (không có thay đổi).")));
    EXPECT_EQ(inode(copy), written);
    ASSERT_TRUE(wait_opened(2));

    // Each change of what it depends on writes it again.
    const std::vector<std::function<void()>> changes = {
        [&] { ew()->opacity_slider()->setValue(50); },
        [&] { load(SAMPLE); },  // the drawing read again
        [&] {
            auto visible = m_app->map_view()->get_visible();
            visible.erase(visible.begin());
            m_app->map_view()->set_visible(visible);
        },
        [&] {
            m_app->map_view()->on_calibrate({560100, 2070100}, {560110, 2070100});
        },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        changes[i]();
        google_earth();
        EXPECT_NE(inode(copy), written);
        written = inode(copy);
    }

    // An export to a file of the user's choice with other options leaves the copy's key alone;
    // the next click writes the copy again with those options.
    ew()->labels_box()->setChecked(false);
    export_through_dialog(m_env.root() / "rieng.kmz");
    EXPECT_EQ(inode(copy), written);
    m_app->log_panel()->clear();
    google_earth();
    EXPECT_NE(inode(copy), written);
    EXPECT_EQ(kml_of(copy), kml_of(m_env.root() / "rieng.kmz"));
}

TEST_F(ExportTest, OpenInGoogleEarthBeforeAnyExportRunsTheOneClickExport) {
    load(SAMPLE);
    ew()->open_button()->click();
    wait_idle();
    ASSERT_TRUE(wait_opened(1));
    EXPECT_EQ(opened().back(), QString::fromStdString(ew()->google_earth_copy().string()));
}

TEST_F(ExportTest, WithoutAProgramForKmzTheDownloadPageIsOffered) {
    load(SAMPLE);
    // No opener at all on the way.
    fs::create_directories(m_env.root() / "empty");
    std::optional<testing::ScopedEnv> no_opener;
    no_opener.emplace("PATH", (m_env.root() / "empty").string());
    google_earth();
    EXPECT_TRUE(fs::exists(ew()->google_earth_copy()));
    // The browser is back before the answer: the download page opens in it.
    no_opener.reset();
    EXPECT_EQ(answer_box(QMessageBox::Yes, 0),
              QStringLiteral("Máy chưa cài Google Earth Pro.\n\nMở trang tải Google Earth Pro?"));
    ASSERT_TRUE(wait_opened(1));
    EXPECT_EQ(opened(), QStringList{QStringLiteral("http://earth.test/earth/about/versions/#earth-pro")});
}

TEST_F(ExportTest, ThePreviewOpensGoogleMapsAtTheCentreAndWarnsOutsideVietnam) {
    load(write_degrees(m_env.root()));
    ASSERT_EQ(m_app->crs().mode, "WGS84 (độ)");
    m_app->crs_panel()->preview_button()->click();
    EXPECT_TRUE(has_line(QStringLiteral("Tâm bản đồ: 23.500000, 105.250000"))) << log_text();
    ASSERT_TRUE(wait_opened(1));
    EXPECT_EQ(
        opened().back(),
        QStringLiteral("http://maps.test/maps/@?api=1&map_action=map&center=23.5,105.25&zoom=15&basemap=satellite"));

    // Axes swapped the wrong way put the drawing off the earth: the preview and the export
    // both refuse with the reason, and nothing is opened or written.
    m_app->crs_panel()->swap_box()->click();
    const QString off =
        QStringLiteral("Lỗi tọa độ: phạm vi bản vẽ không đặt được lên bản đồ (tọa độ quá lớn hoặc sai hệ tọa độ).");
    m_app->crs_panel()->preview_button()->click();
    header_google_earth()->click();
    const QStringList boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 2);
    for (const QString& b : boxes) EXPECT_TRUE(b.startsWith(off + QStringLiteral("\n\nChi tiết lỗi đã lưu tại:\n")));
    EXPECT_FALSE(fs::exists(ew()->google_earth_copy()));
    EXPECT_EQ(opened().size(), 1);

    // A wrong meridian puts a VN-2000 drawing outside Vietnam: logged as a warning.
    load(SAMPLE);
    m_app->crs_panel()->meridian_field()->setText(QStringLiteral("99"));
    m_app->crs_panel()->preview_button()->click();
    EXPECT_TRUE(
        any_line(QStringLiteral("Tâm bản đồ: 18\\.\\d{6}, 99\\.\\d{6} — NGOÀI VIỆT NAM, kiểm tra lại tỉnh / Đảo "
                                "X/Y")))
        << log_text();
}

// A sheet on a local grid has no place on the map: the preview, the export and the map view's
// imagery refuse alike, as the command-line tool does, until a province is chosen for it.
TEST_F(ExportTest, ALocalDrawingIsPlacedNowhereUntilASystemIsChosen) {
    dxf::Writer w;
    dxf::Props props;
    props.layer = "QH";
    for (int i = 0; i < 60; ++i) {
        const double x = 60.0 * (i % 10), y = 60.0 * (i / 10);
        const Point square[] = {{x, y}, {x + 50, y}, {x + 50, y + 40}, {x, y + 40}};
        w.lwpolyline(square, true, props);
    }
    const fs::path local = m_env.root() / "cuc_bo.dxf";
    w.save(local);
    load(local);
    ASSERT_TRUE(m_app->crs_panel()->local());
    m_app->crs_panel()->preview_button()->click();
    header_google_earth()->click();
    const QStringList boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 2);
    for (const QString& b : boxes)
        EXPECT_TRUE(
            b.startsWith(QStringLiteral("Lỗi tọa độ: bản vẽ dùng tọa độ cục bộ (không phải VN-2000 hay độ "
                                        "WGS84) nên không đặt được lên bản đồ")))
            << b.toStdString();
    EXPECT_THROW(m_app->map_view()->converter_factory(), Error);
    EXPECT_FALSE(fs::exists(ew()->google_earth_copy()));
    EXPECT_TRUE(opened().empty());

    const int picked = m_app->province_list()->findText(QStringLiteral("Hà Tĩnh"));
    m_app->province_list()->setCurrentIndex(picked);
    emit m_app->province_list()->activated(picked);
    EXPECT_FALSE(m_app->crs_panel()->local());
    m_app->crs_panel()->preview_button()->click();
    EXPECT_TRUE(any_line(QStringLiteral("Tâm bản đồ: .*"))) << log_text();
    EXPECT_TRUE(wait_opened(1));
}

TEST_F(ExportTest, AnExportAsksFirstWhenTheProvinceIsMissingOrTextsAreMany) {
    load(SAMPLE);
    // No layer shown.
    m_app->map_view()->set_visible({});
    header_google_earth()->click();
    EXPECT_EQ(take_boxes(), QStringList{QStringLiteral("Không có lớp nào đang hiện. Bật lớp ở thẻ Lớp.")});
    m_app->map_view()->set_visible({m_app->layers().begin(), m_app->layers().end()});

    // No province in a VN-2000 mode: "no" shows the export tab and writes nothing.
    m_app->crs_panel()->meridian_field()->setText(QStringLiteral("105 30"));
    emit m_app->crs_panel()->meridian_field()->editingFinished();
    ASSERT_EQ(m_app->crs().province, "");
    m_app->map_view()->tabs()->setCurrentIndex(0);
    header_google_earth()->click();
    EXPECT_EQ(
        answer_box(QMessageBox::No, 0),
        QStringLiteral("Chưa chọn tỉnh – đang dùng kinh tuyến trục 105 30.\nSai kinh tuyến trục sẽ làm bản đồ lệch "
                       "vị trí. Vẫn tiếp tục?"));
    EXPECT_EQ(m_app->map_view()->tabs()->currentIndex(), 3);
    EXPECT_FALSE(m_app->busy());
    EXPECT_FALSE(fs::exists(ew()->google_earth_copy()));
    header_google_earth()->click();
    EXPECT_FALSE(answer_box(QMessageBox::Yes, 0).isEmpty());
    wait_idle();
    EXPECT_TRUE(fs::exists(ew()->google_earth_copy()));

    // More than 30,000 texts are asked about when texts go out, and only then.
    load(write_many_texts(m_env.root(), 30001));
    ASSERT_EQ(m_app->crs().province, "Nghệ An") << log_text();
    ew()->text_box()->setChecked(true);
    fs::remove(ew()->google_earth_copy());
    header_google_earth()->click();
    EXPECT_EQ(answer_box(QMessageBox::No, 0),
              QStringLiteral("Sẽ xuất 30,001 chữ – Google Earth có thể rất chậm.\nVẫn tiếp tục?"));
    EXPECT_FALSE(fs::exists(ew()->google_earth_copy()));
    ew()->text_box()->setChecked(false);
    google_earth();
    EXPECT_TRUE(take_boxes().isEmpty());
    EXPECT_TRUE(fs::exists(ew()->google_earth_copy()));
}

TEST_F(ExportTest, SavingThenReopeningGivesTheSameFeaturesAndCoordinateRecord) {
    load(SAMPLE);
    int picked = m_app->province_list()->findText(QStringLiteral("Hà Tĩnh"));
    m_app->province_list()->setCurrentIndex(picked);
    emit m_app->province_list()->activated(picked);
    m_app->map_view()->on_calibrate({560100, 2070100}, {560113.25, 2070095.5});
    const std::vector<Feature> before = *m_app->features();
    const CrsState state = m_app->crs();

    const fs::path project = m_env.root() / "du_an.ztd";
    QString title;
    answer_file_dialog(project, &title);
    m_app->save_project();
    EXPECT_EQ(title, QStringLiteral("Lưu dữ liệu đã đọc"));
    EXPECT_TRUE(has_line(QStringLiteral("Đang lưu dữ liệu…")));
    wait_idle();
    EXPECT_TRUE(any_line(QStringLiteral("Đã lưu du_an\\.ztd \\(\\d+\\.\\d MB\\)\\."))) << log_text();
    const ZtdContent saved = load_ztd(project);
    EXPECT_EQ(saved.record["source"], fs::absolute(SAMPLE).string());
    EXPECT_EQ(saved.record["dx"], state.dx);

    load(project);
    ASSERT_EQ(m_app->features()->size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(same_feature((*m_app->features())[i], before[i])) << i;
    const CrsState reopened = m_app->crs();
    EXPECT_EQ(reopened.mode, state.mode);
    EXPECT_EQ(reopened.province, "Hà Tĩnh");
    EXPECT_EQ(reopened.meridian, state.meridian);
    EXPECT_EQ(reopened.swap_xy, state.swap_xy);
    EXPECT_EQ(m_app->shift(), (Point{13.25, -4.5}));
    EXPECT_TRUE(has_line(QStringLiteral("Đang đọc ") + qpath(project)));

    // Saved again from the project itself: no source.
    const fs::path again = m_env.root() / "lan_hai.ztd";
    answer_file_dialog(again);
    m_app->save_project();
    wait_idle();
    EXPECT_EQ(load_ztd(again).record["source"], "");
}

// Closing the window while a project is being written over an older one asks, waits for the
// write with the user's consent and only then closes: the new file is there, whole.
TEST_F(ExportTest, ClosingDuringASaveWaitsForTheWholeFile) {
    // Large enough that the save is still running when the window is told to close.
    std::vector<Feature> many;
    for (int i = 0; i < 400000; ++i) {
        const double x = 560000 + (i % 1000) * 3.0, y = 2070000 + (i / 1000) * 3.0;
        many.emplace_back(Kind::line, "L" + std::to_string(i % 7), Ring{{x, y}, {x + 2, y + 1}, {x + 1, y + 2}});
    }
    const fs::path big = m_env.root() / "lon.ztd";
    save_ztd(big, many);
    const fs::path target = m_env.root() / "du_an.ztd";
    save_ztd(target, {many.begin(), many.begin() + 3});
    load(big);
    ASSERT_EQ(m_app->features()->size(), many.size());

    {
        // Answers the dialog and its question about replacing the file, however late it comes.
        const test::SaveDialogAnswer answer(QString::fromStdString(target.string()));
        m_app->save_project();
    }
    ASSERT_EQ(running_writes(), Writes::project) << "the save ended before the window could be closed";
    m_app->close();
    EXPECT_TRUE(m_app->isVisible());
    EXPECT_EQ(answer_box(QMessageBox::Yes), QStringLiteral("Đang lưu file .ztd… Đợi xong rồi đóng?"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->isVisible(); }, 60000));
    EXPECT_EQ(running_writes(), Writes::nothing);
    EXPECT_EQ(load_ztd(target).features.size(), many.size());
    EXPECT_TRUE(any_line(QStringLiteral("Đã lưu du_an\\.ztd \\(\\d+\\.\\d MB\\)\\."))) << log_text();
}

TEST_F(ExportTest, FailedWritesLeaveThePreviousFileAndNoTemporaryFile) {
    load(SAMPLE);
    const fs::path target = m_env.root() / "cu.kmz";
    { std::ofstream(target) << "bản cũ"; }
    auto export_to = [&](const fs::path& out) {
        ew()->_prepare_export([&](PreparedExport p) { ew()->_run_export(std::move(p), out, false); });
    };
    QStringList boxes;
#ifndef _WIN32  // Windows has no file size limit to stand in for a full disk
    {
        // The disk fills: writes past 1,000 bytes fail (the KMZ needs more).
        testing::FileSizeLimit full(1000);
        export_to(target);
        wait_idle();
    }
    EXPECT_TRUE(any_line(QStringLiteral("Lỗi: Không xuất được KMZ: .+"))) << log_text();
    boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Không xuất được KMZ: ")));
    EXPECT_EQ(read_text(target), "bản cũ");
    EXPECT_TRUE(testing::temp_files_in(m_env.root()).empty());
    EXPECT_FALSE(m_app->map_view()->progress()->isVisible());
#endif

    // A folder that cannot be written into (here: a file stands where it should be).
    export_to(target / "x.kmz");
    wait_idle();
    boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Không xuất được KMZ: ")));

    // The same for a project.
#ifndef _WIN32
    const fs::path project = m_env.root() / "cu.ztd";
    { std::ofstream(project) << "dự án cũ"; }
    {
        testing::FileSizeLimit full(1000);
        answer_file_dialog(project, nullptr, true);
        m_app->save_project();
        wait_idle();
    }
    EXPECT_TRUE(any_line(QStringLiteral("Lỗi: Không lưu được file \\.ztd: .+"))) << log_text();
    EXPECT_EQ(take_boxes().size(), 1);
    EXPECT_EQ(read_text(project), "dự án cũ");
    EXPECT_TRUE(testing::temp_files_in(m_env.root()).empty());
#endif

    // Still usable.
    google_earth();
    EXPECT_TRUE(fs::exists(ew()->google_earth_copy()));
    for (QPushButton* b : m_app->header_buttons()) EXPECT_TRUE(b->isEnabled());
}

}  // namespace
}  // namespace dovivi::desktop
