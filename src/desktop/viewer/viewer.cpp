// The map view's widgets: the side panel with its three tabs, the toolbar, the measure bar,
// the canvas and the status bar, built once at construction; and the status bar's operations.

#include "desktop/viewer/viewer.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/canvas.hpp"

namespace dovivi::desktop {

using ui::C;
using ui::px;

namespace {

// Builds the map view's whole widget tree in the MapView constructor and connects its signals to
// MapView's own methods; little is created later. Small helpers make the repeated pieces (rules,
// tool buttons, flat lists, margins), and one build function per tab or bar assembles them and
// stores in members the widgets that later code changes. The toggles and the snap menu write
// straight into MapView's flags, and the on/off look of a button is always a change of its style
// variant. Order matters in the constructor: the bars must exist before the toolbar is fitted, the
// measure buttons are styled and the first message is set.
QColor rgb(const char* hex) {
    return QColor(QString::fromLatin1(hex));
}

// A vertical rule in the border colour with 8 pixels either side and 4 above and below.
QWidget* separator(QWidget* parent) {
    // The box is at least 17 pixels wide: 8 left, the 1-pixel line, 8 right. The margins sit on a
    // wrapper because the rows it goes into use no spacing of their own.
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 4, 8, 4);
    auto* line = new QFrame(box);
    ui::set_variant(line, "Rule");
    line->setFixedWidth(1);
    row->addWidget(line);
    return box;
}

// Tool buttons whose text is a single sign are 3 characters wide, as the tool style pads them.
void three_chars_wide(QPushButton* b) {
    // Measured from the button's font at the time of the call and then fixed. With a digit 7
    // pixels wide the button becomes 3 * 7 + 22 = 43 pixels.
    const int chars = b->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 3;
    b->setFixedWidth(chars + 2 * 10 + 2);
}

// A tool button whose text is a single sign ("＋", "－", "◐"), painted as a figure in the
// text's colour. Set in a font, each sign looks as big as the face that happens to draw it
// makes it: the full-width plus and minus come from a CJK face sized for running text, the
// half-filled circle from a text face at the size of a small letter with a hairline rim.
// Painted, the three share one size, a capital and a quarter high; the text stays the sign.
class SignButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    // The style first draws the button with an empty text, which keeps its frame, hover and
    // pressed looks, and the figure is then painted over it. Only the copy in opt is cleared, so
    // text() still returns the sign.
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString sign = opt.text;
        opt.text.clear();
        p.drawControl(QStyle::CE_PushButton, opt);

        // Sizes follow the font: a capital height of 8 gives s = 10 and a stroke of 1.5, since 10
        // / 7 falls below the minimum; a height of 11 gives s = 14 and a stroke of 2.
        const double s = std::round(QFontMetricsF(font()).capHeight() * 1.25);
        const double stroke = std::max(1.5, s / 7);
        const QPointF c = QRectF(rect()).center();
        const QRectF box(c.x() - s / 2, c.y() - s / 2, s, s);
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        p.setRenderHint(QPainter::Antialiasing);
        // Flat caps end the strokes exactly on the box; square or round ones would lengthen the
        // plus and minus by half a stroke at each end.
        p.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::FlatCap));
        if (sign == QStringLiteral("◐")) {
            // The pen straddles the path, so the ring is drawn in by half a stroke. With s = 14
            // and a stroke of 2 the path is 12 across and its outer edge 14, the same size as the
            // plus.
            const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
            p.setBrush(ink);
            // Qt counts these angles in sixteenths of a degree, anticlockwise from three o'clock:
            // the pie starts at the top and sweeps 180 degrees through the left to the bottom.
            p.drawPie(ring, 90 * 16, 180 * 16);  // the left half, filled
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(ring);
            return;
        }
        p.drawLine(QPointF(box.left(), c.y()), QPointF(box.right(), c.y()));
        // The horizontal stroke above serves both signs, and just the full-width plus adds the
        // vertical one. Any other text, an ASCII "+" included, would come out as a minus.
        if (sign == QStringLiteral("＋")) p.drawLine(QPointF(c.x(), box.top()), QPointF(c.x(), box.bottom()));
    }
};

