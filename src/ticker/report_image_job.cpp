/*
 * Derives the choice of picture from the projection's source type and first nodal plane, read
 * alike by the check and the drawing.
 */
#include "ticker/report_image_job.h"

#include "record/parsed_data.h"
#include "record/record_keys.h"

namespace velmora {

namespace {

const QString kCmtSource = QStringLiteral("krel-cmt");
const QString kIntensitySource = QStringLiteral("cenc-ir");

QString nodal_plane_of(const QVariantMap& projection)
{
    return parsed_text(projection.value(keys::nodal_plane_1)).trimmed();
}

}

bool wants_report_image(const QVariantMap& projection)
{
    const QString st = parsed_text(projection.value(keys::source_type)).trimmed();
    return st == kCmtSource || st == kIntensitySource || !nodal_plane_of(projection).isEmpty();
}

std::optional<QString> draw_report_image(const QVariantMap& projection, TickerFeedback& feedback)
{
    const QString st = parsed_text(projection.value(keys::source_type)).trimmed();
    QString plane = nodal_plane_of(projection);
    // A nodal plane outweighs the source type: even a cenc-ir record that has one gets a beach
    // ball.
    if (st == kCmtSource || !plane.isEmpty()) {
        // Only a krel-cmt record can get here without a plane, so the raw data is tried before
        // giving up.
        if (plane.isEmpty())
            plane
                = parsed_text(projection.value(keys::raw_data).toMap().value(QStringLiteral("nodalPlane1")));
        if (plane.isEmpty())
            return std::nullopt;
        // An empty id is passed on as absent, not as an empty string.
        const QString eid = parsed_text(projection.value(keys::event_id));
        return feedback.render_beachball(
            plane, projection, eid.isEmpty() ? std::nullopt : std::optional<QString>(eid));
    }
    if (st == kIntensitySource)
        return feedback.render_cenc_station_map(projection);
    return std::nullopt;
}

}
