// Helpers shared by the picture tests.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <cstdint>
#include <string>

#include "plot/image_format.h"

namespace avalanche::plot {

// The encoded image, opened as Qt opens image files (an SVG is rendered at
// its own size).
inline QImage OpenImage(const std::string& bytes, ImageFormat format) {
  QImage image;
  image.loadFromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                     format == ImageFormat::kPng ? "PNG" : "SVG");
  return image;
}

// The pixel at (x, y) as 0xRRGGBB.
inline uint32_t PixelAt(const QImage& image, int x, int y) {
  return static_cast<uint32_t>(image.pixel(x, y)) & 0xFFFFFFu;
}

// Names the instances of a test parametrised by the image format.
inline std::string FormatTestName(const testing::TestParamInfo<ImageFormat>& param) {
  return param.param == ImageFormat::kPng ? "PNG" : "SVG";
}

}  // namespace avalanche::plot