// Pass sign only for the three figures SignButton can paint. Without focus on click, pressing a
// tool button leaves the keyboard with the widget that had it. "Tool" is the resting variant,
// which callers swap for "ToolOn".
QPushButton* tool_button(QWidget* parent, const QString& text, bool sign = false) {
    auto* b = sign ? new SignButton(text, parent) : new QPushButton(text, parent);
    ui::set_variant(b, "Tool");
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// A list without tree decorations, a vertical scroll bar always on its right, its first
// column stretching and none narrower than px(50).
QTreeWidget* flat_list(QWidget* parent, int columns) {
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(columns);
    list->setRootIsDecorated(false);
    list->setIndentation(0);
    // Lets the view measure one row and reuse the height for the rest, which keeps long lists
    // quick; it holds only while all rows are equally high.
    list->setUniformRowHeights(true);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QHeaderView* header = list->header();
    // Otherwise the last column would stretch too and share the spare width meant for column 0.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(px(50));
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    return list;
}

// The check mark of a menu entry in the accent colour (white on the accent of the entry under
// the pointer), or an empty square of its size, so that the entries' texts line up.
QIcon check_mark(bool on) {
    auto draw = [on](const char* colour) {
        constexpr int side = 16, k = 3;  // drawn at three times the size, for scaled screens
        QPixmap pm(side * k, side * k);
        // Must be set before the painter opens: the pixmap has 48 by 48 real pixels, but the
        // painter then works in 16 by 16 units, which the points of the check mark below are given
        // in.
        pm.setDevicePixelRatio(k);
        // A new pixmap's contents are undefined, and in the off state this transparent square is
        // the whole icon.
        pm.fill(Qt::transparent);
        if (on) {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing, true);
            QPen pen(QColor(QString::fromLatin1(colour)), 2.2);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.drawPolyline(QPolygonF{{3.5, 8.5}, {6.5, 11.5}, {12.5, 4.5}});
        }
        return pm;
    };
    QIcon icon(draw(C.accent));
    // Qt asks for the Active pixmap for the highlighted menu entry, whose background is the accent
    // colour, where a mark in that same colour would vanish.
    icon.addPixmap(draw("#ffffff"), QIcon::Active);
    return icon;
}

// A tight vertical layout on w; the tabs place their rows with explicit margins.
QVBoxLayout* column(QWidget* w) {
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    return col;
}

// A widget inside a box with the given outer margins (left, top, right, bottom).
QLayout* margins(QWidget* w, int l, int t, int r, int b) {
    // The layout is created without a parent; the caller has to hand it on with addLayout, which
    // takes ownership. The widget keeps the parent it was made with.
    auto* box = new QHBoxLayout();
    box->setContentsMargins(l, t, r, b);
    box->addWidget(w);
    return box;
}

}  // namespace

// Anything but the dark theme gets white.
const char* canvas_bg(Theme theme) {
    return theme == Theme::dark ? "#000000" : "#ffffff";
}

// Maps a short style key to a text format. Just "h" and "v" are recognised; any other key, a
// misspelt one too, silently gets the third, amber format.
QTextCharFormat MapView::info_style(std::string_view style) {
    QTextCharFormat f;
    if (style == "h") {
        f.setFont(ui::font(9));
        f.setForeground(rgb(C.muted));
    } else if (style == "v") {
        f.setFont(ui::font(11, true));
        f.setForeground(rgb(C.fg));
    } else {
        f.setFont(ui::font(10));
        f.setForeground(rgb("#ffd27a"));
    }
    return f;
}

// The scene starts as an empty object, not a null pointer, so it can be read before anything is
// loaded. The line width is 0.9 of a scaled pixel but never under 1: when px(1.0) is 1 it stays
// 1.0, when it is 2 it becomes 1.8.
MapView::MapView(QWidget* parent, ConverterFactory factory, std::function<void()> on_open,
                 std::function<void()> on_google_earth)
    : QFrame(parent),
      converter_factory(std::move(factory)),
      m_on_open(std::move(on_open)),
      m_on_google_earth(std::move(on_google_earth)),
      m_scene(std::make_shared<const Scene>()),
      m_lw(std::max(1.0, px(1.0) * 0.9)) {
    ui::set_variant(this, "Bg");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* side = new QFrame(this);
    ui::set_variant(side, "Panel");
    side->setFixedWidth(px(350));
    build_side_panel(side);
    row->addWidget(side);
    auto* line = new QFrame(this);
    ui::set_variant(line, "Rule");
    line->setFixedWidth(1);
    row->addWidget(line);

    auto* right = new QFrame(this);
    ui::set_variant(right, "Bg");
    auto* rcol = new QVBoxLayout(right);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(0);
    rcol->addWidget(build_toolbar(right));
    m_lbl_measure = new QLabel(right);
    m_lbl_measure->setFont(ui::font(10, true));
    m_lbl_measure->setStyleSheet(QStringLiteral("QLabel { background: #2a0f1f; color: #ffc2dd; padding: 5px 12px; }"));
    m_lbl_measure->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lbl_measure->setMinimumWidth(1);  // a long text must never widen the window
    m_lbl_measure->hide();
    rcol->addWidget(m_lbl_measure);
    m_canvas = new MapCanvas(this, right);
    // The stretch of 1 gives the canvas all the height that the toolbar, the measure bar and the
    // status bar leave over.
    rcol->addWidget(m_canvas, 1);
    rcol->addWidget(build_status_bar(right));
    row->addWidget(right, 1);

    // Single shot, so one start brings one redraw after the delay. Starting it again while it runs
    // begins the delay anew, which folds a burst of requests into one redraw.
    m_redraw_timer = new QTimer(this);
    m_redraw_timer->setSingleShot(true);
    m_redraw_timer->setInterval(REDRAW_DELAY_MS);
    connect(m_redraw_timer, &QTimer::timeout, this, &MapView::redraw);
    // Also single shot: this start leads to one call of _poll_basemap, and another call needs the
    // timer to be started again.
    m_poll_timer = new QTimer(this);
    m_poll_timer->setSingleShot(true);
    connect(m_poll_timer, &QTimer::timeout, this, &MapView::_poll_basemap);
    m_poll_timer->start(POLL_FIRST_MS);

    // These steps come last because they touch finished widgets: the tool buttons are restyled,
    // the toolbar is measured with all its contents, and the message needs the status bar's label.
    _build_tools();
    _update_tool_buttons();
    _fit_toolbar();
    set_message(QStringLiteral("Sẵn sàng"));
}

