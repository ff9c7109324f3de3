/*
 * Turns the palette colours and one display scale into the application's dark look, and hands out
 * matching fonts, colours and card frames. apply_theme drives it: it fixes g_scale from the
 * screen, then installs the proxy style, the palette, the font and the filled-in style sheet. px()
 * reads g_scale, so the scale has to be set before anything measured in design pixels is built.
 * The proxy style paints check marks, radio dots and its own arrows, while the sheet loads arrows
 * from PNG files in a temporary folder. Widgets select their sheet rules through the "variant"
 * property, which set_variant changes.
 */
#include "desktop/ui/ui_theme.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "core/platform/platform.hpp"

namespace dovivi::ui {

namespace {

// Written by apply_theme and detail::set_scale, and read by px() and scale(). Until one of the
// writers runs it is 1.0, so px() only rounds its argument.
double g_scale = 1.0;

// The fixed colours of the indicators and buttons that the palette does not name.
constexpr const char* INDICATOR_BORDER = "#5b6475";
constexpr const char* INDICATOR_BORDER_HOVER = "#7a8496";
constexpr const char* MARK = "#ffffff";

// Installed families that stand in for FONT where it is missing, best first; each must cover
// Vietnamese. DejaVu Sans comes last: it is wide, but it has the symbols of the tool labels.
constexpr const char* TEXT_FALLBACKS[] = {"Noto Sans", "Liberation Sans", "Arial", "DejaVu Sans"};
// Colour emoji come after the text faces, so a symbol a text face has (✔, ↻) stays a text
// glyph in the label's colour; the last face fills symbols nothing else draws (ⓘ, ⌖).
constexpr const char* EMOJI_FAMILIES[] = {"Segoe UI Emoji", "Noto Color Emoji", "Apple Color Emoji"};
constexpr const char* SYMBOL_FAMILIES[] = {"Segoe UI Symbol", "Symbola"};

QColor rgb(const char* hex) {
    return QColor(QString::fromLatin1(hex));
}

// Distance from (x, y) to the segment a–b, measured to its nearest point, ends included.
double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double len2 = vx * vx + vy * vy;
    // The projection of the point onto the line, as a fraction of the way from a to b. A segment
    // of zero length would divide by zero, so it takes t = 0 and the result is the distance to a.
    double t = len2 > 0 ? ((x - ax) * vx + (y - ay) * vy) / len2 : 0.0;
    // Clamping turns the distance to an endless line into the distance to the segment, which gives
    // the tick's strokes round ends.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - (ax + t * vx), y - (ay + t * vy));
}

// Whether (x, y) lies in the square [i, n − i]² whose corners are rounded with max(0, r − i).
bool in_rounded_square(double x, double y, double n, double r, double i) {
    const double rr = std::max(0.0, r - i);
    // The corner circles have their centres at lo and hi on each axis. With n = 18, r = 3.96 and i
    // = 0.5, rr is 3.46, lo is 3.96 and hi is 14.04.
    const double lo = i + rr, hi = n - i - rr;
    // How far the point lies outside the span lo to hi, or 0 within it. Both distances are
    // positive only near a corner, where hypot makes the edge round; elsewhere the test reduces to
    // a straight edge. For the numbers above, (0.5, 0.5) gives 3.46 on both axes, so about 4.89,
    // which exceeds 3.46 and is outside.
    const double dx = std::max({lo - x, 0.0, x - hi});
    const double dy = std::max({lo - y, 0.0, y - hi});
    return std::hypot(dx, dy) <= rr;
}

// The colours of one indicator state. The mark flag says whether the white tick or dot is drawn
// over the fill.
struct MarkColours {
    QColor fill;
    QColor border;
    bool mark = false;
};

// The on state leaves the switch for the shared return at the end, so each path yields a value.
// Its fill and border are the same accent colour, which makes the outline merge into a solid
// shape.
MarkColours mark_colours(detail::MarkState state) {
    switch (state) {
        case detail::MarkState::off:
            return {rgb(C.field), rgb(INDICATOR_BORDER), false};
        case detail::MarkState::hover:
            return {rgb(C.field), rgb(INDICATOR_BORDER_HOVER), false};
        case detail::MarkState::on:
            break;
    }
    return {rgb(C.accent), rgb(C.accent), true};
}

// The base theme made flat and dark: Fusion draws borders from plain colours, so with the
// edges set to the widget's own background nothing bevels. On top: the drawn check and radio
// marks (at the screen's device pixels, so they stay pixel-exact on high-DPI screens), muted
// arrows, and no focus rectangles.
class Style : public QProxyStyle {
  public:
    // QProxyStyle takes ownership of the Fusion style, and whatever the overrides below do not
    // handle goes on to it.
    Style() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // The widget reserves its indicator space from these values, so 18 and 8 have to stay equal to
    // the sizes used in marks_for and draw_mark. If they differ, the mark is drawn at another size
    // than the one laid out for it.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight:
                return px(18);
            case PM_CheckBoxLabelSpacing:
            case PM_RadioButtonLabelSpacing:
                return px(8);
            default:
                return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
            case PE_IndicatorCheckBox:
            case PE_IndicatorItemViewItemCheck:
                draw_mark(detail::Mark::check, option, painter);
                return;
            case PE_IndicatorRadioButton:
                draw_mark(detail::Mark::radio, option, painter);
                return;
            // Returning without painting is what removes the focus rectangle; passing this element
            // on would bring Fusion's back.
            case PE_FrameFocusRect:
                return;
            case PE_IndicatorArrowUp:
            case PE_IndicatorArrowDown:
            case PE_IndicatorArrowLeft:
            case PE_IndicatorArrowRight:
                draw_arrow(element, option, painter, widget);
                return;
            default:
                QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // Flat dialog buttons: a word is enough, without the stock icons.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

