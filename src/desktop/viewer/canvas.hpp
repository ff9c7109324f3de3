#pragma once
// The map canvas: paints the map view's last frame (moved by the pan offset during a drag) and
// the tools' overlays above it, or the empty or loading screen, and hands every pointer and
// key event to the map view.

#include <QImage>
#include <QWidget>

namespace dovivi::desktop {

class MapView;

class MapCanvas : public QWidget {
  public:
    MapCanvas(MapView* view, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void paint_empty(QPainter& p);
    void paint_loading(QPainter& p, const QString& text);
    const QImage& logo();

    MapView* m_view;
    // The logo of the empty screen: not tried yet, loaded, or failed for good.
    bool m_logo_tried = false;
    QImage m_logo;
};

}  // namespace dovivi::desktop