// Joining waits for a render still in progress, so destruction can take that long. The joinable
// test covers the case of no running thread, where join would throw. The child widgets still exist
// here, as the base class deletes them after this body.
MapView::~MapView() {
    // The worker reads the scene and posts to this object: it must be done before either goes.
    if (m_render_thread.joinable()) m_render_thread.join();
    _dispose_basemap();
}

QWidget* MapView::canvas() const {
    return m_canvas;
}

void MapView::build_side_panel(QWidget* side) {
    auto* col = new QVBoxLayout(side);
    col->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(side);
    m_tabs->setDocumentMode(true);
    m_tabs->setUsesScrollButtons(false);
    col->addWidget(m_tabs);
    // The order of the tabs is relied on elsewhere: focus_search selects the search tab by its
    // index 1. Each tab is built without a parent, and addTab takes ownership.
    m_tabs->addTab(build_layer_tab(), QStringLiteral("Lớp"));
    m_tabs->addTab(build_search_tab(), QStringLiteral("Tìm kiếm"));
    m_tabs->addTab(build_info_tab(), QStringLiteral("Thông tin"));
}

QWidget* MapView::build_layer_tab() {
    auto* tab = new QWidget();
    QVBoxLayout* col = column(tab);

    m_lfilter = new QLineEdit(tab);
    // The tree is refilled at every change of the filter text. The lambda reaches m_ltree only
    // when it runs, so it may be connected before the tree is created below.
    connect(m_lfilter, &QLineEdit::textChanged, this, [this] { _fill_layer_tree(); });
    col->addLayout(margins(m_lfilter, 10, 10, 10, 6));
    auto* hint = new QLabel(QStringLiteral("Lọc tên lớp · bấm vào lớp để bật/tắt"), tab);
    ui::set_variant(hint, "Muted");
    col->addLayout(margins(hint, 10, 0, 10, 4));

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(10, 4, 10, 6);
    buttons->setSpacing(6);
    auto* show_all = new QPushButton(QStringLiteral("Hiện tất cả"), tab);
    auto* hide_all = new QPushButton(QStringLiteral("Ẩn tất cả"), tab);
    for (auto* b : {show_all, hide_all}) {
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b, 1);
    }
    connect(show_all, &QPushButton::clicked, this, [this] { _set_all_layers(true); });
    connect(hide_all, &QPushButton::clicked, this, [this] { _set_all_layers(false); });
    col->addLayout(buttons);

    m_ltree = flat_list(tab, 2);
    m_ltree->setHeaderHidden(true);
    // A click on a row switches the layer instead of selecting it, so no selection is kept or
    // shown; the itemClicked signal carries the row to _on_layer_click.
    m_ltree->setSelectionMode(QAbstractItemView::NoSelection);
    m_ltree->setFocusPolicy(Qt::NoFocus);
    m_ltree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView* header = m_ltree->header();
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->resizeSection(0, px(230));
    header->resizeSection(1, px(70));
    connect(m_ltree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { _on_layer_click(item); });
    col->addLayout(margins(m_ltree, 10, 0, 10, 10), 1);
    return tab;
}

