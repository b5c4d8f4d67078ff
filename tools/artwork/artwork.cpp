#include "artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <functional>

namespace artwork {

namespace {

// Fonts that Debian installs by default; the pictures are committed, so the
// machine that shows them needs neither.
const char *const kSerif = "DejaVu Serif";
const char *const kSans = "DejaVu Sans";

// Fixed seeds keep every run of the generator byte-for-byte repeatable.
const quint32 kSkySeed = 0x5a17u;
const quint32 kEmberSeed = 0xe3b2u;

const double kPi = 3.14159265358979323846;

const QColor kGold(217, 180, 106);
const QColor kGoldBright(255, 226, 150);
const QColor kGoldDark(120, 88, 36);
const QColor kCyan(92, 214, 255);

int pixelRatio = 1;

// Sized in logical pixels: at a pixel ratio of 2 the image holds twice as many pixels each way,
// and a painter on it draws the same picture at that resolution.
QImage canvas(int width, int height)
{
    QImage image(width * pixelRatio, height * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    return image;
}

void beginPainting(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

void glow(QPainter &p, const QPointF &centre, qreal radius, const QColor &color)
{
    QRadialGradient g(centre, radius);
    g.setColorAt(0, color);
    g.setColorAt(1, withAlpha(color, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
}

// A glow that follows a shape: the outline stroked ever wider and fainter.
void haloAround(
    QPainter &p, const QPainterPath &shape, const QColor &color, int rings, qreal spread)
{
    p.setBrush(Qt::NoBrush);
    for (int i = rings; i >= 1; --i) {
        const qreal width = spread * i / rings * 2;
        p.setPen(QPen(withAlpha(color, color.alpha() / (i + 1)), width, Qt::SolidLine, Qt::RoundCap,
            Qt::RoundJoin));
        p.drawPath(shape);
    }
}

QPainterPath textPath(const QString &text, const QFont &font, const QPointF &centre)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    path.translate(centre - box.center());
    return path;
}

QFont pixelFont(const char *family, int pixels, int weight, qreal letterSpacing = 0)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

// A rectangle with its corners cut off at 45 degrees.
QPainterPath chamferedRect(const QRectF &r, qreal cut)
{
    QPainterPath path;
    path.moveTo(r.left() + cut, r.top());
    path.lineTo(r.right() - cut, r.top());
    path.lineTo(r.right(), r.top() + cut);
    path.lineTo(r.right(), r.bottom() - cut);
    path.lineTo(r.right() - cut, r.bottom());
    path.lineTo(r.left() + cut, r.bottom());
    path.lineTo(r.left(), r.bottom() - cut);
    path.lineTo(r.left(), r.top() + cut);
    path.closeSubpath();
    return path;
}

QPainterPath diamond(const QPointF &c, qreal halfWidth, qreal halfHeight)
{
    QPainterPath path;
    path.moveTo(c.x(), c.y() - halfHeight);
    path.lineTo(c.x() + halfWidth, c.y());
    path.lineTo(c.x(), c.y() + halfHeight);
    path.lineTo(c.x() - halfWidth, c.y());
    path.closeSubpath();
    return path;
}

QLinearGradient goldGradient(qreal top, qreal bottom)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.0, QColor(255, 246, 206));
    g.setColorAt(0.45, QColor(240, 192, 96));
    g.setColorAt(0.55, QColor(214, 150, 58));
    g.setColorAt(1.0, QColor(150, 88, 28));
    return g;
}

// ---- background -------------------------------------------------------

void paintSky(QPainter &p, const QSize &size)
{
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(3, 4, 12));
    sky.setColorAt(0.40, QColor(11, 14, 40));
    sky.setColorAt(0.72, QColor(30, 18, 56));
    sky.setColorAt(0.86, QColor(58, 28, 52));
    sky.setColorAt(1.0, QColor(8, 6, 14));
    p.fillRect(QRect(QPoint(0, 0), size), sky);
}

// Soft clouds of colour along a band that rises from the lower left to the
// upper right, like the arm of a galaxy.
void paintNebula(QPainter &p, QRandomGenerator &rng)
{
    const QColor tints[]
        = { QColor(112, 44, 168), QColor(24, 128, 160), QColor(160, 44, 120), QColor(60, 70, 190) };
    for (int i = 0; i < 90; ++i) {
        const qreal t = rng.bounded(1.0);
        const qreal x = -60 + t * 1150;
        const qreal y = 400 - t * 330 + (rng.bounded(1.0) - 0.5) * 220;
        const qreal radius = 50 + rng.bounded(150.0);
        const QColor tint = tints[rng.bounded(4)];
        glow(p, QPointF(x, y), radius, withAlpha(tint, 10 + rng.bounded(22)));
    }
}

void paintStars(QPainter &p, QRandomGenerator &rng, const QSize &size)
{
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 650; ++i) {
        const QPointF at(rng.bounded(double(size.width())), rng.bounded(size.height() * 0.8));
        const qreal r = 0.35 + rng.bounded(0.9);
        const int alpha = 70 + rng.bounded(185);
        const QColor tint = rng.bounded(5) == 0 ? QColor(190, 210, 255) : QColor(255, 244, 226);
        p.setBrush(withAlpha(tint, alpha));
        p.drawEllipse(at, r, r);
    }
    for (int i = 0; i < 18; ++i) {
        const QPointF at(rng.bounded(double(size.width())), rng.bounded(size.height() * 0.6));
        const qreal flare = 5 + rng.bounded(8.0);
        glow(p, at, flare, QColor(200, 225, 255, 120));
        p.setPen(QPen(QColor(220, 235, 255, 110), 0.7));
        p.drawLine(at - QPointF(flare * 1.6, 0), at + QPointF(flare * 1.6, 0));
        p.drawLine(at - QPointF(0, flare * 1.6), at + QPointF(0, flare * 1.6));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawEllipse(at, 1.2, 1.2);
    }
}

// A ringed world in the upper right, lit from the lower left.
void paintPlanet(QPainter &p)
{
    const QPointF c(880, 150);
    const qreal r = 78;
    glow(p, c, r * 1.7, QColor(90, 120, 255, 50));

    p.save();
    p.translate(c);
    p.rotate(-18);
    const QRectF ring(-r * 1.95, -r * 0.36, r * 3.9, r * 0.72);
    // Back half of the ring, behind the globe.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(170, 150, 220, 90), 5));
    p.drawArc(ring, 0, 180 * 16);
    p.restore();

    QRadialGradient body(c + QPointF(-r * 0.45, r * 0.4), r * 1.6);
    body.setColorAt(0.0, QColor(120, 150, 230));
    body.setColorAt(0.35, QColor(58, 60, 150));
    body.setColorAt(0.75, QColor(22, 16, 60));
    body.setColorAt(1.0, QColor(8, 6, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawEllipse(c, r, r);

    // Bands of cloud, clipped to the globe.
    QPainterPath globe;
    globe.addEllipse(c, r, r);
    p.save();
    p.setClipPath(globe);
    p.translate(c);
    p.rotate(-18);
    for (int i = -3; i <= 3; ++i) {
        p.setBrush(QColor(150, 170, 255, 6 + 2 * (3 - std::abs(i))));
        p.drawEllipse(QRectF(-r * 1.2, i * r * 0.26 - 8, r * 2.4, 16));
    }
    p.restore();

    // Rim light.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(160, 200, 255, 110), 2));
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 150 * 16, 120 * 16);

    p.save();
    p.translate(c);
    p.rotate(-18);
    // Front half of the ring.
    QLinearGradient ringShade(-r * 2, 0, r * 2, 0);
    ringShade.setColorAt(0, QColor(200, 180, 255, 40));
    ringShade.setColorAt(0.4, QColor(230, 210, 255, 170));
    ringShade.setColorAt(1, QColor(140, 120, 200, 60));
    p.setPen(QPen(QBrush(ringShade), 5));
    p.drawArc(ring, 180 * 16, 180 * 16);
    p.setPen(QPen(QColor(255, 240, 255, 70), 1.2));
    p.drawArc(ring.adjusted(8, 3, -8, -3), 180 * 16, 180 * 16);
    p.restore();
}

// A mountain ridge: a sum of sharp-peaked waves, filled down to the bottom.
QPainterPath ridge(QRandomGenerator &rng, qreal base, qreal amplitude, qreal width, qreal height)
{
    const qreal f1 = 0.004 + rng.bounded(0.004), f2 = 0.011 + rng.bounded(0.008),
                f3 = 0.03 + rng.bounded(0.02);
    const qreal p1 = rng.bounded(6.28), p2 = rng.bounded(6.28), p3 = rng.bounded(6.28);
    QPainterPath path;
    path.moveTo(0, height);
    for (int x = 0; x <= int(width); x += 4) {
        const qreal peaks = 0.55 * (1 - std::abs(std::sin(x * f1 + p1)))
            + 0.30 * (1 - std::abs(std::sin(x * f2 + p2))) + 0.15 * std::sin(x * f3 + p3);
        path.lineTo(x, base - amplitude * peaks + rng.bounded(2.5));
    }
    path.lineTo(width, height);
    path.closeSubpath();
    return path;
}

// Thin towers on the middle ridge with a few lit windows: somebody lives
// out there.
void paintSpires(QPainter &p, const QColor &stone)
{
    struct Spire {
        qreal x, base, width, height;
    };
    const Spire spires[] = { { 118, 452, 14, 96 }, { 140, 455, 9, 62 }, { 100, 458, 8, 48 },
        { 905, 446, 16, 110 }, { 930, 452, 10, 70 }, { 884, 455, 9, 52 } };
    for (const Spire &s : spires) {
        QPainterPath tower;
        tower.moveTo(s.x - s.width / 2, s.base);
        tower.lineTo(s.x - s.width / 3, s.base - s.height * 0.8);
        tower.lineTo(s.x, s.base - s.height);
        tower.lineTo(s.x + s.width / 3, s.base - s.height * 0.8);
        tower.lineTo(s.x + s.width / 2, s.base);
        tower.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(stone);
        p.drawPath(tower);
        glow(p, QPointF(s.x, s.base - s.height * 0.62), 5, QColor(255, 170, 80, 160));
        p.setBrush(QColor(255, 200, 120));
        p.drawRect(QRectF(s.x - 1, s.base - s.height * 0.64, 2, 3));
    }
}

void paintFog(QPainter &p, qreal top, qreal bottom, const QColor &color, int width)
{
    QLinearGradient fog(0, top, 0, bottom);
    fog.setColorAt(0, withAlpha(color, 0));
    fog.setColorAt(0.6, color);
    fog.setColorAt(1, withAlpha(color, 0));
    p.fillRect(QRectF(0, top, width, bottom - top), fog);
}

void paintLandscape(QPainter &p, QRandomGenerator &rng, const QSize &size)
{
    const qreal w = size.width(), h = size.height();
    // Light from below the horizon, behind the panel.
    p.save();
    p.translate(512, 470);
    p.scale(1.0, 0.35);
    glow(p, QPointF(0, 0), 520, QColor(255, 120, 70, 70));
    glow(p, QPointF(0, 0), 300, QColor(255, 190, 120, 60));
    p.restore();

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(38, 28, 62));
    p.drawPath(ridge(rng, 420, 120, w, h));
    paintFog(p, 380, 470, QColor(90, 50, 100, 70), size.width());

    const QColor middle(20, 16, 36);
    p.setBrush(middle);
    p.drawPath(ridge(rng, 470, 95, w, h));
    paintSpires(p, middle);
    paintFog(p, 440, 520, QColor(60, 40, 80, 60), size.width());

    QLinearGradient nearShade(0, 440, 0, h);
    nearShade.setColorAt(0, QColor(10, 9, 20));
    nearShade.setColorAt(1, QColor(3, 3, 8));
    p.setBrush(nearShade);
    p.drawPath(ridge(rng, 540, 70, w, h));
}

// ---- buttons ----------------------------------------------------------

// The rounded square that the two small panel buttons share.
void paintSmallButtonBase(QPainter &p, ButtonState state)
{
    const QRectF r(1.5, 1.5, 29, 29);
    QLinearGradient fill(0, 0, 0, 32);
    if (state == ButtonState::Pressed) {
        fill.setColorAt(0, QColor(6, 8, 16));
        fill.setColorAt(1, QColor(20, 24, 44));
    } else {
        fill.setColorAt(0, state == ButtonState::Hover ? QColor(52, 66, 118) : QColor(30, 34, 60));
        fill.setColorAt(1, QColor(10, 12, 26));
    }
    p.setBrush(fill);
    p.setPen(QPen(state == ButtonState::Normal ? kGoldDark : kGold, 1.2));
    p.drawRoundedRect(r, 6, 6);
    if (state == ButtonState::Hover) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(kCyan, 130), 1));
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 4.5, 4.5);
    }
}

