// Painting a picture into an encoded PNG or SVG image. Works without a
// display: the first call creates an application object on Qt's "offscreen"
// platform when the process has none.
#pragma once

#include <QFont>
#include <QPainter>
#include <QSize>
#include <functional>
#include <string>

#include "plot/image_format.h"

namespace avalanche::plot {

// Runs paint on a white canvas of `size` pixels and returns the encoded
// image. An SVG has `size` as its size and view box. Failure when Qt fails
// to encode the image.
std::string PaintImage(ImageFormat format, QSize size, const std::string& title,
                       const std::function<void(QPainter&)>& paint);

// The pictures' font at a pixel size, the same for PNG and SVG.
QFont PictureFont(int pixel_size);

}  // namespace avalanche::plot