QWidget* MapView::build_search_tab() {
    auto* tab = new QWidget();
    QVBoxLayout* col = column(tab);

    // Appends a row of entry and button to a card, the entry taking the spare width. The cast
    // relies on ui::card giving its frame a box layout, as do the other casts in this function.
    auto entry_row = [](QFrame* card, QLineEdit* entry, QPushButton* button) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        row->addWidget(entry, 1);
        row->addWidget(button);
        static_cast<QBoxLayout*>(card->layout())->addLayout(row);
    };

    QFrame* coord = ui::card(tab, QStringLiteral("Tọa độ Google Maps (vĩ độ, kinh độ)"));
    m_ent_coord = new QLineEdit(coord);
    auto* locate = new QPushButton(QStringLiteral("Định vị"), coord);
    ui::set_variant(locate, "Accent");
    entry_row(coord, m_ent_coord, locate);
    auto* example = new QLabel(QStringLiteral("Ví dụ: 10.7626, 106.6602"), coord);
    ui::set_variant(example, "CardMuted");
    static_cast<QBoxLayout*>(coord->layout())->addSpacing(5);
    coord->layout()->addWidget(example);
    // Enter in the field and the button lead to the same slot, so both ways of searching behave
    // alike.
    connect(m_ent_coord, &QLineEdit::returnPressed, this, &MapView::search_coordinate);
    connect(locate, &QPushButton::clicked, this, &MapView::search_coordinate);

    QFrame* text =
        ui::card(tab, QStringLiteral("Số thửa / ký hiệu / tên chủ"), QStringLiteral("Ví dụ: 145 · LUK · Trần Thị B"));
    m_ent_q = new QLineEdit(text);
    auto* find = new QPushButton(QStringLiteral("Tìm"), text);
    ui::set_variant(find, "Accent");
    entry_row(text, m_ent_q, find);
    auto* contains = new QCheckBox(QStringLiteral("Tìm gần đúng (chứa chuỗi)"), text);
    // The check box is held in no member; its object name is what a lookup with findChild can go
    // by. The same goes for the two area fields and the radio buttons, so renaming one here means
    // changing its lookup too.
    contains->setObjectName(QStringLiteral("var_contains"));
    ui::set_variant(contains, "Card");
    static_cast<QBoxLayout*>(text->layout())->addSpacing(6);
    text->layout()->addWidget(contains);
    connect(m_ent_q, &QLineEdit::returnPressed, this, &MapView::search_text);
    connect(find, &QPushButton::clicked, this, &MapView::search_text);

    QFrame* area = ui::card(tab, QStringLiteral("Diện tích (m²)"));
    auto* arow = new QHBoxLayout();
    arow->setSpacing(0);
    auto* amin = new QLineEdit(area);
    auto* amax = new QLineEdit(area);
    amin->setObjectName(QStringLiteral("var_amin"));
    amax->setObjectName(QStringLiteral("var_amax"));
    // Room for nine digits plus 18 pixels: with digits 7 pixels wide, 9 * 7 + 18 = 81.
    for (auto* e : {amin, amax}) e->setFixedWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 9 + 18);
    auto* dash = new QLabel(QStringLiteral("  –  "), area);
    ui::set_variant(dash, "Card");
    auto* find_area = new QPushButton(QStringLiteral("Tìm"), area);
    ui::set_variant(find_area, "Accent");
    arow->addWidget(amin);
    arow->addWidget(dash);
    arow->addWidget(amax);
    arow->addSpacing(6);
    arow->addWidget(find_area);
    arow->addStretch(1);
    static_cast<QBoxLayout*>(area->layout())->addLayout(arow);
    auto* sources = new QButtonGroup(area);
    // Pairs of the text shown and the value it stands for. The value ends up in the button's
    // object name, as in "var_area_src_poly", so the wording can change freely but the value
    // cannot.
    const std::pair<const char*, const char*> choices[] = {
        {"Nhãn thửa trên bản đồ (LUK 145/499)", "label"},
        {"Vùng khép kín (tính theo hình)", "poly"},
        {"Cả hai", "both"},
    };
    for (const auto& [label, value] : choices) {
        auto* r = new QRadioButton(QString::fromUtf8(label), area);
        ui::set_variant(r, "Card");
        r->setObjectName(QStringLiteral("var_area_src_") + QLatin1String(value));
        // The string_view makes this a comparison of characters; == on two plain char pointers
        // would compare addresses. "both" is the choice at the start.
        r->setChecked(std::string_view(value) == "both");
        sources->addButton(r);
        area->layout()->addWidget(r);
    }
    connect(amax, &QLineEdit::returnPressed, this, &MapView::search_area);
    connect(find_area, &QPushButton::clicked, this, &MapView::search_area);

    m_lbl_count = new QLabel(tab);
    ui::set_variant(m_lbl_count, "Muted");
    col->addLayout(margins(m_lbl_count, 10, 8, 10, 4));

    m_results = flat_list(tab, 3);
    m_results->setHeaderLabels({QStringLiteral("Kết quả"), QStringLiteral("Diện tích"), QStringLiteral("Lớp")});
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* header = m_results->header();
    header->resizeSection(0, px(150));
    header->resizeSection(1, px(80));
    header->resizeSection(2, px(70));
    m_results->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    col->addLayout(margins(m_results, 10, 0, 10, 10), 1);
    return tab;
}

