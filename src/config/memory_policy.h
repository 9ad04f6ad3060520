#pragma once

#include "record/parsed_data.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace velmora {

// Records of one bulk delivery that go on to the display, at most this many
// in the high, extreme and custom modes.
inline constexpr int BULK_DISPLAY_CAP = 28;

// Whether the Nerith history list ("alllist") is requested after connecting.
bool should_fetch_nerith_alllist(const QString& mode);

// The prefix of the fixed-order, one-per-source-type sequence of a bulk list
// that the display may show. Records are shared, not copied. Entries that are
// not maps are skipped.
QList<QVariant> limit_bulk_parsed_messages(const QList<QVariant>& items, const QString& mode);
QList<ParsedData> limit_bulk_parsed_messages(const QList<ParsedData>& items, const QString& mode);
// The same choice as indices into `items`, in display order.
QList<int> bulk_dispatch_indices(const QList<ParsedData>& items, const QString& mode);

// The keys of a warning or weather record that the buffered display still
// reads; nothing for other kinds, for a non-map or when no key survives.
std::optional<ParsedData> slim_parsed_for_storage(const QVariant& parsed, const QString& message_type = {});
std::optional<ParsedData> slim_parsed_for_storage(const ParsedData& parsed, const QString& message_type = {});

// Hands unused heap pages back to the system; true when it ran.
bool trim_process_working_set();

// Records taken in without the display settling in between that count as a
// burst: once it has settled after one, the heap is trimmed. A first-connect
// snapshot (about a thousand records) qualifies; a live push never does.
inline constexpr int TRIM_AFTER_BURST_RECORDS = 500;

// The record keys a status-only copy keeps: those its receiver reads to mark
// the source as parsed, and the event id.
const QStringList& parse_status_copy_keys();

// The status-only copy of a bulk record: the keys above and the mark
// `_parse_status_only`. The rest of the record (raw data, texts) is not
// carried, so records the bulk limiter leaves out are freed at once instead
// of waiting in the hand-off queue.
ParsedData parse_status_copy(const ParsedData& record);

}
