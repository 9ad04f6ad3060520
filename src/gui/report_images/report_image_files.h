#pragma once

// Where report images go and how they are written: the shared image folder,
// an atomic PNG save and the Lanczos enlargement of a small drawing.

#include <QImage>
#include <QString>

namespace velmora {

// The report image folder ("cmt-weather" beside the executable), or the
// system's temporary folder when that cannot be created.
QString report_image_folder();

// The probe and tests write into a folder of their own (empty restores the default).
void set_report_image_folder_override(const QString& folder);

// Writes `image` as PNG through a temporary file and a rename, so a reader
// never sees half a picture. On failure `error` says why.
bool save_png_atomically(const QImage& image, const QString& path, QString* error);

// Resamples `image` to `width` by `height` with a Lanczos (a = 3) filter on
// premultiplied colours, so transparent pixels do not bleed dark edges.
QImage lanczos_resize(const QImage& image, int width, int height);

}
