#pragma once

#include <QString>

namespace velmora {

// Removes the query and the user-info of every URL inside a text (log lines,
// error texts from Qt), since feed URLs carry tokens and keys there.
// "wss://u:p@host/ws?token=x done" -> "wss://host/ws done".
QString redact_urls(const QString& text);

}
