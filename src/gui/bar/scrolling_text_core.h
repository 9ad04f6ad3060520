#pragma once

// The bar's logic, shared by the OpenGL and the software widget: line, colours,
// fonts, time-based motion, frame timer, lead badge and whole-bar flash. The
// widgets only forward their events here and paint through paint_content().

#include "gui/images/bar_images.h"
#include "ticker/text_color_segments.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>

class QPainter;
class QScreen;
class QWidget;
class QWindow;

namespace velmora {

// The display settings the bar reads; fetched afresh at every use.
struct BarSettings
{
    QString font_family = QStringLiteral("SimSun");
    int font_size = 40;
    bool font_bold = false;
    bool font_italic = false;
    double text_speed = 4.0;
    int target_fps = 30;
    bool vsync_enabled = true;
    int opengl_msaa_samples = 0;
    QString bg_color = QStringLiteral("black");
    int window_width = 1000;
    int window_height = 100;
    QString report_color = QStringLiteral("#00FFFF");
    QString warning_color = QStringLiteral("#FF0000");
    QString custom_text_color = QStringLiteral("#01FF00");
    bool force_single_line = true;
    int image_cache_max = 16;
    // Background picture and watermark; the fields the line shares with
    // them (colour, font size, window size, cache bound) are taken from above.
    BarImageSettings images;
};

struct GUIConfig;
struct MessageConfig;
// The bar's view of the two configuration sections.
BarSettings bar_settings_from(const GUIConfig& gui, const MessageConfig& message);

// What the bar needs from the rest of the program, replaceable in tests.
struct BarEnvironment
{
    std::function<BarSettings()> settings;
    // Colour of a message type for a record (tsunami levels); an empty result
    // falls back to the configured report colour. The owner of the message
    // processor passes its get_message_color here.
    std::function<QString(const QString& message_type, const QVariantMap& parsed)> message_color;
    // Monotonic seconds; the motion is driven by differences of this clock.
    std::function<double()> monotonic_seconds;
    // A number that changes whenever what `settings` returns may have changed
    // (the configuration's revision). With it the bar reads the settings once
    // per change instead of at every frame; without it, at every use.
    std::function<std::uint64_t()> settings_revision;
};

class Config;
// Reads the process-wide configuration at every use.
BarEnvironment default_bar_environment();
// `env` with every empty member taken from default_bar_environment().
BarEnvironment with_default_environment(BarEnvironment env);
// The same for another configuration object (tests, tools).
BarEnvironment bar_environment_for(const Config& config);

// Frame interval in ms for a target frame rate and a screen refresh rate (0 = unknown).
int compute_timer_interval(int target_fps, double refresh_hz);

// Font family to request for a configured name (aliases, variants, SimSun fallback).
QString resolve_font_family(const QString& name, int point_size);
// Maps the Windows CJK family names the settings use onto installed fonts; idempotent.
void install_cjk_font_substitutions();
bool line_has_cjk(const QString& text);
// True when the font itself (not a fallback) has a glyph for every CJK character.
bool font_supports_cjk_line(const QFont& font, const QString& text);

inline const QString kLoadingText = QStringLiteral("正在加载数据，请稍后......");
inline const QString kLeadBadgeText = QStringLiteral("地震预警");

class ScrollingTextCore : public QObject
{
    Q_OBJECT

public:
    ScrollingTextCore(QWidget* host, BarEnvironment env, const QString& backend_log_line);
    ~ScrollingTextCore() override;

    bool update_text(const QString& text, const QString& color,
        const std::optional<QString>& image_path = std::nullopt, bool force = false,
        const std::optional<QString>& message_type = std::nullopt,
        const std::optional<QVariantMap>& parsed_data = std::nullopt,
        const std::optional<QString>& fallback_image_path = std::nullopt, bool image_after_text = false,
        const TextColorSegments& text_color_segments = {});
    void show_loading_message();
    bool is_scrolling() const;
    void apply_config_changes();
    void set_lead_earthquake_badge_flashing(
        bool enabled, int interval_ms = 400, const QString& flash_color = QStringLiteral("#FF0000"));
    void set_alert_flashing(
        bool enabled, const QString& color = QStringLiteral("#FF0000"), int interval_ms = 400);
    // Fetches an icon into the cache ahead of its line; from any thread.
    void preload_image_url(const QString& url);
    // Sets the image of the line on screen; the caller has checked that the
    // line is the message the image belongs to.
    void update_current_image(const QString& path);