  private:
    // One full set of indicator pictures for a single device pixel ratio, indexed by the numeric
    // values of Mark and MarkState. A new enumerator needs larger bounds here and in the loops of
    // marks_for.
    struct Marks {
        QImage images[2][3];  // [check, radio][off, hover, on]
    };

    // Returns the pictures for a device pixel ratio and draws them on first use. The key does not
    // include g_scale: apply_theme sets the scale first and then creates a new Style, whose cache
    // starts empty.
    const Marks& marks_for(qreal dpr) const {
        // Hundredths make a usable map key out of a floating-point ratio: 1.25 becomes 125, and
        // tiny differences in the ratio still find the same entry.
        const int key = static_cast<int>(std::lround(dpr * 100));
        auto it = m_marks.find(key);
        if (it != m_marks.end()) return it->second;
        Marks m;
        // The size is rounded twice on purpose of matching the layout: px() gives the logical size
        // the widget reserved, and the second step converts that to device pixels. At scale 1 and
        // ratio 1.5, 18 becomes 27 and the gap of 8 becomes 12.
        const int n = detail::scale_px(px(18), dpr);
        const int gap = detail::scale_px(px(8), dpr);
        for (int k = 0; k < 2; ++k) {
            for (int s = 0; s < 3; ++s) {
                QImage img =
                    detail::indicator_image(static_cast<detail::Mark>(k), static_cast<detail::MarkState>(s), n, gap);
                img.setDevicePixelRatio(dpr);
                m.images[k][s] = std::move(img);
            }
        }
        // A std::map does not move its elements when it grows, so the returned reference stays
        // valid while pictures for further ratios are added.
        return m_marks.emplace(key, std::move(m)).first->second;
    }

    void draw_mark(detail::Mark mark, const QStyleOption* option, QPainter* painter) const {
        // The ratio comes from the device being painted on, so a window moved to another screen
        // gets pictures of that screen's pixel size. A painter without a device counts as ratio 1.
        const qreal dpr = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        const Marks& m = marks_for(dpr);
        // A partially checked box (State_NoChange) gets the same picture as a checked one. Being
        // on also outranks hovering, so a checked mark does not change under the mouse.
        const bool on = (option->state & (State_On | State_NoChange)) != 0;
        const bool hover = (option->state & State_MouseOver) != 0;
        const auto state = on ? detail::MarkState::on : hover ? detail::MarkState::hover : detail::MarkState::off;
        const QImage& img = m.images[static_cast<int>(mark)][static_cast<int>(state)];
        // Only the mark: the gap columns are the label spacing, already laid out by the widget.
        const int n_dev = img.height();
        const QRect r = option->rect;
        const int side = px(18);
        // Left-aligned and centred vertically in the option's rectangle: in a row 24 high, a mark
        // of 18 starts 3 below the top.
        const QPoint at(r.x(), r.y() + (r.height() - side) / 2);
        painter->save();
        // There are no separate disabled pictures; the opacity dims the normal one. The
        // surrounding save and restore keep that opacity from leaking into whatever the painter
        // draws next.
        if ((option->state & State_Enabled) == 0) painter->setOpacity(0.45);
        // The source is the n_dev square in image pixels and the target is the same square in
        // logical units. At ratio 1.5, 27 image pixels land on 18 logical units, which are 27
        // device pixels, so nothing is resampled.
        painter->drawImage(QRectF(at, QSizeF(side, side)), img, QRectF(0, 0, n_dev, n_dev));
        painter->restore();
    }

