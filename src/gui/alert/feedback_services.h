#pragma once

// The real feedback services behind the window's feedback members: speech
// through espeak-ng, the alert sounds through Qt Multimedia and desktop
// notifications. Each returns at once; the services live until the process ends.

#include "record/parsed_data.h"

#include <QString>

namespace velmora {

class Config;

void speak_alert_feedback(
    Config& config, const QString& message_type, const ParsedData& parsed, const QString& display_text);
// `force`: the settings window's test (every rule skipped, dropped while a sound plays).
void sound_jma_eew_alert(Config& config, const ParsedData& parsed, bool force = false);
void sound_nhk_news_bell(Config& config, const ParsedData& parsed, bool force = false);
void notify_event(Config& config, const QString& title, const QString& body);
// The settings window's speech test: a built-in sample of "warning", "report",
// "weather" or "tsunami" spoken with the configuration's speech settings; false
// when there is no sample of that kind.
bool speak_speech_sample(Config& config, const QString& kind);

}
