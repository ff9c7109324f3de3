#include "desktop/viewer/viewer.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app/links.hpp"
#include "core/platform/platform.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {

using ui::C;
using ui::px;

namespace {

QColor rgb(const char* hex) {
    return QColor(QString::fromLatin1(hex));
}

// The outline preview draws at most this many shapes: enough to recognise a drawing, few
// enough to paint within a frame on the window thread.
constexpr std::size_t PREVIEW_SHAPES = 4000;

QString logo_path() {
    return QString::fromStdString(platform::path_to_utf8(platform::program_dir() / "assets" / "icon.png"));
}

}  // namespace

// The map canvas: the empty screen, the loading screen, or a plain outline of the drawing.
class MapCanvas : public QWidget {
  public:
    MapCanvas(MapView* view, QWidget* parent) : QWidget(parent), m_view(view) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(Qt::CrossCursor);
        setMinimumSize(10, 10);
    }

    // Picks the shapes the preview draws and their extent; cheap, bounded by PREVIEW_SHAPES.
    void prepare(const FeatureList& features) {
        m_preview.clear();
        m_box.reset();
        if (!features || features->empty()) return;
        const std::size_t stride = std::max<std::size_t>(1, features->size() / PREVIEW_SHAPES);
        for (std::size_t i = 0; i < features->size(); i += stride) {
            const Feature& f = (*features)[i];
            if ((f.kind != Kind::line && f.kind != Kind::polygon) || f.coords.size() < 2) continue;
            m_preview.push_back(&f);
            const Box b = bbox(f.coords);
            if (!m_box) {
                m_box = b;
            } else {
                m_box->xmin = std::min(m_box->xmin, b.xmin);
                m_box->ymin = std::min(m_box->ymin, b.ymin);
                m_box->xmax = std::max(m_box->xmax, b.xmax);
                m_box->ymax = std::max(m_box->ymax, b.ymax);
            }
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        if (m_view->loading())
            paint_loading(p, *m_view->loading());
        else if (!m_view->has_data())
            paint_empty(p);
        else
            paint_outline(p);
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && !m_view->has_data() && !m_view->loading() && m_on_open) m_on_open();
        QWidget::mousePressEvent(e);
    }

  public:
    std::function<void()> m_on_open;

  private:
    static void centred_text(QPainter& p, double cx, double cy, const QString& text, const QFont& f,
                             const QColor& colour) {
        p.setFont(f);
        p.setPen(colour);
        const QFontMetricsF fm(f);
        const double w = fm.horizontalAdvance(text);
        // Centred on cy like a canvas text anchored at its centre.
        p.drawText(QPointF(cx - w / 2.0, cy + (fm.ascent() - fm.descent()) / 2.0), text);
    }

    void paint_empty(QPainter& p) {
        const double w = width(), h = height();
        const double y0 = h / 2.0 - 120.0;
        const QColor fg = rgb(C.fg);
        QPen dash(rgb(C.border), 2.0);
        dash.setDashPattern({3.0, 2.0});  // 6 on, 4 off at width 2
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(QPointF(w / 2 - 230, y0), QPointF(w / 2 + 230, h / 2 + 120)));

        if (!m_logo_tried) {
            m_logo_tried = true;
            QImage img(logo_path());
            if (!img.isNull()) {
                const qreal dpr = devicePixelRatioF();
                m_logo = img.scaled(QSize(64, 64) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                m_logo.setDevicePixelRatio(dpr);
            }
        }
        if (!m_logo.isNull()) {
            p.drawImage(QRectF(w / 2 - 32, y0 + 62 - 32, 64, 64), m_logo);
        } else {
            centred_text(p, w / 2, y0 + 62, QStringLiteral("🗺"), ui::font(34), fg);
        }
        centred_text(p, w / 2, y0 + 118, QStringLiteral("Mở bản đồ quy hoạch"), ui::font(15, true), fg);
        centred_text(p, w / 2, y0 + 148, QStringLiteral("DWG · DXF · DGN (V7) · ZTD"), ui::font(10), rgb(C.muted));
        centred_text(p, w / 2, y0 + 190, QStringLiteral("Bấm vào đây hoặc nhấn Ctrl+O"), ui::font(11, true),
                     rgb(C.accent));
    }

    void paint_loading(QPainter& p, const QString& text) {
        const double w = width(), h = height();
        const QColor fg = rgb(C.fg);
        centred_text(p, w / 2, h / 2 - 14, QStringLiteral("⏳"), ui::font(30), fg);
        centred_text(p, w / 2, h / 2 + 30, text, ui::font(13), fg);
        centred_text(p, w / 2, h / 2 + 56,
                     QStringLiteral("File lớn có thể mất 1–2 phút ở lần đầu; lần sau mở nhanh hơn."), ui::font(10),
                     rgb(C.muted));
    }

    void paint_outline(QPainter& p) {
        if (!m_box) return;
        const double w = width(), h = height();
        const double bw = std::max(m_box->xmax - m_box->xmin, 1e-9), bh = std::max(m_box->ymax - m_box->ymin, 1e-9);
        const double scale = 0.92 * std::min(w / bw, h / bh);
        const double cx = (m_box->xmin + m_box->xmax) / 2, cy = (m_box->ymin + m_box->ymax) / 2;
        const auto visible = m_view->get_visible();
        for (const Feature* f : m_preview) {
            if (!visible.contains(f->layer)) continue;
            QPainterPath path;
            for (std::size_t i = 0; i < f->coords.size(); ++i) {
                const QPointF s((f->coords[i].x - cx) * scale + w / 2, h / 2 - (f->coords[i].y - cy) * scale);
                if (i == 0)
                    path.moveTo(s);
                else
                    path.lineTo(s);
            }
            const QColor colour = f->color ? QColor(f->color->r, f->color->g, f->color->b) : QColor(Qt::white);
            p.setPen(QPen(colour, 1.0));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }

    MapView* m_view;
    std::vector<const Feature*> m_preview;
    std::optional<Box> m_box;
    bool m_logo_tried = false;
    QImage m_logo;
};