    void draw_arrow(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                    const QWidget* widget) const {
        const QRectF r = option->rect;
        // Half the length of the triangle's base, limited by the rectangle and by px(9). At scale
        // 1 a roomy rectangle gives 4.5, so an up or down arrow is 9 wide and 4.5 high, centred on
        // c.
        const double s = std::min({r.width(), r.height(), static_cast<double>(px(9))}) / 2.0;
        // An empty rectangle leaves no room for an arrow, so nothing is painted.
        if (s <= 0) return;
        const QPointF c = r.center();
        QPolygonF tri;
        switch (element) {
            case PE_IndicatorArrowUp:
                tri << QPointF(c.x() - s, c.y() + s / 2) << QPointF(c.x() + s, c.y() + s / 2)
                    << QPointF(c.x(), c.y() - s / 2);
                break;
            case PE_IndicatorArrowDown:
                tri << QPointF(c.x() - s, c.y() - s / 2) << QPointF(c.x() + s, c.y() - s / 2)
                    << QPointF(c.x(), c.y() + s / 2);
                break;
            case PE_IndicatorArrowLeft:
                tri << QPointF(c.x() + s / 2, c.y() - s) << QPointF(c.x() + s / 2, c.y() + s)
                    << QPointF(c.x() - s / 2, c.y());
                break;
            // Only the four arrow elements are passed in by drawPrimitive, so the default case is
            // the right arrow.
            default:
                tri << QPointF(c.x() - s / 2, c.y() - s) << QPointF(c.x() - s / 2, c.y() + s)
                    << QPointF(c.x() + s / 2, c.y());
                break;
        }
        // Drop-down arrows read as part of the field's text; scroll arrows stay quiet.
        const bool combo = widget != nullptr && widget->inherits("QComboBox");
        QColor colour = rgb(combo ? C.fg : C.muted);
        // Checked after the combo box choice, so a disabled arrow is muted in a combo box as well.
        if ((option->state & State_Enabled) == 0) colour = rgb(C.muted);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawPolygon(tri);
        painter->restore();
    }

    // Mutable because the drawing overrides are const but fill this cache on demand. The key is
    // the device pixel ratio in hundredths.
    mutable std::map<int, Marks> m_marks;
};

// Style sheets draw sub-control arrows only from image files, so the theme draws its arrows
// once per run into a private folder: each direction in the text colour and in the muted
// colour, at 1x, 2x and 3x (Qt picks the "@2x"/"@3x" file on high-DPI screens).
class ArrowImages {
  public:
    // Writes 24 files: two colours, four directions and three sizes. The style sheet refers to
    // them by name, for example "down_fg.png", so the names in both arrays and in the template
    // have to change together.
    ArrowImages() {
        // Without a temporary folder m_ok stays false and folder() returns an empty string.
        if (!m_dir.isValid()) return;
        const std::pair<const char*, const char*> colours[] = {{"fg", C.fg}, {"muted", C.muted}};
        const char* directions[] = {"up", "down", "left", "right"};
        for (const auto& [cname, hex] : colours) {
            for (int d = 0; d < 4; ++d) {
                for (int factor = 1; factor <= 3; ++factor) {
                    // The base side of 9 matches the 9px arrow size that the sheet gives the combo
                    // box. The larger files have 18 and 27 pixels for the same logical size.
                    const int side = 9 * factor;
                    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
                    img.fill(Qt::transparent);
                    QPainter p(&img);
                    p.setRenderHint(QPainter::Antialiasing, true);
                    p.setPen(Qt::NoPen);
                    p.setBrush(rgb(hex));
                    // c is the centre, a is half the base and b is half the height of the
                    // triangle, all as shares of the side so that each size has the same shape. At
                    // side 9 they are 4.5, 3.78 and 2.16, which leaves a thin transparent margin.
                    const double c = side / 2.0, a = side * 0.42, b = side * 0.24;
                    QPolygonF tri;
                    switch (d) {
                        case 0:
                            tri << QPointF(c - a, c + b) << QPointF(c + a, c + b) << QPointF(c, c - b);
                            break;
                        case 1:
                            tri << QPointF(c - a, c - b) << QPointF(c + a, c - b) << QPointF(c, c + b);
                            break;
                        case 2:
                            tri << QPointF(c + b, c - a) << QPointF(c + b, c + a) << QPointF(c - b, c);
                            break;
                        default:
                            tri << QPointF(c - b, c - a) << QPointF(c - b, c + a) << QPointF(c + b, c);
                            break;
                    }
                    p.drawPolygon(tri);
                    // The painter is still in scope here, so it is ended explicitly to finish with
                    // the image before the file is written.
                    p.end();
                    const QString suffix = factor == 1 ? QString() : QStringLiteral("@%1x").arg(factor);
                    img.save(m_dir.filePath(
                        QStringLiteral("%1_%2%3.png").arg(QLatin1String(directions[d]), QLatin1String(cname), suffix)));
                }
            }
        }
        m_ok = true;
    }
    // The folder in style-sheet form (forward slashes), or empty when nothing could be written.
    QString folder() const { return m_ok ? QDir::fromNativeSeparators(m_dir.path()) : QString(); }