    // The frame tick; driven by `timer`, public so that owners and tests can step it.
    void scroll_tick();
    void paint_content(QPainter& painter);

    // Widget events forwarded by the variants.
    void on_show();
    void on_hide();

    QString current_text() const { return m_current_text; }
    QColor current_color() const { return m_current_color; }
    std::optional<QString> current_message_type() const { return m_current_message_type; }
    // Lets a settings change re-colour a line shown without a type (the alert
    // hint, the loading text) by the type of the item it belongs to.
    void set_current_message_type(const QString& message_type) { m_current_message_type = message_type; }
    std::optional<QString> current_image_path() const { return m_current_image_path; }
    double x_position() const { return m_x_position; }
    double text_width() const { return m_cached_text_width; }
    int badge_width() const;
    bool lead_badge_enabled() const { return m_lead_badge_enabled; }
    bool lead_badge_lit() const { return m_lead_badge_on; }
    int lead_badge_interval() const { return m_lead_badge_timer.interval(); }
    QColor lead_badge_flash_color() const { return m_lead_badge_flash_color; }
    bool alert_flash_enabled() const { return m_alert_flash_enabled; }
    bool alert_flash_lit() const { return m_alert_flash_on; }
    int alert_flash_interval() const { return m_alert_flash_timer.interval(); }
    QColor alert_flash_color() const { return m_alert_flash_color; }
    QFont bar_font() const { return m_font; }
    QFont render_font() const { return m_render_font; }
    // Pieces of a pieced line: text, colour, advance.
    struct Piece
    {
        QString text;
        QColor color;
        double advance;
        QStaticText layout;
    };
    const QVector<Piece>& pieces() const { return m_pieces; }
    QTimer* timer() { return &m_timer; }
    // Draw the line from images of it drawn once (rebuilt when the text, font
    // or colours change) instead of placing its glyphs every frame.
    void set_line_image_cache(bool enabled);
    bool line_image_cache() const { return m_line_image_cache; }
    // How many line images have been drawn so far.
    int line_image_builds() const { return m_line_image_builds; }
    const QPixmap& current_image() const { return m_current_image; }
    int image_width() const { return m_cached_image_width; }
    int load_number() const { return m_current_load_task_id; }
    BarImages* images() const { return m_images; }
    int timer_interval() const { return m_timer_interval; }
    BarSettings settings() const;

    // Called by the OpenGL variant's configuration refresh with the wanted swap interval.
    std::function<void(int swap_interval)> vsync_refresh;

Q_SIGNALS:
    void scroll_completed();

private:
    void build_bar_font(const BarSettings& s);
    QFont choose_render_font(const QString& line) const;
    QColor validated_color(
        const QString& color, const std::optional<QString>& type, const BarSettings& s) const;
    QColor color_for_message_type(
        const std::optional<QString>& type, const QVariantMap* parsed, const BarSettings& s) const;
    void remeasure_line();
    void prepare_layouts();
    void ensure_timer_running();
    void start_timer();
    double screen_refresh_rate() const;
    void sync_timer_to_screen(bool log);
    void bind_screen_change_handler();
    void on_window_screen_changed(QScreen* screen);
    // The colour of the bar without a background picture (the flash colour when lit).
    QColor plain_background(const BarSettings& s) const;
    void paint_lead_badge(QPainter& painter, int width);
    // The part of the cached line image inside the bar, with where it goes.
    struct LineSlice
    {
        const QImage* image = nullptr;
        QRect target;
        QRect source;
        bool opaque = false;
    };
    // An invalid `fill` asks for a transparent image; none when the line is too wide.
    std::optional<LineSlice> cached_line_slice(double text_x, double top, int clip_left, const QColor& fill);
    const QImage& line_image(int phase, double top_fraction, const QColor& fill);
    QRect line_rect() const;
    void note_ink_rows(const QImage& image, QRgb background);
    // Left edges of the text and of the line image for a line starting at `start`.
    std::pair<double, double> line_origins(double start) const;
    void invalidate_line_image();
    void on_lead_badge_tick();
    void on_alert_flash_tick();
    double content_width() const;

