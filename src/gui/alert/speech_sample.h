#pragma once

// The settings window's speech test: a built-in sample of one kind spoken
// through espeak-ng with the configuration's speech settings.

#include <QString>

namespace velmora {

class Config;

// "warning", "report", "weather" or "tsunami"; starts speaking on a worker and
// returns true, false when there is no sample of that kind.
bool speak_speech_sample(Config& config, const QString& kind);

}