MapView::MapView(QWidget* parent, ConverterFactory factory, std::function<void()> on_open,
                 std::function<void()> on_google_earth)
    : QFrame(parent),
      converter_factory(std::move(factory)),
      m_on_open(std::move(on_open)),
      m_on_google_earth(std::move(on_google_earth)) {
    ui::set_variant(this, "Bg");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Side panel: a fixed width that its content never changes.
    auto* side = new QFrame(this);
    ui::set_variant(side, "Panel");
    side->setFixedWidth(px(350));
    auto* side_col = new QVBoxLayout(side);
    side_col->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(side);
    m_tabs->setDocumentMode(true);
    m_tabs->setUsesScrollButtons(false);
    side_col->addWidget(m_tabs);

    // "Lớp"
    auto* layer_tab = new QWidget();
    auto* lcol = new QVBoxLayout(layer_tab);
    lcol->setContentsMargins(10, 10, 10, 10);
    lcol->setSpacing(0);
    auto* filter = new QLineEdit(layer_tab);
    lcol->addWidget(filter);
    lcol->addSpacing(4);
    auto* hint = new QLabel(QStringLiteral("Lọc tên lớp · bấm vào lớp để bật/tắt"), layer_tab);
    ui::set_variant(hint, "Muted");
    lcol->addWidget(hint);
    lcol->addSpacing(6);
    auto* btns = new QHBoxLayout();
    btns->setSpacing(6);
    btns->addWidget(new QPushButton(QStringLiteral("Hiện tất cả"), layer_tab));
    btns->addWidget(new QPushButton(QStringLiteral("Ẩn tất cả"), layer_tab));
    lcol->addLayout(btns);
    lcol->addSpacing(6);
    m_ltree = new QTreeWidget(layer_tab);
    m_ltree->setHeaderHidden(true);
    m_ltree->setColumnCount(2);
    m_ltree->setRootIsDecorated(false);
    m_ltree->setSelectionMode(QAbstractItemView::NoSelection);
    m_ltree->header()->setStretchLastSection(false);
    m_ltree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_ltree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_ltree->header()->resizeSection(1, px(70));
    lcol->addWidget(m_ltree, 1);
    m_tabs->addTab(layer_tab, QStringLiteral("Lớp"));

    // "Tìm kiếm"
    auto* search_tab = new QWidget();
    auto* scol = new QVBoxLayout(search_tab);
    scol->setContentsMargins(10, 10, 10, 10);
    auto* search = new QLineEdit(search_tab);
    search->setObjectName(QStringLiteral("search_entry"));
    scol->addWidget(search);
    m_search_hint = new QLabel(QStringLiteral("Số thửa, chữ trên bản đồ hoặc tọa độ Google Maps"), search_tab);
    ui::set_variant(m_search_hint, "Muted");
    m_search_hint->setWordWrap(true);
    scol->addWidget(m_search_hint);
    scol->addStretch(1);
    m_tabs->addTab(search_tab, QStringLiteral("Tìm kiếm"));

    // "Thông tin"
    auto* info_tab = new QWidget();
    auto* icol = new QVBoxLayout(info_tab);
    icol->setContentsMargins(10, 10, 10, 10);
    icol->setSpacing(8);
    auto* ihint = new QLabel(QStringLiteral("Bấm vào một vùng trên bản đồ để xem thông tin"), info_tab);
    ui::set_variant(ihint, "Muted");
    ihint->setWordWrap(true);
    icol->addWidget(ihint);
    auto* info = new QTextEdit(info_tab);
    icol->addWidget(info, 1);
    auto* gmaps = new QPushButton(QStringLiteral("📍  Xem chỗ này trên Google Maps"), info_tab);
    gmaps->setEnabled(false);
    icol->addWidget(gmaps);
    auto* tip = new QLabel(QStringLiteral("Mẹo: chuột phải trên bản đồ để mở Google Maps / Google Earth"), info_tab);
    ui::set_variant(tip, "Muted");
    tip->setWordWrap(true);
    icol->addWidget(tip);
    m_tabs->addTab(info_tab, QStringLiteral("Thông tin"));

    row->addWidget(side);
    auto* line = new QFrame(this);
    ui::set_variant(line, "Rule");
    line->setFixedWidth(1);
    row->addWidget(line);

    // Right part: canvas over the status bar.
    auto* right = new QFrame(this);
    ui::set_variant(right, "Bg");
    auto* rcol = new QVBoxLayout(right);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(0);
    m_canvas = new MapCanvas(this, right);
    m_canvas->m_on_open = m_on_open;
    rcol->addWidget(m_canvas, 1);

    auto* status = new QFrame(right);
    ui::set_variant(status, "Panel");
    auto* srow = new QHBoxLayout(status);
    srow->setContentsMargins(0, 0, 0, 0);
    srow->setSpacing(0);
    m_lbl_msg = new QLabel(QStringLiteral("Sẵn sàng"), status);
    m_lbl_msg->setFont(ui::font(9));
    m_lbl_msg->setContentsMargins(10, 4, 10, 4);
    m_lbl_msg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lbl_msg->setMinimumWidth(1);  // a long message must never widen the window
    srow->addWidget(m_lbl_msg);
    m_progress = new QProgressBar(status);
    m_progress->setFixedWidth(140);
    m_progress->setTextVisible(false);
    m_progress->hide();
    srow->addSpacing(6);
    srow->addWidget(m_progress);
    srow->addSpacing(6);
    m_btn_cancel = new QPushButton(QStringLiteral("✕  Hủy"), status);
    ui::set_variant(m_btn_cancel, "Tool");
    m_btn_cancel->setToolTip(QStringLiteral("Dừng đọc file (Esc)"));
    m_btn_cancel->hide();
    connect(m_btn_cancel, &QPushButton::clicked, this, [this] {
        if (on_cancel) on_cancel();
    });
    srow->addWidget(m_btn_cancel);
    srow->addStretch(1);
    m_lbl_stats = new QLabel(status);
    ui::set_variant(m_lbl_stats, "Muted");
    m_lbl_stats->setContentsMargins(10, 4, 10, 4);
    srow->addWidget(m_lbl_stats);
    m_lbl_coord = new QLabel(status);
    ui::set_variant(m_lbl_coord, "Muted");
    QFont mono = ui::font(9);
    mono.setFamilies(
        {QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")});
    m_lbl_coord->setFont(mono);
    m_lbl_coord->setContentsMargins(10, 4, 10, 4);
    m_lbl_coord->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    srow->addWidget(m_lbl_coord);
    rcol->addWidget(status);
    row->addWidget(right, 1);
    set_message(QStringLiteral("Sẵn sàng"));
}

MapView::~MapView() = default;

QWidget* MapView::canvas() const {
    return m_canvas;
}

void MapView::load(FeatureList features, std::vector<std::string> layers,
                   std::optional<std::set<std::string>> visible) {
    m_layers = std::move(layers);
    m_visible = visible ? std::move(*visible) : std::set<std::string>(m_layers.begin(), m_layers.end());
    m_features = std::move(features);
    m_canvas->prepare(m_features);
    fill_layer_list();
    redraw();
}

void MapView::fill_layer_list() {
    m_ltree->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(m_layers.size()));
    for (const std::string& name : m_layers) {
        const bool on = m_visible.contains(name);
        auto* item = new QTreeWidgetItem(
            {QStringLiteral("  %1   %2")
                 .arg(on ? QStringLiteral("☑") : QStringLiteral("☐"), QString::fromStdString(name))});
        if (!on) item->setForeground(0, rgb(C.muted));
        rows.append(item);
    }
    m_ltree->addTopLevelItems(rows);
}

void MapView::set_loading(const std::optional<QString>& text) {
    if (text && !text->isEmpty()) {
        m_loading = *text;
        m_progress->setRange(0, 0);  // running until the owner gives it a range
        m_progress->show();
        m_btn_cancel->setVisible(static_cast<bool>(on_cancel));
    } else {
        m_loading.reset();
        m_progress->hide();
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_btn_cancel->hide();
    }
    redraw();
}

void MapView::set_message(const QString& text, std::string_view kind, bool record,
                          const std::optional<errlog::FailureDetails>& details) {
    m_lbl_msg->setText(text);
    m_lbl_msg->setStyleSheet(QStringLiteral("color: %1;").arg(ui::kind_color(kind).name()));
    if (record && (kind == "warn" || kind == "err")) errlog::write(kind, text.toStdString(), details);
}

void MapView::redraw() {
    m_lbl_stats->setText(QString());
    m_canvas->update();
}

void MapView::focus_search() {
    m_tabs->setCurrentIndex(1);
    if (auto* entry = m_tabs->widget(1)->findChild<QLineEdit*>(QStringLiteral("search_entry"))) {
        entry->setFocus(Qt::ShortcutFocusReason);
        entry->selectAll();
    }
}

void MapView::open_gmaps_view() {
    if (!has_data()) return;
    const auto box = extent(*m_features);
    if (!box) return;
    try {
        const Point ll = converter_factory()((box->xmin + box->xmax) / 2, (box->ymin + box->ymax) / 2);
        if (!std::isfinite(ll.x) || !std::isfinite(ll.y)) return;
        platform::open_url(google_maps_url(ll.y, ll.x));
    } catch (const std::exception& e) {
        set_message(QString::fromUtf8(e.what()), "warn");
    }
}

void MapView::start_calibrate() {}

std::set<std::string> MapView::get_visible() const {
    return m_visible;
}

bool MapView::has_data() const {
    return m_features && !m_features->empty();
}

}  // namespace dovivi::desktop