QWidget* MapView::build_info_tab() {
    auto* tab = new QWidget();
    QVBoxLayout* col = column(tab);
    auto* hint = new QLabel(QStringLiteral("Bấm vào một vùng trên bản đồ để xem thông tin"), tab);
    ui::set_variant(hint, "Muted");
    hint->setWordWrap(true);
    col->addLayout(margins(hint, 10, 10, 10, 0));

    m_info = new QTextEdit(tab);
    // Affects what is pasted or dropped in, which arrives as plain text. Formats set from code,
    // such as those of info_style, still work.
    m_info->setAcceptRichText(false);
    m_info->setLineWrapMode(QTextEdit::WidgetWidth);
    m_info->setWordWrapMode(QTextOption::WordWrap);
    m_info->setFont(ui::font(10));
    m_info->document()->setDocumentMargin(0);
    // %2 appears twice on purpose: selected text keeps the normal text colour, and a single
    // argument fills both places.
    m_info->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; border: none; padding: 8px 10px; "
                                         "selection-background-color: %3; selection-color: %2; }")
                              .arg(QLatin1String(C.field), QLatin1String(C.fg), QLatin1String(C.accent_dim)));
    col->addLayout(margins(m_info, 10, 10, 10, 10), 1);

    m_btn_gmaps = new QPushButton(QStringLiteral("📍  Xem chỗ này trên Google Maps"), tab);
    m_btn_gmaps->setEnabled(false);
    col->addLayout(margins(m_btn_gmaps, 10, 0, 10, 6));
    auto* tip = new QLabel(QStringLiteral("Mẹo: chuột phải trên bản đồ để mở Google Maps / Google Earth"), tab);
    ui::set_variant(tip, "Muted");
    tip->setWordWrap(true);
    col->addLayout(margins(tip, 10, 0, 10, 10));
    return tab;
}

// Makes an on/off button over a bool that it does not own. The pointer is kept by the connection,
// so the bool must live as long as the button; the callers pass members of MapView. The flag is
// flipped before the action runs, so a redraw sees the new value. Changing the flag from elsewhere
// does not restyle the button.
QPushButton* MapView::_toggle(QWidget* parent, const QString& text, bool* variable, std::function<void()> action) {
    auto* b = tool_button(parent, text);
    ui::set_variant(b, *variable ? "ToolOn" : "Tool");
    connect(b, &QPushButton::clicked, this, [b, variable, action = std::move(action)] {
        *variable = !*variable;
        ui::set_variant(b, *variable ? "ToolOn" : "Tool");
        if (action) action();
    });
    return b;
}