QColor iconColor(ButtonState state)
{
    switch (state) {
    case ButtonState::Hover:
        return kGoldBright;
    case ButtonState::Pressed:
        return QColor(190, 160, 100);
    case ButtonState::Normal:
        break;
    }
    return QColor(222, 200, 150);
}

void paintIcon(QPainter &p, const QPainterPath &icon, ButtonState state)
{
    const QPointF shift = state == ButtonState::Pressed ? QPointF(0.6, 0.8) : QPointF();
    const QPainterPath placed = icon.translated(shift);
    if (state == ButtonState::Hover)
        haloAround(p, placed, QColor(92, 214, 255, 255), 3, 2.2);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1.2));
    p.setBrush(iconColor(state));
    p.drawPath(placed);
}

QPainterPath gearShape()
{
    const QPointF c(16, 16);
    const int teeth = 8;
    const qreal outer = 10.5, inner = 7.6;
    QPainterPath gear;
    for (int i = 0; i < teeth * 4; ++i) {
        // Each tooth: rise, top, fall, valley, a quarter of its pitch each.
        const qreal angle = (i - 0.5) * kPi * 2 / (teeth * 4);
        const qreal radius = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const QPointF at = c + QPointF(std::cos(angle), std::sin(angle)) * radius;
        if (i == 0)
            gear.moveTo(at);
        else
            gear.lineTo(at);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 3.4, 3.4);
    return gear.subtracted(hole);
}