  private:
    // Removes the folder and its files when it is destroyed, so this object has to live as long as
    // the style sheet may load images. The static in style_sheet() ensures that.
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Covers what is painted from palette roles instead of style sheet rules, such as the base style's
// own drawing, with the same colours the sheet uses.
QPalette dark_palette() {
    QPalette p;
    const QColor panel = rgb(C.panel), card = rgb(C.card), field = rgb(C.field), fg = rgb(C.fg), muted = rgb(C.muted);
    p.setColor(QPalette::Window, panel);
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::Base, field);
    p.setColor(QPalette::AlternateBase, card);
    p.setColor(QPalette::Text, fg);
    p.setColor(QPalette::Button, card);
    p.setColor(QPalette::ButtonText, fg);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, rgb(C.accent));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, card);
    p.setColor(QPalette::ToolTipText, fg);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Link, rgb(C.accent_hover));
    p.setColor(QPalette::LinkVisited, rgb(C.accent_hover));
    // Light and dark edges in the widget's own colour: flat.
    for (auto role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        p.setColor(role, panel);
    // Setting a role without naming a group fills all groups, the disabled one included. These
    // overrides therefore have to follow the general colours, or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    p.setColor(QPalette::Disabled, QPalette::Button, panel);
    p.setColor(QPalette::Disabled, QPalette::Base, panel);
    return p;
}

// In the style sheet, palette keys are written "@key", design pixels that follow the display
// "@px(N)", and the folder of the arrow images "@arrows".
QString fill_template(const char* tmpl, const QString& arrows) {
    // An "@name" that matches none of these keys, and is neither "px" nor "arrows", disappears
    // from the output without a message. A new colour key used in the sheet has to be added here
    // too.
    const std::pair<const char*, const char*> keys[] = {
        {"bg", C.bg},
        {"panel", C.panel},
        {"card", C.card},
        {"field", C.field},
        {"hover", C.hover},
        {"border", C.border},
        {"fg", C.fg},
        {"muted", C.muted},
        {"accent", C.accent},
        {"accent_hover", C.accent_hover},
        {"accent_dim", C.accent_dim},
        {"brand2", C.brand2},
        {"ok", C.ok},
        {"warn", C.warn},
        {"err", C.err},
    };
    const QString in = QString::fromUtf8(tmpl);
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != u'@') {
            out += in[i];
            continue;
        }
        // Reads the longest run of letters, digits and underscores, so "@accent_dim" is looked up
        // as a whole and not as "@accent" followed by "_dim". In "@arrows/up_muted.png" the name
        // ends at the slash.
        qsizetype end = i + 1;
        while (end < in.size() && (in[end].isLetterOrNumber() || in[end] == u'_')) ++end;
        const QString name = in.mid(i + 1, end - i - 1);
        if (name == QLatin1String("px") && end < in.size() && in[end] == u'(') {
            const qsizetype close = in.indexOf(u')', end);
            // The scaled number is written without a unit. At scale 1.5, "@px(6)" becomes "9", and
            // "-@px(6)" becomes "-9" because the minus sign was already copied as ordinary text.
            out += QString::number(px(in.mid(end + 1, close - end - 1).toDouble()));
            // Lands on the closing bracket, and the loop's own increment then steps past it.
            i = close;
            continue;
        }
        if (name == QLatin1String("arrows")) out += arrows;
        for (const auto& [k, v] : keys)
            if (name == QLatin1String(k)) out += QLatin1String(v);
        // Goes back to the last character of the name, because the loop increments i before it
        // reads again. The character after the name is thus still copied.
        i = end - 1;
    }
    return out;
}

// Sizes without px() are plain design pixels; Qt scales those with the screen's device pixel
// ratio like everything else. Labels and check boxes paint no background of their own, so
// they take the colour of whatever card or panel holds them.
constexpr const char* STYLE_SHEET = R"(
QDialog, QMessageBox { background: @card; }
QFrame[variant="Bg"] { background: @bg; }
QFrame[variant="Header"] { background: @panel; }
QFrame[variant="Panel"] { background: @panel; }
QFrame[variant="Card"] { background: @card; border-radius: 6px; }
QFrame[variant="Rule"] { background: @border; border: none; }

