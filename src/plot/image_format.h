// The image files the pictures are written as.
#pragma once

namespace avalanche::plot {

enum class ImageFormat { kPng, kSvg };

}  // namespace avalanche::plot