QPainterPath wrenchShape()
{
    // Drawn lying along the x axis around the origin, then turned to the
    // diagonal and moved to the button's centre.
    QPainterPath handle;
    handle.addRoundedRect(QRectF(-9, -2.4, 16, 4.8), 2.4, 2.4);
    QPainterPath head;
    head.addEllipse(QPointF(8, 0), 5.8, 5.8);
    QPainterPath jaw;
    jaw.addRect(QRectF(8, -2.3, 8, 4.6));
    QPainterPath tail;
    tail.addEllipse(QPointF(-7.5, 0), 1.1, 1.1);
    QPainterPath wrench = handle.united(head).subtracted(jaw).subtracted(tail);
    QTransform place;
    place.translate(16, 16);
    place.rotate(-45);
    return place.map(wrench);
}

QImage smallButton(const QPainterPath &icon, ButtonState state)
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    beginPainting(p);
    paintSmallButtonBase(p, state);
    paintIcon(p, icon, state);
    return image;
}

// ---- flags ------------------------------------------------------------

const QRectF kFlagRect(0.5, 0.5, 23, 15);

// Every badge: a slight sheen over the colours, a dark rim, rounded corners.
QImage finishFlag(const std::function<void(QPainter &)> &paintColours)
{
    QImage image = canvas(24, 16);
    QPainter p(&image);
    beginPainting(p);
    QPainterPath outline;
    outline.addRoundedRect(kFlagRect, 2, 2);
    p.setClipPath(outline);
    paintColours(p);
    QLinearGradient sheen(0, 0, 0, 16);
    sheen.setColorAt(0, QColor(255, 255, 255, 70));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    sheen.setColorAt(1, QColor(0, 0, 0, 50));
    p.fillRect(image.rect(), sheen);
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(20, 16, 10, 200), 1));
    p.drawPath(outline);
    return image;
}

