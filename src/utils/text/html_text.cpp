/*
 * Turns an HTML page into its visible text pieces without building a tree. html_text_nodes scans
 * once from left to right, cutting at tags and comments and skipping elements whose content is not
 * shown. The text between is decoded by decode_html_entities, which also works on its own. Broken
 * markup is not an error: an unclosed construct swallows the rest of the page. looks_like_html is
 * a separate check on a body and its declared type.
 */
#include "utils/text/html_text.h"

#include <QHash>

namespace velmora {

namespace {

// Built once on first use. Lookup is case-sensitive, so "&AMP;" is not found and stays as written.
const QHash<QString, QString>& named_entities()
{
    static const QHash<QString, QString> table = {
        { QStringLiteral("amp"), QStringLiteral("&") },
        { QStringLiteral("lt"), QStringLiteral("<") },
        { QStringLiteral("gt"), QStringLiteral(">") },
        { QStringLiteral("quot"), QStringLiteral("\"") },
        { QStringLiteral("apos"), QStringLiteral("'") },
        { QStringLiteral("nbsp"), QString(QChar(0x00a0)) },
        { QStringLiteral("ensp"), QString(QChar(0x2002)) },
        { QStringLiteral("emsp"), QString(QChar(0x2003)) },
        { QStringLiteral("thinsp"), QString(QChar(0x2009)) },
        { QStringLiteral("middot"), QString(QChar(0x00b7)) },
        { QStringLiteral("hellip"), QString(QChar(0x2026)) },
        { QStringLiteral("mdash"), QString(QChar(0x2014)) },
        { QStringLiteral("ndash"), QString(QChar(0x2013)) },
        { QStringLiteral("lsquo"), QString(QChar(0x2018)) },
        { QStringLiteral("rsquo"), QString(QChar(0x2019)) },
        { QStringLiteral("ldquo"), QString(QChar(0x201c)) },
        { QStringLiteral("rdquo"), QString(QChar(0x201d)) },
        { QStringLiteral("copy"), QString(QChar(0x00a9)) },
        { QStringLiteral("reg"), QString(QChar(0x00ae)) },
        { QStringLiteral("deg"), QString(QChar(0x00b0)) },
        { QStringLiteral("times"), QString(QChar(0x00d7)) },
        { QStringLiteral("divide"), QString(QChar(0x00f7)) },
        { QStringLiteral("yen"), QString(QChar(0x00a5)) },
    };
    return table;
}

// The element names whose content is never shown.
bool is_hidden_element(const QString& name)
{
    return name == QLatin1String("script") || name == QLatin1String("style")
        || name == QLatin1String("template") || name == QLatin1String("noscript");
}

QString code_point_text(uint cp)
{
    // Zero, surrogates and values past the Unicode range give the replacement character. That is
    // not empty, so the caller treats the reference as decoded.
    if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return QString(QChar(0xfffd));
    const char32_t c = char32_t(cp);
    // Code points above 0xffff take two QChars: 0x1f600 becomes a surrogate pair.
    return QString::fromUcs4(&c, 1);
}

// End of a tag that starts at `lt` ('<'): the '>' outside quoted attribute
// values, or -1 when the page ends first.
int tag_end(const QString& html, int lt)
{
    // Null means outside quotes. Otherwise it holds the opening mark, and only the same mark ends
    // the value, so an apostrophe inside double quotes changes nothing.
    QChar quote;
    for (int i = lt + 1; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

// Stops at the first character that cannot belong to a name. A closing tag starts with a slash and
// so gives an empty name, which matches no hidden element.
QString tag_name(const QString& tag_body)
{
    QString name;
    for (const QChar c : tag_body) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char(':'))
            name += c.toLower();
        else
            break;
    }
    return name;
}

// Keeps plain comparisons as text: in "a < b" a blank follows the sign, and in "<3" a digit does.
bool starts_tag(const QString& html, int i)
{
    if (i + 1 >= html.size())
        return false;
    const QChar next = html.at(i + 1);
    return next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!')
        || next == QLatin1Char('?');
}

}

QString decode_html_entities(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            ++i;
            continue;
        }
        const int semi = text.indexOf(QLatin1Char(';'), i + 1);
        // References are short; a far semicolon belongs to later text.
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        const QString ref = text.mid(i + 1, semi - i - 1);
        QString decoded;
        if (ref.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex
                = ref.size() > 1 && (ref.at(1) == QLatin1Char('x') || ref.at(1) == QLatin1Char('X'));
            // "&#x41;" is read as 41 in base 16, giving 65 and "A". A reference without valid
            // digits, such as "&#;", leaves `ok` false and stays literal.
            const uint cp = hex ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
            if (ok)
                decoded = code_point_text(cp);
        } else {
            decoded = named_entities().value(ref);
        }
        // Only the ampersand is copied, and the scan resumes right behind it, so a real reference
        // further on is still found: "&foo&amp;" becomes "&foo&".
        if (decoded.isEmpty()) {
            out += c;
            ++i;
            continue;
        }
        out += decoded;
        // Decoded text is not scanned again, so "&amp;lt;" gives "&lt;" and not a bare less-than
        // sign.
        i = semi + 1;
    }
    return out;
}

QStringList html_text_nodes(const QString& html)
{
    QStringList nodes;
    // Decoding comes after the tags are cut, so an escaped less-than sign cannot start a tag.
    // Trimming comes last and also removes decoded no-break spaces at the ends; pieces left empty
    // are dropped.
    const auto add = [&nodes](const QString& raw) {
        const QString t = decode_html_entities(raw).trimmed();
        if (!t.isEmpty())
            nodes << t;
    };
    int i = 0;
    int text_start = 0;
    while (i < html.size()) {
        if (html.at(i) != QLatin1Char('<') || !starts_tag(html, i)) {
            ++i;
            continue;
        }
        add(html.mid(text_start, i - text_start));
        int end = -1;
        if (html.midRef(i, 4) == QLatin1String("<!--")) {
            const int close = html.indexOf(QLatin1String("-->"), i + 4);
            // `end` is the index of the last character to skip. An unclosed comment runs to the
            // end of the page.
            end = close < 0 ? html.size() - 1 : close + 2;
        } else {
            end = tag_end(html, i);
            if (end < 0)
                end = html.size() - 1;
            const QString name = tag_name(html.mid(i + 1, end - i - 1));
            if (is_hidden_element(name)) {
                // Script text may hold less-than signs that are no tags, so the scan jumps to the
                // closing tag instead of parsing what lies between. Without one, the rest of the
                // page is hidden.
                const int close = html.indexOf(QStringLiteral("</") + name, end + 1, Qt::CaseInsensitive);
                if (close < 0) {
                    end = html.size() - 1;
                } else {
                    end = tag_end(html, close);
                    if (end < 0)
                        end = html.size() - 1;
                }
            }
        }
        i = end + 1;
        text_start = i;
    }
    // Text after the last tag has no following tag to flush it. When the page ended in markup this
    // adds nothing.
    add(html.mid(text_start));
    return nodes;
}

bool looks_like_html(const QByteArray& body, const QByteArray& content_type)
{
    // A zero byte marks the body as binary, whatever type was declared.
    if (body.contains('\0'))
        return false;
    // Parameters and case are ignored: "Text/HTML; charset=utf-8" compares as "text/html". A
    // missing type is accepted.
    const QByteArray type = content_type.split(';').first().trimmed().toLower();
    return type.isEmpty() || type == "text/html" || type == "application/xhtml+xml";
}

}
