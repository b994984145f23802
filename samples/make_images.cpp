// Draws samples/modelo.png and samples/modelo.jpg: small demonstration images
// of our own. Not part of the build; compile and run it by hand:
//   g++ -std=c++20 -fPIC make_images.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_images
//   QT_QPA_PLATFORM=offscreen /tmp/make_images samples/
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

namespace {

QImage Draw(const QString& Caption, QColor From, QColor To) {
    QImage image(240, 140, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 140);
    sky.setColorAt(0, From);
    sky.setColorAt(1, To);
    p.fillRect(image.rect(), sky);
    // A sun and two hills: a recognisable "sample picture".
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 214, 64));
    p.drawEllipse(QPoint(190, 36), 20, 20);
    p.setBrush(QColor(60, 140, 70));
    p.drawEllipse(QRect(-60, 90, 220, 120));
    p.setBrush(QColor(40, 110, 55));
    p.drawEllipse(QRect(100, 100, 220, 110));
    QFont font;
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 8, 170, 60), Qt::AlignCenter, Caption);
    p.end();
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/" : QString("./");
    const bool png = Draw("modelo PNG", QColor(40, 90, 170), QColor(150, 200, 240))
                         .save(folder + "modelo.png", "PNG", 9);
    const bool jpg = Draw("modelo JPEG", QColor(170, 70, 40), QColor(240, 190, 150))
                         .save(folder + "modelo.jpg", "JPG", 80);
    return png && jpg ? 0 : 1;
}