QWidget* MapView::build_toolbar(QWidget* parent) {
    auto* bar = new QFrame(parent);
    // eventFilter compares against this member, so it is set before the filter is installed.
    m_toolbar = bar;
    bar->installEventFilter(this);
    ui::set_variant(bar, "Panel");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(0);

    auto* fit = tool_button(bar, QStringLiteral("⤢  Toàn bộ"));
    auto* zoom_in = tool_button(bar, QStringLiteral("＋"), true);
    auto* zoom_out = tool_button(bar, QStringLiteral("－"), true);
    three_chars_wide(zoom_in);
    three_chars_wide(zoom_out);
    connect(fit, &QPushButton::clicked, this, [this] { zoom_extent(); });
    // The factors are inverses: one step in and one step out bring back the scale, as 1.5 * (1 /
    // 1.5) = 1 up to rounding.
    connect(zoom_in, &QPushButton::clicked, this, [this] { _zoom_at(1.5); });
    connect(zoom_out, &QPushButton::clicked, this, [this] { _zoom_at(1 / 1.5); });
    row->addWidget(fit);
    row->addWidget(zoom_in);
    row->addWidget(zoom_out);
    row->addWidget(separator(bar));

    m_btn_dist = tool_button(bar, QStringLiteral("⟷  Đo dài"));
    m_btn_area = tool_button(bar, QStringLiteral("⬠  Đo diện tích"));
    // The mode words "dist" and "area" are the ones _update_tool_buttons compares with
    // measure_mode(); they must stay the same in both places.
    connect(m_btn_dist, &QPushButton::clicked, this, [this] { start_measure(QStringLiteral("dist")); });
    connect(m_btn_area, &QPushButton::clicked, this, [this] { start_measure(QStringLiteral("area")); });
    row->addWidget(m_btn_dist);
    row->addWidget(m_btn_area);

    m_btn_snap = new QToolButton(bar);
    m_btn_snap->setText(QStringLiteral("⌖  Bắt điểm ▾"));
    // A click anywhere on the button opens the menu at once. Switching snapping on or off is
    // therefore an entry in the menu, not a click on the button.
    m_btn_snap->setPopupMode(QToolButton::InstantPopup);
    m_btn_snap->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_btn_snap->setFocusPolicy(Qt::NoFocus);
    m_snap_menu = new QMenu(m_btn_snap);
    m_snap_menu->setFont(ui::font(10));
    m_snap_menu->setTearOffEnabled(false);
    // The style's own check mark takes the text colour; the entries show theirs as an icon
    // in the accent colour instead.
    m_snap_menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; color: %2; } QMenu::item:selected { background: %3; color: #ffffff; } "
                       "QMenu::indicator { width: 0px; height: 0px; }")
            .arg(QLatin1String(C.card), QLatin1String(C.fg), QLatin1String(C.accent)));
    // Adds a checkable entry whose state is handed to apply. The initial state is set before the
    // signal is connected, so building the menu calls no apply; later each toggle renews the icon
    // first and then applies the value.
    auto check_entry = [this](const QString& text, bool on, std::function<void(bool)> apply) {
        QAction* a = m_snap_menu->addAction(text);
        a->setCheckable(true);
        a->setChecked(on);
        a->setIcon(check_mark(on));
        a->setIconVisibleInMenu(true);
        connect(a, &QAction::toggled, this, [a, apply = std::move(apply)](bool checked) {
            a->setIcon(check_mark(checked));
            apply(checked);
        });
    };
    check_entry(QStringLiteral("Bật bắt điểm"), m_var_snap, [this](bool on) {
        m_var_snap = on;
        _update_snap_button();
    });
    m_snap_menu->addSeparator();
    const std::pair<const char*, const char*> kinds[] = {
        {"□  Điểm đầu / đỉnh", "end"}, {"△  Trung điểm", "mid"},           {"✕  Giao điểm", "int"},
        {"⊥  Vuông góc", "perp"},      {"◇  Gần nhất trên đường", "near"},
    };
    // Each entry writes just its own mode. The button needs no update here, because its look
    // depends on m_var_snap alone. The lambda keeps its own copy of the key.
    for (const auto& [label, kind] : kinds)
        check_entry(QString::fromUtf8(label), m_snap_modes[kind],
                    [this, k = std::string(kind)](bool on) { m_snap_modes[k] = on; });
    m_btn_snap->setMenu(m_snap_menu);
    // A tool button's frame is taller than a push button's with the same padding.
    m_btn_snap->setFixedHeight(fit->sizeHint().height());
    _update_snap_button();
    row->addSpacing(2);
    row->addWidget(m_btn_snap);
    row->addSpacing(2);
    row->addWidget(separator(bar));

    m_btn_text = _toggle(bar, QStringLiteral("A  Chữ"), &m_var_text, [this] { request_redraw(); });
    m_btn_fill = _toggle(bar, QStringLiteral("▦  Tô vùng"), &m_var_fill, [this] { request_redraw(); });
    for (auto* b : {m_btn_text, m_btn_fill}) {
        row->addSpacing(2);
        row->addWidget(b);
        row->addSpacing(2);
    }
    // The stretch pushes everything added after it, from the print button to the theme button, to
    // the right end.
    row->addStretch(1);

    m_btn_print = tool_button(bar, QStringLiteral("🖨  In / PDF"));
    connect(m_btn_print, &QPushButton::clicked, this, [this] { print_dialog(); });
    row->addWidget(m_btn_print);
    row->addWidget(separator(bar));
    auto* base_label = new QLabel(QStringLiteral("🛰  Nền"), bar);
    ui::set_variant(base_label, "Muted");
    row->addWidget(base_label);
    row->addSpacing(6);
    m_base_choice = new QComboBox(bar);
    // The text of an entry is also its key: it is passed to set_basemap on a choice and returned
    // by var_base().
    for (const char* name : BASEMAP_CHOICES) m_base_choice->addItem(QString::fromUtf8(name));
    // 14 characters of text, the field's padding and the arrow button.
    m_base_choice->setFixedWidth(m_base_choice->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14 + 2 * 8 + 22 +
                                 2);
    m_base_choice->setFocusPolicy(Qt::NoFocus);
    // activated fires only when the user picks an entry, not when code sets the index, so the box
    // can be adjusted from code without calling set_basemap again.
    connect(m_base_choice, &QComboBox::activated, this,
            [this](int index) { set_basemap(m_base_choice->itemText(index)); });
    row->addWidget(m_base_choice);
    row->addSpacing(4);
    auto* theme = tool_button(bar, QStringLiteral("◐"), true);
    three_chars_wide(theme);
    connect(theme, &QPushButton::clicked, this, [this] { toggle_theme(); });
    row->addWidget(theme);

    // Widgets whose text can shrink, each stored with its full text so that it can be restored.
    // The zoom and theme buttons are left out, being single signs already. A widget added here
    // must be a button or a QLabel, because whatever is not a button is cast to a label.
    for (QWidget* w : std::initializer_list<QWidget*>{fit, m_btn_dist, m_btn_area, m_btn_snap, m_btn_text, m_btn_fill,
                                                      m_btn_print, base_label}) {
        const auto* b = qobject_cast<QAbstractButton*>(w);
        m_compactable.emplace_back(w, b ? b->text() : static_cast<QLabel*>(w)->text());
    }
    return bar;
}

