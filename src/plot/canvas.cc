#include "plot/canvas.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QSvgGenerator>

#include "core/common/errors.h"

namespace avalanche::plot {
namespace {

// Qt's notice that it picks a runtime directory of its own says nothing about
// the pictures; every other message goes where it would have gone.
QtMessageHandler previous_handler = nullptr;
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR")))
    return;
  if (previous_handler != nullptr) previous_handler(type, context, message);
}

// Text needs a QGuiApplication (its font database), which needs a platform.
// A program that has its own application keeps it; otherwise one is created
// on the offscreen platform, so that no display is ever needed, and kept for
// the rest of the process: Qt must not be torn down from a static destructor.
void EnsureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 3;
  static char name[] = "avalanche";
  static char platform_option[] = "-platform";
  static char platform[] = "offscreen";
  static char* argv[] = {name, platform_option, platform, nullptr};
  previous_handler = qInstallMessageHandler(FilterMessages);
  new QGuiApplication(argc, argv);
}

std::string ToString(const QByteArray& bytes) {
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// QSvgGenerator states the size in millimetres at its resolution, which
// viewers turn back into pixels at resolutions of their own; in pixels the
// picture opens at its own size everywhere.
std::string WithPixelSize(std::string svg, QSize size) {
  const std::string head = "<svg width=\"";
  const size_t start = svg.find(head);
  if (start == std::string::npos) return svg;
  const size_t height = svg.find("height=\"", start);
  if (height == std::string::npos) return svg;
  const size_t end = svg.find('"', height + 8);
  if (end == std::string::npos) return svg;
  svg.replace(
      start, end + 1 - start,
      head + std::to_string(size.width()) + "\" height=\"" + std::to_string(size.height()) + "\"");
  return svg;
}

}  // namespace

QFont PictureFont(int pixel_size) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixel_size);
  return font;
}

std::string PaintImage(ImageFormat format, QSize size, const std::string& title,
                       const std::function<void(QPainter&)>& paint) {
  EnsureGuiApplication();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (format == ImageFormat::kPng) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      paint(painter);
    }
    if (!image.save(&buffer, "PNG")) throw Failure("Cannot encode the PNG image");
  } else {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(QString::fromStdString(title));
    QPainter painter;
    if (!painter.begin(&generator)) throw Failure("Cannot encode the SVG image");
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    paint(painter);
    painter.end();
    return WithPixelSize(ToString(bytes), size);
  }
  return ToString(bytes);
}

}  // namespace avalanche::plot