void verticalTricolour(QPainter &p, const QColor &left, const QColor &middle, const QColor &right)
{
    p.fillRect(QRectF(0, 0, 8, 16), left);
    p.fillRect(QRectF(8, 0, 8, 16), middle);
    p.fillRect(QRectF(16, 0, 8, 16), right);
}

} // namespace

void setPixelRatio(int ratio)
{
    pixelRatio = ratio;
}

// ---- public -----------------------------------------------------------

QImage background()
{
    const QSize size(1024, 576);
    QImage image = canvas(size.width(), size.height());
    QPainter p(&image);
    beginPainting(p);
    QRandomGenerator rng(kSkySeed);
    paintSky(p, size);
    paintNebula(p, rng);
    paintStars(p, rng, size);
    paintPlanet(p);
    paintLandscape(p, rng, size);
    return image;
}

QImage overlay()
{
    QImage image = canvas(1024, 576);
    QPainter p(&image);
    beginPainting(p);

    p.save();
    p.translate(512, 300);
    p.scale(1.0, 0.62);
    QRadialGradient vignette(QPointF(0, 0), 700);
    vignette.setColorAt(0.0, QColor(0, 0, 0, 0));
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(0.85, QColor(0, 0, 0, 110));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 190));
    p.fillRect(QRectF(-600, -600, 1200, 1200), vignette);
    p.restore();

    // Embers drifting up from the valley.
    QRandomGenerator rng(kEmberSeed);
    for (int i = 0; i < 70; ++i) {
        const QPointF at(rng.bounded(1024.0), 300 + rng.bounded(270.0));
        const qreal r = 0.6 + rng.bounded(1.4);
        const int alpha = 60 + rng.bounded(140);
        glow(p, at, r * 4, QColor(255, 140, 60, alpha / 3));
        p.setBrush(QColor(255, 210, 140, alpha));
        p.drawEllipse(at, r * 0.7, r * 0.7);
    }
    return image;
}

