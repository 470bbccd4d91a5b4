// The bundle icon's source: ui/icon.svg rendered into a macOS icon set (iconutil packs it on a
// Mac; here the files themselves are checked).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "iconset.h"
#include "support/temp_dir.h"

namespace hq {
namespace {

// Both functions return an empty QString on success and the error text on failure, so comparing
// with QString() also prints the reason when a render fails.
TEST(Iconset, EverySizeIsRenderedWithTheMacMargin) {
  testing::TempDir dir;
  const QString out = QString::fromStdString((dir.path() / "Hushquill.iconset").string());
  ASSERT_EQ(render_iconset(QStringLiteral(HQ_SOURCE_DIR "/ui/icon.svg"), out), QString());

  // An "@2x" file holds twice the pixels its name states, so 32, 256 and 512 each occur under two
  // names. The count below also fails on any extra file in the folder.
  const std::pair<const char*, int> files[] = {
      {"icon_16x16.png", 16},        {"icon_16x16@2x.png", 32},    {"icon_32x32.png", 32},
      {"icon_32x32@2x.png", 64},     {"icon_128x128.png", 128},    {"icon_128x128@2x.png", 256},
      {"icon_256x256.png", 256},     {"icon_256x256@2x.png", 512}, {"icon_512x512.png", 512},
      {"icon_512x512@2x.png", 1024},
  };
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), std::size(files));
  for (const auto& [name, pixels] : files) {
    const QImage image(QDir(out).filePath(QString::fromLatin1(name)));
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_EQ(image.size(), QSize(pixels, pixels)) << name;
    // The middle must be fully opaque. The row tested next is pixels / 20 in integer division: row
    // 51 at 1024 pixels, but row 0 at 16.
    EXPECT_EQ(qAlpha(image.pixel(pixels / 2, pixels / 2)), 255) << name;
    // The margin around the shape stays clear.
    EXPECT_EQ(qAlpha(image.pixel(pixels / 2, pixels / 20)), 0) << name;
  }
}

TEST(Iconset, HicolorSizesFillTheirCanvas) {
  testing::TempDir dir;
  const QString theme = QString::fromStdString((dir.path() / "hicolor").string());
  ASSERT_EQ(render_hicolor_icons(QStringLiteral(HQ_SOURCE_DIR "/ui/icon.svg"), theme,
                                 QStringLiteral("hushquill")),
            QString());
  // There is one folder per size, so a missing or an additional size changes this count.
  EXPECT_EQ(QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
            std::size(kHicolorSizes));
  for (const int pixels : kHicolorSizes) {
    // The second arg() fills both %2 markers: 48 would give "48x48".
    const QImage image(QStringLiteral("%1/%2x%2/apps/hushquill.png").arg(theme).arg(pixels));
    ASSERT_FALSE(image.isNull()) << pixels;
    EXPECT_EQ(image.size(), QSize(pixels, pixels)) << pixels;
    // No margin: the artwork's own rounded square reaches the middle of each edge.
    EXPECT_EQ(qAlpha(image.pixel(pixels / 2, 0)), 255) << pixels;
    EXPECT_EQ(qAlpha(image.pixel(0, pixels / 2)), 255) << pixels;
  }
}

// The path in the message is the source's, not the output folder's, and both renderers word it
// alike.
TEST(Iconset, AMissingSourceIsNamed) {
  testing::TempDir dir;
  EXPECT_EQ(render_iconset(QStringLiteral("/nonexistent/icon.svg"),
                           QString::fromStdString(dir.path().string())),
            QStringLiteral("cannot read /nonexistent/icon.svg"));
  EXPECT_EQ(render_hicolor_icons(QStringLiteral("/nonexistent/icon.svg"),
                                 QString::fromStdString(dir.path().string()), QStringLiteral("x")),
            QStringLiteral("cannot read /nonexistent/icon.svg"));
}

}  // namespace
}  // namespace hq
