#pragma once

// Plain text out of a downloaded web page, for feeds that put part of a
// bulletin only on its page. A tolerant tokenizer, not a DOM: pages from the
// wild are rarely well formed, and only their visible text is wanted.

#include <QString>
#include <QStringList>

namespace velmora {

// The page's text nodes in document order, each trimmed, empty ones dropped.
// Tags, comments, declarations and the content of script, style and template
// elements are not text; character references are decoded.
QStringList html_text_nodes(const QString& html);

// Decodes "&amp;", "&#20320;", "&#x4f60;" and the common named references;
// an unknown or unterminated reference stays as written.
QString decode_html_entities(const QString& text);

// True when the bytes can be a web page: no NUL byte (binary data) and a
// Content-Type, when one is given, of HTML or XHTML.
bool looks_like_html(const QByteArray& body, const QByteArray& content_type);

}
