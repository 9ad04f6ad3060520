// The bar core's line: fonts and their CJK fallback, colours, the text and
// its measured layout, and configuration refresh.

#include "gui/bar/scrolling_text_core.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "record/record_keys.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <QWidget>

#include <algorithm>

namespace velmora {

namespace {

// Stands in for a colour string that QColor cannot parse, including an empty one.
const QColor kDefaultGreen(0x01, 0xFF, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

QString on_off(bool on)
{
    return on ? QStringLiteral("开启") : QStringLiteral("关闭");
}

QString py_bool(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

QString hex_name(const QColor& c)
{
    return c.name(QColor::HexRgb).toUpper();
}

// Masks out alpha, so only the visible RGB counts: "black" and "#000000" compare equal.
bool same_rgb(const QColor& a, const QColor& b)
{
    return (a.rgb() & 0xFFFFFF) == (b.rgb() & 0xFFFFFF);
}

QString flatten_line_breaks(QString text)
{
    // The pair has to go first; replaced one character at a time, "a\r\nb" would end up with two
    // spaces instead of one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Covers the unified ideographs, Extension A and the compatibility ideographs. Kana, Hangul,
// full-width punctuation and ideographs beyond U+FFFF do not count, so a line made only of those
// is treated as having no CJK.
bool is_cjk(uint cp)
{
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF);
}

bool matches_exactly(const QString& family, int point_size)
{
    // fontconfig never reports exactMatch(); the family actually chosen tells.
    QFont font(family, point_size);
    return QFontInfo(font).family() == family;
}

} // namespace

void install_cjk_font_substitutions()
{
    // Qt's substitution table is shared by the whole process, so the first bar fills it and later
    // ones return at once.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The order is the preference: a serif name tries the serif face first and takes the sans face
    // only if that is absent, and the other list does the reverse.
    const QStringList serif { QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC") };
    const QStringList sans { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC") };
    for (const char* name : { "SimSun", "宋体", "NSimSun", "新宋体", "FangSong", "仿宋", "KaiTi", "楷体" })
        QFont::insertSubstitutions(QString::fromUtf8(name), serif);
    for (const char* name : { "SimHei", "黑体", "Microsoft YaHei", "微软雅黑" })
        QFont::insertSubstitutions(QString::fromUtf8(name), sans);
}

// Tries the name itself, then its alias, then installed families that share a prefix with it, and
// takes the first one Qt really resolves to under that name. If none does, a name is still
// returned and the choice is left to Qt's own substitution.
QString resolve_font_family(const QString& requested, int point_size)
{
    static const QList<QPair<QString, QString>> aliases {
        { QStringLiteral("楷体"), QStringLiteral("KaiTi") },
        { QStringLiteral("黑体"), QStringLiteral("SimHei") },
        { QStringLiteral("仿宋"), QStringLiteral("FangSong") },
        { QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei") },
    };
    const QString name = requested.trimmed();
    if (name.isEmpty())
        return QStringLiteral("SimSun");
    if (matches_exactly(name, point_size))
        return name;
    for (const auto& [from, alias] : aliases) {
        if (from == name && matches_exactly(alias, point_size)) {
            log_debug(QStringLiteral("字体解析: 请求「%1」通过别名「%2」匹配").arg(name, alias));
            return alias;
        }
    }
    // The prefix test works both ways, so "Noto Sans" can find "Noto Sans CJK SC" and a longer
    // request can find a shorter family. The first hit in the database's order wins. The name
    // itself is skipped because it has already failed above.
    const QStringList families = QFontDatabase().families();
    for (const QString& family : families) {
        if (family == name)
            continue;
        if ((family.startsWith(name) || name.startsWith(family)) && matches_exactly(family, point_size)) {
            log_debug(QStringLiteral("字体解析: 请求「%1」通过变体「%2」匹配").arg(name, family));
            return family;
        }
    }
    // Neither spelling matched exactly, but both have entries in the substitution table, so the
    // name returned here still leads to the serif list.
    if (name == QStringLiteral("宋体") || name == QLatin1String("SimSun")) {
        log_warning(QStringLiteral("字体解析: 请求宋体/SimSun 无法 exactMatch，已回退到宋体"));
        return QStringLiteral("宋体");
    }
    return name;
}

bool line_has_cjk(const QString& text)
{
    // Works on whole code points, so a surrogate pair is seen as one character and not as two
    // halves.
    for (uint cp : text.toUcs4()) {
        if (is_cjk(cp))
            return true;
    }
    return false;
}

bool font_supports_cjk_line(const QFont& font, const QString& text)
{
    // QFontMetrics::inFontUcs4 also counts fallback fonts; the raw font does not.
    const QRawFont raw = QRawFont::fromFont(font);
    // Without a usable raw font no glyph can be confirmed, so the answer is no and
    // choose_render_font moves on to its fallback.
    if (!raw.isValid())
        return false;
    for (uint cp : text.toUcs4()) {
        if (is_cjk(cp) && !raw.supportsCharacter(cp))
            return false;
    }
    return true;
}

// ------------------------------------------------------------------ the core

ScrollingTextCore::ScrollingTextCore(QWidget* host, BarEnvironment env, const QString& backend_log_line)
    : QObject(host)
    , m_host(host)
    , m_env(with_default_environment(std::move(env)))
{

    // Has to come before build_bar_font, whose family lookup asks Qt which font it would really
    // use and so depends on the substitutions.
    install_cjk_font_substitutions();
    const BarSettings s = settings();
    build_bar_font(s);
    log_info(QStringLiteral("使用字体: %1, 大小: %2pt, 加粗: %3, 倾斜: %4")
                 .arg(m_font.family())
                 .arg(m_font.pointSize())
                 .arg(py_bool(m_font.bold()), py_bool(m_font.italic())));
    m_render_font = m_font;
    log_info(backend_log_line);

    // Taken just before the timer starts, so that the first tick measures its time step from here
    // and not from zero.
    m_last_tick = m_env.monotonic_seconds();
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScrollingTextCore::scroll_tick);
    m_timer_interval = compute_timer_interval(s.target_fps, screen_refresh_rate());
    m_timer.start(m_timer_interval);
    log_info(QStringLiteral("定时器间隔设置为: %1ms (PreciseTimer, 目标帧率: %2fps, VSync: %3)")
                 .arg(m_timer_interval)
                 .arg(std::max(1, s.target_fps))
                 .arg(on_off(s.vsync_enabled)));

    m_lead_badge_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_lead_badge_timer, &QTimer::timeout, this, &ScrollingTextCore::on_lead_badge_tick);
    m_alert_flash_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_alert_flash_timer, &QTimer::timeout, this, &ScrollingTextCore::on_alert_flash_tick);

    // The callbacks read the core's members when they are called, not copies made now, so
    // BarImages sees the current font, settings and load number. They capture `this`, and
    // BarImages is a child of this core.
    BarImageHost image_host;
    image_host.widget = m_host;
    image_host.settings = [this] { return image_settings(); };
    image_host.load_number = [this] { return m_current_load_task_id; };
    image_host.show_image = [this](const QPixmap& pixmap) { show_line_image(pixmap); };
    image_host.bar_font = [this] { return m_font; };
    m_images = new BarImages(std::move(image_host), this);

    m_host->setStyleSheet(QStringLiteral("background-color: %1;").arg(s.bg_color));
    // Runs once control is back in the event loop, when the owner has had the chance to parent or
    // show the host. With `this` as context the call is dropped if the core is destroyed first.
    // The screen handler is bound even when the prefetch is skipped.
    QTimer::singleShot(0, this, [this] {
        // A bar already replaced (hidden, detached, waiting for deletion) may
        // outlive the window whose settings it reads; it needs no picture.
        if (m_host->parentWidget() || m_host->isVisible())
            prefetch_background();
        bind_screen_change_handler();
    });
}

ScrollingTextCore::~ScrollingTextCore() = default;

// Without a settings reader the built-in defaults apply; without a revision source each call reads
// afresh; with both, the cached copy is used until the revision changes. It returns by value, so
// no reference to the cache leaves the lock. The reader runs with the lock held and must not call
// back into settings(), as the mutex is not recursive.
BarSettings ScrollingTextCore::settings() const
{
    if (!m_env.settings)
        return BarSettings();
    if (!m_env.settings_revision)
        return m_env.settings();
    QMutexLocker lock(&m_settings_lock);
    // Read the revision first: a write racing with the read below then only
    // costs one more read at the next use.
    const std::uint64_t revision = m_env.settings_revision();
    // Example: revision 5 is read, a write then makes it 6, and the new values are stored under 5.
    // The next call sees 6, differs from 5 and reads once more, so stale values are not kept.
    if (!m_settings_cache || revision != m_settings_cache_revision) {
        m_settings_cache = m_env.settings();
        m_settings_cache_revision = revision;
    }
    return *m_settings_cache;
}

void ScrollingTextCore::build_bar_font(const BarSettings& s)
{
    const QString requested = s.font_family.trimmed().isEmpty() ? QStringLiteral("SimSun") : s.font_family;
    QFont font(resolve_font_family(requested, s.font_size));
    // Qt rejects point sizes of zero or less, so the size is raised to at least 1.
    font.setPointSize(std::max(1, s.font_size));
    font.setBold(s.font_bold);
    font.setItalic(s.font_italic);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    m_font = font;
}

// Picks one font for the whole line and does not mix fonts within it. The bar font stays if the
// line has no CJK or the font has the glyphs itself; next comes the font resolved for 微软雅黑, if it
// covers the line. SimSun comes last, unchecked. The fallbacks are copies of the bar font, so
// size, weight and slant carry over.
QFont ScrollingTextCore::choose_render_font(const QString& line) const
{
    if (!line_has_cjk(line) || font_supports_cjk_line(m_font, line))
        return m_font;
    QFont fallback = m_font;
    fallback.setFamily(resolve_font_family(QStringLiteral("微软雅黑"), m_font.pointSize()));
    if (font_supports_cjk_line(fallback, line)) {
        log_info(QStringLiteral("文本含中文且当前字体不支持，已整句回退到: %1").arg(fallback.family()));
        return fallback;
    }
    fallback.setFamily(QStringLiteral("SimSun"));
    log_info(QStringLiteral("文本含中文且字体支持不足，已整句回退到: %1").arg(fallback.family()));
    return fallback;
}

// Keeps text from vanishing into the background. A colour that differs from it is returned as it
// is; otherwise the message type's own colour is tried, then a fixed contrast colour. Example: a
// warning in "#FF0000" on a "#FF0000" background gets the warning colour, still red, and ends up
// yellow.
QColor ScrollingTextCore::validated_color(
    const QString& color, const std::optional<QString>& type, const BarSettings& s) const
{
    QColor c(color);
    if (!c.isValid())
        c = kDefaultGreen;
    const QColor bg(s.bg_color);
    if (!same_rgb(c, bg))
        return c;
    QString alt = QStringLiteral("#01FF00");
    const QString t = type.value_or(QString());
    if (t == QLatin1String("report"))
        alt = s.report_color;
    else if (t == QLatin1String("warning"))
        alt = s.warning_color;
    else if (t == QLatin1String("weather"))
        alt = QStringLiteral("#FFF500");
    else if (t == QLatin1String("custom_text"))
        alt = s.custom_text_color.isEmpty() ? QStringLiteral("#01FF00") : s.custom_text_color;
    c = QColor(alt);
    if (!c.isValid())
        c = kDefaultGreen;
    if (same_rgb(c, bg)) {
        // This looks at how the setting is spelled, not at its RGB value: "black" or "#000000" in
        // any letter case gives white, anything else yellow.
        const QString up = s.bg_color.toUpper();
        c = (up == QLatin1String("BLACK") || up == QLatin1String("#000000")) ? kWhite
                                                                             : QColor(0xFF, 0xFF, 0x00);
    }
    return c;
}

// Chooses the configured colour by type and passes it through validated_color. The message_color
// hook is asked only for a report whose record is given and flagged as a tsunami; an empty answer
// falls through to the report colour. Types not named here get the default green.
QColor ScrollingTextCore::color_for_message_type(
    const std::optional<QString>& type, const QVariantMap* parsed, const BarSettings& s) const
{
    const QString t = type.value_or(QString());
    if (t == QLatin1String("report")) {
        if (parsed && py::truthy(parsed->value(keys::is_tsunami)) && m_env.message_color) {
            const QString c = m_env.message_color(t, *parsed);
            if (!c.isEmpty())
                return validated_color(c, type, s);
        }
        return validated_color(s.report_color, type, s);
    }
    if (t == QLatin1String("warning"))
        return validated_color(s.warning_color, type, s);
    if (t == QLatin1String("custom_text"))
        return validated_color(
            s.custom_text_color.isEmpty() ? QStringLiteral("#01FF00") : s.custom_text_color, type, s);
    return validated_color(QStringLiteral("#01FF00"), type, s);
}

// Replaces the whole line: text, colours, font, width, image and start position. Non-empty
// segments take precedence, and `text`, `color` and `message_type` are then not used. False means
// the line was refused; every accepted line returns true, with or without an image.
bool ScrollingTextCore::update_text(const QString& text, const QString& color,
    const std::optional<QString>& image_path, bool force, const std::optional<QString>& message_type,
    const std::optional<QVariantMap>& parsed_data, const std::optional<QString>& fallback_image_path,
    bool image_after_text, const TextColorSegments& text_color_segments)
{
    Q_UNUSED(fallback_image_path)
    {
        QMutexLocker lock(&m_scrolling_lock);
        // Checked before any member is touched, so a refused message leaves the running line as it
        // was.
        if (m_is_scrolling && !force) {
            log_debug(QStringLiteral("当前正在滚动，忽略新消息: %1 (force=%2)").arg(text, py_bool(force)));
            return false;
        }
    }
    // One snapshot serves the whole update, so a settings change halfway through cannot mix old
    // and new values in one line.
    const BarSettings s = settings();
    const bool single = s.force_single_line;
    // Cleared for plain lines too, since prepare_layouts lays out whatever pieces it finds.
    m_pieces.clear();
    m_pieced = false;

    if (!text_color_segments.isEmpty()) {
        QVector<QPair<QString, QString>> parts;
        QString line;
        for (const auto& [piece, piece_color] : text_color_segments) {
            const QString p = single ? flatten_line_breaks(piece) : piece;
            parts.append({ p, piece_color.isEmpty() ? QStringLiteral("#FFFFFF") : piece_color });
            line += p;
        }
        // Only the joined text is trimmed; the pieces keep their outer blanks. For " A" and "B "
        // the text becomes "AB", while the width still counts both spaces, as it is the sum of the
        // pieces' advances.
        m_current_text = line.trimmed();
        m_current_message_type.reset();
        m_current_color = validated_color(QStringLiteral("#FFFFFF"), std::nullopt, s);
        // Chosen from the joined line, so all pieces share one font and their advances can be
        // added up.
        m_render_font = choose_render_font(m_current_text);
        const QFontMetricsF fm(m_render_font);
        double width = 0.0;
        for (const auto& [p, c] : parts) {
            if (p.isEmpty())
                continue;
            const double advance = fm.horizontalAdvance(p);
            // The layout stays empty here; prepare_layouts fills it in once the line is complete.
            m_pieces.append({ p, validated_color(c, std::nullopt, s), advance, QStaticText() });
            width += advance;
        }
        m_pieced = true;
        m_cached_text_width = width;
        log_info(QStringLiteral("update_text: 分段着色 %1 段, 总宽 %2").arg(m_pieces.size()).arg(width));
    } else {
        m_current_text = text.trimmed();
        if (single)
            m_current_text = flatten_line_breaks(m_current_text);
        const QString t = message_type.value_or(QString());
        // For these three types the configured colour wins and the caller's `color` is ignored;
        // other types, and lines without one, use `color`.
        if (t == QLatin1String("report") || t == QLatin1String("warning")
            || t == QLatin1String("custom_text")) {
            m_current_color = color_for_message_type(message_type, parsed_data ? &*parsed_data : nullptr, s);
            log_info(QStringLiteral("update_text: 使用配置中的颜色 - 消息类型: %1, 颜色: %2")
                         .arg(t, hex_name(m_current_color)));
        } else {
            m_current_color = validated_color(color, message_type, s);
        }
        m_current_message_type = message_type;
    }

    m_current_image_path = image_path;
    m_image_after_text = image_after_text;

    // A plain line that is not a warning ends the badge flashing. A pieced line has no type to
    // judge by, so it leaves the badge as it is.
    if (!m_pieced && m_current_message_type.value_or(QString()) != QLatin1String("warning"))
        set_lead_earthquake_badge_flashing(false);

    const int w = m_host->width();
    // A width of 0 or 1 means the host has not been laid out yet, so the configured window width
    // is used. Example: a 1000 pixel host with a 120 pixel badge starts the line at 880.
    const double start = (w > 1 ? w : s.window_width) - badge_width();
    m_x_position = start;
    log_info(QStringLiteral("更新文本: %1, 颜色: %2, 图片路径: %3, 窗口尺寸: %4x%5, 初始X位置: %6")
                 .arg(m_current_text, hex_name(m_current_color), image_path.value_or(QStringLiteral("无")))
                 .arg(m_host->width())
                 .arg(m_host->height())
                 .arg(start));
    log_info(QStringLiteral("文本初始位置设置为: %1").arg(m_x_position));

    // Dropped at once, so that the previous line's picture is not shown or measured with this
    // text.
    m_current_image = QPixmap();
    m_cached_image_width = 0;
    {
        // An empty line is idle at once: nothing will scroll, so nothing may be refused for it.
        QMutexLocker lock(&m_scrolling_lock);
        m_is_scrolling = !m_current_text.isEmpty();
    }
    // Raised before the image lookup below, so load_number already reports a value of its own for
    // this line when BarImages asks.
    ++m_current_load_task_id;

    if (!m_pieced) {
        m_render_font = choose_render_font(m_current_text);
        m_cached_text_width = QFontMetricsF(m_render_font).horizontalAdvance(m_current_text);
        log_debug(QStringLiteral("文本宽度（QFontMetrics）: %1").arg(m_cached_text_width));
    }
    // Needs the final text, pieces, colour and render font, all of which go into the layouts and
    // the image key.
    prepare_layouts();

    if (image_path && !image_path->isEmpty() && lookup_line_image(*image_path)) {
        ensure_timer_running();
        m_host->update();
        return true;
    }
    ensure_timer_running();
    m_host->update();
    return true;
}

void ScrollingTextCore::show_loading_message()
{
    // Forced, so it replaces even a line that is still scrolling. It carries no message type, so a
    // settings change does not re-colour it unless a type is set afterwards.
    update_text(kLoadingText, QStringLiteral("#01FF00"), std::nullopt, true);
    log_info(QStringLiteral("显示加载提示：%1").arg(kLoadingText));
}

bool ScrollingTextCore::is_scrolling() const
{
    QMutexLocker lock(&m_scrolling_lock);
    return m_is_scrolling;
}

// Redoes font choice, widths and layouts for the line on screen after a font or colour change. The
// position is left alone, so the line goes on from where it is instead of starting over.
void ScrollingTextCore::remeasure_line()
{
    m_render_font = choose_render_font(m_current_text);
    const QFontMetricsF fm(m_render_font);
    if (m_pieced) {
        double width = 0.0;
        for (Piece& p : m_pieces) {
            p.advance = fm.horizontalAdvance(p.text);
            width += p.advance;
        }
        m_cached_text_width = width;
    } else {
        m_cached_text_width = fm.horizontalAdvance(m_current_text);
    }
    prepare_layouts();
}

// Rebuilds the glyph layouts on each call, but discards the cached line images only if something
// they were drawn from has changed. Call it after any change to the text, pieces, colour or render
// font; otherwise the old images would go on being drawn.
void ScrollingTextCore::prepare_layouts()
{
    const auto prepared = [this](const QString& text) {
        QStaticText st(text);
        // The default format guesses, and would take a message containing something like "<b>" for
        // rich text.
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), m_render_font);
        return st;
    };
    m_text_height = QFontMetricsF(m_render_font).height();
    // A pieced line is laid out piece by piece, so the layout for the whole line is emptied.
    m_line_layout = m_pieced ? QStaticText() : prepared(m_current_text);
    for (Piece& p : m_pieces)
        p.layout = prepared(p.text);
    LineImageKey key { m_pieced, m_current_text, m_current_color.rgba(), {}, m_render_font };
    for (const Piece& p : m_pieces)
        key.pieces.append({ p.text, p.color.rgba() });
    // With no image drawn yet there is nothing worth keeping, so the cache is reset even if the
    // key is unchanged.
    const bool none_drawn = std::all_of(
        std::begin(m_line_images), std::end(m_line_images), [](const QImage& i) { return i.isNull(); });
    if (none_drawn || !(key == m_line_image_key)) {
        m_line_image_key = std::move(key);
        invalidate_line_image();
    }
}

// Applies the current settings to the running bar without restarting its line. The font is settled
// first, because the re-colouring at the end measures the line again with it.
void ScrollingTextCore::apply_config_changes()
{
    const BarSettings s = settings();
    log_debug(QStringLiteral("开始应用滚动文本组件配置热修改..."));
    log_info(QStringLiteral("滚动速度已更新（配置热修改）: %1").arg(s.text_speed, 0, 'f', 1));

    const QString requested = s.font_family.trimmed().isEmpty() ? QStringLiteral("SimSun") : s.font_family;
    // m_font holds the resolved family, not the configured one, so a name that was resolved
    // through an alias counts as changed here and is built again.
    if (s.font_size != m_font.pointSize() || requested != m_font.family() || s.font_bold != m_font.bold()
        || s.font_italic != m_font.italic()) {
        build_bar_font(s);
        log_info(QStringLiteral("字体已更新: %1, %2pt, 加粗: %3, 倾斜: %4")
                     .arg(m_font.family())
                     .arg(m_font.pointSize())
                     .arg(py_bool(m_font.bold()), py_bool(m_font.italic())));
        // With no line there is nothing to measure; the next update_text picks up the new font by
        // itself.
        if (!m_current_text.isEmpty())
            remeasure_line();
    }

    // The hook is optional, and calling an empty std::function would throw.
    if (vsync_refresh)
        vsync_refresh(s.vsync_enabled ? 1 : 0);

    sync_timer_to_screen(true);
    refresh_image_settings();

    m_host->setStyleSheet(QStringLiteral("background-color: %1;").arg(s.bg_color));
    m_host->update();

    if (!m_current_text.isEmpty() && m_current_message_type) {
        // A weather line keeps the colour it was given, since color_for_message_type has no case
        // for it and would turn it green.
        if (*m_current_message_type != QLatin1String("weather"))
            m_current_color = color_for_message_type(m_current_message_type, nullptr, s);
        // Needed after a mere colour change as well: the colour is part of the image key, and this
        // is what gets the cached images redrawn.
        remeasure_line();
    }
    m_host->update();
}

} // namespace velmora
