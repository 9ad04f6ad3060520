/*
 * Lets the user pick a part of a picture and returns it as a copy of the source pixels.
 * crop_file() decodes on a worker thread, then runs the dialog, which puts a canvas above its
 * buttons. The canvas keeps the frame in source pixels and turns it into widget pixels only for
 * painting and hit tests, through the scale and origin that rebuild_display() sets. Drag and wheel
 * events hand the frame to the crop functions, which keep it inside the picture and near the
 * wanted ratio. Confirming stores the copy before the dialog closes, so an accepted dialog has a
 * result.
 */
#include "gui/settings/crop_dialog.h"

#include "gui/images/safe_image.h"
#include "gui/qt_light_theme.h"
#include "gui/settings/crop_geometry.h"

#include "base/logger.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace velmora {

namespace {

// The %1 is the side padding in pixels, filled in by arg() for each button.
const QString kGreyButton = QStringLiteral(
    "QPushButton { font-size: 14px; padding: 6px %1px; background-color: #F5F5F5; color: #333333; "
    "border: 1px solid #BDBDBD; border-radius: 6px; }"
    "QPushButton:hover { background-color: #EEEEEE; }");

}

// ---- canvas ---------------------------------------------------------------------------------

CropCanvas::CropCanvas(const QImage& image, std::optional<double> aspect, QWidget* parent)
    : QWidget(parent)
    , m_src(image)
    , m_aspect(crop::normalized_aspect(aspect))
{
    // Without tracking, move events come only while a button is down, and the open hand could not
    // show on hover.
    setMouseTracking(true);
    setMinimumSize(480, 280);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    // The frame depends on the source size and the ratio, not on the widget, so it can be set
    // before the canvas has its final size.
    reset_crop();
}

void CropCanvas::reset_crop()
{
    m_crop = crop::initial_crop(m_src.size(), m_aspect);
    update();
}

std::optional<QImage> CropCanvas::cropped_image() const
{
    // Cuts from m_src, not from the scaled m_display, so zooming the window does not change the
    // result.
    const QRect inside = m_crop.intersected(m_src.rect());
    if (m_src.isNull() || inside.isEmpty())
        return std::nullopt;
    return m_src.copy(inside);
}

void CropCanvas::rebuild_display()
{
    if (width() < 2 || height() < 2 || m_src.isNull())
        return;
    // Leaves a margin of at least 8 pixels on each side. A 1600x800 picture in an 816x416 widget
    // is drawn at 800x400 from (8, 8), with a scale of 0.5. Run this whenever the widget's size
    // changes, since painting and mouse handling both rely on these three fields.
    m_display = m_src.scaled(
        std::max(1, width() - 16), std::max(1, height() - 16), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_img_rect = QRect(
        QPoint((width() - m_display.width()) / 2, (height() - m_display.height()) / 2), m_display.size());
    m_scale = double(m_display.width()) / m_src.width();
}

QRect CropCanvas::view_crop() const
{
    // Before the first rebuild the scale is 0 and this is an empty rectangle, so a press cannot
    // hit the frame.
    return crop::source_to_view(m_crop, m_img_rect.topLeft(), m_scale);
}

void CropCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuild_display();
}

void CropCanvas::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuild_display();
}

void CropCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(QStringLiteral("#2A2A2A")));
    if (m_display.isNull())
        return;
    p.drawImage(m_img_rect.topLeft(), m_display);
    const QRect frame = view_crop();
    const QColor shade(0, 0, 0, 140);
    const QRect img = m_img_rect;
    // The bands above and below span the whole picture, while those at the sides are only as high
    // as the frame. They must not overlap, or the translucent shade would be darker there.
    p.fillRect(QRect(img.left(), img.top(), img.width(), std::max(0, frame.top() - img.top())), shade);
    // QRect::bottom() is the last row inside, hence the + 1. With the picture on rows 8 to 407 and
    // the frame ending at 307, the band starts at 308 and is 100 rows high.
    p.fillRect(QRect(img.left(), frame.bottom() + 1, img.width(), std::max(0, img.bottom() - frame.bottom())),
        shade);
    p.fillRect(QRect(img.left(), frame.top(), std::max(0, frame.left() - img.left()), frame.height()), shade);
    p.fillRect(
        QRect(frame.right() + 1, frame.top(), std::max(0, img.right() - frame.right()), frame.height()),
        shade);
    const QColor accent(QStringLiteral("#42A5F5"));
    p.setPen(QPen(accent, 2));
    p.setBrush(Qt::NoBrush);
    // drawRect() strokes one pixel beyond the rectangle's size at the right and bottom, so the
    // frame is shrunk by one there.
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    // The corner squares are only drawn: pressing one inside the frame moves the frame and does
    // not resize it.
    for (const QPoint& corner :
        { frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight() })
        p.fillRect(QRect(corner.x() - 3, corner.y() - 3, 6, 6), accent);
}

void CropCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !view_crop().contains(event->pos()))
        return;
    m_dragging = true;
    // Remembers which point of the frame was grabbed, in source pixels. At scale 0.5 and origin
    // (8, 8), a press at (108, 58) is source (200, 100); with the frame at (150, 40) the offset is
    // (50, 60).
    m_drag_offset = crop::view_to_source(event->pos(), m_img_rect.topLeft(), m_scale) - m_crop.topLeft();
    setCursor(Qt::ClosedHandCursor);
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        const QPoint source = crop::view_to_source(event->pos(), m_img_rect.topLeft(), m_scale);
        // The position comes from the pointer and the fixed offset, not from the last step, so
        // rounding does not add up. A frame stopped at an edge waits until the pointer is back
        // over the grabbed point.
        m_crop = crop::moved_crop(m_crop, source - m_drag_offset, m_src.size(), m_aspect);
        update();
        return;
    }
    setCursor(view_crop().contains(event->pos()) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    setCursor(view_crop().contains(event->pos()) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void CropCanvas::wheelEvent(QWheelEvent* event)
{
    const auto next = crop::wheel_crop(m_crop, event->angleDelta().y(), m_src.size(), m_aspect);
    // There is no new frame when the vertical delta is 0, as with a sideways scroll; the event is
    // then left for the parent widget.
    if (!next) {
        event->ignore();
        return;
    }
    m_crop = *next;
    update();
    event->accept();
}

// ---- dialog ---------------------------------------------------------------------------------

ImageCropDialog::ImageCropDialog(
    const QString& image_path, int aspect_w, int aspect_h, QWidget* parent, const QImage& preloaded_image)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("裁切背景图"));
    setModal(true);
    setMinimumSize(720, 520);
    resize(860, 600);
    apply_light_palette(this, QStringLiteral("#FFFFFF"));
    setStyleSheet(light_dialog_stylesheet(QStringLiteral("#FFFFFF")));

    QImage image = preloaded_image;
    // crop_file() passes its decoded picture, so the path is read here only when no picture was
    // given.
    if (image.isNull())
        image = load_qimage_capped(image_path).value_or(QImage());

    auto* layout = new QVBoxLayout(this);
    if (image.isNull()) {
        layout->addWidget(new QLabel(QStringLiteral("无法加载图片")));
        auto* close = new QPushButton(QStringLiteral("关闭"));
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        layout->addWidget(close);
        // m_canvas stays null on this path, and the only button rejects, so cropped_image() stays
        // empty.
        return;
    }
    // The hint and the ratio use the same two sides: 0 takes the default and a negative value
    // becomes 1, so the division below never meets 0.
    const int aw = crop::target_side(aspect_w, 1000);
    const int ah = crop::target_side(aspect_h, 100);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* hint = new QLabel(QStringLiteral("拖动亮区选择要显示的部分；滚轮调整裁切框大小。"
                                           "裁切比例与输出尺寸均绑定当前字幕窗口（%1×%2）。")
                                .arg(aw)
                                .arg(ah));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("font-size: 13px; color: #616161;"));
    layout->addWidget(hint);
    // The cast keeps the fraction: 1000 by 300 gives 3.33, where whole numbers would give 3.
    m_canvas = new CropCanvas(image, double(aw) / ah, this);
    layout->addWidget(m_canvas, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* reset = new QPushButton(QStringLiteral("重置居中"));
    reset->setMinimumHeight(36);
    reset->setCursor(Qt::PointingHandCursor);
    reset->setStyleSheet(kGreyButton.arg(14));
    connect(reset, &QPushButton::clicked, m_canvas, &CropCanvas::reset_crop);
    row->addWidget(reset);
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setMinimumSize(96, 36);
    cancel->setStyleSheet(kGreyButton.arg(16));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    auto* ok = new QPushButton(QStringLiteral("确认裁切"));
    ok->setMinimumSize(120, 36);
    ok->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 14px; color: white; padding: 6px 16px; background-color: #1565C0; "
        "border: none; border-radius: 6px; }"
        "QPushButton:hover { background-color: #1976D2; }"
        "QPushButton:pressed { background-color: #0D47A1; }"));
    connect(ok, &QPushButton::clicked, this, &ImageCropDialog::confirm);
    row->addWidget(ok);
    layout->addLayout(row);
}

void ImageCropDialog::confirm()
{
    const auto image = m_canvas ? m_canvas->cropped_image() : std::nullopt;
    if (!image) {
        reject();
        return;
    }
    // Stored before accept(), which ends exec() and lets the caller fetch the result.
    m_result = image;
    accept();
}

std::optional<QImage> ImageCropDialog::crop_file(
    QWidget* parent, const QString& image_path, int aspect_w, int aspect_h)
{
    // Equal limits of 0 turn the bar into a busy indicator, as the decoder reports no progress.
    QProgressDialog progress(QStringLiteral("正在加载图片…"), QString(), 0, 0, parent);
    progress.setWindowTitle(QStringLiteral("请稍候"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setCancelButton(nullptr);
    progress.setMinimumDuration(120);
    progress.setValue(0);

    // The result is shared with the worker; the loop below ends on the
    // queued finish, also when the worker is done before the loop starts.
    auto result = std::make_shared<std::optional<QImage>>();
    QEventLoop loop;
    // The lambda holds copies of the pointer and the path and touches no widget, since widgets
    // belong to the GUI thread.
    QThread* worker = QThread::create([result, image_path] {
        // An exception that left the thread function would end the program. Caught here, it leaves
        // the result empty and crop_file() returns nothing.
        try {
            *result = load_qimage_capped(image_path);
        } catch (const std::exception& e) {
            log_warning(QStringLiteral("加载图片失败: %1: %2").arg(image_path, QString::fromUtf8(e.what())));
        }
    });
    worker->setObjectName(QStringLiteral("CropImageLoader"));
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    // A nested loop keeps the windows painting while the decoder runs. The result is read only
    // after the worker has finished, so it needs no lock.
    loop.exec();
    progress.close();
    if (!*result)
        return std::nullopt;
    ImageCropDialog dialog(image_path, aspect_w, aspect_h, parent, **result);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.cropped_image();
}

} // namespace velmora
