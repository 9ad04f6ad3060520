#pragma once

// The window's feedback members backed by the real services: speech through
// espeak-ng, the alert sounds through Qt Multimedia and desktop notifications.
// Each returns at once; the services live until the process ends.

namespace velmora {

struct WindowServices;

void install_alert_feedback(WindowServices& services);

}
