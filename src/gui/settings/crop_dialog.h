#pragma once

// The background crop dialog: a frame of the bar's aspect ratio is dragged
// over the picture and resized with the wheel; the chosen part comes back at
// the picture's full resolution.

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <optional>

namespace velmora {

class CropCanvas : public QWidget
{
    Q_OBJECT

public:
    CropCanvas(const QImage& image, std::optional<double> aspect, QWidget* parent = nullptr);

    void reset_crop();
    QRect crop_rect() const { return m_crop; }
    // The source pixels inside the frame, or nothing when it has no area.
    std::optional<QImage> cropped_image() const;
    // Where the scaled picture lies in the widget, and its scale.
    QRect image_rect() const { return m_img_rect; }
    double scale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild_display();
    QRect view_crop() const;

    QImage m_src;
    double m_aspect = 10.0;
    QRect m_crop;
    QImage m_display;
    QRect m_img_rect;
    double m_scale = 0.0;
    bool m_dragging = false;
    QPoint m_drag_offset;
};

class ImageCropDialog : public QDialog
{
    Q_OBJECT

public:
    ImageCropDialog(const QString& image_path, int aspect_w = 1000, int aspect_h = 100,
        QWidget* parent = nullptr, const QImage& preloaded_image = QImage());

    std::optional<QImage> cropped_image() const { return m_result; }
    CropCanvas* canvas() const { return m_canvas; }

    // Decodes on a worker under a small progress dialog, then runs the crop
    // dialog; nothing when the picture cannot be decoded or the user cancels.
    static std::optional<QImage> crop_file(
        QWidget* parent, const QString& image_path, int aspect_w = 1000, int aspect_h = 100);

private:
    void confirm();

    CropCanvas* m_canvas = nullptr;
    std::optional<QImage> m_result;
};

} // namespace velmora