QLabel { background: transparent; color: @fg; }
QLabel[variant="Muted"] { color: @muted; font-size: 9pt; }
QLabel[variant="Card"] { color: @fg; background: transparent; border-radius: 0; }
QLabel[variant="CardMuted"] { color: @muted; font-size: 9pt; }
QLabel[variant="CardTitle"] { color: @fg; font-size: 10pt; font-weight: bold; }
QLabel[variant="Title"] { color: @fg; font-size: 13pt; font-weight: bold; }
QLabel[variant="File"] { color: @muted; font-size: 10pt; }
QLabel[variant="Warn"] { color: @warn; font-size: 9pt; }

QPushButton, QToolButton {
  color: @fg; background: @card; border: 1px solid @border; border-radius: 4px;
  padding: 6px 12px; outline: none;
}
QPushButton:hover, QToolButton:hover { background: @hover; border-color: #4a5262; }
QPushButton:pressed, QToolButton:pressed { background: @accent; border-color: @accent; }
QPushButton:disabled, QToolButton:disabled { background: @panel; color: @muted; border-color: @border; }

QPushButton[variant="Accent"], QToolButton[variant="Accent"] {
  color: #ffffff; background: @accent; border-color: @accent; font-weight: bold;
}
QPushButton[variant="Accent"]:hover, QToolButton[variant="Accent"]:hover {
  background: @accent_hover; border-color: @accent_hover;
}
QPushButton[variant="Accent"]:pressed, QToolButton[variant="Accent"]:pressed {
  background: #2563eb; border-color: #2563eb;
}
QPushButton[variant="Accent"]:disabled, QToolButton[variant="Accent"]:disabled {
  background: @accent_dim; border-color: @accent_dim; color: @muted;
}

QPushButton[variant="Tool"], QToolButton[variant="Tool"] {
  color: @fg; background: @panel; border-color: @panel; padding: 6px 10px;
}
QPushButton[variant="Tool"]:hover, QToolButton[variant="Tool"]:hover { background: @hover; border-color: @hover; }
QPushButton[variant="Tool"]:pressed, QToolButton[variant="Tool"]:pressed {
  background: @accent; border-color: @accent;
}
QPushButton[variant="Tool"]:disabled, QToolButton[variant="Tool"]:disabled {
  color: @muted; background: @panel; border-color: @panel;
}

QPushButton[variant="ToolOn"], QToolButton[variant="ToolOn"] {
  color: #ffffff; background: @accent_dim; border-color: @accent; padding: 6px 10px;
}
QPushButton[variant="ToolOn"]:hover, QToolButton[variant="ToolOn"]:hover { background: #25467a; }
QToolButton::menu-indicator { image: none; width: 0; }

QCheckBox, QRadioButton { color: @fg; background: transparent; padding: @px(4) 0; outline: none; }
QCheckBox:hover, QRadioButton:hover { color: #ffffff; }
QCheckBox:disabled, QRadioButton:disabled { color: @muted; }

QLineEdit {
  color: @fg; background: @field; border: 1px solid @border; border-radius: 4px; padding: 5px 8px;
  selection-background-color: @accent; selection-color: #ffffff;
}
QLineEdit:focus { border-color: @accent; }
QLineEdit:disabled { background: @panel; color: @muted; }

QComboBox {
  color: @fg; background: @field; border: 1px solid @border; border-radius: 4px; padding: 4px 8px;
  selection-background-color: @accent; selection-color: #ffffff;
}
QComboBox:focus, QComboBox:on { border-color: @accent; }
QComboBox:disabled { background: @panel; color: @muted; }
QComboBox::drop-down {
  subcontrol-origin: padding; subcontrol-position: center right; width: 22px;
  background: @card; border: none; border-left: 1px solid @border;
  border-top-right-radius: 3px; border-bottom-right-radius: 3px;
}
QComboBox::drop-down:hover { background: @hover; }
QComboBox::drop-down:disabled { background: @panel; }
QComboBox::down-arrow { image: url(@arrows/down_fg.png); width: 9px; height: 9px; }
QComboBox::down-arrow:disabled { image: url(@arrows/down_muted.png); }
QComboBox QAbstractItemView {
  color: @fg; background: @field; border: 1px solid @border; outline: none;
  selection-background-color: @accent; selection-color: #ffffff; padding: 2px;
}

QTabWidget::pane { border: none; background: @panel; }
QTabWidget::tab-bar { left: 6px; }
QTabBar { background: transparent; }
QTabBar::tab {
  color: @muted; background: @panel; border: none; padding: @px(6) @px(10); margin-top: 6px;
  font-size: 10pt; border-top-left-radius: 4px; border-top-right-radius: 4px;
}
QTabBar::tab:selected { color: @fg; background: @card; }
QTabBar::tab:hover:!selected { background: @hover; }

QTreeView, QListView, QTableView {
  color: @fg; background: @field; border: none; outline: none; font-size: 10pt;
  selection-background-color: @accent_dim; selection-color: #ffffff;
}
QTreeView::item, QListView::item { min-height: @px(26); }
QTreeView::item:selected, QListView::item:selected { background: @accent_dim; color: #ffffff; }
QHeaderView { background: @card; border: none; }
QHeaderView::section {
  color: @muted; background: @card; border: none; border-right: 1px solid @border;
  border-bottom: 1px solid @border; padding: 4px 6px; font-size: 9pt; font-weight: bold;
}
QHeaderView::section:hover { background: @hover; }

QPlainTextEdit, QTextEdit, QTextBrowser {
  color: @fg; background: @field; border: none;
  selection-background-color: @accent; selection-color: #ffffff;
}

QScrollArea { background: transparent; border: none; }

QScrollBar:vertical { background: @field; width: 12px; margin: 12px 0 12px 0; border: none; }
QScrollBar:horizontal { background: @field; height: 12px; margin: 0 12px 0 12px; border: none; }
QScrollBar::handle { background: @card; border-radius: 3px; }
QScrollBar::handle:vertical { min-height: 24px; margin: 0 2px; }
QScrollBar::handle:horizontal { min-width: 24px; margin: 2px 0; }
QScrollBar::handle:hover { background: @hover; }
QScrollBar::sub-line, QScrollBar::add-line { background: @field; border: none; subcontrol-origin: margin; }
QScrollBar::sub-line:vertical { height: 12px; subcontrol-position: top; }
QScrollBar::add-line:vertical { height: 12px; subcontrol-position: bottom; }
QScrollBar::sub-line:horizontal { width: 12px; subcontrol-position: left; }
QScrollBar::add-line:horizontal { width: 12px; subcontrol-position: right; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QScrollBar::up-arrow { image: url(@arrows/up_muted.png); width: 7px; height: 7px; }
QScrollBar::down-arrow { image: url(@arrows/down_muted.png); width: 7px; height: 7px; }
QScrollBar::left-arrow { image: url(@arrows/left_muted.png); width: 7px; height: 7px; }
QScrollBar::right-arrow { image: url(@arrows/right_muted.png); width: 7px; height: 7px; }

QProgressBar {
  background: @field; border: none; border-radius: 3px; min-height: 6px; max-height: 6px; color: transparent;
}
QProgressBar::chunk { background: @accent; border-radius: 3px; }

QSlider::groove:horizontal { background: @field; border: 1px solid @border; height: 4px; border-radius: 2px; }
QSlider::handle:horizontal {
  background: @fg; width: @px(14); height: @px(14); margin: -@px(6) 0; border-radius: @px(7);
}
QSlider::handle:horizontal:hover { background: #ffffff; }

QGroupBox {
  background: @card; border: 1px solid @border; border-radius: 6px; margin-top: 1.4em; padding: 8px;
}
QGroupBox::title { color: @muted; subcontrol-origin: margin; left: 10px; padding: 0 4px; }

QMenu { background: @card; color: @fg; border: 1px solid @border; padding: 4px; font-size: 10pt; }
QMenu::item { padding: 5px 18px 5px 24px; border-radius: 3px; }
QMenu::item:selected { background: @accent; color: #ffffff; }
QMenu::separator { height: 1px; background: @border; margin: 4px 8px; }

QToolTip { background: @card; color: @fg; border: 1px solid @border; padding: 4px 6px; }
)";

}  // namespace

namespace {

// The open fonts delivered beside the program on Windows ("fonts"), for the letters and signs a
// system without Segoe UI and its emoji and symbol faces (Wine, a stripped-down Windows) lacks.
// Nowhere else is there such a folder; the system's fonts serve.
void load_program_fonts() {
    // With the error code, a missing folder gives an empty range instead of an exception, so
    // systems without bundled fonts pass through here quietly.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(platform::program_dir() / "fonts", ec)) {
        const auto ext = entry.path().extension();
        // The comparison is case-sensitive, so only lower-case extensions are picked up.
        if (ext == ".ttf" || ext == ".otf")
            QFontDatabase::addApplicationFont(QString::fromStdWString(entry.path().wstring()));
    }
}

}  // namespace

// The list is built on the first call and kept for the rest of the run, so fonts added later are
// not noticed. The font database needs the application object, so the first call has to come after
// that exists.
QStringList font_families() {
    static const QStringList families = [] {
        // Has to run before the installed families are listed, because otherwise the bundled fonts
        // would be missing from that list and never be chosen as fallbacks.
        load_program_fonts();
        // FONT leads the list even when it is not installed; Qt then moves on to the next family.
        // With only Noto Sans and Noto Color Emoji present, the result is FONT, "Noto Sans", "Noto
        // Color Emoji".
        QStringList out{QString::fromLatin1(FONT)};
        const QStringList installed = QFontDatabase::families();
        auto have = [&](const char* f) { return installed.contains(QString::fromLatin1(f), Qt::CaseInsensitive); };
        for (const char* f : TEXT_FALLBACKS)
            if (have(f) && QFontDatabase::writingSystems(QString::fromLatin1(f)).contains(QFontDatabase::Vietnamese))
                out << QString::fromLatin1(f);
        for (const char* f : EMOJI_FAMILIES)
            if (have(f)) out << QString::fromLatin1(f);
        for (const char* f : SYMBOL_FAMILIES)
            if (have(f)) out << QString::fromLatin1(f);
        return out;
    }();
    return families;
}

// Passes the whole family list to the font, so a character missing from the first face is looked
// up in the later ones.
QFont font(double points, bool bold) {
    QFont f;
    f.setFamilies(font_families());
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Any kind other than "ok", "warn" and "err", the empty one included, gets the normal text colour.
QColor kind_color(std::string_view kind) {
    if (kind == "ok") return rgb(C.ok);
    if (kind == "warn") return rgb(C.warn);
    if (kind == "err") return rgb(C.err);
    return rgb(C.fg);
}

double scale() {
    return g_scale;
}

// Converts design pixels to whole logical pixels at the current scale. The result is not updated
// when the scale changes later, so callers that keep it have to ask again.
int px(double n) {
    return detail::scale_px(n, g_scale);
}

// Has to be called before the application object is created, since Qt ignores the rounding policy
// afterwards. PassThrough keeps fractional ratios such as 1.25, which is why marks_for works with
// ratios that are not whole numbers.
void enable_hidpi() {
    platform::enable_hidpi();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

// The returned style belongs to the application, which deletes it when another style is set, so a
// second call makes the earlier pointer invalid. A null root is allowed: the theme is still
// applied, with the primary screen's resolution.
QStyle* apply_theme(QWidget* root) {
    double dpi = 96.0;
    if (root != nullptr && root->screen() != nullptr)
        dpi = root->screen()->logicalDotsPerInch();
    else if (QGuiApplication::primaryScreen() != nullptr)
        dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    // Comes before the style, font and sheet are made, because the "@px(N)" values are turned into
    // fixed numbers when the sheet is filled in.
    g_scale = detail::scale_for_dpi(dpi);

    auto* style = new Style();
    QApplication::setStyle(style);  // the application owns it from here
    QApplication::setPalette(dark_palette());
    QApplication::setFont(font(10));
    qApp->setStyleSheet(detail::style_sheet());
    if (root != nullptr) {
        // The application palette paints windows in the panel colour. The root alone gets the
        // darker-named bg colour instead, and needs autofill so that a plain widget really paints
        // it.
        QPalette p = root->palette();
        p.setColor(QPalette::Window, rgb(C.bg));
        root->setPalette(p);
        root->setAutoFillBackground(true);
    }
    return style;
}

// Changes which "[variant=...]" rules of the sheet apply to a widget, for example from "Tool" to
// "ToolOn" for a pressed-in tool button. A null widget is ignored.
void set_variant(QWidget* w, const char* variant) {
    if (w == nullptr) return;
    // A null or empty variant becomes an invalid QVariant, and setting that removes the dynamic
    // property, so the widget falls back to the rules without a variant.
    const QVariant value =
        (variant != nullptr && *variant != '\0') ? QVariant(QString::fromLatin1(variant)) : QVariant();
    // Spares the costly restyling when nothing changes. It also covers clearing a widget that has
    // no variant, since a missing property reads as an invalid QVariant too.
    if (w->property("variant") == value) return;
    w->setProperty("variant", value);
    // Qt evaluates property selectors when it polishes a widget, so a changed property alone would
    // leave the old look in place. Unpolishing and polishing again makes it match the rules anew.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// Appends a framed card to the parent's layout and returns the frame. Callers add their content to
// the frame's own vertical layout, below the optional title and subtitle. The parent must not be
// null.
QFrame* card(QWidget* parent, const QString& title, const QString& subtitle) {
    auto* column = qobject_cast<QBoxLayout*>(parent->layout());
    // A parent without a layout gets a column without margins or spacing, so the gaps between
    // cards come only from the spacing added below. Later calls find this column and stack their
    // cards in it.
    if (column == nullptr) {
        column = new QVBoxLayout(parent);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    auto* frame = new QFrame(parent);
    set_variant(frame, "Card");
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 10, 12, 10);
    inner->setSpacing(0);
    if (!title.isEmpty()) {
        auto* t = new QLabel(title, frame);
        set_variant(t, "CardTitle");
        t->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        inner->addWidget(t);
    }
    if (!subtitle.isEmpty()) {
        if (!title.isEmpty()) inner->addSpacing(1);
        auto* s = new QLabel(subtitle, frame);
        set_variant(s, "CardMuted");
        s->setWordWrap(true);
        s->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Limits the line length of the wrapped subtitle, so a long text grows downwards instead
        // of widening the card.
        s->setMaximumWidth(px(300));
        inner->addWidget(s);
    }
    // Separates the heading from the content; a card with neither title nor subtitle starts
    // directly at the frame's margin.
    if (!title.isEmpty() || !subtitle.isEmpty()) inner->addSpacing(8);

    // The extra row exists only to keep the frame 10 away from the parent's left and right edges,
    // as the column itself has no side margins of its own.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(frame);
    column->addSpacing(10);
    column->addLayout(row);
    return frame;
}

namespace detail {

// The scale is relative to 96 dpi and does not go below 1: 144 dpi gives 1.5, while 72 dpi gives
// 1.0 and not 0.75.
double scale_for_dpi(double dpi) {
    return std::max(1.0, dpi / 96.0);
}

// Changes only the number that px() reads. Styles, fonts and sheets already installed stay as they
// are until apply_theme builds them again.
void set_scale(double s) {
    g_scale = s;
}

// Rounds to the nearest whole pixel. Halves are handled apart because lround moves them away from
// zero: 18 at scale 1.25 is 22.5 and becomes 22, while 18 at 1.75 is 31.5 and becomes 32.
int scale_px(double n, double s) {
    const double v = n * s;
    const double f = std::floor(v);
    const double frac = v - f;
    // Exact halves go to the even neighbour; products like 32.5 are exact in binary.
    if (std::abs(frac - 0.5) < 1e-9) return static_cast<int>(std::fmod(f, 2.0) == 0.0 ? f : f + 1.0);
    return static_cast<int>(std::lround(v));
}

// Decides each pixel by its distance from the shapes, without antialiasing, so a pixel is
// transparent, border, fill or white. Only the left n columns are painted; the gap columns on the
// right stay transparent.
QImage indicator_image(Mark mark, MarkState state, int n, int gap) {
    QImage img(n + gap, n, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    const MarkColours colours = mark_colours(state);
    const QRgb fill = colours.fill.rgba(), border = colours.border.rgba(), white = rgb(MARK).rgba();
    const double nd = n;
    const double r = 0.22 * nd;
    // The outline is at least one pixel wide: at n = 18 it is 1.62, and at n = 10 the computed 0.9
    // is raised to 1.
    const double bw = std::max(1.0, 0.09 * nd);
    for (int y = 0; y < n; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < n; ++x) {
            // Pixels are sampled at their centres, which keeps the shape symmetric within the n by
            // n square.
            const double sx = x + 0.5, sy = y + 0.5;
            if (mark == Mark::check) {
                if (!in_rounded_square(sx, sy, nd, r, 0.5)) continue;
                // Half the stroke width, as it is compared with the distance to the stroke's
                // centre line. At n = 18 it is 1.53, and the tick runs from (4.32, 9.36) through
                // (7.56, 12.6) to (13.86, 5.58).
                const double tick = 0.085 * nd;
                if (colours.mark && (segment_distance(sx, sy, 0.24 * nd, 0.52 * nd, 0.42 * nd, 0.70 * nd) <= tick ||
                                     segment_distance(sx, sy, 0.42 * nd, 0.70 * nd, 0.77 * nd, 0.31 * nd) <= tick)) {
                    line[x] = white;
                } else {
                    // The same rounded square drawn in by the outline's width: pixels inside it
                    // are fill, and those between the two squares form the border.
                    line[x] = in_rounded_square(sx, sy, nd, r, 0.5 + bw) ? fill : border;
                }
            } else {
                const double c = nd / 2.0;
                const double d = std::hypot(sx - c, sy - c);
                // At n = 18 the centre is 9. Pixels farther than 8.5 stay transparent, those
                // beyond 6.88 form the ring, and in the on state those within 3.6 are the white
                // dot.
                if (d > c - 0.5) continue;
                if (colours.mark && d <= 0.2 * nd)
                    line[x] = white;
                else
                    line[x] = d <= c - 0.5 - bw ? fill : border;
            }
        }
    }
    return img;
}

// The arrow files are made on the first call only, but the template is filled on each call, so a
// new sheet follows the current scale.
QString style_sheet() {
    static const ArrowImages arrows;  // written once, removed when the program ends
    return fill_template(STYLE_SHEET, arrows.folder());
}

}  // namespace detail

}  // namespace dovivi::ui
