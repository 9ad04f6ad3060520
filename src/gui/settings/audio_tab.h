#pragma once

// The "音频" page of the settings window: which kinds of event are spoken,
// the speech rate, repeats, policy and cooldown, and the two alert sounds.
// Its test buttons first copy the page into the configuration in memory, so
// a test plays exactly what the page shows.

#include "gui/settings/settings_tab.h"

#include <functional>

class QPushButton;

namespace velmora {

// What the test buttons play through; the real feedback services by default.
struct AudioFeedback
{
    std::function<void(Config&)> nhk_news_bell;
    std::function<void(Config&)> jma_eew_alert;
    // False when there is no sample of the kind.
    std::function<bool(Config&, const QString& kind)> speech_sample;
};
AudioFeedback real_audio_feedback();

class AudioTab : public SettingsTab
{
public:
    explicit AudioTab(SettingsWindow& window);
    QString title() const override { return QStringLiteral("音频"); }
    QWidget* build() override;
    void load_from_config(const Config& config) override;
    bool apply_to_config(Config& config, bool show_messages) override;
    bool save_page() override;

    // Copies every control into the alert section in memory; no file write.
    void save_audio_settings();
    // The page's own save: copies, writes the file, announces nothing.
    bool save_audio_settings_and_persist();
    void set_feedback(AudioFeedback feedback) { m_feedback = std::move(feedback); }

private:
    QWidget* build_sound_card(int kind, QWidget* page);
    QWidget* build_speech_card();
    void choose_sound_file(QPushButton* button);
    void run_speech_test(const QString& kind, const QString& label);

    AudioFeedback m_feedback;
    bool m_built = false;
};

} // namespace velmora