namespace {

// The sign alone, for a narrow toolbar: "⟷  Đo dài" → "⟷", "⌖  Bắt điểm ▾" → "⌖ ▾".
QString sign_part(const QString& full) {
    // Two spaces divide the sign from the words, so each shrinkable text needs them; one without
    // them would come back whole.
    const QString sign = full.section(QStringLiteral("  "), 0, 0);
    return full.endsWith(QStringLiteral(" ▾")) ? sign + QStringLiteral(" ▾") : sign;
}

// Buttons and labels share no base class with a setText, hence the two casts; any other widget is
// left alone.
void set_text(QWidget* w, const QString& text) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
}

}  // namespace

// Switches the toolbar between full texts and signs alone. The first call measures both forms, and
// every call then compares the current width with the full one: if the full form needs 900 pixels,
// a bar of 899 goes compact and one of 900 shows the full texts.
void MapView::_fit_toolbar() {
    auto set_compact = [this](bool compact) {
        for (const auto& [w, full] : m_compactable) {
            // The drop-down says what it is by its entries; its label goes, the buttons keep their signs.
            if (qobject_cast<QLabel*>(w) != nullptr) {
                w->setVisible(!compact);
                continue;
            }
            set_text(w, compact ? sign_part(full) : full);
            // The words dropped from the button move to its tooltip: "⌖  Bắt điểm ▾" leaves "Bắt
            // điểm". With full texts an empty string removes the tooltip again.
            w->setToolTip(compact ? full.section(QStringLiteral("  "), 1).remove(QStringLiteral(" ▾")) : QString());
        }
        m_toolbar_compact = compact;
    };
    // Zero means not measured yet.
    if (m_toolbar_full == 0) {
        // Style sheet fonts and padding take effect when a widget is polished, normally on first
        // show. Measured earlier, the texts would give the wrong widths.
        for (QWidget* w : m_toolbar->findChildren<QWidget*>()) w->ensurePolished();
        // Measured once: the texts and fonts never change afterwards. The toolbar may then
        // shrink to its compact width, so that the window's own minimum size rules.
        set_compact(true);
        const int compact_width = m_toolbar->layout()->minimumSize().width();
        // Measuring the full form second leaves the bar with its full texts and m_toolbar_compact
        // false, a matching pair for the comparison below.
        set_compact(false);
        // Stored before the minimum width is set, so that a resize caused by that call finds the
        // measurement done and does not start it again.
        m_toolbar_full = m_toolbar->layout()->minimumSize().width();
        m_toolbar->setMinimumWidth(compact_width);
    }
    const bool compact = m_toolbar->width() < m_toolbar_full;
    // Acts only on a change: resize events come in quick succession, and setting every text each
    // time would lay the bar out again for nothing.
    if (compact != m_toolbar_compact) set_compact(compact);
}

// Refits the toolbar when it is resized or first shown. The event is only observed: the base class
// decides the result, so the toolbar still handles it itself.
bool MapView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_toolbar && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) _fit_toolbar();
    return QFrame::eventFilter(watched, event);
}

