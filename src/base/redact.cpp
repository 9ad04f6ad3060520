#include "base/redact.h"

#include <QRegularExpression>

namespace velmora {

QString redact_urls(const QString& text)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    // Scheme, optional user-info, then host and path up to the query. The query
    // ends at blanks, quotes, brackets or the first non-ASCII character, which in
    // a Chinese log line is the text that follows the URL.
    static const QRegularExpression url(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://)"
                                                       "(?:[^\\s/?#@\"'<>`]*@)?"
                                                       "([^\\s?#\"'<>`\\x{80}-\\x{10FFFF}]*)"
                                                       "(?:\\?[^\\s#\"'<>`\\x{80}-\\x{10FFFF}]*)?"));
    QString out;
    out.reserve(text.size());
    int last = 0;
    QRegularExpressionMatchIterator it = url.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart(0) - last);
        out += m.captured(1);
        out += m.captured(2);
        last = m.capturedEnd(0);
    }
    out += QStringView(text).mid(last);
    return out;
}

}
