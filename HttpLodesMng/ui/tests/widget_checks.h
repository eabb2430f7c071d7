// Helpers of the window tests under Xvfb: controls found by their id, and
// screenshots saved to LODESTAR_SCREENSHOT_DIR after checking they show
// something.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace lodesmng::testing_widgets {

// The child of `parent` whose object name is `id`; a test failure when none.
template <class W>
W* Control(QWidget& parent, int id) {
  W* control = parent.findChild<W*>(QString::number(id));
  EXPECT_NE(control, nullptr) << id;
  return control;
}

inline void Screenshot(QWidget& widget, const std::string& name) {
  QApplication::processEvents();
  const QImage image = widget.grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 3u) << name << " looks blank";
  const char* dir = std::getenv("LODESTAR_SCREENSHOT_DIR");
  ASSERT_NE(dir, nullptr);
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png")));
}

}  // namespace lodesmng::testing_widgets
