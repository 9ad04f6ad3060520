/*
 * Combines settings JSON from the file with JSON of the current state, two levels deep: top-level
 * keys, then the keys of each section. In merge_for_save() the current state wins, in
 * merge_config_file() the stored value does, and has_missing_keys() tells beforehand whether the
 * latter would add something. The functions change JSON values only and leave file access and
 * locking to their callers.
 */
#include "config/config.h"

#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/config_internal.h"

namespace velmora {

using config_detail::s;

namespace config_file {

Json merge_for_save(const Json& existing, const Json& current)
{
    Json merged = existing.is_object() ? existing : Json::object();
    for (auto it = current.begin(); it != current.end(); ++it) {
        const std::string& key = it.key();
        auto old = merged.find(key);
        // The switches are not merged key by key, or one dropped from the state would come back
        // from the old file.
        if (key == "ENABLED_SOURCES" || old == merged.end() || !it->is_object() || !old->is_object()) {
            merged[key] = *it;
            continue;
        }
        for (auto inner = it->begin(); inner != it->end(); ++inner)
            (*old)[inner.key()] = *inner;
    }
    auto tr = merged.find("TRANSLATION_CONFIG");
    if (tr != merged.end() && tr->is_object())
        tr->erase("baidu_secret_key");
    return merged;
}

Json merge_config_file(const Json& existing, const Json& full)
{
    // With A.x = 1 stored and A.x = 2, A.y = 3 and B = 4 in full, the result is A.x = 1, A.y = 3
    // and B = 4; merge_for_save() would make A.x 2.
    Json merged = existing;
    for (auto it = full.begin(); it != full.end(); ++it) {
        auto old = merged.find(it.key());
        if (old == merged.end()) {
            merged[it.key()] = *it;
            continue;
        }
        if (!old->is_object() || !it->is_object())
            continue;
        for (auto inner = it->begin(); inner != it->end(); ++inner)
            if (!old->contains(inner.key()))
                (*old)[inner.key()] = *inner;
    }
    return merged;
}

bool has_missing_keys(const Json& existing, const Json& full)
{
    for (auto it = full.begin(); it != full.end(); ++it) {
        auto old = existing.find(it.key());
        if (old == existing.end())
            return true;
        // A differing type does not count as missing, because merge_config_file() leaves it alone
        // too; counting it would cause a rewrite at each load.
        if (!old->is_object() || !it->is_object())
            continue;
        for (auto inner = it->begin(); inner != it->end(); ++inner)
            if (!old->contains(inner.key()))
                return true;
    }
    return false;
}

bool remove_legacy_nerith_project_settings(Json& data)
{
    bool removed = false;
    for (const char* key :
        { "NERITH_PROJECT_CONFIG", "NERITHPROJECT_CONFIG", "ALI_ALL_CONFIG", "INTEGRATION_CONFIG" })
        removed |= data.erase(key) > 0;
    auto msg = data.find("MESSAGE_CONFIG");
    if (msg != data.end() && msg->is_object()) {
        removed |= msg->erase("ali_all_parse_geonet") > 0;
        removed |= msg->erase("ali_all_parse_ptwc") > 0;
    }
    auto es = data.find("ENABLED_SOURCES");
    if (es != data.end() && es->is_object()) {
        QString domain = NERITH_API_HOST_PRIMARY.get().trimmed().toLower();
        const QStringList labels = domain.split(QLatin1Char('.'));
        if (labels.size() > 2 && !domain.at(0).isDigit())
            domain = labels.mid(1).join(QLatin1Char('.'));
        std::vector<std::string> doomed;
        bool was_on = false;
        for (auto it = es->begin(); it != es->end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (key == NERITH_TYPHOON_HTTP || !key.toLower().contains(domain))
                continue;
            // Collected here and erased after the loop, since erasing now would invalidate the
            // iterator.
            doomed.push_back(it.key());
            was_on |= py::truthy(*it);
        }
        for (const auto& k : doomed)
            es->erase(k);
        // One removed switch that was on is enough to turn the master on, so the user's choice
        // carries over.
        if (was_on)
            (*es)[s(NERITH_MASTER_KEY)] = true;
        removed |= !doomed.empty();
    }
    return removed;
}

}

}
