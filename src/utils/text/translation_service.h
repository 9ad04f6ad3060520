#pragma once

// Translation of foreign place names and texts into Chinese through the
// user's own Baidu Translate account. Every successful translation is cached
// in a file so a text is sent only once; any failure gives the text back.

#include "config/config_sections.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmora {

class TranslationService
{
public:
    struct Options
    {
        // Credentials are read from here at every request; empty means the
        // process-wide configuration.
        std::function<TranslationConfig()> config;
        // Service base URL; empty means the endpoints table.
        QUrl endpoint;
        // Cache file; empty means translation_cache.json in the settings folder.
        QString cache_file;
        int timeout_ms = 5000;
    };

    static constexpr int MAX_TEXT_LENGTH = 6000;

    // The process-wide configuration, the endpoints table and the settings folder.
    TranslationService();
    explicit TranslationService(Options options);
    ~TranslationService();

    TranslationService(const TranslationService&) = delete;
    TranslationService& operator=(const TranslationService&) = delete;

    // The Chinese translation, or the text itself (trimmed, cut to 6000 code
    // points) when it is not translated. Never fails.
    QString translate(const QString& text);

    QString cache_file_path() const;
    int cache_size() const;

    // Blocks until every cache save started so far has finished.
    void wait_for_saves() const;

    // Runs of white space made one blank, ends trimmed.
    static QString cache_key(const QString& text);
    // "kor", "jp" or "auto"; empty when the text is Chinese only and is not sent.
    static QString source_language(const QString& text);
    // MD5 (lower-case hex) of app id + text + salt + secret.
    static QString make_sign(
        const QString& app_id, const QString& text, const QString& salt, const QString& secret);
    // The form body: q, from, to, appid, salt, sign, each value percent-encoded.
    static QByteArray form_body(const QString& text, const QString& from, const QString& app_id,
        const QString& salt, const QString& sign);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}