QWidget* MapView::build_status_bar(QWidget* parent) {
    auto* status = new QFrame(parent);
    ui::set_variant(status, "Panel");
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_lbl_msg = new QLabel(status);
    m_lbl_msg->setFont(ui::font(9));
    m_lbl_msg->setContentsMargins(10, 4, 10, 4);
    m_lbl_msg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // As wide as its text, so the busy indicator follows it; a long message gives way rather
    // than widen the window.
    m_lbl_msg->setMinimumWidth(1);
    row->addWidget(m_lbl_msg);
    m_progress = new QProgressBar(status);
    m_progress->setFixedWidth(140);
    m_progress->setTextVisible(false);
    m_progress->hide();
    row->addSpacing(6);
    row->addWidget(m_progress);
    row->addSpacing(6);
    m_btn_cancel = tool_button(status, QStringLiteral("✕  Hủy"));
    m_btn_cancel->setToolTip(QStringLiteral("Dừng đọc file (Esc)"));
    m_btn_cancel->hide();
    connect(m_btn_cancel, &QPushButton::clicked, this, [this] {
        // Looked up at the click, so the handler may be set or replaced after the status bar is
        // built; an empty one is skipped.
        if (on_cancel) on_cancel();
    });
    row->addWidget(m_btn_cancel);
    row->addStretch(1);
    m_lbl_stats = new QLabel(status);
    m_lbl_stats->setFont(ui::font(9));
    m_lbl_stats->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(C.muted)));
    m_lbl_stats->setContentsMargins(10, 4, 10, 4);
    m_lbl_stats->setMinimumWidth(1);
    row->addWidget(m_lbl_stats);
    m_lbl_coord = new QLabel(status);
    QFont mono = ui::font(9);
    // The first installed family is used, with the style hint as the fallback. Digits of equal
    // width keep the coordinates from jittering as the numbers change.
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    m_lbl_coord->setFont(mono);
    m_lbl_coord->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(C.muted)));
    m_lbl_coord->setContentsMargins(10, 4, 10, 4);
    m_lbl_coord->setMinimumWidth(1);
    m_lbl_coord->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_lbl_coord);
    return status;
}

void MapView::_update_snap_button() {
    ui::set_variant(m_btn_snap, m_var_snap ? "ToolOn" : "Tool");
}

// Reads the current measuring mode and lights the matching button; in any other mode both are off.
// It has to be called after each change of mode, as the buttons do not follow it themselves.
void MapView::_update_tool_buttons() {
    ui::set_variant(m_btn_dist, measure_mode() == QLatin1String("dist") ? "ToolOn" : "Tool");
    ui::set_variant(m_btn_area, measure_mode() == QLatin1String("area") ? "ToolOn" : "Tool");
}

QString MapView::var_base() const {
    return m_base_choice->currentText();
}

QString MapView::var_lfilter() const {
    return m_lfilter->text();
}

// Shows a message in the colour of its kind. An unknown kind is turned into "info" first, so both
// the colour and the log see one of the four names. Only "warn" and "err" are logged, and only if
// record is set; details go to the log, not to the label.
void MapView::set_message(const QString& text, std::string_view kind, bool record,
                          const std::optional<errlog::FailureDetails>& details) {
    if (kind != "info" && kind != "ok" && kind != "warn" && kind != "err") kind = "info";
    m_lbl_msg->setText(text);
    m_lbl_msg->setStyleSheet(QStringLiteral("color: %1;").arg(ui::kind_color(kind).name()));
    if (record && (kind == "warn" || kind == "err")) errlog::write(kind, text.toStdString(), details);
}

// A non-empty text starts the busy state; no value and an empty string both end it.
void MapView::set_loading(const std::optional<QString>& text) {
    if (text && !text->isEmpty()) {
        m_loading = *text;
        m_progress->setRange(0, 0);  // running until the owner gives it a range
        m_progress->show();
        // Decided at this moment: the cancel button appears only if on_cancel is already set, so
        // the owner must set it before starting the busy state.
        m_btn_cancel->setVisible(static_cast<bool>(on_cancel));
    } else {
        m_loading.reset();
        m_progress->hide();
        // Leaves the running mode of the 0 to 0 range and puts the bar back to an empty 0 to 100
        // while it is hidden.
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_btn_cancel->hide();
    }
    // Redraws directly instead of through the delay timer, in both cases.
    redraw();
}

// The tab is switched first so that the field is visible when it takes the focus. Selecting its
// text lets the next typing replace the old query.
void MapView::focus_search() {
    m_tabs->setCurrentIndex(1);
    m_ent_q->setFocus(Qt::ShortcutFocusReason);
    m_ent_q->selectAll();
}

}  // namespace dovivi::desktop
