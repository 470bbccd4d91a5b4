#pragma once
// The application icon rendered into PNG files: a macOS icon set (what iconutil packs into an
// .icns) and the freedesktop hicolor theme's sizes (what Linux desktops look up by name).

#include <QString>

namespace hq {

// Renders the SVG at `svg_path` into `iconset_dir` (created when missing) at every size an icon
// set holds, icon_16x16.png to icon_512x512@2x.png. Empty on success, else what went wrong.
QString render_iconset(const QString& svg_path, const QString& iconset_dir);

// The pixel sizes Linux desktops look for in the hicolor theme (menus, panels, task switchers,
// software centres).
inline constexpr int kHicolorSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Renders the SVG at `svg_path` into `theme_dir`/<N>x<N>/apps/`name`.png for every hicolor size,
// filling the canvas (the artwork brings its own shape). Empty on success, else what went wrong.
QString render_hicolor_icons(const QString& svg_path, const QString& theme_dir, const QString& name);

}  // namespace hq
