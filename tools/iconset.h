#pragma once
// The application icon as a macOS icon set: the PNG files that iconutil packs into an .icns.

#include <QString>

namespace hq {

// Renders the SVG at `svg_path` into `iconset_dir` (created when missing) at every size an icon
// set holds, icon_16x16.png to icon_512x512@2x.png. Empty on success, else what went wrong.
QString render_iconset(const QString& svg_path, const QString& iconset_dir);

}  // namespace hq