QImage strip(bool bottom)
{
    // Drawn as the top band (its gold rule near the lower edge); the bottom
    // band is its mirror image, so the rule sits along the window's edge.
    QImage image = canvas(1024, 46);
    QPainter p(&image);
    beginPainting(p);

    const qreal rule = 39.5;
    QLinearGradient band(0, 0, 0, rule);
    band.setColorAt(0, QColor(4, 5, 12, 245));
    band.setColorAt(1, QColor(10, 12, 28, 215));
    p.fillRect(QRectF(0, 0, 1024, rule), band);

    // The line pattern: fine diagonal hatching, fading toward the centre.
    p.save();
    p.setClipRect(QRectF(0, 0, 1024, rule - 3));
    for (int x = -40; x < 1064; x += 6) {
        const qreal fromCentre = std::abs(x - 512) / 512.0;
        p.setPen(QPen(QColor(120, 140, 210, int(8 + 26 * fromCentre)), 1));
        p.drawLine(QPointF(x, rule), QPointF(x + rule, 0));
    }
    p.restore();

    QLinearGradient shadow(0, rule, 0, 46);
    shadow.setColorAt(0, QColor(0, 0, 0, 150));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(0, rule, 1024, 46 - rule), shadow);

    QLinearGradient gold(0, 0, 1024, 0);
    gold.setColorAt(0.0, withAlpha(kGoldDark, 120));
    gold.setColorAt(0.5, kGoldBright);
    gold.setColorAt(1.0, withAlpha(kGoldDark, 120));
    p.setPen(QPen(QBrush(gold), 1.6));
    p.drawLine(QPointF(0, rule), QPointF(1024, rule));
    p.setPen(QPen(QColor(92, 214, 255, 60), 1));
    p.drawLine(QPointF(0, rule - 3), QPointF(1024, rule - 3));

    // Studs along the rule and a jewel in the middle.
    for (int x = 32; x < 1024; x += 64) {
        if (std::abs(x - 512) < 60)
            continue;
        p.setPen(QPen(QColor(30, 20, 6), 0.8));
        p.setBrush(kGold);
        p.drawPath(diamond(QPointF(x, rule), 3.5, 3.5));
    }
    glow(p, QPointF(512, rule), 22, QColor(92, 214, 255, 110));
    p.setPen(QPen(kGoldBright, 1.2));
    p.setBrush(QColor(16, 20, 40));
    p.drawPath(diamond(QPointF(512, rule), 11, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(kCyan);
    p.drawPath(diamond(QPointF(512, rule), 5, 3));
    p.end();
    return bottom ? image.mirrored(false, true) : image;
}

QImage emblem(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    beginPainting(p);
    p.scale(size / 64.0, size / 64.0);
    const QPointF c(32, 32);
    const bool tiny = size < 24;

    QRadialGradient disc(c + QPointF(-6, -8), 36);
    disc.setColorAt(0, QColor(46, 52, 120));
    disc.setColorAt(0.7, QColor(16, 14, 46));
    disc.setColorAt(1, QColor(6, 6, 18));
    p.setBrush(disc);
    QLinearGradient rim(0, 0, 0, 64);
    rim.setColorAt(0, kGoldBright);
    rim.setColorAt(1, QColor(140, 84, 26));
    p.setPen(QPen(QBrush(rim), tiny ? 5 : 3.5));
    p.drawEllipse(c, 29, 29);
    if (!tiny) {
        p.setPen(QPen(withAlpha(kCyan, 110), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 24.5, 24.5);
    }

    const QPainterPath letter
        = textPath(QStringLiteral("Z"), pixelFont(kSerif, 40, QFont::Black), c + QPointF(0, 0.5));
    if (!tiny)
        haloAround(p, letter, QColor(92, 214, 255, 170), size >= 128 ? 10 : 4, 3);
    if (tiny) {
        // At title-bar size an outline would eat the letter: plain bright gold.
        p.setPen(QPen(kGoldBright, 2.5));
        p.setBrush(kGoldBright);
    } else {
        p.setPen(QPen(QColor(40, 20, 4), 1.5));
        p.setBrush(goldGradient(14, 50));
    }
    p.drawPath(letter);
    return image;
}

QImage logo(ButtonState state)
{
    QImage image = canvas(420, 201);
    QPainter p(&image);
    beginPainting(p);
    const bool lit = state != ButtonState::Normal;

    // A pool of light behind the name.
    p.save();
    p.translate(210, 122);
    p.scale(1.0, 0.42);
    glow(p, QPointF(0, 0), 200, QColor(90, 110, 255, lit ? 90 : 60));
    glow(p, QPointF(0, 0), 120, QColor(150, 90, 220, lit ? 70 : 45));
    p.restore();

    // The emblem crowns the name.
    const int crest = 72;
    p.drawImage(QPointF(210 - crest / 2.0, 2), emblem(crest));

    QFont font = pixelFont(kSerif, 64, QFont::Black, -1);
    const QString name = QStringLiteral("VantorZerith");
    QPainterPath word = textPath(name, font, QPointF(210, 122));
    const qreal fit = 396 / word.boundingRect().width();
    if (fit < 1) {
        font.setPixelSize(int(64 * fit));
        word = textPath(name, font, QPointF(210, 122));
    }

    haloAround(p, word, QColor(92, 214, 255, lit ? 200 : 130), 5, lit ? 7 : 5);
    p.setPen(QPen(QColor(10, 6, 2, 230), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(word);
    const QRectF box = word.boundingRect();
    p.setPen(QPen(QColor(60, 30, 6), 1.2));
    p.setBrush(goldGradient(box.top(), box.bottom()));
    p.drawPath(word);
    // A bright edge along the top of the letters.
    p.save();
    p.setClipRect(QRectF(0, box.top(), 420, box.height() * 0.18));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 240, 110));
    p.drawPath(word);
    p.restore();

    // The rule under the name.
    const qreal y = box.bottom() + 20;
    QLinearGradient rule(20, 0, 400, 0);
    rule.setColorAt(0, withAlpha(kGold, 0));
    rule.setColorAt(0.5, kGoldBright);
    rule.setColorAt(1, withAlpha(kGold, 0));
    p.setPen(QPen(QBrush(rule), 1.5));
    p.drawLine(QPointF(30, y), QPointF(390, y));
    glow(p, QPointF(210, y), 16, QColor(92, 214, 255, lit ? 160 : 110));
    p.setPen(QPen(kGoldBright, 1));
    p.setBrush(QColor(16, 20, 40));
    p.drawPath(diamond(QPointF(210, y), 9, 5));
    p.setPen(QPen(kGold, 1));
    p.setBrush(kGold);
    p.drawPath(diamond(QPointF(150, y), 3, 3));
    p.drawPath(diamond(QPointF(270, y), 3, 3));
    return image;
}

QImage panel()
{
    QImage image = canvas(700, 260);
    QPainter p(&image);
    beginPainting(p);
    const QRectF frame(2.5, 2.5, 695, 255);

    QLinearGradient fill(0, 0, 0, 260);
    fill.setColorAt(0, QColor(16, 18, 40, 228));
    fill.setColorAt(1, QColor(5, 6, 16, 240));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(frame, 12, 12);

    // Sheen over the upper edge.
    QLinearGradient sheen(0, 0, 0, 60);
    sheen.setColorAt(0, QColor(140, 160, 255, 26));
    sheen.setColorAt(1, QColor(140, 160, 255, 0));
    p.setBrush(sheen);
    p.drawRoundedRect(frame.adjusted(2, 2, -2, -200), 10, 10);

    QLinearGradient edge(0, 0, 700, 0);
    edge.setColorAt(0, kGoldDark);
    edge.setColorAt(0.5, kGold);
    edge.setColorAt(1, kGoldDark);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(edge), 1.6));
    p.drawRoundedRect(frame, 12, 12);
    p.setPen(QPen(QColor(92, 214, 255, 45), 1));
    p.drawRoundedRect(frame.adjusted(5, 5, -5, -5), 8, 8);

    // Brackets on the four corners.
    p.setPen(QPen(kGoldBright, 2.2, Qt::SolidLine, Qt::SquareCap));
    const qreal arm = 22, in = 5;
    const QPointF corners[]
        = { { in, in }, { 700 - in, in }, { in, 260 - in }, { 700 - in, 260 - in } };
    for (const QPointF &corner : corners) {
        const qreal dx = corner.x() < 350 ? 1 : -1, dy = corner.y() < 130 ? 1 : -1;
        p.drawLine(corner, corner + QPointF(dx * arm, 0));
        p.drawLine(corner, corner + QPointF(0, dy * arm));
    }

    // A faint rule between the status area and the controls.
    QLinearGradient divider(40, 0, 660, 0);
    divider.setColorAt(0, withAlpha(kGold, 0));
    divider.setColorAt(0.5, withAlpha(kGold, 110));
    divider.setColorAt(1, withAlpha(kGold, 0));
    p.setPen(QPen(QBrush(divider), 1));
    p.drawLine(QPointF(40, 169.5), QPointF(660, 169.5));

    // Jewel on the top edge.
    glow(p, QPointF(350, 2.5), 18, QColor(92, 214, 255, 100));
    p.setPen(QPen(kGoldBright, 1.2));
    p.setBrush(QColor(16, 20, 40));
    p.drawPath(diamond(QPointF(350, 2.5), 10, 5));
    return image;
}