    // Image, background picture and watermark layers plug in here.
    bool lookup_line_image(const QString& path);
    bool paint_background_picture(QPainter& painter);
    void paint_watermark(QPainter& painter);
    void refresh_image_settings();
    void prefetch_background();
    void on_screen_images_invalidated();
    BarImageSettings image_settings() const;
    void show_line_image(const QPixmap& pixmap);

    QWidget* m_host;
    BarEnvironment m_env;
    BarImages* m_images = nullptr;

    double m_x_position = 0.0;
    QString m_current_text;
    QColor m_current_color { 0x01, 0xFF, 0x00 };
    QVector<Piece> m_pieces;
    bool m_pieced = false;
    std::optional<QString> m_current_message_type;
    std::optional<QString> m_current_image_path;
    QPixmap m_current_image;
    bool m_image_after_text = false;
    double m_cached_text_width = 0.0;
    // Shaped once per line so that a frame only places glyphs.
    QStaticText m_line_layout;
    double m_text_height = 0.0;
    int m_cached_image_width = 0;
    QFont m_font;
    QFont m_render_font;

    // Sub-pixel phases of the cached line images: glyphs keep their
    // quarter-pixel placement while each frame blits at whole pixels.
    static constexpr int kLinePhases = 4;
    bool m_line_image_cache = false;
    int m_line_image_builds = 0;
    QImage m_line_images[kLinePhases];
    // What the line images were drawn from: a line laid out again unchanged
    // (the display shows the same report pass after pass) keeps them.
    struct LineImageKey
    {
        bool pieced = false;
        QString text;
        QRgb color = 0;
        QVector<QPair<QString, QRgb>> pieces;
        QFont font;
        bool operator==(const LineImageKey& o) const
        {
            return pieced == o.pieced && text == o.text && color == o.color && pieces == o.pieces
                && font == o.font;
        }
    };
    LineImageKey m_line_image_key;
    QRgb m_line_image_fill = 0;
    bool m_line_image_opaque = false;
    double m_line_image_top_fraction = 0.0;
    qreal m_line_image_ratio = 1.0;
    int m_line_pad_x = 0;
    int m_line_pad_y = 0;
    // Rows of the line images that hold ink (from the top of the images);
    // only those are copied and repainted. Empty until an image is drawn.
    int m_line_ink_top = 0;
    int m_line_ink_bottom = -1;
    // Settings read by a tick, reused by the paint that follows it.
    std::optional<BarSettings> m_frame_settings;
    const BarSettings* m_paint_settings = nullptr;
    // The last settings read and the revision they were read at.
    mutable QMutex m_settings_lock;
    mutable std::optional<BarSettings> m_settings_cache;
    mutable std::uint64_t m_settings_cache_revision = 0;

    mutable QString m_plain_background_name;
    mutable QColor m_plain_background;

    mutable QMutex m_scrolling_lock;
    bool m_is_scrolling = false;

    QTimer m_timer;
    int m_timer_interval = 33;
    double m_last_tick = 0.0;
    int m_current_load_task_id = 0;

    QString m_last_screen_name;
    bool m_has_last_screen = false;
    double m_last_screen_hz = 0.0;
    int m_last_dpr_q = 100;
    QPointer<QWindow> m_bound_window;
    QMetaObject::Connection m_screen_connection;
    bool m_bind_retry_pending = false;

    bool m_lead_badge_enabled = false;
    bool m_lead_badge_on = false;
    QColor m_lead_badge_flash_color { 0xFF, 0x00, 0x00 };
    QColor m_lead_badge_dim_color { 0x12, 0x00, 0x00 };
    QTimer m_lead_badge_timer;

    bool m_alert_flash_enabled = false;
    bool m_alert_flash_on = false;
    QColor m_alert_flash_color { 0xFF, 0x00, 0x00 };
    QTimer m_alert_flash_timer;
};

} // namespace velmora