QImage startButton(ButtonState state)
{
    QImage image = canvas(300, 68);
    QPainter p(&image);
    beginPainting(p);
    const bool pressed = state == ButtonState::Pressed;
    const bool hover = state == ButtonState::Hover;
    const QRectF body(6, 6, 288, 56);
    const QPainterPath shape = chamferedRect(body, 14);

    if (!pressed)
        haloAround(
            p, shape, QColor(255, hover ? 200 : 170, 60, hover ? 255 : 150), 5, hover ? 6 : 4.5);

    QLinearGradient fill(0, body.top(), 0, body.bottom());
    if (pressed) {
        fill.setColorAt(0, QColor(150, 72, 12));
        fill.setColorAt(0.5, QColor(196, 110, 28));
        fill.setColorAt(1, QColor(226, 150, 56));
    } else {
        const int lift = hover ? 28 : 0;
        fill.setColorAt(0, QColor(255, qMin(255, 218 + lift), qMin(255, 120 + lift)));
        fill.setColorAt(0.48, QColor(246, qMin(255, 156 + lift), 40 + lift));
        fill.setColorAt(0.52, QColor(226, qMin(255, 124 + lift), 24 + lift));
        fill.setColorAt(1, QColor(150, 64, 8));
    }
    p.setPen(QPen(QColor(70, 30, 4), 2));
    p.setBrush(fill);
    p.drawPath(shape);

    // Glassy upper half.
    if (!pressed) {
        p.save();
        p.setClipPath(shape);
        QLinearGradient gloss(0, body.top(), 0, body.center().y());
        gloss.setColorAt(0, QColor(255, 255, 255, hover ? 120 : 90));
        gloss.setColorAt(1, QColor(255, 255, 255, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawRect(QRectF(body.left(), body.top(), body.width(), body.height() / 2));
        p.restore();
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 244, 200, pressed ? 70 : 170), 1.2));
    p.drawPath(chamferedRect(body.adjusted(3, 3, -3, -3), 12));

    const QPointF centre = body.center() + (pressed ? QPointF(1, 1.5) : QPointF(0, 0));
    const QPainterPath label
        = textPath(QStringLiteral("START"), pixelFont(kSans, 30, QFont::Black, 6), centre);
    p.setPen(QPen(QColor(70, 26, 0, 220), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(label.translated(0, 1.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 252, 240));
    p.drawPath(label);
    return image;
}

QImage gearButton(ButtonState state)
{
    return smallButton(gearShape(), state);
}

QImage wrenchButton(ButtonState state)
{
    return smallButton(wrenchShape(), state);
}

QImage comboArrow(bool highlighted)
{
    QImage image = canvas(10, 6);
    QPainter p(&image);
    beginPainting(p);
    QPainterPath chevron;
    chevron.moveTo(0.5, 0.5);
    chevron.lineTo(9.5, 0.5);
    chevron.lineTo(5, 5.5);
    chevron.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(highlighted ? kGoldBright : kGold);
    p.drawPath(chevron);
    return image;
}

QImage flagEnglish()
{
    return finishFlag([](QPainter &p) {
        p.fillRect(QRectF(0, 0, 24, 16), QColor(16, 36, 110));
        p.setPen(QPen(Qt::white, 3.2));
        p.drawLine(QPointF(0, 0), QPointF(24, 16));
        p.drawLine(QPointF(24, 0), QPointF(0, 16));
        p.setPen(QPen(QColor(200, 20, 40), 1.2));
        p.drawLine(QPointF(0, 0), QPointF(24, 16));
        p.drawLine(QPointF(24, 0), QPointF(0, 16));
        p.fillRect(QRectF(9, 0, 6, 16), Qt::white);
        p.fillRect(QRectF(0, 5, 24, 6), Qt::white);
        p.fillRect(QRectF(10.2, 0, 3.6, 16), QColor(200, 20, 40));
        p.fillRect(QRectF(0, 6.2, 24, 3.6), QColor(200, 20, 40));
    });
}

QImage flagItalian()
{
    return finishFlag([](QPainter &p) {
        verticalTricolour(p, QColor(0, 140, 70), QColor(245, 245, 240), QColor(205, 33, 42));
    });
}

QImage flagRomanian()
{
    return finishFlag([](QPainter &p) {
        verticalTricolour(p, QColor(0, 43, 127), QColor(252, 209, 22), QColor(206, 17, 38));
    });
}

QImage flagTurkish()
{
    return finishFlag([](QPainter &p) {
        p.fillRect(QRectF(0, 0, 24, 16), QColor(227, 10, 23));
        QPainterPath moon;
        moon.addEllipse(QPointF(9, 8), 4.6, 4.6);
        QPainterPath bite;
        bite.addEllipse(QPointF(10.2, 8), 3.7, 3.7);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(moon.subtracted(bite));
        QPainterPath star;
        const QPointF c(15.2, 8);
        for (int i = 0; i < 10; ++i) {
            const qreal angle = kPi * i / 5 + kPi; // a point faces the crescent
            const qreal r = i % 2 ? 1.05 : 2.5;
            const QPointF at = c + QPointF(std::cos(angle), std::sin(angle)) * r;
            i == 0 ? star.moveTo(at) : star.lineTo(at);
        }
        star.closeSubpath();
        p.drawPath(star);
    });
}

} // namespace artwork
